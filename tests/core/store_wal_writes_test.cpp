// The file layer that gathers a commit's write-ahead log writes into one: what it writes must be
// exactly what SQLite wrote, in the file before anyone can read it, kept across a killed writer,
// and a write the disk refuses must fail the commit.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/store/sqlite_setup.hpp"
#include "core/store/wal_writes.hpp"
#include "tests/support/file_size_limit.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

// A namespace of its own: the test files are compiled in unity batches.
namespace pos::test::wal_writes {
namespace {

// ---- a layer over "unix" that counts the writes made to write-ahead logs -----------------------

std::atomic<long> g_log_writes{0};
std::atomic<long> g_log_bytes{0};
// Set, the next write to a log is refused as if the disk were full; later ones go through.
std::atomic<bool> g_refuse_next_log_write{false};

// Its files are "unix" files whose methods table is swapped, after opening, for a copy whose
// xWrite counts and then calls the original.
struct CountingMethods {
  sqlite3_io_methods methods;  // first: the file's pMethods points here
  const sqlite3_io_methods* original;
};

int counting_write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  if (g_refuse_next_log_write.exchange(false)) return SQLITE_FULL;
  ++g_log_writes;
  g_log_bytes += amount;
  return reinterpret_cast<const CountingMethods*>(f->pMethods)->original->xWrite(f, data, amount, offset);
}

const sqlite3_io_methods* counting_methods_for(const sqlite3_io_methods* original) {
  static std::mutex m;
  static std::map<const sqlite3_io_methods*, std::unique_ptr<CountingMethods>> copies;
  std::lock_guard lock(m);
  auto& copy = copies[original];
  if (!copy) {
    copy = std::make_unique<CountingMethods>(CountingMethods{*original, original});
    copy->methods.xWrite = counting_write;
  }
  return &copy->methods;
}

sqlite3_vfs* unix_vfs() { return sqlite3_vfs_find("unix"); }

int counting_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  const int rc = unix_vfs()->xOpen(unix_vfs(), name, f, flags, out_flags);
  if (rc == SQLITE_OK && f->pMethods && (flags & SQLITE_OPEN_WAL)) f->pMethods = counting_methods_for(f->pMethods);
  return rc;
}

constexpr const char* kCounting = "test-counting";
constexpr const char* kGatheringOverCounting = "test-wal-writes-over-counting";

// Registers both layers once per process.
void register_layers() {
  static const bool done = [] {
    static sqlite3_vfs counting = *unix_vfs();
    counting.pNext = nullptr;
    counting.zName = kCounting;
    counting.xOpen = counting_open;
    return sqlite3_vfs_register(&counting, 0) == SQLITE_OK &&
           register_wal_writes_vfs(kGatheringOverCounting, &counting) == SQLITE_OK;
  }();
  ASSERT_TRUE(done);
}

// ---- connections and rows ------------------------------------------------------------------------

// A connection closed at the end.
class Db {
 public:
  Db(const fs::path& file, const char* vfs) {
    rc_ = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs);
  }
  // Through the store's own opening.
  explicit Db(const fs::path& file) {
    auto db = open_database(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (db) db_ = *db;
    rc_ = db ? SQLITE_OK : SQLITE_CANTOPEN;
  }
  ~Db() {
    if (db_) sqlite3_close_v2(db_);
  }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  bool opened() const { return rc_ == SQLITE_OK; }
  sqlite3* get() const { return db_; }
  int exec(const std::string& sql) const { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
  std::string error() const { return sqlite3_errmsg(db_); }
  // The first column of the first row, as text; "(none)" when there is no row.
  std::string value(const std::string& sql) const {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return "(error) " + error();
    std::string out = "(none)";
    if (sqlite3_step(st) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(st, 0);
      out = text ? reinterpret_cast<const char*>(text) : "(null)";
    }
    sqlite3_finalize(st);
    return out;
  }
  long count() const { return std::stol(value("SELECT count(*) FROM t")); }

 private:
  sqlite3* db_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

// A row's body: 3000 bytes of its own, most of a 4096-byte page.
std::string body(int id) {
  std::mt19937 gen(static_cast<unsigned>(id) * 7919u + 1u);
  std::string out(3000, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

::testing::AssertionResult insert_rows(const Db& db, int first, int count) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db.get(), "INSERT INTO t(id, body) VALUES (?1, ?2)", -1, &st, nullptr) != SQLITE_OK) {
    return ::testing::AssertionFailure() << db.error();
  }
  for (int id = first; id < first + count; ++id) {
    const std::string b = body(id);
    sqlite3_bind_int(st, 1, id);
    sqlite3_bind_blob(st, 2, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    if (const int rc = sqlite3_step(st); rc != SQLITE_DONE) {
      sqlite3_finalize(st);
      return ::testing::AssertionFailure() << "row " << id << ": " << sqlite3_errstr(rc);
    }
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  return ::testing::AssertionSuccess();
}

// The table holds exactly rows 0 .. count-1, each with its own body.
::testing::AssertionResult holds_rows(const Db& db, int count) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db.get(), "SELECT id, body FROM t ORDER BY id", -1, &st, nullptr) != SQLITE_OK) {
    return ::testing::AssertionFailure() << db.error();
  }
  int expected = 0;
  int rc = SQLITE_ROW;
  for (; (rc = sqlite3_step(st)) == SQLITE_ROW; ++expected) {
    const int id = sqlite3_column_int(st, 0);
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(st, 1));
    const std::string got(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(st, 1)));
    if (id != expected || got != body(id)) {
      sqlite3_finalize(st);
      return ::testing::AssertionFailure() << "row " << id << " where row " << expected << " with its body was expected";
    }
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) return ::testing::AssertionFailure() << "reading: " << sqlite3_errstr(rc);
  if (expected != count) return ::testing::AssertionFailure() << expected << " rows, not " << count;
  return ::testing::AssertionSuccess();
}

