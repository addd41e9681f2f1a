#include "core/kept/background_runs.hpp"

#include <algorithm>
#include <string>
#include <thread>

#include "core/store/checkpointer.hpp"
#include "core/util/log.hpp"

namespace pos {

namespace {
constexpr const char* kBackgroundRunsLog = "kept_builds";
}

UnsyncedRun::UnsyncedRun(Connection& c) : c_(c) {
  auto level = c_.query_int("PRAGMA synchronous");
  if (!level || *level <= 1) return;  // already not waiting for the disk at a commit
  if (c_.execute_batch("PRAGMA synchronous = NORMAL;")) level_ = *level;
}

UnsyncedRun::~UnsyncedRun() {
  if (level_ < 0) return;
  if (auto r = c_.execute_batch("PRAGMA synchronous = " + std::to_string(level_) + ";"); !r) {
    log_error(kBackgroundRunsLog, "kept figures: the store's commits could not be set to wait for the disk again ({})",
              r.error().text);
  }
}

WiderCache::WiderCache(Store& s) : s_(s) {
  auto conn = lock_db(s_);
  auto size = conn->query_int("PRAGMA cache_size");
  // A connection set larger already (or in pages past the wider size) keeps its own.
  if (!size || *size == 0 || (*size < 0 && -*size >= kKibibytes)) return;
  if (*size > 0) return;
  if (conn->execute_batch("PRAGMA cache_size = -" + std::to_string(kKibibytes) + ";")) was_ = *size;
}

WiderCache::~WiderCache() {
  if (was_ == 0) return;
  auto conn = lock_db(s_);
  if (auto r = conn->execute_batch("PRAGMA cache_size = " + std::to_string(was_) + ";"); !r) {
    log_error(kBackgroundRunsLog, "kept figures: the store's cache could not be set back ({})", r.error().text);
  }
}

void RunPacing::pause_after(std::chrono::steady_clock::time_point began) {
  using Steady = std::chrono::steady_clock;
  const auto now = Steady::now();
  if (const std::uint64_t waits = store_.lock_waits(); waits != waits_) {
    waits_ = waits;
    busy_until_ = now + quiet_after_;
  }
  yielded_ = now < busy_until_;
  if (yielded_) {
    std::this_thread::sleep_for(
        std::clamp<Steady::duration>(now - began, std::chrono::milliseconds(1), kLongestPause));
  } else {
    std::this_thread::yield();
  }
  if (Checkpointer* c = store_.checkpointer()) {
    const auto waiting = Steady::now();
    (void)c->wait_for_log_room(stop_);
    log_waited_ += std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - waiting);
  }
}

}  // namespace pos
