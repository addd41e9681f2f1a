// The big shop's first start after an upgrade: a copy of BIG_SHOP_DIR in the previous release's
// form (its documents in that release's schema, tests/support/previous_release_store.hpp: none of
// today's indexes, kept tables, triggers or version rows), then opened as the program starts: the
// store opened, its quick check, `app_info` answered. Then the indexes and kept figures made in the
// background while the till commits a sale every 20 ms, and the same commits alone once they are
// whole. Prints one line per figure (milliseconds), the sales beside the work also by its phase.
//
// BIG_SHOP_DIR must hold a complete big shop; the copy goes to BIG_SHOP_UPGRADE_DIR (default the
// same folder's name with "-upgrade") and is left there. BIG_SHOP_UPGRADE_AS_IS=1 opens the copy in
// the form it has (a shop of an older version) rather than in the previous release's form;
// BIG_SHOP_UPGRADE_IDLE=1 makes the kept figures with no sale committed beside them;
// BIG_SHOP_UPGRADE_FOR=seconds stops the background work after that long;
// BIG_SHOP_UPGRADE_BURSTS=BURST:PAUSE_MS sells beside it in bursts and pauses.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <fmt/core.h>
#include <sqlite3.h>

#include "bench/bench_spread.hpp"
#include "bench/big_shop/big_shop.hpp"
#include "core/store/backups.hpp"
#include "core/store/sqlite_setup.hpp"
#include "core/store/start_check.hpp"
#include "tests/support/previous_release_store.hpp"
#if __has_include("core/kept/kept_builds.hpp")
#include "core/kept/kept_builds.hpp"
#define BIG_SHOP_KEPT_BUILDS 1
#endif

namespace pos::bench {
namespace {

// What the background work is doing, as a sale sees it: named by what the work made last (a kept
// figure whole, a document index), so the sales beside one build's rows are told apart.
struct WorkPhase {
  std::mutex m;
  std::string last;
  std::string now() {
    const std::lock_guard l(m);
    return last.empty() ? std::string("before the first made") : "after " + last;
  }
  void ended(std::string_view what) {
    const std::lock_guard l(m);
    last = std::string(what);
  }
};

// Commits a sale every `gap` (or as `bursts` says) until `done` says stop (or `count` commits when
// given), each one's time added to `phases` under the phase it met, when given. Beside the
// background work the spread so far is printed every ten minutes, so a run stopped before its end
// still tells how the till fared.
std::vector<double> commit_sales(BigShop& shop, int& n, std::chrono::milliseconds gap, const std::atomic<bool>* done,
                                 int count, const TillBursts& bursts = {}, WorkPhase* phase = nullptr,
                                 PhaseSpreads* phases = nullptr) {
  std::vector<double> took;
  const auto began = Steady::now();
  auto next_report = began + std::chrono::minutes(10);
  while (done ? !done->load() : static_cast<int>(took.size()) < count) {
    if (done && Steady::now() >= next_report) {
      next_report += std::chrono::minutes(10);
      const Spread so_far = spread_of(took);
      std::printf("commit_sale beside it so far (%.0f s): median %.2f ms, p99 %.2f ms, longest %.2f ms (%zu commits)\n",
                  ms_since(began) / 1000, so_far.median, so_far.p99, so_far.longest, so_far.count);
      std::fflush(stdout);
    }
    // The store's lock taken and given back first: a long sale whose lock came at once waited
    // inside its own commit (the disk), not for a background run.
    const auto l0 = Steady::now();
    { auto g = lock_db(*shop.app->store); }
    const double lock_wait = ms_since(l0);
    const std::string met = phase ? phase->now() : std::string();
    const auto t0 = Steady::now();
    auto r = shop.call("commit_sale", big_shop_cash_sale(++n, 1000));
    took.push_back(ms_since(t0) + lock_wait);
    if (phases) phases->add(met, took.back());
    // A long wait is told with its time, to be found beside the background work's log lines.
    if (took.back() > 500) {
      const std::time_t at = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
      std::tm utc{};
      gmtime_r(&at, &utc);
      char when[32];
      std::strftime(when, sizeof when, "%H:%M:%S", &utc);
      std::fprintf(stderr, "commit_sale took %.0f ms (%.0f ms of it for the lock), ending at %s UTC\n", took.back(),
                   lock_wait, when);
    }
    if (!r) {
      std::fprintf(stderr, "commit_sale: %s\n", r.error().c_str());
      std::exit(1);
    }
    std::this_thread::sleep_for(bursts.on() ? bursts.gap_after(static_cast<std::int64_t>(took.size())) : gap);
  }
  return took;
}

}  // namespace
}  // namespace pos::bench

