// The customer commands on a large shop, through the dispatch as the front end calls them:
// `customers` with a search, a tag or a kind on 100,000 customers (a page of 50), the tag counts
// and the duplicate check on the same shop; `customer_activity` for a customer of 2,000 sales and
// 500 invoices in a store of 1,000,000 sales (also the store query alone with the store lock
// held); and `plan_customer_import` and `import_customers` of a 10,000-row file against 100,000
// customers. Each timed call is one repetition, so the median and the 99th percentile are those
// of single calls.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "app/img/picked_files.hpp"
#include "bench/sales/bench_till.hpp"
#include "core/customers/customer_activity.hpp"

namespace {

using namespace pos;
using bench::BenchTill;

constexpr int kCustomers = 100'000;
constexpr int kSales = 1'000'000;
constexpr int kImportRows = 10'000;

// 100,000 customers of the open business, written by SQLite itself: twenty first names over fifty
// family names, a mobile and an e-mail each, every fifth tagged, every third a business.
void add_customers(BenchTill& till, int count) {
  auto g = lock_db(*till.app->store);
  auto tx = bench::bench_must(Tx::begin(*g));
  bench::bench_must(g->execute(
      "INSERT INTO cloud_customers (id, business_id, updated_at, data) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL "
      "SELECT i + 1 FROM n WHERE i < ?1 - 1), "
      "first(k, w) AS (VALUES (0,'Hawwa'),(1,'Ali'),(2,'Aishath'),(3,'Mohamed'),(4,'Fathimath'),(5,'Ahmed'),"
      "(6,'Mariyam'),(7,'Ibrahim'),(8,'Aminath'),(9,'Hassan'),(10,'Khadeeja'),(11,'Hussain'),(12,'Zainab'),"
      "(13,'Abdulla'),(14,'Shifa'),(15,'Moosa'),(16,'Nadhiya'),(17,'Adam'),(18,'Raniya'),(19,'Yoosuf')) "
      "SELECT 'c' || i, 'b1', '2025-01-01T00:00:00.000000+00:00', json_object('id', 'c' || i, 'business_id', 'b1', "
      "'name', (SELECT w FROM first WHERE k = i % 20) || ' ' || (SELECT w FROM first WHERE k = (i / 20) % 20) || "
      "' ' || (i / 400), 'mobile', '7' || printf('%06d', i), 'email', 'customer' || i || '@shop.test', "
      "'type', CASE WHEN i % 3 = 0 THEN 'business' ELSE 'individual' END, "
      "'customer_group', CASE WHEN i % 7 = 0 THEN 'Wholesale' ELSE 'Retail' END, "
      "'tags', CASE WHEN i % 5 = 0 THEN json_array('vip', 'island ' || (i % 30)) ELSE NULL END, "
      "'outstanding_balance', 0, 'loyalty_points', i % 90, 'is_active', json('true'), "
      "'created_at', '2025-01-01T00:00:00.000000+00:00', 'updated_at', '2025-01-01T00:00:00.000000+00:00') FROM n",
      {std::int64_t{count}}));
  bench::bench_must(tx.commit());
}

BenchTill& list_shop() {
  static BenchTill* till = [] {
    auto* t = new BenchTill("customers_list");
    add_customers(*t, kCustomers);
    return t;
  }();
  return *till;
}

// One call of `name` per iteration on `till`; the last answer's length as "rows" (a list answered).
void BM_ListingCommand(benchmark::State& state, BenchTill& till, const std::string& name, const Json& args) {
  std::size_t rows = 0;
  for (auto _ : state) {
    auto r = till.call(name, args);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    rows = Json::parse(*r).size();
  }
  state.counters["rows"] = static_cast<double>(rows);
}

// A million sales over 20,000 customers; "c-big" has every 500th (2,000) with three items, a cash
// and a credit line and loyalty points, 500 invoices with a payment each, and 100 payments on
// account of which every other one spread over its invoices. The other customers' invoices and
// payments stand beside them.
BenchTill& history_shop() {
  static BenchTill* till = [] {
    auto* t = new BenchTill("customer_activity");
    auto g = lock_db(*t->app->store);
    auto tx = bench::bench_must(Tx::begin(*g));
    bench::bench_must(upsert_row(*g, "cloud_customers", Json{{"id", "c-big"}, {"business_id", "b1"},
                                                             {"name", "Big Buyer"}, {"outstanding_balance", 1234.5}}));
    bench::bench_must(g->execute(
        "INSERT INTO cloud_transactions (id, business_id, updated_at, data) WITH RECURSIVE n(i) AS (SELECT 1 UNION "
        "ALL SELECT i + 1 FROM n WHERE i < ?1) SELECT 't' || i, 'b1', NULL, json_object('id', 't' || i, "
        "'business_id', 'b1', 'transaction_number', 'S-' || i, 'customer_id', CASE WHEN i % 500 = 0 THEN 'c-big' "
        "ELSE 'c' || (i % 20000) END, 'customer_name', 'Customer', "
        "'created_at', strftime('%Y-%m-%dT%H:%M:%S.000000+00:00', 1700000000 + i * 37, 'unixepoch'), "
        "'total', (i % 997) + 0.5, 'status', CASE WHEN i % 50 = 1 THEN 'cancelled' ELSE 'completed' END, "
        "'items', json_array(json_object('name', 'Tea', 'quantity', 1, 'price', 10), json_object('name', 'Rice', "
        "'quantity', 2, 'price', 15), json_object('name', 'Fish', 'quantity', 1, 'price', 40)), "
        "'payments', json_array(json_object('method', 'cash', 'amount', 40), json_object('method', 'credit', "
        "'amount', (i % 997) - 39.5)), 'loyalty_points_earned', i % 7, 'wallet_payment', 0) FROM n",
        {std::int64_t{kSales}}));
    bench::bench_must(g->execute(
        "INSERT INTO cloud_invoices (id, business_id, updated_at, data) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
        "SELECT i + 1 FROM n WHERE i < 50000) SELECT 'inv' || i, 'b1', NULL, json_object('id', 'inv' || i, "
        "'business_id', 'b1', 'customer_id', CASE WHEN i % 100 = 0 THEN 'c-big' ELSE 'c' || (i % 20000) END, "
        "'invoice_number', 'INV-' || i, 'status', 'partial', 'currency', CASE WHEN i % 4 = 0 THEN 'USD' ELSE 'MVR' "
        "END, 'exchange_rate', CASE WHEN i % 4 = 0 THEN 15.42 ELSE 1 END, 'total', 100 + i % 50, 'balance_due', 30, "
        "'issue_date', strftime('%Y-%m-%d', 1700000000 + i * 700, 'unixepoch'), "
        "'created_at', strftime('%Y-%m-%dT%H:%M:%S.000000+00:00', 1700000000 + i * 700, 'unixepoch')) FROM n"));
    bench::bench_must(g->execute(
        "INSERT INTO cloud_invoice_payments (id, business_id, updated_at, data) WITH RECURSIVE n(i) AS (SELECT 1 "
        "UNION ALL SELECT i + 1 FROM n WHERE i < 50000) SELECT 'ip' || i, 'b1', NULL, json_object('id', 'ip' || i, "
        "'business_id', 'b1', 'invoice_id', 'inv' || i, 'amount', 70, 'payment_method', 'bank_transfer', "
        "'customer_payment_id', CASE WHEN i % 200 = 0 THEN 'cp' || (i / 200) ELSE NULL END, "
        "'paid_at', strftime('%Y-%m-%dT%H:%M:%S.000000+00:00', 1700000000 + i * 700 + 86400, 'unixepoch')) FROM n"));
    bench::bench_must(g->execute(
        "INSERT INTO cloud_customer_payments (id, business_id, updated_at, data) WITH RECURSIVE n(i) AS (SELECT 1 "
        "UNION ALL SELECT i + 1 FROM n WHERE i < 5000) SELECT 'cp' || i, 'b1', NULL, json_object('id', 'cp' || i, "
        "'business_id', 'b1', 'customer_id', CASE WHEN i % 50 = 0 THEN 'c-big' ELSE 'c' || (i % 20000) END, "
        "'amount', 60, 'payment_method', 'cash', 'reference', 'R-' || i, "
        "'received_at', strftime('%Y-%m-%dT%H:%M:%S.000000+00:00', 1700000000 + i * 7000, 'unixepoch')) FROM n"));
    bench::bench_must(tx.commit());
    return t;
  }();
  return *till;
}

// The store query alone, with the store's lock held for it as a writer would.
void BM_CustomerActivityUnderLock(benchmark::State& state) {
  BenchTill& till = history_shop();
  std::size_t entries = 0;
  for (auto _ : state) {
    auto g = lock_db(*till.app->store);
    auto items = query_customer_activity(*g, "b1", "c-big", 500);
    if (!items) {
      state.SkipWithError(items.error().text.c_str());
      break;
    }
    entries = items->size();
  }
  state.counters["entries"] = static_cast<double>(entries);
}

// A picked file of 10,000 customers named for `round`; every twentieth repeats an existing
// customer's name, and every tenth shares a mobile with one.
std::string import_file(BenchTill& till, int round) {
  const auto path = till.app->data_dir / fmt::format("customers-{}.csv", round);
  std::ofstream out(path, std::ios::binary);
  out << "Customer Name,Mobile,Email,Address,Island,Atoll,Open Balance,TIN,Notes\n";
  for (int k = 0; k < kImportRows; ++k) {
    const std::string name = k % 20 == 0 ? fmt::format("Hawwa Hawwa {}", k / 20 % 250)
                                         : fmt::format("Import {} Person {}", round, k);
    const std::string mobile = k % 10 == 0 ? fmt::format("7{:06}", k) : fmt::format("9{:06}", round * kImportRows + k);
    out << name << ',' << mobile << ",person" << round << '-' << k << "@import.test,Magu " << k % 90
        << ",Male,Kaafu," << (k % 33 == 0 ? "150" : "") << ",,\n";
  }
  out.close();
  remember_picked_file(path);
  return path.string();
}

BenchTill& import_shop() {
  static BenchTill* till = [] {
    auto* t = new BenchTill("customer_import");
    add_customers(*t, kCustomers);
    return t;
  }();
  return *till;
}

void BM_PlanCustomerImport(benchmark::State& state) {
  BenchTill& till = import_shop();
  const std::string path = import_file(till, 0);
  for (auto _ : state) {
    auto r = till.call("plan_customer_import", {{"path", path}});
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(r->size());
  }
}

// Each round a new file, so that each writes its 9,500 new customers (and the shop grows by them).
void BM_ImportCustomers(benchmark::State& state) {
  BenchTill& till = import_shop();
  static int round = 0;  // on across repetitions: each writes a file of its own
  double written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = import_file(till, ++round);
    state.ResumeTiming();
    auto r = till.call("import_customers", {{"path", path}});
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    written = Json::parse(*r).get<double>();
  }
  state.counters["written"] = written;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::vector<std::pair<std::string, Json>> lists = {
      {"customers/search_common_name", {{"search", "hawwa"}, {"limit", 50}}},
      {"customers/search_phone", {{"search", "7012345"}, {"limit", 50}}},
      {"customers/search_no_match", {{"search", "zzqx"}, {"limit", 50}}},
      {"customers/search_second_page", {{"search", "ali"}, {"limit", 50}, {"offset", 50}}},
      {"customers/tag", {{"tag", "island 5"}, {"limit", 50}}},
      {"customers/kind_and_group", {{"kind", "business"}, {"group", "Wholesale"}, {"limit", 50}}},
      {"customers/first_page", {{"limit", 50}}},
  };
  for (const auto& [name, args] : lists) {
    bench::single_calls(benchmark::RegisterBenchmark(name.c_str(), [args](benchmark::State& s) {
                   BM_ListingCommand(s, list_shop(), "customers", args);
                 }),
                 100);
  }
  bench::single_calls(benchmark::RegisterBenchmark("customer_tags", [](benchmark::State& s) {
                 BM_ListingCommand(s, list_shop(), "customer_tags", Json::object());
               }),
               50);
  bench::single_calls(benchmark::RegisterBenchmark("customer_duplicates", [](benchmark::State& s) {
                 BM_ListingCommand(s, list_shop(), "customer_duplicates",
                                   {{"name", "Hawwa Ali 3"}, {"mobile", "+960 701-2345"}, {"email", "x@y.test"}});
               }),
               50);
  // The whole history of 2,000 sales and 500 invoices, beyond the 500 entries of a first look.
  bench::single_calls(benchmark::RegisterBenchmark("customer_activity/command", [](benchmark::State& s) {
                 BM_ListingCommand(s, history_shop(), "customer_activity", {{"customerId", "c-big"}, {"limit", 5000}});
               }),
               50);
  bench::single_calls(benchmark::RegisterBenchmark("customer_activity/store_lock_held", BM_CustomerActivityUnderLock), 50);
  bench::single_calls(benchmark::RegisterBenchmark("plan_customer_import/10000_rows", BM_PlanCustomerImport), 5);
  bench::single_calls(benchmark::RegisterBenchmark("import_customers/10000_rows", BM_ImportCustomers), 5);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
