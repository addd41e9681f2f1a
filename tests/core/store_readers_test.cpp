// The store's readers: one committed state per read, no writes through them, and the gate that
// keeps reads and a replace of the store apart.
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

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
  auto reset = std::async(std::launch::async, [&] {
    auto r = reset_local_data(*store_);
    emptied = true;
    return r;
  });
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

}  // namespace
}  // namespace pos::test
