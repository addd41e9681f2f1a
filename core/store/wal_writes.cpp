#include "core/store/wal_writes.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/util/log.hpp"

namespace pos {
// Its own namespace: the core library is built in unity batches, where another file's helpers
// of the same names would meet these.
namespace wal_layer {
namespace {

// The longest run, written out before it would grow past this. SQLite's unix layer takes at most
// 128 KiB - 1 bytes in one write (it keeps only the low 17 bits of a larger count, then reports
// the disk full), which is 31 frames of 4 KiB pages: a commit of 135 pages is five writes.
constexpr std::size_t kRunCap = 0x1ffff;
// The log's file format: a 32-byte file header, then frames of a 24-byte header and a page. A
// frame header's second big-endian word is non-zero only on the frame that commits.
constexpr sqlite3_int64 kLogHeaderBytes = 32;
constexpr int kFrameHeaderBytes = 24;

struct Layer {
  sqlite3_vfs vfs{};
  sqlite3_vfs* base = nullptr;
  std::string name;
};

sqlite3_vfs* base_of(sqlite3_vfs* vfs) { return static_cast<Layer*>(vfs->pAppData)->base; }

// Every file the layer opens: this, then the base layer's own file (szOsFile bytes) right after.
struct File {
  sqlite3_file header{};  // SQLite's view: pMethods only
  sqlite3_file* base = nullptr;
  bool is_log = false;  // opened as a write-ahead log
  // A database file: the name pointer SQLite opened it with (the key its log finds it by), whether
  // its wal-index is mapped in shared memory, and its open log.
  const char* db_name = nullptr;
  bool shm_mapped = false;
  File* log = nullptr;
  // A log: its database file, and the pending run of writes (bytes from run_start on).
  File* db = nullptr;
  sqlite3_int64 run_start = 0;
  std::vector<char> run;
  // A write of the run failed: SQLite was told, and the transaction those bytes belong to fails.
  bool run_failed = false;
  // Where the page of a commit frame whose header was just gathered goes; -1 when none.
  sqlite3_int64 commit_page_at = -1;
};

constexpr std::size_t kFileBytes = (sizeof(File) + 15) / 16 * 16;

File* self(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
const sqlite3_io_methods* base_methods(File* w) { return w->base->pMethods; }

// The open database files by the name pointer SQLite opened them with. SQLite opens a database's
// log with a name inside the same allocation, from which sqlite3_filename_database gives back that
// pointer: this is how a log finds its database's file.
std::mutex& open_dbs_mutex() {
  static std::mutex m;
  return m;
}
std::unordered_map<const char*, File*>& open_dbs() {
  static std::unordered_map<const char*, File*> m;
  return m;
}

// Writes the log's run out as one write. On failure the run stays (and the error goes back to the
// call that asked): SQLite believes those bytes written, so they may not vanish while its
// transaction lives.
int flush(File* log) {
  if (log->run.empty()) return SQLITE_OK;
  const int rc = base_methods(log)->xWrite(log->base, log->run.data(), static_cast<int>(log->run.size()),
                                           log->run_start);
  if (rc == SQLITE_OK) {
    log->run.clear();
    log->run_failed = false;
  } else {
    log->run_failed = true;
  }
  return rc;
}

// For the calls after which the run's transaction is over (a wal-index unlock, the wal-index or
// the log going away): a run that still cannot be written is dropped, so it is never written later
// over frames another connection has since put there. Nothing was published from it: publishing
// flushes first and stops the program when it cannot.
// A run whose write already failed is dropped without another try: it may hold the commit frame of
// a transaction SQLite has reported failed and rolled back, and written now, with valid checksums,
// the log's recovery after a crash would bring that transaction back.
void flush_or_drop(File* log, const char* when) {
  if (log->run.empty()) return;
  if (log->run_failed) {
    log_warn("store", "{} bytes of a write-ahead log whose write failed dropped before {}", log->run.size(), when);
  } else if (const int rc = flush(log); rc != SQLITE_OK) {
    log_warn("store", "{} bytes of a write-ahead log could not be written before {} ({}); dropped", log->run.size(),
             when, sqlite3_errstr(rc));
  } else {
    return;
  }
  log->run.clear();
  log->run_failed = false;
}

// The database's log, when it has pending writes.
File* pending_log(File* db) {
  File* log = db->log;
  return log && !log->run.empty() ? log : nullptr;
}

bool gathers(const File* log) { return log->is_log && log->db && log->db->shm_mapped; }

// ---- file methods ------------------------------------------------------------------------------

int x_close(sqlite3_file* f) {
  File* w = self(f);
  if (w->is_log) flush_or_drop(w, "closing it");
  {
    std::lock_guard lock(open_dbs_mutex());
    if (w->db_name) {
      auto it = open_dbs().find(w->db_name);
      if (it != open_dbs().end() && it->second == w) open_dbs().erase(it);
    }
    if (w->log) w->log->db = nullptr;
    if (w->db) w->db->log = nullptr;
  }
  const int rc = base_methods(w)->xClose(w->base);
  w->~File();
  return rc;
}

bool overlaps_run(const File* w, sqlite3_int64 offset, int amount) {
  return !w->run.empty() && offset < w->run_start + static_cast<sqlite3_int64>(w->run.size()) &&
         offset + amount > w->run_start;
}

bool is_commit_frame_header(const void* data, int amount, sqlite3_int64 offset) {
  if (amount != kFrameHeaderBytes || offset < kLogHeaderBytes) return false;
  const auto* b = static_cast<const unsigned char*>(data);
  return (b[4] | b[5] | b[6] | b[7]) != 0;
}

int x_read(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
  File* w = self(f);
  // Only what reads pending bytes needs them written first.
  if (overlaps_run(w, offset, amount)) {
    if (const int rc = flush(w); rc != SQLITE_OK) return rc;
  }
  return base_methods(w)->xRead(w->base, out, amount, offset);
}

int x_write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  File* w = self(f);
  if (!gathers(w)) {
    if (const int rc = flush(w); rc != SQLITE_OK) return rc;
    return base_methods(w)->xWrite(w->base, data, amount, offset);
  }
  const auto size = static_cast<std::size_t>(amount);
  if (!w->run.empty() && (offset != w->run_start + static_cast<sqlite3_int64>(w->run.size()) ||
                          w->run.size() + size > kRunCap)) {
    if (const int rc = flush(w); rc != SQLITE_OK) return rc;
  }
  const bool ends_commit = offset == w->commit_page_at;
  w->commit_page_at = is_commit_frame_header(data, amount, offset) ? offset + kFrameHeaderBytes : -1;
  if (size > kRunCap) return base_methods(w)->xWrite(w->base, data, amount, offset);
  try {
    if (w->run.empty()) w->run_start = offset;
    const char* bytes = static_cast<const char*>(data);
    w->run.insert(w->run.end(), bytes, bytes + size);
  } catch (const std::bad_alloc&) {
    return SQLITE_IOERR_NOMEM;
  }
  // The commit's last page: written now, so a failure is reported by this write (and the commit
  // fails) whatever the synchronous setting, rather than found only when the commit is published.
  return ends_commit ? flush(w) : SQLITE_OK;
}

int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  File* w = self(f);
  if (const int rc = flush(w); rc != SQLITE_OK) return rc;
  return base_methods(w)->xTruncate(w->base, size);
}

int x_sync(sqlite3_file* f, int flags) {
  File* w = self(f);
  if (const int rc = flush(w); rc != SQLITE_OK) return rc;
  return base_methods(w)->xSync(w->base, flags);
}

int x_file_size(sqlite3_file* f, sqlite3_int64* size) {
  File* w = self(f);
  if (const int rc = flush(w); rc != SQLITE_OK) return rc;
  return base_methods(w)->xFileSize(w->base, size);
}

int x_lock(sqlite3_file* f, int level) {
  File* w = self(f);
  if (const int rc = flush(w); rc != SQLITE_OK) return rc;
  return base_methods(w)->xLock(w->base, level);
}

int x_unlock(sqlite3_file* f, int level) {
  File* w = self(f);
  if (w->is_log) flush_or_drop(w, "an unlock");
  return base_methods(w)->xUnlock(w->base, level);
}

int x_check_reserved_lock(sqlite3_file* f, int* out) {
  File* w = self(f);
  if (const int rc = flush(w); rc != SQLITE_OK) return rc;
  return base_methods(w)->xCheckReservedLock(w->base, out);
}

int x_file_control(sqlite3_file* f, int op, void* arg) {
  File* w = self(f);
  if (const int rc = flush(w); rc != SQLITE_OK) return rc;
  return base_methods(w)->xFileControl(w->base, op, arg);
}

int x_sector_size(sqlite3_file* f) {
  File* w = self(f);
  return base_methods(w)->xSectorSize(w->base);
}

int x_device_characteristics(sqlite3_file* f) {
  File* w = self(f);
  return base_methods(w)->xDeviceCharacteristics(w->base);
}

int x_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  File* w = self(f);
  const int rc = base_methods(w)->xShmMap(w->base, region, size, extend, out);
  if (rc == SQLITE_OK && *out) w->shm_mapped = true;
  return rc;
}

int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  File* w = self(f);
  if (File* log = pending_log(w)) {
    if (flags & SQLITE_SHM_UNLOCK) {
      flush_or_drop(log, "a wal-index unlock");
    } else if (const int rc = flush(log); rc != SQLITE_OK) {
      return rc;
    }
  }
  return base_methods(w)->xShmLock(w->base, offset, n, flags);
}

