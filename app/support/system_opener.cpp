// The system opener: xdg-open with the path as its one argument, started without a shell so no
// character of the path is ever read as shell syntax.
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <thread>

#include "app/shell/shell.hpp"

extern char** environ;

namespace pos {
namespace {

class XdgOpener final : public Opener {
 public:
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
    std::string program = "xdg-open";
    std::string arg = path.string();
    char* argv[] = {program.data(), arg.data(), nullptr};
    pid_t pid = -1;
    if (int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ); rc != 0) {
      return std::unexpected(std::string(std::strerror(rc)));
    }
    // The file manager may outlive the call; reap the child without making the command wait.
    std::thread([pid] {
      int status = 0;
      waitpid(pid, &status, 0);
    }).detach();
    return {};
  }
};

}  // namespace

Opener& system_opener() {
  static XdgOpener opener;
  return opener;
}

}  // namespace pos
