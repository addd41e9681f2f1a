#pragma once
// Part of the kept figures' engine, which every figure's entry goes through (the way in:
// kept_tables.hpp, where a figure is declared).
//
// What the background work on the kept figures (the builds' runs, the older forms' put-away) does
// around each of its short write transactions under the store's lock.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/store/store.hpp"
#include "core/store/unsynced_run.hpp"

struct sqlite3;

namespace pos {

// The holds of the store's lock by the background work at least this long, each logged with its
// step, its commit's share and whether a call waited behind it, to set against the times of slow
// sales: RADIDEV_LONG_HOLD_MS (milliseconds) in the environment; zero, logging none, when unset.
std::chrono::microseconds long_hold_logged_from();

// A run's commit that does not wait for the disk: `UnsyncedRun` (core/store/unsynced_run.hpp).

// What a touch of fresh memory did (`touch_fresh_memory`).
struct FreshMemoryTouched {
  std::size_t bytes = 0;
  int pieces = 0;
  std::chrono::microseconds all{0};       // from the first look at the lock to the last piece
  std::chrono::microseconds touching{0};  // the pieces' own time
  std::chrono::microseconds longest{0};   // the longest piece
};
// Touches at least `bytes` of fresh memory of the calling thread's allocator, a large page at a
// time in the pauses between the store's other takes of its lock, and frees it all at the end; stops
// part way on `stop`. Call it without the lock.
FreshMemoryTouched touch_fresh_memory(const Store& s, std::size_t bytes, const std::stop_token& stop);

// The writer's page cache made larger while the background work runs, and given back when it
// ends. A run's rows land all over the kept tables' trees (a product's facts, a sale's number's
// suffixes, a total's place among a year's totals): past some hundred thousand sales the pages
// those inserts touch outgrow the connection's usual cache, and every run reads them again from
// the log or the file. Taken at the work's first run, so a loop with nothing to do never takes it;
// the memory the cache may still take is touched once as it is taken, outside the store's lock, so
// the runs that fill the cache do not meet the first touch of fresh memory while they hold it, and in
// the pauses between sales, so no sale meets it either (`touch_fresh_memory`; until `stop`).
class WiderCache {
 public:
  static constexpr std::int64_t kKibibytes = 256 * 1024;
  explicit WiderCache(Store& s, const std::stop_token& stop = {});
  ~WiderCache();
  WiderCache(const WiderCache&) = delete;
  WiderCache& operator=(const WiderCache&) = delete;

 private:
  Store& s_;
  std::int64_t was_ = 0;  // the connection's own setting (PRAGMA cache_size), 0 when not changed
};

// A document index over a table of more rows than this is made only while the till is idle: made in
// one statement, it holds the store's lock as long as it takes (some 2 us a row: 0.1-0.3 s at
// 100,000 products), and a sale that comes meanwhile waits for all of it. One over fewer rows
// takes about a run's time and is made as soon as the store is quiet, or after a wait for that.
inline constexpr std::int64_t kIndexAtOnceRows = 10'000;

// The bound in force: `kIndexAtOnceRows` but while an `IndexAtOnceRowsForTests` lives.
std::int64_t index_at_once_rows();

// Sets the bound for a test's small fixture, so its indexes wait as a big shop's do; the bound
// before comes back when it ends.
class IndexAtOnceRowsForTests {
 public:
  explicit IndexAtOnceRowsForTests(std::int64_t rows);
  ~IndexAtOnceRowsForTests();
  IndexAtOnceRowsForTests(const IndexAtOnceRowsForTests&) = delete;
  IndexAtOnceRowsForTests& operator=(const IndexAtOnceRowsForTests&) = delete;

 private:
  std::int64_t before_;
};

// Writes out the log's pages the runs committed without waiting for the disk (`UnsyncedRun`), on a
// thread of its own: the till's next commit syncs the log, and would otherwise wait for every page
// of the runs before it too (megabytes on a busy disk), but a run need not wait for that write
// either (a sync on a loaded disk takes a few milliseconds, and a start of a large store makes
// some ten thousand runs). Each `ask` is written out by a sync that begins after it; the last one
// before the end is written out before the destructor returns. A run waits for the sync of the run
// before it (`wait_written`) before it writes, so no sync, the till's included, ever finds more than
// a run or two to write: on a loaded disk a sync can take a second, and the runs that went on
// meanwhile left tens of megabytes for the till's next sale's sync.
class RunsLogWriter {
 public:
  explicit RunsLogWriter(const std::filesystem::path& log);
  // With `write` in place of the log file's sync.
  explicit RunsLogWriter(std::function<void()> write);
  ~RunsLogWriter();
  RunsLogWriter(const RunsLogWriter&) = delete;
  RunsLogWriter& operator=(const RunsLogWriter&) = delete;
  // The asks so far, this one counted.
  std::uint64_t ask();
  // Until the `asks` first asks are written out (a sync that began after the last of them ended), or
  // `stop`; false on `stop`.
  bool wait_written(std::uint64_t asks, const std::stop_token& stop);
  // The syncs begun so far.
  std::uint64_t syncs() const;

