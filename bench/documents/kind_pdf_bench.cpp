// Printable documents by kind as the front end asks for them, argument reading included: the
// base64 answer of `pdf_base64` for a 20-line invoice, a customer statement of 200 invoices and an
// instalment plan's 36-month schedule; and the CSV text of a report of 100,000 rows.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/docprint/report_csv.hpp"
#include "app/shell/shell.hpp"
#include "bench/bench_command.hpp"
#include "bench/bench_store_dirs.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"

namespace {

using namespace pos;
using namespace pos::bench;

// Times the PDF answers of three document kinds and the CSV text of a large report. The PDF runs
// share one store, seeded once in a single transaction and kept open until the process ends; the
// kind and id given to a run must name a row seeded there. Commands go through the same argument
// reading and handler lookup as a front end call, with a window that swallows the events. The CSV
// run needs no store: it builds its report in memory before the timed loop.
class KindBenchWindow final : public Shell {
 public:
  bool emit(std::string_view, std::string_view) override { return true; }
};

Json kind_bench_items(int count) {
  Json items = Json::array();
  for (int k = 0; k < count; ++k) {
    items.push_back({{"name", fmt::format("Item {}", k)}, {"quantity", 1 + k % 3}, {"unitPrice", 12.5},
                     {"total", 12.5 * (1 + k % 3)}, {"taxRate", 8}, {"taxAmount", 1.0 * (1 + k % 3)}});
  }
  return items;
}

// One business with its owner on this computer, no cloud.
struct KindShop {
  // The handle is built from the window and the runtime, so both must stay declared above it:
  // members are initialised in this order and destroyed in reverse.
  KindBenchWindow window;
  Runtime runtime{1};
  AppHandle handle{window, runtime};
  std::shared_ptr<App> app = std::make_shared<App>();

  KindShop() {
    const auto dir = bench_store_dir("kinds");
    app->store = std::shared_ptr<Store>(bench_must(open_store(dir)));
    app->data_dir = dir;
    app->set_business_id("b1");
    handle.manage(app);
    auto g = lock_db(*app->store);
    auto tx = bench_must(Tx::begin(*g));
    bench_must(upsert_row(*g, "businesses", Json{{"id", "b1"}, {"name", "Shop"}, {"currency", "MVR"},
                                                {"timezone", "Indian/Maldives"}, {"owner_id", "owner"}}));
    // The id here, the business's `owner_id` and the member's `user_id` are the same "owner";
    // change all three together.
    if (auto set = meta_set(*g, "local_owner", R"({"id":"owner"})"); !set) throw std::runtime_error(set.error().text);
    bench_must(upsert_row(*g, "business_members",
                          Json{{"id", "m1"}, {"business_id", "b1"}, {"user_id", "owner"}, {"role", "owner"}}));
    bench_must(upsert_row(*g, "cloud_customers", Json{{"id", "c1"}, {"business_id", "b1"}, {"name", "Island Hardware"}}));
    // Invoice 0 alone has 20 lines, for the invoice run. Every third is paid, so the statement
    // covers 67 settled invoices and 133 with 100 due, dated 2025-01-01 to 2025-08-04.
    for (int i = 0; i < 200; ++i) {
      bench_must(upsert_row(
          *g, "cloud_invoices",
          Json{{"id", fmt::format("inv{}", i)}, {"business_id", "b1"}, {"customer_id", "c1"}, {"type", "invoice"},
               {"status", i % 3 == 0 ? "paid" : "sent"}, {"invoice_number", fmt::format("INV-{:04}", i)},
               {"customer_name", "Island Hardware"}, {"issue_date", fmt::format("2025-{:02}-{:02}", 1 + i / 28 % 12, 1 + i % 28)},
               {"currency", "MVR"}, {"items", kind_bench_items(i == 0 ? 20 : 2)}, {"subtotal", 100}, {"total", 100},
               {"amount_paid", i % 3 == 0 ? 100 : 0}, {"balance_due", i % 3 == 0 ? 0 : 100}}));
    }
    bench_must(upsert_row(*g, "cloud_installment_plans",
                          Json{{"id", "hp1"}, {"business_id", "b1"}, {"customer_id", "c1"}, {"plan_code", "HP-1"},
                               {"grand_total", 36000}, {"duration_months", 36}, {"payment_due_day", 5},
                               {"late_payment_fine_percentage", 2}}));
    // The 36 instalments of 1000 add up to the plan's 36000 and fall on its due day, the 5th.
    // Number 13 rolls over to 2026-01-05; the first nine are paid.
    for (int n = 1; n <= 36; ++n) {
      bench_must(upsert_row(*g, "cloud_installment_schedules",
                            Json{{"id", fmt::format("s{}", n)}, {"business_id", "b1"}, {"plan_id", "hp1"},
                                 {"installment_number", n},
                                 {"due_date", fmt::format("{}-{:02}-05", 2025 + (n - 1) / 12, 1 + (n - 1) % 12)},
                                 {"total_amount", 1000}, {"paid_amount", n < 10 ? 1000 : 0}}));
    }
    bench_must(tx.commit());
  }

