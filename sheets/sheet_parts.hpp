#pragma once
// What the readers of each workbook kind share: the cells gathered into the used range, the text
// of a number cell, and the parts of a zip package read with their sizes checked.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sheets/sheet_file.hpp"

namespace pos::sheets {

// The text of a number cell: a whole number below 10^15 in size as an integer (negative zero as
// 0), any other number in the shortest positional digits that read back to it, never with an
// exponent.
std::string number_cell_text(double value);

// The text of a workbook error code: "#DIV/0!", "#N/A", ...; "#DATA!" for a value still being
// fetched.
std::string error_code_text(std::uint8_t code);

// Cells gathered in any order; the result is the smallest rectangle holding every cell given.
class SheetGrid {
 public:
  void set(std::uint32_t row, std::uint32_t column, std::string text);
  SheetRows take() &&;

 private:
  struct Cell {
    std::uint32_t row;
    std::uint32_t column;
    std::string text;
  };
  std::vector<Cell> cells_;
};

// The largest sheet the workbook formats describe: rows and columns past it are not cells.
inline constexpr std::uint32_t kMaxSheetRows = 1048576;
inline constexpr std::uint32_t kMaxSheetColumns = 16384;

// A zip package over bytes in memory (not copied: they must outlive it).
class ZipParts {
 public:
  // None when the bytes are not a zip archive.
  static std::optional<ZipParts> open(std::string_view bytes);
  ZipParts(ZipParts&&) noexcept;
  ZipParts& operator=(ZipParts&&) noexcept;
  ~ZipParts();

  bool has(std::string_view name) const;
  // The part's bytes, or the reason it cannot be read. A part stating a size larger than its
  // compressed bytes could hold, or giving more or fewer bytes than it states, is refused.
  std::expected<std::string, std::string> read(std::string_view name) const;

 private:
  struct Archive;
  explicit ZipParts(std::unique_ptr<Archive> archive);
  std::unique_ptr<Archive> archive_;
  std::size_t total_bytes_ = 0;
};

// A part name joined to the folder of the part that refers to it ("xl/" and "worksheets/a.xml"
// give "xl/worksheets/a.xml"; "/xl/a.xml" is taken from the root; "." and ".." steps resolved).
std::string package_path(std::string_view folder, std::string_view target);

// Where a workbook package keeps its first sheet and its shared strings, from the workbook's
// relations part: the sheet of relationship `sheet_id`, and the shared strings named there or at
// `usual_strings`; `strings` is empty when the package has none.
struct FirstSheetParts {
  std::string sheet;
  std::string strings;
};
std::expected<FirstSheetParts, std::string> first_sheet_parts(const ZipParts& zip, std::string_view rels_part,
                                                              std::string_view sheet_id, std::string_view usual_strings);

// The readers of each kind; each error text begins with the kind ("Xlsx error: ").
std::expected<SheetRows, std::string> read_xls_workbook(std::string_view bytes);
std::expected<SheetRows, std::string> read_xlsx_workbook(const ZipParts& zip);
std::expected<SheetRows, std::string> read_xlsb_workbook(const ZipParts& zip);
std::expected<SheetRows, std::string> read_ods_workbook(const ZipParts& zip);

// Boolean and error cells of an xls file's first worksheet, values and formula results alike.
struct FlagCell {
  std::uint32_t row;
  std::uint32_t column;
  std::string text;
};
std::expected<std::vector<FlagCell>, std::string> xls_flag_cells(std::string_view bytes);

// CSV text: comma separated, double quotes around a field, records ending at LF, CR or CR LF;
// blank lines give no row. Text that is not UTF-8 is read as Windows-1252.
SheetRows read_csv_rows(std::string_view bytes);

inline constexpr std::string_view kNoSheets = "The spreadsheet has no sheets.";

}  // namespace pos::sheets
