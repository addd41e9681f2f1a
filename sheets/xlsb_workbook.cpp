/*
 * Reads the first sheet of a binary workbook into rows of text. RecordStream cuts a part into
 * records, and RecordBytes takes the fields out of one record's body, front to back.
 * read_xlsb_workbook goes through the workbook part for the first sheet's relationship id, then
 * the shared strings, then the sheet, whose cells it puts into a SheetGrid. The strings have to be
 * loaded before the sheet, because cells name them by index. Records are views, so a part's bytes
 * must outlive the records cut from them.
 */
#include <cstring>

#include "core/util/text.hpp"
#include "sheets/sheet_parts.hpp"

// The binary workbook: each part is a run of records, a record being its type and its length (both
// in 7-bit groups, low group first) and then that many bytes. Every length is checked against the
// bytes there are before anything is read.
namespace pos::sheets {
namespace {

std::unexpected<std::string> xlsb_error(std::string_view reason) {
  return std::unexpected("Xlsb error: " + std::string(reason));
}

// Record types this reader looks at.
enum : std::uint32_t {
  kRowHeader = 0,
  kCellBlank = 1,
  kCellRk = 2,
  kCellError = 3,
  kCellBool = 4,
  kCellReal = 5,
  kCellString = 6,
  kCellSharedString = 7,
  kFormulaString = 8,
  kFormulaNumber = 9,
  kFormulaBool = 10,
  kFormulaError = 11,
  // The short types 12 to 18 stand in the same order as the full types 1 to 7. read_xlsb_workbook
  // turns one into the other by subtraction, so the two runs must stay parallel.
  kShortBlank = 12,
  kShortRk = 13,
  kShortError = 14,
  kShortBool = 15,
  kShortReal = 16,
  kShortString = 17,
  kShortSharedString = 18,
  kStringItem = 19,
  kCellRichString = 62,
  kSheetBundle = 156,
};

// Bytes of one record, read from the front; every read says whether the bytes were there.
class RecordBytes {
 public:
  explicit RecordBytes(std::string_view bytes) : rest_(bytes) {}

  bool u8(std::uint8_t& out) {
    if (rest_.empty()) return false;
    out = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return true;
  }
  // Low byte first, whatever the host's byte order: 9C 01 00 00 gives 0x19C, which is 412. On a
  // short body nothing is consumed and `out` keeps its value.
  bool u32(std::uint32_t& out) {
    if (rest_.size() < 4) return false;
    out = 0;
    for (int i = 3; i >= 0; --i) out = (out << 8) | static_cast<std::uint8_t>(rest_[static_cast<std::size_t>(i)]);
    rest_.remove_prefix(4);
    return true;
  }
  // The eight bytes are the bits of a double, low byte first; they are gathered in an integer and
  // reinterpreted, not converted.
  bool f64(double& out) {
    if (rest_.size() < 8) return false;
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<std::uint8_t>(rest_[static_cast<std::size_t>(i)]);
    out = std::bit_cast<double>(bits);
    rest_.remove_prefix(8);
    return true;
  }
  // A string of UTF-16 units after its 32-bit count; `nullable` allows the count 0xFFFFFFFF.
  bool wide_string(std::string& out, bool nullable = false) {
    std::uint32_t units = 0;
    if (!u32(units)) return false;
    out.clear();
    // A null string succeeds and reads as empty. Without `nullable` the same count goes on to the
    // length check like any other.
    if (nullable && units == 0xFFFFFFFFu) return true;
    // The bytes left are halved rather than the count doubled, since doubling 0x80000001 in 32
    // bits would give 2 and pass. Once this holds, unit_at may be called for each index below
    // `units`.
    if (units > rest_.size() / 2) return false;
    for (std::uint32_t i = 0; i < units; ++i) {
      char32_t unit = unit_at(i);
      if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
        const char32_t low = unit_at(i + 1);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          // A high and a low surrogate make one character: D83D DE00 gives 0x10000 + (0x3D << 10)
          // + 0x200 = 0x1F600. The extra step of `i` keeps the low half from being read again.
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
      // A surrogate still here has no partner and has no valid UTF-8 form, so U+FFFD takes its
      // place.
      append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
    }
    rest_.remove_prefix(static_cast<std::size_t>(units) * 2);
    return true;
  }

