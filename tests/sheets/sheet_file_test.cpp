// Reading picked files into rows of text cells: real xlsx and xls files written by Python's
// spreadsheet writers, ods and xlsb packages built here, CSV text, and damaged files.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "sheets/sheet_file.hpp"
#include "tests/sheets/sheet_fixtures.hpp"

namespace pos {
namespace {

using namespace sheets::testing;

// The refusal for content that matches no kind of workbook. The tests below expect it for a zip
// without workbook parts, half a zip, no bytes at all and a .tsv name, so a change to the reader's
// wording has to be made here too.
constexpr const char* kCannotDetect = "That file could not be read as a spreadsheet: Cannot detect file format";

// The cells every workbook kind below holds, its first value in C3.
const SheetRows kExpectedCells = {
    {"Name", "42", "42", "0"},
    {"0.1", "1234567.891", "1000000000000000", "0.00000015"},
    {"45306", "45306.5", "true", "#N/A"},
    {"  padded ", "", "", ""},
    {"", "", "", "end"},
};

// The cells run from C3 to F7, and the result starts at C3 as well: the empty rows and columns
// before the first value are dropped. Dates come back as their serial number, so 2024-01-15 is
// 45306 and noon that day 45306.5. Row 7 holds a value in F alone, which gives three empty cells
// and then "end".
const char* kOpenpyxlCells = R"(
import datetime, sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Customers"
for ref, value in [("C3", "Name"), ("D3", 42), ("E3", 42.0), ("F3", -0.0),
                   ("C4", 0.1), ("D4", 1234567.891), ("E4", 1e15), ("F4", 1.5e-7),
                   ("C5", datetime.date(2024, 1, 15)), ("D5", datetime.datetime(2024, 1, 15, 12, 0)),
                   ("E5", True), ("F5", "#N/A"), ("C6", "  padded "), ("F7", "end")]:
    ws[ref] = value
ws["D6"].number_format = "0.00"   # formatted but empty: not a value
wb.create_sheet("Later")["A1"] = "not read"
wb.save(sys.argv[1])
)";

// The same bytes are read under several names, among them one with the older format's ending and
// one with no ending, and have to give the same cells. This pins down that a workbook's kind is
// taken from its content.
TEST(SheetFile, XlsxWrittenByOpenpyxlWhateverItsName) {
  if (!python_module("openpyxl")) GTEST_SKIP() << "python3-openpyxl is not installed";
  // The script saves to the path it gets as its first argument. The check on the next line stops
  // the test here when nothing was written, rather than letting the reader's error for empty input
  // stand in for the cause.
  const std::string bytes = python_written(kOpenpyxlCells, "cells.xlsx");
  ASSERT_FALSE(bytes.empty());
  for (const char* name : {"cells.xlsx", "Cells.XLS", "cells", "a.b"}) {
    const auto rows = read_sheet_file(name, bytes);
    ASSERT_TRUE(rows) << name << ": " << rows.error();
    EXPECT_EQ(*rows, kExpectedCells) << name;
  }
  // Only the ending chooses CSV; the same bytes under a .csv name are text.
  const auto as_text = read_sheet_file("cells.csv", bytes);
  // Reading zip bytes as CSV succeeds, since CSV text has no signature to fail on. The result is
  // merely different cells, so the test asks for success first and then for a difference.
  ASSERT_TRUE(as_text);
  EXPECT_NE(*as_text, kExpectedCells);
}

// A first sheet without values is a success with zero rows. The reader must not move on to the
// next sheet, whose "Name" would otherwise show up here, and must not report an error, which is
// kept for a workbook without sheets.
TEST(SheetFile, EmptyFirstSheetGivesNoRows) {
  if (!python_module("openpyxl")) GTEST_SKIP() << "python3-openpyxl is not installed";
  const std::string bytes = python_written(R"(
import sys, openpyxl
wb = openpyxl.Workbook()
wb.active.title = "Empty"
wb.create_sheet("Data")["A1"] = "Name"
wb.save(sys.argv[1])
)", "empty.xlsx");
  const auto rows = read_sheet_file("empty.xlsx", bytes);
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_TRUE(rows->empty());
}

// Rows and columns count from 0 in this script, so (2, 2) is C3 and the expected cells are the
// same as for xlsx. The error cell is written by its code, 0x2A, which has to come out as the text
// #N/A.
TEST(SheetFile, XlsWrittenByXlwt) {
  if (!python_module("xlwt")) GTEST_SKIP() << "python3-xlwt is not installed";
  const std::string bytes = python_written(R"(
import datetime, sys, xlwt
wb = xlwt.Workbook()
ws = wb.add_sheet("Customers")
for row, column, value in [(2, 2, "Name"), (2, 3, 42), (2, 4, 42.0), (2, 5, -0.0),
                           (3, 2, 0.1), (3, 3, 1234567.891), (3, 4, 1e15), (3, 5, 1.5e-7),
                           (4, 4, True), (5, 2, "  padded "), (6, 5, "end")]:
    ws.write(row, column, value)
ws.write(4, 2, datetime.date(2024, 1, 15), xlwt.easyxf(num_format_str="YYYY-MM-DD"))
ws.write(4, 3, datetime.datetime(2024, 1, 15, 12, 0), xlwt.easyxf(num_format_str="YYYY-MM-DD HH:MM"))
ws.row(4).set_cell_error(5, 0x2A)
wb.add_sheet("Later").write(0, 0, "not read")
wb.save(sys.argv[1])
)", "cells.xls");
  ASSERT_FALSE(bytes.empty());
  // The .xlsx name on xls bytes is the reverse of the Cells.XLS case above: neither ending may
  // steer the reader to the wrong format.
  for (const char* name : {"cells.xls", "cells.xlsx"}) {
    const auto rows = read_sheet_file(name, bytes);
    ASSERT_TRUE(rows) << name << ": " << rows.error();
    EXPECT_EQ(*rows, kExpectedCells) << name;
  }
}

// Cell records of an xls worksheet: row, column, style, then the value.
std::string xls_cell(std::uint16_t type, std::uint16_t row, std::uint16_t column, std::uint16_t style,
                     const std::string& value) {
  // Row and column count from 0 here, and each of the three leading fields takes two bytes, so the
  // value begins at byte 6 of the record's data.
  return biff(type, u16(row) + u16(column) + u16(style) + value);
}
// A formula's record: its saved result (8 bytes), flags, a spare word and an empty expression.
std::string xls_formula(std::uint16_t row, std::uint16_t column, std::uint16_t style, const std::string& result) {
  // The value part is 8 + 2 + 4 + 2 = 16 bytes. The empty expression is just its length of zero,
  // so a reader has nothing to calculate from and must use the saved result.
  return xls_cell(0x0006, row, column, style, result + u16(0) + u32(0) + u16(0));
}
// The saved result of a formula that did not give a number: its kind and value.
std::string xls_flagged_result(std::uint8_t kind, std::uint8_t value) {
  // The layout fills the 8 bytes of a double: kind, a zero, value, three zeros, then 0xFFFF. Those
  // last two bytes are the top of a little-endian double, where all ones can only be a NaN, and
  // that is how a reader tells this from a saved number.
  return std::string(1, static_cast<char>(kind)) + std::string(1, '\0') + std::string(1, static_cast<char>(value)) +
         std::string(3, '\0') + u16(0xFFFF);
}

// Row 0 covers the kinds of formula result: a number, text, a boolean and an error. Text does not
// fit in the saved result, so it follows in a record of its own, 0x0207, which must come straight
// after its formula. Row 1 checks that date styles leave serial numbers as they are, with their
// fractions unrounded.
TEST(SheetFile, XlsFormulaResultsAndStoredDateSerials) {
  // Style 16 is a date with a time, 17 a date alone.
  const std::string cells =
      xls_cell(0x00FD, 0, 0, 15, u32(0)) + xls_formula(0, 1, 15, f64(12.5)) +
      xls_formula(0, 2, 15, xls_flagged_result(0, 0)) + biff(0x0207, u16(4) + std::string(1, '\0') + "made") +
      xls_formula(0, 3, 15, xls_flagged_result(1, 1)) + xls_formula(0, 4, 15, xls_flagged_result(2, 0x07)) +
      xls_cell(0x0203, 1, 0, 16, f64(45306.123456789)) + xls_cell(0x027E, 1, 1, 17, u32((45306u << 2) | 2)) +
      xls_formula(1, 2, 16, f64(45306.000011574)) +
      biff(0x00BD, u16(1) + u16(3) + u16(15) + u32((7u << 2) | 2) + u16(15) + u32((1234u << 2) | 3) + u16(4)) +
      xls_formula(2, 0, 15, xls_flagged_result(3, 0));
  // The four numbers are the sheet's dimensions: first row, one past the last row, then the same
  // for columns. {0, 3, 0, 5} is thus three rows by five columns, and has to cover the cells
  // above. The last argument is the shared strings, where index 0 is "Name".
  const auto rows = read_sheet_file("book.xls", xls_workbook(cells, {0, 3, 0, 5}, {"Name"}));
  ASSERT_TRUE(rows) << rows.error();
  // The packed numbers keep two flags in their low bits: 2 marks an integer and 1 a division by
  // 100. So (45306 << 2) | 2 is 45306, and (1234 << 2) | 3 is 1234 / 100 = 12.34. The last row
  // holds one formula whose saved text is empty, and still comes out as a row of five empty cells.
  const SheetRows expected = {
      {"Name", "12.5", "made", "true", "#DIV/0!"},
      {"45306.123456789", "45306", "45306.000011574", "7", "12.34"},
      {"", "", "", "", ""},
  };
  EXPECT_EQ(*rows, expected);
}

// The workbook lists the hidden sheet first while the relations list the other one first. The
// cells expected are those of the hidden sheet, so the workbook's order decides, being hidden does
// not exclude a sheet, and the relation's id leads to the part.
TEST(SheetFile, XlsxPartsAsOtherWritersLeaveThem) {
  // Prefixed elements, rows and cells without references, inline and formula strings, escaped
  // characters, an ISO date and a value still being fetched; the sheet found through its relation.
  const std::string workbook =
      R"(<x:workbook xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="rel">)"
      R"(<x:sheets><x:sheet name="Hidden" state="hidden" sheetId="9" r:id="rIdA"/><x:sheet name="B" r:id="rIdB"/></x:sheets></x:workbook>)";
  // Targets without a leading slash are resolved from the workbook's folder, so
  // "./sheets/../sheets/a.xml" means xl/sheets/a.xml. One with a leading slash starts at the
  // package's root. The shared strings have an unusual part name, so they too can only be found
  // through their relation.
  const std::string rels =
      R"(<Relationships><Relationship Id="rIdB" Type="t/worksheet" Target="sheets/b.xml"/>)"
      R"(<Relationship Id="rIdA" Type="t/worksheet" Target="./sheets/../sheets/a.xml"/>)"
      R"(<Relationship Id="rIdS" Type="t/sharedStrings" Target="/xl/text.xml"/></Relationships>)";
  // An escape is undone once and not again: _x005F_ is an underscore, so _x005F_x0041_ becomes the
  // text _x0041_ and not "A". The runs of the second string are joined with their spaces kept,
  // "rich " + " text", while the phonetic guide between them is left out.
  const std::string strings =
      R"(<sst><si><t>_x0041_ and _x005F_x0041_</t></si><si><r><t>rich </t></r><rPh><t>guide</t></rPh><r><t xml:space="preserve"> text</t></r></si></sst>)";
  // A cell without a reference takes the column after the one before it, and a row without a
  // number the row after the last, so the second row is 3 and its cells are B3, C3 and D3. The
  // third row gives D4 before C4, and the result must still be in column order.
  const std::string sheet =
      R"(<x:worksheet xmlns:x="m"><x:sheetData>)"
      R"(<x:row r="2"><x:c r="B2" t="s"><x:v>0</x:v></x:c><x:c t="inlineStr"><x:is><x:t>line_x000D_end</x:t></x:is></x:c><x:c t="str"><x:v>made by a formula</x:v></x:c></x:row>)"
      R"(<x:row><x:c r="B3" t="s"><x:v>1</x:v></x:c><x:c t="d"><x:v>2024-01-15T00:00:00</x:v></x:c><x:c t="e"><x:v>#GETTING_DATA</x:v></x:c></x:row>)"
      R"(<x:row><x:c r="D4" t="b"><x:v>0</x:v></x:c><x:c r="C4"><x:v>1.5E-7</x:v></x:c></x:row>)"
      R"(</x:sheetData></x:worksheet>)";
  // The visible sheet's part is empty, so picking it by mistake would give no rows at all and fail
  // the comparison.
  const std::string bytes = zip_package({{"xl/workbook.xml", workbook},
                                         {"xl/_rels/workbook.xml.rels", rels},
                                         {"xl/sheets/a.xml", sheet},
                                         {"xl/sheets/b.xml", "<worksheet/>"},
                                         {"xl/text.xml", strings}});
  // The name has no ending, which leaves the content alone to say that this is an xlsx.
  const auto rows = read_sheet_file("export", bytes);
  ASSERT_TRUE(rows) << rows.error();
  // The used cells start at B2, so the first column here is B. Row 4 has nothing in B, hence its
  // empty first cell. #GETTING_DATA is shown as #DATA!, the same text the xlsb test expects for
  // error code 0x2B.
  const SheetRows expected = {
      {"A and _x0041_", "line\rend", "made by a formula"},
      {"rich  text", "2024-01-15T00:00:00", "#DATA!"},
      {"", "0.00000015", "false"},
  };
  EXPECT_EQ(*rows, expected);
}

// The tables are put as they stand inside the spreadsheet element, so an empty string makes a
// well-formed document without a sheet, which the "no sheets" check below needs.
std::string ods_package(const std::string& tables) {
  const std::string content =
      R"(<?xml version="1.0" encoding="UTF-8"?>)"
      R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
      R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0")"
      R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet>)" +
      tables + "</office:spreadsheet></office:body></office:document-content>";
  return zip_package({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}});
}

