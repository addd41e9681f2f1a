// The write-ahead log's checkpoint on its own thread: commits past the threshold leave it to that
// thread and never run it themselves, the log is then reused, a long read only holds it back until
// it ends, and a store closed while a checkpoint runs opens again whole.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "core/store/checkpointer.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// Rows of a page each, enough in one commit to pass the threshold by itself.
constexpr int kRowsPastThreshold = kCheckpointPages + 100;
// The commits' own limit here: smaller than the store's, so the tests write tens of megabytes, not
// hundreds.
constexpr int kLimit = 8 * kCheckpointPages;

// Holds the checkpointer's runs at their start while closed; counts the runs that began. The
// checkpointer keeps the watch past the test's end (a run woken by its last commit may begin as
// the test returns), so what the watch touches lives as long as the watch does.
class RunGate {
 public:
  void close() {
    std::lock_guard lock(s_->m);
    s_->open = false;
  }
  void open() {
    {
      std::lock_guard lock(s_->m);
      s_->open = true;
    }
    s_->cv.notify_all();
  }
  int begun() {
    std::lock_guard lock(s_->m);
    return s_->begun;
  }
  // Waits until `count` runs have begun, for a minute at the most.
  bool wait_begun(int count) {
    std::unique_lock lock(s_->m);
    return s_->cv.wait_for(lock, std::chrono::minutes(1), [&] { return s_->begun >= count; });
  }
  std::function<void()> watch() {
    return [s = s_] {
      std::unique_lock lock(s->m);
      ++s->begun;
      s->cv.notify_all();
      s->cv.wait(lock, [&] { return s->open; });
    };
  }

 private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    bool open = true;
    int begun = 0;
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

class StoreCheckpointerTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_NE(checkpointer(), nullptr);
    checkpointer()->set_log_limits({kLimit / 2, kLimit});
    // The table in the main file from the start, so a copy of that file alone has it.
    ASSERT_TRUE(conn()
                    .execute_batch("CREATE TABLE filler (n INTEGER PRIMARY KEY, b BLOB NOT NULL);"
                                   "PRAGMA wal_checkpoint(TRUNCATE);")
                    .has_value());
    unlock();
  }
  Checkpointer* checkpointer() { return store_->checkpointer(); }
  std::filesystem::path log_file() const { return dir_.path() / (std::string(kStoreFileName) + "-wal"); }
  std::uintmax_t log_bytes() const { return std::filesystem::file_size(log_file()); }
  std::int64_t page_bytes() {
    auto n = conn().query_int("PRAGMA page_size");
    unlock();
    EXPECT_TRUE(n.has_value());
    return n ? *n : 0;
  }
  // One commit of `rows` rows of a page each, on the writer.
  void commit_rows(int rows) {
    auto g = lock_db(*store_);
    auto tx = Tx::begin(*g);
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(tx->execute("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < ?1) "
                            "INSERT INTO filler (b) SELECT randomblob(3000) FROM k",
                            {std::int64_t{rows}})
                    .has_value());
    ASSERT_TRUE(tx->commit().has_value());
  }
  // Waits (a minute at the most) until no zeros are being written ahead of the log's frames.
  bool wait_grown() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (checkpointer()->runs().growing) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // Where the log's frames end, from its pages at the last commit.
  std::int64_t frames_end() { return 32 + checkpointer()->log_pages() * (24 + page_bytes()); }
  // The store's file and its log as they are now, copied as a computer that stopped here leaves
  // them, and the rows a connection opening that copy finds.
  std::int64_t rows_after_a_stop_now() {
    const auto copy = copy_dir_.path() / "stopped.sqlite";
    {
      auto g = lock_db(*store_);
      std::filesystem::copy_file(dir_.path() / kStoreFileName, copy, std::filesystem::copy_options::overwrite_existing);
      std::filesystem::copy_file(log_file(), copy.string() + "-wal", std::filesystem::copy_options::overwrite_existing);
    }
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    Connection c(db);
    EXPECT_EQ(c.query_texts("PRAGMA integrity_check").value(), std::vector<std::string>{"ok"});
    return rows_in(c);
  }
  std::int64_t rows_in(Connection& c) {
    auto n = c.query_int("SELECT count(*) FROM filler");
    EXPECT_TRUE(n.has_value()) << n.error().text;
    return n ? *n : -1;
  }
  // Waits (a minute at the most) for a run after the first `after` to end with the whole log in
  // the main file, a log of at most `most_pages`; false when none did.
  bool whole_run_after(std::uint64_t after, int most_pages = 1 << 30) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < until) {
      const auto r = checkpointer()->runs();
      if (r.finished > after && r.log_pages > 0 && r.log_pages <= most_pages && r.checkpointed_pages == r.log_pages) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // The rows of the main file alone, without its log: a copy of it opened on its own.
  std::int64_t rows_in_main_file_alone() {
    const auto copy = copy_dir_.path() / "main-alone.sqlite";
    std::filesystem::copy_file(dir_.path() / kStoreFileName, copy, std::filesystem::copy_options::overwrite_existing);
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    Connection c(db);
    return rows_in(c);
  }
  TempDir copy_dir_;
};

