// A workbook's refusal quotes what the file holds as a person can read it: bytes that are no UTF-8
// and control characters shown as U+FFFD, a long value cut.
#include <string>

#include <gtest/gtest.h>

#include "sheets/sheet_file.hpp"
#include "tests/sheets/sheet_fixtures.hpp"

namespace pos {
namespace {

using namespace sheets::testing;

// An xlsx package whose first sheet holds `sheet_data` inside <sheetData>.
std::string refusal_xlsx(const std::string& sheet_data) {
  return zip_package(
      {{"xl/workbook.xml",
        R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="r"><sheets><sheet name="A" r:id="rId1"/></sheets></workbook>)"},
       {"xl/_rels/workbook.xml.rels",
        R"(<Relationships><Relationship Id="rId1" Type="t/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)"},
       {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + sheet_data + "</sheetData></worksheet>"}});
}

TEST(SheetRefusalText, XlsxRefusalsQuoteTheFileFitToBeShown) {
  const std::string bad = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    const char* what;
    std::string sheet_data;
    std::string error;
  };
  const Case cases[] = {
      {"a row number with a byte that is no UTF-8 and a control character",
       "<row r=\"1\xFF&#27;[2J\"><c r=\"A1\"><v>1</v></c></row>",
       "Xlsx error: the row number \"1" + bad + bad + "[2J\" does not read"},
      {"a cell reference turned around by a right-to-left override",
       "<row r=\"1\"><c r=\"A\xE2\x80\xAE" "1\"><v>1</v></c></row>",
       "Xlsx error: the cell reference \"A" + bad + "1\" does not read"},
      {"a shared string index of a thousand digits",
       "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>" + std::string(1000, '9') + "</v></c></row>",
       "Xlsx error: the shared string \"" + std::string(60, '9') + "\u2026\" is not in the workbook"},
      {"a shared string index with a line break", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>4&#10;2</v></c></row>",
       "Xlsx error: the shared string \"4" + bad + "2\" is not in the workbook"},
  };
  for (const Case& c : cases) {
    const auto rows = read_sheet_file("hostile.xlsx", refusal_xlsx(c.sheet_data));
    ASSERT_FALSE(rows) << c.what;
    EXPECT_EQ(rows.error(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace pos
