// The headless shell's answers go out through a pipe wide enough that a long answer (a year's
// report) is not written in thousands of 64 KB turns, which a short answer behind it waits for.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "app/shell/headless_shell.hpp"
#include "core/runtime/runtime.hpp"
#include "core/json/json_doc.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  int width() const { return ::fcntl(fds[1], F_GETPIPE_SZ); }
};

TEST(HeadlessAnswerPipe, TheShellWidensItsAnswerPipe) {
  Pipe p;
  // Where the system's pipes are that wide already, or it lets none be (a user's limit below it),
  // there is nothing to see.
  if (p.width() >= kAnswerPipeBytes) GTEST_SKIP() << "this system's pipes are " << p.width() << " bytes already";
  {
    Pipe probe;
    if (::fcntl(probe.fds[1], F_SETPIPE_SZ, kAnswerPipeBytes) < kAnswerPipeBytes) {
      GTEST_SKIP() << "this system keeps a user's pipes narrower";
    }
  }
  std::FILE* out = ::fdopen(::dup(p.fds[1]), "w");
  ASSERT_NE(out, nullptr);
  { HeadlessShell shell(-1, out); }
  EXPECT_GE(p.width(), kAnswerPipeBytes);
  std::fclose(out);
}

// Every line the pipe holds until one that begins with `last`.
std::vector<std::string> lines_until(int fd, const std::string& last) {
  std::vector<std::string> lines;
  std::string buffer;
  char chunk[4096];
  for (;;) {
    for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
      lines.push_back(buffer.substr(0, nl));
      buffer.erase(0, nl + 1);
      if (lines.back().starts_with(last)) return lines;
    }
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return lines;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// The lines of a pipe one at a time, what was read past a line kept for the next.
struct LineReader {
  int fd;
  std::string buffer;
  std::optional<std::string> next() {
    for (;;) {
      if (auto nl = buffer.find('\n'); nl != std::string::npos) {
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        return line;
      }
      char chunk[4096];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }
};

// A short answer that comes while a long one's part is written waits for that part, not the rest;
// the parts joined are the long answer's value to the byte. Off, and for a failure, an answer is
// one line.
TEST(HeadlessAnswerPipe, AShortAnswerGoesOutBetweenTheLongOnesParts) {
  Pipe p;
  std::FILE* out = ::fdopen(::dup(p.fds[1]), "w");
  ASSERT_NE(out, nullptr);
  HeadlessShell shell(-1, out);
  // Characters of two and three bytes, so a piece's end falls inside one now and then.
  Json sales = Json::array();
  for (int i = 0; i < 300; ++i) sales.push_back(Json{{"id", "s" + std::to_string(i)}, {"total", i * 1.5}, {"note", "Müller \"b\" €\n"}});
  const std::string long_value = dump_json(sales);
  constexpr std::size_t kPart = 1000;
  shell.answer_in_parts(kPart);

  // While the second part holds the output, the short answer is asked for and waits for it.
  std::thread short_writer;
  shell.on_part_written_for_tests([&](std::size_t part) {
    if (part != 2) return;
    short_writer = std::thread([&] { shell.write_answer(2, true, R"("short")"); });
    while (shell.lines_waiting_for_tests() == 0) std::this_thread::yield();
  });
  shell.write_answer(1, true, long_value);
  const auto lines = lines_until(p.fds[0], R"({"id":1,"ok":true,"parts":)");
  short_writer.join();

  // Pairs of the part's line and its piece, the short answer right after the second pair, the end.
  ASSERT_GE(lines.size(), 2 * 5 + 2u);
  const std::size_t count = (lines.size() - 2) / 2;
  std::string joined;
  std::size_t at = 0;
  for (std::size_t part = 1; part <= count; ++part) {
    EXPECT_EQ(lines[at], fmt::format(R"({{"id":1,"part":{},"of":{}}})", part, count));
    const std::string& piece = lines[at + 1];
    EXPECT_LE(piece.size(), kPart);
    EXPECT_TRUE(valid_utf8(piece)) << "part " << part << " cuts a character";
    joined += piece;
    at += 2;
    if (part == 2) EXPECT_EQ(lines[at++], R"({"id":2,"ok":true,"value":"short"})");
  }
  EXPECT_EQ(at, lines.size() - 1);
  EXPECT_EQ(lines.back(), fmt::format(R"({{"id":1,"ok":true,"parts":{}}})", count));
  EXPECT_EQ(joined, long_value);

  // Whole: a failure with parts on, and any answer with them off.
  shell.on_part_written_for_tests(nullptr);
  shell.write_answer(3, false, dump_json(Json(std::string(2 * kPart, 'x'))));
  shell.answer_in_parts(0);
  shell.write_answer(4, true, long_value);
  const auto rest = lines_until(p.fds[0], R"({"id":4,)");
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0], R"({"id":3,"ok":false,"error":")" + std::string(2 * kPart, 'x') + "\"}");
  EXPECT_EQ(rest[1], R"({"id":4,"ok":true,"value":)" + long_value + "}");
  std::fclose(out);
}

