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

// A 32-bit RK number of the binary formats: an integer or the top of a double, maybe in
// hundredths.
double rk_value(std::uint32_t rk);

// The text of a workbook error code: "#DIV/0!", "#N/A", ...; "#DATA!" for a value still being
// fetched.
std::string error_code_text(std::uint8_t code);

// The most cells a sheet's used range may span here, and the most fields a CSV file may hold. The
// formats allow 17 billion, which no memory holds once every empty cell is handed out: a few
// kilobytes can name that range, and each cell costs tens of bytes once handed out (two million
// stay within a few hundred megabytes on their way to the page).
inline constexpr std::uint64_t kMaxSheetCells = 2'000'000;

// Why a sheet or a CSV file past kMaxSheetCells is refused.
std::string too_many_cells_reason();

// The most bytes of text a sheet's cells may hold together. A workbook may name one long text
// from every cell (a shared string, a repeated cell), so a few kilobytes could ask for gigabytes;
// a shop's list of tens of thousands of rows holds a few megabytes.
inline constexpr std::uint64_t kMaxSheetTextBytes = std::uint64_t{128} << 20;

// The most bytes the parts of one zip package may unpack to, all read parts together: deflate
// packs about 1,030 bytes into one, so a 50 MB file could otherwise unpack to 51 GB.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{256} << 20;

// Cells gathered in any order, kept sparse; the result is the smallest rectangle holding every
// cell given.
class SheetGrid {
 public:
  // Keeps a copy of the cell's text, counted before it is made; false (keeping nothing more) once
  // the used range spans more than kMaxSheetCells or the texts hold more than kMaxSheetTextBytes.
  bool set(std::uint32_t row, std::uint32_t column, std::string_view text);
  // Whether `bytes` more of text would still fit; when not, the grid keeps nothing more, as set.
  bool text_fits(std::uint64_t bytes);
  // The sheet is refused for its text (one cell's alone is past the bound).
  void refuse_text();
  // Widens the used range to rows `top`..`bottom` and columns `left`..`right` before cells are
  // set there, so a block repeated over many rows is refused before it is stored; false as set.
  bool cover(std::uint32_t top, std::uint32_t bottom, std::uint32_t left, std::uint32_t right);
  // The rows, or why the sheet cannot be read: its range spans too many cells, or two of its cells
  // stand at one place (a damaged file: one of them would be lost).
  std::expected<SheetRows, std::string> take() &&;

 private:
  struct Cell {
    std::uint32_t row;
    std::uint32_t column;
    std::string text;
  };
  std::vector<Cell> cells_;
  std::uint64_t text_bytes_ = 0;
  bool too_much_text_ = false;
  std::uint32_t top_ = UINT32_MAX, left_ = UINT32_MAX, bottom_ = 0, right_ = 0;
  bool too_large_ = false;
};

// The row numbers a sheet has given. A damaged file can number two rows alike; one of them
// must not silently replace the other.
class SheetRowsSeen {
 public:
  // False when the row (below kMaxSheetRows) was given before.
  bool note(std::uint32_t row);
  std::string twice_reason(std::uint32_t row) const;

 private:
  std::vector<bool> seen_;
};

// "B2" for row 1, column 1 (both from 0).
std::string cell_reference(std::uint32_t row, std::uint32_t column);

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
  // compressed bytes could hold, or giving more or fewer bytes than it states, is refused; so is
  // one that would take the parts read from the package past kMaxPackageBytes.
  std::expected<std::string, std::string> read(std::string_view name) const;

 private:
  struct Archive;
  explicit ZipParts(std::unique_ptr<Archive> archive);
  std::unique_ptr<Archive> archive_;
  std::size_t total_bytes_ = 0;
  mutable std::uint64_t unpacked_ = 0;  // the stated sizes of the parts read so far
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

// The cells of an xls file's first worksheet that its own records give better than the cell
// reader does: numbers as stored (a date keeps its serial to the last digit), booleans, errors,
// and the last saved result of every formula, whatever its kind.
struct RecordCell {
  std::uint32_t row;
  std::uint32_t column;
  std::string text;
};
struct XlsRecordCells {
  std::vector<RecordCell> cells;  // in record order
  // The cells the dimensions of all the workbook's sheets name together: the cell reader makes
  // room for every one of them when it opens the file.
  std::uint64_t declared_cells = 0;
  std::string stream_name;  // "Workbook" or "Book"
  std::string workbook;     // the workbook stream, every record and shared string within it
};
std::expected<XlsRecordCells, std::string> xls_record_cells(std::string_view bytes);
// A compound file of 512-byte sectors holding one stream `name`, laid out plainly: what the cell
// reader is given in place of the file the user picked, whose container it trusts.
std::string xls_container(std::string_view name, std::string_view stream);

// CSV text: comma separated, double quotes around a field, records ending at LF, CR or CR LF;
// blank lines give no row. A record that is not UTF-8 is read as Windows-1252, each record on its
// own; text behind a UTF-16 byte-order mark (FF FE or FE FF) is read as UTF-16. Its fields count
// against kMaxSheetCells as a workbook's cells do ("CSV error: " and the reason past it).
std::expected<SheetRows, std::string> read_csv_rows(std::string_view bytes);

inline constexpr std::string_view kNoSheets = "The spreadsheet has no sheets.";

}  // namespace pos::sheets
