#include "core/store/checkpointer.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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
  std::unique_ptr<Checkpointer> c(new Checkpointer(*own, writer, file));
  // Read only, and never the main file: closing it releases none of SQLite's locks.
  c->log_fd_ = ::open((file.string() + "-wal").c_str(), O_RDONLY | O_CLOEXEC);
  // The writer's first read made the log; it stays while any connection is open, this one's too.
  c->grow_fd_ = ::open((file.string() + "-wal").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  // The writer's own checkpoint off, then the hook that wakes this one in its place (setting a hook
  // replaces SQLite's automatic one; turning that off after would remove this hook).
  (void)sqlite3_wal_autocheckpoint(writer, 0);
  (void)sqlite3_wal_hook(writer, &Checkpointer::on_commit, c.get());
  c->set_log_limits({});
  if (c->grow_fd_ >= 0) c->grow_thread_ = std::thread([p = c.get()] { p->grow_loop(); });
  return c;
}

Checkpointer::Checkpointer(sqlite3* own, sqlite3* writer, std::filesystem::path file)
    : own_(own), writer_(writer), file_(std::move(file)) {
  thread_ = std::thread([this] { run_loop(); });
}

Checkpointer::~Checkpointer() {
  (void)sqlite3_wal_hook(writer_, nullptr, nullptr);
  {
    std::lock_guard lock(m_);
    stopping_ = true;
  }
  woken_cv_.notify_all();
  grow_cv_.notify_all();
  // A long run is cut short rather than waited for: the close's own checkpoint does the rest.
  sqlite3_interrupt(own_);
  thread_.join();
  if (grow_thread_.joinable()) grow_thread_.join();
  if (grow_fd_ >= 0) ::close(grow_fd_);
  // Closed before the writer, so the writer's close is the last and checkpoints the whole log.
  sqlite3_close_v2(own_);
  if (log_fd_ >= 0) ::close(log_fd_);
}

Checkpointer::LogLimits Checkpointer::log_limits() const {
  return {room_pages_.load(std::memory_order_relaxed), commit_pages_.load(std::memory_order_relaxed),
          beside_reads_pages_.load(std::memory_order_relaxed)};
}

void Checkpointer::set_log_limits(LogLimits limits) {
  room_pages_.store(limits.room_pages, std::memory_order_relaxed);
  commit_pages_.store(limits.commit_pages, std::memory_order_relaxed);
  beside_reads_pages_.store(std::max(limits.beside_reads_pages, limits.room_pages), std::memory_order_relaxed);
  // A log that grew past its bound beside reads (one long transaction, a read held for hours) is
  // cut back to that when it begins again, not kept at its largest until the store closes. SQLite
  // cuts it in the commit that begins it again, under the store's lock: a log the background work
  // grew beside the back office's reads, cut back from 1.9 GB to twice the commits' limit, held a
  // sale 250-310 ms (its pages let go, its blocks given back to the disk). Within the bound the
  // file stays, and its frames are written over from its start.
  sqlite3_stmt* page = nullptr;
  if (sqlite3_prepare_v2(writer_, "PRAGMA page_size", -1, &page, nullptr) == SQLITE_OK && sqlite3_step(page) == SQLITE_ROW) {
    const std::int64_t page_bytes = sqlite3_column_int64(page, 0);
    const std::int64_t bytes = std::max(2 * std::int64_t{limits.commit_pages},
                                        std::int64_t{beside_reads_pages_.load(std::memory_order_relaxed)}) *
                               page_bytes;
    (void)sqlite3_exec(writer_, ("PRAGMA journal_size_limit = " + std::to_string(bytes) + ";").c_str(), nullptr,
                       nullptr, nullptr);
    // Under the size the log is cut back to, so the zeros are never cut off and written again.
    frame_bytes_.store(kLogFrameHeaderBytes + page_bytes, std::memory_order_relaxed);
    grow_limit_bytes_.store(std::int64_t{limits.commit_pages} * page_bytes, std::memory_order_relaxed);
    grow_at_bytes_.store(0, std::memory_order_relaxed);
  }
  sqlite3_finalize(page);
}

