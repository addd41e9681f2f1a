#include "core/store/checkpointer.hpp"

#include <utility>

#include "core/store/sqlite_setup.hpp"
#include "core/util/log.hpp"

namespace pos {

StoreResult<std::unique_ptr<Checkpointer>> Checkpointer::start(const std::filesystem::path& file, sqlite3* writer) {
  auto own = open_database(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!own) return std::unexpected(own.error());
  // No busy wait: a lock held elsewhere (another checkpoint running) ends the run at once, and
  // the next commit past the threshold asks again. The main file's syncs as the writer's.
  sqlite3_busy_timeout(*own, 0);
  char* message = nullptr;
  if (const int rc = sqlite3_exec(*own, "PRAGMA synchronous = FULL;SELECT count(*) FROM sqlite_schema;", nullptr,
                                  nullptr, &message);
      rc != SQLITE_OK) {
    StoreError err{StoreError::Kind::Sqlite, message ? message : sqlite3_errstr(rc), rc};
    sqlite3_free(message);
    sqlite3_close_v2(*own);
    return std::unexpected(std::move(err));
  }
  std::unique_ptr<Checkpointer> c(new Checkpointer(*own, writer));
  // The writer's own checkpoint off, then the hook that wakes this one in its place (setting a hook
  // replaces SQLite's automatic one; turning that off after would remove this hook).
  (void)sqlite3_wal_autocheckpoint(writer, 0);
  (void)sqlite3_wal_hook(writer, &Checkpointer::on_commit, c.get());
  return c;
}

Checkpointer::Checkpointer(sqlite3* own, sqlite3* writer) : own_(own), writer_(writer) {
  thread_ = std::thread([this] { run_loop(); });
}

Checkpointer::~Checkpointer() {
  (void)sqlite3_wal_hook(writer_, nullptr, nullptr);
  {
    std::lock_guard lock(m_);
    stopping_ = true;
  }
  woken_cv_.notify_all();
  // A long run is cut short rather than waited for: the close's own checkpoint does the rest.
  sqlite3_interrupt(own_);
  thread_.join();
  // Closed before the writer, so the writer's close is the last and checkpoints the whole log.
  sqlite3_close_v2(own_);
}

int Checkpointer::on_commit(void* self, sqlite3* db, const char* name, int pages) {
  if (pages >= kCheckpointLogLimit) {
    // A passive run never waits: with the thread's run in progress it ends at once (busy), and the
    // next commit tries again.
    (void)sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
  }
  if (pages >= kCheckpointPages) static_cast<Checkpointer*>(self)->wake();
  return SQLITE_OK;
}

void Checkpointer::wake() {
  {
    std::lock_guard lock(m_);
    woken_ = true;
  }
  woken_cv_.notify_one();
}

Checkpointer::Runs Checkpointer::runs() const {
  std::lock_guard lock(m_);
  return runs_;
}

void Checkpointer::watch_runs(std::function<void()> before_run) {
  std::lock_guard lock(m_);
  before_run_ = std::move(before_run);
}

void Checkpointer::run_loop() {
  std::unique_lock lock(m_);
  for (;;) {
    woken_cv_.wait(lock, [&] { return woken_ || stopping_; });
    if (stopping_) return;
    // Commits that come during the run wake it again; one run after them is enough.
    woken_ = false;
    const auto watch = before_run_;
    lock.unlock();
    if (watch) watch();
    int log_pages = 0, checkpointed = 0;
    const int rc = sqlite3_wal_checkpoint_v2(own_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log_pages, &checkpointed);
    lock.lock();
    ++runs_.finished;
    runs_.log_pages = rc == SQLITE_OK ? log_pages : -1;
    runs_.checkpointed_pages = rc == SQLITE_OK ? checkpointed : -1;
    if (rc != SQLITE_OK && rc != SQLITE_BUSY && !stopping_) {
      // The log is left as it is (a disk that refuses the main file's writes); the next commit past
      // the threshold tries again.
      log_warn("store", "the log's checkpoint failed ({}); tried again after the next sale", sqlite3_errmsg(own_));
    }
  }
}

void Store::start_checkpointer() {
  if (checkpointer_) return;
  auto started = Checkpointer::start(path_, conn_.handle());
  if (!started) {
    log_warn("store", "the log's checkpoints stay in the commits ({})", started.error().text);
    return;
  }
  checkpointer_ = std::move(*started);
}

}  // namespace pos
