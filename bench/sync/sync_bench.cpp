// Sync throughput against the FakeCloud double over real HTTP: one table of 100,000 rows pulled
// into its mirror (the store lock is taken per page of 1000), 10,000 outbox entries pushed, and a
// changes pull that brings one web-shop order to a shop with a long history of orders, and one that
// brings a product moved once more after a long history of movements, and the whole business's pull
// after such a movement.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "cloud/sync/engine.hpp"
#include "cloud/sync/pull.hpp"
#include "cloud/sync/push.hpp"
#include "core/store/registry.hpp"
#include "core/store/row_writes.hpp"
#include "core/util/ids.hpp"
#include "tests/support/cloud_test_client.hpp"
#include "tests/support/fake_cloud.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using pos::Json;

std::shared_ptr<pos::CloudClient> signed_in(pos::test::FakeCloud& cloud) {
  auto client = pos::test::test_client(cloud.range_url());
  client->request_timeout = std::chrono::milliseconds(60000);
  const auto user = cloud.add_user("bench@example.com", "secret");
  (void)pos::adopt_token_response(*client, cloud.issue_session(user));
  return client;
}

void BM_PullRows(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  pos::test::FakeCloud cloud;
  std::vector<Json> rows;
  rows.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "p%06d", i);
    rows.push_back(Json{{"id", id}, {"business_id", "b1"}, {"name", "Product " + std::to_string(i)},
                        {"price", 12.5}, {"updated_at", "2024-05-01T09:00:00.000000+00:00"}});
  }
  cloud.put_rows("cloud_products", std::move(rows));
  auto client = signed_in(cloud);
  const auto token = client->session.get()->access_token;
  const auto* table = pos::find_mirror_table("cloud_products");
  const auto target = pos::pull_target(*table, pos::PullScope::business("b1")).value();
  std::uint64_t pulled = 0;
  for (auto _ : state) {
    state.PauseTiming();
    pos::test::TempDir dir;
    auto store = pos::open_store(dir.path()).value();
    state.ResumeTiming();
    std::atomic<bool> lost{false};
    const auto out = pos::pull_table(target, pos::PullScope::business("b1"), lost, *store, *client, token);
    if (out.kind != pos::TablePullOutcome::Kind::Pulled || out.written != static_cast<std::uint64_t>(n)) {
      state.SkipWithError("the pull did not store every row");
      return;
    }
    pulled += out.rows;
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(pulled), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PullRows)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PushEntries(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  pos::test::FakeCloud cloud;
  cloud.put_rows("cloud_customers", {});
  auto client = signed_in(cloud);
  const auto token = client->session.get()->access_token;
  std::int64_t pushed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    pos::test::TempDir dir;
    auto store = pos::open_store(dir.path()).value();
    {
      auto g = pos::lock_db(*store);
      auto tx = pos::Tx::begin(*g).value();
      const auto ctx = pos::make_change_context(std::nullopt, std::string("b1"));
      for (int i = 0; i < n; ++i) {
        (void)pos::insert_row(tx, ctx, "cloud_customers",
                              Json{{"id", "c" + std::to_string(i)}, {"business_id", "b1"}, {"name", "Customer"}});
      }
      (void)tx.commit();
    }
    state.ResumeTiming();
    auto s = pos::push_outbox(*client, *store, token);
    if (!s || s->pushed != n) {
      state.SkipWithError("the push did not send every entry");
      return;
    }
    pushed += s->pushed;
  }
  state.counters["entries_per_s"] = benchmark::Counter(static_cast<double>(pushed), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PushEntries)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A shop with `n` orders, each holding one of 200 products, takes a new order from the cloud: the
