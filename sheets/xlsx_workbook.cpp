/*
 * Reads the first sheet of an XML workbook into rows of text, and holds the relationship lookup
 * that the binary reader uses as well. read_xlsx_workbook finds the first sheet's relationship id,
 * has first_sheet_parts turn it into part names, loads the shared strings and then walks the
 * sheet's rows and cells into a SheetGrid. Rows and cells may leave out their position, so the
 * walk carries the next row and column along. References in the file count from 1, while the code
 * counts from 0 once they are read.
 */
#include <algorithm>
#include <charconv>

#include "core/util/outside_text.hpp"
#include "core/util/text.hpp"
#include "sheets/sheet_parts.hpp"
#include "sheets/sheet_xml.hpp"

namespace pos::sheets {
namespace {

std::unexpected<std::string> xlsx_error(std::string_view reason) {
  return std::unexpected("Xlsx error: " + std::string(reason));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits of "_xHHHH_" at `at`, or -1.
int escaped_unit(std::string_view s, std::size_t at) {
  // The escape is seven characters long, and the length test comes first so that the fixed offsets
  // after it stay inside the text.
  if (at + 7 > s.size() || s[at] != '_' || s[at + 1] != 'x' || s[at + 6] != '_') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int h = hex_value(s[i]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

// Workbook text keeps characters XML cannot carry as "_xHHHH_" (UTF-16 units).
std::string unescape_units(std::string text) {
  if (text.find("_x") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const int unit = escaped_unit(text, i);
    // Anything that is not a complete escape is copied one character at a time, so "_x12" stays as
    // it is.
    if (unit < 0) {
      out += text[i++];
      continue;
    }
    // Scanning goes on after the closing underscore and never looks at the output again. That lets
    // an escaped underscore protect what follows: "_x005F_x000D_" gives the plain text "_x000D_",
    // not a carriage return.
    i += 7;
    char32_t cp = static_cast<char32_t>(unit);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A character above U+FFFF is written as two escapes in a row: "_xD83D__xDE00_" gives
      // U+1F600.
      const int low = escaped_unit(text, i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
        i += 7;
      } else {
        // Only the high half is replaced; what comes after it has not been consumed and is read on
        // its own in the next round.
        cp = 0xFFFD;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      cp = 0xFFFD;
    }
    append_utf8(out, cp);
  }
  return out;
}

// The text of a string item: its own <t>, or the <t> of each run (phonetic guides left out).
std::string string_item_text(const pugi::xml_node& item) {
  std::string out;
  for (pugi::xml_node n = item.first_child(); n; n = n.next_sibling()) {
    const auto name = local_name(n);
    if (name == "t") append_text(n, out);
    else if (name == "r") append_text(child_named(n, "t"), out);
  }
  // Unescaping is done once over the joined text, so a surrogate pair whose halves lie in two runs
  // still becomes one character.
  return unescape_units(std::move(out));
}

std::expected<std::vector<std::string>, std::string> read_shared_strings(const ZipParts& zip, const std::string& part) {
  auto xml = zip.read(part);
  if (!xml) return xlsx_error(xml.error());
  pugi::xml_document doc;
  if (auto loaded = load_xml(doc, *xml, part); !loaded) return xlsx_error(loaded.error());
  std::vector<std::string> strings;
  const pugi::xml_node sst = doc.document_element();
  for (pugi::xml_node si = sst.first_child(); si; si = si.next_sibling()) {
    // Each <si> adds an entry even when its text is empty, because cells refer to strings by
    // position.
    if (local_name(si) == "si") strings.push_back(string_item_text(si));
  }
  return strings;
}

// Both members count from 0.
struct CellRef {
  std::uint32_t row = 0;
  std::uint32_t column = 0;
};

// "C3" as row 2, column 2; none for anything else or past the sheet's largest cell.
std::optional<CellRef> read_cell_ref(std::string_view ref) {
  std::size_t i = 0;
  std::uint64_t column = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    // Letters are digits from 1 to 26 in base 26, and `| 0x20` makes them lower case. "AB3" gives
    // 1, then 1 * 26 + 2 = 28, so column 27 and row 2.
    column = column * 26 + static_cast<std::uint64_t>((ref[i] | 0x20) - 'a' + 1);
    // Testing inside the loop stops a long run of letters before the number can overflow; the row
    // loop does the same.
    if (column > kMaxSheetColumns) return std::nullopt;
    ++i;
  }
  std::uint64_t row = 0;
  const std::size_t digits = i;
  while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9') {
    row = row * 10 + static_cast<std::uint64_t>(ref[i] - '0');
    if (row > kMaxSheetRows) return std::nullopt;
    ++i;
  }
  // Letters, then digits, then the end: "C", "3", "C0", "C3x" and "$C$3" all give none.
  if (column == 0 || i == digits || i != ref.size() || row == 0) return std::nullopt;
  return CellRef{static_cast<std::uint32_t>(row - 1), static_cast<std::uint32_t>(column - 1)};
}

std::optional<std::uint32_t> read_row_number(std::string_view text) {
  std::uint32_t row = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), row);
  // The whole text must be a number from 1 to kMaxSheetRows. from_chars skips no blanks and takes
  // no sign here, so " 5" and "+5" give none.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || row == 0 || row > kMaxSheetRows) return std::nullopt;
  return row - 1;
}

std::string text_of(const pugi::xml_node& node) {
  std::string out;
  append_text(node, out);
  return out;
}

}  // namespace

