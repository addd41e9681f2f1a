// The headless shell's answers go out through a pipe wide enough that a long answer (a year's
// report) is not written in thousands of 64 KB turns, which a short answer behind it waits for.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "app/shell/headless_shell.hpp"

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

}  // namespace
}  // namespace pos
