// The built program under the headless shell, driven through its standard input and output.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/store/backups.hpp"
#include "tests/app/support_program.hpp"
#include "tests/support/temp_dir.hpp"


namespace fs = std::filesystem;

namespace pos::test {
namespace {

using Program = ChildPipes;

Program start(const fs::path& data) {
  return spawn_program({"RADIDEV_POS_DATA=" + data.string(), "RADIDEV_LOG=warn", "NO_COLOR=1",
                        "HOME=" + data.string()});
}

void send(const Program& p, const std::string& line) {
  const std::string l = line + "\n";
  ASSERT_EQ(write(p.in, l.data(), l.size()), static_cast<ssize_t>(l.size()));
}

// Reads until `count` answer lines have come or the program closed its output.
std::vector<Json> read_lines(const Program& p, std::size_t count) {
  std::vector<Json> out;
  std::string buf;
  char chunk[4096];
  while (out.size() < count) {
    const ssize_t n = read(p.out, chunk, sizeof chunk);
    if (n <= 0) break;
    buf.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
      auto line = Json::parse(buf.substr(0, nl));
      buf.erase(0, nl + 1);
      // Events ("sync:status" and others) come between the answers; only answers are counted.
      if (!line.contains("event")) out.push_back(std::move(line));
    }
  }
  return out;
}

int wait_exit(const Program& p) {
  int status = 0;
  waitpid(p.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HeadlessProgram, AnswersCallsAndMakesAQuitBackupAtTheEndOfInput) {
  TempDir data;
  auto p = start(data.path());
  send(p, R"({"id":1,"cmd":"deal","args":{}})");
  send(p, R"({"id":2,"cmd":"deal","args":{"id":5}})");
  send(p, R"({"id":3,"cmd":"Commit_sale","args":{}})");
  send(p, R"({"id":4,"cmd":"solar_engineers"})");
  send(p, R"({"id":5,"cmd":"retry_entry","bytes":"raw"})");
  send(p, R"({"id":"six","cmd":"products","args":{"limit":null,"colour":"red"}})");
  send(p, "this is not json");
  close(p.in);
  auto lines = read_lines(p, 7);
  EXPECT_EQ(wait_exit(p), 0);

  std::map<std::string, Json> by_id;
  for (const auto& l : lines) by_id[l["id"].dump()] = l;
  ASSERT_EQ(by_id.size(), 7u);
  const auto error = [&](const std::string& id) { return by_id.at(id)["error"].get<std::string>(); };
  for (const auto& [id, l] : by_id) EXPECT_EQ(l["ok"], false) << id;
  EXPECT_EQ(error("1"), "invalid args `id` for command `deal`: command deal missing required key id");
  EXPECT_EQ(error("2"), "invalid args `id` for command `deal`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(error("3"), "Command Commit_sale not found");
  EXPECT_EQ(error("4"), "The command solar_engineers is not available in this build.");
  EXPECT_EQ(error("5"),
            "invalid args `id` for command `retry_entry`: command retry_entry expected a value for key id but the "
            "IPC call used a bytes payload");
  EXPECT_EQ(error("\"six\""), "The command products is not available in this build.");
  EXPECT_EQ(error("null"), "expected ident at line 1 column 2");

  const auto backups = list_backups(data.path());
  int quit = 0;
  for (const auto& b : backups) quit += b.kind == "quit";
  EXPECT_EQ(quit, 1);
  EXPECT_TRUE(fs::exists(data / "pos.sqlite"));
  EXPECT_FALSE(fs::is_empty(data / "logs"));
}

TEST(HeadlessProgram, StopsOnSigtermAndASecondCopyIsRefused) {
  TempDir data;
  auto p = start(data.path());
  send(p, R"({"id":1,"cmd":"sync_now"})");
  ASSERT_EQ(read_lines(p, 1).size(), 1u);

  auto second = start(data.path());
  close(second.in);
  EXPECT_EQ(wait_exit(second), 1);
  close(second.out);

  kill(p.pid, SIGTERM);
  EXPECT_EQ(wait_exit(p), 0);
  close(p.in);
  close(p.out);
  int quit = 0;
  for (const auto& b : list_backups(data.path())) quit += b.kind == "quit";
  EXPECT_EQ(quit, 1);
}

}  // namespace
}  // namespace pos::test
