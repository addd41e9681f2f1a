#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_left_out.hpp"
#include "core/kept/kept_put_away.hpp"
#include "core/kept/sales_list_facts.hpp"
#include "core/store/backups.hpp"
#include "core/util/text.hpp"
#include "core/store/jobs.hpp"
#include "core/store/meta.hpp"
#include "core/store/migrations.hpp"
#include "core/store/outbox.hpp"
#include "core/store/product_stock.hpp"
#include "core/store/registry.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/store/sqlite_setup.hpp"
#include "core/till/register_session.hpp"
#include "core/util/clock.hpp"
#include "core/util/files.hpp"
#include "tests/support/file_size_limit.hpp"
#include "tests/support/killed_child.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace pos::test {
namespace {

using namespace std::chrono;

TimePoint at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

class BackupsTest : public StoreTest {
 protected:
  ManualClock clock_{at(2025, 1, 5, 2, 0, 1)};
  ScopedClock use_{clock_};
  fs::path backups() const { return dir_.path() / "backups"; }
  void touch(const std::string& name) { std::ofstream(backups() / name) << "x"; }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : list_backups(dir_.path())) out.push_back(fs::path(e.file).filename().string());
    return out;
  }
};

TEST(BackupNames, Parse) {
  struct Case {
    std::string name;
    bool ok;
    std::string kind;
  };
  const Case cases[] = {
      {"pos-20250105-020001-weekly.sqlite", true, "weekly"},
      {"pos-20250105-020001.sqlite", true, ""},
      {"pos-20250105-020001--manual.sqlite", true, "manual"},
      {"pos-20250105-020001-before-restore.sqlite", true, "before-restore"},
      {"pos-notatime-daily.sqlite", false, ""},
      {"pos-20250230-020001-daily.sqlite", false, ""},  // no 30 February
      {"pos-20250105-250001-daily.sqlite", false, ""},
      {"pos-20250105-020001-daily.sqlite.part-1a2b3c4d", false, ""},
      {"pos.20250105-020001-damaged.sqlite", false, ""},
      {"notes.txt", false, ""},
      {"pos-2025.sqlite", false, ""},
  };
  for (const auto& c : cases) {
    auto p = parse_backup_name(c.name);
    EXPECT_EQ(p.has_value(), c.ok) << c.name;
    if (p && c.ok) {
      EXPECT_EQ(p->second, c.kind) << c.name;
      EXPECT_EQ(p->first, at(2025, 1, 5, 2, 0, 1)) << c.name;
    }
  }
}

TEST_F(BackupsTest, MakesACheckedSelfContainedCopy) {
  ASSERT_TRUE(upsert_row(conn(), "cloud_taxes", Json{{"id", "t1"}, {"rate", 8}}));
  unlock();
  clock_.set(at(2025, 1, 5, 2, 0, 1) + milliseconds(250));
  auto e = backup_store(*store_, dir_.path(), "weekly");
  ASSERT_TRUE(e.has_value()) << e.error().text;
  EXPECT_EQ(fs::path(e->file), backups() / "pos-20250105-020001-weekly.sqlite");
  EXPECT_EQ(e->created_at, "2025-01-05T02:00:01.250+00:00");
  EXPECT_GT(e->bytes, 0u);
  EXPECT_EQ(dump_json(backup_entry_json(*e)).substr(0, 8), R"({"file":)");
  EXPECT_FALSE(fs::exists(e->file + "-wal"));
  EXPECT_FALSE(check_backup_file(e->file, true).has_value());
  for (const auto& f : fs::directory_iterator(backups())) {
    EXPECT_EQ(f.path().filename().string().find(".part"), std::string::npos) << "a partial copy was left behind";
  }
  auto listed = list_backups(dir_.path());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].created_at, "2025-01-05T02:00:01+00:00");
  EXPECT_EQ(listed[0].kind, "weekly");
}

TEST_F(BackupsTest, PrunesPerKindAndLeavesOtherFilesAlone) {
  unlock();
  fs::create_directories(backups());
  touch("notes.txt");
  touch("pos-notatime-daily.sqlite");
  for (int i = 0; i < 8; ++i) {
    clock_.set(at(2025, 1, 1 + i, 3, 0, 0));
    ASSERT_TRUE(backup_store(*store_, dir_.path(), "daily").has_value());
  }
  for (int i = 0; i < 2; ++i) {
    clock_.set(at(2025, 2, 1, 3, 0, i));
    ASSERT_TRUE(backup_store(*store_, dir_.path(), "quit").has_value());
  }
  for (int i = 0; i < 12; ++i) {
    clock_.set(at(2025, 3, 1, 3, 0, i));
    ASSERT_TRUE(backup_store(*store_, dir_.path(), "manual").has_value());
  }
  std::map<std::string, int> per_kind;
  for (const auto& e : list_backups(dir_.path())) ++per_kind[e.kind];
  EXPECT_EQ(per_kind, (std::map<std::string, int>{{"daily", 7}, {"quit", 1}, {"manual", 10}}));
  EXPECT_FALSE(fs::exists(backups() / "pos-20250101-030000-daily.sqlite"));
  EXPECT_TRUE(fs::exists(backups() / "pos-20250102-030000-daily.sqlite"));
  EXPECT_FALSE(fs::exists(backups() / "pos-20250201-030000-quit.sqlite"));
  EXPECT_TRUE(fs::exists(backups() / "pos-20250201-030001-quit.sqlite"));
  EXPECT_TRUE(fs::exists(backups() / "notes.txt"));
  EXPECT_TRUE(fs::exists(backups() / "pos-notatime-daily.sqlite"));
  EXPECT_EQ(names().front(), "pos-20250301-030011-manual.sqlite");
}

TEST_F(BackupsTest, AFailedCopyLeavesNoBackupBehindAndPrunesNothing) {
  unlock();
  for (int i = 0; i < 3; ++i) {
    clock_.set(at(2025, 1, 1 + i, 3, 0, 0));
    ASSERT_TRUE(backup_store(*store_, dir_.path(), "before-restore").has_value());
  }
  const auto before = names();
  clock_.set(at(2025, 1, 9, 3, 0, 0));
  StoreResult<BackupEntry> r;
  {
    FileSizeLimit full(64 * 1024);
    r = backup_store(*store_, dir_.path(), "before-restore");
  }
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(names(), before);
  for (const auto& f : fs::directory_iterator(backups())) {
    EXPECT_EQ(f.path().filename().string().find(".part"), std::string::npos) << f.path();
  }
  // The store itself is untouched and the next backup works.
  auto g = lock_db(*store_);
  EXPECT_FALSE(check_store(*g, true).has_value());
}

