// The report workbook as openpyxl reads it, and the package parts as written.
#include <gtest/gtest.h>

#include <cmath>

#include "core/json/json.hpp"
#include "print/workbook.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/support/temp_dir.hpp"

#include <nlohmann/json.hpp>

namespace pos::print {
namespace {

using namespace pos::print::testing;

// Reads the workbook with openpyxl and the ZIP with Python's zipfile, as one JSON text.
constexpr const char* kReader = R"py(
import json, sys, zipfile, openpyxl
path = sys.argv[1]
wb = openpyxl.load_workbook(path)
sheets = []
for ws in wb.worksheets:
    cells = {}
    for row in ws.iter_rows():
        for c in row:
            if c.value is not None:
                cells[c.coordinate] = {"v": c.value, "fmt": c.number_format, "bold": bool(c.font.b)}
    widths = {k: v.width for k, v in ws.column_dimensions.items() if v.customWidth}
    sheets.append({"name": ws.title, "cells": cells, "widths": widths})
z = zipfile.ZipFile(path)
entries = [{"name": i.filename, "method": i.compress_type, "date": list(i.date_time)} for i in z.infolist()]
parts = {i.filename: z.read(i.filename).decode("utf-8") for i in z.infolist()}
print(json.dumps({"sheets": sheets, "entries": entries, "parts": parts}))
)py";

// Debian's interpreter, where python3-openpyxl installs (a python3 earlier on PATH may lack it).
constexpr const char* kPython = "/usr/bin/python3";

// Imports with the same interpreter that read() runs, so a pass here means the reader script will
// find the module too.
bool openpyxl_installed() { return run_tool({kPython, "-c", "import openpyxl"}).status == 0; }

class WorkbookTest : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running, so a machine without the module
  // reports these tests as skipped, not failed.
  void SetUp() override {
    if (!openpyxl_installed()) GTEST_SKIP() << "python3-openpyxl is not installed";
  }
  // Takes a report through the whole path: write the bytes, save them, have the Python script open
  // the file, and parse what it prints. The result holds "sheets" as openpyxl sees them, and
  // "entries" and "parts" as they lie in the ZIP. The checks are EXPECT because ASSERT needs a
  // function that returns void; after a failure the fallback values let the function still return.
  Json read(const ReportDocument& report) {
    auto bytes = write_report_xlsx(report);
    EXPECT_TRUE(bytes.has_value()) << bytes.error();
    const std::string path = (dir / "report.xlsx").string();
    write_bytes(path, bytes.value_or(""));
    auto out = run_tool({kPython, "-c", kReader, path});
    EXPECT_EQ(out.status, 0) << "openpyxl could not read the workbook";
    auto parsed = parse_json(out.out);
    EXPECT_TRUE(parsed.has_value()) << out.out;
    return parsed.value_or(Json::object());
  }
  // Each test gets its own fixture object, so the fixed file name cannot clash between tests.
  pos::test::TempDir dir;
};

// One report in which nearly every value triggers a rule of the writer; the two tests that use it
// name exact cells, so an added fact, row or table moves what they look up.
ReportDocument sales_report() {
  ReportDocument r;
  r.title = "Sales by product";
  r.period = "1 March 2025 - 31 March 2025";
  // A fact's number without a unit is written as money, while "count" leaves it plain. The empty
  // value keeps its label in column A and gets no cell in B.
  r.facts = {{"Sales", 12.5, std::nullopt}, {"Receipts", 12.0, std::string("count")},
             {"Best seller", std::string("Cement"), std::nullopt}, {"Returns", std::monostate{}, std::nullopt}};
  r.note = std::string("  Figures exclude voided sales.  ");
  ReportTable table;
  table.title = "Sales";
  // Here a column without a kind stays unformatted, unlike a fact without a unit; only "money"
  // brings the two-decimal format.
  table.columns = {{"Product", std::nullopt}, {"Qty", std::nullopt}, {"Amount", std::string("money")}};
  // The last row has four cells under three columns, a number too large for a 64-bit integer and
  // one that is not finite.
  table.rows = {{std::string("  A & B"), 3.0, 1234.5},
                {std::string("Nails"), std::monostate{}, std::string("n/a")},
                {std::string("Wide"), 1e21, std::nan(""), std::string("beyond")}};
  table.foot = std::vector<ReportCell>{std::string("Total"), 3.0, 1234.5};
  r.tables.push_back(table);
  // The copy's title differs from "Sales" only in case, which still counts as a clash and gives
  // "SALES 2".
  ReportTable upper = table;
  upper.title = "SALES";
  upper.foot.reset();
  r.tables.push_back(upper);
  // Collides with the name of the workbook's own first sheet, so this one becomes "Summary 2".
  r.tables.push_back(ReportTable{"Summary", {{"Name", std::nullopt}}, {}, std::nullopt});
  r.tables.push_back(ReportTable{"A title that runs on far past the limit!!", {}, {}, std::nullopt});
  // Sheet names may hold none of these characters; nothing is left after cleaning, so the name
  // falls back to "Sheet".
  r.tables.push_back(ReportTable{"*/:?[]\\", {}, {}, std::nullopt});
  return r;
}

