// The cells of an xls file read from its records: a compound file built here whose small workbook
// stream lives in the mini stream, and damaged chains.
#include <gtest/gtest.h>

#include "sheets/sheet_parts.hpp"
#include "tests/sheets/sheet_fixtures.hpp"

namespace pos::sheets {
namespace {

using testing::biff;
using testing::compound_file;
using testing::u16;
using testing::u32;

// A workbook stream: the globals naming a chart and then one worksheet, and that worksheet's records.
std::string workbook_stream() {
  const std::string bof = biff(0x0809, u16(0x0600) + u16(0x0005) + std::string(12, '\0'));
  const auto sheet_entry = [](std::uint32_t at, char type) {
    return biff(0x0085, u32(at) + std::string(1, '\0') + std::string(1, type) + std::string(1, '\1') + std::string(1, '\0') + "S");
  };
  const std::size_t globals = bof.size() + 2 * sheet_entry(0, 0).size() + biff(0x000A, "").size();
  const std::string cells =
      bof + biff(0x0205, u16(1) + u16(2) + u16(15) + std::string(1, '\1') + std::string(1, '\0')) +
      biff(0x0205, u16(1) + u16(3) + u16(15) + std::string(1, '\x07') + std::string(1, '\1')) +
      biff(0x0006, u16(2) + u16(0) + u16(15) + std::string(1, '\1') + std::string(1, '\0') + std::string(1, '\0') +
                       std::string(3, '\0') + u16(0xFFFF) + std::string(6, '\0')) +
      biff(0x0006, u16(2) + u16(1) + u16(15) + std::string(1, '\2') + std::string(1, '\0') + std::string(1, '\x2B') +
                       std::string(3, '\0') + u16(0xFFFF) + std::string(6, '\0')) +
      biff(0x0006, u16(2) + u16(4) + u16(15) + testing::f64(2.5) + std::string(6, '\0')) + biff(0x000A, "");
  // The chart's records are never looked at: its entry points nowhere useful.
  return bof + sheet_entry(0xFFFFFF, 2) + sheet_entry(static_cast<std::uint32_t>(globals), 0) + biff(0x000A, "") + cells;
}

TEST(XlsRecordCells, BooleansErrorsAndFormulaResultsOfTheFirstWorksheet) {
  const std::string stream = workbook_stream();
  ASSERT_LT(stream.size(), 512u);
  const auto cells = xls_record_cells(compound_file(stream));
  ASSERT_TRUE(cells) << cells.error();
  std::vector<std::string> seen;
  for (const auto& c : cells->cells) seen.push_back(std::to_string(c.row) + "," + std::to_string(c.column) + "=" + c.text);
  EXPECT_EQ(seen, (std::vector<std::string>{"1,2=true", "1,3=#DIV/0!", "2,0=false", "2,1=#DATA!", "2,4=2.5"}));
}

TEST(XlsRecordCells, DamagedFilesAreRefused) {
  const std::string stream = workbook_stream();
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"shorter than a header", compound_file(stream).substr(0, 300)},
      {"a mini chain that loops", compound_file(stream, {.mini_fat_loop_at = 2, .directory_sector = 1})},
      {"a directory past the end", compound_file(stream, {.directory_sector = 40})},
      {"the stream cut off", compound_file(stream).substr(0, 512 * 4 + 100)},
      {"4096-byte sectors in a file shorter than one, with no sector table",
       compound_file(stream).substr(0, 600).replace(30, 2, u16(12)).replace(76, 4 * 109, std::string(4 * 109, '\xFF'))},
      // The cell reader copies a record by its stated length, whatever the stream holds.
      {"a record stating more bytes than the stream has", compound_file(stream.substr(0, stream.size() - 4) + u16(0x000A) + u16(0xFFE0))},
      {"a record longer than the format's largest", compound_file(stream + biff(0x00FC, std::string(8225, 'x')))},
      {"a shared string longer than its record", compound_file(stream + biff(0x00FC, u32(1) + u32(1) + u16(200) + '\0' + "caf"))},
      {"a shared string's characters past their CONTINUE",
       compound_file(stream + biff(0x00FC, u32(1) + u32(1) + u16(6) + '\0' + "caf") + biff(0x003C, "\1" + u16('e')))},
      {"fewer shared strings than counted", compound_file(stream + biff(0x00FC, u32(2) + u32(2) + u16(3) + '\0' + "caf"))},
  };
  for (const auto& c : cases) EXPECT_FALSE(xls_record_cells(c.bytes)) << c.what;

  // Characters going on in a CONTINUE record in another width, then rich-text runs across it.
  const std::string continued = biff(0x00FC, u32(2) + u32(2) + u16(5) + '\0' + "caf") +
                                biff(0x003C, "\1" + u16(0xE9) + u16('!') + u16(2) + '\x08' + u16(1) + "ab" + u16(0)) +
                                biff(0x003C, u16(1));
  EXPECT_TRUE(xls_record_cells(compound_file(stream + continued)));
}

}  // namespace
}  // namespace pos::sheets