TEST_F(BackupsTest, AFailedRestoreCopyKeepsTheLiveStore) {
  ASSERT_TRUE(upsert_row(conn(), "cloud_taxes", Json{{"id", "live"}}));
  unlock();
  auto b = backup_store(*store_, dir_.path(), "manual");
  ASSERT_TRUE(b.has_value());
  ASSERT_TRUE(request_restore(dir_.path(), b->file, RestoreConsent{}).has_value());
  store_.reset();
  StoreResult<std::optional<std::string>> r;
  {
    FileSizeLimit full(64 * 1024);
    r = restore_store(dir_.path());
  }
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().text.starts_with("putting the backup in place: ")) << r.error().text;
  // The live store is where it was, whole, and nothing is left half-copied beside it.
  EXPECT_FALSE(check_backup_file(dir_.path() / "pos.sqlite", true).has_value());
  for (const auto& f : fs::directory_iterator(dir_.path())) {
    const auto name = f.path().filename().string();
    EXPECT_EQ(name.find("restoring"), std::string::npos) << name;
    EXPECT_EQ(name.find("before-restore"), std::string::npos) << name;
  }
  auto reopened = open_store(dir_.path());
  ASSERT_TRUE(reopened.has_value());
  auto g = lock_db(**reopened);
  EXPECT_TRUE(UNWRAP(get_row(*g, "cloud_taxes", "live")).has_value());
}

TEST_F(BackupsTest, DueRule) {
  struct Case {
    std::string name;
    std::optional<TimePoint> last_daily;
    TimePoint now;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"no backup yet, any hour", std::nullopt, at(2025, 1, 6, 0, 30, 0), "daily"},
      {"no backup yet, Sunday", std::nullopt, at(2025, 1, 5, 0, 30, 0), "weekly"},
      {"yesterday 23:30, now 01:00", at(2025, 1, 6, 23, 30, 0), at(2025, 1, 7, 1, 0, 0), std::nullopt},
      {"yesterday 23:30, now 02:00", at(2025, 1, 6, 23, 30, 0), at(2025, 1, 7, 2, 0, 0), "daily"},
      {"today already", at(2025, 1, 7, 2, 0, 5), at(2025, 1, 7, 23, 0, 0), std::nullopt},
      {"older than a day, before 02", at(2025, 1, 5, 0, 59, 0), at(2025, 1, 6, 1, 0, 0), "daily"},
      {"exactly 86400 s, before 02", at(2025, 1, 6, 1, 0, 0), at(2025, 1, 7, 1, 0, 0), std::nullopt},
  };
  fs::create_directories(backups());
  for (const auto& c : cases) {
    for (const auto& e : list_backups(dir_.path())) fs::remove(e.file);
    touch("pos-20000101-000000-manual.sqlite");  // other kinds never count
    if (c.last_daily) {
      clock_.set(*c.last_daily);
      unlock();
      ASSERT_TRUE(backup_store(*store_, dir_.path(), "daily").has_value());
    }
    clock_.set(c.now);
    EXPECT_EQ(backup_due(dir_.path()), c.want) << c.name;
  }
}

TEST_F(BackupsTest, ChecksReportProblems) {
  EXPECT_FALSE(check_store(conn(), false).has_value());
  EXPECT_FALSE(check_store(conn(), true).has_value());
  const auto junk = dir_.path() / "junk.sqlite";
  std::ofstream(junk) << std::string(8192, 'z');
  auto problem = check_backup_file(junk, true);
  ASSERT_TRUE(problem.has_value());
  EXPECT_EQ(*problem, "file is not a database");
  EXPECT_TRUE(check_backup_file(dir_.path() / "missing.sqlite", false).has_value());
  EXPECT_FALSE(fs::exists(dir_.path() / "missing.sqlite"));

  // The store's own findings quote the file's names, whatever bytes they hold: a person is shown
  // them as text (here an index left without its table, named in Latin-1).
  const auto foreign = dir_.path() / "foreign.sqlite";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE \"bus\xE9nesses\"(x UNIQUE); PRAGMA writable_schema = ON;"
                         "DELETE FROM sqlite_schema WHERE type = 'table' AND name = 'bus\xE9nesses';",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  auto orphan = check_backup_file(foreign, true);
  ASSERT_TRUE(orphan.has_value());
  EXPECT_TRUE(valid_utf8(*orphan)) << *orphan;
  EXPECT_NE(orphan->find("orphan index"), std::string::npos) << *orphan;
}

TEST_F(BackupsTest, RestoreEndToEnd) {
  ASSERT_TRUE(upsert_row(conn(), "cloud_taxes", Json{{"id", "kept"}, {"rate", 8}}));
  unlock();
  auto b = backup_store(*store_, dir_.path(), "manual");
  ASSERT_TRUE(b.has_value()) << b.error().text;
  {
    auto g = lock_db(*store_);
    ASSERT_TRUE(upsert_row(*g, "cloud_taxes", Json{{"id", "later"}, {"rate", 1}}));
  }
  // Through ".." is fine as long as the real path lies in the backups folder.
  const auto via_dots = (backups() / ".." / "backups" / fs::path(b->file).filename()).string();
  auto req = request_restore(dir_.path(), via_dots, RestoreConsent{});
  ASSERT_TRUE(req.has_value()) << req.error().text;
  EXPECT_EQ(*read_file(dir_.path() / "restore-pending"), via_dots);
  store_.reset();

  clock_.set(at(2025, 1, 6, 9, 0, 0));
  auto restored = restore_store(dir_.path());
  ASSERT_TRUE(restored.has_value()) << restored.error().text;
  EXPECT_EQ(*restored, via_dots);
  EXPECT_FALSE(fs::exists(dir_.path() / "restore-pending"));
  EXPECT_TRUE(fs::exists(dir_.path() / "pos.20250106-090000-before-restore.sqlite"));

  auto reopened = open_store(dir_.path());
  ASSERT_TRUE(reopened.has_value()) << reopened.error().text;
  auto g = lock_db(**reopened);
  EXPECT_TRUE(UNWRAP(get_row(*g, "cloud_taxes", "kept")).has_value());
  EXPECT_FALSE(UNWRAP(get_row(*g, "cloud_taxes", "later")).has_value());
  // Nothing pending: a start without a marker does nothing.
  EXPECT_FALSE(UNWRAP(restore_store(dir_.path())).has_value());
}

