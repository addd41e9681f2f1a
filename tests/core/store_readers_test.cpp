// The store's readers: one committed state per read, no writes through them, and the gate that
// keeps reads and a replace of the store apart.
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "core/store/backups.hpp"
#include "core/store/meta.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

class StoreReadersTest : public StoreTest {
 protected:
  void put(const std::string& key, const std::string& value) {
    // Written from another thread, as the till writes beside a back-office read.
    std::thread([&] {
      auto g = lock_db(*store_);
      ASSERT_TRUE(meta_set(*g, key, value).has_value());
    }).join();
  }
  static std::optional<std::string> get(Connection& c, const std::string& key) {
    auto v = meta_get(c, key);
    EXPECT_TRUE(v.has_value());
    return v ? *v : std::nullopt;
  }
  // Empties the store on another thread, as a rebuild from the cloud does; `emptied` turns true
  // once it has.
  auto empty_beside(std::atomic<bool>& emptied) {
    return std::async(std::launch::async, [this, &emptied] {
      auto r = reset_local_data(*store_);
      emptied = true;
      return r;
    });
  }
  // Waits a moment for `done`, which a working gate keeps false.
  static bool still_waiting(const std::atomic<bool>& done) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return !done.load();
  }
};

TEST_F(StoreReadersTest, AReadSeesTheStateItBeganWithWhileWritesCommitBesideIt) {
  put("k", "one");
  auto read = read_db(*store_);
  ASSERT_TRUE(read.on_reader());
  put("k", "two");
  put("other", "new");
  EXPECT_EQ(get(*read, "k"), "one");
  EXPECT_EQ(get(*read, "other"), std::nullopt);
  { auto done = std::move(read); }
  auto next = read_db(*store_);
  EXPECT_EQ(get(*next, "k"), "two");
  EXPECT_EQ(get(*next, "other"), "new");
}

// Every commit empties a reader's cache, and the till's checks begin a read on every sale: the
// read's beginning takes a page or two from the file, not the whole schema's (some 85 pages).
TEST_F(StoreReadersTest, AReadBegunAfterACommitReadsAFewPagesNotTheSchema) {
  const auto pages_missed = [](Connection& c) {
    int missed = 0, highest = 0;
    EXPECT_EQ(sqlite3_db_status(c.handle(), SQLITE_DBSTATUS_CACHE_MISS, &missed, &highest, 1), SQLITE_OK);
    return missed;
  };
  {
    auto warm = read_db(*store_);
    ASSERT_TRUE(warm.on_reader());
    (void)pages_missed(*warm);  // the reader's first read loads the schema: not counted
  }
  auto schema_pages = [&] {
    auto g = lock_db(*store_);
    return g->query_int("SELECT count(*) FROM dbstat WHERE name = 'sqlite_schema'");
  }();
  ASSERT_TRUE(schema_pages.has_value());
  ASSERT_GT(*schema_pages, 20);  // the store's schema spans many pages, so a walk of it shows
  put("k", "one");
  auto read = read_db(*store_);
  ASSERT_TRUE(read.on_reader());
  EXPECT_LE(pages_missed(*read), 2);
  // The snapshot began with the read: a commit now is not in it.
  put("k", "two");
  EXPECT_EQ(get(*read, "k"), "one");
}

TEST_F(StoreReadersTest, AReaderWritesNothingAndItsThreadMayNotTakeTheLock) {
  auto read = read_db(*store_);
  EXPECT_FALSE(read->execute("INSERT INTO meta(key, value) VALUES ('x', 'y')").has_value());
  EXPECT_THROW((void)lock_db(*store_), std::logic_error);
  { auto done = std::move(read); }
  // Once the read has ended the lock is free to take, and nothing was written.
  auto g = lock_db(*store_);
  EXPECT_EQ(get(*g, "x"), std::nullopt);
}

