// The page cache's layer: a write transaction that rebalances a B-tree ends without asking SQLite's
// cache to walk itself, and whatever it keeps back could not have found a page: a store that grows,
// rolls back, grows again and is read from a second connection holds what was committed.
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "core/store/page_cache.hpp"
#include "core/store/sqlite_setup.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

// A namespace of its own: the test files are compiled in unity batches.
namespace pos::test::page_cache {
namespace {

class Db {
 public:
  explicit Db(const fs::path& file) {
    auto opened = open_database(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    if (!opened) {
      ADD_FAILURE() << opened.error().text;
      return;
    }
    db_ = *opened;
    exec("PRAGMA journal_mode = WAL; PRAGMA cache_size = -65536;");
  }
  ~Db() {
    if (db_) sqlite3_close_v2(db_);
  }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  bool exec(const std::string& sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) ADD_FAILURE() << sql.substr(0, 80) << ": " << (err ? err : "?");
    sqlite3_free(err);
    return rc == SQLITE_OK;
  }
  // Binds `a` as text to ?1 and, where the statement has a ?2, `b` as a blob; runs `sql` once.
  void run(const char* sql, const std::string& a, const std::string& b = {}) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    sqlite3_bind_text(st, 1, a.data(), static_cast<int>(a.size()), SQLITE_TRANSIENT);
    if (sqlite3_bind_parameter_count(st) >= 2) {
      sqlite3_bind_blob(st, 2, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    }
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db_);
    sqlite3_finalize(st);
  }
  std::map<std::string, std::string> rows() {
    std::map<std::string, std::string> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT k, v FROM t", -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db_);
      return out;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
      const auto* k = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      const auto* v = static_cast<const char*>(sqlite3_column_blob(st, 1));
      out[k] = std::string(v ? v : "", static_cast<std::size_t>(sqlite3_column_bytes(st, 1)));
    }
    sqlite3_finalize(st);
    return out;
  }
  std::string text(const char* sql) {
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

std::string random_key(std::mt19937_64& rng) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string k(36, '-');
  for (std::size_t i = 0; i < k.size(); ++i) {
    if (i != 8 && i != 13 && i != 18 && i != 23) k[i] = kHex[rng() % 16];
  }
  return k;
}

std::string random_value(std::mt19937_64& rng, std::size_t size) {
  std::string v(size, '\0');
  for (char& c : v) c = static_cast<char>('a' + rng() % 26);
  return v;
}

// SQLite starts once per process; a test that opened a connection its own way earlier in the same
// run (not through the store's opening) leaves the cache as SQLite had it.
bool layer_installed(const fs::path& file) {
  Db open_once(file);
  return install_page_cache() == SQLITE_OK;
}

TEST(PageCache, WriteTransactionsThatRebalanceEndWithoutWalkingTheCache) {
  TempDir dir;
  if (!layer_installed(dir / "first.db")) GTEST_SKIP() << "SQLite was started before the store opened; run alone";
  Db db(dir / "store.db");
  ASSERT_TRUE(db.exec("CREATE TABLE t (k TEXT PRIMARY KEY, v BLOB)"));
  std::mt19937_64 rng(7);
  ASSERT_TRUE(db.exec("BEGIN"));
  for (int i = 0; i < 20'000; ++i) db.run("INSERT INTO t (k, v) VALUES (?1, ?2)", random_key(rng), random_value(rng, 60));
  ASSERT_TRUE(db.exec("COMMIT"));

  // Rows under random keys land on full pages all over the key index, which splits and
  // rebalances them: SQLite moves a page to a spare number past the end of the file meanwhile.
  const PageCacheCounts before = page_cache_counts();
  constexpr int kTransactions = 50;
  for (int n = 0; n < kTransactions; ++n) {
    ASSERT_TRUE(db.exec("BEGIN"));
    for (int i = 0; i < 20; ++i) db.run("INSERT INTO t (k, v) VALUES (?1, ?2)", random_key(rng), random_value(rng, 60));
    ASSERT_TRUE(db.exec("COMMIT"));
  }
  const PageCacheCounts after = page_cache_counts();
  EXPECT_GT(after.moved_past_end, before.moved_past_end) << "no page was moved past the end: nothing was shown";
  EXPECT_EQ(after.drops_passed, before.drops_passed) << "a transaction's end walked SQLite's cache";
  EXPECT_GE(after.drops_skipped - before.drops_skipped, kTransactions);
  EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
}

// Transactions that grow the file and are rolled back, whole or to a savepoint, leave pages past
// the end in the cache, which must be dropped (SQLite would otherwise take them for the file's
// next pages); a second connection reads every commit afresh.
TEST(PageCache, GrowthRolledBackLeavesOnlyWhatWasCommitted) {
  TempDir dir;
  const bool installed = layer_installed(dir / "first.db");
  Db db(dir / "store.db");
  Db reader(dir / "store.db");
  ASSERT_TRUE(db.exec("CREATE TABLE t (k TEXT PRIMARY KEY, v BLOB)"));
  std::map<std::string, std::string> committed;
  std::mt19937_64 rng(11);
  const PageCacheCounts before = page_cache_counts();
  for (int round = 0; round < 120; ++round) {
    std::map<std::string, std::string> pending = committed;
    ASSERT_TRUE(db.exec("BEGIN"));
    const int inserts = 5 + static_cast<int>(rng() % 60);
    for (int i = 0; i < inserts; ++i) {
      // Some values overflow onto pages of their own, so that a round grows the file quickly.
      const std::string k = random_key(rng), v = random_value(rng, rng() % 3 ? 200 : 6'000);
      db.run("INSERT INTO t (k, v) VALUES (?1, ?2)", k, v);
      pending[k] = v;
    }
    if (rng() % 2 && !pending.empty()) {
      // Rows added and one deleted inside a savepoint that is rolled back: none of it stays.
      ASSERT_TRUE(db.exec("SAVEPOINT s"));
      for (int i = 0; i < 40; ++i) db.run("INSERT INTO t (k, v) VALUES (?1, ?2)", random_key(rng), random_value(rng, 6'000));
      db.run("DELETE FROM t WHERE k = ?1", pending.begin()->first);
      ASSERT_TRUE(db.exec("ROLLBACK TO s; RELEASE s"));
    }
    if (rng() % 3 == 0) {
      ASSERT_TRUE(db.exec("ROLLBACK"));
    } else {
      ASSERT_TRUE(db.exec("COMMIT"));
      committed = std::move(pending);
    }
    if (round % 10 == 9) {
      ASSERT_EQ(db.rows(), committed) << "round " << round;
      ASSERT_EQ(reader.rows(), committed) << "round " << round << ", second connection";
    }
  }
  EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(reader.rows(), committed);
  if (installed) {
    EXPECT_GT(page_cache_counts().drops_passed, before.drops_passed) << "no rolled-back growth was dropped";
  }
}

}  // namespace
}  // namespace pos::test::page_cache