TEST_F(BackupsTest, RestoreRefusals) {
  unlock();
  auto b = backup_store(*store_, dir_.path(), "manual");
  ASSERT_TRUE(b.has_value());
  const std::string outside = "Only a backup from this app's backups folder can be restored.";
  // A sound backup elsewhere, a missing file, and the folder itself.
  const auto elsewhere = dir_.path() / "copy.sqlite";
  fs::copy_file(b->file, elsewhere);
  for (const auto& f : {elsewhere.string(), (backups() / "pos-20990101-000000-x.sqlite").string(), backups().string()}) {
    auto r = request_restore(dir_.path(), f, RestoreConsent{});
    ASSERT_FALSE(r.has_value()) << f;
    EXPECT_EQ(r.error().text, outside);
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "restore-pending"));

  // A damaged backup inside the folder.
  const auto bad = backups() / "pos-20250101-000000-manual.sqlite";
  std::ofstream(bad) << std::string(8192, 'z');
  auto damaged = request_restore(dir_.path(), bad.string(), RestoreConsent{});
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error().text, "That backup is damaged: file is not a database");

  // A marker edited by hand to point elsewhere is refused at start, and the store stays.
  std::ofstream(dir_.path() / "restore-pending") << elsewhere.string() << "\n";
  auto at_start = restore_store(dir_.path());
  ASSERT_FALSE(at_start.has_value());
  EXPECT_EQ(at_start.error().text, outside);
  EXPECT_FALSE(fs::exists(dir_.path() / "restore-pending"));
  EXPECT_TRUE(fs::exists(dir_.path() / "pos.sqlite"));

  // A backup damaged after it was chosen: nothing changes.
  std::ofstream(dir_.path() / "restore-pending") << bad.string();
  auto was_damaged = restore_store(dir_.path());
  ASSERT_FALSE(was_damaged.has_value());
  EXPECT_EQ(was_damaged.error().text, "The backup chosen for restoring is damaged; nothing was changed.");
  EXPECT_TRUE(fs::exists(dir_.path() / "pos.sqlite"));
  for (const auto& f : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(f.path().filename().string().find("before-restore"), std::string::npos);
  }
}

// A restore puts back only a store of this program, and a backup of another shop only when the
// person agreed to it: a foreign or empty database would open as a till with no business, another
// shop's backup would turn "Coral Mart" into "Lagoon Store" without a word.
TEST_F(BackupsTest, RestoreTakesOnlyThisProgramsStoreAndAnotherShopOnlyWhenAgreed) {
  UNWRAP(meta_set(conn(), "business_id", "coral"));
  ASSERT_TRUE(upsert_row(conn(), "businesses", Json{{"id", "coral"}, {"business_id", "coral"}, {"name", "Coral Mart"}}));
  unlock();
  const auto own = UNWRAP(backup_store(*store_, dir_.path(), "manual"));
  // Another shop's store, backed up on its own computer and copied into this backups folder.
  TempDir other_dir;
  std::string lagoon, nobody;
  {
    auto other = UNWRAP(open_store(other_dir.path()));
    const auto unnamed = UNWRAP(backup_store(*other, other_dir.path(), "daily"));
    nobody = (backups() / "pos-20240101-000000-daily.sqlite").string();
    fs::copy_file(unnamed.file, nobody);
    {
      auto g = lock_db(*other);
      UNWRAP(meta_set(*g, "business_id", "lagoon"));
      ASSERT_TRUE(upsert_row(*g, "businesses", Json{{"id", "lagoon"}, {"business_id", "lagoon"}, {"name", "Lagoon Store"}}));
    }
    const auto made = UNWRAP(backup_store(*other, other_dir.path(), "manual"));
    lagoon = (backups() / "pos-20240102-000000-manual.sqlite").string();
    fs::copy_file(made.file, lagoon);
  }
  // Databases that pass their check and are no store of this program: empty, and another program's.
  const auto empty = backups() / "pos-20240103-000000-manual.sqlite";
  std::ofstream(empty).close();
  const auto foreign = backups() / "pos-20240104-000000-manual.sqlite";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT); CREATE TABLE notes (x);"
                               "INSERT INTO meta VALUES ('business_id', 'coral');", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }

  EXPECT_EQ(UNWRAP(restorable_backup(dir_.path(), own.file)), (BackupBusiness{"coral", "Coral Mart"}));
  EXPECT_EQ(UNWRAP(restorable_backup(dir_.path(), lagoon)), (BackupBusiness{"lagoon", "Lagoon Store"}));
  EXPECT_EQ(UNWRAP(restorable_backup(dir_.path(), nobody)), (BackupBusiness{std::nullopt, ""}));
  const RestoreConsent asked{"coral", false}, agreed{"coral", true};
  for (const auto& file : {empty.string(), foreign.string()}) {
    for (const RestoreConsent& consent : {asked, agreed}) {
      auto r = request_restore(dir_.path(), file, consent);
      ASSERT_FALSE(r.has_value()) << file;
      EXPECT_EQ(r.error().text, kNotThisProgramsStore);
    }
    EXPECT_EQ(restorable_backup(dir_.path(), file).error().text, kNotThisProgramsStore);
  }
  auto refused = request_restore(dir_.path(), lagoon, asked);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, kOtherBusinessRefusal);
  EXPECT_FALSE(fs::exists(dir_.path() / "restore-pending"));
  // The shop's own backup needs no agreement, nor one of a store with no business open, nor any
  // backup where no business is open here.
  EXPECT_TRUE(request_restore(dir_.path(), own.file, asked).has_value());
  EXPECT_TRUE(request_restore(dir_.path(), nobody, asked).has_value());
  EXPECT_TRUE(request_restore(dir_.path(), lagoon, RestoreConsent{}).has_value());

  // A marker that names a foreign file (written by hand, or by a release that did not look) is
  // refused at start and the store stays.
  std::ofstream(dir_.path() / "restore-pending") << foreign.string();
  store_.reset();
  auto at_start = restore_store(dir_.path());
  ASSERT_FALSE(at_start.has_value());
  EXPECT_EQ(at_start.error().text, kNotThisProgramsStore);
  {
    auto kept = UNWRAP(open_store(dir_.path()));
    auto g = lock_db(*kept);
    EXPECT_EQ(UNWRAP(meta_get(*g, "business_id")), "coral");
  }
  // Agreed: the other shop's store takes the place, and Coral Mart's is kept aside.
  ASSERT_TRUE(request_restore(dir_.path(), lagoon, agreed).has_value());
  clock_.set(at(2025, 1, 6, 9, 0, 0));
  EXPECT_EQ(UNWRAP(restore_store(dir_.path())), lagoon);
  EXPECT_TRUE(fs::exists(dir_.path() / "pos.20250106-090000-before-restore.sqlite"));
  auto restored = UNWRAP(open_store(dir_.path()));
  auto g = lock_db(*restored);
  EXPECT_EQ(UNWRAP(meta_get(*g, "business_id")), "lagoon");
}

