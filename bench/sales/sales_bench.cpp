// The till's commands as the front end calls them, argument reading included:
//  - commit_sale of a 10-line, two-tender sale through the dispatch on a shop of 10,000 products,
//    one durable commit per sale; each repetition is one sale, so the median and the 99th
//    percentile are of single sales;
//  - transactions, a page of 50, on a store holding 1,000,000 sales of the business.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/shell/shell.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"

namespace {

using namespace pos;

constexpr int kProducts = 10'000;
constexpr int kPastSales = 1'000'000;

template <class T>
T need(StoreResult<T> r) {
  if (!r) throw std::runtime_error(r.error().text);
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

std::filesystem::path bench_dir(const std::string& name) {
  const char* base = std::getenv("BENCH_DIR");
  return std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) /
         ("radidev-bench-" + std::to_string(::getpid())) / name;
}

class QuietShell final : public Shell {
 public:
  bool emit(std::string_view, std::string_view) override { return true; }
};

// An App on its own store with the business open and its owner working on this computer.
struct Till {
  QuietShell shell;
  Runtime runtime{1};
  AppHandle handle{shell, runtime};
  std::shared_ptr<App> app = std::make_shared<App>();

  explicit Till(const std::string& name) {
    const auto dir = bench_dir(name);
    std::filesystem::remove_all(dir);
    app->store = std::shared_ptr<Store>(need(open_store(dir)));
    app->data_dir = dir;
    app->set_business_id("b1");
    handle.manage(app);
    auto g = lock_db(*app->store);
    auto tx = need(Tx::begin(*g));
    need(upsert_row(*g, "businesses", Json{{"id", "b1"}, {"name", "Shop"}, {"currency", "MVR"}}));
    need(meta_set(*g, "local_owner", R"({"id":"owner"})"));
    need(upsert_row(*g, "business_members",
                    Json{{"id", "m1"}, {"business_id", "b1"}, {"user_id", "owner"}, {"role", "owner"}}));
    need(upsert_row(*g, "cloud_settings", Json{{"id", "s1"}, {"business_id", "b1"}, {"key", "register_settings"},
                                               {"value", {{"require_open_register", false}}}}));
    need(tx.commit());
  }

  CommandResult call(std::string_view name, Json args) {
    CommandCall c{std::string(name), std::move(args), {}};
    auto read = read_arguments(*find_command(name), handle, c);
    if (!read) return std::unexpected(read.error());
    return command_handler(name)(handle, app, *read);
  }
};

Json ten_line_sale(int n) {
  Json lines = Json::array();
  for (int k = 0; k < 10; ++k) {
    const auto id = "p" + std::to_string((n * 7919 + k * 104729) % kProducts);
    lines.push_back({{"lineId", id}, {"productId", id}, {"name", id}, {"quantity", 1 + k % 2}, {"unitPrice", 10},
                     {"trackStock", true}});
  }
  // Fifteen items at 10: part by card, the rest in cash.
  return {{"businessId", "b1"},
          {"lines", std::move(lines)},
          {"tenders", Json::array({{{"id", "card"}, {"kind", "card"}, {"label", "Card"}, {"amount", 100}},
                                   {{"id", "cash"}, {"kind", "cash"}, {"label", "Cash"}, {"amount", 100}}})}};
}

Till& shop() {
  static Till* till = [] {
    auto* t = new Till("commit");
    auto g = lock_db(*t->app->store);
    auto tx = need(Tx::begin(*g));
    need(upsert_row(*g, "cloud_inventory_locations",
                    Json{{"id", "loc"}, {"business_id", "b1"}, {"name", "Shop"}, {"is_default", true}}));
    for (int i = 0; i < kProducts; ++i) {
      const auto id = "p" + std::to_string(i);
      need(upsert_row(*g, "cloud_products", Json{{"id", id}, {"business_id", "b1"}, {"name", "Item " + id},
                                                 {"price", 10}, {"stock", 1000000}, {"track_stock", true}}));
      need(upsert_row(*g, "cloud_product_inventory",
                      Json{{"id", "bt" + id}, {"business_id", "b1"}, {"product_id", id}, {"location_id", "loc"},
                           {"quantity", 1000000}, {"status", "active"}, {"created_at", "2024-01-01"}}));
    }
    need(tx.commit());
    return t;
  }();
  return *till;
}

double p99(const std::vector<double>& v) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  return s[std::min(s.size() - 1, s.size() * 99 / 100)];
}

void BM_CommitSaleThroughTheDispatch(benchmark::State& state) {
  Till& till = shop();
  static int n = 0;
  for (auto _ : state) {
    auto r = till.call("commit_sale", {{"input", ten_line_sale(n++)}});
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(r->size());
  }
}
BENCHMARK(BM_CommitSaleThroughTheDispatch)
    ->Iterations(1)
    ->Repetitions(400)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// A million sales written with one prepared statement in one transaction.
Till& history() {
  static Till* till = [] {
    auto* t = new Till("history");
    auto g = lock_db(*t->app->store);
    auto tx = need(Tx::begin(*g));
    // The connection caches the prepared statement; each use is reset when it is dropped.
    constexpr std::string_view insert =
        "INSERT INTO cloud_transactions (id, business_id, updated_at, data) VALUES (?1, ?2, ?3, ?4)";
    char created[40];
    for (int i = 0; i < kPastSales; ++i) {
      // Spread over about a year, a sale every half minute.
      const int day = i / 2880, second = (i % 2880) * 30;
      std::snprintf(created, sizeof created, "2025-%02d-%02dT%02d:%02d:%02d.000000+00:00", 1 + day / 28 % 12,
                    1 + day % 28, second / 3600, second / 60 % 60, second % 60);
      const std::string id = "t" + std::to_string(i);
      Json doc = {{"id", id},
                  {"business_id", "b1"},
                  {"transaction_number", "P-T1-" + std::to_string(i)},
                  {"customer_name", i % 7 ? "Walk-in" : "Ali Hassan"},
                  {"customer_id", i % 7 ? Json(nullptr) : Json("c" + std::to_string(i % 500))},
                  {"created_at", created},
                  {"total", 25}, {"status", "completed"}};
      auto st = need(g->prepare(insert));
      need(st.bind_all({id, std::string("b1"), std::string(created), dump_json(doc)}));
      need(st.run());
    }
    need(tx.commit());
    return t;
  }();
  return *till;
}

void BM_TransactionsPage(benchmark::State& state, Json args) {
  Till& till = history();
  std::size_t got = 0;
  for (auto _ : state) {
    auto r = till.call("transactions", args);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    got = r->size();
    benchmark::DoNotOptimize(got);
  }
  state.counters["answer_bytes"] = static_cast<double>(got);
}
BENCHMARK_CAPTURE(BM_TransactionsPage, newest_50, Json{{"limit", 50}})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TransactionsPage, one_day_50, Json{{"from", "2025-06-10"}, {"to", "2025-06-10"}, {"limit", 50}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TransactionsPage, customer_50, Json{{"customerId", "c14"}, {"limit", 50}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
