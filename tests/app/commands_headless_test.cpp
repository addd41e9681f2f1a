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
#include "tests/app/support_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace pos::test {
namespace {

using namespace std::chrono_literals;

class Running {
 public:
  Running(const fs::path& data, const fs::path& bin) {
    const ChildPipes child = spawn_program({"RADIDEV_POS_DATA=" + data.string(), "RADIDEV_LOG=warn", "NO_COLOR=1",
                                            "HOME=" + data.string(), "RADIDEV_LOCAL_SHOP=0",
                                            "RADIDEV_CLOUD_URL=http://127.0.0.1:9",
                                            "PATH=" + bin.string() + ":/usr/bin:/bin"});
    pid_ = child.pid;
    in_ = child.in;
    out_ = child.out;
  }
  ~Running() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    close(out_);
  }

  void send(const Json& call) {
    const std::string l = call.dump() + "\n";
    ASSERT_EQ(write(in_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  // The answer line of call `id` (events and other answers skipped); null after 20 s.
  Json answer(int id) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      for (std::size_t nl; (nl = buf_.find('\n')) != std::string::npos;) {
        Json line = Json::parse(buf_.substr(0, nl), nullptr, false);
        buf_.erase(0, nl + 1);
        if (line.is_object() && line.value("id", Json()) == Json(id)) return line;
      }
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) break;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
    return nullptr;
  }
  Json call(int id, std::string cmd, Json args = Json::object()) {
    send({{"id", id}, {"cmd", cmd}, {"args", args}});
    return answer(id);
  }
  int finish() {
    close(in_);
    in_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buf_;
};

// A business kept on this computer, open, with its local owner.
void seed_owner_business(const fs::path& data) {
  auto store = open_store(data);
  ASSERT_TRUE(store.has_value());
  auto g = lock_db(**store);
  ASSERT_TRUE(meta_set(*g, "business_id", "b1"));
  ASSERT_TRUE(meta_set(*g, "local_owner", R"({"id":"lo","full_name":"Owner","email":null,"phone":null})"));
  ASSERT_TRUE(upsert_row(*g, "business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", "lo"}, {"role", "owner"}}));
}

// An xdg-open that writes its arguments, one per line, to `record`.
fs::path fake_opener(const fs::path& dir, const fs::path& record) {
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record.string() << "'\n";
  chmod((bin / "xdg-open").c_str(), 0755);
  return bin;
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool set_aside_exists(const fs::path& data) {
  for (const auto& e : fs::directory_iterator(data)) {
    const auto name = e.path().filename().string();
    if (name.starts_with("pos.") && name.ends_with("-before-restore.sqlite")) return true;
  }
  return false;
}

TEST(CommandsHeadless, SettingsQueuesAndCodes) {
  TempDir data, tools;
  seed_owner_business(data.path());
  const fs::path record = tools.path() / "opened.txt";
  Running p(data.path(), fake_opener(tools.path(), record));

  Json a = p.call(1, "settings");
  ASSERT_EQ(a["ok"], true) << a.dump();
  EXPECT_EQ(a["value"]["till_code"], "T1");
  a = p.call(2, "save_settings", {{"input", {{"till_code", " t-9 "}, {"theme", "dark"}}}});
  ASSERT_EQ(a["ok"], true) << a.dump();
  EXPECT_EQ(a["value"]["till_code"], "T9");
  EXPECT_EQ(a["value"]["label_sheet"], "3x8");
  a = p.call(3, "save_settings", {{"input", {{"theme", "x"}}}});
  EXPECT_EQ(a["error"], "invalid args `input` for command `save_settings`: missing field `till_code`");
  EXPECT_EQ(p.call(4, "settings")["value"]["till_code"], "T9");

  EXPECT_EQ(p.call(5, "needs_attention")["value"], Json::array());
  EXPECT_EQ(p.call(6, "jobs_list", {{"status", "failed"}})["value"], Json::array());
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
  for (int i = 0; i < 100 && !fs::exists(record); ++i) std::this_thread::sleep_for(50ms);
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
  for (const auto& b : list["value"]) listed = listed || b["file"] == file;
  EXPECT_TRUE(listed);
  ASSERT_EQ(p.call(3, "save_settings", {{"input", {{"till_code", "T7"}, {"theme", "dark"}}}})["ok"], true);

  Json refused = p.call(4, "restore_backup", {{"file", (tools.path() / "x.sqlite").string()}});
  EXPECT_EQ(refused["error"], "Only a backup from this app's backups folder can be restored.");

  // No answer: the program starts again and puts the backup in place first.
  p.send({{"id", 5}, {"cmd", "restore_backup"}, {"args", {{"file", file}, {"acceptLoss", true}}}});
  for (int i = 0; i < 200 && !set_aside_exists(data.path()); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(set_aside_exists(data.path()));
  Json after = p.call(6, "settings");
  ASSERT_EQ(after["ok"], true) << after.dump();
  EXPECT_EQ(after["value"]["till_code"], "T1");
  EXPECT_EQ(after["value"]["theme"], "light");
  EXPECT_FALSE(fs::exists(data.path() / "restore-pending"));
  EXPECT_EQ(p.finish(), 0);
}

}  // namespace
}  // namespace pos::test