TEST_F(BackupsTest, SetAsideMovesCompanionsAndMissingStoreIsNoError) {
  unlock();
  store_.reset();  // the WAL companions stay while another process could still have it open
  std::ofstream(dir_.path() / "pos.sqlite-wal") << "w";
  clock_.set(at(2025, 1, 5, 2, 0, 1));
  auto aside = set_store_aside(dir_.path(), "damaged");
  ASSERT_TRUE(aside.has_value());
  ASSERT_TRUE(aside->has_value());
  EXPECT_EQ(**aside, dir_.path() / "pos.20250105-020001-damaged.sqlite");
  EXPECT_TRUE(fs::exists(dir_.path() / "pos.20250105-020001-damaged.sqlite-wal"));
  EXPECT_FALSE(fs::exists(dir_.path() / "pos.sqlite"));
  EXPECT_FALSE(UNWRAP(set_store_aside(dir_.path(), "damaged")).has_value());
}

TEST_F(BackupsTest, ResetRefusesWhileWorkWaitsThenEmptiesTheMirror) {
  const auto ctx = make_change_context(std::nullopt, std::string("b1"));
  auto row = UNWRAP(in_tx([&](Tx& wtx) { return insert_row(wtx, ctx, "cloud_taxes", Json{{"id", "t"}}); }));
  UNWRAP(meta_set(conn(), "cursor:cloud_taxes", "x"));
  UNWRAP(meta_set(conn(), "logo_url:b1", "x"));
  UNWRAP(meta_set(conn(), "device_id", "keep"));
  unlock();
  auto refused = reset_local_data(*store_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text,
            "1 change and 0 jobs have not reached the cloud yet. Sync them (or deal with them under Needs "
            "attention) first.");
  {
    auto g = lock_db(*store_);
    UNWRAP(mark_outbox_done(*g, 1));
    UNWRAP(enqueue_job(*g, {}, "k", Json::object(), {}));
    auto j2 = *UNWRAP(enqueue_job(*g, {}, "k", Json::object(), {}));
    UNWRAP(mark_job_failed(*g, j2, "x"));
  }
  EXPECT_EQ(reset_local_data(*store_).error().text,
            "0 changes and 2 jobs have not reached the cloud yet. Sync them (or deal with them under Needs "
            "attention) first.");
  {
    auto g = lock_db(*store_);
    ASSERT_TRUE(g->execute("DELETE FROM jobs").has_value());
  }
  ASSERT_TRUE(reset_local_data(*store_).has_value());
  auto g = lock_db(*store_);
  EXPECT_FALSE(UNWRAP(get_row(*g, "cloud_taxes", "t")).has_value());
  EXPECT_FALSE(UNWRAP(meta_get(*g, "cursor:cloud_taxes")).has_value());
  EXPECT_FALSE(UNWRAP(meta_get(*g, "logo_url:b1")).has_value());
  EXPECT_EQ(UNWRAP(meta_get(*g, "device_id")), "keep");
  EXPECT_EQ(*g->query_int("SELECT count(*) FROM outbox"), 1);
}

// A business kept only here has no copy in the cloud to refill it from: its rows (its children's
// too, which carry only their parent's id) and its owner's profile stay, and the changes and jobs
// it holds back until it moves online do not stop the reset.
TEST_F(BackupsTest, ResetKeepsEveryRowOfABusinessKeptOnlyHere) {
  UNWRAP(meta_set(conn(), "local_owner", R"({"id":"lo","full_name":"Aisha","email":null,"phone":null})"));
  const struct {
    const char* table;
    Json row;
    bool kept;
  } rows[] = {
      {"businesses", {{"id", "here"}, {"owner_id", "lo"}}, true},
      {"businesses", {{"id", "cloud"}, {"owner_id", "u1"}}, false},
      {"profiles", {{"id", "lo"}, {"full_name", "Aisha"}}, true},
      {"profiles", {{"id", "u1"}}, false},
      {"business_members", {{"id", "m-here"}, {"business_id", "here"}, {"user_id", "lo"}}, true},
      {"business_members", {{"id", "m-cloud"}, {"business_id", "cloud"}, {"user_id", "u1"}}, false},
      {"cloud_bank_accounts", {{"id", "k-here"}, {"business_id", "here"}}, true},
      {"cloud_journal_entries", {{"id", "j-here"}, {"business_id", "here"}}, true},
      {"cloud_journal_entries", {{"id", "j-cloud"}, {"business_id", "cloud"}}, false},
      {"cloud_journal_lines", {{"id", "l-here"}, {"journal_entry_id", "j-here"}}, true},
      {"cloud_journal_lines", {{"id", "l-cloud"}, {"journal_entry_id", "j-cloud"}}, false},
      {"cloud_currency_rates", {{"id", "r1"}}, false},
  };
  for (const auto& r : rows) UNWRAP(upsert_row(conn(), r.table, r.row));
  UNWRAP(in_tx([&](Tx& tx) {
    return insert_row(tx, make_change_context(std::string("lo"), std::string("here")), "cloud_products",
                      Json{{"id", "p-here"}, {"business_id", "here"}});
  }));
  UNWRAP(enqueue_job(conn(), std::string_view("here"), "k", Json::object(), {}));
  unlock();
  ASSERT_TRUE(reset_local_data(*store_).has_value());
  auto g = lock_db(*store_);
  for (const auto& r : rows) {
    EXPECT_EQ(UNWRAP(get_row(*g, r.table, r.row["id"].get<std::string>())).has_value(), r.kept)
        << r.table << " " << r.row["id"];
  }
  EXPECT_TRUE(UNWRAP(get_row(*g, "cloud_products", "p-here")).has_value());
  EXPECT_EQ(*g->query_int("SELECT count(*) FROM outbox WHERE status = 'pending'"), 1);
}

// Every row `sql` gives, each as the JSON array of its values (texts, numbers, blobs as hex), in
// the order given.
std::vector<std::string> rows_of(Connection& c, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(c.handle(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(c.handle());
    return out;
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    Json row = Json::array();
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      switch (sqlite3_column_type(st, i)) {
        case SQLITE_NULL: row.push_back(nullptr); break;
        case SQLITE_INTEGER: row.push_back(sqlite3_column_int64(st, i)); break;
        case SQLITE_FLOAT: row.push_back(sqlite3_column_double(st, i)); break;
        case SQLITE_BLOB: {
          const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(st, i));
          std::string hex;
          for (int b = 0; b < sqlite3_column_bytes(st, i); ++b) hex += fmt::format("{:02x}", bytes[b]);
          row.push_back(Json{{"blob", hex}});
          break;
        }
        default: row.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i))));
      }
    }
    out.push_back(row.dump());
  }
  sqlite3_finalize(st);
  return out;
}

// The store's own tables: neither a document's mirror nor a kept figure, so a copy keeps them.
const std::set<std::string> kOwnTables = {"meta",     "outbox",         "outbox_conditions", "jobs",
                                          "print_jobs", "held_sales",   "till_movements",    "drawer_events",
                                          "stock_count_rechecks", "po_receipt_rechecks", "kept_later",
                                          "cloud_unconfirmed_writes"};

