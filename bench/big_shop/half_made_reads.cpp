// The back-office reads of a store of the previous release just after the upgrade, while its kept
// figures are not whole (each read then answers from the documents for what is not made yet): a
// fresh copy of STORE_DIR (a store in the previous release's form, as
// bench/big_shop/previous_release_start.cpp makes it) opened by today's code as the program opens
// it, its background work held where this says, and each read of bench/big_shop/upgrade_read_cases.hpp
// asked through the dispatch. The same reads on the previous release's program:
// previous_release_start with PREVIOUS_START_READS. Prints one line per read (milliseconds).
//
//   half_made_reads STORE_DIR
//
// HALF_MADE_INDEXES=0 leaves the documents' indexes the open left to the background unmade (by
// default they are made first, as the background work makes them before the lists' figures).
// HALF_MADE_UNTIL=build:fraction runs the background work until that build has passed that share
// of its source's rows (e.g. sale_list_rows:0.5; the builds before it made whole); by default
// every build stays where the open left it. HALF_MADE_CALLS (3) calls of each read;
// HALF_MADE_CASES=text times only the reads whose name holds it; HALF_MADE_ANSWERS=1 prints each read's
// first answer (its first 2,000 bytes). HALF_MADE_STATEMENTS=1 prints
// each SQL statement a read ran on the store's readers with its time (the reader's own trace).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <sqlite3.h>

#include "bench/bench_spread.hpp"
#include "bench/big_shop/big_shop.hpp"
#include "bench/big_shop/upgrade_read_cases.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/store/document_indexes.hpp"
#include "core/store/sqlite_setup.hpp"

namespace {
// The connection the statements' plans are asked on (HALF_MADE_STATEMENTS).
sqlite3* plans = nullptr;
}  // namespace

int main(int argc, char** argv) {
  using namespace pos;
  using namespace pos::bench;
  namespace fs = std::filesystem;
  if (argc < 2 || !fs::exists(fs::path(argv[1]) / "complete")) {
    std::fprintf(stderr, "half_made_reads STORE_DIR (a complete store in the previous release's form)\n");
    return 1;
  }
  const fs::path from(argv[1]);
  const fs::path to = from.string() + "-half";
  fs::remove_all(to);
  fs::create_directories(to);
  for (const char* name : {"pos.sqlite", "pos.sqlite-wal", "complete"}) {
    if (fs::exists(from / name)) fs::copy_file(from / name, to / name);
  }
  ::setenv("BIG_SHOP_DIR", to.c_str(), 1);
  ::setenv("BIG_SHOP_WHOLE", "0", 1);
  BigShop shop;
  Store& store = *shop.app->store;

  const auto t0 = Steady::now();
  if (const char* v = std::getenv("HALF_MADE_INDEXES"); !v || std::string_view(v) != "0") {
    while (bench_must(make_next_document_index(store))) {
    }
  }
  if (const char* until = std::getenv("HALF_MADE_UNTIL")) {
    const std::string stop_at(until);  // "build" or "build:share of its rows"
    const auto colon = stop_at.find(':');
    const std::string name = stop_at.substr(0, colon);
    const double share = colon == std::string::npos ? 1.0 : std::atof(stop_at.c_str() + colon + 1);
    for (;;) {
      const auto step = bench_must(advance_kept_builds(store, 20'000));
      if (step.name.empty()) break;
      if (step.name == name && static_cast<double>(step.mark) >= share * static_cast<double>(step.last)) break;
    }
  }
  std::printf("held after %.1f s:", ms_since(t0) / 1000);
  {
    auto c = lock_db(store);
    for (const KeptBuild& b : kept_builds()) {
      const auto state = bench_must(kept_build_state(*c, b.name));
      if (!state.whole && state.mark > 0) std::printf(" %.*s at %lld", static_cast<int>(b.name.size()), b.name.data(),
                                                      static_cast<long long>(state.mark));
    }
    const auto whole = bench_must(c->query_int("SELECT count(*) FROM kept_builds WHERE whole = 1"));
    const auto open = bench_must(c->query_int("SELECT count(*) FROM kept_builds WHERE whole = 0"));
    std::printf("; %lld builds whole, %lld not\n", static_cast<long long>(whole), static_cast<long long>(open));
  }
  std::fflush(stdout);

  // The statements each read runs, with their times: the trace of every reader of the pool.
  if (const char* v = std::getenv("HALF_MADE_STATEMENTS"); v && std::string_view(v) == "1") {
    plans = bench_must(open_database(store.path(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX));
    std::vector<ReadGuard> readers;
    // The pool's every reader (it keeps six), given back once traced.
    for (int i = 0; i < 6; ++i) {
      auto r = read_db(store);
      sqlite3_trace_v2(
          r->handle(), SQLITE_TRACE_PROFILE,
          [](unsigned, void*, void* stmt, void* ns) {
            const double ms = static_cast<double>(*static_cast<sqlite3_int64*>(ns)) / 1e6;
            if (ms >= 1) {
              const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
              std::printf("  statement %.1f ms: %.600s\n", ms, sql ? sql : "");
              if (ms >= 50 && plans) {
                // Its plan, on a connection of its own (the parameters as bound).
                char* bound = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
                sqlite3_stmt* plan = nullptr;
                if (bound && sqlite3_prepare_v2(plans, (std::string("EXPLAIN QUERY PLAN ") + bound).c_str(), -1, &plan,
                                                nullptr) == SQLITE_OK) {
                  while (sqlite3_step(plan) == SQLITE_ROW) {
                    std::printf("    plan %d<%d: %s\n", sqlite3_column_int(plan, 0), sqlite3_column_int(plan, 1),
                                reinterpret_cast<const char*>(sqlite3_column_text(plan, 3)));
                  }
                }
                sqlite3_finalize(plan);
                sqlite3_free(bound);
              }
            }
            return 0;
          },
          nullptr);
      readers.push_back(std::move(r));
    }
  }
  const char* calls_env = std::getenv("HALF_MADE_CALLS");
  const int calls = calls_env ? std::max(std::atoi(calls_env), 1) : 3;
  const char* only = std::getenv("HALF_MADE_CASES");
  const char* answers_env = std::getenv("HALF_MADE_ANSWERS");
  const bool answers = answers_env && std::string_view(answers_env) == "1";
  for (const UpgradeRead& read : upgrade_reads()) {
    if (only && read.name.find(only) == std::string::npos) continue;
    std::vector<double> took;
    std::size_t digest = 0;
    for (int i = 0; i < calls; ++i) {
      const auto c0 = Steady::now();
      auto r = shop.call(read.cmd, Json::parse(read.args));
      took.push_back(ms_since(c0));
      if (!r) {
        std::fprintf(stderr, "%s: %s\n", read.name.c_str(), r.error().c_str());
        return 1;
      }
      digest = std::hash<std::string>{}(*r);
      if (answers && i == 0) std::printf("today %s answer: %.2000s\n", read.name.c_str(), r->c_str());
    }
    const Spread s = spread_of(took);
    std::printf("today %s: median %.2f ms, longest %.2f ms (answer %016zx)\n", read.name.c_str(), s.median, s.longest,
                digest);
    std::fflush(stdout);
  }
  fs::remove_all(to);
  return 0;
}