// `v` counts a row's rewrites (SQLite leaves a page alone when a row is rewritten unchanged).
constexpr const char* kTable =
    "CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, v INTEGER NOT NULL DEFAULT 0, body BLOB NOT NULL)";

// ---- the tests -------------------------------------------------------------------------------------

TEST(WalWrites, AHundredPageCommitReachesTheLogInAFewWritesAndReadsBackWhole) {
  register_layers();
  struct Writes {
    long calls = 0, bytes = 0;
  };
  std::map<std::string, Writes> seen;
  for (const char* vfs : {kCounting, kGatheringOverCounting}) {
    SCOPED_TRACE(vfs);
    TempDir tmp;
    const auto file = tmp / "t.sqlite";
    {
      Db db(file, vfs);
      ASSERT_TRUE(db.opened());
      ASSERT_EQ(db.value("PRAGMA journal_mode = WAL"), "wal");
      ASSERT_EQ(db.exec("PRAGMA synchronous = FULL"), SQLITE_OK);
      ASSERT_EQ(db.exec(kTable), SQLITE_OK);
      ASSERT_TRUE(insert_rows(db, 0, 5));

      g_log_writes = 0;
      g_log_bytes = 0;
      ASSERT_EQ(db.exec("BEGIN"), SQLITE_OK);
      ASSERT_TRUE(insert_rows(db, 5, 100));
      ASSERT_EQ(db.exec("COMMIT"), SQLITE_OK) << db.error();
      seen[vfs] = {g_log_writes.load(), g_log_bytes.load()};

      EXPECT_TRUE(holds_rows(db, 105));
      Db second(file, vfs);
      ASSERT_TRUE(second.opened());
      EXPECT_TRUE(holds_rows(second, 105));
    }
    // Closed, the log checkpointed into the database: SQLite's own layer reads it back.
    Db reopened(file, nullptr);
    ASSERT_TRUE(reopened.opened());
    EXPECT_TRUE(holds_rows(reopened, 105));
    EXPECT_EQ(reopened.value("PRAGMA integrity_check"), "ok");
  }
  const Writes direct = seen[kCounting];
  const Writes gathered = seen[kGatheringOverCounting];
  const long frames = direct.bytes / (4096 + 24);
  EXPECT_GE(frames, 100);
  // SQLite alone writes each frame's header and page apart; gathered, a write carries some thirty
  // frames (the most the unix layer takes in one call). The layer gathers only for a log it has
  // tied to its database's file, by the name pointer SQLite gave both: this also shows that tie.
  EXPECT_GE(direct.calls, 2 * frames);
  EXPECT_GE(gathered.calls, 1);
  EXPECT_LE(gathered.calls, frames / 20);
  EXPECT_EQ(gathered.bytes, direct.bytes) << "every byte written once";
}

