#include "core/store/unsynced_run.hpp"

#include <string>

#include "core/util/log.hpp"

namespace pos {

UnsyncedRun::UnsyncedRun(Connection& c) : c_(c) {
  auto level = c_.query_int("PRAGMA synchronous");
  if (!level || *level <= 1) return;  // already not waiting for the disk at a commit
  if (c_.execute_batch("PRAGMA synchronous = NORMAL;")) level_ = *level;
}

UnsyncedRun::~UnsyncedRun() {
  // Every run of the background work ends here: what it changed of the schema leaves the writer's
  // statements due to be prepared again in the pause after it (prepare_statements_in_pause).
  c_.note_schema();
  if (level_ < 0) return;
  if (auto r = c_.execute_batch("PRAGMA synchronous = " + std::to_string(level_) + ";"); !r) {
    log_error("kept_builds", "kept figures: the store's commits could not be set to wait for the disk again ({})",
              r.error().text);
  }
}

}  // namespace pos
