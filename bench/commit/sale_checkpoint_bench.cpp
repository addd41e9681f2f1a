// The sale's commit and the write-ahead log's checkpoint. A shop of 100,000 products (a batch each)
// and SALE_CKPT_PAST_SALES past sales (default 300,000); then SALE_CKPT_SALES sales (default 300,
// after 20 to warm up) committed through the dispatch one every 20 ms, as a till sells. Prints the
// commits' median, 99th percentile and longest (milliseconds of wall time), and the log's pages.
//
// SALE_CKPT_MODE picks who checkpoints the log:
//   store   the store as it opens (the default);
//   writer  the writer's own commit, once the log holds 1,000 pages, as SQLite's automatic
//           checkpoint does it: a hook of the same effect in its place tells which commits ran one
//           and how long the checkpoint took;
//   off     nobody (the log grows for the whole run): the commit without any checkpoint.
// BENCH_DIR is where the shop's folder goes (removed at the end).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_spread.hpp"
#include "bench/sales/bench_till.hpp"

namespace {

using namespace pos;
using bench::bench_must;
using Steady = std::chrono::steady_clock;

int env_count(const char* name, int fallback) {
  const char* v = std::getenv(name);
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}

using pos::bench::ms_since;
using pos::bench::Spread;
using pos::bench::spread_of;
void print_spread(const char* what, const Spread& s) {
  std::printf("%s: median %.2f ms, p99 %.2f ms, longest %.2f ms (%zu commits)\n", what, s.median, s.p99, s.longest,
              s.count);
}

// What the writer's hook saw in the commit just made ("writer" mode).
struct WriterCheckpoints {
  bool ran = false;
  double took_ms = 0;
  int frames = 0;
};

// SQLite's automatic checkpoint as its own hook does it (a passive checkpoint of the commit's
// database once the log holds 1,000 pages), with its time kept.
int checkpoint_in_commit(void* arg, sqlite3* db, const char* name, int frames) {
  auto* seen = static_cast<WriterCheckpoints*>(arg);
  seen->frames = frames;
  if (frames >= 1000) {
    const auto t0 = Steady::now();
    (void)sqlite3_wal_checkpoint(db, name);
    seen->ran = true;
    seen->took_ms = ms_since(t0);
  }
  return SQLITE_OK;
}
// The frame count alone ("off" mode).
int count_frames(void* arg, sqlite3*, const char*, int frames) {
  static_cast<WriterCheckpoints*>(arg)->frames = frames;
  return SQLITE_OK;
}

}  // namespace

int main() {
  const char* mode_env = std::getenv("SALE_CKPT_MODE");
  const std::string mode = mode_env ? mode_env : "store";
  if (mode != "store" && mode != "writer" && mode != "off") {
    std::fprintf(stderr, "SALE_CKPT_MODE is store, writer or off\n");
    return 1;
  }
  constexpr int kProducts = 100'000;
  const int past = env_count("SALE_CKPT_PAST_SALES", 300'000);
  const int sales = env_count("SALE_CKPT_SALES", 300);
  constexpr int kWarmUp = 20;

  bench::BenchTill till("sale-checkpoint");
  const auto b0 = Steady::now();
  till.add_products(kProducts);
  till.add_past_sales(past);
  std::printf("shop made (%d products, %d past sales): %.0f s\n", kProducts, past, ms_since(b0) / 1000);

  WriterCheckpoints seen;
  {
    auto g = lock_db(*till.app->store);
    // The shop's making left a long log: checkpointed once, as any store's start finds it.
    bench_must(g->execute_batch("PRAGMA wal_checkpoint(TRUNCATE);"));
    sqlite3* writer = g->handle();
    if (mode == "writer") {
      (void)sqlite3_wal_hook(writer, checkpoint_in_commit, &seen);
    } else if (mode == "off") {
      (void)sqlite3_wal_hook(writer, count_frames, &seen);
    }
    // "store": the hook the store set is left in place.
  }

  std::vector<double> all, with_checkpoint, without_checkpoint, checkpoints;
  int most_frames = 0;
  for (int i = 0; i < kWarmUp + sales; ++i) {
    seen.ran = false;
    const auto t0 = Steady::now();
    auto r = till.call("commit_sale", Json{{"input", bench::ten_line_sale(i, kProducts)}});
    const double took = ms_since(t0);
    if (!r) {
      std::fprintf(stderr, "commit_sale: %s\n", r.error().c_str());
      return 1;
    }
    most_frames = std::max(most_frames, seen.frames);
    if (i >= kWarmUp) {
      all.push_back(took);
      (seen.ran ? with_checkpoint : without_checkpoint).push_back(took);
      if (seen.ran) checkpoints.push_back(seen.took_ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::printf("mode %s\n", mode.c_str());
  print_spread("commit_sale", spread_of(all));
  if (mode == "writer") {
    print_spread("commit_sale with the checkpoint in it", spread_of(with_checkpoint));
    print_spread("commit_sale without", spread_of(without_checkpoint));
    print_spread("the checkpoint alone", spread_of(checkpoints));
  } else if (mode == "off") {
    std::printf("the log's most pages after a commit: %d\n", most_frames);
  }
  return 0;
}
