// The first start after an upgrade, program against program: a store in the previous release's
// form (tests/support/previous_release_store.hpp), copied afresh for each start, opened by each
// given program in turn as the shop starts it (its headless shell), the time to its first answer
// (`app_info`: the store opened, the start's check, the answer) taken from the moment it was
// started. With PREVIOUS_START_SUMMARY=seconds, a year's `sales_summary` is then asked every 10 s
// from 30 s after the first answer until that long after it, each answer's time printed with a
// digest of its bytes (the same digest throughout: the same answer while the background work
// runs as after it). With PREVIOUS_START_WHOLE=1 the program is then left to run until its log says
// the background work is done (every document index made, every kept figure whole), and the time
// from the first answer to that is printed with each index's and figure's own from the log. Prints
// one line per figure (milliseconds); the program is killed after its last answer or the end of
// its background work (a quit would make its backup first). The previous release has no background
// work: name today's programs alone with PREVIOUS_START_WHOLE.
//
//   previous_release_start SHOP STORE_DIR NAME=PROGRAM...
//
// SHOP is `till:N` (N one-line till sales), `movements:N` (N sales each with its stock movement,
// N products) or `copy:DIR` (the store of DIR, e.g. a complete big shop, in the previous form).
// STORE_DIR keeps the store made (its "complete" mark says it is whole) between runs; each start
// opens a copy of it in STORE_DIR-run (the last one is left there, its program's log in
// program.log). PREVIOUS_START_ROUNDS (default 3) starts of each program,
// the programs in turn.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "bench/bench_store_dirs.hpp"
#include "tests/support/previous_release_store.hpp"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

