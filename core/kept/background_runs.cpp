#include "core/kept/background_runs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "core/store/checkpointer.hpp"
#include "core/store/row_statements.hpp"
#include "core/util/log.hpp"

namespace pos {

namespace {
constexpr const char* kBackgroundRunsLog = "kept_builds";
std::atomic<std::int64_t> g_index_at_once_rows{kIndexAtOnceRows};
std::atomic<std::int64_t> g_longest_wait_behind_a_run_us{kLongestWaitBehindARun.count()};
thread_local bool t_run_keeps_row_work = false;

void run_keeps_row_work(sqlite3_context* ctx, int, sqlite3_value**) {
  sqlite3_result_int(ctx, t_run_keeps_row_work ? 1 : 0);
}
}  // namespace

RunKeepsRowWork::RunKeepsRowWork() : before_(t_run_keeps_row_work) { t_run_keeps_row_work = true; }

RunKeepsRowWork::~RunKeepsRowWork() { t_run_keeps_row_work = before_; }

int register_run_functions(sqlite3* db) {
  // Not deterministic: read at every call, never once for a whole statement.
  return sqlite3_create_function_v2(db, "pos_run_keeps_row_work", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, nullptr,
                                    run_keeps_row_work, nullptr, nullptr, nullptr);
}

std::int64_t index_at_once_rows() { return g_index_at_once_rows.load(std::memory_order_relaxed); }

IndexAtOnceRowsForTests::IndexAtOnceRowsForTests(std::int64_t rows)
    : before_(g_index_at_once_rows.exchange(rows, std::memory_order_relaxed)) {}

IndexAtOnceRowsForTests::~IndexAtOnceRowsForTests() { g_index_at_once_rows.store(before_, std::memory_order_relaxed); }

std::chrono::microseconds longest_wait_behind_a_run() {
  return std::chrono::microseconds(g_longest_wait_behind_a_run_us.load(std::memory_order_relaxed));
}

LongestWaitBehindARunForTests::LongestWaitBehindARunForTests(std::chrono::microseconds wait)
    : before_(g_longest_wait_behind_a_run_us.exchange(wait.count(), std::memory_order_relaxed)) {}

LongestWaitBehindARunForTests::~LongestWaitBehindARunForTests() {
  g_longest_wait_behind_a_run_us.store(before_.count(), std::memory_order_relaxed);
}

std::chrono::microseconds long_hold_logged_from() {
  static const std::chrono::microseconds from = [] {
    const char* ms = std::getenv("RADIDEV_LONG_HOLD_MS");
    return std::chrono::milliseconds(ms ? std::max<std::int64_t>(std::atoll(ms), 0) : 0);
  }();
  return from;
}

namespace {

// Touches `bytes` of fresh memory of the calling thread's allocator and frees it again. The
// allocator hands out fresh memory in 2 MB pages (malloc_conf, core/store/store.cpp), and on a
// virtual machine the first touch of each such page cost some 5 ms: while the writer's cache
// filled, one run's slice in ten met one, holding the store's lock with a sale waiting. Freed, the
// pages stay with the thread's arena for the allocator's decay time (some seconds), and the cache's
// pages are carved out of them as the runs read the documents.
//
// Touched at once (256 MB, over a second), it slowed the sales beside it that never waited for the
// lock (9-43 ms a sale at a million sales), so it goes a large page at a time in the pauses between
// sales: a piece once the lock has stood free `kTouchFreeFor` after a sale, one piece a pause while
// the till sells, and piece after piece once nobody took the lock for `RunPacing::kQuietAfter`. A
// till that never leaves the lock free that long gets a piece every `kTouchWaitAtMost` anyway. The
// pieces are held until all are touched, so the allocator cannot hand a piece's page out again for
// the next one.
constexpr std::size_t kTouchPiece = std::size_t{2} << 20;
constexpr auto kTouchFreeFor = std::chrono::milliseconds(1);
constexpr auto kTouchWaitAtMost = std::chrono::milliseconds(200);

}  // namespace

FreshMemoryTouched touch_fresh_memory(const Store& s, std::size_t bytes, const std::stop_token& stop) {
  using Steady = std::chrono::steady_clock;
  constexpr std::size_t kPage = 4096;
  FreshMemoryTouched touched;
  const auto began = Steady::now();
  std::vector<std::unique_ptr<char[]>> pieces;
  std::uint64_t takes = s.lock_takes();
  auto free_since = began;
  bool sale_since_piece = false;
  for (std::size_t done = 0; done < bytes && !stop.stop_requested(); done += kTouchPiece) {
    for (const auto asked = Steady::now();;) {
      const auto now = Steady::now();
      if (s.lock_held() || s.lock_wanted() || s.lock_takes() != takes) {
        takes = s.lock_takes();
        free_since = now;
        sale_since_piece = true;
      } else if ((sale_since_piece && now - free_since >= kTouchFreeFor) || now - free_since >= RunPacing::kQuietAfter) {
        break;
      }
      if (now - asked >= kTouchWaitAtMost || stop.stop_requested()) break;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const auto t0 = Steady::now();
    auto piece = std::make_unique_for_overwrite<char[]>(kTouchPiece);
    // One write a page: the first makes the kernel back the whole large page.
    volatile char* at = piece.get();
    for (std::size_t i = 0; i < kTouchPiece; i += kPage) at[i] = 0;
    pieces.push_back(std::move(piece));
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - t0);
    touched.longest = std::max(touched.longest, took);
    touched.touching += took;
    touched.bytes += kTouchPiece;
    ++touched.pieces;
    // A sale that began while the piece was touched counts as one since it.
    sale_since_piece = false;
  }
  touched.all = std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - began);
  return touched;
}