// changes pull that brings it, timed, with the requests and rows it read.
void BM_ChangesPullAfterOrderHistory(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  constexpr int kProducts = 200;
  const std::string old_stamp = "2024-05-01T09:00:00.000000+00:00";
  pos::test::FakeCloud cloud;
  cloud.put_rows("businesses", {Json{{"id", "b1"}, {"name", "Shop"}, {"updated_at", old_stamp}}});
  std::vector<Json> products, batches, orders, holds;
  for (int p = 0; p < kProducts; ++p) {
    const std::string id = "p" + std::to_string(p);
    products.push_back(Json{{"id", id}, {"business_id", "b1"}, {"name", "Product " + id}, {"price", 10},
                            {"stock", 1000}, {"track_stock", true}, {"updated_at", old_stamp}});
    batches.push_back(Json{{"id", "batch-" + id}, {"business_id", "b1"}, {"product_id", id}, {"quantity", 1000},
                           {"status", "active"}, {"updated_at", old_stamp}});
  }
  auto order = [&](const std::string& id, const std::string& product, const std::string& stamp) {
    return Json{{"id", id}, {"business_id", "b1"}, {"order_number", "W-" + id}, {"status", "confirmed"},
                {"items", Json::array({{{"product_id", product}, {"quantity", 1}, {"unit_price", 10}}})},
                {"updated_at", stamp}};
  };
  auto hold = [&](const std::string& id, const std::string& order_id, const std::string& product,
                  const std::string& stamp) {
    return Json{{"id", id}, {"business_id", "b1"}, {"order_id", order_id}, {"product_id", product},
                {"inventory_item_id", "batch-" + product}, {"quantity", 1}, {"status", "reserved"},
                {"updated_at", stamp}};
  };
  for (int i = 0; i < n; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "o%07d", i);
    const std::string product = "p" + std::to_string(i % kProducts);
    orders.push_back(order(id, product, old_stamp));
    holds.push_back(hold(std::string("r") + (id + 1), id, product, old_stamp));
  }
  cloud.put_rows("cloud_products", std::move(products));
  cloud.put_rows("cloud_product_inventory", std::move(batches));
  cloud.put_rows("cloud_webshop_orders", std::move(orders));
  cloud.put_rows("cloud_inventory_reservations", std::move(holds));
  auto client = signed_in(cloud);
  std::uint64_t requests = 0;
  for (auto _ : state) {
    state.PauseTiming();
    pos::test::TempDir dir;
    auto store = std::shared_ptr<pos::Store>(pos::open_store(dir.path()).value());
    auto engine = pos::make_sync_engine(store, client, dir.path());
    pos::refresh_sync_status(*engine, std::string("b1"));
    if (!pos::run_sync_cycle(*engine, true)) {
      state.SkipWithError("the first pull failed");
      return;
    }
    const std::string id = "o-new-" + std::to_string(requests);
    const std::string now = cloud.stamp();
    cloud.edit_rows("cloud_webshop_orders", [&](std::vector<Json>& rows) { rows.push_back(order(id, "p7", now)); });
    cloud.edit_rows("cloud_inventory_reservations",
                    [&](std::vector<Json>& rows) { rows.push_back(hold("r-" + id, id, "p7", now)); });
    cloud.clear_requests();
    state.ResumeTiming();
    if (!pos::run_sync_cycle(*engine, false)) {
      state.SkipWithError("the changes pull failed");
      return;
    }
    state.PauseTiming();
    requests += cloud.requests_to("/rest/v1/").size();
    state.ResumeTiming();
  }
  state.counters["requests"] = benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ChangesPullAfterOrderHistory)->Arg(20000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A shop with `n` movements of one product (years of daily sales) on the cloud.
void put_movement_history(pos::test::FakeCloud& cloud, int n) {
  const std::string old_stamp = "2024-05-01T09:00:00.000000+00:00";
  cloud.put_rows("businesses", {Json{{"id", "b1"}, {"name", "Shop"}, {"updated_at", old_stamp}}});
  cloud.put_rows("cloud_products", {Json{{"id", "p1"}, {"business_id", "b1"}, {"name", "Tea"}, {"price", 10},
                                         {"stock", 1000}, {"track_stock", true}, {"updated_at", old_stamp}}});
  std::vector<Json> movements;
  movements.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    char made[40];
    std::snprintf(made, sizeof made, "2020-01-01T00:00:00.%06d+00:00", i % 1000000);
    movements.push_back(Json{{"id", pos::new_id()}, {"business_id", "b1"}, {"product_id", "p1"},
                             {"quantity_change", i % 2 == 0 ? -1 : 1}, {"adjustment_type", "sale"},
                             {"created_at", made}});
  }
  cloud.put_rows("cloud_stock_adjustments", std::move(movements));
}