 private:
  void write_out();
  const std::function<void()> write_;
  mutable std::mutex m_;
  std::condition_variable asked_cv_, written_cv_;
  std::uint64_t asked_ = 0, begun_ = 0, written_ = 0;
  bool ending_ = false;
  std::thread thread_;
};

// The writer's statements a run's change of the schema left due (`Connection::note_schema`, at the
// end of every run: `UnsyncedRun`) prepared again in the pause after it, `kPrepareSlice` at a time
// under the lock, which stands free between slices for whoever waits (a sale), until none is due
// or `stop`: the till's next sale then finds them ready, where SQLite would prepare them again at
// its steps (the sale's statements with their triggers' programs: some 9 ms at a million sales).
// Gives its own takes of the lock.
inline constexpr std::chrono::microseconds kPrepareSlice{1000};
int prepare_statements_in_pause(Store& s, const std::stop_token& stop);

// The statements a till's sale runs first on the writer that a fresh process has not prepared:
// its document's upsert, which carries its triggers' programs (most of a first sale's preparing),
// and its outbox entry's insert. `prepare_sale_statements_ahead` prepares them into the writer's
// cache before the work's first runs, one a take of the lock, each take once the lock has stood
// free a while (a sale first), until `stop`; the first sale then finds them ready. Gives its own
// takes of the lock.
std::vector<std::string> sale_statements_ahead();
int prepare_sale_statements_ahead(Store& s, const std::stop_token& stop);

// What a run's statements look at, every `kWaitingCallLookEvery` of SQLite's steps (installed as
// the connection's progress handler with `stop_for_a_waiting_call`), to learn whether a call has
// waited for the store's lock while the run held it past its time, or has waited behind it
// `kLongestWaitBehindARun`; a statement stopped so rolls the whole transaction back (SQLite's rule
// for an interrupted write).
inline constexpr int kWaitingCallLookEvery = 1000;
// A run that may stop looks from its take on (`advance_kept_builds`), so this bounds the steps
// that look only past a time of their own (a put-away run's delete, a drop step): one a call has
// waited behind this long is held up (rows the disk holds up, a loaded machine) and is stopped
// however long it has held the lock. Counted from the step's take alone,
// the stop came only at its whole time (40 ms), and a sale that came early waited all of it.
inline constexpr std::chrono::microseconds kLongestWaitBehindARun{5000};
// The bound in force: `kLongestWaitBehindARun` but while a `LongestWaitBehindARunForTests` lives.
std::chrono::microseconds longest_wait_behind_a_run();
// Sets the bound for a test, so a small fixture's run meets it or never can, whatever the
// machine's pace; the bound before comes back when it ends.
class LongestWaitBehindARunForTests {
 public:
  explicit LongestWaitBehindARunForTests(std::chrono::microseconds wait);
  ~LongestWaitBehindARunForTests();
  LongestWaitBehindARunForTests(const LongestWaitBehindARunForTests&) = delete;
  LongestWaitBehindARunForTests& operator=(const LongestWaitBehindARunForTests&) = delete;

