// The CSV export of a report: cells that no spreadsheet runs as formulas, amounts in cents, and a
// file that python's csv module reads back cell for cell.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/docprint/report_csv.hpp"
#include <nlohmann/json.hpp>

#include "core/json/json.hpp"
#include "tests/print/tool_run.hpp"

namespace pos::test {
namespace {

using print::ReportCell;
using print::ReportDocument;
using print::testing::run_tool;

// Each row feeds one cell to csv_cell. A text that opens with =, +, @, a tab or a carriage return
// gets an apostrophe in front. A leading minus gets one only when the rest is no plain number, so
// "-42" and "-1,200" stay as they are while "-.5" and "-4x" do not.
TEST(ReportCsv, EachCellAsTheSpreadsheetMustReadIt) {
  struct Case {
    ReportCell cell;
    std::string want;
  };
  // The apostrophe goes on before the quoting: =1,2 becomes '=1,2 and its comma then puts the
  // whole in quotes. Numbers round to cents with halves away from zero, so 2.005 gives 2.01 and
  // -0.001 gives 0 without a sign, and they carry no trailing zeros or exponent.
  const std::vector<Case> cases = {
      {std::string("=SUM(A1:A3)"), "'=SUM(A1:A3)"},
      {std::string("+5"), "'+5"},
      {std::string("-42"), "-42"},
      {std::string("-12.50"), "-12.50"},
      {std::string("-1,200"), "\"-1,200\""},
      {std::string("-.5"), "'-.5"},
      {std::string("-"), "'-"},
      {std::string("-x"), "'-x"},
      {std::string("-4x"), "'-4x"},
      {std::string("@cmd"), "'@cmd"},
      {std::string("\tTab"), "'\tTab"},
      {std::string("\rReturn"), "\"'\rReturn\""},
      {std::string("=1,2"), "\"'=1,2\""},
      {std::string("Smith, John"), "\"Smith, John\""},
      {std::string("The \"best\" tea"), "\"The \"\"best\"\" tea\""},
      {std::string("two\nlines"), "\"two\nlines\""},
      {std::string("plain"), "plain"},
      {std::string(""), ""},
      {2.005, "2.01"},
      {-0.345, "-0.35"},
      {1234.5, "1234.5"},
      {3.0, "3"},
      {12.5, "12.5"},
      {-0.001, "0"},
      {1e17, "100000000000000000"},
      {0.1, "0.1"},
      {std::monostate{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_cell(c.cell), c.want) << c.want;
}

TEST(ReportCsv, AnEmptyReportIsItsTitleAndPeriod) {
  ReportDocument report;
  report.title = "Sales";
  report.period = "March 2025";
  // Both lines end in CRLF here, whereas a report with facts or tables has no line end after its
  // last line.
  EXPECT_EQ(report_csv(report), "\xEF\xBB\xBFSales\r\nMarch 2025\r\n");
}

ReportDocument report_csv_sample() {
  ReportDocument report;
  report.title = "Sales, by day";
  report.period = "1\u201331 Jan 2025";
  report.facts = {{"Total", 1234.5, std::nullopt}, {"Best seller", std::string("=cmd|' /C calc'!A0"), std::nullopt}};
  print::ReportTable days;
  days.title = "Days";
  days.columns = {{"Day", std::nullopt}, {"Amount", std::string("money")}};
  // The rows are uneven on purpose: the second has one cell more than there are columns, which is
  // kept, and the third is empty and becomes a blank line.
  days.rows = {{std::string("2025-01-01"), 2.005}, {std::string("Smith, \"Jo\""), -0.345, std::string("extra")}, {}};
  days.foot = std::vector<ReportCell>{std::string("Total"), 3.0};
  print::ReportTable hidden;
  hidden.title = "Raw";
  // A table marked for spreadsheets only still belongs in the CSV.
  hidden.spreadsheet_only = true;
  hidden.columns = {{"Note", std::nullopt}};
  hidden.rows = {{std::string("line one\nline two")}};
  report.tables = {days, hidden};
  return report;
}

TEST(ReportCsv, FactsAndTablesInTheirLines) {
  EXPECT_EQ(report_csv(report_csv_sample()),
            "\xEF\xBB\xBF\"Sales, by day\"\r\n1\u201331 Jan 2025\r\n\r\n"
            "Total,1234.5\r\nBest seller,'=cmd|' /C calc'!A0\r\n"
            "\r\nDays\r\nDay,Amount\r\n2025-01-01,2.01\r\n\"Smith, \"\"Jo\"\"\",-0.35,extra\r\n\r\nTotal,3\r\n"
            "\r\nRaw\r\nNote\r\n\"line one\nline two\"");
}

// Debian's interpreter: the csv module is in the standard library.
TEST(ReportCsv, PythonsCsvReaderGetsTheCellsBack) {
  const auto dir = std::filesystem::temp_directory_path() / ("report-csv-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = (dir / "report.csv").string();
  {
    // Binary mode keeps CRLF and the bare LF inside a cell as written, and the block closes the
    // file before python opens it.
    std::ofstream out(path, std::ios::binary);
    out << report_csv(report_csv_sample());
  }
  // The utf-8-sig encoding drops the byte order mark. Left in, it would stand before the first
  // quote, and "Sales, by day" would split at its comma.
  const char* reader =
      "import csv, json, sys\n"
      "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
      "    print(json.dumps(list(csv.reader(f))))\n";
  const auto result = run_tool({"/usr/bin/python3", "-c", reader, path});
  // Removed before the assertion, which leaves the test when it fails.
  std::filesystem::remove_all(dir);
  ASSERT_EQ(result.status, 0) << "python3 could not read the file";
  const Json want = Json::parse(R"([
    ["Sales, by day"], ["1\u201331 Jan 2025"], [],
    ["Total", "1234.5"], ["Best seller", "'=cmd|' /C calc'!A0"],
    [], ["Days"], ["Day", "Amount"], ["2025-01-01", "2.01"], ["Smith, \"Jo\"", "-0.35", "extra"], [],
    ["Total", "3"],
    [], ["Raw"], ["Note"], ["line one\nline two"]
  ])");
  EXPECT_EQ(Json::parse(result.out), want);
}

}  // namespace
}  // namespace pos::test
