#pragma once
// A program run beside this one: started from an argument vector (never through a shell), its
// standard output discarded and its standard error handed to the caller as a pipe, asked to die
// with this program. Letting go of it ends it: a polite signal, then a hard one after a short
// wait, and it is always reaped.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pos {

// A file descriptor owned by one object.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd();
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

struct ChildStart {
  std::filesystem::path program;
  std::vector<std::string> args;                               // after the program's own name
  std::vector<std::pair<std::string, std::string>> added_env;  // on top of this program's own
};

class ChildProcess {
 public:
  // The running program and the read end of its standard error, or the system's error text.
  static std::expected<std::pair<std::shared_ptr<ChildProcess>, OwnedFd>, std::string> start(const ChildStart& how);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Whether it has ended (and is reaped).
  bool exited();

  // How long it has after the polite signal.
  static constexpr std::chrono::milliseconds kGrace{500};

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  bool reaped_ = false;
};

}  // namespace pos
