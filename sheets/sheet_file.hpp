#pragma once
// Reading a spreadsheet or CSV file the user picked into rows of text cells. The bytes are the
// whole file, already in memory; only the name's ending is looked at, to tell CSV text from a
// workbook, whose kind (xls, xlsx, xlsb, ods) comes from the content. Pure: no store, no state.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace pos {

// The rows of one sheet, top to bottom, each a list of text cells left to right. No row is
// taken for a heading. A workbook's rows all have the width of the sheet's used range; CSV rows
// have as many cells as their line has fields.
using SheetRows = std::vector<std::vector<std::string>>;

// The cells of the first sheet (or of the CSV text), or one sentence for the user saying why the
// file could not be read: a damaged one, or a sheet whose used range spans more cells than can be
// handed out (`sheets::kMaxSheetCells`).
std::expected<SheetRows, std::string> read_sheet_file(std::string_view name, std::string_view bytes);

// The largest spreadsheet file read.
inline constexpr std::size_t kLargestSheetFileBytes = std::size_t{50} * 1024 * 1024;

// The file at `path` read whole and handed to read_sheet_file; a file that cannot be read at all
// gives "That file could not be read: " and the system's words, one over kLargestSheetFileBytes
// "That file is over 50 MB." before any of it is read. Blocking: run it off the async tasks.
std::expected<SheetRows, std::string> read_sheet_path(const std::string& path);

}  // namespace pos