TEST_F(WorkbookTest, SummaryAndTableSheetsCarryTheirCellsAndFormats) {
  const Json wb = read(sales_report());
  // One summary and five tables. ASSERT stops the test here, before the lookups by index below.
  ASSERT_EQ(wb["sheets"].size(), 6u);
  std::vector<std::string> names;
  for (const auto& s : wb["sheets"]) names.push_back(s["name"]);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(names, (std::vector<std::string>{"Summary", "Sales", "SALES 2", "Summary 2",
                                             "A title that runs on far pas", "Sheet"}));

  const Json& summary = wb["sheets"][0]["cells"];
  EXPECT_EQ(summary["A1"]["v"], "Sales by product");
  EXPECT_TRUE(summary["A1"]["bold"].get<bool>());
  EXPECT_EQ(summary["A2"]["v"], "1 March 2025 - 31 March 2025");
  // Row 3 is a blank line between the period and the facts. The four facts fill rows 4 to 7, row 8
  // is blank again, and the note lands in row 9.
  EXPECT_FALSE(summary.contains("A3"));
  EXPECT_EQ(summary["A4"]["v"], "Sales");
  EXPECT_EQ(summary["B4"]["v"], 12.5);
  EXPECT_EQ(summary["B4"]["fmt"], "#,##0.00");
  EXPECT_EQ(summary["B5"]["v"], 12);
  EXPECT_EQ(summary["B5"]["fmt"], "General");  // a count stays unformatted
  EXPECT_EQ(summary["B6"]["v"], "Cement");
  EXPECT_EQ(summary["B6"]["fmt"], "General");
  EXPECT_EQ(summary["A7"]["v"], "Returns");
  EXPECT_FALSE(summary.contains("B7"));
  EXPECT_EQ(summary["A9"]["v"], "Figures exclude voided sales.");
  EXPECT_EQ(wb["sheets"][0]["widths"], (Json{{"A", 28.0}, {"B", 18.0}}));

  // Headers take row 1 and the three data rows 2 to 4, so the foot is row 5.
  const Json& sales = wb["sheets"][1]["cells"];
  for (const char* header : {"A1", "B1", "C1"}) EXPECT_TRUE(sales[header]["bold"].get<bool>()) << header;
  EXPECT_EQ(sales["A2"]["v"], "  A & B");  // leading spaces kept
  EXPECT_EQ(sales["C2"]["v"], 1234.5);
  EXPECT_EQ(sales["C2"]["fmt"], "#,##0.00");
  EXPECT_EQ(sales["B2"]["fmt"], "General");
  EXPECT_FALSE(sales.contains("B3"));  // the empty cell leaves a gap
  EXPECT_EQ(sales["C3"]["v"], "n/a");
  EXPECT_EQ(sales["C3"]["fmt"], "#,##0.00");  // text in a money column takes the money style
  EXPECT_FALSE(sales.contains("C4"));        // not a finite number: no cell
  EXPECT_EQ(sales["D4"]["v"], "beyond");
  EXPECT_EQ(sales["D4"]["fmt"], "General");
  EXPECT_EQ(sales["A5"]["v"], "Total");
  EXPECT_TRUE(sales["A5"]["bold"].get<bool>());
  EXPECT_TRUE(sales["C5"]["bold"].get<bool>());
  EXPECT_EQ(sales["C5"]["fmt"], "#,##0.00");
  // Only the three declared columns get a width; column D, filled by the overlong row, has none.
  EXPECT_EQ(wb["sheets"][1]["widths"], (Json{{"A", 30.0}, {"B", 16.0}, {"C", 16.0}}));
  EXPECT_FALSE(wb["sheets"][2]["cells"].contains("A5"));  // no foot on the copy
}

