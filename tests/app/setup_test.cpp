/*
 * Starts the app with setup_app on throwaway data folders and checks what it makes of the store it
 * finds there. Most tests first prepare the store in an inner block, so that its handle and lock
 * are gone before the file is damaged or the app opens it. A damaged store is replaced by an empty
 * one and explained in `recovery`, while a path that cannot be opened at all makes the start fail
 * and stays where it is. Work that goes on after setup_app returns is polled with a time limit.
 * The last tests take the data folder's lock directly, one of them from a forked child.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/setup.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/kept/sale_fact_store.hpp"
#include "core/store/backups.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "core/store/start_check.hpp"
#include "core/till/till_settings.hpp"
#include "core/util/log.hpp"
#include "tests/support/recording_shell.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace pos::test {
namespace {

// The order of the members matters: handle_ is built from shell_ and runtime_ and so comes after
// them, and dir_, declared last, is destroyed first.
class SetupTest : public ::testing::Test {
 protected:
  RecordingShell shell_;
  Runtime runtime_{2};
  AppHandle handle_{shell_, runtime_};
  TempDir dir_;

  // The backup task and the local shop are off, so a test sees the start itself and not their
  // work. The empty backend is why the endpoint's address is expected to be empty.
  SetupOptions options() {
    SetupOptions o;
    o.data_dir = dir_.path();
    o.built_in = BuiltInBackend{};
    o.start_backup_task = false;
    o.start_local_shop = false;
    return o;
  }
  // Runs before the members are destroyed, so the runtime's work has stopped by the time dir_
  // goes.
  void TearDown() override { runtime_.shutdown(); }
};

TEST_F(SetupTest, FreshDataDirectory) {
  {
    auto s = open_store(dir_.path());
    ASSERT_TRUE(s);
    auto g = lock_db(**s);
    ASSERT_TRUE(meta_set(*g, "business_id", "biz-1"));
    // The unit is stored with a quantity of 6 and no baseQty; once the app is up the row must read
    // back with a baseQty of 6.
    ASSERT_TRUE(upsert_row(*g, "cloud_products", Json::parse(R"({"id":"p","selling_units":[{"quantity":6}]})")));
  }
  auto app = setup_app(handle_, options());
  ASSERT_TRUE(app.has_value()) << app.error();
  EXPECT_EQ(handle_.app(), *app);
  EXPECT_FALSE((*app)->recovery.has_value());
  EXPECT_FALSE((*app)->restored_from.has_value());
  EXPECT_EQ((*app)->business_id(), "biz-1");
  EXPECT_EQ((*app)->endpoint.base_url, "");
  auto g = lock_db(*(*app)->store);
  EXPECT_EQ((*get_row(*g, "cloud_products", "p"))->at("selling_units")[0]["baseQty"], 6);
}

// A store whose sale facts are of another version starts with none made; the program makes them
// once it is up, without anything asking.
TEST_F(SetupTest, KeptFiguresOfAnotherVersionAreMadeOnceStarted) {
  {
    auto s = open_store(dir_.path());
    ASSERT_TRUE(s);
    auto g = lock_db(**s);
    for (int n = 0; n < 40; ++n) {
      ASSERT_TRUE(upsert_row(*g, "cloud_transactions",
                             Json{{"id", "t" + std::to_string(n)}, {"business_id", "biz-1"}, {"status", "completed"},
                                  {"transaction_type", "sale"}, {"total", 10 + n},
                                  {"created_at", "2026-03-01T10:00:00Z"}}));
    }
    // Written after the sales, so the store is closed with a version that does not match, whatever
    // was made while the rows went in.
    ASSERT_TRUE(meta_set(*g, "sale_facts_version", "older"));
  }
  auto app = setup_app(handle_, options());
  ASSERT_TRUE(app.has_value()) << app.error();
  // Waits at most 500 times 10 ms, about 5 seconds. The store's lock is released before each
  // sleep, as holding it would keep the build from getting at the store.
  for (int wait = 0; wait < 500; ++wait) {
    {
      auto g = lock_db(*(*app)->store);
      if (UNWRAP(kept_build_state(*g, kTillFactsBuild)).whole) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto g = lock_db(*(*app)->store);
  // Asked again after the loop, so a build that never finishes fails here instead of passing on
  // the time limit.
  EXPECT_TRUE(UNWRAP(kept_build_state(*g, kTillFactsBuild)).whole);
  EXPECT_EQ(*g->query_int("SELECT count(*) FROM till_sale_facts"), 40);
}

TEST_F(SetupTest, ADamagedStoreIsSetAsideWithTheRecoverySentence) {
  // These 8192 bytes lack the SQLite header, which gives the reason "file is not a database". The
  // stream is a temporary, so the file is closed before the app starts.
  std::ofstream(dir_ / "pos.sqlite", std::ios::binary) << std::string(8192, 'x');
  auto app = setup_app(handle_, options());
  ASSERT_TRUE(app.has_value()) << app.error();
  ASSERT_TRUE((*app)->recovery.has_value());
  const auto& r = *(*app)->recovery;
  EXPECT_TRUE(r.starts_with("The data on this computer could not be opened (file is not a database). It was kept as "))
      << r;
  std::string kept;
  // The kept file's full name is not known beforehand, so it is found by its ending and then
  // compared with the path that closes the sentence.
  for (const auto& f : fs::directory_iterator(dir_.path())) {
    if (f.path().filename().string().ends_with("-damaged.sqlite")) kept = f.path().string();
  }
  ASSERT_FALSE(kept.empty());
  EXPECT_TRUE(r.ends_with(kept + ".")) << r;
  auto g = lock_db(*(*app)->store);
  // check_store returns a value when it finds a problem; the new store must pass the full check.
  EXPECT_FALSE(check_store(*g, true).has_value());
}

TEST_F(SetupTest, AStoreFailingItsQuickCheckIsReplaced) {
  std::int64_t page = 0;
  {
    auto s = open_store(dir_.path());
    ASSERT_TRUE(s);
    auto g = lock_db(**s);
    // 400 rows with notes of 200 characters need far more than one page, so the table's root page
    // holds pointers to other pages, and those are what gets damaged.
    for (int i = 0; i < 400; ++i) {
      ASSERT_TRUE(upsert_row(*g, "cloud_taxes", Json{{"id", "t" + std::to_string(i)}, {"business_id", "b"},
                                                     {"note", std::string(200, 'n')}}));
    }
    page = *g->query_int("SELECT rootpage FROM sqlite_master WHERE name = 'cloud_taxes'");
    // Moves everything from the write-ahead log into pos.sqlite and empties the log. Otherwise a
    // sound copy of the page could still be read from the log and hide the damage.
    ASSERT_TRUE(g->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)").has_value());
  }
  {
    // Scribble over the table's root page: the file still opens, but its check fails.
    std::fstream f(dir_ / "pos.sqlite", std::ios::in | std::ios::out | std::ios::binary);
    // SQLite numbers pages from 1, here of 4096 bytes: page 5 starts at byte 16384 and the junk at
    // 16392. The first 8 bytes of the page's header stay, so it still looks like a table page with
    // broken contents.
    f.seekp((page - 1) * 4096 + 8);
    const std::string junk(1000, '\x7f');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  auto app = setup_app(handle_, options());
  ASSERT_TRUE(app.has_value()) << app.error();
  ASSERT_TRUE((*app)->recovery.has_value());
  EXPECT_TRUE((*app)->recovery->starts_with("The data on this computer failed its check (")) << *(*app)->recovery;
  EXPECT_NE((*app)->recovery->find(" It was kept as "), std::string::npos);
  auto g = lock_db(*(*app)->store);
  // The table is there but empty: the store was replaced, not repaired.
  EXPECT_EQ(*g->query_int("SELECT count(*) FROM cloud_taxes"), 0);
}

// Damage in a kept figure (made again from the documents) does not hold the first answer: the
// whole file's check after it finds it, and the next start checks the whole file first and sets
// the store aside as it does any damaged store.
TEST_F(SetupTest, DamageInAKeptFigureIsFoundAfterTheFirstAnswerAndActedOnAtTheNextStart) {
  std::int64_t page = 0;
  {
    auto s = open_store(dir_.path());
    ASSERT_TRUE(s);
    auto g = lock_db(**s);
    for (int i = 0; i < 300; ++i) {
      ASSERT_TRUE(upsert_row(*g, "cloud_transactions",
                             Json{{"id", "t" + std::to_string(i)}, {"business_id", "b"}, {"status", "completed"},
                                  {"transaction_type", "sale"}, {"total", 10 + i},
                                  {"transaction_number", "T-" + std::to_string(1000 + i)},
                                  {"created_at", "2026-03-01T10:00:00Z"}}));
    }
    // The damaged page belongs to sale_list_rows, so the sales themselves in cloud_transactions
    // can still be read.
    page = *g->query_int("SELECT rootpage FROM sqlite_master WHERE name = 'sale_list_rows'");
    ASSERT_TRUE(g->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)").has_value());
  }
  {
    std::fstream f(dir_ / "pos.sqlite", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp((page - 1) * 4096 + 8);
    const std::string junk(1000, '\x7f');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  {
    // The first start gets its own runtime and handle, so it can be ended completely before
    // handle_ starts on the same folder.
    Runtime runtime{2};
    AppHandle handle{shell_, runtime};
    auto app = setup_app(handle, options());
    ASSERT_TRUE(app.has_value()) << app.error();
    // The message is streamed only when the expectation fails, which is when `recovery` has a
    // value to read.
    EXPECT_FALSE((*app)->recovery.has_value()) << *(*app)->recovery;
    // Sale t7 was stored with 10 + 7 = 17 and is readable in spite of the damage.
    EXPECT_EQ(UNWRAP(get_row(*lock_db(*(*app)->store), "cloud_transactions", "t7")).value_or(Json())["total"], 17);
    // The check runs after setup_app has returned, so its mark is awaited for up to 1000 times 10
    // ms, about 10 seconds.
    for (int wait = 0; wait < 1000 && !whole_check_marked(dir_.path()); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(whole_check_marked(dir_.path()));
    runtime.shutdown();
  }
  auto app = setup_app(handle_, options());
  ASSERT_TRUE(app.has_value()) << app.error();
  ASSERT_TRUE((*app)->recovery.has_value());
  EXPECT_TRUE((*app)->recovery->starts_with("The data on this computer failed its check (")) << *(*app)->recovery;
  EXPECT_NE((*app)->recovery->find(" It was kept as "), std::string::npos);
  // Setting the store aside also clears the mark, so it does not carry over to the new store.
  EXPECT_FALSE(whole_check_marked(dir_.path()));
  auto g = lock_db(*(*app)->store);
  EXPECT_EQ(*g->query_int("SELECT count(*) FROM cloud_transactions"), 0);
}

TEST_F(SetupTest, AStoreThatCannotBeOpenedIsNotMovedAway) {
  // Not damage: the file is there but cannot be opened as a file (here it is a folder).
  fs::create_directories(dir_ / "pos.sqlite");
  auto app = setup_app(handle_, options());
  ASSERT_FALSE(app.has_value());
  EXPECT_TRUE(app.error().starts_with("The data on this computer could not be opened (")) << app.error();
  EXPECT_TRUE(fs::is_directory(dir_ / "pos.sqlite"));
  // A failed start leaves no app on the handle.
  EXPECT_EQ(handle_.app(), nullptr);
}

TEST_F(SetupTest, AFailedRestoreIsLoggedAndTheStoreStays) {
  {
    auto s = open_store(dir_.path());
    ASSERT_TRUE(s);
    auto g = lock_db(**s);
    ASSERT_TRUE(upsert_row(*g, "cloud_taxes", Json{{"id", "live"}}));
  }
  fs::create_directories(dir_ / "backups");
  const auto bad = dir_ / "backups" / "pos-20250101-000000-manual.sqlite";
  std::ofstream(bad) << std::string(8192, 'z');
  // The file restore-pending holds the path of the chosen backup, and the next start acts on it.
  // The backup itself is no SQLite file, so the restore must be refused.
  std::ofstream(dir_ / "restore-pending") << bad.string();
  std::vector<std::string> lines;
  // Log lines may come from the runtime's threads, so the list is guarded.
  std::mutex m;
  const int h = add_log_destination(LogFilter::parse("error"), [&](LogLevel, std::string_view l) {
    std::lock_guard lock(m);
    lines.emplace_back(l);
  });
  auto app = setup_app(handle_, options());
  // The callback holds references to `lines` and `m`, so it is removed before the first assertion
  // that could leave the test, and before `lines` is read without the lock.
  remove_log_destination(h);
  ASSERT_TRUE(app.has_value());
  EXPECT_FALSE((*app)->restored_from.has_value());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("restore: The backup chosen for restoring is damaged; nothing was changed."), std::string::npos);
  auto g = lock_db(*(*app)->store);
  // The outer value says the read worked, the inner one that the row is there.
  EXPECT_TRUE((*get_row(*g, "cloud_taxes", "live")).has_value());
}

// A shell with two monitors that records the windows it is asked to open.
class TwoMonitorShell final : public Shell {
 public:
  bool emit(std::string_view, std::string_view) override { return true; }
  std::expected<std::vector<MonitorInfo>, std::string> available_monitors() override {
    // The side monitor starts at pixel 1920 with a scale of 1.25, which makes its corner 1920 /
    // 1.25 = 1536 in logical units.
    return std::vector<MonitorInfo>{primary(), MonitorInfo{"side", 1920, 0, 1920, 1080, 1.25}};
  }
  std::expected<std::optional<MonitorInfo>, std::string> primary_monitor() override {
    return std::optional<MonitorInfo>(primary());
  }
  static MonitorInfo primary() { return MonitorInfo{"main", 0, 0, 1920, 1080, 1.0}; }
  std::expected<void, std::string> create_window(const WindowOptions& o) override {
    opened.push_back(o);
    return {};
  }
  std::vector<WindowOptions> opened;
};

TEST(SetupDisplay, TheCustomerDisplayOpensWhenTheTillAsksForIt) {
  // The run with the setting off shows that a second monitor alone does not open the display.
  for (bool wanted : {false, true}) {
    TempDir dir;
    {
      auto s = open_store(dir.path());
      ASSERT_TRUE(s);
      auto g = lock_db(**s);
      auto settings = default_settings();
      settings.customer_display = wanted;
      ASSERT_TRUE(write_till_settings(*g, settings));
    }
    TwoMonitorShell shell;
    Runtime runtime(2);
    AppHandle handle(shell, runtime);
    SetupOptions o;
    o.data_dir = dir.path();
    o.built_in = BuiltInBackend{};
    o.start_backup_task = false;
    o.start_local_shop = false;
    ASSERT_TRUE(setup_app(handle, o).has_value());
    // Stops the runtime before `opened` is read, so none of its work can still add a window.
    runtime.shutdown();
    ASSERT_EQ(shell.opened.size(), wanted ? 1u : 0u);
    if (wanted) {
      EXPECT_EQ(shell.opened[0].label, "display");
      // The second monitor's corner in logical units.
      EXPECT_EQ(shell.opened[0].position, (std::pair<double, double>{1536.0, 0.0}));
    }
  }
}

TEST(DataDirLockTest, ASecondCopyIsRefused) {
  TempDir dir;
  auto first = DataDirLock::acquire(dir.path());
  ASSERT_TRUE(first.has_value()) << first.error();
  // `first` is still alive and holds the lock. Both attempts come from one process, so the lock
  // has to refuse a second holder there too.
  auto second = DataDirLock::acquire(dir.path());
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().find("already running"), std::string::npos);
}

// A folder that cannot be made under a parent the user may not write names that cause, not the
// missing lock file that follows from it. Root writes anywhere, so the attempt runs as nobody.
TEST(DataDirLockTest, AFolderThatCannotBeMadeSaysWhy) {
  TempDir dir;
  namespace fs = std::filesystem;
  // The temporary folder is opened to group and others so that the child can pass through it as
  // another user; the refusal then comes from `parent` alone.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const fs::path parent = dir.path() / "locked";
  fs::create_directory(parent);
  fs::permissions(parent, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const fs::path data = parent / "data";
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  // The change of user cannot be undone, so it happens in a child, and the test process keeps its
  // own rights.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(out[0]);
    // The group goes first, because without root the process could no longer change it. Exit code
    // 3 means the rights could not be dropped, which the status check below reports.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    auto lock = DataDirLock::acquire(data);
    // A failed expectation in the child would not reach this test's result, so the text goes back
    // through the pipe and is judged by the parent.
    const std::string text = lock ? std::string("acquired") : lock.error();
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buf[512];
  // The loop ends when no write end of the pipe is open, so the parent must have closed its own
  // copy first or it would wait forever.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Checked before the text, since a child that crashed or stopped early has nothing useful to
  // say.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_NE(text.find("cannot be used (Permission denied"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(data));
}

}  // namespace
}  // namespace pos::test