// Numbers come from the value attribute, so 42.0 without a paragraph is still 42 and a currency of
// -0 is 0. Dates and times keep their ISO text here, unlike the serial numbers of xlsx and xls.
// Rows inside a header group count like the others.
TEST(SheetFile, OdsContent) {
  // The repeats of 1024 columns and 1048560 rows hold no value, and must neither widen the result
  // nor add rows to it. The repeated "end" row has a value and is given twice. In "  padded " one
  // leading space is an element and the other a plain character.
  const std::string bytes = ods_package(R"(
<table:table table:name="Customers">
  <table:table-column table:number-columns-repeated="1024"/>
  <table:table-row table:number-rows-repeated="2"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>
  <table:table-row>
    <table:table-cell table:number-columns-repeated="2"/>
    <table:table-cell office:value-type="string"><text:p>Name</text:p></table:table-cell>
    <table:table-cell office:value-type="float" office:value="42"><text:p>42</text:p></table:table-cell>
    <table:table-cell office:value-type="float" office:value="42.0"/>
    <table:table-cell office:value-type="currency" office:value="-0"/>
    <table:table-cell table:number-columns-repeated="1018"/>
  </table:table-row>
  <table:table-header-rows><table:table-row>
    <table:table-cell table:number-columns-repeated="2"/>
    <table:table-cell office:value-type="float" office:value="0.1"/>
    <table:table-cell office:value-type="float" office:value="1234567.891"/>
    <table:table-cell office:value-type="float" office:value="1E15"/>
    <table:table-cell office:value-type="percentage" office:value="1.5e-7"/>
  </table:table-row></table:table-header-rows>
  <table:table-row>
    <table:table-cell table:number-columns-repeated="2"/>
    <table:table-cell office:value-type="date" office:date-value="2024-01-15"/>
    <table:table-cell office:value-type="time" office:time-value="PT12H00M00S"/>
    <table:table-cell office:value-type="boolean" office:boolean-value="true"/>
    <table:table-cell office:value-type="string"><text:p>#N/A</text:p></table:table-cell>
  </table:table-row>
  <table:table-row>
    <table:table-cell table:number-columns-repeated="2"/>
    <table:table-cell office:value-type="string"><text:p><text:s/> padded<text:s text:c="1"/></text:p></table:table-cell>
  </table:table-row>
  <table:table-row>
    <table:table-cell table:number-columns-repeated="2"/>
    <table:table-cell office:value-type="string"><text:p>two</text:p><text:p>lines<text:tab/>&amp; a <text:span>span</text:span></text:p></table:table-cell>
  </table:table-row>
  <table:table-row table:number-rows-repeated="2"><table:table-cell table:number-columns-repeated="5"/><table:table-cell office:value-type="string"><text:p>end</text:p></table:table-cell></table:table-row>
  <table:table-row table:number-rows-repeated="1048560"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>
</table:table>
<table:table table:name="Later"><table:table-row><table:table-cell office:value-type="string"><text:p>not read</text:p></table:table-cell></table:table-row></table:table>)");
  const auto rows = read_sheet_file("list.ods", bytes);
  ASSERT_TRUE(rows) << rows.error();
  // Paragraphs of one cell are joined by a line feed, a tab element becomes a tab character, and a
  // span adds its text in place. The entity &amp; arrives as a plain ampersand.
  const SheetRows expected = {
      {"Name", "42", "42", "0"},
      {"0.1", "1234567.891", "1000000000000000", "0.00000015"},
      {"2024-01-15", "PT12H00M00S", "true", "#N/A"},
      {"  padded ", "", "", ""},
      {"two\nlines\t& a span", "", "", ""},
      {"", "", "", "end"},
      {"", "", "", "end"},
  };
  EXPECT_EQ(*rows, expected);

  // No table at all is an error, while a table without rows, read next, is a success with zero
  // rows. The two must stay apart.
  const auto no_tables = read_sheet_file("x.ods", ods_package(""));
  ASSERT_FALSE(no_tables);
  EXPECT_EQ(no_tables.error(), "The spreadsheet has no sheets.");
  const auto empty = read_sheet_file("x.ods", ods_package(R"(<table:table table:name="A"/>)"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// A binary workbook whose first sheet holds `sheet_records` between its row headers.
std::string xlsb_package(const std::string& sheet_records, const std::string& strings_records = "") {
  // Each 156 record names a sheet: a state, a sheet number, a relation id and the visible name.
  // The relation id has to match one in the relations below, for that is what ties "Customers" to
  // sheet1.bin.
  const std::string workbook = record(0x83, "") + record(0x8F, "") +
                               record(156, u32(0) + u32(1) + wide(u"rId1") + wide(u"Customers")) +
                               record(156, u32(0) + u32(2) + wide(u"rId2") + wide(u"Later")) + record(0x90, "") +
                               record(0x84, "");
  // The first sheet's target is relative to the workbook's folder and the second's starts at the
  // package's root, so both forms appear in one package.
  const std::string rels =
      R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.bin"/>)"
      R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/xl/worksheets/sheet2.bin"/>)"
      R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="strings.bin"/>)"
      R"(</Relationships>)";
  // Rows and cells lie between the 0x91 and 0x92 records. The caller supplies its own row headers,
  // because a cell record has no row number.
  const std::string sheet = record(0x81, "") + record(0x91, "") + sheet_records + record(0x92, "") + record(0x82, "");
  // The second sheet holds a real cell, so a reader that went past the first sheet would return
  // "not read".
  const std::string later = record(0x91, "") + record(0, u32(0)) + record(6, u32(0) + u32(0) + wide(u"not read")) +
                            record(0x92, "");
  // The strings part states a count of two whatever strings_records holds. Some tests pass one
  // string or none and still expect their cells, or a different refusal, so the reader must go by
  // the records present and not by the count.
  return zip_package({{"xl/workbook.bin", workbook},
                      {"xl/_rels/workbook.bin.rels", rels},
                      {"xl/worksheets/sheet1.bin", sheet},
                      {"xl/worksheets/sheet2.bin", later},
                      {"xl/strings.bin", record(159, u32(2) + u32(2)) + strings_records + record(160, "")}});
}

// Only the column is stored, followed by four bytes for the style, here zero. The row is that of
// the last row header (record 0) before the cell, so the order of records decides where a value
// lands.
std::string cell(std::uint32_t type, std::uint32_t column, const std::string& value) {
  return record(type, u32(column) + u32(0) + value);
}

TEST(SheetFile, XlsbRecords) {
  // The first byte of a string holds flags. The second string sets the lowest one, for formatted
  // text, and so carries a run count after its characters, here zero. The reader must get past it
  // without taking it as text.
  const std::string strings = record(19, std::string(1, '\0') + wide(u"Name")) + record(19, std::string(1, '\1') + wide(u"caf\u00E9") + u32(0));
  // A packed number has three forms here. (42 << 2) | 2 is the integer 42 and (10 << 2) | 3 is 10
  // / 100 = 0.1. With both flags clear the 32 bits are the top half of a double, which works for
  // 45306.0 because its lower bits are all zero. Row and column numbers count from 0, so 2 and 2
  // are C3.
  const std::string cells =
      record(0, u32(2) + u32(0)) + cell(7, 2, u32(0)) + cell(2, 3, u32((42u << 2) | 2)) + cell(5, 4, f64(42.0)) +
      cell(5, 5, f64(-0.0)) +
      record(0, u32(3)) + cell(2, 2, u32((10u << 2) | 3)) + cell(9, 3, f64(1234567.891) + std::string(6, '\0')) +
      cell(5, 4, f64(1e15)) + cell(5, 5, f64(1.5e-7)) +
      record(0, u32(4)) + cell(2, 2, u32(static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(45306.0) >> 32))) +
      cell(5, 3, f64(45306.5)) + cell(4, 4, std::string(1, '\1')) + cell(3, 5, std::string(1, '\x2A')) +
      record(0, u32(5)) + cell(6, 2, wide(u"  padded ")) + cell(1, 3, "") +
      // A blank cell holds nothing, and the short cell after it takes the next column.
      record(0, u32(6)) + cell(1, 2, "") + record(14, u32(0) + std::string(1, '\x2B')) +
      cell(10, 4, std::string(1, '\0')) + cell(7, 5, u32(1));
  const auto rows = read_sheet_file("book.xlsb", xlsb_package(cells, strings));
  ASSERT_TRUE(rows) << rows.error();
  // The last row shows the column count going on after a blank: the blank is in C, the short error
  // cell has no column of its own and lands in D, and the next record names column 4, which is E.
  const SheetRows expected = {
      {"Name", "42", "42", "0"},
      {"0.1", "1234567.891", "1000000000000000", "0.00000015"},
      {"45306", "45306.5", "true", "#N/A"},
      {"  padded ", "", "", ""},
      {"", "#DATA!", "false", "caf\u00E9"},
  };
  EXPECT_EQ(*rows, expected);
}

// The damaged files all go in under one .xlsx name, so the "Xlsb", "Ods" or "Xls" at the start of
// an error shows that the kind was recognised from the content before the damage was met.
TEST(SheetFile, DamagedWorkbooksEndWithTheKindsError) {
  const std::string cells = record(0, u32(0)) + cell(5, 0, f64(1));
  const std::string good = xlsb_package(cells);
  // The undamaged package has to read first. Otherwise a mistake in the builder would make the
  // xlsb cases below pass for the wrong reason.
  ASSERT_TRUE(read_sheet_file("b.xlsb", good));

  // The error is compared by its beginning, so a case can give just the kind's prefix where the
  // rest of the message is not fixed here, or the full text where it is.
  struct Case {
    const char* what;
    std::string bytes;
    std::string error_start;
  };
  // The bytes are type 5 and a length of 0x7F, with 8 bytes of data behind them. The closing
  // records added by the package are far too short to make up the rest. The explicit 2 gives the
  // literal's length.
  std::string past_end = record(0, u32(0)) + std::string("\x05\x7F", 2) + u32(0) + u32(0);  // states 127 bytes
  // The cell asks for string 9 of a package that holds no strings at all, so the index must be
  // checked before it is used.
  std::string shared_gone = record(0, u32(0)) + cell(7, 0, u32(9));
  // A type 5 cell needs 8 bytes for its double after the column and style, and gets 3.
  std::string short_cell = record(0, u32(0)) + record(5, u32(0) + u32(0) + "abc");
  const std::string workbook_xml =
      R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheets/></workbook>)";
  // This workbook part is intact and names one sheet, so in the two cases that use it the reader
  // gets as far as the sheet's own part and fails there.
  const std::string broken_sheet_workbook =
      R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="r"><sheets><sheet name="A" r:id="rId1"/></sheets></workbook>)";
  const std::string rels =
      R"(<Relationships><Relationship Id="rId1" Type="t/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)";
  // The file starts out valid: one cell naming shared string 0, which is "Name". The next line
  // then changes nothing but the string's stated length.
  std::string lying_string = xls_workbook(biff(0x00FD, u16(0) + u16(0) + u16(0) + u32(0)), {0, 1, 0, 1}, {"Name"});
  // The search finds the length 4, the flag byte and the text, with 7 given because the literal
  // has zero bytes inside. Overwriting the first two bytes turns the length into 0xDD04, 56580
  // characters where four exist. Should the builder's layout change, the search fails and replace
  // throws instead of leaving the file undamaged.
  lying_string.replace(lying_string.find(std::string("\x04\x00\x00Name", 7)), 2, u16(0xDD04));
  // Some cases sit right at a limit. Column XFE is one past XFD, the last of 16384. The dimensions
  // record is 4 + 2 + 2 + 2 = 10 bytes. The xls text cell states 200 characters and has 4. The
  // cut-off container has its 8 signature bytes and 100 more, less than the 512 of a full header.
  const std::vector<Case> cases = {
      {"a record longer than its part", xlsb_package(past_end), "Xlsb error: "},
      {"a shared string that is not there", xlsb_package(shared_gone), "Xlsb error: "},
      {"a cell record cut short", xlsb_package(short_cell), "Xlsb error: "},
      {"an xlsx without sheets", zip_package({{"xl/workbook.xml", workbook_xml}}), "The spreadsheet has no sheets."},
      {"an xlsx sheet cut in the middle",
       zip_package({{"xl/workbook.xml", broken_sheet_workbook},
                    {"xl/_rels/workbook.xml.rels", rels},
                    {"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c>"}}),
       "Xlsx error: "},
      {"an xlsx cell reference past the sheet",
       zip_package({{"xl/workbook.xml", broken_sheet_workbook},
                    {"xl/_rels/workbook.xml.rels", rels},
                    {"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row><c r=\"XFE1\"><v>1</v></c></row></sheetData></worksheet>"}}),
       "Xlsx error: "},
      {"an ods that is not XML", zip_package({{"content.xml", "<office:document-content"}}), "Ods error: "},
      {"an xls record stating more bytes than the workbook has",
       xls_workbook(biff(0x0203, u16(0) + u16(0) + u16(0) + f64(1)) + u16(0x0203) + u16(0xFFE0), {0, 1, 0, 1}),
       "Xls error: a record runs past the end of the workbook"},
      {"an xls shared string stating more characters than its record has", lying_string, "Xls error: the shared strings run past their records"},
      {"an xls text cell stating more characters than its record has",
       xls_workbook(biff(0x0204, u16(0) + u16(0) + u16(15) + u16(200) + '\0' + "Name"), {0, 1, 0, 1}),
       "Xls error: a record's text runs past the record"},
      // The cell reader would take the ten bytes as the fourteen of the workbook's format.
      {"an xls dimensions record of the older format's length",
       xls_workbook(biff(0x0200, u32(3) + u16(0x12) + u16(0xC3EA) + u16(2)), {0, 1, 0, 1}),
       "Xls error: a sheet's dimensions record is damaged"},
      {"an xls container that is cut off", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(100, '\0'),
       "Xls error: "},
      {"a zip of something else", zip_package({{"word/document.xml", "<w/>"}}), kCannotDetect},
      {"half a zip", good.substr(0, good.size() / 2), kCannotDetect},
      {"no bytes at all", "", kCannotDetect},
  };
  for (const auto& c : cases) {
    const auto rows = read_sheet_file("file.xlsx", c.bytes);
    ASSERT_FALSE(rows) << c.what;
    EXPECT_TRUE(rows.error().starts_with(c.error_start)) << c.what << ": " << rows.error();
  }

  // A part whose size in the archive's directory is far more than its bytes could unpack to.
  std::string inflated = zip_package({{"content.xml", "<a/>"}}, false);
  // This signature starts an entry of the zip's central directory. With a single part in the
  // archive, the first match is the entry for content.xml.
  const auto central = inflated.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  // Byte 24 of a directory entry is where the unpacked size is stored, four bytes long. It now
  // claims almost 2 GiB for a part of four characters, so a reader that set memory aside by this
  // number would ask for all of that at once.
  inflated.replace(central + 24, 4, u32(0x7FFFFFF0u));
  const auto lying = read_sheet_file("x.ods", inflated);
  ASSERT_FALSE(lying);
  EXPECT_TRUE(lying.error().starts_with("Ods error: ")) << lying.error();
}

