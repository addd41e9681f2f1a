// Command records on their large paths: a report document of half a million rows read for export,
// and a statement of 100,000 lines on the printing path and as an answer.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "core/books/statement_records.hpp"
#include "print/report_document.hpp"

namespace pos {
namespace {

constexpr int kTables = 5;
constexpr int kRows = 100000;

// Eight cells a row: a date, a name, five figures and an empty cell.
const Json& report_payload() {
  static const Json payload = [] {
    Json tables = Json::array();
    for (int t = 0; t < kTables; ++t) {
      Json rows = Json::array();
      for (int r = 0; r < kRows; ++r) {
        rows.push_back(Json::array({"2025-05-" + std::to_string(1 + r % 28), "Item " + std::to_string(r), r,
                                    r * 1.25, r % 7, 0.5 * t, -r, nullptr}));
      }
      tables.push_back(Json{{"title", "Table " + std::to_string(t)},
                            {"columns", Json::array({Json{{"label", "Day"}}, Json{{"label", "Total"}, {"kind", "money"}}})},
                            {"rows", std::move(rows)},
                            {"foot", Json::array({"Total", 1.5})}});
    }
    Json doc = {{"title", "Sales"}, {"period", "May"}, {"facts", Json::array({Json::array({"Sales", 3})})},
                {"tables", std::move(tables)}, {"fileBase", "sales"}};
    return Json{{"doc", std::move(doc)}, {"format", "xlsx"}};
  }();
  return payload;
}

void BM_ReadReportDocument(benchmark::State& state) {
  const Json& payload = report_payload();
  for (auto _ : state) {
    auto doc = print::read_report_document("save_report", payload);
    if (!doc) state.SkipWithError(doc.error().message.c_str());
    benchmark::DoNotOptimize(doc);
    // Letting go of the record is the export's later work, not the reading's.
    state.PauseTiming();
    doc = {};
    state.ResumeTiming();
  }
  state.counters["cells"] = static_cast<double>(kTables) * kRows * 8;
}
BENCHMARK(BM_ReadReportDocument)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same from the call's text, for scale: most of the time is the text reader.
void BM_ParseAndReadReportDocument(benchmark::State& state) {
  const std::string text = dump_json(report_payload());
  for (auto _ : state) {
    auto payload = parse_json(text);
    auto doc = print::read_report_document("save_report", *payload);
    benchmark::DoNotOptimize(doc);
  }
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ParseAndReadReportDocument)->Unit(benchmark::kMillisecond)->UseRealTime();

const StatementData& large_statement() {
  static const StatementData data = [] {
    StatementData s;
    s.customer = Json{{"id", "c1"}, {"name", "Aisha"}};
    s.date = "2025-05-15";
    s.currency = "MVR";
    s.to = "2025-05-15";
    double balance = 0;
    for (int i = 0; i < 100000; ++i) {
      const bool invoice = i % 2 == 0;
      const double amount = invoice ? 100.25 + i % 13 : 0;
      const double paid = invoice ? 0 : 50.5;
      balance += amount - paid;
      s.lines.push_back({"2025-0" + std::to_string(1 + i % 4) + "-1" + std::to_string(i % 10),
                         (invoice ? "INV-" : "PAY-") + std::to_string(i), invoice ? "Invoice" : "Payment \u00B7 Cash",
                         invoice ? std::optional<std::string>("2025-06-01") : std::nullopt, amount, paid, balance,
                         "i" + std::to_string(i / 2), false});
    }
    s.closing_balance = balance;
    s.amount_due = balance;
    return s;
  }();
  return data;
}

// The printing path: written into a value and read back as the paper's copy.
void BM_StatementWriteAndReadBack(benchmark::State& state) {
  const StatementData& data = large_statement();
  for (auto _ : state) {
    auto back = read_statement_data(write_statement_value(data));
    if (!back) state.SkipWithError(back.error().message.c_str());
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_StatementWriteAndReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();

// The command's answer text.
void BM_StatementAnswerText(benchmark::State& state) {
  const StatementData& data = large_statement();
  for (auto _ : state) {
    std::string out;
    write_statement_data(out, data);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_StatementAnswerText)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pos
