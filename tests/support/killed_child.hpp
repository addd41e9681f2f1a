#pragma once
// A start of the program killed part way, for the tests that check what the next start makes of
// it: a child process runs `first` and reports its one byte through a pipe, goes on with `rest`,
// and is killed `after` the report (SIGKILL, no clean end). The child never returns into the test.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>

namespace pos::test {

// The byte the child reported, or none when it ended or failed before its report.
inline std::optional<char> run_killed_after_report(const std::function<char()>& first, const std::function<void()>& rest,
                                                   std::chrono::milliseconds after = std::chrono::milliseconds(0)) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return std::nullopt;
  }
  if (child == 0) {
    close(fds[0]);
    const char said = first();
    if (write(fds[1], &said, 1) != 1) _exit(3);
    rest();
    _exit(0);
  }
  close(fds[1]);
  char said = 0;
  const bool reported = read(fds[0], &said, 1) == 1;
  close(fds[0]);
  if (reported && after.count() > 0) usleep(static_cast<useconds_t>(after.count()) * 1000);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  return reported ? std::optional<char>(said) : std::nullopt;
}

}  // namespace pos::test