// An xlsx package whose first sheet is `sheet_data` (the rows inside <sheetData>).
std::string xlsx_with_rows(const std::string& sheet_data) {
  // The package has no shared strings part, so callers have to give their cells as numbers, inline
  // strings or formula strings. A cell with t="s" would have nothing to point to.
  return zip_package(
      {{"xl/workbook.xml",
        R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="r"><sheets><sheet name="A" r:id="rId1"/></sheets></workbook>)"},
       {"xl/_rels/workbook.xml.rels",
        R"(<Relationships><Relationship Id="rId1" Type="t/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)"},
       {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + sheet_data + "</sheetData></worksheet>"}});
}

// The answer of read_sheet_file over `bytes`, made in a child process whose address space may grow
// by at most `headroom` bytes past what it held when it began: "ok" with the row count, the error
// text, or how the child died.
std::string read_within_memory(const std::string& name, const std::string& bytes, rlim_t headroom) {
  // The limit cannot be raised again once lowered, and it covers the whole process, so the read
  // happens in a child and the test program itself stays unbounded. The answer comes back through
  // this pipe.
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    // What the process already holds has to be counted in, because the limit applies to the total
    // address space. Without it, a large test program would fail before the reader had allocated
    // anything.
    std::ifstream status("/proc/self/status");
    std::string line;
    rlim_t held = 0;
    while (std::getline(status, line)) {
      // The line gives kilobytes after the seven characters of "VmSize:". The conversion skips the
      // blanks and stops at the unit, so "VmSize: 5000 kB" becomes 5000 * 1024 = 5120000 bytes.
      if (line.starts_with("VmSize:")) held = std::stoull(line.substr(7)) * 1024;
    }
    const rlimit bound{held + headroom, held + headroom};
    // A child that could not set its limit must not go on, or an unbounded read would count as a
    // pass. _exit is used so that the child does not run the exit handlers or flush the buffers it
    // copied from the test program.
    if (held == 0 || ::setrlimit(RLIMIT_AS, &bound) != 0) ::_exit(3);
    std::string answer;
    try {
      const auto rows = read_sheet_file(name, bytes);
      answer = rows ? "ok " + std::to_string(rows->size()) : rows.error();
    } catch (const std::bad_alloc&) {
      // No expected answer begins with this text, so hitting the limit fails the test even though
      // the exception was caught and the child ends normally.
      answer = "out of memory";
    }
    // One write is enough for an answer this short, and a partial one is reported as exit code 4.
    const bool written = ::write(out[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
    ::_exit(written ? 0 : 4);
  }
  ::close(out[1]);
  std::string answer;
  char buf[512];
  // The loop ends when read finds no writer left, which is why the parent closes its own copy of
  // the writing end first; otherwise it would wait for ever. Reading also comes before waitpid, so
  // a child with much to write cannot block on a full pipe while the parent waits for it.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  // A failed fork is noticed here and not earlier. With no child the pipe has no writer left, so
  // the loop above has already ended at once with an empty answer.
  if (child < 0 || ::waitpid(child, &status, 0) != child) return "no child";
  // A stack overflow ends up here as a signal, which makes deep recursion show as a failed test
  // rather than the end of the whole test program.
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "exit " + std::to_string(WEXITSTATUS(status));
  return answer;
}

// What counts is the rectangle the cells span, not how many are present. The bound is 2000000
// cells, and each file here is tiny while the range it names is far beyond that.
TEST(SheetFile, SmallFilesNamingHugeRangesAreRefusedWithinAMemoryBound) {
  // Two cells at opposite corners span 1048576 * 16384, about 17 billion cells.
  const std::string far_corner =
      R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="1048576"><c r="XFD1048576"><v>2</v></c></row>)";
  const std::string repeated_row = ods_package(
      R"(<table:table table:name="A"><table:table-row table:number-rows-repeated="1048576">)"
      R"(<table:table-cell office:value-type="string" table:number-columns-repeated="16384"><text:p>x</text:p></table:table-cell>)"
      R"(</table:table-row></table:table>)");
  // Rows and columns count from 0 in this format, so 1048575 and 16383 are the same far corner as
  // XFD1048576.
  const std::string xlsb_corners = xlsb_package(record(0, u32(0)) + cell(5, 0, f64(1)) + record(0, u32(1048575)) +
                                                cell(5, 16383, f64(2)));
  // Every sheet of the format's largest size: the cell reader would make room for each cell.
  const std::string xls_largest = xls_workbook(xls_cell(0x0203, 0, 0, 15, f64(1)), {0, 65536, 0, 256});
  struct Case {
    const char* what;
    std::string name;
    std::string bytes;
    std::string error_start;
  };
  // J1000000 is the mildest of these: 10 * 1000000 = 10 million cells, five times the bound. The
  // largest xls sheet comes to 65536 * 256 = 16777216, stated by its dimensions record alone, as
  // it holds one cell.
  const Case cases[] = {
      {"an xlsx cell at XFD1048576", "far.xlsx", xlsx_with_rows(far_corner), "Xlsx error: "},
      {"an ods row repeated to the format's end", "rows.ods", repeated_row, "Ods error: "},
      {"an xlsb cell in the last row and column", "far.xlsb", xlsb_corners, "Xlsb error: "},
      {"an xls sheet of 65536 rows by 256 columns", "big.xls", xls_largest, "Xls error: "},
      // Ten columns by a million rows: a header cell and one far-off cell.
      {"an xlsx cell at J1000000 beside A1", "far.xlsx",
       xlsx_with_rows(R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="1000000"><c r="J1000000"><v>2</v></c></row>)"),
       "Xlsx error: "},
  };
  for (const Case& c : cases) {
    // The files must stay below 16 KB, so the danger lies in the range they name and not in their
    // size.
    ASSERT_LT(c.bytes.size(), 16384u) << c.what;
    const std::string answer = read_within_memory(c.name, c.bytes, rlim_t{256} << 20);
    // The word "cells" has to be in the message as well. The prefix alone would also accept a file
    // refused for some other fault, and the bound would then go untested.
    EXPECT_TRUE(answer.starts_with(c.error_start) && answer.find("cells") != std::string::npos) << c.what << ": " << answer;
  }
  // CSV fields are cells too: ten million commas are refused, not handed out as empty cells.
  EXPECT_EQ(read_within_memory("commas.csv", std::string(10'000'000, ','), rlim_t{256} << 20),
            "CSV error: the sheet's cells span more than the 2000000 a sheet may have here");
  // 1000001 rows of two cells are 2000002, just over the bound. The many small rows also take more
  // memory per cell than one long row, hence the larger headroom.
  std::string rows_of_two;
  for (int i = 0; i < 1'000'001; ++i) rows_of_two += "a,b\n";
  EXPECT_EQ(read_within_memory("rows.csv", rows_of_two, rlim_t{512} << 20),
            "CSV error: the sheet's cells span more than the 2000000 a sheet may have here");
  // Dropping the last four bytes removes one "a,b" line. That leaves exactly 2000000 cells, which
  // must be accepted: the bound itself is still allowed.
  rows_of_two.resize(rows_of_two.size() - 4);
  EXPECT_EQ(read_within_memory("rows.csv", rows_of_two, rlim_t{512} << 20), "ok 1000000");
  // A large sheet within the bound is still read whole: a million cells from one repeated row.
  const std::string block = ods_package(
      R"(<table:table table:name="A"><table:table-row table:number-rows-repeated="1000">)"
      R"(<table:table-cell office:value-type="float" office:value="1" table:number-columns-repeated="1000"/>)"
      R"(</table:table-row></table:table>)");
  EXPECT_EQ(read_within_memory("block.ods", block, rlim_t{512} << 20), "ok 1000");
}