bool is_mirror(std::string_view name) {
  return std::ranges::any_of(mirror_tables(), [&](const MirrorTable& t) { return t.name == name; });
}
bool is_kept(std::string_view name) { return std::ranges::find(kept_table_names(), name) != kept_table_names().end(); }
// A kept table, or one of the tables a kept search table keeps its rows in.
bool is_kept_or_its_own(const std::string& name) {
  return is_kept(name) || std::ranges::any_of(kept_table_names(), [&](std::string_view kept) {
           return std::ranges::any_of(std::array{"_data", "_idx", "_content", "_docsize", "_config"},
                                      [&](const char* own) { return name == std::string(kept) + own; });
         });
}

// The tables of the store but the search tables' own (fts5's, named after theirs) and SQLite's.
std::vector<std::string> plain_tables(Connection& c) {
  auto names = c.query_texts(
      "SELECT m.name FROM sqlite_master m WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND "
      "NOT EXISTS (SELECT 1 FROM sqlite_master v WHERE v.type = 'table' AND v.sql LIKE 'CREATE VIRTUAL%' AND "
      "m.name IN (v.name || '_data', v.name || '_idx', v.name || '_content', v.name || '_docsize', "
      "v.name || '_config')) ORDER BY m.name");
  EXPECT_TRUE(names.has_value());
  return names ? *names : std::vector<std::string>{};
}

// Whether `table` keeps its rows without rowids.
bool without_rowid(Connection& c, const std::string& table) {
  auto st = c.prepare("PRAGMA table_list");
  EXPECT_TRUE(st.has_value());
  while (st && *st->step()) {
    if (*st->text(1) == table) return *st->int64(4) != 0;
  }
  return false;
}

// The rows a copy must give back as the live store holds them, each with its rowid; a product as
// its whole document, its moved stock figure in it.
std::vector<std::string> copied_rows(Connection& c, const std::string& table) {
  if (table == kProductsTable) {
    return rows_of(c, fmt::format("SELECT rowid, id, business_id, updated_at, {} FROM cloud_products ORDER BY rowid",
                                  product_document_sql()));
  }
  if (table == "meta") {
    return rows_of(c, "SELECT rowid, key, value FROM meta WHERE key NOT LIKE '%\\_version' ESCAPE '\\' ORDER BY key");
  }
  if (without_rowid(c, table)) {
    auto rows = rows_of(c, fmt::format("SELECT * FROM \"{}\"", table));
    std::ranges::sort(rows);
    return rows;
  }
  return rows_of(c, fmt::format("SELECT rowid, * FROM \"{}\" ORDER BY rowid", table));
}

std::vector<std::string> schema_of(Connection& c) {
  return rows_of(c, "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
                    "ORDER BY type, name");
}

TEST(KeptLeftOut, EveryTableOfTheStoreIsADocumentsMirrorOneOfItsOwnOrAKeptFigure) {
  TempDir dir;
  auto store = UNWRAP(open_store(dir.path()));
  auto g = lock_db(*store);
  // A table of none of the three would be copied into every backup without anyone deciding it.
  for (const auto& name : plain_tables(*g)) {
    EXPECT_TRUE(is_mirror(name) || kOwnTables.contains(name) || is_kept(name)) << name << " is of none of them";
  }
  // A kept table renamed would stay in the copies under its new name.
  for (const auto name : kept_table_names()) {
    EXPECT_EQ(*g->query_int("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", {std::string(name)}), 1)
        << name << " is not a table of the store";
  }
}

// The older form of a kept figure, put away by the open and not yet emptied, is a kept figure too:
// a copy taken meanwhile leaves it out, and what it holds stays as the live store holds it.
TEST_F(BackupsTest, TheCopyLeavesAnOlderFormPutAwayOut) {
  ASSERT_TRUE(upsert_row(conn(), "cloud_transactions",
                         Json{{"id", "t1"}, {"business_id", "b1"}, {"transaction_number", "S-1"}, {"total", 40},
                              {"created_at", "2025-01-04T20:30:00+00:00"}, {"status", "completed"}}));
  ASSERT_TRUE(conn().execute("UPDATE meta SET value = 'older' WHERE key = 'sale_facts_version'"));
  {
    PutAwayFewestRowsForTests fewest(1);
    reopen();
  }
  const auto put_away = [](Connection& c) {
    return *c.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name LIKE "
                        "'kept\\_put\\_away\\_%' ESCAPE '\\'");
  };
  ASSERT_GT(put_away(conn()), 0);
  unlock();

  auto e = backup_store(*store_, dir_.path(), "quit");
  ASSERT_TRUE(e.has_value()) << e.error().text;
  EXPECT_FALSE(check_backup_file(e->file, true).has_value());
  Connection copy(UNWRAP(open_database(e->file, SQLITE_OPEN_READONLY)));
  EXPECT_EQ(put_away(copy), 0);
  EXPECT_EQ(*copy.query_int("SELECT count(*) FROM cloud_transactions"), 1);
  EXPECT_GT(put_away(conn()), 0);
}