TEST_F(StoreReadersTest, EmptyingTheStoreWaitsForReadsAndHoldsNewOnesBack) {
  put("cursor:cloud_products", "2026-01-01");
  auto read = read_db(*store_);
  std::atomic<bool> emptied{false};
  auto reset = empty_beside(emptied);
  EXPECT_TRUE(still_waiting(emptied)) << "the store was emptied under a running read";
  EXPECT_EQ(get(*read, "cursor:cloud_products"), "2026-01-01");
  { auto done = std::move(read); }
  ASSERT_TRUE(reset.get().has_value());

  std::atomic<bool> entered{false};
  std::optional<std::future<void>> later;
  {
    auto replace = replace_db(*store_);
    later = std::async(std::launch::async, [&] {
      auto r = read_db(*store_);
      entered = true;
      EXPECT_EQ(get(*r, "cursor:cloud_products"), std::nullopt);
    });
    EXPECT_TRUE(still_waiting(entered)) << "a read began while the store was being replaced";
  }
  later->get();
  EXPECT_TRUE(entered.load());
}

// While the background work waits for the log that reads back to back hold, new long reads (a
// period's report) wait for it to begin again; the till's reads (who asks, a sale's look-ups), one
// on a thread holding the store's lock, and one on a thread that holds a read already never do.
TEST_F(StoreReadersTest, LongReadsAloneAreHeldBackForTheLog) {
  put("k", "v");
  unlock();
  store_->hold_back_reads(true);
  std::atomic<bool> entered{false};
  auto later = std::async(std::launch::async, [&] {
    auto r = read_db_long(*store_);
    entered = true;
    EXPECT_EQ(get(*r, "k"), "v");
  });
  {
    auto till = read_db(*store_);
    EXPECT_EQ(get(*till, "k"), "v");
    // A second read on a thread that holds one, which the log waits for too.
    auto beside = read_db_long(*store_);
    EXPECT_EQ(get(*beside, "k"), "v");
  }
  std::async(std::launch::async, [&] {
    auto g = lock_db(*store_);
    auto under_lock = read_db_long(*store_);
    EXPECT_EQ(get(*under_lock, "k"), "v");
  }).get();
  EXPECT_TRUE(still_waiting(entered)) << "a long read began while reads were held back";
  store_->hold_back_reads(false);
  later.get();
  EXPECT_TRUE(entered.load());
}