// Nothing on the way checks that a package's XML is UTF-8: a byte that is not comes out as U+FFFD,
// never as a cell that is not text (found by the workbook fuzz target).
TEST(SheetFile, CellBytesThatAreNotUtf8AreShownAsReplacementCharacters) {
  // The first cell puts the stray byte right after an escape, so undoing escapes and replacing
  // bytes have to work together. The byte E9 becomes U+FFFD here, although the CSV test reads the
  // same byte as é: XML text gets no code page fallback.
  const std::string sheet = "<row><c t=\"str\"><v>_x0041_\x82</v></c><c t=\"inlineStr\"><is><t>caf\xE9</t></is></c></row>";
  const auto rows = read_sheet_file("x.xlsx", xlsx_with_rows(sheet));
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, (SheetRows{{"A\uFFFD", "caf\uFFFD"}}));
}

// Hostile workbooks of a few kilobytes: text nested far deeper than any writer nests it (the
// readers must not spend a stack frame an element), one long text given to every cell, one cell
// repeated across every column, and a part that unpacks to a gibibyte. Each is answered, within
// 1,000 MB, with a refusal or its few cells.
TEST(SheetFile, HostileWorkbooksAreAnsweredWithinAMemoryBound) {
  // Reserving the full length first keeps the builder from growing the string over and over, which
  // matters with 200,000 repeats.
  const auto repeat = [](std::string_view text, std::size_t n) {
    std::string out;
    out.reserve(text.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += text;
    return out;
  };
  constexpr std::size_t kDeep = 200'000;
  // The <b> elements have no meaning inside a cell's text. They are passed through for the text
  // they contain, so the cell is "x".
  const std::string deep_inline = xlsx_with_rows(R"(<row><c t="inlineStr"><is><t>)" + repeat("<b>", kDeep) + "x" +
                                                 repeat("</b>", kDeep) + "</t></is></c></row>");
  const std::string deep_span = ods_package(
      R"(<table:table table:name="A"><table:table-row><table:table-cell office:value-type="string"><text:p>)" +
      repeat("<text:span>", kDeep) + "x" + repeat("</text:span>", kDeep) +
      "</text:p></table:table-cell></table:table-row></table:table>");
  // Here the nesting is around the row and not inside a cell, so it tests the part of the reader
  // that walks the table rather than the one that gathers text.
  const std::string deep_groups = ods_package(
      R"(<table:table table:name="A">)" + repeat("<table:table-row-group>", kDeep) +
      R"(<table:table-row><table:table-cell office:value-type="string"><text:p>x</text:p></table:table-cell></table:table-row>)" +
      repeat("</table:table-row-group>", kDeep) + "</table:table>");

  // One shared string of 256 KB, and 30,000 cells that each name it: 7.5 GB once copied.
  const std::string long_text(256 * 1024, 'x');
  // 30 rows of 1000 cells stay far below the 2000000 cell bound, so the refusal can only come from
  // the bound on text. The cells have no references and simply fill the columns from A.
  const std::string every_cell_xlsx = [&] {
    const std::string row = "<row>" + repeat(R"(<c t="s"><v>0</v></c>)", 1000) + "</row>";
    return zip_package(
        {{"xl/workbook.xml", R"(<workbook xmlns:r="r"><sheets><sheet name="A" r:id="rId1"/></sheets></workbook>)"},
         {"xl/_rels/workbook.xml.rels",
          R"(<Relationships><Relationship Id="rId1" Type="t/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)"},
         {"xl/sharedStrings.xml", "<sst><si><t>" + long_text + "</t></si></sst>"},
         {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + repeat(row, 30) + "</sheetData></worksheet>"}});
  }();
  // The same shape in binary: 131072 characters of two bytes each make the 256 KB of the one
  // shared string.
  const std::string every_cell_xlsb = [&] {
    std::string rows;
    for (std::uint32_t r = 0; r < 30; ++r) {
      rows += record(0, u32(r));
      for (std::uint32_t c = 0; c < 1000; ++c) rows += cell(7, c, u32(0));
    }
    const std::u16string wide_text(128 * 1024, u'x');
    return xlsb_package(rows, record(19, std::string(1, '\0') + wide(wide_text)));
  }();
  // A cell of 256 KB of spaces repeated across the 16,384 columns of a row: 4 GB.
  const std::string across = ods_package(
      R"(<table:table table:name="A"><table:table-row>)"
      R"(<table:table-cell office:value-type="string" table:number-columns-repeated="16384"><text:p>)" +
      repeat(R"(<text:s text:c="1024"/>)", 256) + "</text:p></table:table-cell></table:table-row></table:table>");
  // An empty result would be refused as an unknown format and never reach the unpacking bound, so
  // the test stops here if the archive could not be made.
  const std::string bomb = zip_bomb("content.xml", 1024);
  ASSERT_FALSE(bomb.empty());

  // The bytes are held by reference to avoid copying these large strings, so the strings named in
  // the cases have to outlive the array.
  struct Case {
    const char* what;
    std::string name;
    const std::string& bytes;
    std::string answer;  // the whole answer, or the start of a refusal
  };
  const Case cases[] = {
      {"an xlsx inline string nested 200,000 deep", "deep.xlsx", deep_inline, "ok 1"},
      {"an ods paragraph of spans nested 200,000 deep", "deep.ods", deep_span, "ok 1"},
      {"an ods row inside 200,000 row groups", "groups.ods", deep_groups, "ok 1"},
      {"an xlsx shared string of 256 KB in 30,000 cells", "every.xlsx", every_cell_xlsx,
       "Xlsx error: the sheet's cells hold more than the 128 MB of text a sheet may have here"},
      {"an xlsb shared string of 256 KB in 30,000 cells", "every.xlsb", every_cell_xlsb,
       "Xlsb error: the sheet's cells hold more than the 128 MB of text a sheet may have here"},
      {"an ods cell of 256 KB across 16,384 columns", "across.ods", across,
       "Ods error: the sheet's cells hold more than the 128 MB of text a sheet may have here"},
      {"an ods whose content unpacks to 1 GiB", "bomb.ods", bomb,
       "Ods error: the workbook's parts unpack to more than the 256 MB a workbook may have here"},
  };
  for (const Case& c : cases) {
    EXPECT_LT(c.bytes.size(), 1'100'000u) << c.what;
    // The limit is well below what the cases would need if expanded in full, 1 GiB for the
    // unpacked part and several for the copied texts. A reader that expands first and checks
    // afterwards therefore gives "out of memory" instead of the refusal.
    const std::string answer = read_within_memory(c.name, c.bytes, rlim_t{1000} << 20);
    EXPECT_TRUE(answer.starts_with(c.answer)) << c.what << ": " << answer;
  }
  // What the deep ones hold is read as it stands.
  const auto deep = read_sheet_file("deep.xlsx", deep_inline);
  ASSERT_TRUE(deep) << deep.error();
  EXPECT_EQ(*deep, SheetRows{{"x"}});

  // A shop's real list still reads within the bounds: 50,000 customers of ten columns each.
  std::string strings = "<sst>";
  std::string sheet_rows;
  // Each row has one shared string, four pairs of a number and an inline string, and one more
  // inline string: 1 + 8 + 1 = 10 cells. That makes 500,000 in all, a quarter of the cell bound,
  // with a different shared string for every row.
  for (int r = 0; r < 50'000; ++r) {
    strings += "<si><t>Customer number " + std::to_string(r) + " of the shop's list</t></si>";
    sheet_rows += R"(<row><c t="s"><v>)" + std::to_string(r) + "</v></c>" +
                  repeat(R"(<c><v>1234.5</v></c><c t="inlineStr"><is><t>+44 20 7946 0000</t></is></c>)", 4) +
                  R"(<c t="inlineStr"><is><t>12 Harbour Road, Lagoon Town</t></is></c></row>)";
  }
  const std::string shop_list = zip_package(
      {{"xl/workbook.xml", R"(<workbook xmlns:r="r"><sheets><sheet name="A" r:id="rId1"/></sheets></workbook>)"},
       {"xl/_rels/workbook.xml.rels",
        R"(<Relationships><Relationship Id="rId1" Type="t/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)"},
       {"xl/sharedStrings.xml", strings + "</sst>"},
       {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + sheet_rows + "</sheetData></worksheet>"}});
  EXPECT_EQ(read_within_memory("customers.xlsx", shop_list, rlim_t{1000} << 20), "ok 50000");
}

// A second value for the same place would otherwise silently replace the first, and a customer's
// data would be lost without a word. The error names the row or cell as a user sees it, counted
// from 1, even where the format counts from 0.
TEST(SheetFile, RowsOrCellsGivenTwiceAreRefusedNotReplaced) {
  struct Case {
    const char* what;
    std::string name;
    std::string bytes;
    std::string error;
  };
  // The second case puts row 3 between the two rows numbered 2, so comparing with the previous row
  // alone would not be enough. The two xls records for A1 are of different types, a plain and a
  // packed number, so the check has to go by position and not by record.
  const Case cases[] = {
      {"two xlsx rows numbered 2", "twice.xlsx",
       xlsx_with_rows(R"(<row r="2"><c r="A2"><v>1</v></c></row><row r="2"><c r="B2"><v>2</v></c></row>)"),
       "Xlsx error: the row number 2 is given twice"},
      {"an xlsx row numbered 2 again after row 3", "back.xlsx",
       xlsx_with_rows(R"(<row r="2"><c r="A2"><v>1</v></c></row><row r="3"><c r="A3"><v>2</v></c></row>)"
                      R"(<row r="2"><c r="A2"><v>3</v></c></row>)"),
       "Xlsx error: the row number 2 is given twice"},
      {"one xlsx cell given twice in its row", "cell.xlsx",
       xlsx_with_rows(R"(<row r="2"><c r="B2"><v>1</v></c><c r="B2"><v>2</v></c></row>)"),
       "Xlsx error: the cell B2 is given twice"},
      {"two xlsb row headers for row 2", "twice.xlsb",
       xlsb_package(record(0, u32(1)) + cell(5, 0, f64(1)) + record(0, u32(1)) + cell(5, 0, f64(2))),
       "Xlsb error: the row number 2 is given twice"},
      {"two xls records for cell A1", "twice.xls",
       xls_workbook(xls_cell(0x0203, 0, 0, 15, f64(1)) + xls_cell(0x027E, 0, 0, 15, u32((2u << 2) | 2)), {0, 1, 0, 1}),
       "Xls error: the cell A1 is given twice"},
  };
  for (const Case& c : cases) {
    const auto rows = read_sheet_file(c.name, c.bytes);
    ASSERT_FALSE(rows) << c.what << ": " << (rows ? std::to_string(rows->size()) + " rows" : "");
    EXPECT_EQ(rows.error(), c.error) << c.what;
  }
  // Rows out of order but each given once are all kept, each in its place.
  const auto unordered = read_sheet_file(
      "order.xlsx", xlsx_with_rows(R"(<row r="3"><c r="A3"><v>3</v></c></row><row r="1"><c r="A1"><v>1</v></c></row>)"));
  ASSERT_TRUE(unordered) << unordered.error();
  EXPECT_EQ(*unordered, (SheetRows{{"1"}, {""}, {"3"}}));
}

// `text` as UTF-16 bytes in either order, its byte-order mark included when it begins with one.
std::string utf16_bytes(std::u16string_view text, bool big_endian) {
  // Each unit is written on its own, without pairing surrogates, which lets a test include a lone
  // one. U+0787 gives the bytes 87 07 in little-endian order and 07 87 in big-endian.
  std::string out;
  for (const char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    out += big_endian ? high : low;
    out += big_endian ? low : high;
  }
  return out;
}

TEST(SheetFile, CsvText) {
  struct Case {
    const char* what;
    std::string bytes;
    SheetRows rows;
  };
  // Text that is not UTF-8 is read as Windows-1252, decided record by record. In the quoted
  // two-line case the E9 makes the whole record Windows-1252, so the valid pair C3 A9 in its
  // second field becomes two characters, Ã and ©. A blank line gives no row, but a line of two
  // commas gives three empty cells. Rows are not padded to one width.
  const std::vector<Case> cases = {
      {"quotes hold commas", "a,\"b,c\",d\n", {{"a", "b,c", "d"}}},
      {"doubled quotes", "\"say \"\"hi\"\"\",x", {{"say \"hi\"", "x"}}},
      {"line breaks inside quotes", "\"two\r\nlines\",z\n", {{"two\r\nlines", "z"}}},
      {"CR LF, LF and CR alike, blank lines dropped", "a,b\r\nc,d\n\n\re,f\r\r\n", {{"a", "b"}, {"c", "d"}, {"e", "f"}}},
      {"only commas", ",,\n", {{"", "", ""}}},
      {"spaces kept, rows of any width", " a , b\nc\n", {{" a ", " b"}, {"c"}}},
      {"byte order mark dropped", "\xEF\xBB\xBF\"Name\",Phone\n", {{"Name", "Phone"}}},
      {"a mark at a field start inside quotes", "\"\xEF\xBB\xBFx\",\xEF\xBB\xBF\xEF\xBB\xBFy", {{"x", "y"}}},
      {"tabs are not separators", "a\tb\tc\n", {{"a\tb\tc"}}},
      {"Windows-1252 text, every row kept", "Name,Price\ncaf\xE9,\x80 5\nplain,1\n\x81\n",
       {{"Name", "Price"}, {"caf\u00E9", "\u20AC 5"}, {"plain", "1"}, {"\u0081"}}},
      // One stray code-page byte garbles only its own record: the UTF-8 names around it stay.
      {"UTF-8 records beside one that is not",
       "Name,City\nAishath,Mal\xC3\xA9\nHussain,Mal\xE9\n\xDE\x87\xDE\xA6\xDE\x80\xDE\xA6\xDE\x87\xDE\xA8,\"Hulhu\xC2\xADmal\xC3\xA9\nNorth\"\n",
       {{"Name", "City"}, {"Aishath", "Mal\u00E9"}, {"Hussain", "Mal\u00E9"},
        {"\u0787\u07A6\u0780\u07A6\u0787\u07A8", "Hulhu\u00ADmal\u00E9\nNorth"}}},
      {"a quoted record over two lines decided as one", "\"caf\xE9\nline\",\xC3\xA9\n", {{"caf\u00E9\nline", "\u00C3\u00A9"}}},
      {"UTF-16 little-endian, as a spreadsheet program saves Unicode text",
       utf16_bytes(u"\uFEFFName,\u0787\u07A6\r\nMal\u00E9,\U0001F600\r\n", false),
       {{"Name", "\u0787\u07A6"}, {"Mal\u00E9", "\U0001F600"}}},
      {"UTF-16 big-endian, a lone surrogate replaced", utf16_bytes(u"\uFEFFa,\xD800" u"b\n", true), {{"a", "\uFFFDb"}}},
      {"an empty file", "", {}},
  };
  for (const auto& c : cases) {
    // The ending is in capitals here, so it has to be compared without regard to case.
    const auto rows = read_sheet_file("Customers.CSV", c.bytes);
    ASSERT_TRUE(rows) << c.what;
    EXPECT_EQ(*rows, c.rows) << c.what;
  }
  // A .txt name is read as CSV too, with commas as the separator, so the tab stays inside a single
  // cell. A .tsv name is not treated as text: it goes to format detection, which finds no
  // workbook.
  const auto txt = read_sheet_file("list.txt", "a\tb\n");
  ASSERT_TRUE(txt);
  EXPECT_EQ(*txt, (SheetRows{{"a\tb"}}));
  const auto tsv = read_sheet_file("list.tsv", "a\tb\n");
  ASSERT_FALSE(tsv);
  EXPECT_EQ(tsv.error(), kCannotDetect);
}

}  // namespace
}  // namespace pos