// Errors leave here without a format prefix, as each caller adds its own. An empty `strings` in
// the result means the workbook has no string table, and callers then skip loading it.
std::expected<FirstSheetParts, std::string> first_sheet_parts(const ZipParts& zip, std::string_view rels_part,
                                                              std::string_view sheet_id, std::string_view usual_strings) {
  FirstSheetParts parts;
  parts.strings = std::string(usual_strings);
  if (zip.has(rels_part)) {
    auto xml = zip.read(rels_part);
    if (!xml) return std::unexpected(xml.error());
    pugi::xml_document doc;
    if (auto loaded = load_xml(doc, *xml, rels_part); !loaded) return std::unexpected(loaded.error());
    for (pugi::xml_node r = doc.document_element().first_child(); r; r = r.next_sibling()) {
      if (local_name(r) != "Relationship") continue;
      // An external target lies outside the package, so it cannot name a part of the zip.
      if (std::string_view(r.attribute("TargetMode").value()) == "External") continue;
      const std::string path = package_path("xl", r.attribute("Target").value());
      if (r.attribute("Id").value() == sheet_id) parts.sheet = path;
      // Only the end of the type is compared, so the namespace in front of it may vary.
      if (std::string_view(r.attribute("Type").value()).ends_with("/sharedStrings")) parts.strings = path;
    }
  }
  if (parts.sheet.empty()) return std::unexpected(std::string("the first sheet's part is not named in the workbook"));
  // The usual name is only an assumption until the zip is seen to hold it. The sheet's part is not
  // tested here; the caller's read reports it when it is absent.
  if (!zip.has(parts.strings)) parts.strings.clear();
  return parts;
}

