// The business's tax work on a real store file. The GST report of one quarter (Q2 2025) of a shop
// with 1,000,000 till sales of two lines spread over three years (a sale every 95 seconds) and
// 50,000 expense and supplier-bill payments (half each) over the same years, with their expenses,
// bills and 500 suppliers; and the list of 200 quarterly reports, which asks for each whether its
// payment is recorded (50 by a journal entry, 50 by a waiting job). Medians and 99th percentiles
// come from the repetitions.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "bench/bench_store_dirs.hpp"
#include "core/books/tax_filings.hpp"
#include "core/sales/sales_report_records.hpp"
#include "core/store/jobs.hpp"
#include "core/store/rows.hpp"
#include "reports/period_sales.hpp"
#include "reports/tax_payments.hpp"

namespace {

using pos::bench::bench_must;

constexpr int kTaxTillSales = 1'000'000;
constexpr int kTaxPayments = 50'000;  // expense and bill payments together
constexpr int kTaxSuppliers = 500;
constexpr int kTaxReports = 200;
// 94,608,000 seconds. 2024 has 366 days, so the span ends as 2025-12-31 begins, and the second
// quarter of 2025 lies wholly inside it with about 83,100 of the sales.
constexpr long long kTaxSpanSeconds = 3LL * 365 * 86400;  // 2023-01-01 onwards

// The UTC instant `seconds` after 2023-01-01 as the cloud stores it.
std::string tax_bench_time(long long seconds) {
  using namespace std::chrono;
  // Half the span, 47,304,000 seconds, is 547.5 days and gives 2024-07-01T12:00:00.000000+00:00.
  // The input is whole seconds, so the fraction can be fixed text.
  const sys_seconds at = sys_days{year{2023} / 1 / 1} + std::chrono::seconds{seconds};
  const auto day = floor<days>(at);
  const year_month_day ymd{day};
  const hh_mm_ss tod{at - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.000000+00:00", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), tod.hours().count(),
                     tod.minutes().count(), tod.seconds().count());
}

// Writes the document text exactly as given, without building a Json value for each of the million
// rows. The table name is put into the SQL because SQLite can't bind names; the values are bound.
// The id and time in the columns must be the ones the caller wrote into the document.
void insert_raw(pos::Connection& c, const char* table, const std::string& id, const std::string& at,
                const std::string& doc) {
  auto st = bench_must(c.prepare(fmt::format("INSERT INTO {} (id, business_id, updated_at, data) VALUES (?1, ?2, ?3, ?4)",
                                             table)));
  bench_must(st.bind_all({id, std::string("b1"), at, doc}));
  bench_must(st.run());
}

// One store for the three benchmarks, filled on the first call and kept for the process. Callers
// fetch it before their timed loop, so the filling is not measured. The lock taken while filling
// is released when the lambda returns, which lets the benchmarks take it again.
pos::Store& tax_shop() {
  static std::unique_ptr<pos::Store> store = [] {
    auto s = bench_must(pos::open_store(pos::bench::bench_store_dir("tax")));
    auto g = pos::lock_db(*s);
    // One transaction around all the inserts; otherwise SQLite would commit each of more than a
    // million rows on its own.
    auto tx = bench_must(pos::Tx::begin(*g));
    bench_must(pos::upsert_row(*g, "businesses",
                               pos::Json{{"id", "b1"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"},
                                         {"gst_registered_on", "2023-01-01"}}));
    for (int i = 0; i < kTaxTillSales; ++i) {
      // Multiplying first keeps the fraction of the 94.608-second step; a step cut to 94 would end
      // the sales about seven days early. The product reaches some 9.5e13, so the cast to long
      // long has to come before it.
      const std::string at = tax_bench_time(static_cast<long long>(i) * kTaxSpanSeconds / kTaxTillSales);
      const std::string id = fmt::format("t{:07}", i);
      // The lines add up to the sale: 43.2 with 3.2 tax (8% on 40) and 20.0 without tax make 63.2.
      // The product numbers wrap at 997 and 991, so sale 1000 has p3 and p9, and a pair comes back
      // only after 988,027 sales.
      insert_raw(*g, "cloud_transactions", id, at,
                 fmt::format(R"({{"business_id":"b1","created_at":"{}","id":"{}","items":[)"
                             R"({{"name":"Tea","product_id":"p{}","quantity":2,"total":43.2,"tax_amount":3.2,"tax_rate":8}},)"
                             R"({{"name":"Rice","product_id":"p{}","quantity":1,"total":20.0,"tax_amount":0,"tax_rate":0}}],)"
                             R"("payments":[{{"amount":63.2,"method":"cash"}}],"source":"pos","status":"completed",)"
                             R"("tax_amount":3.2,"total":63.2,"transaction_number":"T-{:07}","transaction_type":"sale"}})",
                             at, id, i % 997, i % 991, i));
    }
    for (int i = 0; i < kTaxSuppliers; ++i) {
      bench_must(pos::upsert_row(*g, "cloud_suppliers", pos::Json{{"id", fmt::format("s{:03}", i)}, {"business_id", "b1"},
                                                                   {"name", fmt::format("Supplier {}", i)},
                                                                   {"tax_id", fmt::format("TIN-{}", i)}}));
    }
    for (int i = 0; i < kTaxPayments; ++i) {
      const std::string at = tax_bench_time(static_cast<long long>(i) * kTaxSpanSeconds / kTaxPayments);
      // Odd numbers are bills and even ones expenses. Number 7 gives bill00007 of supplier s007
      // and payment pay00007, which names that bill. As 500 is even, odd suppliers have bills
      // alone and even ones expenses alone.
      const bool bill = i % 2 == 1;
      const std::string parent = fmt::format("{}{:05}", bill ? "bill" : "x", i);
      insert_raw(*g, bill ? "cloud_supplier_bills" : "cloud_expenses", parent, at,
                 fmt::format(R"({{"business_id":"b1","id":"{}","{}":"N-{}","supplier_id":"s{:03}","total":108,)"
                             R"("subtotal":100,"tax_amount":8}})",
                             parent, bill ? "bill_number" : "expense_number", i, i % kTaxSuppliers));
      // Pays the parent in full, 108 for 100 plus 8 tax, with the same instant for both rows; the
      // payment date is the date part of that instant.
      insert_raw(*g, bill ? "cloud_supplier_bill_payments" : "cloud_expense_payments", fmt::format("pay{:05}", i), at,
                 fmt::format(R"({{"business_id":"b1","id":"pay{:05}","{}":"{}","amount":108,"payment_date":"{}"}})", i,
                             bill ? "bill_id" : "expense_id", parent, at.substr(0, 10)));
    }
    // 200 quarters back from Q4 2074; every fourth has its entry pulled, every fourth its job waiting.
    for (int i = 0; i < kTaxReports; ++i) {
      const std::string id = fmt::format("f{:03}", i);
      // Four reports a year, newest first: 0 is Q4 2074, 5 is Q3 2073 and 199 is Q1 2025. The
      // first month is 3 * quarter - 2, so Q4 starts in month 10 and Q1 in month 1.
      const int year = 2075 - i / 4 - 1, quarter = 4 - i % 4;
      bench_must(pos::upsert_row(*g, "cloud_tax_filings",
                                 pos::Json{{"id", id}, {"business_id", "b1"}, {"status", "filed"},
                                           {"quarter_label", fmt::format("Q{} {}", quarter, year)},
                                           {"period_start", fmt::format("{}-{:02}-01", year, 3 * quarter - 2)},
                                           {"net_tax_due", 64}}));
      // Q4 reports get the entry and Q3 reports the job; Q2 and Q1 have neither, so the list also
      // meets 100 reports with no recorded payment.
      if (i % 4 == 0) {
        bench_must(pos::upsert_row(*g, "cloud_journal_entries",
                                   pos::Json{{"id", "e" + id}, {"business_id", "b1"}, {"source_type", "tax_payment"},
                                             {"source_id", id}}));
      } else if (i % 4 == 1) {
        // The job's payload is empty, so the key, such as "tax:f001", is what ties it to its
        // report.
        bench_must(pos::enqueue_job(*g, std::string_view("b1"), "post_tax_payment", pos::Json::object(), {},
                                    std::nullopt, "tax:" + id));
      }
    }
    bench_must(tx.commit());
    return s;
  }();
  return *store;
}

void BM_GstReportOfAQuarter(benchmark::State& state) {
  pos::Store& store = tax_shop();
  for (auto _ : state) {
    // The lock lasts for the reading alone; the report is turned into text after its release. Both
    // parts are in the measured time.
    auto report = [&] {
      auto g = pos::lock_db(store);
      return pos::tax_payments_data(*g, "b1", "2025-04-01", "2025-06-30");
    }();
    if (!report) {
      state.SkipWithError(report.error().text.c_str());
      return;
    }
    benchmark::DoNotOptimize(pos::write_tax_report(*report).dump());
  }
}

// The quarter's sales alone, the part of the report that `sales_report_data` reads.
void BM_QuarterSalesAlone(benchmark::State& state) {
  pos::Store& store = tax_shop();
  for (auto _ : state) {
    auto g = pos::lock_db(store);
    // Same business and dates as the full report, so the gap between the two timings is roughly
    // the cost of the payments and of writing the text.
    auto sales = pos::sales_report_data(*g, "b1", "2025-04-01", "2025-06-30");
    if (!sales) {
      state.SkipWithError(sales.error().text.c_str());
      return;
    }
    benchmark::DoNotOptimize(*sales);
  }
}

void BM_TaxFilingsList(benchmark::State& state) {
  pos::Store& store = tax_shop();
  for (auto _ : state) {
    auto g = pos::lock_db(store);
    auto list = pos::list_tax_filings(*g, "b1");
    // A short list would give a flattering time, so anything but 200 reports stops the run. The
    // error is read only when there is no list.
    if (!list || list->size() != kTaxReports) {
      state.SkipWithError(list ? "not every report was listed" : list.error().text.c_str());
      return;
    }
    benchmark::DoNotOptimize(*list);
  }
}

// One iteration per repetition, so the statistics are taken over 20 single reports.
BENCHMARK(BM_GstReportOfAQuarter)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("p99", pos::bench::bench_p99);
BENCHMARK(BM_QuarterSalesAlone)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("p99", pos::bench::bench_p99);
// Here a repetition's time is the mean of 20 calls, so the p99 describes these means and smooths
// out a single slow call.
BENCHMARK(BM_TaxFilingsList)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20)
    ->Repetitions(20)
    ->ComputeStatistics("p99", pos::bench::bench_p99);

}  // namespace