// Checks the raw XML and ZIP entries, since openpyxl's reading hides details such as style numbers
// and how a number is spelled.
TEST_F(WorkbookTest, PartsAreWrittenAsTheFormatNeedsThem) {
  const Json wb = read(sales_report());
  std::vector<std::string> order;
  for (const auto& e : wb["entries"]) {
    order.push_back(e["name"]);
    EXPECT_EQ(e["method"], 8) << e["name"];  // deflate
    // The earliest date a ZIP entry can hold; being fixed, it keeps the clock out of the file.
    EXPECT_EQ(e["date"], (Json{1980, 1, 1, 0, 0, 0})) << e["name"];
  }
  // Parts are numbered in sheet order and never named after the titles, so odd titles cannot
  // affect the paths.
  EXPECT_EQ(order, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                             "xl/_rels/workbook.xml.rels", "xl/styles.xml",
                                             "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml",
                                             "xl/worksheets/sheet3.xml", "xl/worksheets/sheet4.xml",
                                             "xl/worksheets/sheet5.xml", "xl/worksheets/sheet6.xml"}));
  const std::string summary = wb["parts"]["xl/worksheets/sheet1.xml"];
  // Without an "s" attribute a cell takes the default style. Style 2 below is the money format and
  // style 3 its bold form for the foot.
  EXPECT_NE(summary.find("<c r=\"B5\"><v>12</v></c>"), std::string::npos) << summary;
  EXPECT_NE(summary.find("<c r=\"B4\" s=\"2\"><v>12.5</v></c>"), std::string::npos) << summary;
  const std::string sales = wb["parts"]["xl/worksheets/sheet2.xml"];
  // xml:space keeps the leading spaces, which a reader might otherwise drop, and the ampersand
  // must be escaped for the XML to parse.
  EXPECT_NE(sales.find("<c r=\"A2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">  A &amp; B</t></is></c>"),
            std::string::npos) << sales;
  // 1e21 is written out in full digits, without an exponent.
  EXPECT_NE(sales.find("<c r=\"B4\"><v>1000000000000000000000</v></c>"), std::string::npos) << sales;
  EXPECT_NE(sales.find("<c r=\"C5\" s=\"3\"><v>1234.5</v></c>"), std::string::npos) << sales;
  EXPECT_NE(sales.find("<cols><col min=\"1\" max=\"1\" width=\"30\" customWidth=\"1\"/>"), std::string::npos);
  EXPECT_EQ(std::string(wb["parts"]["xl/workbook.xml"]).find("sharedStrings"), std::string::npos);
}

TEST_F(WorkbookTest, ReportWithoutTablesHasTheSummaryOnly) {
  ReportDocument r;
  r.title = "Empty";
  r.note = std::string("   ");
  const Json wb = read(r);
  ASSERT_EQ(wb["sheets"].size(), 1u);
  EXPECT_EQ(wb["sheets"][0]["cells"].size(), 2u);  // title and the (empty) period; no blank note
  EXPECT_EQ(wb["sheets"][0]["cells"]["A2"]["v"], "");
  // With a single sheet, the styles part is the second relationship.
  const std::string rels = wb["parts"]["xl/_rels/workbook.xml.rels"];
  EXPECT_NE(rels.find("Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\""),
            std::string::npos) << rels;
}

TEST(WorkbookSheetNames, CleanedCutAndMadeUnique) {
  std::vector<std::string> used;
  struct Case {
    std::string title, name;
  };
  const std::vector<Case> cases = {
      {"Summary", "Summary"},
      {"summary", "summary 2"},
      {"Summary", "Summary 3"},
      {"  Q1: sales [draft]  ", "Q1 sales draft"},
      {std::string(27, 'x') + " yz", std::string(27, 'x')},  // cut at 28, then trimmed
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},             // characters, not bytes
      {"???", "Sheet"},
      {"", "Sheet 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(unique_sheet_name(c.title, used), c.name) << c.title;
}

// Needs no fixture, because zipfile comes with Python's standard library and openpyxl is not used.
TEST(WorkbookText, ControlCharactersAreDroppedFromCellTexts) {
  ReportDocument r;
  // The literal is split because a hex escape takes every hex digit after it, so "b" and "d" would
  // be read into the escapes. XML 1.0 allows the tab, which must stay, but not the other two
  // characters.
  r.title = std::string("a\x01" "b\tc\xef\xbf\xbe" "d");
  auto bytes = write_report_xlsx(r);
  ASSERT_TRUE(bytes.has_value());
  pos::test::TempDir dir;
  const std::string path = (dir / "t.xlsx").string();
  write_bytes(path, *bytes);
  auto out = run_tool({kPython, "-c",
                       "import sys,zipfile;print(zipfile.ZipFile(sys.argv[1]).read('xl/worksheets/sheet1.xml').decode())",
                       path});
  ASSERT_EQ(out.status, 0);
  EXPECT_NE(out.out.find(">ab\tcd</t>"), std::string::npos) << out.out;
}

}  // namespace
}  // namespace pos::print