int main() {
  using namespace pos;
  using namespace pos::bench;
  const char* base = std::getenv("BIG_SHOP_DIR");
  if (!base || !std::filesystem::exists(std::filesystem::path(base) / "complete")) {
    std::fprintf(stderr, "BIG_SHOP_DIR must name a complete big shop\n");
    return 1;
  }
  const std::filesystem::path from(base);
  const char* to_env = std::getenv("BIG_SHOP_UPGRADE_DIR");
  const std::filesystem::path to = to_env ? std::filesystem::path(to_env) : std::filesystem::path(from.string() + "-upgrade");
  std::filesystem::remove_all(to);
  std::filesystem::create_directories(to);
  auto t0 = Steady::now();
  // BIG_SHOP_UPGRADE_AS_IS=1: the copy opened in the form it has, so a shop of an older version
  // (kept figures of older forms) is met as that version left it.
  const char* as_is = std::getenv("BIG_SHOP_UPGRADE_AS_IS");
  if (!as_is || std::string_view(as_is) != "1") {
    bench_must(previous_release::make_previous_copy(from / "pos.sqlite", to));
    std::filesystem::copy_file(from / "complete", to / "complete");
    std::printf("copied in the previous release's form: %.0f ms\n", ms_since(t0));
  } else {
    for (const char* name : {"pos.sqlite", "pos.sqlite-wal", "complete"}) {
      if (std::filesystem::exists(from / name)) std::filesystem::copy_file(from / name, to / name);
    }
  }
  // The copy's pages on the disk first: the open's first sync would otherwise wait for the whole
  // copy to be written out, which a shop opening its own store never does.
  ::sync();
  ::setenv("BIG_SHOP_DIR", to.c_str(), 1);
  // The shop's opening must leave the kept figures to the background, as the program does: that
  // work is what this measures.
  ::setenv("BIG_SHOP_WHOLE", "0", 1);

  // The start: the store opened (its kept figures made where the program makes them at open),
  // the start-up's quick check, the first answer.
  t0 = Steady::now();
  BigShop shop;
#ifdef BIG_SHOP_KEPT_BUILDS
  // BIG_SHOP_UPGRADE_AT_OPEN=1: the background builds' work done before the first answer, each in
  // one transaction, as the program did before it made them in the background.
  const bool at_open = std::getenv("BIG_SHOP_UPGRADE_AT_OPEN") && std::string_view(std::getenv("BIG_SHOP_UPGRADE_AT_OPEN")) == "1";
  while (at_open && !bench_must(advance_kept_builds(*shop.app->store, std::int64_t{1} << 40)).name.empty()) {
  }
#endif
  const double opened = ms_since(t0);
  if (auto problem = check_store_documents(*shop.app->store, start_check_connections())) {
    std::fprintf(stderr, "check: %s\n", problem->c_str());
    return 1;
  }
  auto info = shop.call("app_info", Json::object());
  const double first_answer = ms_since(t0);
  if (!info) {
    std::fprintf(stderr, "app_info: %s\n", info.error().c_str());
    return 1;
  }
  std::printf("store opened: %.0f ms\nfirst answer (open, quick check, app_info): %.0f ms\n", opened, first_answer);

  int n = 5'000'000;
#ifdef BIG_SHOP_KEPT_BUILDS
  if (!at_open) {
    // The kept figures in the background, the till committing beside them.
    // Set when the background work returns: made whole, or stopped by BIG_SHOP_UPGRADE_FOR.
    std::atomic<bool> ended{false};
    const auto b0 = Steady::now();
    // BIG_SHOP_UPGRADE_FOR=seconds: the background work stopped after that long, as a quit stops
    // it, where a full-size run would outlast the time at hand; the commits alone follow.
    const char* for_env = std::getenv("BIG_SHOP_UPGRADE_FOR");
    const double for_seconds = for_env ? std::atof(for_env) : 0;
    std::stop_source stop;
    WorkPhase phase;
    PhaseSpreads phases;
    std::thread builder([&] {
      run_kept_builds(*shop.app->store, pos::clock(), stop.get_token(), std::chrono::milliseconds(20),
                      std::chrono::milliseconds(1000), [&](std::string_view what) { phase.ended(what); });
      ended = true;
    });
    std::thread timer;
    if (for_seconds > 0) {
      timer = std::thread([&] {
        const auto until = b0 + std::chrono::duration<double>(for_seconds);
        while (!ended && Steady::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (!ended) {
          std::printf("background work stopped after %.0f s\n", ms_since(b0) / 1000);
          std::fflush(stdout);
          stop.request_stop();
        }
      });
    }
    // BIG_SHOP_UPGRADE_IDLE=1: no sale beside it, as on a till nobody sells at.
    const bool idle = std::getenv("BIG_SHOP_UPGRADE_IDLE") && std::string_view(std::getenv("BIG_SHOP_UPGRADE_IDLE")) == "1";
    // BIG_SHOP_UPGRADE_BURSTS=BURST:PAUSE_MS: the till sells as a shop does, in bursts and pauses.
    const TillBursts bursts = TillBursts::from(std::getenv("BIG_SHOP_UPGRADE_BURSTS"));
    if (!idle) std::printf("the till beside it: %s\n", bursts.said().c_str());
    const Spread beside =
        idle ? Spread{} : spread_of(commit_sales(shop, n, std::chrono::milliseconds(20), &ended, 0, bursts, &phase, &phases));
    builder.join();
    if (timer.joinable()) timer.join();
    std::printf("background work%s: %.0f ms\n", idle ? " (no sale beside it)" : "", ms_since(b0));
    if (!idle) {
      std::printf("commit_sale beside it: median %.2f ms, p99 %.2f ms, longest %.2f ms (%zu commits)\n", beside.median,
                  beside.p99, beside.longest, beside.count);
      for (const auto& [what, times] : phases.phases()) {
        const Spread p = spread_of(times);
        std::printf("commit_sale beside it, %s: median %.2f ms, p99 %.2f ms, longest %.2f ms (%zu commits)\n",
                    what.c_str(), p.median, p.p99, p.longest, p.count);
      }
    }
  }
#endif
  const Spread alone = spread_of(commit_sales(shop, n, std::chrono::milliseconds(20), nullptr, 300));
  std::printf("commit_sale alone: median %.2f ms, p99 %.2f ms, longest %.2f ms (%zu commits)\n", alone.median, alone.p99,
              alone.longest, alone.count);
  return 0;
}
