// Instalment plan commands through the dispatch, each run on a `Runtime` worker as the shell runs
// its tasks:
//  - plan_analytics: the report of April on a plan book of 10,000 plans, 120,000 instalments and
//    200,000 payment allocations; the command holds the store's reader for the whole call, so the
//    call's time is the time the store is held;
//  - set_plan_document: a 4000 x 3000 JPEG picked for a borrower's identity card, decoded, reduced
//    to 1600 x 1200 and re-encoded, then uploaded to the cloud double and the plan refreshed.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/img/picked_files.hpp"
#include "bench/bench_cloud_till.hpp"
#include "bench/print/bench_pictures.hpp"
#include "tests/support/fake_plan_cloud.hpp"

namespace {

using namespace pos;

// Counts n days on from 2024-01-01 and wraps after 700, so the dates stay between 2024-01-01 and
// 2025-11-30. Callers add their offsets before the wrap: 456 gives 2025-04-01, and so does 1156.
std::string plan_bench_day(int n) {
  const auto day = std::chrono::sys_days{std::chrono::year{2024} / 1 / 1} + std::chrono::days{n % 700};
  const std::chrono::year_month_day ymd{day};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

// SQLite cannot bind a table name, so it is formatted into the statement, while id and doc are
// bound as values. The caller holds the lock and the open transaction that all the rows share.
void plan_bench_row(Connection& c, const char* table, const std::string& id, const std::string& doc) {
  auto st = bench::bench_must(
      c.prepare(fmt::format("INSERT INTO {} (id, business_id, updated_at, data) VALUES (?1, 'b1', ?2, ?3)", table)));
  bench::bench_must(st.bind_all({id, std::string("2025-01-01T00:00:00+00:00"), doc}));
  bench::bench_must(st.run());
}

struct PlanTill : bench::CloudBenchTill {
  PlanTill()
      : CloudBenchTill("plan_people", Json{{"id", "b1"}, {"name", "Reef Traders"}, {"currency", "MVR"},
                                           {"timezone", "Indian/Maldives"}}) {
    test::serve_instalment_plans(cloud);
  }

  // Runs the command on one of the runtime's workers and waits for it.
  void call_on_worker(benchmark::State& state, std::string_view name, Json args) {
    // The task captures this frame by reference, which holds because the frame stays blocked in
    // wait until set_value. The benchmark thread does not touch state meanwhile, so the worker can
    // use it.
    std::promise<void> done;
    runtime.post([&] {
      call(state, name, std::move(args));
      done.set_value();
    });
    done.get_future().wait();
  }
};

PlanTill& plan_book_till() {
  static PlanTill till;
  return till;
}

void fill_plan_book(PlanTill& till) {
  auto g = lock_db(*till.app->store);
  // The till is static and the benchmark function can be entered again for repetitions, so a full
  // book is left as it is. The single plan of the document benchmark does not reach the limit, and
  // a failed count reads as 0.
  if (g->query_int("SELECT count(*) FROM cloud_installment_plans").value_or(0) >= 10000) return;
  auto tx = bench::bench_must(Tx::begin(*g));
  // Active stands twice, so p % 6 makes a third of the plans active.
  static constexpr const char* kStatuses[] = {"active", "active", "completed", "defaulted", "pending", "cancelled"};
  int allocation = 0;
  for (int p = 0; p < 10000; ++p) {
    const std::string plan = fmt::format("plan-{:05}", p);
    plan_bench_row(*g, "cloud_installment_plans", plan,
                   fmt::format(R"({{"id":"{}","business_id":"b1","status":"{}","grand_total":{},)"
                               R"("created_at":"{}T08:00:00Z","activated_at":"{}T09:00:00Z"}})",
                               plan, kStatuses[p % 6], 1000 + p % 900, plan_bench_day(p), plan_bench_day(p + 3)));
    // Paid amounts cycle through 0, 45 and 90 of the 90 due, and the status follows them: k = 1 is
    // half paid and pending, k = 2 is paid. The fine falls on k = 0, 4 and 8.
    for (int k = 0; k < 12; ++k) {
      plan_bench_row(*g, "cloud_installment_schedules", fmt::format("{}-s{:02}", plan, k),
                     fmt::format(R"({{"id":"{}-s{:02}","business_id":"b1","plan_id":"{}","total_amount":90,)"
                                 R"("paid_amount":{},"fine_amount":{},"status":"{}","due_date":"{}"}})",
                                 plan, k, plan, k % 3 * 45, k % 4 == 0 ? 4.5 : 0, k % 3 == 2 ? "paid" : "pending",
                                 plan_bench_day(p + k * 30)));
    }
    // The allocation counter runs on across plans to keep the ids unique: plan 1 starts at
    // a-000020.
    for (int k = 0; k < 20; ++k, ++allocation) {
      plan_bench_row(*g, "cloud_installment_allocations", fmt::format("a-{:06}", allocation),
                     fmt::format(R"({{"id":"a-{:06}","business_id":"b1","plan_id":"{}","amount":45,)"
                                 R"("payment_method":"{}","component":"{}","applied_at":"{}T10:00:00Z"}})",
                                 allocation, plan, k % 2 ? "cash" : "bank_transfer", k == 0 ? "advance" : "installment",
                                 plan_bench_day(p + k * 15)));
    }
  }
  bench::bench_must(tx.commit());
}

void BM_PlanAnalyticsOfTheWholeBook(benchmark::State& state) {
  PlanTill& till = plan_book_till();
  fill_plan_book(till);
  for (auto _ : state) {
    till.call_on_worker(state, "plan_analytics", Json{{"from", "2025-04-01"}, {"to", "2025-04-30"}});
  }
}
// The command runs on a worker while this thread only waits, so this thread's CPU time would miss
// the work; wall time counts it.
BENCHMARK(BM_PlanAnalyticsOfTheWholeBook)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_SetPlanDocumentLargeJpeg(benchmark::State& state) {
  PlanTill& till = plan_book_till();
  const Json plan = {{"id", "doc-plan"}, {"business_id", "b1"}, {"status", "pending"}, {"grand_total", 1000}};
  {
    // The inner block gives the lock back before the command runs on another thread.
    auto g = lock_db(*till.app->store);
    bench::bench_must(upsert_row(*g, "cloud_installment_plans", plan));
  }
  till.cloud.put_rows("cloud_installment_plans", {plan});
  till.cloud.on_function("zivavavede-upload-to-r2", [](const test::FakeRequest& r) {
    const auto* path = r.part("path");
    return test::FakeReply{200, Json{{"publicUrl", "https://cdn.test/" + (path ? path->value : std::string())}}};
  });
  const auto file = till.app->data_dir / "card.jpg";
  // The temporary stream is closed at the end of this statement, so the picture is completely
  // written before its path is remembered and sent.
  std::ofstream(file, std::ios::binary) << bench::bench_picture(4000, 3000, "JPEG");
  remember_picked_file(file);
  for (auto _ : state) {
    till.call_on_worker(state, "set_plan_document",
                        Json{{"planId", "doc-plan"}, {"slot", "id_front"}, {"path", file.string()}});
  }
}
BENCHMARK(BM_SetPlanDocumentLargeJpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
