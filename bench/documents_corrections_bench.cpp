// The documents' second share at its callers' upper bounds:
//  - invoice_analytics over 100,000 invoices and 200,000 payments of one business. The command
//    holds the store lock for the whole computation and sales wait for it, so each repetition is
//    one computation under the lock: its median and 99th percentile are the time the lock is held;
//  - the instalment plan list, a page of 50 of 10,000 plans with 120,000 instalments and 10,000
//    customers;
//  - the invoices a payment may be moved to, on a business with 10,000 invoices;
//  - the instalment figures (`installment_figures`) over those 10,000 plans, and the list searched
//    and filtered on a status;
//  - a plan's refresh written into the store (60 instalments, 60 bills and 200 allocations) among
//    100,000 plans with 1,200,000 instalments: each repetition is the one transaction the refresh
//    holds the store's lock for.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_store_dirs.hpp"
#include "core/documents/payment_moves.hpp"
#include "core/documents/plan_figures.hpp"
#include "core/documents/plan_mirror_rows.hpp"
#include "core/lists/invoice_analytics.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"

namespace {

// Times the store's own query and write functions directly, without the command layer, on four
// seeded stores. Each store is built on first use, in one transaction, and kept for the rest of
// the process, so the benchmarks on it share its rows. Dates come from one formula and the queries
// are given fixed days, so the results do not depend on the clock. The analytics and refresh runs
// take the store's lock inside the timed loop, as the time it is held is what they measure; the
// others take it once before the loop. Most runs check their answer and throw if the seed no
// longer fits the query.
constexpr int kCorrectionsInvoices = 100'000;
constexpr int kCorrectionsPayments = 200'000;
constexpr int kCorrectionsPlans = 10'000;
constexpr int kCorrectionsInstalments = 12;  // per plan: 120,000
constexpr int kCorrectionsTargetInvoices = 10'000;
constexpr int kRefreshPlans = 100'000;
constexpr int kRefreshInstalments = 12;  // per plan: 1,200,000

// Maps a counter to a date in a calendar of 28-day months, so the day exists in every month and
// 336 counted days make a year. With a spread of 672, 30 gives 2024-02-03, 671 gives 2025-12-28
// and 672 starts again at 2024-01-01. `i` must not be negative.
std::string corrections_day(int i, int spread) {
  const int day = i % spread;  // about two years of days
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", 2024 + day / 336, day / 28 % 12 + 1, day % 28 + 1);
  return text;
}

// Of ten invoices in a row one is a draft, two are sent, one is partial, one is overdue and five
// are paid.
const char* corrections_status(int i) {
  switch (i % 10) {
    case 0: return "draft";
    case 1: case 2: return "sent";
    case 3: return "partial";
    case 4: return "overdue";
    default: return "paid";
  }
}

pos::Store& corrections_analytics_store() {
  static std::unique_ptr<pos::Store> store = [] {
    auto s = pos::bench::bench_must(pos::open_store(pos::bench::bench_store_dir("corrections-analytics")));
    // The guard and the transaction refer to the store, which stays where it is on the heap when
    // `s` is returned, so they can still be closed after the return value is made. The transaction
    // is declared after the guard and therefore ends before the lock is released.
    auto g = pos::lock_db(*s);
    auto tx = pos::bench::bench_must(pos::Tx::begin(*g));
    for (int i = 0; i < kCorrectionsInvoices; ++i) {
      const std::string day = corrections_day(i, 672);
      // Every twelfth row is a quotation, always "accepted", among the invoices the figures are
      // made from. Every seventh is in dollars at 15.42, so amounts of two currencies meet in one
      // computation.
      const bool quote = i % 12 == 0;
      const bool usd = i % 7 == 0;
      pos::bench::bench_must(pos::upsert_row(
          *g, "cloud_invoices",
          pos::Json{{"id", "inv-" + std::to_string(i)}, {"business_id", "b1"},
                    {"type", quote ? "quotation" : "invoice"}, {"status", quote ? "accepted" : corrections_status(i)},
                    {"invoice_number", "INV-" + std::to_string(i)}, {"issue_date", day},
                    {"due_date", corrections_day(i + 30, 672)}, {"created_at", day + "T08:00:00.000000+00:00"},
                    {"total", 100 + i % 900}, {"balance_due", i % 3 == 0 ? 0 : 50 + i % 50},
                    {"currency", usd ? "USD" : "MVR"}, {"exchange_rate", usd ? 15.42 : 1},
                    {"customer_id", "c" + std::to_string(i % 2000)}, {"customer_name", "Customer " + std::to_string(i % 2000)}}));
    }
    // Two payments for each document: pay-14 and pay-15 both belong to inv-7. `i % 14 == 0` picks
    // the first payment of a document whose number divides by 7, so the dollar rate falls on a
    // dollar document. `paid_at` lies five counted days after the issue date, wrapped at the same
    // 672 days.
    for (int i = 0; i < kCorrectionsPayments; ++i) {
      pos::bench::bench_must(pos::upsert_row(
          *g, "cloud_invoice_payments",
          pos::Json{{"id", "pay-" + std::to_string(i)}, {"business_id", "b1"},
                    {"invoice_id", "inv-" + std::to_string(i / 2)}, {"amount", 50 + i % 100},
                    {"exchange_rate", i % 14 == 0 ? 15.42 : 1}, {"payment_method", i % 3 == 0 ? "card" : "cash"},
                    {"paid_at", corrections_day(i / 2 + 5, 672) + "T19:30:00.000000+00:00"}}));
    }
    // All rows go in under this one commit; a commit for each row would make the seeding far
    // slower. A failure throws, so no benchmark runs on a half-filled store.
    if (!tx.commit()) throw std::runtime_error("commit");
    return s;
  }();
  return *store;
}

pos::Store& corrections_plans_store() {
  static std::unique_ptr<pos::Store> store = [] {
    auto s = pos::bench::bench_must(pos::open_store(pos::bench::bench_store_dir("corrections-plans")));
    auto g = pos::lock_db(*s);
    auto tx = pos::bench::bench_must(pos::Tx::begin(*g));
    for (int i = 0; i < kCorrectionsPlans; ++i) {
      const std::string id = "plan-" + std::to_string(i);
      // One customer for each plan, under the same number, so a search on names has 10,000
      // different ones to test.
      pos::bench::bench_must(pos::upsert_row(
          *g, "cloud_customers",
          pos::Json{{"id", "c" + std::to_string(i)}, {"business_id", "b1"}, {"name", "Customer " + std::to_string(i)},
                    {"mobile", "77" + std::to_string(10000 + i)}, {"email", "c" + std::to_string(i) + "@shop.test"}}));
      // The grand total is the advance of 200 plus twelve instalments of 100. Change the
      // instalment count or amount and this 1400 must follow.
      pos::bench::bench_must(pos::upsert_row(
          *g, "cloud_installment_plans",
          pos::Json{{"id", id}, {"business_id", "b1"}, {"status", i % 5 == 0 ? "completed" : "active"},
                    {"customer_id", "c" + std::to_string(i)}, {"plan_code", "HP-" + std::to_string(i)},
                    {"advance_payment_amount", 200}, {"advance_paid_amount", 200}, {"grand_total", 1400},
                    {"duration_months", kCorrectionsInstalments},
                    {"created_at", corrections_day(i, 672) + "T08:00:00.000000+00:00"}}));
      // Plan i has its first `i % 12` instalments paid: plan-5 has five paid and seven pending.
      // Due dates are 28 counted days apart, one month in this calendar, and numbers 4, 8 and 12
      // carry a fine of 5. These rows have no `business_id`; only `plan_id` ties them to the
      // business.
      for (int n = 1; n <= kCorrectionsInstalments; ++n) {
        pos::bench::bench_must(pos::upsert_row(
            *g, "cloud_installment_schedules",
            pos::Json{{"id", id + "-" + std::to_string(n)}, {"plan_id", id}, {"installment_number", n},
                      {"due_date", corrections_day(i + n * 28, 672)}, {"total_amount", 100},
                      {"paid_amount", n <= i % kCorrectionsInstalments ? 100 : 0}, {"fine_amount", n % 4 == 0 ? 5 : 0},
                      {"status", n <= i % kCorrectionsInstalments ? "paid" : "pending"}}));
      }
    }
    if (!tx.commit()) throw std::runtime_error("commit");
    return s;
  }();
  return *store;
}

pos::Store& corrections_targets_store() {
  static std::unique_ptr<pos::Store> store = [] {
    auto s = pos::bench::bench_must(pos::open_store(pos::bench::bench_store_dir("corrections-targets")));
    auto g = pos::lock_db(*s);
    auto tx = pos::bench::bench_must(pos::Tx::begin(*g));
    pos::bench::bench_must(pos::upsert_row(*g, "businesses", pos::Json{{"id", "b1"}, {"currency", "MVR"}}));
    for (int i = 0; i < kCorrectionsTargetInvoices; ++i) {
      // Most invoices are paid or too small, so the walk reads far past the first 200 it keeps.
      const bool room = i % 40 == 1;
      pos::bench::bench_must(pos::upsert_row(
          *g, "cloud_invoices",
          pos::Json{{"id", "inv-" + std::to_string(i)}, {"business_id", "b1"}, {"type", "invoice"},
                    {"status", i % 2 == 0 ? "paid" : "sent"}, {"invoice_number", "INV-" + std::to_string(i)},
                    {"total", room ? 1000 : 100}, {"amount_paid", room ? 0 : 90}, {"currency", "MVR"},
                    {"created_at", corrections_day(i, 672) + "T08:00:00.000000+00:00"}}));
    }
    // The payment to be moved, on inv-1, in the currency of the business and of the invoices. Its
    // id is the one the benchmark asks for.
    pos::bench::bench_must(pos::upsert_row(
        *g, "cloud_invoice_payments",
        pos::Json{{"id", "pay"}, {"business_id", "b1"}, {"invoice_id", "inv-1"}, {"amount", 500}, {"currency", "MVR"}}));
    if (!tx.commit()) throw std::runtime_error("commit");
    return s;
  }();
  return *store;
}

// The large store the refreshes write into. Plan ids run from rp-0 to rp-99999 and must include
// the two that are refreshed; the other plans are there to give the tables their size.
pos::Store& refresh_plans_store() {
  static std::unique_ptr<pos::Store> store = [] {
    auto s = pos::bench::bench_must(pos::open_store(pos::bench::bench_store_dir("corrections-refresh")));
    auto g = pos::lock_db(*s);
    auto tx = pos::bench::bench_must(pos::Tx::begin(*g));
    for (int i = 0; i < kRefreshPlans; ++i) {
      const std::string id = "rp-" + std::to_string(i);
      pos::bench::bench_must(pos::upsert_row(
          *g, "cloud_installment_plans",
          pos::Json{{"id", id}, {"business_id", "b1"}, {"customer_id", "c-" + std::to_string(i % 10'000)},
                    {"status", "active"}, {"grand_total", 1200}, {"duration_months", kRefreshInstalments}}));
      for (int n = 1; n <= kRefreshInstalments; ++n) {
        // The ids are made as `refresh_answer` makes them, so the twelve instalments seeded for a
        // refreshed plan are among the sixty of the answer: rp-50000-1 to rp-50000-12 are in both.
        pos::bench::bench_must(pos::upsert_row(
            *g, "cloud_installment_schedules",
            pos::Json{{"id", id + "-" + std::to_string(n)}, {"plan_id", id}, {"business_id", "b1"},
                      {"installment_number", n}, {"due_date", corrections_day(i + n * 28, 672)},
                      {"total_amount", 100}, {"paid_amount", 0}, {"status", "pending"}}));
      }
    }
    if (!tx.commit()) throw std::runtime_error("commit");
    return s;
  }();
  return *store;
}

// What the cloud answers for one plan of 60 instalments with 60 bills and 200 allocations; `round`
// changes every row, so each refresh writes them all. One more instalment is paid each round, or
// with `every_paid_changes` every instalment's paid amount changes.
std::array<pos::Json, 6> refresh_answer(const std::string& id, int round, bool every_paid_changes) {
  // The kinds of rows are told apart by position only: 0 items, 1 instalments, 2 bills, 3
  // allocations, 4 guarantors; 5 stays empty. Keep the order in step with what `mirror_plan_rows`
  // reads.
  std::array<pos::Json, 6> children;
  // A fresh Json is null. The lists filled below would turn into arrays on their first
  // `push_back`, but the last one is never filled and would stay null.
  for (auto& c : children) c = pos::Json::array();
  for (int n = 1; n <= 3; ++n) {
    children[0].push_back(pos::Json{{"id", id + "-item-" + std::to_string(n)}, {"plan_id", id}, {"quantity", n},
                                    {"unit_price", 400}, {"round", round}});
  }
  for (int n = 1; n <= 60; ++n) {
    const std::string k = std::to_string(n);
    // Without `every_paid_changes`, round 1 has instalment 1 paid and round 2 has 1 and 2; round
    // 60 is back to none. With it, the amount is `(round * 7 + n) % 101`: instalment 1 has 8 in
    // round 1 and 15 in round 2. Seven is no multiple of 101, so neighbouring rounds differ for
    // each instalment, and the amount stays within the total of 100.
    children[1].push_back(pos::Json{{"id", id + "-" + k}, {"plan_id", id}, {"business_id", "b1"},
                                    {"installment_number", n}, {"due_date", corrections_day(n * 28, 672)},
                                    {"total_amount", 100},
                                    {"paid_amount", every_paid_changes ? (round * 7 + n) % 101 : n <= round % 60 ? 100 : 0},
                                    {"status", n <= round % 60 ? "paid" : "pending"}, {"round", round}});
    children[2].push_back(pos::Json{{"id", id + "-bill-" + k}, {"plan_id", id}, {"business_id", "b1"},
                                    {"amount", 100}, {"status", "issued"}, {"round", round}});
  }
  // Allocation 1 goes to bill 2 and allocation 60 to bill 1, so each one names a bill made above.
  // Bills 2 to 21 get four allocations, the other forty get three.
  for (int n = 1; n <= 200; ++n) {
    children[3].push_back(pos::Json{{"id", id + "-alloc-" + std::to_string(n)}, {"plan_id", id},
                                    {"business_id", "b1"}, {"bill_id", id + "-bill-" + std::to_string(n % 60 + 1)},
                                    {"amount", 30}, {"round", round}});
  }
  children[4].push_back(pos::Json{{"id", id + "-guarantor"}, {"plan_id", id}, {"business_id", "b1"},
                                  {"name", "Hawwa Ali"}, {"round", round}});
  return children;
}

// Sorts a copy and takes the value at 99 percent of the count, rounded down. For 10 values that is
// index 9 and for 20 it is index 19, so with the repetitions used here the result is the slowest
// run. `v` must not be empty, as `size() - 1` would wrap around.
double corrections_p99(const std::vector<double>& v) {
  std::vector<double> sorted = v;
  std::sort(sorted.begin(), sorted.end());
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(0.99 * static_cast<double>(sorted.size())))];
}

void BM_InvoiceAnalyticsLockHeld(benchmark::State& state) {
  // Fetched before the loop, so the seeding on first use is not timed.
  auto& store = corrections_analytics_store();
  for (auto _ : state) {
    auto g = pos::lock_db(store);
    // The range covers seven of the 24 seeded months, about 29,000 of the 100,000 documents by
    // issue date.
    auto figures = pos::bench::bench_must(pos::query_invoice_analytics(*g, "b1", "2024-06-01", "2024-12-31", "2025-01-15"));
    // Zero figures would mean that the seed and the range no longer meet, and the time would be
    // that of an empty computation.
    if (figures.issued == 0 || figures.collected_count == 0) throw std::runtime_error("no figures");
    benchmark::DoNotOptimize(figures);
  }
}
// One iteration for each repetition: with more, a repetition would report their average and the
// percentile would be one of averages.
BENCHMARK(BM_InvoiceAnalyticsLockHeld)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10)
    ->ComputeStatistics("p99", corrections_p99)->ReportAggregatesOnly(true);