 private:
  char32_t unit_at(std::uint32_t i) const {
    const auto lo = static_cast<std::uint8_t>(rest_[2 * i]);
    const auto hi = static_cast<std::uint8_t>(rest_[2 * i + 1]);
    return static_cast<char32_t>(lo | (hi << 8));
  }
  std::string_view rest_;
};

// `body` is a view into the part the stream was built over, not a copy.
struct Record {
  std::uint32_t type = 0;
  std::string_view body;
};

// Walks the records of a part.
class RecordStream {
 public:
  explicit RecordStream(std::string_view part) : rest_(part) {}

  // The next record; none at the end of the part, an error when a record runs past it.
  std::expected<std::optional<Record>, std::string> next() {
    if (rest_.empty()) return std::optional<Record>();
    Record r;
    // Types take at most two bytes: 9C 01 gives 0x1C + (1 << 7) = 156, a kSheetBundle.
    if (!varint(2, r.type)) return std::unexpected(std::string("a record type runs past the end of the part"));
    std::uint32_t size = 0;
    if (!varint(4, size)) return std::unexpected(std::string("a record length runs past the end of the part"));
    if (size > rest_.size()) return std::unexpected("a record of " + std::to_string(size) + " bytes runs past the end of the part");
    r.body = rest_.substr(0, size);
    rest_.remove_prefix(size);
    return std::optional<Record>(r);
  }

 private:
  // Takes seven bits from each byte and stops at the first byte with a clear high bit, or after
  // `max_bytes`. Two bytes therefore hold at most 14 bits and four at most 28, so the shift stays
  // inside 32 bits.
  bool varint(int max_bytes, std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < max_bytes; ++i) {
      if (rest_.empty()) return false;
      const auto b = static_cast<std::uint8_t>(rest_.front());
      rest_.remove_prefix(1);
      out |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) return true;
    }
    return true;  // the last group's high bit carries no meaning
  }
  std::string_view rest_;
};

// A string's place in the result is the index cells use for it, so an item with empty text is
// still added; dropping one would shift all the strings after it.
std::expected<std::vector<std::string>, std::string> read_string_table(const ZipParts& zip, const std::string& part) {
  auto bytes = zip.read(part);
  if (!bytes) return xlsb_error(bytes.error());
  std::vector<std::string> strings;
  RecordStream records(*bytes);
  while (true) {
    auto r = records.next();
    if (!r) return xlsb_error(r.error());
    if (!*r) break;
    if ((*r)->type != kStringItem) continue;
    RecordBytes body((*r)->body);
    std::uint8_t flags = 0;
    std::string text;
    // The flags byte is read only to get past it, and whatever follows the text in the record is
    // left unread.
    if (!body.u8(flags) || !body.wide_string(text)) return xlsb_error("a shared string is cut short");
    strings.push_back(std::move(text));
  }
  return strings;
}

}  // namespace

