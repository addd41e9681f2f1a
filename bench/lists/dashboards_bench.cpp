// The owner's dashboards on large stores, each on a real store file built once:
// - the money dashboard on 100,000 invoices, 100,000 supplier bills, 100,000 expenses, 2,000
//   plans and 20,000 plan schedules;
// - the trading dashboard's local takings for May 2025 among 1,000,000 till sales over three
//   years (a sale every 95 seconds) with 100,000 web-shop orders and 100,000 invoice payments;
// - the plan analytics on 100,000 schedules of 50 businesses, reading only the business's own
//   schedules and reading every schedule in the store.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "bench/bench_store_dirs.hpp"
#include "core/lists/money_dashboard.hpp"
#include "core/lists/plan_analytics.hpp"
#include "core/lists/trading_dashboard.hpp"
#include "core/store/rows.hpp"

namespace {

using pos::bench::bench_must;

// Counts from 2023-01-01T00:00:00 UTC, so 86400 gives "2023-01-02T00:00:00+00:00". Flooring to the
// day first leaves a remainder under 24 hours for the clock part, and the zero-padded fields make
// text order the same as time order.
std::string dashboard_time(long long offset_seconds) {
  const auto at = std::chrono::sys_days{std::chrono::year{2023} / 1 / 1} + std::chrono::seconds{offset_seconds};
  const auto day = std::chrono::floor<std::chrono::days>(at);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss tod{at - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), tod.hours().count(),
                     tod.minutes().count(), tod.seconds().count());
}

// Wraps after 1,000 days: 0 is 2023-01-01, 999 is 2025-09-26 and 1000 is 2023-01-01 again. Callers
// may therefore pass a running row number and still get dates spread evenly over that range.
std::string dashboard_day(int n) { return dashboard_time(static_cast<long long>(n % 1000) * 86400).substr(0, 10); }

// The table name is formatted into the SQL because a bound parameter cannot stand for an
// identifier, so pass only fixed names. The id and business go in twice, as columns and inside the
// document the caller builds; nothing here checks that they agree.
void insert_doc(pos::Connection& c, const char* table, const std::string& id, const std::string& business,
                const std::string& doc) {
  auto st = bench_must(c.prepare(fmt::format("INSERT INTO {} (id, business_id, updated_at, data) VALUES (?1, ?2, ?3, ?4)",
                                             table)));
  bench_must(st.bind_all({id, business, std::string("2025-01-01T00:00:00+00:00"), doc}));
  bench_must(st.run());
}

// The static is filled on the first call and reused by later repetitions. All inserts share one
// transaction, since SQLite would otherwise commit each of the several hundred thousand rows by
// itself.
pos::Store& money_shop() {
  static std::unique_ptr<pos::Store> store = [] {
    auto s = bench_must(pos::open_store(pos::bench::bench_store_dir("money_dashboard")));
    auto g = pos::lock_db(*s);
    auto tx = bench_must(pos::Tx::begin(*g));
    const char* statuses[] = {"sent", "overdue", "partial", "paid", "draft"};
    // Five divides the 1,000-day cycle, so all invoices due on one day have the same status: those
    // due 2023-01-01 are i = 0, 1000, 2000 and so on, all "sent". Changing either number changes
    // that mix. The doubled braces are literal braces to fmt.
    for (int i = 0; i < 100'000; ++i) {
      insert_doc(*g, "cloud_invoices", fmt::format("inv{:06}", i), "b1",
                 fmt::format(R"({{"id":"inv{:06}","business_id":"b1","type":"invoice","status":"{}","total":{},)"
                             R"("amount_paid":{},"due_date":"{}","invoice_number":"INV-{}","customer_name":"C{}"}})",
                             i, statuses[i % 5], 100 + i % 900, i % 50, dashboard_day(i), i, i % 3000));
      // Order numbers repeat every 20,000 rows, so five bills link to each of po0 to po19999.
      insert_doc(*g, "cloud_supplier_bills", fmt::format("bill{:06}", i), "b1",
                 fmt::format(R"({{"id":"bill{:06}","business_id":"b1","payment_status":"{}","total":{},)"
                             R"("amount_paid":10,"due_date":"{}","linked_purchase_order_id":"po{}"}})",
                             i, i % 3 == 0 ? "paid" : "unpaid", 200 + i % 700, dashboard_day(i + 7), i % 20000));
      // Seven shares no factor with 40,000, so the expenses reach every order from po0 to po39999.
      // Only the lower half have supplier bills: i = 1 names po7, which has them, while i = 3000
      // names po21000, which has none.
      insert_doc(*g, "cloud_expenses", fmt::format("exp{:06}", i), "b1",
                 fmt::format(R"({{"id":"exp{:06}","business_id":"b1","payment_status":"{}","total":{},)"
                             R"("expense_date":"{}","due_date":"{}","purchase_order_id":"po{}"}})",
                             i, i % 2 == 0 ? "paid" : "unpaid", 50 + i % 300, dashboard_day(i), dashboard_day(i + 30),
                             (i * 7) % 40000));
    }
    for (int i = 0; i < 2'000; ++i) {
      insert_doc(*g, "cloud_installment_plans", fmt::format("plan{:05}", i), "b1",
                 fmt::format(R"({{"id":"plan{:05}","business_id":"b1","status":"{}","grand_total":12000,)"
                             R"("advance_payment_amount":2000,"advance_paid_amount":1000}})",
                             i, i % 4 == 0 ? "pending" : "active"));
    }
    // Each plan gets ten schedules of 1,000, which equals its 12,000 less the 2,000 advance. Their
    // row numbers lie 2,000 apart, so a plan's ten share one due day and one status, while the
    // paid amount varies between 0, 400 and 800.
    for (int i = 0; i < 20'000; ++i) {
      insert_doc(*g, "cloud_installment_schedules", fmt::format("sch{:06}", i), "b1",
                 fmt::format(R"({{"id":"sch{:06}","business_id":"b1","plan_id":"plan{:05}","total_amount":1000,)"
                             R"("paid_amount":{},"due_date":"{}","status":"{}"}})",
                             i, i % 2000, i % 3 * 400, dashboard_day(i), i % 5 == 0 ? "paid" : "pending"));
    }
    bench_must(tx.commit());
    return s;
  }();
  return *store;
}

