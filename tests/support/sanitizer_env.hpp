#pragma once
// A program a test starts with an environment of its own keeps the sanitizers' settings the test
// run was given (where reports go, the leak and race suppressions, GLib's allocator for the leak
// checker), so that in `make sanitize` and `make tsan` its reports land beside the others and a
// fault of ours in it is reported like one in the test itself.
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace pos::test {

inline void keep_sanitizer_options(std::vector<std::string>& env) {
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "G_SLICE"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
}

// What the sanitizers wrote about process `pid` where their settings send reports (log_path=P
// writes P.<pid>), its first `limit` bytes; empty when they wrote nothing there.
inline std::string sanitizer_report_of(pid_t pid, std::size_t limit = 8192) {
  std::string out;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    if (!value) continue;
    const std::string_view options = value;
    for (std::size_t at = 0; at <= options.size();) {
      const std::size_t end = std::min(options.find(':', at), options.size());
      const std::string_view option = options.substr(at, end - at);
      at = end + 1;
      if (!option.starts_with("log_path=")) continue;
      std::ifstream in(std::string(option.substr(9)) + "." + std::to_string(pid), std::ios::binary);
      out.append(std::istreambuf_iterator<char>(in), {});
    }
  }
  if (out.size() > limit) out.resize(limit);
  return out;
}

// A wait status as a reader would say it: "exit code 23", "signal 9".
inline std::string wait_status_text(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

}  // namespace pos::test