TEST_F(BackupsTest, TheCopyLeavesTheKeptFiguresOutKeepsEveryOtherRowAndOpensAsAnUpgrade) {
  auto& c = conn();
  ASSERT_TRUE(upsert_row(c, "businesses", Json{{"id", "b1"}, {"name", "Reef Mart"}, {"timezone", "Indian/Maldives"}}));
  const std::pair<const char*, Json> documents[] = {
      {"cloud_transactions", {{"id", "t1"}, {"business_id", "b1"}, {"transaction_number", "S-1"}, {"total", 40},
                              {"customer_name", "Hawwa"}, {"created_at", "2025-01-04T20:30:00+00:00"},
                              {"status", "completed"}, {"payment_method", "cash"},
                              {"items", Json::array({{{"product_id", "p1"}, {"quantity", 2}, {"price", 20}}})},
                              {"payments", Json::array({{{"method", "cash"}, {"amount", 40}}})}}},
      {"cloud_transactions", {{"id", "t2"}, {"business_id", "b1"}, {"transaction_number", "S-2"}, {"total", 12.5},
                              {"created_at", "2025-01-05T01:00:00Z"}, {"status", "completed"},
                              {"payment_method", "card"}}},
      {"cloud_products", {{"id", "p1"}, {"business_id", "b1"}, {"name", "Tuna can"}, {"price", 20}, {"stock", 9}}},
      {"cloud_invoices", {{"id", "i1"}, {"business_id", "b1"}, {"invoice_number", "INV-1"}, {"total", 300},
                          {"status", "sent"}, {"customer_name", "Ali"}}},
      {"cloud_expenses", {{"id", "e1"}, {"business_id", "b1"}, {"description", "Ice"}, {"amount", 15}}},
      {"cloud_stock_adjustments", {{"id", "m1"}, {"business_id", "b1"}, {"product_id", "p1"}, {"quantity_change", -2},
                                   {"reference", "S-1"}, {"created_at", "2025-01-04T20:30:00+00:00"}}},
      {"cloud_journal_entries", {{"id", "j1"}, {"business_id", "b1"}, {"entry_date", "2025-01-04"},
                                 {"status", "posted"}}},
      {"cloud_journal_lines", {{"id", "jl1"}, {"business_id", "b1"}, {"entry_id", "j1"}, {"account_id", "a1"},
                               {"debit", 40}, {"credit", 0}}},
  };
  for (const auto& [table, row] : documents) ASSERT_TRUE(upsert_row(c, table, row)) << table;
  // Rowids with a gap, and an AUTOINCREMENT count past the rows left: the copy keeps both.
  ASSERT_TRUE(upsert_row(c, "cloud_transactions", Json{{"id", "t3"}, {"business_id", "b1"}, {"total", 5}}));
  ASSERT_TRUE(upsert_row(c, "cloud_transactions", Json{{"id", "t4"}, {"business_id", "b1"}, {"total", 6}}));
  ASSERT_TRUE(c.execute("DELETE FROM cloud_transactions WHERE id = 't3'"));
  ASSERT_TRUE(in_tx_on(c, [&](Tx& tx) {
    return outbox_insert(tx, make_change_context(std::string("u1"), std::string("b1")), "cloud_taxes",
                         OutboxOp::Insert, "gone", nullptr, nullptr, std::nullopt);
  }));
  ASSERT_TRUE(c.execute("DELETE FROM outbox"));
  // A sold product's figure moved beside its document, as a sale leaves it.
  ASSERT_TRUE(c.execute("UPDATE cloud_products SET local_stock = '7' WHERE id = 'p1'"));
  ASSERT_TRUE(meta_set(c, "business_id", "b1"));
  ASSERT_TRUE(meta_set(c, "settings", R"({"receiptFooter":"Thank you"})"));
  ASSERT_TRUE(meta_set(c, register_session_key("b1"), "rs-1"));
  ASSERT_TRUE(in_tx_on(c, [&](Tx& tx) {
    return outbox_insert(tx, make_change_context(std::string("u1"), std::string("b1")), "cloud_expenses",
                         OutboxOp::Insert, "e1", nullptr, nullptr, std::nullopt);
  }));
  ASSERT_TRUE(enqueue_job(c, std::string("b1"), "send_receipt", Json{{"to", "hawwa@reef.test"}}, {}));
  // The figures made whole, as a running program keeps them.
  advance_kept_builds_by(1000, 0);

  auto e = backup_store(*store_, dir_.path(), "quit");
  ASSERT_TRUE(e.has_value()) << e.error().text;
  EXPECT_FALSE(check_backup_file(e->file, true).has_value());
  EXPECT_EQ(e->bytes, fs::file_size(e->file));

  std::vector<std::string> live_schema;
  {
    auto live = lock_db(*store_);
    Connection copy(UNWRAP(open_database(e->file, SQLITE_OPEN_READONLY)));
    // Nothing of the kept figures: no table, no trigger or view of theirs, no version, no build mark.
    for (const auto& name : plain_tables(copy)) EXPECT_FALSE(is_kept(name)) << name << " was copied";
    EXPECT_EQ(*copy.query_int("SELECT count(*) FROM sqlite_master WHERE type IN ('trigger', 'view')"), 0);
    EXPECT_EQ(*copy.query_int("SELECT count(*) FROM meta WHERE key LIKE '%\\_version' ESCAPE '\\'"), 0);
    // Every document and every row of the store's own, the outbox, jobs and meta among them, as
    // the live store holds them.
    std::size_t compared = 0;
    for (const auto& table : plain_tables(*live)) {
      if (is_kept(table)) continue;
      const auto rows = copied_rows(*live, table);
      EXPECT_EQ(copied_rows(copy, table), rows) << table;
      compared += rows.size();
    }
    EXPECT_GE(compared, std::size(documents) + 4) << "the fixture's rows were not all compared";
    // A product's moved stock figure is back in its document.
    EXPECT_EQ(*copy.query_int("SELECT count(*) FROM cloud_products WHERE local_stock IS NOT NULL"), 0);
    EXPECT_EQ(*copy.query_int("SELECT json_extract(data, '$.stock') FROM cloud_products WHERE id = 'p1'"), 7);
    EXPECT_EQ(copied_rows(copy, "outbox").size(), 1u);
    EXPECT_EQ(copied_rows(copy, "jobs").size(), 1u);
    EXPECT_EQ(UNWRAP(meta_get(copy, "business_id")), "b1");
    EXPECT_EQ(UNWRAP(meta_get(copy, "settings")), R"({"receiptFooter":"Thank you"})");
    EXPECT_EQ(UNWRAP(meta_get(copy, register_session_key("b1"))), "rs-1");
    EXPECT_EQ(rows_of(copy, "SELECT * FROM sqlite_sequence ORDER BY name"),
              rows_of(*live, "SELECT * FROM sqlite_sequence ORDER BY name"));
    // Each table and index kept made by the statement the live store holds.
    std::vector<std::string> kept_schema;
    for (const auto& entry : schema_of(*live)) {
      const auto parts = Json::parse(entry);
      if (parts[0] == "trigger" || parts[0] == "view") continue;
      if (!is_kept_or_its_own(parts[2].get<std::string>())) kept_schema.push_back(entry);
    }
    EXPECT_EQ(schema_of(copy), kept_schema);
    live_schema = schema_of(*live);
  }

  // Restored, the copy opens as a store of a version before the kept figures: they are made in
  // the background, and once whole the store is the one it came from, every table, index, trigger
  // and view of it.
  TempDir restored;
  fs::copy_file(e->file, restored.path() / std::string(kStoreFileName));
  auto again = UNWRAP(open_store(restored.path()));
  {
    auto g = lock_db(*again);
    EXPECT_FALSE(UNWRAP(kept_build_state(*g, kSaleListRowsBuild)).whole);
  }
  for (;;) {
    auto step = UNWRAP(advance_kept_builds(*again, 1000));
    if (step.name.empty()) break;
  }
  auto g = lock_db(*again);
  EXPECT_EQ(schema_of(*g), live_schema);
  EXPECT_FALSE(check_store(*g, true).has_value());
}

