// backup_now, backups, restore_backup (with a recorded restart) and open_folder (with a recorded
// opener).
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/backup_commands.hpp"
#include "app/support/relaunch.hpp"
#include "core/store/backups.hpp"
#include "core/store/meta.hpp"
#include "core/store/outbox.hpp"
#include "core/store/rows.hpp"
#include "tests/app/support_app_fixture.hpp"
#include "tests/support/store_fixture.hpp"

namespace fs = std::filesystem;

namespace pos::test {
namespace {

// Restores end in a restart, which a test can't let happen. The relauncher set here counts the
// call and returns a text, and restore_backup hands that text back as its error.
class CommandsBackup : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    set_relauncher([this] {
      ++restarts;
      return std::string("restart recorded");
    });
  }
  // The relauncher holds this fixture's address, so it must be cleared before the fixture is
  // destroyed.
  void TearDown() override { set_relauncher({}); }
  // Exists only once a restore has been accepted; its content is the path of the chosen backup.
  fs::path marker() const { return dir_.path() / "restore-pending"; }
  // Leaves one outbox entry for the given business, already marked as failed: a refused entry
  // still counts as unsent. The lock ends with the function, before the test calls a command.
  void unsent_entry(const std::string& business) {
    auto g = lock_db(*app_->store);
    const ChangeContext ctx = make_change_context(std::nullopt, business);
    auto id = pos::test::in_tx_on(*g, [&](Tx& wtx) {
      return outbox_insert(wtx, ctx, "cloud_suppliers", OutboxOp::Insert, "r", nullptr, nullptr, std::nullopt);
    });
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(mark_outbox_failed(*g, *id, "refused"));
  }
  int restarts = 0;
};

TEST_F(CommandsBackup, BackupNowThenList) {
  EXPECT_EQ(ok_json("backups"), Json::array());
  const Json made = ok_json("backup_now");
  EXPECT_EQ(made["kind"], "manual");
  EXPECT_GT(made["bytes"].get<std::uint64_t>(), 0u);
  EXPECT_TRUE(fs::exists(made["file"].get<std::string>()));
  // The temporary stream closes at the end of the statement, so the file is on disk when the list
  // is read. It must not be listed.
  std::ofstream(dir_.path() / "backups" / "notes.txt") << "not a backup";
  const Json list = ok_json("backups");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["file"], made["file"]);
  EXPECT_EQ(list[0]["kind"], "manual");
  EXPECT_EQ(list[0]["bytes"], made["bytes"]);
  // Looks at the raw answer because reading fields by name can't show their order.
  const std::string text = *call("backups");
  EXPECT_LT(text.find("\"file\""), text.find("\"kind\""));
  EXPECT_LT(text.find("\"kind\""), text.find("\"createdAt\""));
  EXPECT_LT(text.find("\"createdAt\""), text.find("\"bytes\""));
}

TEST_F(CommandsBackup, RestoreGatesUnsentWorkAndRestarts) {
  const Json good = ok_json("backup_now");
  const std::string file = good["file"];
  // The same request meets the gates one after another: first an open business, then the role,
  // then unsent work.
  EXPECT_EQ(error_of("restore_backup", {{"file", file}}), "No business is open.");
  as_role("cashier");
  EXPECT_EQ(error_of("restore_backup", {{"file", file}}).rfind("Your role does not have access to this till's setup.", 0),
            0u);
  member("b1", user_, "owner");
  unsent_entry("other-business");  // unsent work of any business counts
  // The number is the count of unsent entries. Leaving acceptLoss out and sending false give the
  // same refusal.
  EXPECT_EQ(error_of("restore_backup", {{"file", file}}), "UNSENT:1");
  EXPECT_EQ(error_of("restore_backup", {{"file", file}, {"acceptLoss", false}}), "UNSENT:1");
  EXPECT_EQ(restarts, 0);
  EXPECT_FALSE(fs::exists(marker()));

  // A good copy placed outside the backups folder is refused; the safety copy stays.
  const fs::path outside = dir_.path() / "elsewhere.sqlite";
  // The copy has the same bytes as the good backup, so only its place can be the reason for the
  // refusal.
  fs::copy_file(file, outside);
  EXPECT_EQ(error_of("restore_backup", {{"file", outside.string()}, {"acceptLoss", true}}),
            "Only a backup from this app's backups folder can be restored.");
  // The safety copy is listed ahead of the older manual one.
  EXPECT_EQ(ok_json("backups")[0]["kind"], "before-restore");
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(restarts, 0);

  // A relative path that resolves into the folder is accepted; the marker keeps the text as given.
  const std::string relative = (dir_.path() / "backups" / ".." / "backups" / fs::path(file).filename()).string();
  // The error is the recorded relauncher's text, which shows that every gate was passed.
  EXPECT_EQ(error_of("restore_backup", {{"file", relative}, {"acceptLoss", true}}), "restart recorded");
  EXPECT_EQ(restarts, 1);
  std::ifstream in(marker());
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, relative);
}

