// The built program registers the "img" scheme and the updater at start-up: requests through its
// headless shell are answered from the uploads folder, and the updater's commands find their state.
// Its call lines are answered under their ids, a cut emoji's lone surrogate and a line the reader
// refuses included.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/update/minisign.hpp"
#include "core/json/json.hpp"
#include "core/util/files.hpp"
#include "tests/support/sanitizer_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::test {
namespace {

namespace fs = std::filesystem;

// Runs the program on `data` with `input` on its standard input; what it wrote to its output.
std::string run_pos_program(const TempDir& data, const std::string& input) {
  int to_child[2], from_child[2];
  EXPECT_EQ(pipe(to_child), 0);
  EXPECT_EQ(pipe(from_child), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&fa, from_child[1], 1);
  posix_spawn_file_actions_addclose(&fa, to_child[1]);
  posix_spawn_file_actions_addclose(&fa, from_child[0]);
  std::vector<std::string> env_text = {"RADIDEV_POS_DATA=" + data.path().string(), "RADIDEV_LOG=error", "NO_COLOR=1",
                                       "HOME=" + data.path().string(), "RADIDEV_LOCAL_SHOP=0"};
  keep_sanitizer_options(env_text);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(RADIDEV_POS_BINARY), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, RADIDEV_POS_BINARY, &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(to_child[0]);
  close(from_child[1]);
  EXPECT_EQ(write(to_child[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(to_child[1]);
  std::string buf;
  char chunk[4096];
  for (ssize_t n; (n = read(from_child[0], chunk, sizeof chunk)) > 0;) buf.append(chunk, static_cast<std::size_t>(n));
  close(from_child[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return buf;
}

// The answers of a run's output by their numeric id; the others under -1, the last one kept.
std::map<int, Json> program_answers_by_id(const std::string& buf) {
  std::map<int, Json> answers;
  for (std::size_t start = 0, nl; (nl = buf.find('\n', start)) != std::string::npos; start = nl + 1) {
    auto line = Json::parse(buf.substr(start, nl - start));
    if (line.contains("event")) continue;
    answers[line.contains("id") && line["id"].is_number() ? line["id"].get<int>() : -1] = line;
  }
  return answers;
}

TEST(ImgProgram, SchemeAndUpdaterAreRegisteredAtStart) {
  TempDir data;
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "logo";
  fs::create_directories(data / "uploads");
  ASSERT_FALSE(write_file_atomic(data / "uploads" / "logo.png", png));
  ASSERT_FALSE(write_file_atomic(data / "secret.txt", "not for pages"));

  const std::string input =
      R"({"id":1,"scheme":"img","url":"img://localhost/local/logo.png"})"
      "\n"
      R"({"id":2,"scheme":"img","url":"img://localhost/local/..%2Fsecret.txt"})"
      "\n"
      R"({"id":3,"scheme":"img","url":"http://img.localhost/https%3A%2F%2F127.0.0.1%2Fa.png"})"
      "\n"
      R"({"id":4,"cmd":"update_status","args":{}})"
      "\n"
      R"({"id":5,"cmd":"restart_to_update","args":{}})"
      "\n";
  const std::string buf = run_pos_program(data, input);
  auto answers = program_answers_by_id(buf);
  ASSERT_EQ(answers.size(), 5u) << buf;
  EXPECT_EQ(answers[1]["status"], 200);
  EXPECT_EQ(decode_base64(answers[1]["body"].get<std::string>()).value(), png);
  EXPECT_EQ(answers[1]["headers"]["Content-Type"], "image/png");
  EXPECT_FALSE(answers[1]["headers"].contains("Access-Control-Allow-Origin"));
  EXPECT_EQ(answers[2]["status"], 400);
  EXPECT_EQ(answers[2]["body"], "");
  EXPECT_EQ(answers[3]["status"], 400);
  EXPECT_EQ(answers[4]["ok"], true);
  EXPECT_EQ(answers[4]["value"]["state"], "idle");
  EXPECT_EQ(answers[4]["value"]["current"], "3.0.2");
  EXPECT_EQ(answers[5]["error"], "No update is waiting.");
}

// A page's JSON.stringify writes a cut emoji as a lone surrogate escape: the call is still read,
// the escape as U+FFFD. A line the reader refuses for another cause is answered under its id.
TEST(HeadlessProgram, CallLinesAreAnsweredUnderTheirIds) {
  TempDir data;
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::vector<std::string> lines = {
      R"({"id":1,"cmd":"no_such \ud83d","args":{"note":"hi \ud83d"}})",
      R"({"id":2,"cmd":"no_such \udc00\ud83d\ude00"})",
      R"({"id":3,"cmd":"update_status","args":{"note":"cut \ud83d"}})",
      R"({"id":4,"cmd":"update_status","args":{"n":1e400}})",
      R"({"args":{"n":-1e400},"cmd":"update_status","id":5})",
      R"({"id":6,"cmd":"update_status","args":{"deep":)" + deep + "}}",
      R"({"cmd":"update_status","args":{"n":1e400}})",
  };
  std::string input;
  for (const auto& l : lines) input += l + "\n";
  const std::string buf = run_pos_program(data, input);
  auto answers = program_answers_by_id(buf);
  ASSERT_EQ(answers.size(), 7u) << buf;
  EXPECT_EQ(answers[1]["error"], "Command no_such \xEF\xBF\xBD not found") << buf;
  EXPECT_EQ(answers[2]["error"], "Command no_such \xEF\xBF\xBD\xF0\x9F\x98\x80 not found") << buf;
  EXPECT_EQ(answers[3]["ok"], true) << buf;
  EXPECT_EQ(answers[3]["value"]["state"], "idle");
  // The reader's own error, under the id wherever it stands; without a readable id under null.
  const std::pair<int, std::size_t> refused[] = {{4, 3}, {5, 4}, {6, 5}, {-1, 6}};
  for (const auto& [id, line] : refused) {
    const auto strict = parse_json(lines[line]);
    ASSERT_FALSE(strict.has_value()) << lines[line];
    EXPECT_EQ(answers[id]["ok"], false) << buf;
    EXPECT_EQ(answers[id]["error"], strict.error().message) << buf;
  }
  EXPECT_TRUE(answers[-1]["id"].is_null()) << buf;
  EXPECT_NE(answers[6]["error"].get<std::string>().find("recursion limit"), std::string::npos) << buf;
}

}  // namespace
}  // namespace pos::test