TEST_F(StoreCheckpointerTest, CommitsPastTheThresholdLeaveTheCheckpointToItsThreadAndTheLogIsReused) {
  const std::int64_t page = page_bytes();
  RunGate gate;
  gate.close();
  checkpointer()->watch_runs(gate.watch());
  // The checkpointer held at its first run: had a commit checkpointed the log itself, the next
  // write would have begun the log again from its start and the file would stay near the
  // threshold's size, with the rows in the main file.
  for (int i = 0; i < 4; ++i) commit_rows(kRowsPastThreshold);
  EXPECT_GT(static_cast<std::int64_t>(log_bytes()), 4 * kRowsPastThreshold * page);
  EXPECT_EQ(rows_in_main_file_alone(), 0);
  ASSERT_TRUE(gate.wait_begun(1));

  const std::uint64_t before = checkpointer()->runs().finished;
  gate.open();
  ASSERT_TRUE(whole_run_after(before));
  EXPECT_GE(checkpointer()->runs().log_pages, 4 * kRowsPastThreshold);
  EXPECT_EQ(rows_in_main_file_alone(), 4 * kRowsPastThreshold);

  // Each later commit finds the log checkpointed whole and writes it again from its start (its
  // run sees a log of that commit alone): the file does not grow, though as much again is written.
  ASSERT_TRUE(wait_grown());
  const auto grown_to = log_bytes();
  for (int i = 0; i < 4; ++i) {
    const std::uint64_t ended = checkpointer()->runs().finished;
    commit_rows(kRowsPastThreshold);
    ASSERT_TRUE(whole_run_after(ended, 2 * kRowsPastThreshold)) << "commit " << i;
  }
  EXPECT_EQ(log_bytes(), grown_to);
  EXPECT_EQ(rows_in_main_file_alone(), 8 * kRowsPastThreshold);
  EXPECT_EQ(rows_in(conn()), 8 * kRowsPastThreshold);
}

// Writes that never leave the thread's run time to find the log whole (here the thread is held
// at its start): past the limit the commit puts the log back itself, and the log is reused rather
// than growing with every commit.
TEST_F(StoreCheckpointerTest, ALogTheThreadCannotCatchUpWithStopsGrowingAtItsLimit) {
  const std::int64_t page = page_bytes();
  RunGate gate;
  gate.close();
  checkpointer()->watch_runs(gate.watch());
  constexpr int kCommits = 3 * kLimit / kRowsPastThreshold;
  for (int i = 0; i < kCommits; ++i) commit_rows(kRowsPastThreshold);
  EXPECT_LE(static_cast<std::int64_t>(log_bytes()), (kLimit + 2 * kRowsPastThreshold) * page);
  EXPECT_GE(rows_in_main_file_alone(), static_cast<std::int64_t>(kLimit));
  EXPECT_EQ(rows_in(conn()), kCommits * kRowsPastThreshold);
  unlock();
  gate.open();
}

