// The sales report screens for one month of a shop with a long history: 1,000,000 till sales of
// two lines each spread over three years (a sale every 95 seconds), and 200,000 invoice payments
// over the same years, on a real store file. Timed: sales_summary (the period read twice),
// takings_by_channel and the sales report of May 2025; the medians and 99th percentiles come from
// the repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "bench/bench_store_dirs.hpp"
#include "core/store/rows.hpp"
#include "reports/period_figures.hpp"
#include "reports/period_sales.hpp"

namespace {

using pos::bench::bench_must;

// Times three sales reports for one month out of three years of made-up history. The shop function
// writes the sales, payments and invoices in one transaction on first use, and each benchmark
// passes a small query to run_query, which runs it on that one store. The rows are spaced evenly
// by stored_time, so the month's share of the data follows from the span and the row counts. The
// reports only query the data, so all repetitions can share the store.
constexpr int kTillSales = 1'000'000;
constexpr int kInvoicePayments = 200'000;
// 94,608,000 seconds, which still fits an int. As 2024 is a leap year, the 1,095 days end with
// 2025-12-30.
constexpr int kSpanSeconds = 3 * 365 * 86400;  // 2023-01-01 onwards

// Writes an offset from the start of 2023 as a UTC time: 94 gives
// 2023-01-01T00:01:34.000000+00:00. All fields have a fixed width, so comparing the texts also
// compares the times.
std::string stored_time(long long offset_seconds) {
  const auto at = std::chrono::sys_days{std::chrono::year{2023} / 1 / 1} + std::chrono::seconds{offset_seconds};
  // Flooring to whole days splits the date from the time of day, which is the remainder.
  const auto day = std::chrono::floor<std::chrono::days>(at);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss tod{at - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.000000+00:00", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), tod.hours().count(),
                     tod.minutes().count(), tod.seconds().count());
}

pos::Store& shop() {
  // Built on the first call only and kept for all benchmarks, since writing over a million rows
  // takes far longer than the queries.
  static std::unique_ptr<pos::Store> store = [] {
    auto s = bench_must(pos::open_store(pos::bench::bench_store_dir("period_reports")));
    auto g = pos::lock_db(*s);
    auto tx = bench_must(pos::Tx::begin(*g));
    // Maldives time is five hours ahead of the UTC times stored below, so a local day starts at
    // 19:00 UTC on the day before.
    bench_must(pos::upsert_row(*g, "businesses",
                               pos::Json{{"id", "b1"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"}}));
    const char* methods[] = {"cash", "card", "bank_transfer", "wallet"};
    for (int i = 0; i < kTillSales; ++i) {
      // Widened before multiplying, as the product reaches about 9.5e13 and would overflow an int.
      // Sale 1 falls at second 94, sale 2 at 189.
      const std::string at = stored_time(static_cast<long long>(i) * kSpanSeconds / kTillSales);
      const std::string id = fmt::format("t{:07}", i);
      // The document is formatted as text, with doubled braces standing for single ones. Its
      // figures agree: lines of 40 and 20 make the total of 60, paid in one amount. Only the
      // second line has a cost price, so both kinds of line occur.
      const std::string doc = fmt::format(
          R"({{"business_id":"b1","created_at":"{}","id":"{}","items":[{{"name":"Tea","product_id":"p{}","quantity":2,)"
          R"("total":40.0}},{{"cost_price":5.0,"name":"Cake","product_id":"p{}","quantity":1,"total":20.0}}],)"
          R"("payments":[{{"amount":60.0,"method":"{}"}}],"source":"pos","status":"completed","tax_amount":4.8,)"
          R"("total":60.0,"transaction_number":"T-{:07}","transaction_type":"sale"}})",
          at, id, i % 997, i % 991, methods[i % 4], i);
      auto st = bench_must(g->prepare(
          "INSERT INTO cloud_transactions (id, business_id, updated_at, data) VALUES (?1, ?2, ?3, ?4)"));
      bench_must(st.bind_all({id, std::string("b1"), at, doc}));
      bench_must(st.run());
    }
    for (int i = 0; i < kInvoicePayments; ++i) {
      // Payments come every 473 seconds or so over the same span.
      const std::string at = stored_time(static_cast<long long>(i) * kSpanSeconds / kInvoicePayments);
      const std::string id = fmt::format("ip{:07}", i);
      // Payments go round 5,000 invoices, 40 to each. The invoice rows are written by the next
      // loop, so its count and this remainder must stay equal.
      const std::string doc = fmt::format(
          R"({{"amount":100.0,"business_id":"b1","id":"{}","invoice_id":"inv{}","paid_at":"{}","payment_method":"cash"}})",
          id, i % 5000, at);
      auto st = bench_must(g->prepare(
          "INSERT INTO cloud_invoice_payments (id, business_id, updated_at, data) VALUES (?1, ?2, ?3, ?4)"));
      bench_must(st.bind_all({id, std::string("b1"), at, doc}));
      bench_must(st.run());
    }
    for (int i = 0; i < 5000; ++i) {
      bench_must(pos::upsert_row(*g, "cloud_invoices",
                                 pos::Json{{"id", fmt::format("inv{}", i)}, {"business_id", "b1"}, {"type", "invoice"},
                                           {"status", "paid"}, {"currency", "MVR"}, {"total", 100}}));
    }
    bench_must(tx.commit());
    // The store's pointer moves out while the guard still exists; the Store itself does not move,
    // so the guard can release its lock afterwards.
    return s;
  }();
  return *store;
}

// BM_SalesReport writes the same two dates out itself, so a change of month has to be made in both
// places.
const pos::ReportBoundsArgs kMay{"2025-05-01", "2025-05-31", false};

template <class Query>
void run_query(benchmark::State& state, Query query) {
  // The store is an argument here, so its first building is finished before the helper can start
  // timing.
  pos::bench::bench_store_query(state, shop(), query);
}

void BM_SalesSummary(benchmark::State& state) {
  run_query(state, [](pos::Connection& c) { return pos::query_sales_summary(c, "b1", kMay); });
}
void BM_TakingsByChannel(benchmark::State& state) {
  run_query(state, [](pos::Connection& c) { return pos::query_takings_by_channel(c, "b1", kMay); });
}
void BM_SalesReport(benchmark::State& state) {
  run_query(state, [](pos::Connection& c) { return pos::sales_report_data(c, "b1", "2025-05-01", "2025-05-31"); });
}

// Takes the value at 99 percent of the sorted copy. With 20 repetitions, 0.99 * 20 is 19.8, cut to
// 19, so the figure shown is the slowest run. The minimum keeps the index inside the list.
double percentile_99(const std::vector<double>& v) {
  std::vector<double> sorted = v;
  std::ranges::sort(sorted);
  const std::size_t index = std::min(sorted.size() - 1, static_cast<std::size_t>(0.99 * static_cast<double>(sorted.size())));
  return sorted[index];
}

// One iteration per repetition makes each of the 20 samples a single query, which the percentile
// needs; averaged iterations would hide slow runs.
#define PERIOD_REPORT_BENCH(fn)                                                                               \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)->ComputeStatistics("p99", \
                                                                                                  percentile_99)

PERIOD_REPORT_BENCH(BM_SalesSummary);
PERIOD_REPORT_BENCH(BM_TakingsByChannel);
PERIOD_REPORT_BENCH(BM_SalesReport);

}  // namespace
