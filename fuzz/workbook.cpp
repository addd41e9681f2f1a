// The spreadsheet readers on a file the user picked: the first byte's low bit names the file
// "sheet.csv" (read as CSV text) or "sheet.xlsx" (its kind, xls, xlsx, xlsb or ods, told by its
// content), the rest is the file. What must hold: a refusal is one sentence for the user (valid
// UTF-8, no control byte, a capital first); rows read hold valid UTF-8 cells, never more than the
// cells a sheet may have, and a workbook's rows all have one width.
#include <string>
#include <string_view>

#include "core/util/text.hpp"
#include "fuzz/fuzz_target.hpp"
#include "sheets/sheet_file.hpp"
#include "sheets/sheet_parts.hpp"

void fuzz_prepare() {}

int fuzz_one(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool csv = (data[0] & 1) != 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto read = pos::read_sheet_file(csv ? "sheet.csv" : "sheet.xlsx", bytes);
  if (!read) {
    const std::string& why = read.error();
    fuzz_require(!why.empty() && why[0] >= 'A' && why[0] <= 'Z');
    fuzz_require(pos::valid_utf8(why));
    for (const char c : why) fuzz_require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    return 0;
  }
  std::uint64_t cells = 0;
  for (const auto& row : *read) {
    if (!csv) fuzz_require(row.size() == read->front().size());
    cells += row.size();
    for (const auto& cell : row) fuzz_require(pos::valid_utf8(cell));
  }
  fuzz_require(cells <= pos::sheets::kMaxSheetCells);
  return 0;
}