 private:
  std::chrono::microseconds before_;
};
struct WaitingCallLook {
  const Store& store;
  std::uint64_t waits_at_take;
  std::chrono::steady_clock::time_point stop_after;
  bool stopped = false;
  // When a look first saw a call waiting.
  std::chrono::steady_clock::time_point waited_since{};
};
// The progress handler over a `WaitingCallLook`: non-zero (stop) once a call waited past its time.
int stop_for_a_waiting_call(void* look);

// Some kept rows' insert triggers do per row what a build's run does once for all its rows (the
// sales list's days, hours and searched texts: a run writes hundreds of rows, and a statement over
// them all, a bucket's sums added once and the texts' suffixes written in their key's order, saves
// a trigger program a row). While a `RunKeepsRowWork` lives on a thread, `kRunKeepsRowWorkSql` is
// 1 in that thread's statements and those triggers leave the work to the run; the till's own
// writes never hold one, so their triggers keep doing it. Hold it only around the run's own
// inserts, under the store's lock.
inline constexpr std::string_view kRunKeepsRowWorkSql = "pos_run_keeps_row_work()";
class RunKeepsRowWork {
 public:
  RunKeepsRowWork();
  ~RunKeepsRowWork();
  RunKeepsRowWork(const RunKeepsRowWork&) = delete;
  RunKeepsRowWork& operator=(const RunKeepsRowWork&) = delete;

 private:
  bool before_;
};
// Registers the function of `kRunKeepsRowWorkSql` on a connection.
int register_run_functions(sqlite3* db);

// The pause after a run. While another writer takes the store's lock (a till selling), the calls
// that waited for the run take it first, and the next run begins once the lock has stood free for
// `kFreeFor` (at most as long after the run as it held the lock), so a sale waits at most a slice
// of one run (a run gives the lock back at once to a waiting call, or after its slice under way
// when it may not stop) and its takes in a row find the
// lock free; once no take of the lock has found it held for `kQuietAfter`, the next run begins at
// once. The run's pages are written out beside the pause (`RunsLogWriter`); while the till sells,
// the next run begins only once they are, so a sale's sync finds at most one run's pages; with no
// sale it may begin while they are written, and waits for those of the run before. With the log
// past its limit the next run waits until it is whole (`Checkpointer::wait_for_log_room`), or
// `stop`; while a read's snapshot holds the log, it goes on until the log's bound beside reads.
// A run that changed the schema has the writer's statements prepared again in its pause
// (`prepare_statements_in_pause`).
class RunPacing {
 public:
  static constexpr std::chrono::milliseconds kQuietAfter{250};
  // Longer than the gaps between one call's takes of the lock (a sale's checks, then its commit):
  // each pause waits it out once more, some 15 s of a million sales' work at a millisecond.
  static constexpr std::chrono::microseconds kFreeFor{250};
  // The longest pause: a run's time counts a stop of the whole program (a suspended computer, a
  // debugger), after which a pause as long would leave the work idle as long again.
  static constexpr std::chrono::milliseconds kLongestPause{1000};
  explicit RunPacing(Store& s, std::chrono::milliseconds quiet_after = kQuietAfter)
      : RunPacing(s, std::stop_token{}, quiet_after) {}
  RunPacing(Store& s, std::stop_token stop, std::chrono::milliseconds quiet_after = kQuietAfter)
      : store_(s), stop_(std::move(stop)), quiet_after_(quiet_after), waits_(s.lock_waits()) {}
  // After a run that began (took the lock) at `began`. A `short_step` (a run cut to a share of its
  // rows while the till sells) waits, as with no sale, only for the pages of the run before it: the
  // two short steps' pages a sale's sync may then find are fewer than one whole run's, and a sync
  // waited for per step (four for a whole run's rows) cost the work at a million sales beside a
  // till selling every 20 ms 18 s waiting for the disk, where it waits some 3 s so.
  void pause_after(std::chrono::steady_clock::time_point began, bool short_step = false);
  // Whether the last pause let others take the lock first (the till sells).
  bool yielded() const { return yielded_; }
  // The time the pauses so far waited for the log to be put back (past its limit).
  std::chrono::microseconds log_waited() const { return log_waited_; }
  // The time the pauses so far left the lock to others, and waited for the runs' pages to be
  // written out.
  std::chrono::microseconds let_through() const { return let_through_; }
  std::chrono::microseconds pages_waited() const { return pages_waited_; }
  // With `write` in place of the log file's sync (tests); call before the first pause.
  void write_log_with(std::function<void()> write) { writer_ = std::make_unique<RunsLogWriter>(std::move(write)); }

 private:
  Store& store_;
  std::stop_token stop_;
  std::chrono::milliseconds quiet_after_;
  std::uint64_t waits_;
  std::chrono::steady_clock::time_point busy_until_{};
  bool yielded_ = false;
  std::chrono::microseconds log_waited_{0}, let_through_{0}, pages_waited_{0};
  std::unique_ptr<RunsLogWriter> writer_;  // from the first pause
};

}  // namespace pos
