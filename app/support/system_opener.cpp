// The system opener: xdg-open with the path or address as its one argument, started without a
// shell so no character of it is ever read as shell syntax.
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <thread>

#include "app/shell/shell.hpp"

extern char** environ;

namespace pos {
namespace {

// Starts xdg-open on `arg`; the spawn's error text when it cannot be started.
std::expected<void, std::string> run_xdg_open(std::string arg) {
  std::string program = "xdg-open";
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = -1;
  if (int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ); rc != 0) {
    return std::unexpected(std::string(std::strerror(rc)));
  }
  // The file manager or browser may outlive the call; reap the child without making the command wait.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return {};
}

class XdgOpener final : public Opener {
 public:
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
    return run_xdg_open(path.string());
  }
  std::expected<void, std::string> open_url(const std::string& url) override { return run_xdg_open(url); }
};

}  // namespace

Opener& system_opener() {
  static XdgOpener opener;
  return opener;
}

}  // namespace pos