int Checkpointer::on_commit(void* self, sqlite3* db, const char* name, int pages) {
  auto* c = static_cast<Checkpointer*>(self);
  c->log_pages_.store(pages, std::memory_order_relaxed);
  if (pages >= kCheckpointPages && c->grow_fd_ >= 0 &&
      kLogFileHeaderBytes + pages * c->frame_bytes_.load(std::memory_order_relaxed) >=
          c->grow_at_bytes_.load(std::memory_order_relaxed) &&
      !c->grow_asked_.exchange(true)) {
    // Only the first commit past the mark wakes the thread; it looks at the log's pages itself.
    { std::lock_guard lock(c->m_); }
    c->grow_cv_.notify_one();
  }
  if (pages >= c->commit_pages_.load(std::memory_order_relaxed)) {
    if (c->held_by_a_read_.load(std::memory_order_relaxed)) {
      // The thread's last run found a read holding the log (the work beside reads grows it past
      // this limit): the commit's own run would put back, under the store's lock, all that the
      // reads let go since, up to the bound beside reads. The thread runs at once in its place,
      // and finds again whether a read still holds the log.
      {
        std::lock_guard lock(c->m_);
        ++c->runs_.asked;
        c->woken_ = true;
      }
      c->woken_cv_.notify_one();
      return SQLITE_OK;
    }
    // A passive run never waits: with the thread's run in progress it ends at once (busy), and the
    // next commit tries again.
    const auto began = std::chrono::steady_clock::now();
    int log = -1, put_back = -1;
    (void)sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, &log, &put_back);
    const auto took = std::chrono::steady_clock::now() - began;
    // Under the store's lock: what a sale that came meanwhile waited for.
    if (took >= std::chrono::milliseconds(50)) {
      log_info("store", "the log checkpointed by a commit itself in {:.1f} ms ({} pages, {} put back)",
               std::chrono::duration<double, std::milli>(took).count(), log, put_back);
    }
    std::lock_guard lock(c->m_);
    ++c->runs_.by_commits;
    return SQLITE_OK;
  }
  if (pages < kCheckpointPages) return SQLITE_OK;
  {
    std::lock_guard lock(c->m_);
    // The log begun again writes a new salt into its header (a commit of as many pages as the
    // whole log before it would not tell by its count); unread, every commit asks, as SQLite's own.
    unsigned char salt[4] = {};
    if (c->log_fd_ < 0 || ::pread(c->log_fd_, salt, sizeof salt, kLogSaltAt) != sizeof salt ||
        std::memcmp(salt, c->log_salt_, sizeof salt) != 0 || pages < c->asked_at_) {
      c->asked_at_ = 0;
      std::memcpy(c->log_salt_, salt, sizeof salt);
    }
    if (pages - c->asked_at_ < kCheckpointStepPages) return SQLITE_OK;
    c->asked_at_ = pages;
    ++c->runs_.asked;
    c->woken_ = true;
  }
  c->woken_cv_.notify_one();
  return SQLITE_OK;
}

Checkpointer::Runs Checkpointer::runs() const {
  std::lock_guard lock(m_);
  Runs r = runs_;
  r.growing = grow_asked_.load(std::memory_order_relaxed);
  return r;
}