TEST_F(BackupsTest, ATableNoListKnowsIsCopiedRowForRow) {
  auto& c = conn();
  // Tables of none of the lists (a later version's, a tool's): a plain one with no key and no index
  // whose rowids have gaps and a generated column, one without rowids, and a search table.
  ASSERT_TRUE(c.execute_batch(
      "CREATE TABLE till_notes (note TEXT, words INTEGER GENERATED ALWAYS AS (length(note)) STORED);"
      "INSERT INTO till_notes (note) VALUES ('one'), ('two'), ('three'), ('four');"
      "INSERT INTO till_notes (rowid, note) VALUES (90, 'late');"
      "DELETE FROM till_notes WHERE note IN ('one', 'three');"
      "CREATE TABLE till_tags (k TEXT PRIMARY KEY, v) WITHOUT ROWID;"
      "INSERT INTO till_tags VALUES ('b', 2), ('a', 1);"
      "CREATE VIRTUAL TABLE note_search USING fts5(body);"
      "INSERT INTO note_search (rowid, body) VALUES (7, 'fresh tuna'), (9, 'dried tuna'), (12, 'ice');"
      "DELETE FROM note_search WHERE rowid = 9;"));
  unlock();
  auto e = backup_store(*store_, dir_.path(), "manual");
  ASSERT_TRUE(e.has_value()) << e.error().text;
  auto live = lock_db(*store_);
  Connection copy(UNWRAP(open_database(e->file, SQLITE_OPEN_READONLY)));
  const std::string queries[] = {
      "SELECT rowid, note, words FROM till_notes ORDER BY rowid",
      "SELECT * FROM till_tags",
      "SELECT rowid, body FROM note_search WHERE note_search MATCH 'tuna' ORDER BY rowid",
      "SELECT rowid, body FROM note_search ORDER BY rowid",
      "SELECT sql FROM sqlite_master WHERE name IN ('till_notes', 'till_tags', 'note_search') ORDER BY name",
  };
  for (const auto& q : queries) {
    const auto want = rows_of(*live, q);
    EXPECT_FALSE(want.empty()) << q;
    EXPECT_EQ(rows_of(copy, q), want) << q;
  }
  EXPECT_EQ(rows_of(copy, "SELECT rowid FROM till_notes ORDER BY rowid"),
            (std::vector<std::string>{"[2]", "[4]", "[90]"}));
  EXPECT_FALSE(check_store(copy, true).has_value());
}

TEST_F(BackupsTest, ASaleCommittedWhileTheCopyRunsIsInItWholeOrNotAtAll) {
  auto& c = conn();
  ASSERT_TRUE(upsert_row(c, "businesses", Json{{"id", "b1"}, {"name", "Reef Mart"}}));
  ASSERT_TRUE(upsert_row(c, "cloud_products", Json{{"id", "p1"}, {"business_id", "b1"}, {"name", "Tuna"}, {"stock", 50}}));
  // A sale as the till writes one: the sale, its stock movement, the product's moved figure and its
  // change for the cloud, in one transaction.
  const auto sell = [&](Connection& g, const std::string& id, int stock) -> StoreResult<void> {
    auto tx = Tx::begin(g);
    if (!tx) return std::unexpected(tx.error());
    if (auto r = upsert_row(g, "cloud_transactions",
                            Json{{"id", id}, {"business_id", "b1"}, {"total", 20}, {"status", "completed"},
                                 {"created_at", "2025-01-05T01:00:00Z"}});
        !r) {
      return std::unexpected(r.error());
    }
    if (auto r = upsert_row(g, "cloud_stock_adjustments",
                            Json{{"id", id + "-m"}, {"business_id", "b1"}, {"product_id", "p1"},
                                 {"quantity_change", -1}, {"reference", id}});
        !r) {
      return std::unexpected(r.error());
    }
    if (auto r = g.execute("UPDATE cloud_products SET local_stock = ?1 WHERE id = 'p1'", {std::to_string(stock)}); !r) {
      return std::unexpected(r.error());
    }
    if (auto r = outbox_insert(*tx, make_change_context(std::string("u1"), std::string("b1")), "cloud_transactions",
                               OutboxOp::Insert, id, nullptr, nullptr, std::nullopt);
        !r) {
      return std::unexpected(r.error());
    }
    return tx->commit();
  };
  ASSERT_TRUE(sell(c, "before", 49));
  unlock();

  // After every table the copy writes, the till sells again (on its own thread: this one holds the
  // copy's read), so a sale lands between any two tables whatever their order.
  int during = 0;
  backup_detail::after_table_copied = [&](std::string_view) {
    std::thread till([&] {
      auto g = lock_db(*store_);
      ASSERT_TRUE(sell(*g, fmt::format("during-{}", during), 48 - during));
    });
    till.join();
    ++during;
  };
  auto e = backup_store(*store_, dir_.path(), "manual");
  backup_detail::after_table_copied = nullptr;
  ASSERT_TRUE(e.has_value()) << e.error().text;
  ASSERT_GT(during, 5);

  auto live = lock_db(*store_);
  Connection copy(UNWRAP(open_database(e->file, SQLITE_OPEN_READONLY)));
  const std::string counts =
      "SELECT (SELECT count(*) FROM cloud_transactions WHERE id LIKE ?1) || ':' || "
      "(SELECT count(*) FROM cloud_stock_adjustments WHERE json_extract(data, '$.reference') LIKE ?1) || ':' || "
      "(SELECT count(*) FROM outbox WHERE row_id LIKE ?1)";
  EXPECT_EQ(UNWRAP(live->query_texts(counts, {std::string("during-%")})),
            std::vector<std::string>{fmt::format("{0}:{0}:{0}", during)});
  EXPECT_EQ(UNWRAP(copy.query_texts(counts, {std::string("during-%")})), std::vector<std::string>{"0:0:0"});
  EXPECT_EQ(UNWRAP(copy.query_texts(counts, {std::string("before")})), std::vector<std::string>{"1:1:1"});
  // The product's figure as the sale before the copy left it.
  EXPECT_EQ(UNWRAP(copy.query_texts("SELECT CAST(json_extract(data, '$.stock') AS TEXT) FROM cloud_products")),
            std::vector<std::string>{"49"});
}

// Notes of a table no list knows, `bytes` of them: a copy of some megabytes.
void write_notes(Connection& c, int bytes) {
  ASSERT_TRUE(c.execute_batch(fmt::format(
      "CREATE TABLE till_notes (id INTEGER PRIMARY KEY, body BLOB);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
      "INSERT INTO till_notes (body) SELECT randomblob(1000) FROM n;",
      bytes / 1000)));
}

bool any_part_in(const fs::path& folder) {
  for (const auto& f : fs::directory_iterator(folder)) {
    if (f.path().filename().string().find(".part") != std::string::npos) return true;
  }
  return false;
}

