// The headless shell's answers go out through a pipe wide enough that a long answer (a year's
// report) is not written in thousands of 64 KB turns, which a short answer behind it waits for.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "app/shell/headless_shell.hpp"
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
  short_writer.join();
  const auto lines = lines_until(p.fds[0], R"({"id":1,"ok":true,"parts":)");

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
}  // namespace
}  // namespace pos