bool Checkpointer::wait_for_log_room(const std::stop_token& stop, Room room) {
  std::unique_lock lock(m_);
  // The reads held back while this waits for the log a read holds, let go however it ends.
  bool holding = false;
  std::chrono::steady_clock::time_point waiting_since, held_since;
  struct LetGo {
    const std::function<void(bool)>& hold;
    const bool& holding;
    const std::chrono::steady_clock::time_point& since;
    ~LetGo() {
      if (!holding || !hold) return;
      hold(false);
      log_info("store", "the log held by reads: new reads held back {:.0f} ms for it to begin again",
               std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count());
    }
  } let_go{hold_reads_, holding, held_since};
  while (log_pages_.load(std::memory_order_relaxed) >= room_pages_.load(std::memory_order_relaxed)) {
    if (stop.stop_requested() || stopping_) return false;
    const int pages = log_pages_.load(std::memory_order_relaxed);
    if (room == Room::or_held_by_a_read && held_by_a_read_.load(std::memory_order_relaxed) &&
        pages < beside_reads_pages_.load(std::memory_order_relaxed)) {
      // Waiting would wait for the read, whose snapshot no run can move: the work goes on, and a run
      // asked now and then begins the log again as soon as the reads let it.
      if (pages - asked_beside_reads_at_ >= kCheckpointStepPages || pages < asked_beside_reads_at_) {
        asked_beside_reads_at_ = pages;
        begin_again_ = true;
        woken_ = true;
        woken_cv_.notify_one();
      }
      ++runs_.beside_reads;
      return true;
    }
    // Reads that hold no commit's log between them (none came since they began) let it begin again
    // within a run or two: held back only once the wait has gone on longer.
    const auto now = std::chrono::steady_clock::now();
    if (waiting_since == std::chrono::steady_clock::time_point{}) waiting_since = now;
    if (!holding && hold_reads_ && held_by_a_read_.load(std::memory_order_relaxed) &&
        now - waiting_since >= kHoldReadsAfter) {
      holding = true;
      held_since = now;
      ++runs_.reads_held_back;
      hold_reads_(true);
    }
    const std::uint64_t before = runs_.finished;
    begin_again_ = true;
    woken_ = true;
    woken_cv_.notify_one();
    // Short waits, so a stop is seen soon; a run under a read that still holds the log ends at once.
    while (runs_.finished == before) {
      if (stop.stop_requested() || stopping_) return false;
      ran_cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
    if (log_pages_.load(std::memory_order_relaxed) < room_pages_.load(std::memory_order_relaxed)) return true;
    ran_cv_.wait_for(lock, std::chrono::milliseconds(10));
  }
  return true;
}

void Checkpointer::hold_reads_with(std::function<void(bool)> hold) {
  std::lock_guard lock(m_);
  hold_reads_ = std::move(hold);
}

void Checkpointer::restart_under(UnderStoreLock under_lock) {
  std::lock_guard lock(m_);
  under_store_lock_ = std::move(under_lock);
}

void Checkpointer::watch_runs(std::function<void()> before_run) {
  std::lock_guard lock(m_);
  before_run_ = std::move(before_run);
}

void Checkpointer::write_out_log() {
  if (log_fd_ >= 0) (void)::sync_file_range(log_fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void Checkpointer::grow_ahead_to_limit() {
  if (grow_fd_ < 0) return;
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(file_, ec);
  if (ec || static_cast<std::int64_t>(bytes) < grow_limit_bytes_.load(std::memory_order_relaxed)) return;
  grow_to_limit_.store(true, std::memory_order_relaxed);
  {
    std::lock_guard lock(m_);
    grow_asked_.store(true, std::memory_order_relaxed);
  }
  grow_cv_.notify_one();
}

void Checkpointer::watch_restarts(std::function<void()> before_restart) {
  std::lock_guard lock(m_);
  before_restart_ = std::move(before_restart);
}

void Checkpointer::watch_growth(std::function<void()> before_step) {
  std::lock_guard lock(m_);
  before_grow_step_ = std::move(before_step);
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
    const auto began = std::chrono::steady_clock::now();
    const int rc = sqlite3_wal_checkpoint_v2(own_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log_pages, &checkpointed);
    // A long one writes back and syncs the main file while the till's commits go on beside it.
    if (const auto took = std::chrono::steady_clock::now() - began; took >= std::chrono::milliseconds(300)) {
      log_info("store", "the log's checkpoint took {:.0f} ms ({} of its {} pages put back)",
               std::chrono::duration<double, std::milli>(took).count(), checkpointed, log_pages);
    }
    // Read after the run, so a run in progress when the ask came answers it.
    lock.lock();
    const bool begin_again = std::exchange(begin_again_, false);
    const auto watch_restart = before_restart_;
    const auto under_lock = under_store_lock_;
    lock.unlock();
    // Asked to begin the log again, and it is whole: a restart takes the write lock for no more
    // than a look at the readers (nothing is left to write back) and, with no busy wait, ends at
    // once while a read that began before the log was whole still uses it.
    bool began_again = false, behind_commits = false;
    if (begin_again && rc == SQLITE_OK && checkpointed == log_pages) {
      if (watch_restart) watch_restart();
      began_again = begin_log_again(log_pages, under_lock, behind_commits);
    }
    lock.lock();
    if (began_again) {
      ++runs_.begun_again;
      if (behind_commits) ++runs_.begun_behind_commits;
    }
    // A run that left pages behind stopped at a read's snapshot (a passive run stops nowhere else);
    // a whole log that could not begin again is still in a read's use. A run that could not run
    // (another checkpoint) tells nothing.
    if (rc == SQLITE_OK) {
      held_by_a_read_.store(checkpointed < log_pages || (begin_again && !began_again), std::memory_order_relaxed);
    }
    ++runs_.finished;
    runs_.log_pages = rc == SQLITE_OK ? log_pages : -1;
    runs_.checkpointed_pages = rc == SQLITE_OK ? checkpointed : -1;
    ran_cv_.notify_all();
    if (rc != SQLITE_OK && rc != SQLITE_BUSY && !stopping_) {
      // The log is left as it is (a disk that refuses the main file's writes); the next commit past
      // the threshold tries again.
      log_warn("store", "the log's checkpoint failed ({}); tried again after the next sale", sqlite3_errmsg(own_));
    }
  }
}

bool Checkpointer::begin_log_again(int log_pages, const UnderStoreLock& under_lock, bool& behind_commits) {
  const auto restart = [&] {
    int after = 0, done = 0;
    const bool began = sqlite3_wal_checkpoint_v2(own_, nullptr, SQLITE_CHECKPOINT_RESTART, &after, &done) == SQLITE_OK;
    // More frames, or fewer (the writer began the log again itself): a commit came between.
    behind_commits = began && after != log_pages;
    if (began) log_pages_.store(0, std::memory_order_relaxed);
    return began;
  };
  // Under the store's lock, with the log as the run left it (the last commit's pages are the run's):
  // nothing to write back. A commit that came since is put back first, outside the lock; a write
  // under way (a sale, for a millisecond or two) is waited out a moment. Each try costs microseconds
  // when nothing came.
  constexpr int kTries = 4;
  constexpr auto kWriteUnderWay = std::chrono::milliseconds(1);
  for (int tries = 0; under_lock && tries < kTries; ++tries) {
    std::optional<bool> began;
    const bool locked = under_lock([&] {
      if (log_pages_.load(std::memory_order_relaxed) == log_pages) began = restart();
    });
    if (began) return *began;
    if (!locked) std::this_thread::sleep_for(kWriteUnderWay);
    int now = 0, done = 0;
    if (sqlite3_wal_checkpoint_v2(own_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &now, &done) != SQLITE_OK || done != now) {
      break;
    }
    log_pages = now;
  }
  return restart();
}

void Checkpointer::grow_loop() {
  // Zeros, written a step at a time: no step goes past the limit by more than a step's rest.
  static const std::vector<char> zeros(static_cast<std::size_t>(kLogGrowStepBytes), 0);
  std::unique_lock lock(m_);
  for (;;) {
    grow_cv_.wait(lock, [&] { return grow_asked_.load(std::memory_order_relaxed) || stopping_; });
    if (stopping_) return;
    lock.unlock();
    std::int64_t limit = grow_limit_bytes_.load(std::memory_order_relaxed);
    // Never past the process's file size limit, where the zeros and not the store's own pages
    // would meet it.
    if (struct rlimit most {}; ::getrlimit(RLIMIT_FSIZE, &most) == 0 && most.rlim_cur != RLIM_INFINITY) {
      limit = std::min<std::int64_t>(limit, static_cast<std::int64_t>(most.rlim_cur));
    }
    const std::int64_t used =
        kLogFileHeaderBytes + log_pages_.load(std::memory_order_relaxed) * frame_bytes_.load(std::memory_order_relaxed);
    const std::int64_t target =
        grow_to_limit_.exchange(false, std::memory_order_relaxed) ? limit : std::min(limit, 2 * used + kLogGrowAheadBytes);
    struct stat st {};
    std::int64_t size = ::fstat(grow_fd_, &st) == 0 ? st.st_size : target;
    bool failed = false;
    while (size < target) {
      lock.lock();
      const bool stop = stopping_;
      const auto watch = before_grow_step_;
      lock.unlock();
      if (stop) return;
      if (watch) watch();
      const auto step = static_cast<std::size_t>(std::min(kLogGrowStepBytes, target - size));
      if (struct statvfs disk {}; ::fstatvfs(grow_fd_, &disk) != 0 ||
          static_cast<std::int64_t>(disk.f_bavail) * static_cast<std::int64_t>(disk.f_frsize) <
              kLogGrowKeepFreeBytes + static_cast<std::int64_t>(step)) {
        break;
      }
      // Each step's pages written out before the next, so a sale's sync meanwhile finds no more
      // than a step of them; the file system's record of the new blocks goes to the disk once, with
      // the sync after the last step (or with the next commit's), not with a sync of every step.
      if (::write(grow_fd_, zeros.data(), step) != static_cast<ssize_t>(step) || ::fstat(grow_fd_, &st) != 0 ||
          ::sync_file_range(grow_fd_, size, st.st_size - size,
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
        failed = true;
        break;
      }
      size = st.st_size;
      lock.lock();
      runs_.grown_to_bytes = size;
      lock.unlock();
    }
    if (!failed && ::fdatasync(grow_fd_) != 0) failed = true;
    if (failed) {
      // A full disk: the commits grow the log themselves, as SQLite does; no zeros are asked again.
      log_warn("store", "the log's file could not be grown ahead of its frames ({}); its commits grow it",
               std::strerror(errno));
      lock.lock();
      return;
    }
    // Asked again once the frames have come halfway to the file's end.
    lock.lock();
    grow_at_bytes_.store(size >= limit ? std::numeric_limits<std::int64_t>::max() : used + (size - used) / 2,
                         std::memory_order_relaxed);
    // An ask for the limit that came during these steps is taken at once.
    if (!grow_to_limit_.load(std::memory_order_relaxed)) grow_asked_.store(false, std::memory_order_relaxed);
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
  checkpointer_->hold_reads_with([this](bool hold) { hold_back_reads(hold); });
  checkpointer_->restart_under([this](const std::function<void()>& restart) {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    restart();
    return true;
  });
}

}  // namespace pos
