// The customer and catalogue list commands as the front end calls them, through the dispatch with
// their "q" read, the store query run under the store lock and the answer written:
//  - products_page with its ten type and stock counts and the stock value, on 100,000 products,
//    unfiltered and with the stock filter "low";
//  - customers_page with "owed" read per row of the page and the sum of what the whole filtered
//    set owes, on 100,000 customers and 200,000 invoices, by name and "owing" by balance.
// Each repetition is one command, so the median and the 99th percentile are of single pages.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/shell/shell.hpp"
#include "bench/bench_command.hpp"
#include "bench/bench_store_dirs.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"

namespace {

using namespace pos;

constexpr int kListCustomers = 100'000;
constexpr int kListInvoices = 200'000;
constexpr int kListProducts = 100'000;

class QuietListShell final : public Shell {
 public:
  bool emit(std::string_view, std::string_view) override { return true; }
};

// An App on a store filled by SQLite itself, business "b1" open.
struct ListCaller {
  QuietListShell shell;
  Runtime runtime{1};
  AppHandle handle{shell, runtime};
  std::shared_ptr<App> app = std::make_shared<App>();

  ListCaller() {
    const auto dir = bench::bench_store_dir("back_office_list_commands");
    app->store = std::shared_ptr<Store>(bench::bench_must(open_store(dir)));
    app->data_dir = dir;
    app->set_business_id("b1");
    handle.manage(app);
    auto g = lock_db(*app->store);
    auto tx = bench::bench_must(Tx::begin(*g));
    bench::bench_must(upsert_row(*g, "businesses", Json{{"id", "b1"}, {"name", "Shop"}, {"currency", "MVR"},
                                                        {"timezone", "Indian/Maldives"}}));
    const auto started = std::chrono::steady_clock::now();
    const auto fill = [&](const char* sql, int count) {
      bench::bench_must(g->execute(sql, {std::int64_t{count}}));
      std::fprintf(stderr, "filled %d rows after %.0f s\n", count,
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    };
    fill("INSERT INTO cloud_customers (id, business_id, updated_at, data) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL "
         "SELECT i + 1 FROM n WHERE i < ?1 - 1) SELECT 'c' || i, 'b1', NULL, json_object('id', 'c' || i, 'name', "
         "'Customer ' || i, 'mobile', '77' || (100000 + i), 'created_at', strftime('%Y-%m-%dT%H:%M:%S.000000+00:00', "
         "1600000000 + i * 600, 'unixepoch'), 'outstanding_balance', CASE WHEN i % 9 = 0 THEN (i % 7) * 0.5 ELSE 0 "
         "END, 'type', CASE WHEN i % 10 = 0 THEN 'business' ELSE NULL END, 'tags', json_array('t' || (i % 20))) "
         "FROM n",
         kListCustomers);
    fill("INSERT INTO cloud_invoices (id, business_id, updated_at, data) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL "
         "SELECT i + 1 FROM n WHERE i < ?1 - 1) SELECT 'i' || i, 'b1', NULL, json_object('id', 'i' || i, "
         "'invoice_number', 'INV-' || i, 'customer_id', 'c' || (i % 100000), 'total', (i % 400) + 10, 'amount_paid', "
         "CASE WHEN i % 3 = 0 THEN (i % 400) + 10 ELSE (i % 5) * 2 END, 'exchange_rate', CASE WHEN i % 50 = 0 THEN "
         "15.42 ELSE 1 END, 'status', CASE i % 6 WHEN 0 THEN 'paid' WHEN 1 THEN 'sent' WHEN 2 THEN 'partial' WHEN 3 "
         "THEN 'draft' WHEN 4 THEN 'overdue' ELSE 'quoted' END, 'issue_date', date('2023-01-01', '+' || (i % 700) || "
         "' days')) FROM n",
         kListInvoices);
    fill("INSERT INTO cloud_products (id, business_id, updated_at, data) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL "
         "SELECT i + 1 FROM n WHERE i < ?1 - 1) SELECT 'p' || i, 'b1', NULL, json_object('id', 'p' || i, 'name', "
         "'Product ' || i, 'sku', 'SKU-' || i, 'barcode', '96' || (1000000 + i), 'category_id', 'cat' || (i % 40), "
         "'track_stock', json(CASE WHEN i % 3 = 0 THEN 'false' ELSE 'true' END), 'stock', (i % 20) - 5, "
         "'low_stock_threshold', 3, 'cost', (i % 50) + 0.5, 'price', (i % 50) * 2 + 1, 'inventory_class', CASE i % 10 "
         "WHEN 0 THEN 'variable' WHEN 1 THEN 'bundled' ELSE 'simple' END, 'parent_product_id', CASE WHEN i % 10 IN "
         "(2, 3) THEN 'p' || (i - i % 10) ELSE NULL END, 'is_active', json(CASE WHEN i % 97 = 0 THEN 'false' ELSE "
         "'true' END), 'image', CASE WHEN i % 4 = 0 THEN 'p.png' ELSE '' END) FROM n",
         kListProducts);
    bench::bench_must(tx.commit());
    bench::bench_must(g->execute("ANALYZE"));
  }

  CommandResult call(std::string_view name, const Json& args) {
    CommandCall c{std::string(name), args, {}};
    auto read = read_arguments(*find_command(name), handle, c);
    if (!read) return std::unexpected(read.error());
    return command_handler(name)(handle, app, *read);
  }
};

ListCaller& list_caller() {
  static ListCaller caller;
  return caller;
}

// One page through the dispatch, checked once so that a wrong answer cannot pass as a fast one.
void time_list_page(benchmark::State& state, std::string_view name, const Json& q, std::size_t counts) {
  auto& caller = list_caller();
  auto first = caller.call(name, Json{{"q", q}});
  if (!first) throw std::runtime_error(first.error());
  const Json page = Json::parse(*first);
  if (page.at("rows").size() != 50 || page.value("counts", Json::object()).size() != counts || !page.contains("sum")) {
    throw std::runtime_error(std::string(name) + ": wrong page");
  }
  bench::time_command(state, caller, name, Json{{"q", q}});
}

void BM_ProductsPageCommand(benchmark::State& state) {
  time_list_page(state, "products_page", Json::object(), 10);
}
BENCHMARK(BM_ProductsPageCommand)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)
    ->ComputeStatistics("p99", bench::bench_p99)->ReportAggregatesOnly(true);

void BM_ProductsPageLowStockCommand(benchmark::State& state) {
  time_list_page(state, "products_page", Json{{"stock", "low"}}, 10);
}
BENCHMARK(BM_ProductsPageLowStockCommand)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)
    ->ComputeStatistics("p99", bench::bench_p99)->ReportAggregatesOnly(true);

void BM_CustomersPageCommand(benchmark::State& state) {
  time_list_page(state, "customers_page", Json::object(), 0);
}
BENCHMARK(BM_CustomersPageCommand)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10)
    ->ComputeStatistics("p99", bench::bench_p99)->ReportAggregatesOnly(true);

void BM_CustomersPageOwingCommand(benchmark::State& state) {
  time_list_page(state, "customers_page", Json{{"balance", "owing"}, {"sort", "balance_desc"}}, 0);
}
BENCHMARK(BM_CustomersPageOwingCommand)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10)
    ->ComputeStatistics("p99", bench::bench_p99)->ReportAggregatesOnly(true);

}  // namespace