// With synchronous below FULL nothing syncs the log before a commit is published: the frames must
// still be in the file by then, so the other connection reads them.
TEST(WalWrites, AnotherConnectionSeesEachCommitAndNothingUncommitted) {
  for (const char* synchronous : {"FULL", "NORMAL", "OFF"}) {
    SCOPED_TRACE(synchronous);
    TempDir tmp;
    const auto file = tmp / "t.sqlite";
    Db writer(file);
    ASSERT_TRUE(writer.opened());
    // Store connections open through the layer.
    sqlite3_vfs* vfs = nullptr;
    ASSERT_EQ(sqlite3_file_control(writer.get(), "main", SQLITE_FCNTL_VFS_POINTER, &vfs), SQLITE_OK);
    ASSERT_NE(wal_writes_vfs(), nullptr);
    EXPECT_STREQ(vfs->zName, wal_writes_vfs());
    ASSERT_EQ(writer.value("PRAGMA journal_mode = WAL"), "wal");
    ASSERT_EQ(writer.exec(std::string("PRAGMA synchronous = ") + synchronous), SQLITE_OK);
    // A cache of a few pages: the transaction spills frames to the log before it commits.
    ASSERT_EQ(writer.exec("PRAGMA cache_size = 10"), SQLITE_OK);
    ASSERT_EQ(writer.exec(kTable), SQLITE_OK);
    Db reader(file);
    ASSERT_TRUE(reader.opened());

    int committed = 0;
    for (int round = 0; round < 12; ++round) {
      ASSERT_EQ(writer.exec("BEGIN"), SQLITE_OK);
      ASSERT_TRUE(insert_rows(writer, committed, 30));
      // Pages spilled to the log are written again, into their frames of this transaction (a
      // write behind the end of the log), and read back from it before the commit.
      for (int again = 0; again < 2; ++again) {
        ASSERT_EQ(writer.exec("UPDATE t SET v = v + 1 WHERE id >= " + std::to_string(committed)), SQLITE_OK)
            << writer.error();
      }
      EXPECT_TRUE(holds_rows(writer, committed + 30)) << "round " << round << " read back before its commit";
      EXPECT_EQ(reader.count(), committed) << "round " << round << " seen before its commit";
      ASSERT_EQ(writer.exec("COMMIT"), SQLITE_OK) << writer.error();
      committed += 30;
      EXPECT_TRUE(holds_rows(reader, committed)) << "round " << round;
    }
    EXPECT_EQ(reader.value("PRAGMA integrity_check"), "ok");
  }
}

// Commits numbered rows (each with a few pages of padding) until killed; after each COMMIT returns
// its number goes down `report`.
[[noreturn]] void commit_until_killed(const fs::path& file, const char* synchronous, int report) {
  Db db(file);
  if (!db.opened() || db.value("PRAGMA journal_mode = WAL") != "wal" ||
      db.exec(std::string("PRAGMA synchronous = ") + synchronous) != SQLITE_OK ||
      db.exec("CREATE TABLE IF NOT EXISTS n(n INTEGER PRIMARY KEY);"
              "CREATE TABLE IF NOT EXISTS pad(n INTEGER NOT NULL, body BLOB NOT NULL)") != SQLITE_OK) {
    _exit(2);
  }
  for (std::int64_t n = std::stoll(db.value("SELECT coalesce(max(n), -1) + 1 FROM n"));; ++n) {
    const std::string sql = "BEGIN; INSERT INTO n VALUES (" + std::to_string(n) +
                            "); WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 6) "
                            "INSERT INTO pad SELECT " + std::to_string(n) + ", randomblob(3000) FROM k; COMMIT";
    if (db.exec(sql) != SQLITE_OK) _exit(3);
    if (write(report, &n, sizeof n) != sizeof n) _exit(4);
  }
}

TEST(WalWrites, AKilledWriterLosesNoCommitItReported) {
  std::random_device seed_source;
  const unsigned seed = seed_source();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 gen(seed);
  for (const char* synchronous : {"FULL", "NORMAL"}) {
    SCOPED_TRACE(synchronous);
    TempDir tmp;
    const auto file = tmp / "t.sqlite";
    std::vector<std::int64_t> reported;
    for (int round = 0; round < 3; ++round) {
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        close(fds[0]);
        commit_until_killed(file, synchronous, fds[1]);
      }
      close(fds[1]);
      const auto read_one = [&] {
        std::int64_t n = 0;
        if (read(fds[0], &n, sizeof n) != sizeof n) return false;
        reported.push_back(n);
        return true;
      };
      // Running, then killed at a moment of its choosing.
      for (int i = 0; i < 3; ++i) ASSERT_TRUE(read_one()) << "the writer stopped on its own";
      std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(gen)));
      ASSERT_EQ(kill(child, SIGKILL), 0);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status)) << "the writer exited with " << WEXITSTATUS(status);
      while (read_one()) {
      }
      close(fds[0]);

      Db db(file);
      ASSERT_TRUE(db.opened());
      EXPECT_EQ(db.value("PRAGMA integrity_check"), "ok");
      long missing = 0;
      for (const std::int64_t n : reported) {
        const std::string where = " WHERE n = " + std::to_string(n);
        missing += db.value("SELECT count(*) FROM n" + where) != "1" || db.value("SELECT count(*) FROM pad" + where) != "6";
      }
      EXPECT_EQ(missing, 0) << "of " << reported.size() << " reported commits, round " << round;
      // Numbers follow on: nothing past a gap either.
      EXPECT_EQ(db.value("SELECT count(*) FROM n"), db.value("SELECT max(n) + 1 FROM n"));
    }
  }
}