WiderCache::WiderCache(Store& s, const std::stop_token& stop) : s_(s) {
  std::int64_t fresh = 0;
  {
    auto conn = lock_db(s_);
    auto size = conn->query_int("PRAGMA cache_size");
    // A connection set larger already (or in pages past the wider size) keeps its own.
    if (!size || *size == 0 || (*size < 0 && -*size >= kKibibytes)) return;
    if (*size > 0) return;
    if (!conn->execute_batch("PRAGMA cache_size = -" + std::to_string(kKibibytes) + ";")) return;
    was_ = *size;
    // What the cache may still take: up to its new size, and no more than the file's pages.
    int used = 0, highest = 0;
    (void)sqlite3_db_status(conn->handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
    std::error_code ec;
    const auto file = std::filesystem::file_size(s_.path(), ec);
    fresh = std::min<std::int64_t>(kKibibytes * 1024, ec ? 0 : static_cast<std::int64_t>(file)) - used;
  }
  if (fresh <= 0) return;
  const FreshMemoryTouched t = touch_fresh_memory(s_, static_cast<std::size_t>(fresh), stop);
  log_info(kBackgroundRunsLog,
           "kept figures: the wider cache's memory touched, {} MB in {} pieces over {:.1f} s (touching {:.1f} ms, "
           "the longest piece {:.1f} ms)",
           t.bytes >> 20, t.pieces, std::chrono::duration<double>(t.all).count(),
           std::chrono::duration<double, std::milli>(t.touching).count(),
           std::chrono::duration<double, std::milli>(t.longest).count());
}

WiderCache::~WiderCache() {
  if (was_ == 0) return;
  auto conn = lock_db(s_);
  if (auto r = conn->execute_batch("PRAGMA cache_size = " + std::to_string(was_) + ";"); !r) {
    log_error(kBackgroundRunsLog, "kept figures: the store's cache could not be set back ({})", r.error().text);
  }
}

namespace {

// Waits until nobody has wanted or held the store's lock for `RunPacing::kFreeFor`, at most
// `RunPacing::kLongestPause`, or `stop`: whoever waited for a slice goes first, and a sale's takes
// in a row find the lock free.
void wait_for_the_lock_let_go(const Store& s, const std::stop_token& stop) {
  using Steady = std::chrono::steady_clock;
  const auto began = Steady::now();
  auto free_since = began;
  for (auto t = began; t - began < RunPacing::kLongestPause && !stop.stop_requested(); t = Steady::now()) {
    if (s.lock_wanted() || s.lock_held()) {
      free_since = t;
    } else if (t - free_since >= RunPacing::kFreeFor) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

}  // namespace

std::vector<std::string> sale_statements_ahead() {
  return {row_upsert_sql("cloud_transactions"), std::string(outbox_insert_sql())};
}

int prepare_sale_statements_ahead(Store& s, const std::stop_token& stop) {
  using Steady = std::chrono::steady_clock;
  int takes = 0;
  std::chrono::microseconds longest{0};
  const auto all = Steady::now();
  for (const std::string& sql : sale_statements_ahead()) {
    wait_for_the_lock_let_go(s, stop);
    if (stop.stop_requested()) break;
    auto guard = lock_db(s);
    ++takes;
    const auto t0 = Steady::now();
    // Into the writer's cache, where the sale finds it; one that does not prepare fails at the
    // sale's step as it would have. Taken twice: a change of the schema before the sale then has
    // it prepared again in the pause after, as a statement used more than once
    // (`Connection::note_schema`).
    for (int use = 0; use < 2; ++use) (void)guard->prepare(sql);
    longest = std::max(longest, std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - t0));
  }
  if (takes > 0 && long_hold_logged_from().count() > 0) {
    log_info(kBackgroundRunsLog,
             "kept figures: the till's sale's statements prepared before the work in {} take{} over {:.1f} ms "
             "(at most {:.1f} ms a take)",
             takes, takes == 1 ? "" : "s", std::chrono::duration<double, std::milli>(Steady::now() - all).count(),
             std::chrono::duration<double, std::milli>(longest).count());
  }
  return takes;
}

int prepare_statements_in_pause(Store& s, const std::stop_token& stop) {
  using Steady = std::chrono::steady_clock;
  int takes = 0;
  std::size_t due = 0;
  std::chrono::microseconds held{0}, longest{0};
  const auto all = Steady::now();
  while (s.writer_statements_due() && !stop.stop_requested()) {
    ++takes;
    const auto t0 = Steady::now();
    due = s.prepare_writer_statements_again(kPrepareSlice);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - t0);
    held += took;
    longest = std::max(longest, took);
    if (due == 0) break;
    wait_for_the_lock_let_go(s, stop);
  }
  // Set against the sales' times: what a sale after the change would have paid at its steps.
  if (takes > 0 && long_hold_logged_from().count() > 0) {
    log_info(kBackgroundRunsLog,
             "kept figures: the writer's statements prepared again after a change of the schema in {} slice{} over "
             "{:.1f} ms, the lock held {:.1f} ms (at most {:.1f} ms a slice){}",
             takes, takes == 1 ? "" : "s", std::chrono::duration<double, std::milli>(Steady::now() - all).count(),
             std::chrono::duration<double, std::milli>(held).count(),
             std::chrono::duration<double, std::milli>(longest).count(), due > 0 ? ", some left" : "");
  }
  return takes;
}

int stop_for_a_waiting_call(void* look) {
  auto* l = static_cast<WaitingCallLook*>(look);
  if (l->store.lock_waits() == l->waits_at_take) return 0;
  const auto now = std::chrono::steady_clock::now();
  if (l->waited_since == std::chrono::steady_clock::time_point{}) l->waited_since = now;
  if (now < l->stop_after && now - l->waited_since < longest_wait_behind_a_run()) return 0;
  l->stopped = true;
  return 1;
}

RunsLogWriter::RunsLogWriter(const std::filesystem::path& log)
    : RunsLogWriter([log] {
        // Syncing the file through a descriptor of its own writes out the same pages.
        if (const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
          (void)::fdatasync(fd);
          ::close(fd);
        }
      }) {}

RunsLogWriter::RunsLogWriter(std::function<void()> write)
    : write_(std::move(write)), thread_([this] { write_out(); }) {}

RunsLogWriter::~RunsLogWriter() {
  {
    const std::lock_guard l(m_);
    ending_ = true;
  }
  asked_cv_.notify_one();
  thread_.join();
}

std::uint64_t RunsLogWriter::ask() {
  std::uint64_t asks = 0;
  {
    const std::lock_guard l(m_);
    asks = ++asked_;
  }
  asked_cv_.notify_one();
  return asks;
}

bool RunsLogWriter::wait_written(std::uint64_t asks, const std::stop_token& stop) {
  std::unique_lock l(m_);
  // Short waits, so a stop is seen soon.
  while (written_ < asks) {
    if (stop.stop_requested()) return false;
    written_cv_.wait_for(l, std::chrono::milliseconds(20));
  }
  return true;
}

std::uint64_t RunsLogWriter::syncs() const {
  const std::lock_guard l(m_);
  return begun_;
}

void RunsLogWriter::write_out() {
  std::uint64_t written = 0;
  std::unique_lock l(m_);
  for (;;) {
    asked_cv_.wait(l, [&] { return asked_ != written || ending_; });
    if (asked_ == written) return;  // ending, every ask written out
    written = asked_;
    ++begun_;
    l.unlock();
    write_();
    l.lock();
    written_ = written;
    written_cv_.notify_all();
  }
}

void RunPacing::pause_after(std::chrono::steady_clock::time_point began, bool short_step) {
  using Steady = std::chrono::steady_clock;
  const auto now = Steady::now();
  if (const std::uint64_t waits = store_.lock_waits(); waits != waits_) {
    waits_ = waits;
    busy_until_ = now + quiet_after_;
  }
  yielded_ = now < busy_until_;
  // Written out beside the pause and the next run, which it does not lengthen.
  if (!writer_) writer_ = std::make_unique<RunsLogWriter>(std::filesystem::path(store_.path().string() + "-wal"));
  const std::uint64_t asks = writer_->ask();
  if (yielded_) {
    // The calls that came meanwhile go first; the next run begins once the lock has stood free a
    // moment (a sale takes it a few times in a row), at most as long after as the run held it.
    // Left free for the run's whole time, the lock stood idle once the sale was through, and the
    // work at a till selling all day took twice its runs' time.
    const auto until = now + std::clamp<Steady::duration>(now - began, std::chrono::milliseconds(1), kLongestPause);
    auto free_since = now;
    for (auto t = now; t < until; t = Steady::now()) {
      if (store_.lock_wanted() || store_.lock_held()) {
        free_since = t;
      } else if (t - free_since >= kFreeFor) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    let_through_ += std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - now);
  } else {
    std::this_thread::yield();
  }
  // Beside the log's sync of the run, which it does not lengthen.
  (void)prepare_statements_in_pause(store_, stop_);
  // While the till sells, the next run writes only once this run's pages are out, so a sale's sync
  // never finds more than one run's (or two short steps'); with no sale, the next run's pages go
  // beside this one's sync, never beside an older one's.
  const auto writing = Steady::now();
  (void)writer_->wait_written(yielded_ && !short_step ? asks : asks - 1, stop_);
  pages_waited_ += std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - writing);
  if (Checkpointer* c = store_.checkpointer()) {
    const auto waiting = Steady::now();
    (void)c->wait_for_log_room(stop_, Checkpointer::Room::or_held_by_a_read);
    log_waited_ += std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - waiting);
  }
}

}  // namespace pos