// A daily backup of a large store takes a while: the till must not wait for it.
TEST_F(StoreReadersTest, ABackupIsMadeWhileAWriteHoldsTheLockAndHoldsTheStateItBeganWith) {
  put("k", "before");
  std::optional<DbGuard> write(std::in_place, *store_);
  std::optional<Tx> tx(UNWRAP(Tx::begin(**write)));
  ASSERT_TRUE(meta_set(**write, "k", "in the open transaction").has_value());
  auto backup = std::async(std::launch::async, [&] { return backup_store(*store_, dir_.path(), "manual"); });
  const bool made_while_locked = backup.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  tx.reset();
  write.reset();
  ASSERT_TRUE(made_while_locked) << "the backup waited for the store's lock";
  auto entry = backup.get();
  ASSERT_TRUE(entry.has_value()) << entry.error().text;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(entry->file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  Connection backed_up(db);
  EXPECT_EQ(get(backed_up, "k"), "before");
}

TEST_F(StoreReadersTest, ReadsOnSeveralThreadsShareThePool) {
  put("k", "v");
  std::vector<std::future<bool>> reads;
  for (int i = 0; i < 24; ++i) {
    reads.push_back(std::async(std::launch::async, [&] {
      auto r = read_db(*store_);
      return r.on_reader() && get(*r, "k") == std::optional<std::string>("v");
    }));
  }
  for (auto& f : reads) EXPECT_TRUE(f.get());
}

// Two reads for one answer's parts on two threads: begun while no write can commit, so with the
// till writing as fast as it can they see the same state, whichever thread reads each.
TEST_F(StoreReadersTest, TwoReadsBegunTogetherSeeOneStateWhileWritesCommitBesideThem) {
  put("n", "0");
  std::atomic<bool> stop{false};
  // The till commits again and again with a moment between (its lock is not fair: taken again at
  // once, a pair's tries would never find it free).
  std::thread till([&] {
    for (int n = 1; !stop; ++n) {
      {
        auto g = lock_db(*store_);
        ASSERT_TRUE(meta_set(*g, "n", std::to_string(n)).has_value());
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  int pairs = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; pairs < 200 && std::chrono::steady_clock::now() < give_up; ++i) {
    auto reads = read_db_pair(*store_);
    if (!reads) continue;  // the till held the lock for the whole wait
    ++pairs;
    ASSERT_TRUE(reads->first.on_reader());
    ASSERT_TRUE(reads->second.on_reader());
    const auto first = get(*reads->first, "n");
    const auto second = std::async(std::launch::async, [&] { return get(*reads->second, "n"); }).get();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first, second) << "pair " << i;
  }
  stop = true;
  till.join();
  EXPECT_EQ(pairs, 200);

  // What commits after the pair began is in neither read.
  auto reads = read_db_pair(*store_);
  ASSERT_TRUE(reads.has_value());
  const auto before = get(*reads->first, "n");
  put("n", "after");
  EXPECT_EQ(get(*reads->first, "n"), before);
  EXPECT_EQ(get(*reads->second, "n"), before);
}

// A pair is never waited for: not while a long write holds the lock, not while this thread holds
// a read (taking the lock then could wait on a replace that waits on that read), not when the pool
// has fewer than two readers free. The pool is whole again afterwards.
TEST_F(StoreReadersTest, APairIsRefusedRatherThanWaitedFor) {
  put("k", "v");
  put("cursor:cloud_products", "2026-01-01");
  {
    std::promise<void> locked, release;
    std::thread writer([&] {
      auto g = lock_db(*store_);
      locked.set_value();
      release.get_future().wait();
    });
    locked.get_future().wait();
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(read_db_pair(*store_).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
    release.set_value();
    writer.join();
  }
  {
    auto read = read_db(*store_);
    EXPECT_FALSE(read_db_pair(*store_).has_value());
  }
  {
    // Five of the six readers held on other threads: one left, no pair.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> holding{0};
    std::vector<std::thread> holders;
    for (int i = 0; i < 5; ++i) {
      holders.emplace_back([&] {
        auto r = read_db(*store_);
        ++holding;
        released.wait();
      });
    }
    while (holding < 5) std::this_thread::yield();
    EXPECT_FALSE(read_db_pair(*store_).has_value());
    auto one = read_db(*store_);  // the one left is still there for a plain read
    EXPECT_EQ(get(*one, "k"), "v");
    { auto done = std::move(one); }
    release.set_value();
    for (std::thread& t : holders) t.join();
  }
  auto reads = read_db_pair(*store_);
  ASSERT_TRUE(reads.has_value());
  EXPECT_EQ(get(*reads->first, "k"), "v");
  EXPECT_EQ(get(*reads->second, "k"), "v");

  // Emptying the store waits for both reads of a pair, as for any read.
  std::atomic<bool> emptied{false};
  auto reset = empty_beside(emptied);
  EXPECT_TRUE(still_waiting(emptied)) << "the store was emptied under a pair of reads";
  EXPECT_EQ(get(*reads->second, "cursor:cloud_products"), "2026-01-01");
  { auto first_done = std::move(reads->first); }
  EXPECT_TRUE(still_waiting(emptied)) << "the store was emptied under the pair's second read";
  reads.reset();
  ASSERT_TRUE(reset.get().has_value());
  auto after = read_db_pair(*store_);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(get(*after->first, "cursor:cloud_products"), std::nullopt);
  EXPECT_EQ(get(*after->second, "cursor:cloud_products"), std::nullopt);
}

}  // namespace
}  // namespace pos::test
