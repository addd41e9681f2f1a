// The statements a till sale's commit runs, its triggers' programs among them: the shop of
// commit_bench at a small size (COMMIT_STATEMENTS_PRODUCTS products, COMMIT_STATEMENTS_PAST_SALES
// past sales), 20 sales to warm up, then one traced. Prints every statement the writer's
// connection starts, in order ("-- TRIGGER name" for a trigger's program), then how often each ran.
// With COMMIT_STATEMENTS_TIMED=N, N more sales after it, each statement given the time from its start
// to the next one's (its own work, its triggers' programs' start, and the C++ that ran after it
// until the next statement) and the pages missed in the connection's cache meanwhile (each a read
// of the file): a sale's microseconds and misses by statement, largest first. The sale's own
// transaction is counted apart from its kept work, which runs in a transaction of its own after
// it (core/store/kept_later.hpp) and whose statements are marked "[after]"; the sale's COMMIT holds
// the time until that work begins, and the work's COMMIT, the last, is not timed.
// COMMIT_STATEMENTS_STORE names a store folder to sell on in place of the small shop (a copy: it
// is written). COMMIT_STATEMENTS_CALLS=N then times N more five-line cash sales 20 ms apart, as the
// upgrade benchmark's till sells, whole calls with their commits (the median and the slowest
// tenth). COMMIT_STATEMENTS_DROP drops the triggers whose names match its comma-separated GLOB
// patterns before the sales timed or called, to see what they cost (the kept figures are wrong
// after).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/sales/bench_till.hpp"

namespace {

int statements_size(const char* name, int full) {
  const char* n = std::getenv(name);
  const int v = n ? std::atoi(n) : 0;
  return v > 0 ? v : full;
}

std::vector<std::string> traced;
bool timing = false;
struct Spent {
  double us = 0;
  double misses = 0;
};
std::map<std::string, Spent> spent;
std::string last;
std::chrono::steady_clock::time_point last_at;
int last_misses = 0;
// Whether the statements traced now are the sale's own: from the call's start to its COMMIT.
bool in_sale = false;

int cache_misses(sqlite3* db) {
  int cur = 0, high = 0;
  sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &cur, &high, 0);
  return cur;
}

int on_statement(unsigned, void*, void* stmt, void* text) {
  const char* sql = static_cast<const char*>(text);
  std::string line = sql && sql[0] == '-' ? std::string(sql) : std::string(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
  line = line.substr(0, 160);
  if (timing) {
    // The time and the cache's misses to the next statement's start, given to the one before: a
    // trigger's program and its statements each hold what ran until the next began.
    const auto now = std::chrono::steady_clock::now();
    const int misses = cache_misses(sqlite3_db_handle(static_cast<sqlite3_stmt*>(stmt)));
    if (!last.empty()) {
      Spent& s = spent[last];
      s.us += std::chrono::duration<double, std::micro>(now - last_at).count();
      s.misses += misses - last_misses;
    }
    const bool sale_commit = in_sale && line == "COMMIT";
    last = in_sale ? line : "[after] " + line;
    if (sale_commit) in_sale = false;
    last_at = now;
    last_misses = misses;
    return 0;
  }
  traced.push_back(line);
  return 0;
}

}  // namespace

int main() {
  using namespace pos;
  const int products = statements_size("COMMIT_STATEMENTS_PRODUCTS", 1000);
  bench::BenchTill till("commit-statements");
  if (const char* shop = std::getenv("COMMIT_STATEMENTS_STORE")) {
    // A copy of a big shop's store (business "b1", products "p0".."p999", as the previous
    // release's start benchmark makes them) in place of the small one; the sales are written into it.
    till.app->store = std::shared_ptr<Store>(bench::bench_must(open_store(shop)));
    till.app->data_dir = shop;
  } else {
    till.add_products(products);
    till.add_past_sales(statements_size("COMMIT_STATEMENTS_PAST_SALES", 2000));
  }
  int n = 0;
  for (int i = 0; i < 20; ++i) {
    if (!till.call("commit_sale", Json{{"input", bench::ten_line_sale(++n, products)}})) return 1;
  }
  sqlite3* db = nullptr;
  {
    auto g = lock_db(*till.app->store);
    db = g->handle();
  }
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, on_statement, nullptr);
  auto r = till.call("commit_sale", Json{{"input", bench::ten_line_sale(++n, products)}});
  sqlite3_trace_v2(db, 0, nullptr, nullptr);
  if (!r) {
    std::fprintf(stderr, "commit_sale: %s\n", r.error().c_str());
    return 1;
  }
  // The triggers matching COMMIT_STATEMENTS_DROP's patterns dropped before the sales timed.
  if (const char* drop = std::getenv("COMMIT_STATEMENTS_DROP")) {
    auto g = lock_db(*till.app->store);
    for (const auto& pattern : bench::comma_items(drop)) {
      for (const auto& name : bench::drop_triggers(*g, pattern)) std::printf("dropped %s\n", name.c_str());
    }
  }
  if (const int timed = statements_size("COMMIT_STATEMENTS_TIMED", 0); timed > 0) {
    timing = true;
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, on_statement, nullptr);
    for (int i = 0; i < timed; ++i) {
      in_sale = true;
      if (!till.call("commit_sale", Json{{"input", bench::ten_line_sale(++n, products)}})) return 1;
      // The take of the lock does the sale's kept work where its thread has not yet.
      { auto g = lock_db(*till.app->store); }
      last.clear();
    }
    sqlite3_trace_v2(db, 0, nullptr, nullptr);
    std::vector<std::pair<Spent, std::string>> by_time;
    Spent sale, after;
    for (const auto& [s, took] : spent) {
      const Spent each{took.us / timed, took.misses / timed};
      by_time.emplace_back(each, s);
      Spent& into = s.starts_with("[after] ") ? after : sale;
      into.us += each.us;
      into.misses += each.misses;
    }
    std::sort(by_time.begin(), by_time.end(), [](const auto& a, const auto& b) { return a.first.us > b.first.us; });
    std::printf("\nmicroseconds and cache misses a sale to the next statement's start, %d sales: the sale's "
                "transaction %.0f us, %.1f misses; its kept work after it %.0f us, %.1f misses\n",
                timed, sale.us, sale.misses, after.us, after.misses);
    for (const auto& [took, s] : by_time) std::printf("%8.1f %6.2f  %s\n", took.us, took.misses, s.c_str());
  }
  if (const int calls = statements_size("COMMIT_STATEMENTS_CALLS", 0); calls > 0) {
    std::vector<double> took;
    for (int i = 0; i < calls; ++i) {
      Json sale = bench::five_line_sale(++n, products);
      const auto t0 = std::chrono::steady_clock::now();
      if (!till.call("commit_sale", Json{{"input", std::move(sale)}})) return 1;
      took.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::sort(took.begin(), took.end());
    std::printf("%d five-line sales 20 ms apart: median %.3f ms, slowest tenth from %.3f ms, longest %.3f ms\n", calls,
                took[took.size() / 2], took[took.size() * 9 / 10], took.back());
    return 0;
  }
  std::map<std::string, int> counts;
  for (const auto& s : traced) {
    std::printf("%s\n", s.c_str());
    ++counts[s];
  }
  std::printf("\n%zu statements started\n", traced.size());
  for (const auto& [s, c] : counts) std::printf("%5d  %s\n", c, s.c_str());
  return 0;
}
