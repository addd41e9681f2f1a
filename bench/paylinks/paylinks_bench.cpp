// The payment links' figures and the till's payments waiting for confirmation at shop scale:
// `payment_links`' figures for 10,000 links and 200,000 payments (the cloud's answers in hand, no
// network), `payments_to_verify` on 1,000,000 sales of which 2,000 carry a pending payment, and
// `approve_payments` of 200 payments across 50 sales with its durable commit. Each timed call is
// one repetition, so the median and the 99th percentile are those of single calls.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "app/paylinks/payment_link_figures.hpp"
#include "bench/sales/bench_till.hpp"

namespace {

using namespace pos;
using bench::BenchTill;

constexpr int kLinks = 10'000;
constexpr int kLinkPayments = 200'000;
constexpr int kSales = 1'000'000;
constexpr int kPendingEvery = 50;  // of the last 100,000 sales: 2,000 of the million
constexpr int kApprovedSales = 50;
constexpr int kPaymentsPerApprovedSale = 4;

void BM_PaymentLinkFigures(benchmark::State& state) {
  std::vector<Json> links;
  links.reserve(kLinks);
  for (int i = 0; i < kLinks; ++i) {
    links.push_back(Json{{"id", fmt::format("link-{}", i)}, {"business_id", "b1"}, {"slug", fmt::format("pay{}", i)},
                         {"title", "Deposit"}, {"amount", 100}, {"currency", "MVR"}, {"is_active", true},
                         {"created_at", "2026-05-01T00:00:00+00:00"}, {"metadata", Json::object()}});
  }
  std::vector<Json> payments;
  payments.reserve(kLinkPayments);
  const char* statuses[] = {"paid", "succeeded", "pending_review", "paid"};
  for (int i = 0; i < kLinkPayments; ++i) {
    Json p = {{"link_id", fmt::format("link-{}", i % kLinks)}, {"status", statuses[i % 4]}, {"amount", 95.5}};
    if (i % 3) p["base_amount"] = 100;
    payments.push_back(std::move(p));
  }
  const Json business = {{"id", "b1"}, {"store_slug", "reef"}};
  for (auto _ : state) {
    // The command owns the answer's rows and moves them into the views; the copy is not its cost.
    state.PauseTiming();
    std::vector<Json> answer = links;
    state.ResumeTiming();
    const auto figures = gather_link_figures(payments);
    Json views = payment_link_views(business, std::move(answer), figures);
    benchmark::DoNotOptimize(views.size());
  }
}

// A million sales over two years in 500 register sessions of 2,000 sales each (every seventh sale
// rung up outside any); among the last 100,000, every 50th carries a bank transfer waiting for
// confirmation beside its cash: 2,000 waiting, spread over the last 50 sessions and some 70 days.
BenchTill& verifying_shop() {
  static BenchTill* till = [] {
    auto* t = new BenchTill("payments_to_verify");
    auto g = lock_db(*t->app->store);
    auto tx = bench::bench_must(Tx::begin(*g));
    bench::bench_must(g->execute(
        "INSERT INTO cloud_register_sessions (id, business_id, updated_at, data) WITH RECURSIVE n(i) AS (SELECT 0 "
        "UNION ALL SELECT i + 1 FROM n WHERE i < ?1 / 2000) SELECT 's' || i, 'b1', NULL, json_object('id', 's' || i, "
        "'business_id', 'b1', 'register_id', 'r1', 'status', CASE WHEN i = ?1 / 2000 THEN 'open' ELSE 'closed' END, "
        "'opened_at', strftime('%Y-%m-%dT%H:%M:%S.000000+00:00', 1735689600 + i * 2000 * 63, 'unixepoch'), "
        "'opened_by', 'Ali') FROM n",
        {std::int64_t{kSales}}));
    bench::bench_must(g->execute(
        "INSERT INTO cloud_transactions (id, business_id, updated_at, data) WITH RECURSIVE n(i) AS (SELECT 1 UNION "
        "ALL SELECT i + 1 FROM n WHERE i < ?1) SELECT 't' || i, 'b1', NULL, json_object('id', 't' || i, "
        "'business_id', 'b1', 'transaction_number', 'S-' || i, 'transaction_type', 'sale', 'cashier_name', "
        "'Cashier ' || (i % 7), 'register_session_id', CASE WHEN i % 7 = 0 THEN NULL ELSE 's' || (i / 2000) END, "
        "'created_at', strftime('%Y-%m-%dT%H:%M:%S.000000+00:00', 1735689600 + i * 63, 'unixepoch'), "
        "'total', 80, 'status', 'completed', 'payments', CASE WHEN i > ?1 - 100000 AND i % ?2 = 0 THEN "
        "json_array(json_object('method', 'cash', 'amount', 40), json_object('method', 'bank_transfer', 'amount', 40, "
        "'verification', 'pending')) ELSE json_array(json_object('method', 'cash', 'amount', 80)) END) FROM n",
        {std::int64_t{kSales}, std::int64_t{kPendingEvery}}));
    bench::bench_must(tx.commit());
    return t;
  }();
  return *till;
}

void BM_PaymentsToVerify(benchmark::State& state) {
  BenchTill& till = verifying_shop();
  std::size_t groups = 0;
  for (auto _ : state) {
    auto r = till.call("payments_to_verify", Json::object());
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    groups = Json::parse(*r).size();
  }
  state.counters["groups"] = static_cast<double>(groups);
}

// 50 sales of four waiting transfers each, set waiting again before every call.
BenchTill& approving_shop() {
  static BenchTill* till = [] {
    auto* t = new BenchTill("approve_payments");
    auto g = lock_db(*t->app->store);
    auto tx = bench::bench_must(Tx::begin(*g));
    bench::bench_must(g->execute(
        "INSERT INTO cloud_transactions (id, business_id, updated_at, data) WITH RECURSIVE n(i) AS (SELECT 1 UNION "
        "ALL SELECT i + 1 FROM n WHERE i < 100000) SELECT 't' || i, 'b1', NULL, json_object('id', 't' || i, "
        "'business_id', 'b1', 'transaction_number', 'S-' || i, 'transaction_type', 'sale', "
        "'created_at', strftime('%Y-%m-%dT%H:%M:%S.000000+00:00', 1735689600 + i * 63, 'unixepoch'), "
        "'total', 80, 'status', 'completed', 'payments', json_array(json_object('method', 'cash', 'amount', 80))) FROM n"));
    bench::bench_must(tx.commit());
    return t;
  }();
  return *till;
}

void reset_waiting_sales(BenchTill& till) {
  auto g = lock_db(*till.app->store);
  auto tx = bench::bench_must(Tx::begin(*g));
  Json payments = Json::array();
  for (int k = 0; k < kPaymentsPerApprovedSale; ++k) {
    payments.push_back({{"method", "bank_transfer"}, {"amount", 20}, {"verification", "pending"}});
  }
  for (int s = 0; s < kApprovedSales; ++s) {
    const std::string id = fmt::format("w{}", s);
    bench::bench_must(upsert_row(*g, "cloud_transactions",
                                 Json{{"id", id}, {"business_id", "b1"}, {"transaction_number", "W-" + id},
                                      {"transaction_type", "sale"}, {"created_at", "2026-06-01T10:00:00.000000+00:00"},
                                      {"total", 80}, {"payments", payments}}));
  }
  bench::bench_must(tx.commit());
}

void BM_ApprovePayments(benchmark::State& state) {
  BenchTill& till = approving_shop();
  Json items = Json::array();
  for (int s = 0; s < kApprovedSales; ++s) {
    for (int k = 0; k < kPaymentsPerApprovedSale; ++k) items.push_back({{"transactionId", fmt::format("w{}", s)}, {"index", k}});
  }
  double approved = 0;
  for (auto _ : state) {
    state.PauseTiming();
    reset_waiting_sales(till);
    state.ResumeTiming();
    auto r = till.call("approve_payments", {{"items", items}});
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    approved = Json::parse(*r).get<double>();
  }
  state.counters["approved"] = approved;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::single_calls(benchmark::RegisterBenchmark("payment_links/figures_10000_links_200000_payments",
                                                   BM_PaymentLinkFigures),
                      20);
  bench::single_calls(benchmark::RegisterBenchmark("payments_to_verify/1000000_sales_2000_pending", BM_PaymentsToVerify),
                      30);
  bench::single_calls(benchmark::RegisterBenchmark("approve_payments/200_payments_50_sales", BM_ApprovePayments), 30);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