// Two long answers (two back-office exports, 6 MB each) of commands run by the dispatch on a
// two-core computer's pool, read slowly by the driver, and a short one asked meanwhile (a sale's, a
// stand-in command here: what matters is the size of the answers). The short one's command runs
// and its answer comes before either long one ends: a long answer waiting for its driver holds no
// worker, and its parts let the short line by.
std::string& long_export_value() {
  static std::string value = [] {
    std::string v = "[";
    for (int i = 0; v.size() < (6u << 20); ++i) v += (i ? "," : "") + fmt::format(R"({{"n":{},"t":"Müller €"}})", i);
    return v + "]";
  }();
  return value;
}
std::atomic<int> exports_made{0};
std::atomic<int> sales_made{0};
CommandResult long_export(AppHandle&, const std::shared_ptr<App>&, const CommandArgs&) {
  exports_made.fetch_add(1);
  return long_export_value();
}
CommandResult short_answer(AppHandle&, const std::shared_ptr<App>&, const CommandArgs&) {
  sales_made.fetch_add(1);
  return R"("sold")";
}
CommandFn answer_pipe_commands(std::string_view name) {
  if (name == "label_sheet_presets") return &long_export;
  if (name == "printers") return &short_answer;
  return nullptr;
}

// The shell driven as the program is: commands read from one pipe, run on a two-core computer's
// pool through the dispatch (with the stand-ins above), answered into another pipe that the test
// reads as the driver.
class HeadlessAnswerPipeDriven : public ::testing::Test {
 protected:
  // Starts the shell's loop, its answers in parts of `parts` bytes (0: each answer one line).
  void start(std::size_t parts) {
    (void)long_export_value();
    exports_made = 0;
    sales_made = 0;
    out_file_ = ::fdopen(::dup(out_.fds[1]), "w");
    ASSERT_NE(out_file_, nullptr);
    ::close(std::exchange(out_.fds[1], -1));
    shell_ = std::make_unique<HeadlessShell>(in_.fds[0], out_file_);
    shell_->answer_in_parts(parts);
    handle_.emplace(*shell_, runtime_);
    handle_->override_commands(&answer_pipe_commands);
    loop_ = std::thread([this] { shell_->run(*handle_); });
  }
  // The end of input quits the loop. What a test left unread is read away meanwhile, so a test
  // that failed part-way ends rather than leave the shell waiting on a full pipe.
  void TearDown() override {
    std::atomic<bool> over{false};
    std::thread reader([&] {
      char chunk[65536];
      while (!over.load()) {
        pollfd ready{out_.fds[0], POLLIN, 0};
        if (::poll(&ready, 1, 10) > 0 && ::read(out_.fds[0], chunk, sizeof chunk) <= 0) break;
      }
    });
    if (in_.fds[1] >= 0) ::close(std::exchange(in_.fds[1], -1));
    if (loop_.joinable()) loop_.join();
    runtime_.drain();
    runtime_.shutdown();
    handle_.reset();
    shell_.reset();
    over = true;
    reader.join();
    if (out_file_) std::fclose(out_file_);
  }
  void send(int id, const char* cmd) {
    const std::string line = fmt::format(R"({{"id":{},"cmd":"{}","args":{{}}}})", id, cmd) + "\n";
    ASSERT_EQ(::write(in_.fds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  // Whether `done` holds, waited for. The bound is for a fault only: each wait ends at once when
  // the shell is sound.
  template <class Done>
  static bool until(const Done& done) {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
    return done();
  }
  int answers() const { return out_.fds[0]; }
  HeadlessShell& shell() { return *shell_; }

 private:
  Pipe in_, out_;
  std::FILE* out_file_ = nullptr;
  Runtime runtime_{2};
  std::unique_ptr<HeadlessShell> shell_;
  std::optional<AppHandle> handle_;
  std::thread loop_;
};

TEST_F(HeadlessAnswerPipeDriven, AShortAnswerIsNotHeldBehindLongAnswersOnASmallPool) {
  start(64 << 10);
  send(1, "label_sheet_presets");
  send(2, "label_sheet_presets");
  // The driver reads no more than the first line before it asks for the sale: the pipe is full.
  LineReader reader{answers()};
  std::vector<std::string> lines{reader.next().value_or("")};
  const std::size_t before = shell().lines_handed_over_for_tests();
  send(3, "printers");
  // Until its answer is handed to the shell.
  EXPECT_TRUE(until([&] { return shell().lines_handed_over_for_tests() > before; }))
      << "the sale's command did not run while the long answers were read";

  // Everything else, in order; the short line before either long answer's end.
  std::map<int, std::size_t> ended;
  std::optional<std::size_t> short_at;
  std::map<int, std::string> joined;
  int piece_of = 0;
  for (std::size_t at = 0; ended.size() < 2 || !short_at; ++at) {
    if (at == lines.size()) {
      auto l = reader.next();
      ASSERT_TRUE(l.has_value()) << "the shell's output ended";
      lines.push_back(std::move(*l));
    }
    const std::string& l = lines[at];
    if (piece_of) {
      joined[piece_of] += l;
      piece_of = 0;
    } else if (l == R"({"id":3,"ok":true,"value":"sold"})") {
      short_at = at;
    } else if (l.find(R"(,"part":)") != std::string::npos) {
      piece_of = std::atoi(l.c_str() + 6);
    } else if (l.find(R"(,"parts":)") != std::string::npos) {
      ended[std::atoi(l.c_str() + 6)] = at;
    }
  }
  ASSERT_TRUE(short_at.has_value());
  EXPECT_LT(*short_at, ended.at(1));
  EXPECT_LT(*short_at, ended.at(2));
  EXPECT_TRUE(joined[1] == long_export_value());
  EXPECT_TRUE(joined[2] == long_export_value());
}

// The same for a driver that takes every answer as one line: two long answers, each longer than
// the pipe, are written whole and in order, yet their commands hold no worker while the driver
// reads, and the short answer asked while the first is written goes before the second begins.
TEST_F(HeadlessAnswerPipeDriven, AShortAnswerGoesBeforeTheWholeLongOnesBehindTheOneUnderWay) {
  start(0);
  send(1, "label_sheet_presets");
  send(2, "label_sheet_presets");
  // The first answer's line has begun and fills the pipe, which the driver reads no further yet.
  char first[4096];
  const ssize_t began = ::read(answers(), first, sizeof first);
  ASSERT_GT(began, 0);
  LineReader reader{answers(), std::string(first, static_cast<std::size_t>(began))};
  EXPECT_TRUE(until([] { return exports_made.load() == 2; }));
  send(3, "printers");
  // The sale's command runs and its answer waits for the output.
  EXPECT_TRUE(until([&] { return sales_made.load() == 1 && shell().lines_waiting_for_tests() > 0; }))
      << "the sale's command did not run while the long answers were read";

  std::vector<std::string> lines;
  for (int i = 0; i < 3; ++i) {
    auto l = reader.next();
    ASSERT_TRUE(l.has_value()) << "the shell's output ended";
    lines.push_back(std::move(*l));
  }
  // The two long ones in the order their commands ended, each its one line to the byte.
  const std::string whole_long = R"(,"ok":true,"value":)" + long_export_value() + "}";
  const bool one_first = lines[0].starts_with(R"({"id":1,)");
  EXPECT_TRUE(lines[0] == (one_first ? R"({"id":1)" : R"({"id":2)") + whole_long) << lines[0].substr(0, 80);
  EXPECT_EQ(lines[1], R"({"id":3,"ok":true,"value":"sold"})");
  EXPECT_TRUE(lines[2] == (one_first ? R"({"id":2)" : R"({"id":1)") + whole_long) << lines[2].substr(0, 80);
}

}  // namespace
}  // namespace pos
