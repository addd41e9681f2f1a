// The settings, queue, document code and backup commands in the built program under the headless
// shell, down to the restart that puts a chosen backup in place.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"
#include "tests/app/eventually.hpp"
#include "tests/app/running_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace pos::test {
namespace {

using namespace std::chrono_literals;

// An xdg-open that writes its arguments, one per line, to `record`.
fs::path fake_opener(const fs::path& dir, const fs::path& record) {
  // Returns the folder that holds the script, not the script itself, as this is what Running is
  // given.
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  // The doubled backslash leaves \n for the shell's printf to turn into a line end. Each run
  // overwrites the record, so it holds the arguments of the last call only.
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record.string() << "'\n";
  // A stream creates files without the execute bit, and the script could not be started without
  // it.
  chmod((bin / "xdg-open").c_str(), 0755);
  return bin;
}

// A file that can't be opened reads as empty text, the same as one not yet written.
std::string file_text(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Looks for the store that a restore moved out of the way. The search does not enter subfolders,
// so a safety copy in "backups" can't be taken for it.
bool set_aside_exists(const fs::path& data) {
  for (const auto& e : fs::directory_iterator(data)) {
    const auto name = e.path().filename().string();
    if (name.starts_with("pos.") && name.ends_with("-before-restore.sqlite")) return true;
  }
  return false;
}

TEST(CommandsHeadless, SettingsQueuesAndCodes) {
  TempDir data, tools;
  // The business is written before the program starts, so it is there from the first call.
  seed_owner_business(data.path());
  const fs::path record = tools.path() / "opened.txt";
  Running p(data.path(), fake_opener(tools.path(), record));

  Json a = p.call(1, "settings");
  ASSERT_EQ(a["ok"], true) << a.dump();
  EXPECT_EQ(a["value"]["till_code"], "T1");
  // Blanks and the dash are dropped and the letter is raised: " t-9 " becomes T9.
  a = p.call(2, "save_settings", {{"input", {{"till_code", " t-9 "}, {"theme", "dark"}}}});
  ASSERT_EQ(a["ok"], true) << a.dump();
  EXPECT_EQ(a["value"]["till_code"], "T9");
  EXPECT_EQ(a["value"]["label_sheet"], "3x8");
  a = p.call(3, "save_settings", {{"input", {{"theme", "x"}}}});
  EXPECT_EQ(a["error"], "invalid args `input` for command `save_settings`: missing field `till_code`");
  // The refused save above left the earlier code in place.
  EXPECT_EQ(p.call(4, "settings")["value"]["till_code"], "T9");

  EXPECT_EQ(p.call(5, "needs_attention")["value"], Json::array());
  EXPECT_EQ(p.call(6, "jobs_list", {{"status", "failed"}})["value"], Json::array());
  // No such entry exists, and that is answered with success and null, not with an error.
  a = p.call(7, "retry_entry", {{"id", 1}});
  EXPECT_EQ(a["ok"], true);
  EXPECT_TRUE(a["value"].is_null());
  EXPECT_EQ(p.call(8, "discard_job", {{"id", "1"}})["error"],
            "invalid args `id` for command `discard_job`: invalid type: string \"1\", expected i64");
  EXPECT_EQ(p.call(9, "discard_job", {{"id", 1}})["ok"], true);
  a = p.call(10, "document_code", {{"kind", "invoice"}, {"id", "i1"}});
  EXPECT_EQ(a["ok"], true);
  EXPECT_TRUE(a["value"].is_null());

  a = p.call(11, "open_folder", {{"which", "backups"}});
  EXPECT_EQ(a["ok"], true) << a.dump();
  // A loaded machine may take a while to start the opener: the bound only ends a test that fails.
  ASSERT_TRUE(eventually([&] { return fs::exists(record) && !file_text(record).empty(); }, 2min));
  // One line means the opener got exactly one argument, the folder's full path.
  EXPECT_EQ(file_text(record), (data.path() / "backups").string() + "\n");
  EXPECT_EQ(p.finish(), 0);
}

TEST(CommandsHeadless, RestoreRestartsWithTheChosenBackup) {
  TempDir data, tools;
  seed_owner_business(data.path());
  Running p(data.path(), fake_opener(tools.path(), tools.path() / "unused"));

  Json made = p.call(1, "backup_now");
  ASSERT_EQ(made["ok"], true) << made.dump();
  const std::string file = made["value"]["file"];
  Json list = p.call(2, "backups");
  bool listed = false;
  // Searches for the file instead of expecting a list of one, so other backups in the folder do no
  // harm.
  for (const auto& b : list["value"]) listed = listed || b["file"] == file;
  EXPECT_TRUE(listed);
  // Changed after the backup was made, so the settings tell the two stores apart: T7 and dark in
  // the current one, T1 and light in the backup.
  ASSERT_EQ(p.call(3, "save_settings", {{"input", {{"till_code", "T7"}, {"theme", "dark"}}}})["ok"], true);

  Json refused = p.call(4, "restore_backup", {{"file", (tools.path() / "x.sqlite").string()}});
  EXPECT_EQ(refused["error"], "Only a backup from this app's backups folder can be restored.");

  // No answer: the program starts again and puts the backup in place first.
  p.send({{"id", 5}, {"cmd", "restore_backup"}, {"args", {{"file", file}, {"acceptLoss", true}}}});
  // With no answer to wait for, the moved store is the sign that the restart has got as far as the
  // restore.
  ASSERT_TRUE(eventually([&] { return set_aside_exists(data.path()); }, 2min));
  // Goes through the same Running object, now answered by the restarted program.
  Json after = p.call(6, "settings");
  ASSERT_EQ(after["ok"], true) << after.dump();
  EXPECT_EQ(after["value"]["till_code"], "T1");
  EXPECT_EQ(after["value"]["theme"], "light");
  // The marker is gone once the backup is in place, so no restore is left pending.
  EXPECT_FALSE(fs::exists(data.path() / "restore-pending"));
  EXPECT_EQ(p.finish(), 0);
}

}  // namespace
}  // namespace pos::test