void BM_PlanRowsPageOf50(benchmark::State& state) {
  // Taken once for the whole run, so the timing is that of the query alone, without locking.
  auto g = pos::lock_db(corrections_plans_store());
  pos::PlanQuery query;
  query.limit = 50;
  query.sort = "next_due";
  for (auto _ : state) {
    auto page = pos::bench::bench_must(pos::plan_rows(*g, "b1", query, "2025-01-15"));
    // `total` counts all plans that match, not those on the page. With no filter set it must be
    // the full 10,000, completed plans included.
    if (page.rows.size() != 50 || page.total != kCorrectionsPlans) throw std::runtime_error("wrong page");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_PlanRowsPageOf50)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10)
    ->ComputeStatistics("p99", corrections_p99)->ReportAggregatesOnly(true);

// The list searched (the customers' names, numbers and mails with the plans' codes), and one
// status of it sorted by balance: every plan is tested, only the page is read whole.
void BM_PlanRowsSearchAndStatus(benchmark::State& state) {
  auto g = pos::lock_db(corrections_plans_store());
  pos::PlanQuery searched;
  // Written in lower case while the seeded names begin with a capital, so it finds rows only if
  // case is ignored. Then 111 names match: 12, 120 to 129 and 1200 to 1299.
  searched.search = "customer 12";
  pos::PlanQuery overdue;
  overdue.status = "overdue";
  overdue.sort = "balance";
  for (auto _ : state) {
    // Both queries run in one iteration, so the reported time is their sum and does not show which
    // of them became slower.
    auto found = pos::bench::bench_must(pos::plan_rows(*g, "b1", searched, "2025-01-15"));
    auto late = pos::bench::bench_must(pos::plan_rows(*g, "b1", overdue, "2025-01-15"));
    if (found.total == 0 || late.rows.empty()) throw std::runtime_error("wrong page");
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(late);
  }
}
BENCHMARK(BM_PlanRowsSearchAndStatus)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10)
    ->ComputeStatistics("p99", corrections_p99)->ReportAggregatesOnly(true);

