// The report workbook writer on large tables: time must grow with the row count, not its square.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "print/workbook.hpp"

namespace {

using namespace pos::print;

// A sales listing of `rows` rows of eight cells: texts, counts and money, with a foot row.
ReportDocument sales_listing(std::size_t rows) {
  ReportDocument report;
  report.title = "Sales by line";
  report.period = "1 January 2025 - 31 December 2025";
  report.facts = {{"Sales", 1234567.5, std::nullopt}, {"Lines", static_cast<double>(rows), std::string("count")}};
  ReportTable table;
  table.title = "Lines";
  table.columns = {{"Product", std::nullopt},         {"Receipt", std::nullopt},
                   {"Date", std::nullopt},            {"Quantity", std::nullopt},
                   {"Price", std::string("money")},   {"Discount", std::string("money")},
                   {"Amount", std::string("money")},  {"Cashier", std::nullopt}};
  // The row count is known here, so one allocation holds them all and the vector never regrows.
  table.rows.reserve(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    // Quantity runs 1 to 12 and price 0.25 to 996.25; 12 and 997 share no factor, so a pair
    // repeats only after 11,964 rows.
    const double quantity = static_cast<double>(i % 12 + 1);
    const double price = static_cast<double>(i % 997) + 0.25;
    // Cells follow the column order. Row 7 gives "Product 7 & co", receipt POS-0001-100007,
    // quantity 8, price 7.25, discount 1.5 and amount 58; the discount is not taken off the
    // amount. The "&" has to be escaped in the workbook's XML, and names repeat after 5,000 rows
    // while receipt numbers do not.
    table.rows.push_back({std::string("Product ") + std::to_string(i % 5000) + " & co",
                          "POS-0001-" + std::to_string(100000 + i), std::string("2025-03-05 10:00"), quantity,
                          price, i % 7 == 0 ? ReportCell(1.5) : ReportCell(), quantity * price,
                          std::string("Aisha")});
  }
  // Empty cells hold the places of the other columns, so the total lands under Amount, the
  // seventh.
  table.foot = std::vector<ReportCell>{std::string("Total"), ReportCell(), ReportCell(), ReportCell(),
                                       ReportCell(), ReportCell(), 1234567.5, ReportCell()};
  report.tables.push_back(std::move(table));
  return report;
}

void BM_WriteReportWorkbook(benchmark::State& state) {
  // Built before the loop, so the timing covers the writing alone.
  const ReportDocument report = sales_listing(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto xlsx = write_report_xlsx(report);
    if (!xlsx) throw std::runtime_error(xlsx.error());
    bytes = xlsx->size();
    benchmark::DoNotOptimize(xlsx->data());
  }
  state.counters["xlsx_bytes"] = static_cast<double>(bytes);
  // The linear fit takes its N from here.
  state.SetComplexityN(state.range(0));
}
// From 20,000 to 100,000 rows linear time grows about 5 times, quadratic 25.
BENCHMARK(BM_WriteReportWorkbook)
    ->Arg(20'000)
    ->Arg(60'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
