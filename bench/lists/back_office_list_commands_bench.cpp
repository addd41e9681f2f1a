// The customer and catalogue list commands as the front end calls them, through the dispatch with
// their "q" read, the store query run under the store lock and the answer written:
//  - products_page with its ten type and stock counts and the stock value, on 100,000 products,
//    unfiltered and with the stock filter "low";
//  - customers_page with "owed" read per row of the page and the sum of what the whole filtered
//    set owes, on 100,000 customers and 200,000 invoices, by name and "owing" by balance.
// Each repetition is one command, so the median and the 99th percentile are of single pages.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/shell/shell.hpp"
#include "bench/bench_command.hpp"
#include "bench/bench_store_dirs.hpp"
#include "bench/lists/back_office_rows.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/meta.hpp"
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

// An App on a store of generated rows, business "b1" open.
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
                                                        {"timezone", "Indian/Maldives"}, {"owner_id", "owner"}}));
    // The business's owner uses the till: only its people read its rows.
    bench::bench_must(meta_set(*g, "local_owner", R"({"id":"owner"})"));
    bench::bench_must(upsert_row(*g, "business_members",
                                 Json{{"id", "m1"}, {"business_id", "b1"}, {"user_id", "owner"}, {"role", "owner"}}));
    bench::fill_back_office_rows(*g, kListCustomers, kListInvoices, kListProducts);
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