std::expected<SheetRows, std::string> read_xlsx_workbook(const ZipParts& zip) {
  auto workbook_xml = zip.read("xl/workbook.xml");
  if (!workbook_xml) return xlsx_error(workbook_xml.error());
  pugi::xml_document workbook;
  if (auto loaded = load_xml(workbook, *workbook_xml, "xl/workbook.xml"); !loaded) return xlsx_error(loaded.error());
  const pugi::xml_node sheets = child_named(workbook.document_element(), "sheets");
  const pugi::xml_node first = child_named(sheets, "sheet");
  if (!first) return std::unexpected(std::string(kNoSheets));

  // The sheet is tied to its part by this id, which must equal the Id of a relationship; sheet
  // names play no part.
  const auto parts = first_sheet_parts(zip, "xl/_rels/workbook.xml.rels", attribute_named(first, "id").value(),
                                       "xl/sharedStrings.xml");
  if (!parts) return xlsx_error(parts.error());
  std::vector<std::string> shared;
  if (!parts->strings.empty()) {
    auto strings = read_shared_strings(zip, parts->strings);
    // read_shared_strings has already added the "Xlsx error: " prefix.
    if (!strings) return std::unexpected(strings.error());
    shared = std::move(*strings);
  }

  auto sheet_xml = zip.read(parts->sheet);
  if (!sheet_xml) return xlsx_error(sheet_xml.error());
  pugi::xml_document sheet;
  if (auto loaded = load_xml(sheet, *sheet_xml, parts->sheet); !loaded) return xlsx_error(loaded.error());

  SheetGrid grid;
  SheetRowsSeen rows_seen;
  std::uint32_t next_row = 0;
  const pugi::xml_node data = child_named(sheet.document_element(), "sheetData");
  for (pugi::xml_node row = data.first_child(); row; row = row.next_sibling()) {
    if (local_name(row) != "row") continue;
    // A row without a number follows the one before it: after r="5", index 4, an unnumbered row
    // gets index 5.
    std::uint32_t row_index = next_row;
    if (const pugi::xml_attribute r = row.attribute("r")) {
      const auto read = read_row_number(r.value());
      if (!read) return xlsx_error("the row number " + quoted_outside_text(r.value()) + " does not read");
      row_index = *read;
    }
    // read_row_number bounds the written numbers; this test is for an unnumbered row after the
    // last row allowed.
    if (row_index >= kMaxSheetRows) return xlsx_error("the sheet has more rows than a workbook holds");
    if (!rows_seen.note(row_index)) return xlsx_error(rows_seen.twice_reason(row_index));
    next_row = row_index + 1;

    std::uint32_t next_column = 0;
    for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
      if (local_name(c) != "c") continue;
      CellRef at{row_index, next_column};
      if (const pugi::xml_attribute r = c.attribute("r")) {
        const auto read = read_cell_ref(r.value());
        if (!read) return xlsx_error("the cell reference " + quoted_outside_text(r.value()) + " does not read");
        // A reference replaces both the row and the column, so the cell goes where its own
        // reference says.
        at = *read;
      }
      if (at.column >= kMaxSheetColumns) return xlsx_error("the sheet has more columns than a workbook holds");
      next_column = at.column + 1;

      // pugixml gives an empty string for an absent attribute, so a cell without a type ends up in
      // the number branch at the bottom.
      const std::string_view type = c.attribute("t").value();
      const pugi::xml_node v = child_named(c, "v");
      if (type == "inlineStr") {
        const pugi::xml_node is = child_named(c, "is");
        // string_item_text has already unescaped its result, while a bare <v> has to be unescaped
        // here.
        if (is) grid.set(at.row, at.column, string_item_text(is));
        else if (v) grid.set(at.row, at.column, unescape_units(text_of(v)));
        continue;
      }
      if (!v) continue;  // formatted but empty
      std::string value = text_of(v);
      if (type == "s") {
        std::size_t index = 0;
        const auto r = std::from_chars(value.data(), value.data() + value.size(), index);
        // The index must fill the whole value and lie inside the table, so with no table loaded
        // every index is refused.
        if (r.ec != std::errc() || r.ptr != value.data() + value.size() || index >= shared.size()) {
          return xlsx_error("the shared string " + quoted_outside_text(value) + " is not in the workbook");
        }
        grid.set(at.row, at.column, shared[index]);
      } else if (type == "b") {
        grid.set(at.row, at.column, trim_ws(value) == "1" || trim_ws(value) == "true" ? "true" : "false");
      } else if (type == "e") {
        grid.set(at.row, at.column, value == "#GETTING_DATA" ? "#DATA!" : std::move(value));
      } else if (type == "str" || type == "d") {
        // Dates of type "d" stay the text the file holds and are not turned into serial numbers.
        grid.set(at.row, at.column, unescape_units(std::move(value)));
      } else {
        double number = 0;
        const std::string_view digits = trim_ws(value);
        const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // Numbers are parsed and written again, so they get the same form as in the binary reader.
        // Text that is not wholly a number is kept as written, such as "+5", whose sign from_chars
        // refuses.
        if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) grid.set(at.row, at.column, number_cell_text(number));
        else grid.set(at.row, at.column, std::move(value));
      }
    }
  }
  auto rows = std::move(grid).take();
  if (!rows) return xlsx_error(rows.error());
  return rows;
}

}  // namespace pos::sheets
