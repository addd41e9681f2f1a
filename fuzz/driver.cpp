// The entry of every fuzz target.
//
// Under AFL++ (RADIDEV_FUZZ_AFL): the program is built by g++ with its basic blocks reported to
// `__sanitizer_cov_trace_pc` (afl_coverage.cpp) and linked with AFL++'s runtime, which supplies
// the fork server and the persistent loop; the target's fixed state is built before the fork
// server starts, and each forked copy runs many inputs, read from standard input.
//
// Otherwise: a replay of the files and folders named on the command line (the kept corpus), then,
// with `--mutate N`, N inputs made from them by seeded random edits (`--seed S`): the same inputs on
// every run, so the tests can run a short fuzzing pass that fails the same way each time. An input
// that breaks a promise is written to `fuzz-crash-input` in the working folder before the program
// dies.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_target.hpp"

#ifdef RADIDEV_FUZZ_AFL
namespace {

std::string read_standard_input() {
  std::string bytes;
  char chunk[65536];
  for (ssize_t n; (n = ::read(0, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<std::size_t>(n));
  return bytes;
}

}  // namespace

extern "C" {
int __afl_persistent_loop(unsigned int max_runs);
void __afl_manual_init();
}
void afl_widen_coverage_map();  // afl_coverage.cpp

// afl-fuzz looks for these marks in the program to keep one copy for many inputs and to wait for
// the program to start its fork server itself.
__attribute__((used)) static const char kAflPersistentMark[] = "##SIG_AFL_PERSISTENT##";
__attribute__((used)) static const char kAflDeferredMark[] = "##SIG_AFL_DEFER_FORKSRV##";

int main() {
  fuzz_prepare();
  afl_widen_coverage_map();
  __afl_manual_init();
  // A copy runs at most this many inputs, so state a command leaves behind stays small.
  while (__afl_persistent_loop(1000)) {
    const std::string bytes = read_standard_input();
    fuzz_one(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  return 0;
}
#else
namespace {

// The input being run, for the signal handler.
const std::string* g_current_input = nullptr;

void keep_crash_input(int sig) {
  if (g_current_input) {
    const int fd = ::open("fuzz-crash-input", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      (void)!::write(fd, g_current_input->data(), g_current_input->size());
      ::close(fd);
    }
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Pieces that often change how a reader goes: JSON's structure, numbers at the edges of their
// types, escapes and broken UTF-8.
constexpr std::array<std::string_view, 24> kMutationTokens = {
    "{", "}", "[", "]", "\"", ":", ",", "null", "true", "false", "-0", "1e309", "-1e309", "18446744073709551616",
    "9007199254740993", "0.1", "\\u0000", "\\ud800", "\xc3", "\xff", "..", "%2e%2e", "\n", "\"\":"};

std::string mutate(const std::vector<std::string>& inputs, std::mt19937_64& random) {
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  std::string s = inputs[pick(inputs.size())];
  const int edits = 1 + static_cast<int>(pick(4));
  for (int e = 0; e < edits; ++e) {
    const std::size_t at = pick(s.size() + 1);
    switch (pick(7)) {
      case 0:  // flip a bit
        if (!s.empty()) s[std::min(at, s.size() - 1)] ^= static_cast<char>(1u << pick(8));
        break;
      case 1:  // a random byte in place
        if (!s.empty()) s[std::min(at, s.size() - 1)] = static_cast<char>(pick(256));
        break;
      case 2:  // remove a run
        s.erase(std::min(at, s.size()), 1 + pick(16));
        break;
      case 3:  // repeat a run
        if (!s.empty()) {
          const std::size_t from = std::min(at, s.size() - 1);
          const std::string run = s.substr(from, 1 + pick(32));
          s.insert(from, run);
        }
        break;
      case 4: {  // a token
        const auto token = kMutationTokens[pick(kMutationTokens.size())];
        s.insert(std::min(at, s.size()), token);
        break;
      }
      case 5: {  // the head of this input, the tail of another
        const std::string& other = inputs[pick(inputs.size())];
        s = s.substr(0, std::min(at, s.size())) + other.substr(pick(other.size() + 1));
        break;
      }
      default:  // a run of random bytes
        s.insert(std::min(at, s.size()), std::string(1 + pick(8), static_cast<char>(pick(256))));
        break;
    }
  }
  return s;
}

void run_input(const std::string& bytes) {
  g_current_input = &bytes;
  fuzz_one(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  g_current_input = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  long mutations = 0;
  unsigned long long seed = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--mutate" && i + 1 < argc) {
      mutations = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (fs::is_directory(argv[i])) {
      for (const auto& e : fs::recursive_directory_iterator(argv[i])) {
        if (e.is_regular_file()) files.push_back(e.path());
      }
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "no inputs\n");
    return 2;
  }
  std::sort(files.begin(), files.end());
  for (int sig : {SIGILL, SIGTRAP, SIGSEGV, SIGBUS, SIGABRT, SIGFPE}) ::signal(sig, keep_crash_input);
  fuzz_prepare();
  std::vector<std::string> inputs;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    run_input(inputs.back());
  }
  std::mt19937_64 random(seed);
  for (long n = 0; n < mutations; ++n) run_input(mutate(inputs, random));
  std::printf("%zu kept inputs and %ld edited ones ran\n", inputs.size(), mutations);
  return 0;
}
#endif
