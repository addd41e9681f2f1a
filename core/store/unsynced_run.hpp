#pragma once
// A write of the background work whose commit does not wait for the disk (the kept figures' runs,
// the documents' indexes made in the background, a sale's kept work done after its commit).
#include <cstdint>

#include "core/store/store.hpp"

namespace pos {

// A run's commit that does not wait for the disk. What a run writes is made again from the
// documents if it is lost, its mark with it (one transaction), so a power cut may cost the last
// runs but never a sale: the till's next commit, and every checkpoint, write the log out up to
// themselves, the runs' pages included, and the log's order keeps the file whole either way. The
// connection's level comes back when the run ends. Construct it under the store's lock, before the
// run's transaction begins.
class UnsyncedRun {
 public:
  explicit UnsyncedRun(Connection& c);
  ~UnsyncedRun();
  UnsyncedRun(const UnsyncedRun&) = delete;
  UnsyncedRun& operator=(const UnsyncedRun&) = delete;

 private:
  Connection& c_;
  std::int64_t level_ = -1;
};

}  // namespace pos
