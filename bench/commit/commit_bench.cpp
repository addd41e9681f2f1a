// The sale commit beside the storage's own speed, in one run. A shop of 100,000 products (a batch
// each), 1,000,000 past sales and a customer; each step commits one sale through the dispatch
// (10 lines, card and cash, the customer) and then writes the same rows and outbox entries again
// with plain prepared statements in one durable transaction on the same store, so both meet the
// same file, indexes and disk. Reported: the median and 99th percentile of each, their ratios, and
// the CPU time of one commit (the calling thread's; the disk's wait is not CPU).
//
// "The same rows" are every row the commit writes: the rows its outbox entries carry, and those it
// writes without an entry (each sold product's local stock figure, the till's number counter, the
// document code job). The outbox rows alone, the figure before the others were counted, are
// written too in the same step, in a transaction of their own (`outbox_only_*`).
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <sys/resource.h>
#include <time.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/sales/bench_till.hpp"
#include "core/kept/movement_texts.hpp"
#include "core/store/checkpointer.hpp"
#include "core/util/ids.hpp"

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
// The calling thread's CPU time in the kernel (the write-ahead log's writes and syncs among it) and
// its minor page faults (memory the allocator handed back to the system and took again, each fresh
// page zeroed by the kernel), from one call: read before a timed piece's clocks start and after
// they stop, so the call is outside the CPU time it measures.
struct ThreadUsage {
  double system_ms = 0, minor_faults = 0;
};
ThreadUsage thread_usage() {
  rusage ru{};
  getrusage(RUSAGE_THREAD, &ru);
  return {ru.ru_stime.tv_sec * 1e3 + ru.ru_stime.tv_usec / 1e3, static_cast<double>(ru.ru_minflt)};
}
// Pages the connection has written into the write-ahead log and read from the file (its page
// cache's misses), counted by SQLite since the connection opened.
struct PageCounts {
  double written = 0, read = 0;
};
PageCounts page_counts(Connection& c) {
  int cur = 0, high = 0;
  PageCounts p;
  sqlite3_db_status(c.handle(), SQLITE_DBSTATUS_CACHE_WRITE, &cur, &high, 0);
  p.written = cur;
  sqlite3_db_status(c.handle(), SQLITE_DBSTATUS_CACHE_MISS, &cur, &high, 0);
  p.read = cur;
  return p;
}
double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The shop, with a customer whose sales the commits are.
bench::BenchTill& commit_shop() {
  static bench::BenchTill* till = [] {
    auto* t = new bench::BenchTill("commit");
    // COMMIT_BENCH_COSTED=1: the products have a cost, so a sale moves their stock value too.
    const char* costed = std::getenv("COMMIT_BENCH_COSTED");
    t->add_products(bench_size("COMMIT_BENCH_PRODUCTS", kProducts),
                    costed && std::string_view(costed) == "1" ? std::optional<double>(6.25) : std::nullopt);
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

// One outbox entry of a commit, as the plain writes repeat it, with its row's columns as the commit
// left them (an updated row's time stamp column is its own, not the entry's).
struct Written {
  std::string table, op, row_id, data, changed, label, group, user, business, created;
  std::string row_updated, row_data;
};

// The entries after `after` (the last entry's id before the commit). Found by id, not by the
// commit's group: a walk of the whole outbox each step pushed the commit's pages out of SQLite's
// page cache, which the till's own work never does.
std::vector<Written> last_commit(Connection& c, std::int64_t after) {
  auto st = bench_must(c.prepare(
      "SELECT table_name, op, row_id, coalesce(data, ''), coalesce(changed, ''), coalesce(label, ''), group_id, "
      "coalesce(user_id, ''), coalesce(business_id, ''), created_at FROM outbox WHERE id > ?1 ORDER BY id"));
  bench_must(st.bind_all({after}));
  std::vector<Written> out;
  while (bench_must(st.step())) {
    Written w;
    for (auto* f : {&w.table, &w.op, &w.row_id, &w.data, &w.changed, &w.label, &w.group, &w.user, &w.business,
                    &w.created}) {
      const auto i = static_cast<int>(f - &w.table);
      *f = bench_must(st.text(i));
    }
    w.row_updated = w.created;
    w.row_data = w.data;
    out.push_back(std::move(w));
  }
  for (Written& w : out) {
    if (w.op != "UPDATE") continue;
    auto row = bench_must(
        c.prepare("SELECT coalesce(updated_at, ''), data FROM \"" + w.table + "\" WHERE id = ?1"));
    bench_must(row.bind_all({w.row_id}));
    if (!bench_must(row.step())) throw std::runtime_error("an updated row is gone: " + w.row_id);
    w.row_updated = bench_must(row.text(0));
    w.row_data = bench_must(row.text(1));
  }
  return out;
}

// The rows a commit writes without an outbox entry, found by comparing the store before and after
// it: the products whose row changed (their local stock figure, kept beside the document unless the
// document itself was rewritten), the number counter whose value moved, the jobs queued.
struct UnlistedProduct {
  std::string id, updated_at, data, local_stock;
  bool data_changed = false;
};
struct Unlisted {
  std::vector<UnlistedProduct> products;
  std::vector<std::array<std::string, 2>> counters;  // key, value
  std::vector<std::array<std::string, 6>> jobs;      // created_at, business_id, kind, payload, depends_on, label
};

// What the rows that can change without an entry hold now: the sale's products, the counters and
// the last job's id.
struct Before {
  std::map<std::string, std::pair<std::string, std::string>> products;  // data, local stock figure
  std::map<std::string, std::string> counters;
  std::int64_t last_job = 0;
  std::int64_t last_entry = 0;
  std::map<std::string, std::pair<std::string, std::string>> batches;  // id -> updated_at, data
  // The sale's customer, whose row the commit writes too (its figures of what it bought).
  std::map<std::string, std::pair<std::string, std::string>> customers;  // id -> updated_at, data
};

Before read_before(Connection& c, const Json& sale) {
  Before b;
  for (const Json& line : sale.at("lines")) {
    const std::string id = line.at("productId").get<std::string>();
    auto product = bench_must(c.prepare("SELECT data, coalesce(local_stock, '') FROM cloud_products WHERE id = ?1"));
    bench_must(product.bind_all({id}));
    if (bench_must(product.step())) b.products[id] = {bench_must(product.text(0)), bench_must(product.text(1))};
    auto batches = bench_must(c.prepare("SELECT id, coalesce(updated_at, ''), data FROM cloud_product_inventory "
                                        "WHERE business_id = 'b1' AND json_extract(data, '$.product_id') = ?1"));
    bench_must(batches.bind_all({id}));
    while (bench_must(batches.step())) {
      b.batches[bench_must(batches.text(0))] = {bench_must(batches.text(1)), bench_must(batches.text(2))};
    }
  }
  if (const auto customer = sale.find("customerId"); customer != sale.end() && customer->is_string()) {
    auto row = bench_must(c.prepare("SELECT id, coalesce(updated_at, ''), data FROM cloud_customers WHERE id = ?1"));
    bench_must(row.bind_all({customer->get<std::string>()}));
    if (bench_must(row.step())) {
      b.customers[bench_must(row.text(0))] = {bench_must(row.text(1)), bench_must(row.text(2))};
    }
  }
  auto counters = bench_must(c.prepare("SELECT key, value FROM meta WHERE key LIKE 'counter:%'"));
  while (bench_must(counters.step())) b.counters[bench_must(counters.text(0))] = bench_must(counters.text(1));
  b.last_job = bench_must(c.query_int("SELECT coalesce(max(id), 0) FROM jobs"));
  b.last_entry = bench_must(c.query_int("SELECT coalesce(max(id), 0) FROM outbox"));
  return b;
}

Unlisted read_unlisted(Connection& c, const Before& before) {
  Unlisted u;
  for (const auto& [id, was] : before.products) {
    auto product = bench_must(c.prepare(
        "SELECT coalesce(updated_at, ''), data, coalesce(local_stock, '') FROM cloud_products WHERE id = ?1"));
    bench_must(product.bind_all({id}));
    if (!bench_must(product.step())) continue;
    UnlistedProduct p{id, bench_must(product.text(0)), bench_must(product.text(1)), bench_must(product.text(2))};
    p.data_changed = p.data != was.first;
    if (p.data_changed || p.local_stock != was.second) u.products.push_back(std::move(p));
  }
  auto counters = bench_must(c.prepare("SELECT key, value FROM meta WHERE key LIKE 'counter:%'"));
  while (bench_must(counters.step())) {
    std::string key = bench_must(counters.text(0)), value = bench_must(counters.text(1));
    const auto was = before.counters.find(key);
    if (was == before.counters.end() || was->second != value) u.counters.push_back({std::move(key), std::move(value)});
  }
  auto jobs = bench_must(c.prepare(
      "SELECT created_at, coalesce(business_id, ''), kind, payload, depends_on, coalesce(label, '') FROM jobs "
      "WHERE id > ?1 ORDER BY id"));
  bench_must(jobs.bind_all({before.last_job}));
  while (bench_must(jobs.step())) {
    std::array<std::string, 6> j;
    for (int i = 0; i < 6; ++i) j[static_cast<std::size_t>(i)] = bench_must(jobs.text(i));
    u.jobs.push_back(std::move(j));
  }
  return u;
}

// The rows and entries of `rows` written again: new rows under new ids, changed rows over
// themselves. The statements are prepared once (the connection keeps them). New ids are random
// version-4 UUIDs, as every row's id is: ids that follow each other would put a step's rows and
// entries side by side in each id index, where the commit's land on pages of their own.
void write_entries(Connection& c, const std::vector<Written>& rows) {
  for (const Written& w : rows) {
    const std::string id = w.op == "INSERT" ? new_id() : w.row_id;
    auto row = bench_must(c.prepare("INSERT INTO \"" + w.table +
                                    "\" (id, business_id, updated_at, data) VALUES (?1, ?2, ?3, ?4) ON CONFLICT (id) "
                                    "DO UPDATE SET updated_at = excluded.updated_at, data = excluded.data"));
    bench_must(row.bind_all({id, w.business, w.row_updated, w.row_data}));
    bench_must(row.run());
    auto entry = bench_must(c.prepare(
        "INSERT INTO outbox (created_at, group_id, user_id, business_id, table_name, op, row_id, data, changed, label) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"));
    bench_must(entry.bind_all({w.created, w.group, w.user, w.business, w.table, w.op, id, w.data, w.changed, w.label}));
    bench_must(entry.run());
  }
  // As every writer of movements ends: their search entries wait until folded in, and left waiting
  // they would be folded by the next commit, its time and pages taking the plain writes' share.
  bench_must(fold_movement_search(c));
}

// The commit's outbox rows and entries alone, in one "BEGIN IMMEDIATE" transaction.
[[gnu::noinline]] void plain_outbox_writes(Connection& c, const std::vector<Written>& rows) {
  bench_must(c.execute_batch("BEGIN IMMEDIATE"));
  write_entries(c, rows);
  bench_must(c.execute_batch("COMMIT"));
}

// The rows the commit changed put back as they were before it, untimed, so that the plain writes
// change them as the commit did: SQLite leaves a page clean when a row is written over with the
// same bytes, so writing the commit's values over themselves would write nothing.
void put_back(Connection& c, const std::vector<Written>& rows, const Unlisted& unlisted, const Before& before) {
  bench_must(c.execute_batch("BEGIN IMMEDIATE"));
  for (const Written& w : rows) {
    if (w.op != "UPDATE") continue;
    const bool customer = w.table == "cloud_customers";
    const auto& read = customer ? before.customers : before.batches;
    const auto was = read.find(w.row_id);
    if ((!customer && w.table != "cloud_product_inventory") || was == read.end()) {
      throw std::runtime_error("a row the commit updated was not read before it: " + w.table + " " + w.row_id);
    }
    auto st = bench_must(c.prepare(customer ? "UPDATE cloud_customers SET updated_at = ?2, data = ?3 WHERE id = ?1"
                                            : "UPDATE cloud_product_inventory SET updated_at = ?2, data = ?3 WHERE id = ?1"));
    bench_must(st.bind_all({w.row_id, was->second.first, was->second.second}));
    bench_must(st.run());
  }
  for (const auto& p : unlisted.products) {
    const auto& [data, local_stock] = before.products.at(p.id);
    auto st = bench_must(c.prepare("UPDATE cloud_products SET data = ?2, local_stock = ?3 WHERE id = ?1"));
    bench_must(st.bind_all({p.id, data, local_stock.empty() ? SqlValue() : SqlValue(local_stock)}));
    bench_must(st.run());
  }
  for (const auto& [key, value] : unlisted.counters) {
    const auto was = before.counters.find(key);
    if (was == before.counters.end()) continue;
    auto st = bench_must(c.prepare("UPDATE meta SET value = ?2 WHERE key = ?1"));
    bench_must(st.bind_all({key, was->second}));
    bench_must(st.run());
  }
  bench_must(c.execute_batch("COMMIT"));
}

// Every row the commit wrote, in one "BEGIN IMMEDIATE" transaction: the outbox rows and entries,
// the products' rows over themselves (the columns the commit sets), the counter, and the
// jobs under keys of their own (the commit's keys are taken).
[[gnu::noinline]] void plain_writes(Connection& c, const std::vector<Written>& rows, const Unlisted& unlisted, int n) {
  bench_must(c.execute_batch("BEGIN IMMEDIATE"));
  const std::string prefix = "plain-" + std::to_string(n) + "-";
  write_entries(c, rows);
  for (const auto& p : unlisted.products) {
    const SqlValue local = p.local_stock.empty() ? SqlValue() : SqlValue(p.local_stock);
    if (p.data_changed) {
      auto st = bench_must(
          c.prepare("UPDATE cloud_products SET updated_at = ?2, data = ?3, local_stock = ?4 WHERE id = ?1"));
      bench_must(st.bind_all({p.id, p.updated_at, p.data, local}));
      bench_must(st.run());
    } else {
      auto st = bench_must(c.prepare("UPDATE cloud_products SET local_stock = ?2 WHERE id = ?1"));
      bench_must(st.bind_all({p.id, local}));
      bench_must(st.run());
    }
  }
  for (const auto& [key, value] : unlisted.counters) {
    auto st = bench_must(c.prepare("UPDATE meta SET value = ?2 WHERE key = ?1"));
    bench_must(st.bind_all({key, value}));
    bench_must(st.run());
  }
  int k = 0;
  for (const auto& j : unlisted.jobs) {
    auto st = bench_must(c.prepare(
        "INSERT INTO jobs (created_at, business_id, kind, payload, depends_on, label, dedupe) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
    bench_must(st.bind_all({j[0], j[1], j[2], j[3], j[4], j[5], prefix + std::to_string(k++)}));
    bench_must(st.run());
  }
  bench_must(c.execute_batch("COMMIT"));
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(static_cast<double>(v.size()) * p))];
}

void BM_CommitSaleBesidePlainWrites(benchmark::State& state) {
  bench::BenchTill* shop = &commit_shop();
  std::vector<double> commit_ms, commit_cpu_ms, commit_system_ms, plain_ms, plain_cpu_ms, plain_system_ms, outbox_ms,
      outbox_cpu_ms, commit_written, commit_read, plain_written, plain_read, commit_faults, plain_faults;
  std::size_t entries = 0, unlisted_rows = 0;
  // The log's checkpoints over the timed sales, and the sales a checkpoint ended during: their
  // sync shares the disk with the checkpoint's writes and its sync of the main file.
  std::uint64_t checkpoints = 0, sales_beside_checkpoint = 0;
  const auto checkpoints_ended = [&] {
    const Checkpointer* c = shop->app->store->checkpointer();
    return c ? c->runs().finished : 0;
  };
  const int sales = bench_size("COMMIT_BENCH_SALES", kSales);
  // Under callgrind (--instr-atstart=no) the shop's setup runs uninstrumented; the counts start
  // here, so `cmd_commit_sale`, `plain_writes` and `plain_outbox_writes` hold only the steps'
  // instructions.
  CALLGRIND_START_INSTRUMENTATION;
  for (auto _ : state) {
    for (int n = 0; n < kWarmUp + sales; ++n) {
      const Json input = {{"input", sale_input(n)}};
      Before before;
      PageCounts p0;
      {
        auto g = lock_db(*shop->app->store);
        before = read_before(*g, input.at("input"));
        p0 = page_counts(*g);
      }
      const std::uint64_t k0 = checkpoints_ended();
      const ThreadUsage u0 = thread_usage();
      double w0 = wall_ms(), c0 = thread_cpu_ms();
      auto r = shop->call("commit_sale", input);
      double w1 = wall_ms(), c1 = thread_cpu_ms();
      const ThreadUsage u1 = thread_usage();
      const bool beside_checkpoint = checkpoints_ended() != k0;
      if (!r) {
        state.SkipWithError(r.error().c_str());
        return;
      }
      std::vector<Written> rows;
      Unlisted unlisted;
      {
        auto g = lock_db(*shop->app->store);
        const PageCounts p1 = page_counts(*g);
        rows = last_commit(*g, before.last_entry);
        unlisted = read_unlisted(*g, before);
        put_back(*g, rows, unlisted, before);
        const double w2 = wall_ms(), c2 = thread_cpu_ms();
        plain_outbox_writes(*g, rows);
        const double outbox_wall = wall_ms() - w2, outbox_cpu = thread_cpu_ms() - c2;
        put_back(*g, rows, unlisted, before);
        const PageCounts p3 = page_counts(*g);
        const ThreadUsage u3 = thread_usage();
        const double w3 = wall_ms(), c3 = thread_cpu_ms();
        plain_writes(*g, rows, unlisted, n);
        const double w4 = wall_ms(), c4 = thread_cpu_ms();
        const ThreadUsage u4 = thread_usage();
        const PageCounts p4 = page_counts(*g);
        if (n >= kWarmUp) {
          commit_written.push_back(p1.written - p0.written);
          commit_read.push_back(p1.read - p0.read);
          plain_written.push_back(p4.written - p3.written);
          plain_read.push_back(p4.read - p3.read);
          outbox_ms.push_back(outbox_wall);
          outbox_cpu_ms.push_back(outbox_cpu);
          plain_ms.push_back(w4 - w3);
          plain_cpu_ms.push_back(c4 - c3);
          plain_system_ms.push_back(u4.system_ms - u3.system_ms);
          plain_faults.push_back(u4.minor_faults - u3.minor_faults);
        }
      }
      if (n == kWarmUp) checkpoints = k0;
      if (n >= kWarmUp) {
        if (beside_checkpoint) ++sales_beside_checkpoint;
        commit_ms.push_back(w1 - w0);
        commit_cpu_ms.push_back(c1 - c0);
        commit_system_ms.push_back(u1.system_ms - u0.system_ms);
        commit_faults.push_back(u1.minor_faults - u0.minor_faults);
      }
      entries = rows.size();
      unlisted_rows = unlisted.products.size() + unlisted.counters.size() + unlisted.jobs.size();
    }
  }
  const double cm = percentile(commit_ms, 0.5), c99 = percentile(commit_ms, 0.99);
  const double pm = percentile(plain_ms, 0.5), p99 = percentile(plain_ms, 0.99);
  const double om = percentile(outbox_ms, 0.5), o99 = percentile(outbox_ms, 0.99);
  state.counters["commit_median_ms"] = cm;
  state.counters["commit_p99_ms"] = c99;
  state.counters["commit_cpu_median_ms"] = percentile(commit_cpu_ms, 0.5);
  // Of the CPU time, the kernel's share: the writes and syncs of the log, the same for both sides.
  state.counters["commit_system_cpu_median_ms"] = percentile(commit_system_ms, 0.5);
  state.counters["plain_system_cpu_median_ms"] = percentile(plain_system_ms, 0.5);
  state.counters["plain_median_ms"] = pm;
  state.counters["plain_p99_ms"] = p99;
  state.counters["plain_cpu_median_ms"] = percentile(plain_cpu_ms, 0.5);
  state.counters["ratio_median"] = cm / pm;
  state.counters["ratio_p99"] = c99 / p99;
  state.counters["outbox_only_median_ms"] = om;
  state.counters["outbox_only_p99_ms"] = o99;
  state.counters["outbox_only_cpu_median_ms"] = percentile(outbox_cpu_ms, 0.5);
  state.counters["outbox_only_ratio_median"] = cm / om;
  // Pages written into the log and read from the file, per commit and per plain write.
  state.counters["commit_pages_written"] = percentile(commit_written, 0.5);
  state.counters["commit_pages_read"] = percentile(commit_read, 0.5);
  state.counters["plain_pages_written"] = percentile(plain_written, 0.5);
  state.counters["plain_pages_read"] = percentile(plain_read, 0.5);
  state.counters["commit_minor_faults"] = percentile(commit_faults, 0.5);
  state.counters["plain_minor_faults"] = percentile(plain_faults, 0.5);
  state.counters["checkpoints"] = static_cast<double>(checkpoints_ended() - checkpoints);
  state.counters["sales_beside_checkpoint"] = static_cast<double>(sales_beside_checkpoint);
  state.counters["outbox_entries"] = static_cast<double>(entries);
  state.counters["rows_without_entry"] = static_cast<double>(unlisted_rows);
}
BENCHMARK(BM_CommitSaleBesidePlainWrites)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