double ms_between(Steady::time_point a, Steady::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// One program started on a data folder, its standard input and output joined to this one.
class Started {
 public:
  Started(const std::string& program, const fs::path& data) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) std::exit(2);
    began_ = Steady::now();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      const int err = open((data / "program.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      close(in[1]);
      close(out[0]);
      setenv("RADIDEV_POS_DATA", data.c_str(), 1);
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Started() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(to_);
    close(from_);
  }
  Steady::time_point began() const { return began_; }

  // Sends a call and waits for its answer line; the time it came and the line.
  std::pair<Steady::time_point, std::string> ask(int id, const std::string& cmd, const std::string& args) {
    const std::string line = fmt::format(R"({{"id":{},"cmd":"{}","args":{}}})", id, cmd, args) + "\n";
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::exit(3);
    const std::string mark = fmt::format(R"({{"id":{},)", id);
    for (;;) {
      auto nl = buffer_.find('\n');
      while (nl != std::string::npos) {
        std::string got = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (got.starts_with(mark)) return {Steady::now(), std::move(got)};
        nl = buffer_.find('\n');
      }
      char chunk[65536];
      const ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0) {
        std::fprintf(stderr, "the program ended before it answered %s\n", cmd.c_str());
        std::exit(4);
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
  Steady::time_point began_;
};

// Waits until the program's log says its background work is done, then prints the time since
// `answered` and each index's and kept figure's own time the log gives.
void wait_for_whole(const std::string& name, int round, const fs::path& log, Steady::time_point answered) {
  constexpr std::string_view kDone = "kept figures: all whole after ";
  for (;;) {
    std::ifstream in(log);
    std::string line;
    std::vector<std::string> parts;
    bool done = false;
    while (std::getline(in, line)) {
      const auto at = line.find("kept_builds: ");
      if (at == std::string::npos) continue;
      const std::string said = line.substr(at + 13);
      if (said.find("made in the background in ") != std::string::npos || said.find(": whole, rows") != std::string::npos) {
        parts.push_back(said);
      }
      if (said.starts_with(kDone)) done = true;
    }
    if (done) {
      std::printf("%s round %d: background work done %.1f s after the first answer\n", name.c_str(), round,
                  ms_between(answered, Steady::now()) / 1000);
      for (const std::string& part : parts) std::printf("%s round %d:   %s\n", name.c_str(), round, part.c_str());
      std::fflush(stdout);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

void make_store(const std::string& shop, const fs::path& dir) {
  if (fs::exists(dir / "complete")) return;
  const auto t0 = Steady::now();
  const auto colon = shop.find(':');
  const std::string kind = shop.substr(0, colon), what = colon == std::string::npos ? "" : shop.substr(colon + 1);
  using namespace pos::previous_release;
  if (kind == "copy") {
    pos::bench::bench_must(make_previous_copy(fs::path(what) / pos::kStoreFileName, dir));
  } else if (kind == "till" || kind == "movements") {
    const int n = std::atoi(what.c_str());
    PreviousShop s;
    s.sales = n;
    s.movements = kind == "movements";
    s.products = s.movements ? n : 1000;
    pos::bench::bench_must(make_previous_store(dir, s));
  } else {
    std::fprintf(stderr, "SHOP is till:N, movements:N or copy:DIR\n");
    std::exit(1);
  }
  std::ofstream(dir / "complete") << "made\n";
  std::printf("previous-form store made: %.0f ms, %.1f MB\n", ms_between(t0, Steady::now()),
              static_cast<double>(fs::file_size(dir / pos::kStoreFileName)) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "previous_release_start SHOP STORE_DIR NAME=PROGRAM...\n");
    return 1;
  }
  const fs::path dir(argv[2]);
  make_store(argv[1], dir);
  const char* rounds_env = std::getenv("PREVIOUS_START_ROUNDS");
  const int rounds = rounds_env ? std::max(std::atoi(rounds_env), 1) : 3;
  const char* summary_env = std::getenv("PREVIOUS_START_SUMMARY");
  const int summary_for = summary_env ? std::atoi(summary_env) : 0;
  const char* whole_env = std::getenv("PREVIOUS_START_WHOLE");
  const bool until_whole = whole_env && std::string(whole_env) == "1";
  const fs::path run = dir.string() + "-run";
  for (int round = 0; round < rounds; ++round) {
    for (int p = 3; p < argc; ++p) {
      const std::string arg = argv[p];
      const auto eq = arg.find('=');
      const std::string name = arg.substr(0, eq), program = arg.substr(eq + 1);
      fs::remove_all(run);
      fs::create_directories(run);
      for (const char* file : {"pos.sqlite", "pos.sqlite-wal"}) {
        if (fs::exists(dir / file)) fs::copy_file(dir / file, run / file);
      }
      // The copy on the disk first: the open's first sync would otherwise wait for the whole copy
      // to be written out, which a shop opening its own store never does.
      ::sync();
      Started started(program, run);
      const auto [answered, info] = started.ask(1, "app_info", "{}");
      if (info.find(R"("ok":true)") == std::string::npos) {
        std::fprintf(stderr, "%s app_info: %s\n", name.c_str(), info.c_str());
        return 1;
      }
      std::printf("%s round %d: first answer %.0f ms\n", name.c_str(), round + 1, ms_between(started.began(), answered));
      std::fflush(stdout);
      for (int at = 30, id = 2; summary_for > 0 && at <= summary_for; at += 10, ++id) {
        std::this_thread::sleep_until(answered + std::chrono::seconds(at));
        const auto asked = Steady::now();
        const auto [came, summary] = started.ask(id, "sales_summary", R"({"from":"2025-01-01","to":"2025-12-31"})");
        std::printf("%s round %d: sales_summary at %.0f s: %.0f ms, answer %016zx%s\n", name.c_str(), round + 1,
                    ms_between(answered, asked) / 1000, ms_between(asked, came), std::hash<std::string>{}(summary.substr(summary.find(','))),
                    summary.find(R"("ok":true)") == std::string::npos ? " (refused)" : "");
        std::fflush(stdout);
      }
      if (until_whole) wait_for_whole(name, round + 1, run / "program.log", answered);
    }
  }
  return 0;
}
