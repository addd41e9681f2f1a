// The boolean and error cells of an xls file read from its records: a compound file built here
// whose small workbook stream lives in the mini stream, and damaged chains.
#include <gtest/gtest.h>

#include "sheets/sheet_parts.hpp"
#include "tests/sheets/sheet_fixtures.hpp"

namespace pos::sheets {
namespace {

using testing::u32;

std::string u16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

std::string biff(std::uint16_t type, const std::string& body) {
  return u16(type) + u16(static_cast<std::uint16_t>(body.size())) + body;
}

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

struct Layout {
  std::uint32_t mini_fat_loop_at = 0xFFFFFFFFu;  // a mini sector that points back to the first
  std::uint32_t directory_sector = 1;
};

// A version 3 compound file: sector 0 the sector table, 1 the directory, 2 the mini table, 3 the
// mini stream holding `stream` in 64-byte blocks.
std::string compound_file(const std::string& stream, Layout layout = {}) {
  std::string header = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(16, '\0') + u16(0x3E) +
                       u16(3) + u16(0xFFFE) + u16(9) + u16(6) + std::string(10, '\0') + u32(1) +
                       u32(layout.directory_sector) + u32(0) + u32(4096) + u32(2) + u32(1) + u32(0xFFFFFFFEu) + u32(0) +
                       u32(0);
  while (header.size() < 512) header += u32(0xFFFFFFFFu);

  std::string fat = u32(0xFFFFFFFDu) + u32(0xFFFFFFFEu) + u32(0xFFFFFFFEu) + u32(0xFFFFFFFEu);
  while (fat.size() < 512) fat += u32(0xFFFFFFFFu);

  const auto entry = [](std::u16string_view name, char type, std::uint32_t start, std::uint32_t size) {
    std::string e;
    for (const char16_t c : name) e += u16(c);
    e += u16(0);
    e.resize(64, '\0');
    e += u16(static_cast<std::uint16_t>((name.size() + 1) * 2)) + std::string(1, type) + std::string(1, '\1') +
         u32(0xFFFFFFFFu) + u32(0xFFFFFFFFu) + u32(0xFFFFFFFFu);
    e.resize(116, '\0');
    return e + u32(start) + u32(size) + u32(0);
  };
  const std::size_t blocks = (stream.size() + 63) / 64;
  std::string directory = entry(u"Root Entry", 5, 3, static_cast<std::uint32_t>(blocks * 64)) +
                          entry(u"Workbook", 2, 0, static_cast<std::uint32_t>(stream.size()));
  directory.resize(512, '\0');

  std::string mini_fat;
  for (std::size_t i = 0; i < blocks; ++i) {
    mini_fat += u32(i + 1 == blocks ? 0xFFFFFFFEu : static_cast<std::uint32_t>(i + 1));
  }
  if (layout.mini_fat_loop_at < blocks) mini_fat.replace(4 * layout.mini_fat_loop_at, 4, u32(0));
  mini_fat.resize(512, '\xFF');

  std::string mini_stream = stream;
  mini_stream.resize(512, '\0');
  return header + fat + directory + mini_fat + mini_stream;
}

TEST(XlsFlagCells, BooleansErrorsAndFormulaResultsOfTheFirstWorksheet) {
  const std::string stream = workbook_stream();
  ASSERT_LT(stream.size(), 512u);
  const auto cells = xls_flag_cells(compound_file(stream));
  ASSERT_TRUE(cells) << cells.error();
  std::vector<std::string> seen;
  for (const auto& c : *cells) seen.push_back(std::to_string(c.row) + "," + std::to_string(c.column) + "=" + c.text);
  EXPECT_EQ(seen, (std::vector<std::string>{"1,2=true", "1,3=#DIV/0!", "2,0=false", "2,1=#DATA!"}));
}

TEST(XlsFlagCells, DamagedFilesAreRefused) {
  const std::string stream = workbook_stream();
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"shorter than a header", compound_file(stream).substr(0, 300)},
      {"a mini chain that loops", compound_file(stream, {.mini_fat_loop_at = 2})},
      {"a directory past the end", compound_file(stream, {.directory_sector = 40})},
      {"the stream cut off", compound_file(stream).substr(0, 512 * 4 + 100)},
  };
  for (const auto& c : cases) EXPECT_FALSE(xls_flag_cells(c.bytes)) << c.what;
}

}  // namespace
}  // namespace pos::sheets