// The other till's sale lands: the cloud takes the movement and moves the product's figure.
void another_till_sells_one(pos::test::FakeCloud& cloud) {
  const std::string now = cloud.stamp();
  cloud.edit_rows("cloud_stock_adjustments", [&](std::vector<Json>& rows) {
    rows.push_back(Json{{"id", pos::new_id()}, {"business_id", "b1"}, {"product_id", "p1"}, {"quantity_change", -1},
                        {"adjustment_type", "sale"}, {"created_at", now}});
  });
  cloud.edit_rows("cloud_products", [&](std::vector<Json>& rows) {
    rows[0]["stock"] = rows[0]["stock"].get<double>() - 1;
    rows[0]["updated_at"] = now;
  });
}

// The most movement rows the logged reads could have brought (a count asks for one id).
std::uint64_t movement_rows_asked(const pos::test::FakeCloud& cloud, int n) {
  std::uint64_t asked = 0;
  for (const auto& r : cloud.requests_to("/rest/v1/cloud_stock_adjustments", "GET")) {
    if (r.param("select") == "id" && r.param("limit") == "1") continue;
    asked += r.param("limit").empty() ? static_cast<std::uint64_t>(n) + 1 : std::stoull(r.param("limit"));
  }
  return asked;
}

// Whether the store holds every movement the cloud has; the error to skip with when not.
bool holds_every_movement(benchmark::State& state, pos::Store& store, const pos::test::FakeCloud& cloud) {
  auto g = pos::lock_db(store);
  const auto on_cloud = static_cast<std::int64_t>(cloud.rows("cloud_stock_adjustments").size());
  if (const auto held = g->query_int("SELECT count(*) FROM cloud_stock_adjustments").value_or(0); held != on_cloud) {
    state.SkipWithError(("the new movement did not come: " + std::to_string(held) + " held").c_str());
    return false;
  }
  return true;
}

// A shop of `n` sales on the cloud, as its tables the cloud keeps no version of hold them: each sale
// a movement and a loyalty row (every sale to a member), one in five a balance change (on credit),
// one in ten a customer payment.
void put_sales_history(pos::test::FakeCloud& cloud, int n) {
  put_movement_history(cloud, n);
  std::vector<Json> loyalty, balances, payments;
  for (int i = 0; i < n; ++i) {
    char made[40];
    std::snprintf(made, sizeof made, "2020-01-01T00:00:00.%06d+00:00", i % 1000000);
    loyalty.push_back(Json{{"id", pos::new_id()}, {"business_id", "b1"}, {"customer_id", "c1"}, {"points", 1},
                           {"transaction_type", "earn"}, {"created_at", made}});
    if (i % 5 == 0) {
      balances.push_back(Json{{"id", pos::new_id()}, {"business_id", "b1"}, {"customer_id", "c1"}, {"amount", 10},
                              {"created_at", made}});
    }
    if (i % 10 == 0) {
      payments.push_back(Json{{"id", pos::new_id()}, {"business_id", "b1"}, {"customer_id", "c1"}, {"amount", 10},
                              {"created_at", made}});
    }
  }
  cloud.put_rows("cloud_loyalty_transactions", std::move(loyalty));
  cloud.put_rows("cloud_customer_balance_changes", std::move(balances));
  cloud.put_rows("cloud_customer_payments", std::move(payments));
}

// The most rows of the counted tables the logged reads could have brought (a count and an ids read
// ask for the id alone).
std::uint64_t counted_rows_asked(const pos::test::FakeCloud& cloud, int n) {
  std::uint64_t asked = 0;
  for (const char* table : {"cloud_stock_adjustments", "cloud_loyalty_transactions", "cloud_customer_balance_changes",
                            "cloud_customer_payments"}) {
    for (const auto& r : cloud.requests_to(std::string("/rest/v1/") + table, "GET")) {
      if (r.path != std::string("/rest/v1/") + table || r.param("select") == "id") continue;
      asked += r.param("limit").empty() ? static_cast<std::uint64_t>(n) + 1 : std::stoull(r.param("limit"));
    }
  }
  return asked;
}