TEST_F(CommandsBackup, RestoreRefusesADamagedBackup) {
  as_role("owner");
  // No backup has been made in this test, so the folder has to be created first.
  fs::create_directories(dir_.path() / "backups");
  const fs::path bad = dir_.path() / "backups" / "pos-20240101-000000-manual.sqlite";
  std::ofstream(bad) << "this is not a database file at all, not even close to one";
  const std::string error = error_of("restore_backup", {{"file", bad.string()}});
  // Only the start is fixed; what follows the colon is the detail of the damage.
  EXPECT_EQ(error.rfind("That backup is damaged: ", 0), 0u) << error;
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(restarts, 0);
}

// A backup of another shop, copied into this till's backups folder, is not put in place of the
// open business without a question naming it; a database that is no store of this program not at
// all.
TEST_F(CommandsBackup, RestoreAsksBeforeAnotherShopsBackupAndRefusesAForeignFile) {
  as_role("owner");
  fs::create_directories(dir_.path() / "backups");
  // The other shop's store gets a folder of its own, so the till's open store is not touched while
  // the backup is made.
  TempDir elsewhere;
  const fs::path lagoon = dir_.path() / "backups" / "pos-20240102-000000-manual.sqlite";
  {
    auto other = open_store(elsewhere.path());
    ASSERT_TRUE(other.has_value()) << other.error().text;
    {
      auto g = lock_db(**other);
      ASSERT_TRUE(meta_set(*g, "business_id", "lagoon"));
      ASSERT_TRUE(upsert_row(*g, "businesses", Json{{"id", "lagoon"}, {"business_id", "lagoon"},
                                                    {"name", "Lagoon\x1b[2J Store"}}));
    }
    auto made = backup_store(**other, elsewhere.path(), "manual");
    ASSERT_TRUE(made.has_value()) << made.error().text;
    fs::copy_file(made->file, lagoon);
  }
  const fs::path empty = dir_.path() / "backups" / "pos-20240103-000000-manual.sqlite";
  // SQLite opens a file of zero bytes as a valid empty database, so this one is not damaged; it
  // merely has none of the program's tables.
  std::ofstream(empty).close();

  const std::string bad = "\xEF\xBF\xBD";  // U+FFFD: the name's control character as shown
  EXPECT_EQ(error_of("restore_backup", {{"file", lagoon.string()}}), "OTHER_BUSINESS:Lagoon" + bad + "[2J Store");
  EXPECT_EQ(error_of("restore_backup", {{"file", lagoon.string()}, {"replaceBusiness", false}}),
            "OTHER_BUSINESS:Lagoon" + bad + "[2J Store");
  // Agreeing to replace the business does not get a foreign file through.
  EXPECT_EQ(error_of("restore_backup", {{"file", empty.string()}, {"replaceBusiness", true}}),
            "That file is not a backup of this program's data.");
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(restarts, 0);
  // A question makes no safety copy; the refusal of a foreign file comes after it, as every refusal.
  EXPECT_EQ(ok_json("backups").size(), 3u);

  EXPECT_EQ(error_of("restore_backup", {{"file", lagoon.string()}, {"replaceBusiness", true}}), "restart recorded");
  EXPECT_EQ(restarts, 1);
  EXPECT_TRUE(fs::exists(marker()));
}

TEST_F(CommandsBackup, OpenFolderChoosesAndCreates) {
  struct Case {
    std::string which;
    fs::path want;
  };
  // Only the exact names choose a subfolder. Any other text, be it "Logs" with a capital or a
  // path, opens the data folder and is never joined to it.
  const std::vector<Case> cases = {{"backups", dir_.path() / "backups"},
                                   {"logs", dir_.path() / "logs"},
                                   {"Logs", dir_.path()},
                                   {"../../etc", dir_.path()}};
  for (const auto& c : cases) {
    EXPECT_EQ(ok_json("open_folder", {{"which", c.which}}), Json(nullptr)) << c.which;
    // back() on an empty list is undefined, so the test stops here if nothing was opened.
    ASSERT_FALSE(shell_.recorder.opened.empty());
    EXPECT_EQ(shell_.recorder.opened.back(), c.want) << c.which;
    EXPECT_TRUE(fs::is_directory(c.want));
  }
  shell_.recorder.fail = true;
  EXPECT_EQ(error_of("open_folder", {{"which", "logs"}}), "no file manager");
  // The opener is still set to fail, yet the error is about the argument: arguments are read
  // before the folder is opened.
  EXPECT_EQ(error_of("open_folder", Json::object()),
            "invalid args `which` for command `open_folder`: command open_folder missing required key which");
}

}  // namespace
}  // namespace pos::test