std::expected<SheetRows, std::string> read_xlsb_workbook(const ZipParts& zip) {
  auto workbook = zip.read("xl/workbook.bin");
  if (!workbook) return xlsb_error(workbook.error());
  std::optional<std::string> first_sheet_id;
  RecordStream workbook_records(*workbook);
  // Stops at the first sheet entry, in the order the workbook lists them; its state and name are
  // read but have no say in the choice.
  while (!first_sheet_id) {
    auto r = workbook_records.next();
    if (!r) return xlsb_error(r.error());
    if (!*r) break;
    if ((*r)->type != kSheetBundle) continue;
    RecordBytes body((*r)->body);
    std::uint32_t state = 0, tab = 0;
    std::string id, name;
    if (!body.u32(state) || !body.u32(tab) || !body.wide_string(id, true) || !body.wide_string(name)) {
      return xlsb_error("a sheet entry of the workbook is cut short");
    }
    first_sheet_id = std::move(id);
  }
  if (!first_sheet_id) return std::unexpected(std::string(kNoSheets));

  const auto parts = first_sheet_parts(zip, "xl/_rels/workbook.bin.rels", *first_sheet_id, "xl/sharedStrings.bin");
  if (!parts) return xlsb_error(parts.error());
  std::vector<std::string> shared;
  if (!parts->strings.empty()) {
    auto strings = read_string_table(zip, parts->strings);
    // read_string_table has already put the "Xlsb error: " prefix on its message, so it is passed
    // on unchanged.
    if (!strings) return std::unexpected(strings.error());
    shared = std::move(*strings);
  }

  auto sheet = zip.read(parts->sheet);
  if (!sheet) return xlsb_error(sheet.error());
  SheetGrid grid;
  SheetRowsSeen rows_seen;
  // Empty until the first row header, which is how a cell that comes too early is told apart from
  // one in row 0.
  std::optional<std::uint32_t> row;
  std::uint32_t next_column = 0;
  RecordStream records(*sheet);
  while (true) {
    auto next = records.next();
    if (!next) return xlsb_error(next.error());
    if (!*next) break;
    const Record& r = **next;
    RecordBytes body(r.body);
    if (r.type == kRowHeader) {
      std::uint32_t index = 0;
      if (!body.u32(index)) return xlsb_error("a row header is cut short");
      if (index >= kMaxSheetRows) return xlsb_error("the sheet has more rows than a workbook holds");
      // A second header for the same row is refused instead of letting its cells mix with the
      // earlier ones.
      if (!rows_seen.note(index)) return xlsb_error(rows_seen.twice_reason(index));
      row = index;
      next_column = 0;
      continue;
    }
    const bool full = r.type >= kCellBlank && r.type <= kFormulaError;
    const bool short_cell = r.type >= kShortBlank && r.type <= kShortSharedString;
    if (!full && !short_cell && r.type != kCellRichString) continue;
    if (!row) return xlsb_error("a cell stands before any row");

    // A full cell names its column; a short one follows the cell before it.
    std::uint32_t column = next_column;
    if (!short_cell && !body.u32(column)) return xlsb_error("a cell record is cut short");
    std::uint32_t style = 0;
    // The style is not used, but the value comes after it, so it has to be consumed.
    if (!body.u32(style)) return xlsb_error("a cell record is cut short");
    if (column >= kMaxSheetColumns) return xlsb_error("the sheet has more columns than a workbook holds");
    // Set for blank cells too, so a short cell after a blank one lands in the right column. The
    // bound was checked just before, so adding one cannot wrap.
    next_column = column + 1;

    // Brings short types onto the full ones so that one switch serves both: kShortRk is 13 - 12 +
    // 1 = 2, kCellRk.
    const std::uint32_t kind = short_cell ? r.type - kShortBlank + kCellBlank : r.type;
    bool ok = true;
    switch (kind) {
      case kCellBlank:
        break;
      case kCellRk: {
        std::uint32_t rk = 0;
        ok = body.u32(rk);
        if (ok) grid.set(*row, column, number_cell_text(rk_value(rk)));
        break;
      }
      case kCellError:
      // Formula cells share the branches of plain cells: the stored result is taken, nothing is
      // calculated, and the rest of the record is not read.
      case kFormulaError: {
        std::uint8_t code = 0;
        ok = body.u8(code);
        if (ok) grid.set(*row, column, error_code_text(code));
        break;
      }
      case kCellBool:
      case kFormulaBool: {
        std::uint8_t flag = 0;
        ok = body.u8(flag);
        if (ok) grid.set(*row, column, flag ? "true" : "false");
        break;
      }
      case kCellReal:
      case kFormulaNumber: {
        double value = 0;
        ok = body.f64(value);
        if (ok) grid.set(*row, column, number_cell_text(value));
        break;
      }
      case kCellString:
      case kFormulaString: {
        std::string text;
        ok = body.wide_string(text);
        if (ok) grid.set(*row, column, std::move(text));
        break;
      }
      case kCellSharedString: {
        std::uint32_t index = 0;
        ok = body.u32(index);
        // This also catches a workbook without a string table, where `shared` is empty and no
        // index is valid.
        if (ok && index >= shared.size()) return xlsb_error("a cell names a shared string the workbook does not have");
        // Not moved out of the table, since several cells may name the same string.
        if (ok) grid.set(*row, column, shared[index]);
        break;
      }
      case kCellRichString: {
        std::uint8_t flags = 0;
        std::string text;
        ok = body.u8(flags) && body.wide_string(text);
        if (ok) grid.set(*row, column, std::move(text));
        break;
      }
      default:
        break;
    }
    if (!ok) return xlsb_error("a cell record is cut short");
  }
  auto rows = std::move(grid).take();
  if (!rows) return xlsb_error(rows.error());
  return rows;
}

}  // namespace pos::sheets
