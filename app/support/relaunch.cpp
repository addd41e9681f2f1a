/*
 * Replaces the running process image through exec, so the process id stays and a return means
 * failure. A function set beforehand runs instead of the exec, and a mutex guards that shared
 * slot.
 */
#include "app/support/relaunch.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

namespace pos {
namespace {

std::mutex g_mutex;
Relauncher g_relauncher;

// exec of /proc/self/exe with the arguments of /proc/self/cmdline: no shell and no search path.
std::string exec_self() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  // Each argument ends in a NUL: "a\0\0b\0" gives "a", "" and "b", so empty arguments survive.
  for (std::size_t start = 0; start < raw.size();) {
    const std::size_t end = raw.find('\0', start);
    args.push_back(raw.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (args.empty()) args.emplace_back("radidev-pos");
  std::vector<char*> argv;
  // These pointers reach into args, which must stay unchanged until the exec.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A successful exec discards unwritten stdio buffers.
  std::fflush(nullptr);
  execv("/proc/self/exe", argv.data());
  return std::strerror(errno);
}

}  // namespace

void set_relauncher(Relauncher r) {
  std::lock_guard lock(g_mutex);
  g_relauncher = std::move(r);
}

std::string relaunch_program() {
  Relauncher r;
  {
    // Copied under the lock but called after it, so a relauncher may itself call set_relauncher.
    std::lock_guard lock(g_mutex);
    r = g_relauncher;
  }
  return r ? r() : exec_self();
}

}  // namespace pos