void BM_PlanFigures(benchmark::State& state) {
  auto g = pos::lock_db(corrections_plans_store());
  for (auto _ : state) {
    // Reads the same store as the plan lists, so a change to its seed moves the times of all three
    // benchmarks.
    auto totals = pos::bench::bench_must(pos::plan_summary(*g, "b1", "2025-01-15"));
    benchmark::DoNotOptimize(totals);
  }
}
BENCHMARK(BM_PlanFigures)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10)
    ->ComputeStatistics("p99", corrections_p99)->ReportAggregatesOnly(true);

// Each repetition one refresh of plan `id` (60 instalments, 60 bills, 200 allocations), timed from
// taking the store's lock to the commit.
void time_plan_refresh(benchmark::State& state, const std::string& id, bool every_paid_changes) {
  auto& store = refresh_plans_store();
  // Replaces the seeded plan of 12 months and 1200 by one of 60 months and 6000, which matches the
  // 60 instalments of 100 in the answer. The plan is passed as a list of one row.
  const pos::Json plan = pos::Json::array({pos::Json{{"id", id}, {"business_id", "b1"}, {"customer_id", "c-0"},
                                                     {"status", "active"}, {"grand_total", 6000},
                                                     {"duration_months", 60}}});
  int round = 0;
  for (auto _ : state) {
    // Building some 320 rows of Json is not part of holding the lock, so the clock stands still
    // for it. It must run again before the lock is taken.
    state.PauseTiming();
    const auto children = refresh_answer(id, ++round, every_paid_changes);
    state.ResumeTiming();
    auto g = pos::lock_db(store);
    auto tx = pos::bench::bench_must(pos::Tx::begin(*g));
    // Plan and children are written through the one open transaction, so they appear together at
    // the commit or not at all.
    pos::bench::bench_must(pos::mirror_plan_rows(tx, id, plan, children));
    if (!tx.commit()) throw std::runtime_error("commit");
  }
}

