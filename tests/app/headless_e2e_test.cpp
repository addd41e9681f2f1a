// The built program under the headless shell, driven through its standard input and output.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/update/minisign.hpp"
#include "core/store/backups.hpp"
#include "tests/app/support_program.hpp"
#include "tests/support/temp_dir.hpp"


namespace fs = std::filesystem;

namespace pos::test {
namespace {

using Program = ChildPipes;

// The program itself, or (with RADIDEV_POS_FAULTS_BINARY) its build whose "settings",
// "update_status" and "sync_status" throw, whose "needs_attention" ends the program from another
// thread, and whose schemes "boom" and "later" fail in their handler and in its work. `more_env`
// is added to the environment; `error_file`, when named, takes its standard error.
Program start(const fs::path& data, const char* binary = RADIDEV_POS_BINARY, std::vector<std::string> more_env = {},
              const char* error_file = nullptr) {
  std::vector<std::string> env = {"RADIDEV_POS_DATA=" + data.string(), "RADIDEV_LOG=warn", "NO_COLOR=1",
                                  "HOME=" + data.string(), "RADIDEV_LOCAL_SHOP=0"};
  env.insert(env.end(), more_env.begin(), more_env.end());
  return spawn_program(std::move(env), binary, error_file);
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

std::map<std::string, Json> by_id(const std::vector<Json>& lines) {
  std::map<std::string, Json> out;
  for (const auto& l : lines) out[l["id"].dump()] = l;
  return out;
}

int quit_backups(const fs::path& data) {
  int quit = 0;
  for (const auto& b : list_backups(data)) quit += b.kind == "quit";
  return quit;
}

// Everything the daily log files of `data` hold.
std::string log_text(const fs::path& data) {
  std::string text;
  std::error_code ec;
  for (const auto& f : fs::directory_iterator(data / "logs", ec)) {
    if (!f.is_regular_file()) continue;
    std::ifstream in(f.path(), std::ios::binary);
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return text;
}

TEST(HeadlessProgram, AnswersCallsAndMakesAQuitBackupAtTheEndOfInput) {
  TempDir data;
  auto p = start(data.path());
  send(p, R"({"id":1,"cmd":"deal","args":{}})");
  send(p, R"({"id":2,"cmd":"deal","args":{"id":5}})");
  send(p, R"({"id":3,"cmd":"Commit_sale","args":{}})");
  send(p, R"({"id":4,"cmd":"solar_describe_project","args":{"prompt":"a roof"}})");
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
  // Every command of the table is built: this one reaches its handler, which asks for a business.
  EXPECT_EQ(error("4"), "No business is open.");
  EXPECT_EQ(error("5"),
            "invalid args `id` for command `retry_entry`: command retry_entry expected a value for key id but the "
            "IPC call used a bytes payload");
  EXPECT_EQ(error("\"six\""), "No business is open.");
  EXPECT_EQ(error("null"), "expected ident at line 1 column 2");

  const auto backups = list_backups(data.path());
  int quit = 0;
  for (const auto& b : backups) quit += b.kind == "quit";
  EXPECT_EQ(quit, 1);
  EXPECT_TRUE(fs::exists(data / "pos.sqlite"));
  EXPECT_FALSE(fs::is_empty(data / "logs"));
}

// The data folder the environment names: an empty name is the folder the program starts in, and a
// logs folder that cannot be made is said at start while the program goes on without its log.
TEST(HeadlessProgram, AnEmptyDataFolderIsTheCurrentOneAndLogsThatCannotBeKeptAreSaid) {
  TempDir here, logs_file, errors;
  std::ofstream(logs_file / "logs") << "a file where the logs folder goes";
  struct Case {
    const char* why;
    std::string data;  // as RADIDEV_POS_DATA gives it
    fs::path folder;   // where the store lands
    std::string said;  // a line of its standard error, or "" for none about the logs
  };
  const Case cases[] = {
      {"empty", "", here.path(), ""},
      {"a logs file", logs_file.path().string(), logs_file.path(),
       "The logs folder " + (logs_file / "logs").string() +
           " cannot be used (Not a directory (os error 20)); this run keeps no daily log."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string err = (errors / "stderr.txt").string();
    auto p = spawn_program({"RADIDEV_POS_DATA=" + c.data, "RADIDEV_LOG=warn", "NO_COLOR=1",
                            "HOME=" + errors.path().string(), "RADIDEV_LOCAL_SHOP=0"},
                           RADIDEV_POS_BINARY, err.c_str(), here.path().c_str());
    send(p, R"({"id":1,"cmd":"sync_now"})");
    close(p.in);
    EXPECT_EQ(read_lines(p, 1).size(), 1u);
    EXPECT_EQ(wait_exit(p), 0);
    close(p.out);
    std::ifstream in(err);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(fs::exists(c.folder / "pos.sqlite"));
    if (c.said.empty()) {
      EXPECT_EQ(said.find("logs folder"), std::string::npos) << said;
      EXPECT_FALSE(fs::is_empty(c.folder / "logs"));
    } else {
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
      EXPECT_TRUE(fs::is_regular_file(c.folder / "logs"));
    }
  }
}

// The program allocates through the allocator it is built with, with the options it sets: linked in
// the wrong place, the C library's malloc would win silently, and with the options unread the page
// cache would be in small pages; either way the sale commit loses its speed. jemalloc, asked to,
// reports at exit its options and what went through it.
TEST(HeadlessProgram, AllocatesThroughTheAllocatorItIsBuiltWith) {
#ifndef RADIDEV_MALLOC_JEMALLOC
  GTEST_SKIP() << "built with the C library's allocator";
#else
  TempDir data;
  const fs::path errors = data.path() / "stderr.txt";
  auto p = start(data.path(), RADIDEV_POS_BINARY, {"MALLOC_CONF=stats_print:true"}, errors.c_str());
  send(p, R"({"id":1,"cmd":"deal","args":{}})");
  close(p.in);
  EXPECT_EQ(read_lines(p, 1).size(), 1u);
  EXPECT_EQ(wait_exit(p), 0);
  std::ifstream in(errors);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_NE(text.find("Begin jemalloc statistics"), std::string::npos) << text.substr(0, 2000);
  EXPECT_NE(text.find("opt.thp: \"always\""), std::string::npos);
  // The allocations asked of it over the run (the first "total:", of all its arenas together:
  // bytes held, then allocations and frees from its arenas, each with a rate, then the requests,
  // its own caches' hits included). jemalloc starts by its own constructor even when another
  // malloc wins, and then sees a few requests; opening the store alone asks for tens of thousands.
  const auto summary = text.find("\nAllocated: ");
  ASSERT_NE(summary, std::string::npos);
  const auto total = text.find("\ntotal:", summary);
  ASSERT_NE(total, std::string::npos);
  std::istringstream line(text.substr(total + 7, text.find('\n', total + 1) - total - 7));
  long long held = 0, allocations = 0, rate = 0, frees = 0, free_rate = 0, requests = 0;
  line >> held >> allocations >> rate >> frees >> free_rate >> requests;
  EXPECT_GT(requests, 10'000) << text.substr(total, 200);
#endif
}

// A scheme request whose address is no text is one malformed line: it is answered with an error
// line, like bad JSON, and the lines after it are answered as usual.
TEST(HeadlessProgram, MalformedSchemeLinesAreAnsweredAndTheProgramGoesOn) {
  TempDir data;
  auto p = start(data.path());
  send(p, R"({"id":1,"scheme":"img","url":null})");
  send(p, R"({"id":2,"scheme":"img","url":5})");
  send(p, R"({"id":3,"scheme":"img"})");
  send(p, R"({"id":4,"scheme":"img","url":"img://localhost/local/none.png"})");
  send(p, R"({"id":5,"cmd":"sync_now"})");
  close(p.in);
  auto answers = by_id(read_lines(p, 5));
  EXPECT_EQ(wait_exit(p), 0);
  ASSERT_EQ(answers.size(), 5u);
  for (const char* id : {"1", "2", "3"}) {
    EXPECT_EQ(answers[id]["ok"], false) << id;
    EXPECT_EQ(answers[id]["error"], "a scheme request names its address under \"url\" as a text") << id;
  }
  EXPECT_EQ(answers["4"]["status"], 404);
  EXPECT_EQ(answers["5"]["ok"], true);
  EXPECT_EQ(quit_backups(data.path()), 1);
}

// Every call is answered exactly once: a command or scheme handler that throws answers with an
// error (the log keeps the detail), including one answered at once on the reading thread, and the
// program goes on to answer the next line and make its quit backup.
TEST(HeadlessProgram, ACallThatThrowsIsAnsweredWithAnError) {
  TempDir data;
  auto p = start(data.path(), RADIDEV_POS_FAULTS_BINARY);
  send(p, R"({"id":1,"cmd":"settings"})");
  send(p, R"({"id":2,"cmd":"update_status","args":{}})");
  send(p, R"({"id":3,"cmd":"sync_status"})");
  send(p, R"({"id":4,"scheme":"boom","url":"boom://x"})");
  send(p, R"({"id":5,"scheme":"later","url":"later://x"})");
  send(p, R"({"id":6,"cmd":"sync_now"})");
  close(p.in);
  const auto lines = read_lines(p, 7);  // one more than is due: a second answer would show here
  EXPECT_EQ(wait_exit(p), 0);
  ASSERT_EQ(lines.size(), 6u);
  auto answers = by_id(lines);
  ASSERT_EQ(answers.size(), 6u);
  const std::string sentence = "Something went wrong inside the program; the details are in its log.";
  for (const char* id : {"1", "2", "3"}) {
    EXPECT_EQ(answers[id]["ok"], false) << id;
    EXPECT_EQ(answers[id]["error"], sentence) << id;
  }
  for (const char* id : {"4", "5"}) {
    EXPECT_EQ(answers[id]["status"], 500) << id;
    EXPECT_EQ(decode_base64(answers[id]["body"].get<std::string>()).value_or(""), sentence) << id;
  }
  EXPECT_EQ(answers["6"]["ok"], true);
  EXPECT_EQ(quit_backups(data.path()), 1);
  const auto log = log_text(data.path());
  EXPECT_NE(log.find("command settings failed: broke on purpose"), std::string::npos) << log;
  EXPECT_NE(log.find("command update_status failed: broke on purpose"), std::string::npos) << log;
  EXPECT_NE(log.find("scheme boom failed: the scheme broke on purpose"), std::string::npos) << log;
  // The work a scheme handed to the runtime failed; the program went on, so nothing says it stopped.
  EXPECT_NE(log.find("a task failed and the program goes on: the scheme's work broke on purpose"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("stopped"), std::string::npos) << log;
}

// Today's log file as a FIFO read slowly on a thread of the test: a log file on a slow disk. The
// program's file writer then lags behind, so a line reaches the reader only if the program waits
// for the writer.
class SlowLogFile {
 public:
  explicit SlowLogFile(const fs::path& data) {
    fs::create_directories(data / "logs");
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&now, &tm);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
    const auto path = data / "logs" / (std::string("pos.") + date + ".log");
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    // Open before the program starts, so its own open does not wait for a reader.
    fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd_ < 0) throw std::runtime_error("open fifo");
    reader_ = std::thread([this] {
      char chunk[16384];
      for (;;) {
        const ssize_t n = read(fd_, chunk, sizeof chunk);
        if (n > 0) {
          std::lock_guard lock(m_);
          text_.append(chunk, static_cast<std::size_t>(n));
        } else if (stop_) {
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~SlowLogFile() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    close(fd_);
  }
  // Everything written, once the program has gone: what was read and what is left in the FIFO.
  std::string finish() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    char chunk[16384];
    for (ssize_t n; (n = read(fd_, chunk, sizeof chunk)) > 0;) text_.append(chunk, static_cast<std::size_t>(n));
    return text_;
  }

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::string text_;
  std::thread reader_;
};

// A fatal error (here an exception nobody catches, on a thread of its own, after many lines that
// the slow log file has not taken yet) ends the program, and its "the app stopped" line reaches the
// daily log file before the program is gone.
TEST(HeadlessProgram, AFatalErrorReachesTheLogFile) {
  TempDir data;
  SlowLogFile file(data.path());
  auto p = start(data.path(), RADIDEV_POS_FAULTS_BINARY);
  send(p, R"({"id":1,"cmd":"needs_attention"})");
  close(p.in);
  int status = 0;
  waitpid(p.pid, &status, 0);
  close(p.out);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
  // A day that ended meanwhile would have moved the writer to a regular file of the next date.
  const auto log = file.finish() + log_text(data.path());
  EXPECT_NE(log.find("a line before the failure 19999"), std::string::npos);
  EXPECT_NE(log.find("the app stopped: a worker thread broke on purpose"), std::string::npos);
}

// While the program holds the data directory's lock no other copy writes backups, so every
// partial copy found at start, however recent, was left by a run cut short.
TEST(HeadlessProgram, PartialBackupsAreRemovedAtStart) {
  TempDir data;
  fs::create_directories(data / "backups");
  const std::vector<fs::path> parts = {data / "backups" / "pos-20250101-000000-quit.sqlite.part-1a2b3c4d",
                                       data / "backups" / "pos-20250101-000000-quit.sqlite.part-1a2b3c4d-wal",
                                       data / "backups" / "pos-20250102-000000-daily.sqlite.part-99999999"};
  for (const auto& part : parts) std::ofstream(part) << "partial";
  const auto other = data / "backups" / "notes.txt";
  std::ofstream(other) << "kept";
  auto p = start(data.path());
  send(p, R"({"id":1,"cmd":"sync_now"})");
  ASSERT_EQ(read_lines(p, 1).size(), 1u);
  for (const auto& part : parts) EXPECT_FALSE(fs::exists(part)) << part;
  EXPECT_TRUE(fs::exists(other));
  close(p.in);
  EXPECT_EQ(wait_exit(p), 0);
  close(p.out);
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