TEST(WalWrites, ALogWriteTheDiskRefusesFailsTheCommitAndTheNextOneWorks) {
  for (const char* synchronous : {"FULL", "NORMAL"}) {
    SCOPED_TRACE(synchronous);
    TempDir tmp;
    const auto file = tmp / "t.sqlite";
    {
      Db db(file);
      ASSERT_TRUE(db.opened());
      ASSERT_EQ(db.value("PRAGMA journal_mode = WAL"), "wal");
      ASSERT_EQ(db.exec(std::string("PRAGMA synchronous = ") + synchronous), SQLITE_OK);
      ASSERT_EQ(db.exec(kTable), SQLITE_OK);
      ASSERT_TRUE(insert_rows(db, 0, 10));
      // An empty log: the next commit must grow it, past the limit.
      ASSERT_EQ(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_OK);
      Db other(file);
      ASSERT_TRUE(other.opened());
      {
        FileSizeLimit full(64 * 1024);
        ASSERT_TRUE(full.ok());
        // Some twenty frames: more than the limit lets the log grow, less than one write's worth
        // (the commit's own frames must fail it).
        ASSERT_EQ(db.exec("BEGIN"), SQLITE_OK);
        ASSERT_TRUE(insert_rows(db, 10, 20));
        const int rc = db.exec("COMMIT");
        EXPECT_TRUE((rc & 0xff) == SQLITE_FULL || (rc & 0xff) == SQLITE_IOERR) << sqlite3_errstr(rc);
        if (sqlite3_get_autocommit(db.get()) == 0) {
          EXPECT_EQ(db.exec("ROLLBACK"), SQLITE_OK);
        }
        EXPECT_TRUE(holds_rows(db, 10));
        EXPECT_TRUE(holds_rows(other, 10));
      }
      // The other connection commits first, into the place of the refused frames: they must not
      // be written there later.
      ASSERT_EQ(other.exec("BEGIN"), SQLITE_OK);
      ASSERT_TRUE(insert_rows(other, 10, 50));
      ASSERT_EQ(other.exec("COMMIT"), SQLITE_OK) << other.error();
      ASSERT_EQ(db.exec("BEGIN"), SQLITE_OK);
      ASSERT_TRUE(insert_rows(db, 60, 50));
      ASSERT_EQ(db.exec("COMMIT"), SQLITE_OK) << db.error();
      EXPECT_TRUE(holds_rows(db, 110));
      EXPECT_TRUE(holds_rows(other, 110));
      EXPECT_EQ(other.value("PRAGMA integrity_check"), "ok");
    }
    Db reopened(file);
    ASSERT_TRUE(reopened.opened());
    EXPECT_TRUE(holds_rows(reopened, 110));
    EXPECT_EQ(reopened.value("PRAGMA integrity_check"), "ok");
  }
}

// A disk that refuses one write and takes the next: the refused commit's frames, with their valid
// checksums, must not reach the log afterwards, or the recovery after a crash replays a commit
// SQLite reported failed.
TEST(WalWrites, ACommitRefusedOnceIsNotBroughtBackByTheLogsRecovery) {
  register_layers();
  TempDir tmp;
  const auto file = tmp / "t.sqlite";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Db db(file, kGatheringOverCounting);
    if (!db.opened() || db.value("PRAGMA journal_mode = WAL") != "wal" || db.exec("PRAGMA synchronous = FULL") != 0 ||
        db.exec(kTable) != SQLITE_OK || !insert_rows(db, 0, 10)) {
      _exit(2);
    }
    // Twenty pages: one gathered write at the commit's last page, the one refused.
    if (db.exec("BEGIN") != SQLITE_OK || !insert_rows(db, 10, 20)) _exit(3);
    g_refuse_next_log_write = true;
    if (db.exec("COMMIT") == SQLITE_OK) _exit(4);
    if (sqlite3_get_autocommit(db.get()) == 0 && db.exec("ROLLBACK") != SQLITE_OK) _exit(5);
    if (!holds_rows(db, 10)) _exit(6);
    // Gone as if killed: no close, no checkpoint; the next opening recovers the log.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  Db reopened(file);
  ASSERT_TRUE(reopened.opened());
  EXPECT_TRUE(holds_rows(reopened, 10));
  EXPECT_EQ(reopened.value("PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace pos::test::wal_writes
