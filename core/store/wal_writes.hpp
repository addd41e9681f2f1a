#pragma once
// The SQLite file layer (VFS) store connections open with: the default one, except that the writes
// SQLite makes one after another to a write-ahead log are gathered and reach the disk as one write.
// SQLite writes each log frame as two writes (its 24-byte header, then the page), so a commit of a
// hundred pages would otherwise cost two hundred system calls.
//
// A log's pending writes go to the disk with the page of a commit's last frame (so a failure fails
// the commit, whatever the synchronous setting), before anything syncs, sizes or truncates the log
// or reads pending bytes, before a write elsewhere in it, and before its database's connection
// publishes a commit to readers (the wal-index barrier) or changes a wal-index lock. They are
// gathered only while the log's database keeps its wal-index in shared memory, which is what
// calls that barrier; otherwise every write goes straight through. Every other file passes
// straight through.
#include <sqlite3.h>

namespace pos {

// The name to give sqlite3_open_v2. Registers the layer (not as the default) over the "unix" one
// on the first call, from any thread; null (SQLite's default layer) when that cannot be done.
const char* wal_writes_vfs();

// Registers the same layer under `name` over `base` (tests put it over one that counts). Refuses a
// name already registered. The registration lasts as long as the process.
int register_wal_writes_vfs(const char* name, sqlite3_vfs* base);

}  // namespace pos