// The copy's pages go to the disk a step at a time, not all at its end: each step waited for before
// the copy goes on, halved after one a sale committed beside, doubled after one without, within its
// bounds. The copy stays one committed state, whole and checked.
TEST_F(BackupsTest, TheCopysWritesGoToTheDiskInStepsThatShrinkBesideASale) {
  write_notes(conn(), 4 << 20);
  unlock();
  constexpr std::uint64_t kLeast = 64 << 10, kMost = 512 << 10;
  const backup_detail::StepBytesForTests bounds(kLeast, kMost);
  std::vector<backup_detail::WriteStep> steps;
  int sales = 0;
  // The fourth to sixth steps' writes: a sale commits beside each (on its own thread: this one
  // holds the copy's read).
  backup_detail::while_step_writes = [&] {
    if (steps.size() < 3 || steps.size() >= 6) return;
    std::thread till([&] {
      auto g = lock_db(*store_);
      ASSERT_TRUE(upsert_row(*g, "cloud_taxes", Json{{"id", fmt::format("t{}", sales)}, {"rate", 8}}));
    });
    till.join();
    ++sales;
  };
  backup_detail::after_step_written = [&](const backup_detail::WriteStep& step) { steps.push_back(step); };
  auto e = backup_store(*store_, dir_.path(), "manual");
  backup_detail::while_step_writes = nullptr;
  backup_detail::after_step_written = nullptr;
  ASSERT_TRUE(e.has_value()) << e.error().text;
  ASSERT_EQ(sales, 3);
  ASSERT_GT(steps.size(), 8u);

  std::uint64_t next = kLeast;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const bool sold = i >= 3 && i < 6;
    EXPECT_EQ(steps[i].beside_a_call, sold) << "step " << i;
    next = sold ? std::max(next / 2, kLeast) : std::min(next * 2, kMost);
    EXPECT_EQ(steps[i].next_bytes, next) << "step " << i;
  }
  EXPECT_GE(e->bytes, std::uint64_t{4 << 20});
  // The steps while the copy grows (if it grew by a step before its commit), then the pass over
  // the whole file after it: each pass's steps follow one another with no gap or overlap, the
  // last ending at the file's end.
  std::size_t restarts = 0;
  for (std::size_t i = 1; i < steps.size(); ++i) {
    if (steps[i].from == 0) {
      ++restarts;
      continue;
    }
    EXPECT_EQ(steps[i].from, steps[i - 1].from + steps[i - 1].bytes) << "step " << i;
  }
  EXPECT_EQ(steps.front().from, 0u);
  EXPECT_LE(restarts, 1u);
  EXPECT_EQ(steps.back().from + steps.back().bytes, fs::file_size(e->file));

  EXPECT_FALSE(check_backup_file(e->file, true).has_value());
  Connection copy(UNWRAP(open_database(e->file, SQLITE_OPEN_READONLY)));
  EXPECT_EQ(UNWRAP(copy.query_int("SELECT count(*) FROM till_notes")), (4 << 20) / 1000);
  EXPECT_EQ(UNWRAP(copy.query_int("SELECT count(*) FROM cloud_taxes")), 0);
  EXPECT_EQ(UNWRAP(lock_db(*store_)->query_int("SELECT count(*) FROM cloud_taxes")), 3);
}

// Killed with its copy part written: no backup under a backup's name, and the next start clears
// the part and makes a whole one.
TEST_F(BackupsTest, ABackupKilledPartWayLeavesNoBackupAndTheNextStartMakesAWholeOne) {
  write_notes(conn(), 2 << 20);
  unlock();
  store_.reset();
  std::unique_ptr<Store> s;
  std::mutex m;
  std::condition_variable cv;
  bool hung = false;
  int steps = 0;
  const auto said = run_killed_after_report(
      [&]() -> char {
        auto opened = open_store(dir_.path());
        if (!opened) _exit(2);
        s = std::move(*opened);
        static const backup_detail::StepBytesForTests bounds(64 << 10, 64 << 10);
        backup_detail::after_step_written = [&](const backup_detail::WriteStep&) {
          if (++steps < 3) return;
          {
            std::lock_guard lock(m);
            hung = true;
          }
          cv.notify_all();
          for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        };
        std::thread([&] {
          (void)backup_store(*s, dir_.path(), "daily");
          _exit(5);  // the copy ended without its third step
        }).detach();
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return hung; });
        return 'y';
      },
      [] {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      });
  ASSERT_TRUE(said.has_value()) << "the first start did not run";
  EXPECT_EQ(*said, 'y');
  EXPECT_TRUE(names().empty());
  EXPECT_TRUE(any_part_in(backups())) << "killed before its copy began";

  reopen();
  remove_partial_backups(dir_.path());
  EXPECT_FALSE(any_part_in(backups()));
  auto e = backup_store(*store_, dir_.path(), "daily");
  ASSERT_TRUE(e.has_value()) << e.error().text;
  EXPECT_EQ(names(), std::vector<std::string>{fs::path(e->file).filename().string()});
  EXPECT_FALSE(check_backup_file(e->file, true).has_value());
  Connection copy(UNWRAP(open_database(e->file, SQLITE_OPEN_READONLY)));
  EXPECT_EQ(UNWRAP(copy.query_int("SELECT count(*) FROM till_notes")), (2 << 20) / 1000);
}

TEST_F(BackupsTest, SellingUnitsMigration) {
  struct Row {
    std::string id;
    std::string doc;
  };
  const Row rows[] = {
      {"two", R"({"id":"two","selling_units":[{"quantity":6},{"quantity":1,"baseQty":1}]})"},
      {"odd", R"({"id":"odd","selling_units":[{"quantity":0},{"quantity":-2},{"quantity":"3"},{},{"quantity":4,"baseQty":"6"}]})"},
      {"note", R"({"id":"note","note":"the \"quantity\" word","selling_units":[{"baseQty":2}]})"},
      {"flat", R"({"id":"flat","quantity":3,"selling_units":{"quantity":6}})"},
  };
  for (const auto& r : rows) ASSERT_TRUE(upsert_row(conn(), "cloud_products", Json::parse(r.doc)));
  EXPECT_EQ(UNWRAP(migrate_selling_units(conn())), 2);
  auto units = [&](const char* id) { return UNWRAP(get_row(conn(), "cloud_products", id))->at("selling_units"); };
  EXPECT_EQ(units("two"), Json::parse(R"([{"quantity":6,"baseQty":6},{"quantity":1,"baseQty":1}])"));
  EXPECT_EQ(units("odd"), Json::parse(R"([{"quantity":0,"baseQty":1},{"quantity":-2,"baseQty":1},
    {"quantity":"3","baseQty":1},{"baseQty":1},{"quantity":4,"baseQty":4}])"));
  EXPECT_EQ(units("flat"), Json::parse(R"({"quantity":6})"));
  EXPECT_EQ(UNWRAP(migrate_selling_units(conn())), 0);
  EXPECT_EQ(*conn().query_int("SELECT count(*) FROM outbox"), 0);
}

}  // namespace
}  // namespace pos::test