void x_shm_barrier(sqlite3_file* f) {
  File* w = self(f);
  // SQLite publishes a commit to readers right after this barrier: its frames must be in the file.
  if (File* log = pending_log(w)) {
    if (const int rc = flush(log); rc != SQLITE_OK) {
      log_error("store", "the frames of a commit could not be written to the write-ahead log before it was published "
                "({}); stopping so no reader sees them", sqlite3_errstr(rc));
      std::abort();
    }
  }
  base_methods(w)->xShmBarrier(w->base);
}

int x_shm_unmap(sqlite3_file* f, int delete_flag) {
  File* w = self(f);
  if (File* log = pending_log(w)) flush_or_drop(log, "the wal-index was unmapped");
  w->shm_mapped = false;
  return base_methods(w)->xShmUnmap(w->base, delete_flag);
}

int x_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  File* w = self(f);
  // No mapping of bytes still pending; SQLite then reads (and that reports the failure).
  if (overlaps_run(w, offset, amount) && flush(w) != SQLITE_OK) {
    *out = nullptr;
    return SQLITE_OK;
  }
  return base_methods(w)->xFetch(w->base, offset, amount, out);
}

int x_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) {
  File* w = self(f);
  return base_methods(w)->xUnfetch(w->base, offset, p);
}

// The same methods at each version SQLite knows; a file presents the version of its base file.
constexpr sqlite3_io_methods methods_of_version(int version) {
  return sqlite3_io_methods{version,
                            x_close,
                            x_read,
                            x_write,
                            x_truncate,
                            x_sync,
                            x_file_size,
                            x_lock,
                            x_unlock,
                            x_check_reserved_lock,
                            x_file_control,
                            x_sector_size,
                            x_device_characteristics,
                            x_shm_map,
                            x_shm_lock,
                            x_shm_barrier,
                            x_shm_unmap,
                            x_fetch,
                            x_unfetch};
}
constexpr sqlite3_io_methods kMethods[] = {methods_of_version(1), methods_of_version(2), methods_of_version(3)};