// This run and the next refresh different plans of the same store, so neither finds rows the other
// has written.
void BM_PlanRefreshLockHeld(benchmark::State& state) { time_plan_refresh(state, "rp-50000", false); }
BENCHMARK(BM_PlanRefreshLockHeld)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)
    ->ComputeStatistics("p99", corrections_p99)->ReportAggregatesOnly(true);

// The same refresh where every instalment's paid amount changes, so each one works its plan's
// kept figures out again (a payment spread over the whole plan, or its first refresh here).
void BM_PlanRefreshEveryInstalmentChanged(benchmark::State& state) { time_plan_refresh(state, "rp-60000", true); }
BENCHMARK(BM_PlanRefreshEveryInstalmentChanged)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)
    ->ComputeStatistics("p99", corrections_p99)->ReportAggregatesOnly(true);

void BM_PaymentMoveTargets(benchmark::State& state) {
  auto g = pos::lock_db(corrections_targets_store());
  for (auto _ : state) {
    auto targets = pos::bench::bench_must(pos::move_target_invoices(*g, "b1", "pay"));
    // Exactly 200 although 250 invoices have room: the list is cut at its limit. Fewer would mean
    // that the seed offers too few targets and the walk no longer stops early.
    if (targets.size() != 200) throw std::runtime_error("wrong targets");
    benchmark::DoNotOptimize(targets);
  }
}
BENCHMARK(BM_PaymentMoveTargets)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)
    ->ComputeStatistics("p99", corrections_p99)->ReportAggregatesOnly(true);

}  // namespace