// One more sale on another till with `n` rows of history held here, then `pull` timed (false: it
// failed), with its requests and the most history rows they asked for. The history is movements
// alone, or with `sales` a shop's sales (`put_sales_history`), the sale then to a member with its
// loyalty row. `net` makes the once-a-day read of every counted row by key due.
template <typename Pull>
void pull_after_history(benchmark::State& state, int n, bool net, bool sales, Pull pull) {
  pos::test::FakeCloud cloud;
  if (sales) {
    put_sales_history(cloud, n);
  } else {
    put_movement_history(cloud, n);
  }
  auto client = signed_in(cloud);
  std::uint64_t requests = 0, asked = 0;
  for (auto _ : state) {
    state.PauseTiming();
    pos::test::TempDir dir;
    auto store = std::shared_ptr<pos::Store>(pos::open_store(dir.path()).value());
    auto engine = pos::make_sync_engine(store, client, dir.path());
    if (net) engine->tuning.counted_whole_every = std::chrono::seconds(0);
    pos::refresh_sync_status(*engine, std::string("b1"));
    if (!pos::run_sync_cycle(*engine, true)) {
      state.SkipWithError("the first pull failed");
      return;
    }
    another_till_sells_one(cloud);
    if (sales) {
      const std::string now = cloud.stamp();
      cloud.edit_rows("cloud_loyalty_transactions", [&](std::vector<Json>& rows) {
        rows.push_back(Json{{"id", pos::new_id()}, {"business_id", "b1"}, {"customer_id", "c1"}, {"points", 1},
                            {"transaction_type", "earn"}, {"created_at", now}});
      });
    }
    cloud.clear_requests();
    state.ResumeTiming();
    if (!pull(*engine)) {
      state.SkipWithError("the pull failed");
      return;
    }
    state.PauseTiming();
    requests += cloud.requests_to("/rest/v1/").size();
    asked += sales ? counted_rows_asked(cloud, n) : movement_rows_asked(cloud, n);
    if (!holds_every_movement(state, *store, cloud)) return;
    if (sales) {
      auto g = pos::lock_db(*store);
      const auto on_cloud = static_cast<std::int64_t>(cloud.rows("cloud_loyalty_transactions").size());
      if (g->query_int("SELECT count(*) FROM cloud_loyalty_transactions").value_or(0) != on_cloud) {
        state.SkipWithError("the new loyalty row did not come");
        return;
      }
    }
    state.ResumeTiming();
  }
  state.counters["requests"] = benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kAvgIterations);
  state.counters[sales ? "counted_rows_asked" : "movement_rows_asked"] =
      benchmark::Counter(static_cast<double>(asked), benchmark::Counter::kAvgIterations);
}

// A product with `n` movements held here is moved once on another till: the changes pull that
// brings it.
void BM_ChangesPullAfterMovementHistory(benchmark::State& state) {
  pull_after_history(state, static_cast<int>(state.range(0)), false, false,
                              [](pos::SyncEngine& engine) { return pos::run_sync_cycle(engine, false).has_value(); });
}
BENCHMARK(BM_ChangesPullAfterMovementHistory)
    ->Arg(10000)
    ->Arg(50000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The whole business's pull alone, as a push that sent anything is followed by; false when it failed.
bool pull_business(pos::SyncEngine& engine) {
  auto pulled = pos::sync_with_token(engine, pos::RoundKind::pull(pos::PullScope::business("b1")));
  return pulled && std::get<pos::PullSummary>(*pulled).failures.empty();
}

// The pull of the whole business that follows every sale: counted (`net` 0), or with the
// once-a-day read of every movement by key due (`net` 1), which is what each such pull read before
// the counts.
void BM_BusinessPullAfterMovementHistory(benchmark::State& state) {
  pull_after_history(state, static_cast<int>(state.range(0)), state.range(1) != 0, false, pull_business);
}
BENCHMARK(BM_BusinessPullAfterMovementHistory)
    ->ArgsProduct({{10000, 50000}, {0, 1}})
    ->ArgNames({"movements", "net"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The pull of the whole business after one more sale to a member on another till, on a shop of `n`
// sales: counted (`net` 0), or with each counted table's once-a-day read by key due (`net` 1), which
// is what each such pull read of them before the counts.
void BM_BusinessPullAfterSalesHistory(benchmark::State& state) {
  pull_after_history(state, static_cast<int>(state.range(0)), state.range(1) != 0, true, pull_business);
}
BENCHMARK(BM_BusinessPullAfterSalesHistory)
    ->ArgsProduct({{10000, 50000}, {0, 1}})
    ->ArgNames({"sales", "net"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
