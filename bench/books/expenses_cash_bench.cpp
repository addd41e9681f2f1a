// The cash book and the expense list as the front end calls them, argument reading included:
//  - cashbook for one month on a store of 1,000,000 sales, 100,000 invoice payments and 50,000
//    expense payments of the business (invoice and customer payments are read for the whole
//    business and sorted out by day in memory, sales narrowed to the month in the query);
//  - expenses with a search on 200,000 expenses, at most 2000 answered.
// Each repetition is one call, so the median and the 99th percentile are of single calls.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/bench_command.hpp"

#include "bench/sales/bench_till.hpp"

namespace {

using namespace pos;
using bench::BenchTill;

constexpr int kSales = 1'000'000;
constexpr int kInvoicePayments = 100'000;
constexpr int kExpensePayments = 50'000;
constexpr int kExpenses = 200'000;

// Rows written straight into a mirror table with one prepared statement.
void put_rows(Connection& c, const char* table, int count, const std::function<Json(int)>& make) {
  const std::string insert =
      std::string("INSERT INTO ") + table + " (id, business_id, updated_at, data) VALUES (?1, ?2, ?3, ?4)";
  for (int i = 0; i < count; ++i) {
    const Json doc = make(i);
    auto st = bench::bench_must(c.prepare(insert));
    bench::bench_must(st.bind_all({doc["id"].get<std::string>(), std::string("b1"),
                                   std::string("2025-01-01T00:00:00.000000+00:00"), dump_json(doc)}));
    bench::bench_must(st.run());
  }
}

// A day of 2025 as text, `i` spread over the year.
std::string day_of(int i, int count) {
  const int day = static_cast<int>(static_cast<long long>(i) * 336 / count);
  char text[32];  // room for any int the compiler cannot bound
  std::snprintf(text, sizeof text, "2025-%02d-%02d", 1 + day / 28, 1 + day % 28);
  return text;
}

BenchTill& books() {
  static BenchTill* till = [] {
    auto* t = new BenchTill("cashbook");
    auto g = lock_db(*t->app->store);
    auto tx = bench::bench_must(Tx::begin(*g));
    // The till's business row again, with its zone; its owner is the member the commands' gate looks for.
    bench::bench_must(upsert_row(*g, "businesses", Json{{"id", "b1"}, {"name", "Shop"}, {"currency", "MVR"},
                                                       {"timezone", "Indian/Maldives"}, {"owner_id", "owner"}}));
    put_rows(*g, "cloud_transactions", kSales, [](int i) {
      return Json{{"id", "t" + std::to_string(i)}, {"business_id", "b1"},
                  {"transaction_number", "P-" + std::to_string(i)},
                  {"created_at", day_of(i, kSales) + "T10:00:00.000000+00:00"}, {"status", "completed"},
                  {"change_given", 5},
                  {"payments", Json::array({{{"method", "cash"}, {"amount", 30}}, {{"method", "card"}, {"amount", 20}}})}};
    });
    put_rows(*g, "cloud_invoices", 1000, [](int i) {
      return Json{{"id", "inv" + std::to_string(i)}, {"business_id", "b1"}, {"invoice_number", "INV-" + std::to_string(i)}};
    });
    put_rows(*g, "cloud_invoice_payments", kInvoicePayments, [](int i) {
      return Json{{"id", "ip" + std::to_string(i)}, {"business_id", "b1"}, {"invoice_id", "inv" + std::to_string(i % 1000)},
                  {"amount", 100}, {"payment_method", "bank_transfer"},
                  {"paid_at", day_of(i, kInvoicePayments) + "T08:00:00.000000+00:00"}};
    });
    put_rows(*g, "cloud_expenses", kExpenses, [](int i) {
      return Json{{"id", "e" + std::to_string(i)}, {"business_id", "b1"}, {"expense_number", "EXP-" + std::to_string(i)},
                  {"description", i % 10 ? "Diesel for the boat" : "Rent of the shop"},
                  {"reference_number", "R" + std::to_string(i)}, {"expense_date", day_of(i, kExpenses)},
                  {"created_at", day_of(i, kExpenses) + "T09:00:00.000000+00:00"}, {"total", 216},
                  {"payment_status", i % 3 ? "paid" : "unpaid"}};
    });
    put_rows(*g, "cloud_expense_payments", kExpensePayments, [](int i) {
      return Json{{"id", "ep" + std::to_string(i)}, {"business_id", "b1"}, {"expense_id", "e" + std::to_string(i)},
                  {"amount", 216}, {"payment_method", "cash"}, {"payment_date", day_of(i, kExpensePayments)}};
    });
    bench::bench_must(tx.commit());
    return t;
  }();
  return *till;
}

void BM_CommandOnBooks(benchmark::State& state, const char* command, Json args) {
  BenchTill& till = books();
  bench::time_command(state, till, command, args);
}
BENCHMARK_CAPTURE(BM_CommandOnBooks, CashbookOfOneMonth, "cashbook",
                  Json{{"from", "2025-03-01"}, {"to", "2025-03-31"}})
    ->Iterations(1)
    ->Repetitions(30)
    ->ComputeStatistics("p99", bench::bench_p99)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CommandOnBooks, ExpensesSearch, "expenses", Json{{"search", "rent"}})
    ->Iterations(1)
    ->Repetitions(30)
    ->ComputeStatistics("p99", bench::bench_p99)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
