/*
 * Starts a program with fork and execve and ends it when its last holder lets go. Two pipes join
 * parent and child: one becomes the child's standard error and is returned to the caller, the
 * other tells the parent whether exec succeeded. Once the child is reaped, `reaped_` keeps its pid
 * from being waited for or signalled again.
 */
#include "app/local_shop/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace pos {
namespace {

std::string errno_text(int e) { return std::generic_category().message(e); }

// Writes the whole of an int; only async-signal-safe calls (used in the child before exec).
void write_errno(int fd, int e) {
  const char* p = reinterpret_cast<const char*>(&e);
  std::size_t left = sizeof e;
  while (left > 0) {
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
    const ssize_t n = ::write(fd, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  // Without this test, moving an object onto itself would close its own descriptor.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::pair<std::shared_ptr<ChildProcess>, OwnedFd>, std::string> ChildProcess::start(const ChildStart& how) {
  // Everything the child needs is made before the fork: after it, only system calls.
  const std::string program = how.program.string();
  std::vector<std::string> arg_texts;
  arg_texts.push_back(how.program.filename().string());
  arg_texts.insert(arg_texts.end(), how.args.begin(), how.args.end());
  // Pointers are gathered only once `arg_texts` is complete: a later push_back could move the
  // strings and leave them dangling.
  std::vector<char*> argv;
  for (auto& a : arg_texts) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_texts;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : how.added_env) {
      // The '=' must follow the name directly: adding PATH drops "PATH=/bin" but keeps "PATHS=x".
      if (entry.starts_with(name) && entry.size() > name.size() && entry[name.size()] == '=') replaced = true;
    }
    if (!replaced) env_texts.emplace_back(entry);
  }
  for (const auto& [name, value] : how.added_env) env_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);

  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
  OwnedFd err_read(err_pipe[0]);
  OwnedFd err_write(err_pipe[1]);
  int exec_pipe[2];  // carries exec's errno back; closed by a successful exec
  if (::pipe2(exec_pipe, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
  OwnedFd exec_read(exec_pipe[0]);
  OwnedFd exec_write(exec_pipe[1]);
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return std::unexpected(errno_text(errno));
  OwnedFd dev_null(null_fd);
  // Taken before the fork so the child can compare it with its own parent.
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(errno_text(errno));
  if (pid == 0) {
    // A tunnel left running after the program ended would keep the shop published.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before the prctl call, its death signal would never come; a changed
    // parent pid shows that case.
    if (::getppid() != parent) ::_exit(127);
    // A blocked mask and an ignored SIGPIPE would both survive exec, so the new program is given
    // the defaults.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    // The copies made by dup2 do not carry close-on-exec, so they outlive exec while the originals
    // close.
    if (::dup2(null_fd, 0) < 0 || ::dup2(null_fd, 1) < 0 || ::dup2(err_pipe[1], 2) < 0) {
      write_errno(exec_pipe[1], errno);
      ::_exit(127);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    // Reached only when execve failed, as it does not return on success.
    write_errno(exec_pipe[1], errno);
    ::_exit(127);
  }
  // The parent's write ends must go: with this one open the read below would never see the end of
  // the pipe, and with the next the caller would never see the end of standard error.
  exec_write = OwnedFd();
  err_write = OwnedFd();
  auto child = std::shared_ptr<ChildProcess>(new ChildProcess(pid));
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(exec_read.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  // A whole int is the child's errno; zero bytes mean exec closed the pipe and the program runs.
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    child.reset();  // reaps it
    return std::unexpected(errno_text(child_errno));
  }
  return std::pair{std::move(child), std::move(err_read)};
}

bool ChildProcess::exited() {
  if (reaped_) return true;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  // waitpid gives 0 while the child runs. ECHILD means there is no such child left to wait for,
  // which counts as ended.
  if (r == pid_ || (r < 0 && errno == ECHILD)) reaped_ = true;
  return reaped_;
}

ChildProcess::~ChildProcess() {
  // A reaped pid may already belong to another process, so no signal is sent after this.
  if (exited()) return;
  ::kill(pid_, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + kGrace;
  // Looks every 10 ms for up to 500 ms; the thread that drops the last holder waits here
  // meanwhile.
  while (std::chrono::steady_clock::now() < until) {
    if (exited()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  int status = 0;
  // SIGKILL cannot be ignored, so this wait blocks until the child is reaped, starting again when
  // a signal interrupts it.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

}  // namespace pos
