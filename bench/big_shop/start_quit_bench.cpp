// The start and the quit of the big shop (BIG_SHOP_DIR, built by big_shop_bench), side by side with
// the same store with every kept table, index and trigger dropped and the version rows gone, so
// the documents alone remain. Each round copies the shop twice; the program opens both copies
// (opening puts back whatever kept figures are missing, so the second copy's are dropped after its
// open, through the program's own connection, and the file vacuumed), then times on each:
//   start: the start-up's quick check of the tables a backup keeps, then `app_info` answered;
//   the whole file's quick check that the program then runs in the background (timed apart);
//   quit:  the "quit" backup (the copy and its full check).
// Prints each round's times and the ratios of the medians (kept / documents alone).
// START_QUIT_ROUNDS: how many rounds (1); START_QUIT_NO_QUIT=1: the start alone; START_QUIT_CACHE:
// see `settle_cache`; START_QUIT_ALONE_VACUUM: see `drop_kept`.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "bench/big_shop/big_shop.hpp"
#include "core/kept/kept_left_out.hpp"
#include "core/store/backups.hpp"
#include "core/store/start_check.hpp"

namespace pos::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Drops everything the store keeps beside its documents, as a backup leaves it out, and gives the
// freed pages back.
void drop_kept(Connection& c) {
  bench_must(c.execute_batch("BEGIN"));
  bench_must(drop_kept_figures(c));
  bench_must(c.execute_batch("COMMIT;"));
  // START_QUIT_ALONE_VACUUM=0: the documents' pages left where they are in the file, as in the
  // copy as kept, rather than written out afresh in order.
  const char* vacuum = std::getenv("START_QUIT_ALONE_VACUUM");
  if (!vacuum || std::string_view(vacuum) != "0") bench_must(c.execute_batch("VACUUM;"));
}

// START_QUIT_CACHE=cold: the file's pages put out of the system's cache before the start, as after
// the computer's own start; warm: every page read once before, as when the program starts again.
// Either way both copies begin alike (one just written by a copy, the other by a vacuum).
void settle_cache(const fs::path& file) {
  const char* mode = std::getenv("START_QUIT_CACHE");
  if (!mode) return;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  if (std::string_view(mode) == "cold") {
    ::fsync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  } else if (std::string_view(mode) == "warm") {
    std::vector<char> chunk(1 << 20);
    while (::read(fd, chunk.data(), chunk.size()) > 0) {
    }
  }
  ::close(fd);
}

struct Timed {
  double start_ms = 0;
  double whole_check_ms = 0;
  double quit_ms = 0;
  std::uint64_t file_bytes = 0;
};

Timed run_copy(const fs::path& shop, const fs::path& dir, bool documents_alone) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const char* f : {"pos.sqlite", "pos.sqlite-wal"}) {
    if (!fs::exists(shop / f)) continue;
    fs::copy_file(shop / f, dir / f);
    // The original's pages out of the system's cache, where the copy's should be.
    if (const int fd = ::open((shop / f).c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      ::close(fd);
    }
  }
  BigShopQuietShell shell;
  Runtime runtime{1};
  AppHandle handle{shell, runtime};
  auto app = std::make_shared<App>();
  app->store = std::shared_ptr<Store>(bench_must(open_store(dir)));
  app->data_dir = dir;
  app->set_business_id("b1");
  handle.manage(app);
  if (documents_alone) {
    auto g = lock_db(*app->store);
    drop_kept(*g);
  }
  Timed out;
  {
    auto g = lock_db(*app->store);
    bench_must(g->execute_batch("PRAGMA wal_checkpoint(TRUNCATE);"));
  }
  out.file_bytes = fs::file_size(dir / "pos.sqlite");
  settle_cache(dir / "pos.sqlite");
  const auto started = Clock::now();
  if (auto problem = check_store_documents(*app->store, start_check_connections())) {
    std::fprintf(stderr, "quick check: %s\n", problem->c_str());
    std::exit(1);
  }
  const CommandInfo* info = find_command("app_info");
  const auto handler = command_handler("app_info");
  CommandCall call{"app_info", Json::object(), {}};
  auto args = read_arguments(*info, handle, call);
  if (!args || !handler(handle, app, *args)) {
    std::fprintf(stderr, "app_info failed\n");
    std::exit(1);
  }
  out.start_ms = ms_since(started);
  const auto whole_started = Clock::now();
  if (const auto whole = check_store_whole(app->store->path(), {}); whole.problem) {
    std::fprintf(stderr, "whole check: %s\n", whole.problem->c_str());
    std::exit(1);
  }
  out.whole_check_ms = ms_since(whole_started);
  if (const char* no_quit = std::getenv("START_QUIT_NO_QUIT"); no_quit && std::string_view(no_quit) == "1") {
    // The start alone: no backup's copy beside the store, where the disk has no room for one.
    app->store.reset();
    fs::remove_all(dir);
    return out;
  }
  const auto quitting = Clock::now();
  auto made = backup_store(*app->store, dir, "quit");
  if (!made) {
    std::fprintf(stderr, "quit backup: %s\n", made.error().text.c_str());
    std::exit(1);
  }
  out.quit_ms = ms_since(quitting);
  app->store.reset();
  fs::remove_all(dir);
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace
}  // namespace pos::bench

int main() {
  using namespace pos::bench;
  const char* base = std::getenv("BIG_SHOP_DIR");
  if (!base || !fs::exists(fs::path(base) / "complete")) {
    std::fprintf(stderr, "BIG_SHOP_DIR must name a complete big shop (made by big_shop_bench)\n");
    return 1;
  }
  const fs::path shop(base);
  const fs::path work = shop.parent_path() / (shop.filename().string() + "-start-quit");
  const char* rounds_env = std::getenv("START_QUIT_ROUNDS");
  const int rounds = rounds_env ? std::max(1, std::atoi(rounds_env)) : 1;
  std::vector<double> kept_start, kept_quit, alone_start, alone_quit;
  std::printf("%-8s %-16s %12s %12s %16s %12s\n", "round", "store", "file MB", "start ms", "whole check ms",
              "quit ms");
  for (int r = 0; r < rounds; ++r) {
    for (const bool alone : {false, true}) {
      const auto t = run_copy(shop, work / (alone ? "alone" : "kept"), alone);
      (alone ? alone_start : kept_start).push_back(t.start_ms);
      (alone ? alone_quit : kept_quit).push_back(t.quit_ms);
      std::printf("%-8d %-16s %12.1f %12.1f %16.1f %12.1f\n", r + 1, alone ? "documents alone" : "as kept",
                  static_cast<double>(t.file_bytes) / 1e6, t.start_ms, t.whole_check_ms, t.quit_ms);
      std::fflush(stdout);
    }
  }
  fs::remove_all(work);
  std::printf("ratio (as kept / documents alone, medians): start %.2f, quit %.2f\n",
              median(kept_start) / median(alone_start), median(kept_quit) / median(alone_quit));
  return 0;
}
