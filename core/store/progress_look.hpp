#pragma once
// The one way the program has SQLite look at something of its own while a statement runs.
#include <sqlite3.h>

namespace pos {

// `look(arg)` called every `every` of SQLite's steps on `db` while this lives, taken away when it
// ends, on whatever path its scope is left. A look left behind stays on the connection: the next
// statement of whoever takes it (a sale on the writer) calls it with its object gone, and may be
// answered "interrupted". With `look` null, none is set (a step that may not stop).
class ProgressLook {
 public:
  ProgressLook(sqlite3* db, int every, int (*look)(void*), void* arg) : db_(look ? db : nullptr) {
    if (db_) sqlite3_progress_handler(db_, every, look, arg);
  }
  ~ProgressLook() {
    if (db_) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  }
  ProgressLook(const ProgressLook&) = delete;
  ProgressLook& operator=(const ProgressLook&) = delete;

 private:
  sqlite3* db_;
};

}  // namespace pos
