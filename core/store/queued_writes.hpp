#pragma once
// A watcher of what is queued for the cloud: told of every outbox entry as it is queued and of
// every condition put on one. The tests' check of the second-till table hangs on it, so the
// commands that write shared rows are found from what they do, not from a list.
#include <functional>
#include <string_view>

namespace pos {

struct QueuedWrite {
  std::string_view table;
  std::string_view op;         // the entry's op ("insert", "update", "delete", ...)
  std::string_view condition;  // empty for a plain entry; else the condition's kind ("version", "unset", "not")
};
using QueuedWriteWatch = std::function<void(const QueuedWrite&)>;

// Tells `watch` of every entry queued and every condition put (empty: nobody). Set once, before
// anything is queued.
void watch_queued_writes(QueuedWriteWatch watch);
// Whether anybody watches: what only the watcher needs is looked up only then.
bool queued_writes_watched();
// Called where entries are queued and conditioned; nothing when nobody watches.
void note_queued_write(std::string_view table, std::string_view op, std::string_view condition);

}  // namespace pos
