/*
 * Holds one process-wide callback, empty until set, and hands it each reported write.
 */
#include "core/store/queued_writes.hpp"

#include <utility>

namespace pos {
namespace {

QueuedWriteWatch& queued_write_watch() {
  static QueuedWriteWatch watch;
  return watch;
}

}  // namespace

void watch_queued_writes(QueuedWriteWatch watch) { queued_write_watch() = std::move(watch); }

bool queued_writes_watched() { return static_cast<bool>(queued_write_watch()); }

void note_queued_write(std::string_view table, std::string_view op, std::string_view condition) {
  // The views are passed on uncopied, so a watcher keeping them past the call must copy the text.
  if (const auto& watch = queued_write_watch()) watch(QueuedWrite{table, op, condition});
}

}  // namespace pos