  CommandResult call(std::string_view name, Json args) {
    CommandCall c{std::string(name), std::move(args), {}};
    // The lookup is dereferenced unchecked, so `name` must be a registered command. A failed
    // reading is returned as the command's own error.
    auto read = read_arguments(*find_command(name), handle, c);
    if (!read) return std::unexpected(read.error());
    return command_handler(name)(handle, app, *read);
  }
};

KindShop& kind_shop() {
  static KindShop* shop = new KindShop();
  return *shop;
}

void BM_PdfBase64ByKind(benchmark::State& state, const char* kind, const char* id) {
  // `kind_shop()` is evaluated before `time_command` starts, so the first run's seeding stays out
  // of its timing.
  time_command(state, kind_shop(), "pdf_base64", {{"kind", kind}, {"id", id}});
}
BENCHMARK_CAPTURE(BM_PdfBase64ByKind, invoice, "invoice", "inv0")
    ->Repetitions(5)->ReportAggregatesOnly()->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PdfBase64ByKind, customer_statement, "customer_statement", "c1")
    ->Repetitions(5)->ReportAggregatesOnly()->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PdfBase64ByKind, plan_schedule, "plan_schedule", "hp1")
    ->Repetitions(5)->ReportAggregatesOnly()->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReportCsv(benchmark::State& state) {
  print::ReportDocument report;
  report.title = "Sales by line";
  report.period = "2025";
  print::ReportTable table;
  table.title = "Lines";
  table.columns = {{"Day", std::nullopt}, {"Customer", std::nullopt}, {"Item", std::nullopt}, {"Amount", "money"}};
  for (int i = 0; i < 100'000; ++i) {
    // The texts hold commas, apostrophes and, in every 97th row, double quotes after a leading
    // equals sign. Amounts run from -500 to 11832.655, with up to three decimals.
    table.rows.push_back({fmt::format("2025-{:02}-{:02}", 1 + i % 12, 1 + i % 28), fmt::format("Customer {}, Male'", i % 500),
                          i % 97 == 0 ? std::string("=HYPERLINK(\"x\")") : fmt::format("Item {}", i % 2000),
                          12.345 * (i % 1000) - 500});
  }
  report.tables.push_back(std::move(table));
  std::size_t size = 0;
  for (auto _ : state) {
    // The text is built and freed within the iteration, so both are timed; only its size outlives
    // the loop, for the counter.
    const std::string csv = report_csv(report);
    size = csv.size();
    benchmark::DoNotOptimize(size);
  }
  state.counters["csv_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_ReportCsv)->Repetitions(5)->ReportAggregatesOnly()->Unit(benchmark::kMillisecond);

}  // namespace