// Built once like the money store, but with times to the second, spread evenly over 1,095 days
// from 2023-01-01, so that May 2025 has sales on both sides of it.
pos::Store& trading_shop() {
  static std::unique_ptr<pos::Store> store = [] {
    auto s = bench_must(pos::open_store(pos::bench::bench_store_dir("trading_dashboard")));
    auto g = pos::lock_db(*s);
    auto tx = bench_must(pos::Tx::begin(*g));
    constexpr long long kSpan = 3LL * 365 * 86400;
    for (int i = 0; i < 1'000'000; ++i) {
      // Multiplying before dividing keeps the 94.608-second step; a step cut to 94 would end the
      // sales a week early. The product reaches about 9.5e13, which needs the long long of kSpan.
      const std::string at = dashboard_time(i * kSpan / 1'000'000);
      insert_doc(*g, "cloud_transactions", fmt::format("t{:07}", i), "b1",
                 fmt::format(R"({{"id":"t{:07}","business_id":"b1","status":"completed","created_at":"{}",)"
                             R"("total":60.0,"items":[{{"name":"Tea","quantity":2,"total":40.0}},)"
                             R"({{"name":"Cake","quantity":1,"total":20.0}}],"payments":[{{"amount":60.0,"method":"cash"}}]}})",
                             i, at));
    }
    // One order and one payment share each instant, about 946 seconds apart, which puts some 2,800
    // of each in May 2025.
    for (int i = 0; i < 100'000; ++i) {
      const std::string at = dashboard_time(i * kSpan / 100'000);
      insert_doc(*g, "cloud_webshop_orders", fmt::format("w{:06}", i), "b1",
                 fmt::format(R"({{"id":"w{:06}","business_id":"b1","status":"confirmed","created_at":"{}","total":80}})",
                             i, at));
      insert_doc(*g, "cloud_invoice_payments", fmt::format("ip{:06}", i), "b1",
                 fmt::format(R"({{"id":"ip{:06}","business_id":"b1","paid_at":"{}","amount":100,"exchange_rate":1}})",
                             i, at));
    }
    bench_must(tx.commit());
    return s;
  }();
  return *store;
}

// Each of the 50 businesses gets 200 plans with ten schedules and ten allocations apiece, so one
// business owns 2,000 of the 100,000 schedules. Plan ids carry the business number to stay
// distinct across businesses.
pos::Store& plan_book() {
  static std::unique_ptr<pos::Store> store = [] {
    auto s = bench_must(pos::open_store(pos::bench::bench_store_dir("plan_analytics")));
    auto g = pos::lock_db(*s);
    auto tx = bench_must(pos::Tx::begin(*g));
    for (int b = 0; b < 50; ++b) {
      const std::string business = fmt::format("b{}", b);
      for (int p = 0; p < 200; ++p) {
        const std::string plan = fmt::format("plan-{}-{}", b, p);
        insert_doc(*g, "cloud_installment_plans", plan, business,
                   fmt::format(R"({{"id":"{}","business_id":"{}","status":"active","grand_total":12000,)"
                               R"("created_at":"{}T08:00:00Z","activated_at":"{}T09:00:00Z"}})",
                               plan, business, dashboard_day(p * 5), dashboard_day(p * 5 + 1)));
        // Due days step by 30 from the plan's creation day and wrap with dashboard_day: plan 199's
        // second is day 1025, which becomes 2023-01-26. The wrap keeps the load even, so each k
        // has seven schedules per business due in May 2023, 70 in all.
        for (int k = 0; k < 10; ++k) {
          insert_doc(*g, "cloud_installment_schedules", fmt::format("{}-s{}", plan, k), business,
                     fmt::format(R"({{"id":"{}-s{}","business_id":"{}","plan_id":"{}","total_amount":1000,)"
                                 R"("paid_amount":{},"fine_amount":{},"due_date":"{}"}})",
                                 plan, k, business, plan, k % 3 * 500, k % 4 == 0 ? 50 : 0,
                                 dashboard_day(p * 5 + k * 30)));
          insert_doc(*g, "cloud_installment_allocations", fmt::format("{}-a{}", plan, k), business,
                     fmt::format(R"({{"id":"{}-a{}","business_id":"{}","amount":500,"payment_method":"cash",)"
                                 R"("applied_at":"{}T10:00:00Z"}})",
                                 plan, k, business, dashboard_day(p * 5 + k * 30)));
        }
      }
    }
    bench_must(tx.commit());
    return s;
  }();
  return *store;
}

// The store is fetched before the state is handed on, so the first call's long fill stays out of
// the timed loop. The dates asked for lie inside the generated range, with due dates before and
// after them.
void BM_MoneyDashboard(benchmark::State& state) {
  pos::Store& store = money_shop();
  pos::bench::bench_store_query(state, store, [](pos::Connection& c) {
    return pos::query_dashboard_money(c, "b1", "2025-05-20", "2025-05-01", "2025-05-31");
  });
}

// About 28,000 of the million sales fall in May 2025. The stored times are UTC and the Maldives is
// five hours ahead, so local May starts at 19:00 UTC on 30 April.
void BM_TradingDashboardLocal(benchmark::State& state) {
  pos::Store& store = trading_shop();
  pos::bench::bench_store_query(state, store, [](pos::Connection& c) {
    return pos::query_dashboard_trading(c, "b1", "2025-05-01", "2025-05-31", "Indian/Maldives");
  });
}

// Keep the business and dates equal to those of BM_PlanAnalyticsEverySchedule: the two differ only
// in the read mode, which is what makes their times comparable.
void BM_PlanAnalyticsOwnSchedules(benchmark::State& state) {
  pos::Store& store = plan_book();
  pos::bench::bench_store_query(state, store, [](pos::Connection& c) {
    return pos::query_plan_analytics(c, "b7", "2023-05-01", "2023-05-31", "2023-06-15",
                                     pos::PlanScheduleRead::BusinessPlans);
  });
}

void BM_PlanAnalyticsEverySchedule(benchmark::State& state) {
  pos::Store& store = plan_book();
  pos::bench::bench_store_query(state, store, [](pos::Connection& c) {
    return pos::query_plan_analytics(c, "b7", "2023-05-01", "2023-05-31", "2023-06-15",
                                     pos::PlanScheduleRead::EveryBusiness);
  });
}

// One iteration per repetition makes each sample a single query, so the percentile is not taken
// over averages. Without ReportAggregatesOnly the ten single times are printed as well.
#define DASHBOARD_BENCH(fn) \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10)->ComputeStatistics("p99", pos::bench::bench_p99)

DASHBOARD_BENCH(BM_MoneyDashboard);
DASHBOARD_BENCH(BM_TradingDashboardLocal);
// This and the next benchmark share plan_book, so whichever runs first fills it; a filter that
// picks only other benchmarks never builds it.
DASHBOARD_BENCH(BM_PlanAnalyticsOwnSchedules);
DASHBOARD_BENCH(BM_PlanAnalyticsEverySchedule);

}  // namespace