// ---- layer methods ------------------------------------------------------------------------------

int x_open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  sqlite3_vfs* base = base_of(vfs);
  File* w = new (f) File;
  w->base = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + kFileBytes);
  std::memset(w->base, 0, static_cast<std::size_t>(base->szOsFile));
  const int rc = base->xOpen(base, name, w->base, flags, out_flags);
  if (!w->base->pMethods) {
    w->~File();
    f->pMethods = nullptr;
    return rc;
  }
  const int version = std::clamp(w->base->pMethods->iVersion, 1, 3);
  if (rc == SQLITE_OK && name) {
    std::lock_guard lock(open_dbs_mutex());
    if (flags & SQLITE_OPEN_MAIN_DB) {
      w->db_name = name;
      open_dbs()[name] = w;
    } else if (flags & SQLITE_OPEN_WAL) {
      w->is_log = true;
      auto it = open_dbs().find(sqlite3_filename_database(name));
      if (it != open_dbs().end()) {
        w->db = it->second;
        if (w->db->log) w->db->log->db = nullptr;
        w->db->log = w;
      }
    }
  }
  f->pMethods = &kMethods[version - 1];
  return rc;
}

int x_delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  sqlite3_vfs* b = base_of(vfs);
  return b->xDelete(b, name, sync_dir);
}
int x_access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  sqlite3_vfs* b = base_of(vfs);
  return b->xAccess(b, name, flags, out);
}
int x_full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  sqlite3_vfs* b = base_of(vfs);
  return b->xFullPathname(b, name, size, out);
}
void* x_dl_open(sqlite3_vfs* vfs, const char* name) {
  sqlite3_vfs* b = base_of(vfs);
  return b->xDlOpen(b, name);
}
void x_dl_error(sqlite3_vfs* vfs, int size, char* out) {
  sqlite3_vfs* b = base_of(vfs);
  b->xDlError(b, size, out);
}
void (*x_dl_sym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  sqlite3_vfs* b = base_of(vfs);
  return b->xDlSym(b, handle, symbol);
}
void x_dl_close(sqlite3_vfs* vfs, void* handle) {
  sqlite3_vfs* b = base_of(vfs);
  b->xDlClose(b, handle);
}
int x_randomness(sqlite3_vfs* vfs, int size, char* out) {
  sqlite3_vfs* b = base_of(vfs);
  return b->xRandomness(b, size, out);
}
int x_sleep(sqlite3_vfs* vfs, int microseconds) {
  sqlite3_vfs* b = base_of(vfs);
  return b->xSleep(b, microseconds);
}
int x_current_time(sqlite3_vfs* vfs, double* out) {
  sqlite3_vfs* b = base_of(vfs);
  return b->xCurrentTime(b, out);
}
int x_get_last_error(sqlite3_vfs* vfs, int size, char* out) {
  sqlite3_vfs* b = base_of(vfs);
  return b->xGetLastError ? b->xGetLastError(b, size, out) : 0;
}
int x_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  sqlite3_vfs* b = base_of(vfs);
  return b->xCurrentTimeInt64(b, out);
}
int x_set_system_call(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
  sqlite3_vfs* b = base_of(vfs);
  return b->xSetSystemCall(b, name, call);
}
sqlite3_syscall_ptr x_get_system_call(sqlite3_vfs* vfs, const char* name) {
  sqlite3_vfs* b = base_of(vfs);
  return b->xGetSystemCall(b, name);
}
const char* x_next_system_call(sqlite3_vfs* vfs, const char* name) {
  sqlite3_vfs* b = base_of(vfs);
  return b->xNextSystemCall(b, name);
}

