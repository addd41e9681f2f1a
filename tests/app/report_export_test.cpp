// Saving a report through the command: the file the user picked holds the CSV, the workbook or the
// PDF, read back with python's csv module, openpyxl, qpdf and pdftotext; the dialog is offered the
// cleaned name and one filter; a cancelled dialog writes nothing.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/util/files.hpp"
#include "tests/app/support_app_fixture.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/print/tool_run.hpp"

namespace pos::test {
namespace {

using print::testing::pdf_readers_installed;
using print::testing::pdf_text;
using print::testing::run_tool;
using print::testing::tool_installed;

// The two days add up to the total: 600 + 650.5 = 1250.5. The title and fileBase are the same
// text, so the proposed names checked below do not tell which of them is used.
constexpr const char* kSalesSummary = R"({
  "title": "Sales summary", "period": "May 2025", "periodLabel": "Period", "note": "Not written",
  "facts": [{"label": "Total", "value": 1250.5}, {"label": "Orders", "value": 12, "kind": "count"}],
  "tables": [{"title": "By day", "columns": [{"label": "Day"}, {"label": "Sales", "kind": "money"}],
              "rows": [["2025-05-01", 600], ["2025-05-02", 650.5]]}],
  "fileBase": "Sales summary"})";

// The saved file's bytes; empty when it cannot be read.
std::string saved_bytes(const std::filesystem::path& path) { return read_file_bytes(path).value_or(std::string()); }

class ReportExport : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    // The PDF test looks for this name in the header and for this currency before the amounts.
    put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}});
  }
  // Saves `doc` as `format` into the picked `name` of the test folder; the answer.
  Json save(const Json& doc, const Json& format, const std::string& name) {
    // The answer has to be set before the command runs, because the command asks the dialog while
    // it is running.
    shell_.files.answer(std::vector<std::filesystem::path>{dir_.path() / name});
    return ok_json("save_report", {{"doc", doc}, {"format", format}});
  }
};

TEST_F(ReportExport, CsvLinesAsTheSpreadsheetReadsThem) {
  const Json answer = save(Json::parse(kSalesSummary), "csv", "summary.csv");
  // The command answers with the full path of the picked file; a cancelled dialog gives null
  // instead.
  EXPECT_EQ(answer, (dir_.path() / "summary.csv").string());
  // The note and the periodLabel appear nowhere in the file, and the last row has no line end.
  EXPECT_EQ(saved_bytes(dir_.path() / "summary.csv"),
            "\xEF\xBB\xBF"
            "Sales summary\r\nMay 2025\r\n\r\nTotal,1250.5\r\nOrders,12\r\n\r\nBy day\r\nDay,Sales\r\n"
            "2025-05-01,600\r\n2025-05-02,650.5");
  const auto dialogs = shell_.files.save_dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  // The proposed name joins the report's name and its period; the file itself still goes to the
  // picked summary.csv.
  EXPECT_EQ(dialogs[0].proposed_name, "Sales summary May 2025.csv");
  ASSERT_EQ(dialogs[0].filters.size(), 1u);
  EXPECT_EQ(dialogs[0].filters[0].name, "CSV");
  EXPECT_EQ(dialogs[0].filters[0].extensions, std::vector<std::string>{"csv"});

  // Cells that a spreadsheet would run, and the period's en dash in the suggested name.
  Json doc = Json::parse(kSalesSummary);
  // The en dash becomes a plain hyphen in the proposed name only; the period line in the file
  // keeps it.
  doc["period"] = "1\u201331 May 2025";
  // The js delimiter is needed because "=SUM(A1:A3)" holds a parenthesis followed by a quote,
  // which would end a plain raw string there.
  doc["facts"] = Json::parse(R"js([{"label": "Share", "value": 0.125}, {"label": "Loss", "value": -12.5},
      {"label": "Loss as text", "value": "-12.5"}, {"label": "Plus", "value": "+12"},
      {"label": "Sum", "value": "=SUM(A1:A3)"}, {"label": "Pair", "value": "=A1,B1"},
      {"label": "Quoted \"name\"", "value": null}])js");
  doc["tables"] = Json::array();
  save(doc, "csv", "cells.csv");
  EXPECT_EQ(shell_.files.save_dialogs().back().proposed_name, "Sales summary 1-31 May 2025.csv");
  // The share 0.125 rounds up to 0.13. A loss of -12.5 reads the same as a number or as text, but
  // the text +12 gets an apostrophe. The null value leaves an empty cell, so the last line ends in
  // its comma.
  EXPECT_EQ(saved_bytes(dir_.path() / "cells.csv"),
            "\xEF\xBB\xBF"
            "Sales summary\r\n1\u201331 May 2025\r\n\r\nShare,0.13\r\nLoss,-12.5\r\nLoss as text,-12.5\r\n"
            "Plus,'+12\r\nSum,'=SUM(A1:A3)\r\nPair,\"'=A1,B1\"\r\n\"Quoted \"\"name\"\"\",");
}

