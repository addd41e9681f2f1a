// The sale commit beside the storage's own speed, in one run. A shop of 100,000 products (a batch
// each), 1,000,000 past sales and a customer; each step commits one sale through the dispatch
// (10 lines, card and cash, the customer) and then writes the same rows and outbox entries again
// with plain prepared statements in one durable transaction on the same store, so both meet the
// same file, indexes and disk. Reported: the median and 99th percentile of each, their ratios, and
// the CPU time of one commit (the calling thread's; the disk's wait is not CPU).
#include <benchmark/benchmark.h>

#include <time.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/sales/bench_till.hpp"

namespace {

using namespace pos;
using bench::bench_must;

constexpr int kProducts = 100'000;
constexpr int kPastSales = 1'000'000;
constexpr int kWarmUp = 20;
constexpr int kSales = 300;

// Under callgrind, whose instruction counts do not move with the machine's load, the shop's
// setup runs some fifty times slower: COMMIT_BENCH_SALES, COMMIT_BENCH_PRODUCTS and
// COMMIT_BENCH_PAST_SALES make it smaller. Timed figures are taken at the full size.
int bench_size(const char* name, int full) {
  const char* n = std::getenv(name);
  const int v = n ? std::atoi(n) : 0;
  return v > 0 ? v : full;
}

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}
double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The shop, with a customer whose sales the commits are.
bench::BenchTill& commit_shop() {
  static bench::BenchTill* till = [] {
    auto* t = new bench::BenchTill("commit");
    t->add_products(bench_size("COMMIT_BENCH_PRODUCTS", kProducts));
    t->add_past_sales(bench_size("COMMIT_BENCH_PAST_SALES", kPastSales));
    auto g = lock_db(*t->app->store);
    bench_must(upsert_row(*g, "cloud_customers",
                          Json{{"id", "c1"}, {"business_id", "b1"}, {"name", "Hawwa Ali"}, {"credit_allowed", true},
                               {"credit_limit", 1000}, {"outstanding_balance", 0}, {"loyalty_points", 0}}));
    return t;
  }();
  return *till;
}

Json sale_input(int n) {
  Json sale = bench::ten_line_sale(n, bench_size("COMMIT_BENCH_PRODUCTS", kProducts));
  sale["customerId"] = "c1";
  sale["customerName"] = "Hawwa Ali";
  return sale;
}

// One outbox entry of a commit, as the plain writes repeat it.
struct Written {
  std::string table, op, row_id, data, changed, label, group, user, business, created;
};

std::vector<Written> last_commit(Connection& c) {
  auto st = bench_must(c.prepare(
      "SELECT table_name, op, row_id, coalesce(data, ''), coalesce(changed, ''), coalesce(label, ''), group_id, "
      "coalesce(user_id, ''), coalesce(business_id, ''), created_at FROM outbox WHERE group_id = "
      "(SELECT group_id FROM outbox ORDER BY id DESC LIMIT 1) ORDER BY id"));
  std::vector<Written> out;
  while (bench_must(st.step())) {
    Written w;
    for (auto* f : {&w.table, &w.op, &w.row_id, &w.data, &w.changed, &w.label, &w.group, &w.user, &w.business,
                    &w.created}) {
      const auto i = static_cast<int>(f - &w.table);
      *f = bench_must(st.text(i));
    }
    out.push_back(std::move(w));
  }
  return out;
}

// The same rows and entries written again in one "BEGIN IMMEDIATE" transaction: new rows under
// new ids, changed rows over themselves.
void plain_writes(Connection& c, const std::vector<Written>& rows, int n) {
  bench_must(c.execute_batch("BEGIN IMMEDIATE"));
  int k = 0;
  for (const Written& w : rows) {
    const std::string id = w.op == "INSERT" ? "plain-" + std::to_string(n) + "-" + std::to_string(k++) : w.row_id;
    auto row = bench_must(c.prepare("INSERT INTO \"" + w.table +
                                    "\" (id, business_id, updated_at, data) VALUES (?1, ?2, ?3, ?4) ON CONFLICT (id) "
                                    "DO UPDATE SET updated_at = excluded.updated_at, data = excluded.data"));
    bench_must(row.bind_all({id, w.business, w.created, w.data}));
    bench_must(row.run());
    auto entry = bench_must(c.prepare(
        "INSERT INTO outbox (created_at, group_id, user_id, business_id, table_name, op, row_id, data, changed, label) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"));
    bench_must(entry.bind_all({w.created, w.group, w.user, w.business, w.table, w.op, id, w.data, w.changed, w.label}));
    bench_must(entry.run());
  }
  bench_must(c.execute_batch("COMMIT"));
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(static_cast<double>(v.size()) * p))];
}

void BM_CommitSaleBesidePlainWrites(benchmark::State& state) {
  bench::BenchTill* shop = &commit_shop();
  std::vector<double> commit_ms, commit_cpu_ms, plain_ms, plain_cpu_ms;
  std::size_t entries = 0;
  const int sales = bench_size("COMMIT_BENCH_SALES", kSales);
  // Under callgrind (--instr-atstart=no) the shop's setup runs uninstrumented; the counts start
  // here, so `cmd_commit_sale` and `plain_writes` hold only the steps' instructions.
  CALLGRIND_START_INSTRUMENTATION;
  for (auto _ : state) {
    for (int n = 0; n < kWarmUp + sales; ++n) {
      const Json input = {{"input", sale_input(n)}};
      double w0 = wall_ms(), c0 = thread_cpu_ms();
      auto r = shop->call("commit_sale", input);
      double w1 = wall_ms(), c1 = thread_cpu_ms();
      if (!r) {
        state.SkipWithError(r.error().c_str());
        return;
      }
      std::vector<Written> rows;
      {
        auto g = lock_db(*shop->app->store);
        rows = last_commit(*g);
        const double w2 = wall_ms(), c2 = thread_cpu_ms();
        plain_writes(*g, rows, n);
        if (n >= kWarmUp) {
          plain_ms.push_back(wall_ms() - w2);
          plain_cpu_ms.push_back(thread_cpu_ms() - c2);
        }
      }
      if (n >= kWarmUp) {
        commit_ms.push_back(w1 - w0);
        commit_cpu_ms.push_back(c1 - c0);
      }
      entries = rows.size();
    }
  }
  const double cm = percentile(commit_ms, 0.5), c99 = percentile(commit_ms, 0.99);
  const double pm = percentile(plain_ms, 0.5), p99 = percentile(plain_ms, 0.99);
  state.counters["commit_median_ms"] = cm;
  state.counters["commit_p99_ms"] = c99;
  state.counters["commit_cpu_median_ms"] = percentile(commit_cpu_ms, 0.5);
  state.counters["plain_median_ms"] = pm;
  state.counters["plain_p99_ms"] = p99;
  state.counters["plain_cpu_median_ms"] = percentile(plain_cpu_ms, 0.5);
  state.counters["ratio_median"] = cm / pm;
  state.counters["ratio_p99"] = c99 / p99;
  state.counters["outbox_entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_CommitSaleBesidePlainWrites)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