std::mutex& registration_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

int register_layer(const char* name, sqlite3_vfs* base) {
  if (!name || !base) return SQLITE_MISUSE;
  std::lock_guard lock(registration_mutex());
  if (sqlite3_vfs_find(name)) return SQLITE_MISUSE;
  // Lives as long as the process: SQLite keeps the pointer.
  auto* layer = new Layer;
  layer->base = base;
  layer->name = name;
  sqlite3_vfs& v = layer->vfs;
  v.iVersion = std::min(base->iVersion, 3);
  v.szOsFile = static_cast<int>(kFileBytes) + base->szOsFile;
  v.mxPathname = base->mxPathname;
  v.zName = layer->name.c_str();
  v.pAppData = layer;
  v.xOpen = x_open;
  v.xDelete = x_delete;
  v.xAccess = x_access;
  v.xFullPathname = x_full_pathname;
  v.xDlOpen = base->xDlOpen ? x_dl_open : nullptr;
  v.xDlError = base->xDlError ? x_dl_error : nullptr;
  v.xDlSym = base->xDlSym ? x_dl_sym : nullptr;
  v.xDlClose = base->xDlClose ? x_dl_close : nullptr;
  v.xRandomness = x_randomness;
  v.xSleep = x_sleep;
  v.xCurrentTime = x_current_time;
  v.xGetLastError = x_get_last_error;
  if (v.iVersion >= 2) v.xCurrentTimeInt64 = base->xCurrentTimeInt64 ? x_current_time_int64 : nullptr;
  if (v.iVersion >= 3) {
    v.xSetSystemCall = base->xSetSystemCall ? x_set_system_call : nullptr;
    v.xGetSystemCall = base->xGetSystemCall ? x_get_system_call : nullptr;
    v.xNextSystemCall = base->xNextSystemCall ? x_next_system_call : nullptr;
  }
  const int rc = sqlite3_vfs_register(&v, 0);
  if (rc != SQLITE_OK) delete layer;
  return rc;
}

}  // namespace wal_layer

int register_wal_writes_vfs(const char* name, sqlite3_vfs* base) { return wal_layer::register_layer(name, base); }

const char* wal_writes_vfs() {
  static const char* const name = [] () -> const char* {
    constexpr const char* kName = "radidev-wal-writes";
    sqlite3_vfs* unix_vfs = sqlite3_vfs_find("unix");
    if (!unix_vfs) return nullptr;
    if (const int rc = register_wal_writes_vfs(kName, unix_vfs); rc != SQLITE_OK) {
      log_warn("store", "the write-ahead log layer could not be registered ({}); writing through", sqlite3_errstr(rc));
      return nullptr;
    }
    return kName;
  }();
  return name;
}

}  // namespace pos