// A commit whose frames land past the log file's end writes the file system's record of the new
// blocks with its sync, so past its threshold the file is grown ahead of the frames with zeros.
// Frames written meanwhile are never covered by them, and a store stopped with the log grown ahead
// opens with every commit.
TEST_F(StoreCheckpointerTest, ALogPastItsThresholdIsGrownAheadOfItsFramesWithZerosAndLosesNoCommit) {
  const std::int64_t page = page_bytes();
  RunGate gate;
  gate.close();
  checkpointer()->watch_runs(gate.watch());
  // Under the threshold nothing is written ahead: a small store's log stays its frames' size.
  commit_rows(kCheckpointPages / 2);
  ASSERT_TRUE(wait_grown());
  EXPECT_EQ(checkpointer()->runs().grown_to_bytes, 0);
  EXPECT_EQ(static_cast<std::int64_t>(log_bytes()), frames_end());

  // Past it the zeros are asked for; held before their first step, commits go on past the end
  // the file had when they were asked. Each step lands where the file ends when it is written, so
  // those frames are not covered.
  RunGate steps;
  steps.close();
  checkpointer()->watch_growth(steps.watch());
  int rows = kCheckpointPages / 2;
  commit_rows(kCheckpointPages);
  rows += kCheckpointPages;
  ASSERT_TRUE(steps.wait_begun(1));
  for (int i = 0; i < 20; ++i) {
    commit_rows(5);
    rows += 5;
  }
  steps.open();
  ASSERT_TRUE(wait_grown());
  const std::int64_t end = frames_end();
  const auto grown = checkpointer()->runs().grown_to_bytes;
  EXPECT_GT(grown, end);
  EXPECT_EQ(static_cast<std::int64_t>(log_bytes()), std::max(grown, end));
  // What lies past the frames is zeros: no frame a recovery would take.
  {
    std::ifstream in(log_file(), std::ios::binary);
    in.seekg(end);
    std::string past((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(static_cast<std::int64_t>(past.size()), static_cast<std::int64_t>(log_bytes()) - end);
    EXPECT_EQ(past.find_first_not_of('\0'), std::string::npos);
  }
  EXPECT_EQ(rows_after_a_stop_now(), rows);

  // Never past the log's limit, however far its frames go (the commits put it back there).
  for (int i = 0; i < kLimit / kRowsPastThreshold; ++i) {
    commit_rows(kRowsPastThreshold);
    rows += kRowsPastThreshold;
  }
  ASSERT_TRUE(wait_grown());
  EXPECT_LE(checkpointer()->runs().grown_to_bytes, std::int64_t{kLimit} * page);
  EXPECT_LE(static_cast<std::int64_t>(log_bytes()), (kLimit + 2 * kRowsPastThreshold) * page);
  EXPECT_EQ(rows_after_a_stop_now(), rows);
  EXPECT_EQ(rows_in(conn()), rows);
  unlock();
  gate.open();
}

// Work about to write far more than the log's limit asks for the file at its limit at once; a
// store smaller than that limit is left to the commits' asks.
TEST_F(StoreCheckpointerTest, AskedAheadOfLargeWorkTheLogIsGrownToItsLimitOnlyOnAStoreLargerThanThat) {
  const std::int64_t page = page_bytes();
  const std::int64_t limit = std::int64_t{kLimit} * page;
  checkpointer()->grow_ahead_to_limit();
  ASSERT_TRUE(wait_grown());
  EXPECT_EQ(checkpointer()->runs().grown_to_bytes, 0);
  EXPECT_LT(static_cast<std::int64_t>(log_bytes()), limit / 4);

  // A main file past the limit, the log put back and emptied.
  commit_rows(kLimit + 500);
  ASSERT_TRUE(wait_grown());
  {
    auto g = lock_db(*store_);
    ASSERT_TRUE(g->execute_batch("PRAGMA wal_checkpoint(TRUNCATE);").has_value());
  }
  ASSERT_GE(static_cast<std::int64_t>(std::filesystem::file_size(dir_.path() / kStoreFileName)), limit);
  ASSERT_LT(static_cast<std::int64_t>(log_bytes()), limit / 4);
  checkpointer()->grow_ahead_to_limit();
  ASSERT_TRUE(wait_grown());
  EXPECT_EQ(checkpointer()->runs().grown_to_bytes, limit);
  EXPECT_EQ(static_cast<std::int64_t>(log_bytes()), limit);
  // The commits after it write over the zeros and lose nothing.
  commit_rows(50);
  EXPECT_EQ(static_cast<std::int64_t>(log_bytes()), limit);
  EXPECT_EQ(rows_after_a_stop_now(), kLimit + 550);
}

TEST_F(StoreCheckpointerTest, ALongReadHoldsTheCheckpointBackOnlyUntilItEnds) {
  commit_rows(kRowsPastThreshold);
  ASSERT_TRUE(whole_run_after(0));
  std::uint64_t ended = 0;
  {
    auto read = read_db(*store_);
    ASSERT_TRUE(read.on_reader());
    EXPECT_EQ(rows_in(*read), kRowsPastThreshold);
    ended = checkpointer()->runs().finished;
    // Committed beside the read, as the till sells beside a back-office read.
    std::thread([&] { commit_rows(kRowsPastThreshold); }).join();
    // The run the commit asked for leaves the pages the read may still need in the log.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (checkpointer()->runs().finished == ended && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto held = checkpointer()->runs();
    ASSERT_GT(held.finished, ended);
    EXPECT_LT(held.checkpointed_pages, held.log_pages);
    EXPECT_EQ(rows_in(*read), kRowsPastThreshold);
    ended = held.finished;
  }
  // Once the read has ended, the next commit past the threshold has the whole log checkpointed.
  commit_rows(kRowsPastThreshold);
  ASSERT_TRUE(whole_run_after(ended));
  EXPECT_EQ(rows_in_main_file_alone(), 3 * kRowsPastThreshold);
}

// A run a read left unfinished is asked for again only once the log has grown by a step: beside
// the background builds a run after every commit synced the main file some fifteen times a second.
TEST_F(StoreCheckpointerTest, ALogLeftUnfinishedIsAskedForAgainOnlyAfterItGrewAStep) {
  // Larger than the commit after it, which begins the log again with fewer pages.
  constexpr int kFirstRows = kRowsPastThreshold + 300;
  commit_rows(kFirstRows);
  ASSERT_TRUE(whole_run_after(0));
  const auto asked = [&] { return checkpointer()->runs().asked; };
  auto read = read_db(*store_);
  ASSERT_TRUE(read.on_reader());
  EXPECT_EQ(rows_in(*read), kFirstRows);
  // After a whole run the log begins again: its first commit past the threshold asks.
  const std::uint64_t before = asked();
  const std::uint64_t ended = checkpointer()->runs().finished;
  std::thread([&] { commit_rows(kRowsPastThreshold); }).join();
  EXPECT_EQ(asked(), before + 1);
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (checkpointer()->runs().finished == ended && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto held = checkpointer()->runs();
  ASSERT_GT(held.finished, ended);
  ASSERT_LT(held.checkpointed_pages, held.log_pages);
  // Commits past the threshold that grow the log by less than a step between them ask for none ...
  constexpr int kSmallCommits = 8, kSmallRows = (kCheckpointStepPages - 200) / kSmallCommits;
  std::thread([&] {
    for (int i = 0; i < kSmallCommits; ++i) commit_rows(kSmallRows);
  }).join();
  EXPECT_EQ(asked(), before + 1);
  // ... and the one that makes it a step does.
  std::thread([&] { commit_rows(300); }).join();
  EXPECT_EQ(asked(), before + 2);
  EXPECT_EQ(rows_in(*read), kFirstRows);
}

// A read held long (a report over years, a debugger) lets the log grow past every limit; once it
// ends and the log begins again, the file is cut back to the log's bound beside reads rather than
// kept at its largest until the store closes. A log that grew within that bound (the background
// work beside the back office's reads) keeps its file: the commit that began it again cut it
// back under the store's lock, 250-310 ms at a million sales with a sale waiting (the file's
// pages let go and its blocks given back to the disk).
TEST_F(StoreCheckpointerTest, ALogGrownUnderALongReadIsCutBackToItsBoundWhenItBeginsAgain) {
  const std::int64_t page = page_bytes();
  struct Case {
    int beside_reads;  // the log's bound beside reads, in pages
    bool past;         // whether three times the commits' limit is past it
  };
  std::int64_t rows = 0;
  for (const Case& c : {Case{2 * kLimit, true}, Case{4 * kLimit, false}}) {
    SCOPED_TRACE(c.past ? "grown past its bound" : "grown within its bound");
    checkpointer()->set_log_limits({kLimit / 2, kLimit, c.beside_reads});
    {
      auto read = read_db(*store_);
      ASSERT_TRUE(read.on_reader());
      EXPECT_EQ(rows_in(*read), rows);
      std::thread([&] {
        for (int i = 0; i < 3 * kLimit / kRowsPastThreshold; ++i) commit_rows(kRowsPastThreshold);
      }).join();
      rows += 3 * kLimit / kRowsPastThreshold * kRowsPastThreshold;
      EXPECT_GT(static_cast<std::int64_t>(log_bytes()), 2 * kLimit * page);
    }
    // Past the limit this commit has the log put back (itself, or the thread at once where its last
    // run found the read still holding the log), the read gone; the next begins it again.
    const std::uint64_t runs_before = checkpointer()->runs().finished;
    const std::uint64_t by_commits = checkpointer()->runs().by_commits;
    commit_rows(kRowsPastThreshold);
    rows += kRowsPastThreshold;
    if (checkpointer()->runs().by_commits == by_commits) EXPECT_TRUE(whole_run_after(runs_before));
    // The log begins again at a commit that finds it whole and no one in it: a run the thread was
    // asked for may be in it at the first one, so the commits go on (one row each) until one
    // writes from the log's start.
    bool began_again = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    do {
      commit_rows(1);
      ++rows;
      began_again = checkpointer()->log_pages() < kRowsPastThreshold;
      if (!began_again) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (!began_again && std::chrono::steady_clock::now() < until);
    ASSERT_TRUE(began_again);
    if (c.past) {
      EXPECT_LE(static_cast<std::int64_t>(log_bytes()), std::int64_t{c.beside_reads} * page);
    } else {
      EXPECT_GT(static_cast<std::int64_t>(log_bytes()), 2 * kLimit * page) << "a commit cut the log's file back";
    }
    EXPECT_EQ(rows_in(conn()), rows);
    unlock();
  }
}

// Work waiting for the log's room has it begun again once a run put it back whole. A sale that
// commits between that run and the restart left the restart its frames to write back, and the
// main file to sync, all under the log's write lock, while the next sale slept in SQLite's busy
// wait: the restart finds nothing to write back however the commits fall.
TEST_F(StoreCheckpointerTest, ALogBegunAgainForWaitingWorkHasNoCommitLeftToWriteBackUnderItsWriteLock) {
  constexpr int kPastRoom = kLimit / 2 + 100, kBetween = 10;
  commit_rows(kPastRoom);
  ASSERT_TRUE(whole_run_after(0));
  ASSERT_GE(checkpointer()->log_pages(), kLimit / 2);
  // A sale's commit just as the run has put the log back, on the checkpointer's own thread so it
  // falls exactly between the run and the restart.
  auto fired = std::make_shared<std::atomic<bool>>(false);
  checkpointer()->watch_restarts([this, fired] {
    if (!fired->exchange(true)) commit_rows(kBetween);
  });
  const auto before = checkpointer()->runs();
  EXPECT_TRUE(checkpointer()->wait_for_log_room(std::stop_token{}));
  checkpointer()->watch_restarts(nullptr);
  const auto after = checkpointer()->runs();
  EXPECT_TRUE(fired->load());
  EXPECT_EQ(after.begun_again, before.begun_again + 1);
  EXPECT_EQ(after.begun_behind_commits, before.begun_behind_commits);
  // Begun again: the next commit writes from the log's start, and nothing committed is lost.
  commit_rows(1);
  EXPECT_LE(checkpointer()->log_pages(), 10);
  EXPECT_EQ(rows_in(conn()), kPastRoom + kBetween + 1);
  unlock();
  EXPECT_EQ(rows_after_a_stop_now(), kPastRoom + kBetween + 1);
}

TEST_F(StoreCheckpointerTest, AStoreClosedWhileACheckpointRunsOpensAgainWhole) {
  RunGate gate;
  gate.close();
  checkpointer()->watch_runs(gate.watch());
  for (int i = 0; i < 4; ++i) commit_rows(kRowsPastThreshold);
  ASSERT_TRUE(gate.wait_begun(1));
  // Let go as the store closes: the close stops the run wherever it has got to.
  gate.open();
  unlock();
  store_.reset();
  // The writer's close was the last and checkpointed the whole log, which it then removed.
  EXPECT_FALSE(std::filesystem::exists(log_file()));
  EXPECT_EQ(rows_in_main_file_alone(), 4 * kRowsPastThreshold);

  reopen();
  EXPECT_EQ(conn().query_texts("PRAGMA integrity_check").value(), std::vector<std::string>{"ok"});
  EXPECT_EQ(rows_in(conn()), 4 * kRowsPastThreshold);
  unlock();
  ASSERT_NE(checkpointer(), nullptr);
  commit_rows(kRowsPastThreshold);
  EXPECT_TRUE(whole_run_after(0));
}

}  // namespace
}  // namespace pos::test