TEST_F(ReportExport, WorkbookSheetsReadBackWithOpenpyxl) {
  // A trial import tells whether openpyxl is there, so a computer without it skips the test rather
  // than failing it.
  if (run_tool({"/usr/bin/python3", "-c", "import openpyxl"}).status != 0) GTEST_SKIP() << "openpyxl is needed";
  save(Json::parse(kSalesSummary), "xlsx", "summary.xlsx");
  const auto dialog = shell_.files.save_dialogs().back();
  EXPECT_EQ(dialog.proposed_name, "Sales summary May 2025.xlsx");
  EXPECT_EQ(dialog.filters[0].name, "Excel workbook");
  EXPECT_EQ(dialog.filters[0].extensions, std::vector<std::string>{"xlsx"});
  // Prints one object with each sheet's title as key and its rows as lists of cell values.
  const char* reader =
      "import json, sys, openpyxl\n"
      "wb = openpyxl.load_workbook(sys.argv[1])\n"
      "print(json.dumps({ws.title: [[c for c in r] for r in ws.iter_rows(values_only=True)] for ws in wb.worksheets}))\n";
  const auto read = run_tool({"/usr/bin/python3", "-c", reader, (dir_.path() / "summary.xlsx").string()});
  ASSERT_EQ(read.status, 0) << read.out;
  const Json sheets = Json::parse(read.out);
  // These must stop the test: sheets is const, and reading a missing key of a const Json object
  // with [] is undefined.
  ASSERT_TRUE(sheets.contains("Summary")) << read.out;
  ASSERT_TRUE(sheets.contains("By day")) << read.out;
  EXPECT_EQ(sheets["Summary"][0][0], "Sales summary") << read.out;
  bool total_seen = false;
  // Any row may match, so the layout between the title and the facts can change. Comparing with
  // the number 1250.5 also fails if the amount was written as text.
  for (const Json& row : sheets["Summary"]) total_seen = total_seen || (row[0] == "Total" && row[1] == 1250.5);
  EXPECT_TRUE(total_seen) << read.out;
  bool day_seen = false;
  for (const Json& row : sheets["By day"]) day_seen = day_seen || (row[0] == "2025-05-02" && row[1] == 650.5);
  EXPECT_TRUE(day_seen) << read.out;
}

TEST_F(ReportExport, AnyOtherFormatIsAPdf) {
  if (!pdf_readers_installed() || !tool_installed("qpdf")) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  int n = 0;
  // The format is matched with its case: "CSV" in capitals is not "csv" and gives a PDF, as does
  // the empty text.
  for (const char* format : {"pdf", "PDF", "", "CSV"}) {
    // A file of its own for each format, so one left by an earlier round cannot pass the checks
    // for a later one.
    const std::string name = "summary" + std::to_string(++n) + ".pdf";
    save(Json::parse(kSalesSummary), format, name);
    const auto dialog = shell_.files.save_dialogs().back();
    EXPECT_EQ(dialog.proposed_name, "Sales summary May 2025.pdf") << format;
    EXPECT_EQ(dialog.filters[0].name, "PDF") << format;
    EXPECT_EQ(dialog.filters[0].extensions, std::vector<std::string>{"pdf"}) << format;
    const std::string path = (dir_.path() / name).string();
    // True only when the file starts with the PDF marker; an unreadable file comes back as empty
    // text and fails here.
    EXPECT_EQ(saved_bytes(path).rfind("%PDF-", 0), 0u) << format;
    EXPECT_EQ(run_tool({"qpdf", "--check", path}).status, 0) << format;
    const std::string text = pdf_text(path);
    // The open business's header above the report.
    EXPECT_NE(text.find("Reef Mart"), std::string::npos) << format << "\n" << text;
    EXPECT_NE(text.find("SALES SUMMARY"), std::string::npos) << format << "\n" << text;
    // The PDF writes 650.5 with its currency and two decimals, where the CSV has the bare number.
    EXPECT_NE(text.find("MVR 650.50"), std::string::npos) << format << "\n" << text;
  }
}

TEST_F(ReportExport, CancellingWritesNothing) {
  for (const char* format : {"csv", "xlsx", "pdf"}) {
    // No path stands for a cancelled dialog. The command must still succeed, with null as its
    // value, rather than report an error.
    shell_.files.answer(std::nullopt);
    EXPECT_EQ(ok_json("save_report", {{"doc", Json::parse(kSalesSummary)}, {"format", format}}), nullptr) << format;
  }
  // The folder is searched by extension instead of being expected empty, so other files in it do
  // not count.
  EXPECT_TRUE([&] {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const auto ext = entry.path().extension();
      if (ext == ".csv" || ext == ".xlsx" || ext == ".pdf") return false;
    }
    return true;
  }());
  // Unlike the sample, this document has no periodLabel, note or fileBase, and it is refused as an
  // argument. Only the start of the message is compared, which leaves the reader's own explanation
  // free to change.
  EXPECT_EQ(error_of("save_report", {{"doc", Json::parse(R"({"title":"T","period":"P","facts":[],"tables":[]})")},
                                     {"format", "csv"}})
                .rfind("invalid args `doc` for command `save_report`", 0),
            0u);
  // A missing format is refused, although an unknown one is saved as a PDF.
  EXPECT_EQ(error_of("save_report", {{"doc", Json::parse(kSalesSummary)}}).rfind("invalid args `format`", 0), 0u);
}

}  // namespace
}  // namespace pos::test
