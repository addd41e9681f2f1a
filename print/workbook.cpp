/*
 * Writes a report as an XLSX workbook held in memory: a summary sheet, then one sheet per table.
 * Cells are first collected per sheet as numbers or as views of the report's texts, then turned
 * into XML parts, and the parts are packed into a ZIP. The parts refer to each other by sheet
 * number, relationship id and style index, so the functions that write them must agree on these.
 * The report has to stay alive and unchanged until the sheets have been turned into XML.
 */
#include "print/workbook.hpp"

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "print/print_text.hpp"

namespace pos::print {
namespace {

constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kPackageRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";

// The values are positions in the cellXfs list of styles_xml and are written as a cell's s
// attribute, so the enum and that list must change together.
enum Style { kPlain = 0, kBoldStyle = 1, kMoney = 2, kBoldMoney = 3 };

struct SheetCell {
  std::size_t column;
  std::variant<double, std::string_view> value;  // texts stay where the report keeps them
  int style;
};

// Built and written within one write_report_xlsx call, so cell texts are views into the report.
struct Sheet {
  std::string name;
  std::vector<double> widths;
  std::vector<std::pair<std::size_t, std::vector<SheetCell>>> rows;
  std::unordered_map<std::size_t, std::size_t> row_index;  // row number -> place in `rows`

  // Found by number, not by a scan of the rows: a scan per cell makes big reports quadratic.
  std::vector<SheetCell>& row_cells(std::size_t row) {
    // A new row number is given the next place in rows: with rows 0 and 1 present, row 3 gets
    // place 2. The returned reference holds only until another row is added, since rows may then
    // move its elements.
    auto [slot, added] = row_index.try_emplace(row, rows.size());
    if (added) rows.emplace_back(row, std::vector<SheetCell>{});
    return rows[slot->second].second;
  }
  void set(std::size_t row, std::size_t column, const ReportCell& cell, int style) {
    // A cell that holds neither a number nor a text adds nothing, and so stays blank in the sheet.
    if (const double* n = std::get_if<double>(&cell))
      row_cells(row).push_back({column, *n, style});
    else if (const std::string* text = std::get_if<std::string>(&cell))
      set_text(row, column, *text, style);
  }
  // Keeps only the view. Passing a temporary string here would leave the cell pointing at freed
  // memory by the time sheet_xml reads it.
  void set_text(std::size_t row, std::size_t column, std::string_view text, int style) {
    row_cells(row).push_back({column, text, style});
  }
};

// Plain positional notation, the shortest that reads back as the same double (no exponent).
std::string number_text(double value) {
  // Fixed notation can be long: the largest double has 309 digits before the point, and the
  // smallest ones need more than 320 characters. 400 leaves room for both, sign included.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

// Appends `text` XML-escaped; characters XML cannot hold are dropped.
void append_escaped(std::string& out, std::string_view text) {
  // Works on bytes. Those of multi-byte UTF-8 characters are all 0x80 or above, so they never
  // match a case below and pass through unchanged. Each continue, inside the switch as well, moves
  // on to the next byte.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += "&quot;"; continue;
      case '\'': out += "&apos;"; continue;
      default: break;
    }
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;  // not allowed in XML
    // U+FFFE and U+FFFF are not XML characters either.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) == 0xBE || static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
      // These characters take three bytes in UTF-8; two are skipped here and the third by the
      // loop's own increment.
      i += 2;
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text);
  return out;
}

// Column letters have no zero digit, hence the minus one when carrying. 25 gives "Z"; 26 gives
// 'A', carries 26 / 26 - 1 = 0, gives 'A' again and ends as "AA"; 701 is "ZZ" and 702 is "AAA".
// The letters come out last first and are reversed at the end.
std::string column_letters(std::size_t c) {
  std::string out;
  while (true) {
    out.push_back(static_cast<char>('A' + c % 26));
    if (c < 26) break;
    c = c / 26 - 1;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Takes the sheet by value because sorting reorders its rows and leaves row_index out of step with
// them; no cell may be added after that.
std::string sheet_xml(Sheet sheet) {
  std::string x(kDecl);
  x += "<worksheet xmlns=\"";
  x += kMainNs;
  x += "\" xmlns:r=\"";
  x += kRelNs;
  x += "\">";
  // The format does not allow an empty cols element, so it is left out when no widths are set.
  if (!sheet.widths.empty()) {
    x += "<cols>";
    for (std::size_t i = 0; i < sheet.widths.size(); ++i) {
      // Columns are counted from 1 here, while cells carry them from 0; min and max are equal so
      // that each entry covers one column.
      const std::string n = std::to_string(i + 1);
      x += "<col min=\"" + n + "\" max=\"" + n + "\" width=\"" + number_text(sheet.widths[i]) +
           "\" customWidth=\"1\"/>";
    }
    x += "</cols>";
  }
  x += "<sheetData>";
  // Rows must appear in ascending order in the file. set may be called in any order, so the order
  // is established here, and for the cells of each row below.
  std::stable_sort(sheet.rows.begin(), sheet.rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // A large report's sheet runs to tens of megabytes: room for it is taken once, not by
  // doubling, and pieces are appended in place.
  std::size_t estimate = x.size() + 64;
  for (const auto& [row, cells] : sheet.rows) {
    estimate += 32;
    for (const auto& cell : cells) {
      const std::string_view* text = std::get_if<std::string_view>(&cell.value);
      // 96 bytes cover the markup around a cell, and an eighth of the text is allowed for escapes:
      // 800 bytes of text count as 996. Too low an estimate costs a reallocation, not correctness.
      estimate += 96 + (text ? text->size() + text->size() / 8 : 0);
    }
  }
  x.reserve(estimate);
  for (auto& [row, cells] : sheet.rows) {
    const std::string r = std::to_string(row + 1);
    x += "<row r=\"";
    x += r;
    x += "\">";
    // Being stable, the sort keeps two cells set at the same column in the order they were added;
    // both would be written.
    std::stable_sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.column < b.column; });
    for (const auto& cell : cells) {
      const double* n = std::get_if<double>(&cell.value);
      if (n && !std::isfinite(*n)) continue;  // a spreadsheet cell cannot hold it
      x += "<c r=\"";
      x += column_letters(cell.column);
      x += r;
      x += '"';
      // Style 0 is what a cell without the attribute gets, so plain cells leave it out.
      if (cell.style != 0) {
        x += " s=\"";
        x += std::to_string(cell.style);
        x += '"';
      }
      if (n) {
        x += "><v>";
        x += number_text(*n);
        x += "</v></c>";
      } else {
        // Texts are stored inside the cell, so the package needs no shared string table. Without
        // xml:space a reader may drop blanks at either end.
        x += " t=\"inlineStr\"><is><t xml:space=\"preserve\">";
        append_escaped(x, std::get<std::string_view>(cell.value));
        x += "</t></is></c>";
      }
    }
    x += "</row>";
  }
  x += "</sheetData></worksheet>";
  return x;
}

bool is_money(const std::optional<std::string>& kind) { return kind && *kind == "money"; }

Sheet summary_sheet(const ReportDocument& report, std::vector<std::string>& used) {
  Sheet s{unique_sheet_name("Summary", used), {28, 18}, {}, {}};
  s.set_text(0, 0, report.title, kBoldStyle);
  s.set_text(1, 0, report.period, kPlain);
  // Title and period take rows 0 and 1, row 2 stays blank and facts start at 3. With four facts
  // these fill rows 3 to 6, row 7 is blank and the note goes to row 8, which the spreadsheet shows
  // as row 9.
  for (std::size_t i = 0; i < report.facts.size(); ++i) {
    const ReportFact& fact = report.facts[i];
    s.set_text(i + 3, 0, fact.label, kPlain);
    // A numeric fact is shown as money unless its kind is "count", even when it has no kind. Table
    // columns work the other way round: they need the kind "money".
    const bool formatted = std::holds_alternative<double>(fact.value) && !(fact.kind && *fact.kind == "count");
    s.set(i + 3, 1, fact.value, formatted ? kMoney : kPlain);
  }
  if (report.note) {
    // The trimmed note is a view as well, so the cell still points into the report; a note of
    // blanks alone adds no row.
    const std::string_view note = trim_unicode_view(*report.note);
    if (!note.empty()) s.set_text(report.facts.size() + 4, 0, note, kPlain);
  }
  return s;
}

Sheet table_sheet(const ReportTable& table, std::vector<std::string>& used) {
  Sheet s{unique_sheet_name(table.title, used), {}, {}, {}};
  for (std::size_t k = 0; k < table.columns.size(); ++k) {
    s.set_text(0, k, table.columns[k].label, kBoldStyle);
    s.widths.push_back(k == 0 ? 30 : 16);
  }
  // A row may hold more cells than there are columns; the bound check lets the extra ones through
  // as plain cells.
  auto money_column = [&](std::size_t k) { return k < table.columns.size() && is_money(table.columns[k].kind); };
  // Two more than the data rows: one for the headings, one for the foot.
  s.rows.reserve(table.rows.size() + 2);
  s.row_index.reserve(table.rows.size() + 2);
  for (std::size_t j = 0; j < table.rows.size(); ++j) {
    // Creates the row even when it has no cells, so an empty data row still appears in the sheet
    // XML.
    s.row_cells(j + 1).reserve(table.rows[j].size());
    for (std::size_t k = 0; k < table.rows[j].size(); ++k)
      s.set(j + 1, k, table.rows[j][k], money_column(k) ? kMoney : kPlain);
  }
  // The foot follows the last data row: with three data rows in 1 to 3 it lands in row 4. Its
  // texts are bold, and its numbers also take the money format where the column has it.
  if (table.foot)
    for (std::size_t k = 0; k < table.foot->size(); ++k)
      s.set(table.rows.size() + 1, k, (*table.foot)[k], money_column(k) ? kBoldMoney : kBoldStyle);
  return s;
}

std::string content_types(std::size_t sheets) {
  std::string x(kDecl);
  x += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/xl/workbook.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
       "<Override PartName=\"/xl/styles.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
  // The part names here must be the ones write_report_xlsx gives the sheets, numbered from 1.
  for (std::size_t n = 1; n <= sheets; ++n)
    x += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(n) +
         ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
  x += "</Types>";
  return x;
}

std::string root_rels() {
  return std::string(kDecl) + "<Relationships xmlns=\"" + std::string(kPackageRelNs) +
         "\"><Relationship Id=\"rId1\" Type=\"" + std::string(kRelNs) +
         "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
}

// Sheet i refers to relationship rId(i + 1), which workbook_rels points at the matching sheet
// file. Names are escaped because a title may contain characters such as & or a quote.
std::string workbook_xml(const std::vector<Sheet>& sheets) {
  std::string x(kDecl);
  x += "<workbook xmlns=\"" + std::string(kMainNs) + "\" xmlns:r=\"" + std::string(kRelNs) + "\"><sheets>";
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    x += "<sheet name=\"" + xml_escape(sheets[i].name) + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
  }
  x += "</sheets></workbook>";
  return x;
}

std::string workbook_rels(std::size_t sheets) {
  std::string x(kDecl);
  x += "<Relationships xmlns=\"" + std::string(kPackageRelNs) + "\">";
  for (std::size_t n = 1; n <= sheets; ++n)
    x += "<Relationship Id=\"rId" + std::to_string(n) + "\" Type=\"" + std::string(kRelNs) +
         "/worksheet\" Target=\"worksheets/sheet" + std::to_string(n) + ".xml\"/>";
  // Styles take the first id after the sheets: with three sheets these use rId1 to rId3 and the
  // styles rId4.
  x += "<Relationship Id=\"rId" + std::to_string(sheets + 1) + "\" Type=\"" + std::string(kRelNs) +
       "/styles\" Target=\"styles.xml\"/></Relationships>";
  return x;
}

// The four cellXfs entries stand in the order of the Style enum: plain, bold, money, bold money.
// Both money entries use the number format declared at the top, and font 1 is the bold one. The
// count attributes have to follow any entry added or removed.
std::string styles_xml() {
  return std::string(kDecl) + "<styleSheet xmlns=\"" + std::string(kMainNs) +
         "\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"#,##0.00\"/></numFmts>"
         "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
         "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
         "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
         "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
         "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
         "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
         "<cellXfs count=\"4\">"
         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
         "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>"
         "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
         "<xf numFmtId=\"164\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\" "
         "applyFont=\"1\"/></cellXfs>"
         "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles></styleSheet>";
}

// Packs the parts, in order, into a ZIP held in memory: deflate level 6, all dated 1980-01-01.
std::expected<std::string, std::string> zip_parts(const std::vector<std::pair<std::string, std::string>>& parts) {
  zip_error_t error;
  zip_error_init(&error);
  auto fail = [&](zip_error_t* e) {
    std::string message = zip_error_strerror(e);
    return std::unexpected(message);
  };
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) return fail(&error);
  // The archive gives up its reference to the buffer when it is closed or discarded. This extra
  // one keeps the buffer alive so the finished bytes can be read back from it.
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    zip_source_free(buffer);
    return fail(&error);
  }
  for (const auto& [name, data] : parts) {
    // The last argument 0 leaves ownership with the caller: libzip reads data directly, and does
    // so as late as zip_close, so parts must stay untouched until then.
    zip_source_t* part = zip_source_buffer(archive, data.data(), data.size(), 0);
    zip_int64_t index = part ? zip_file_add(archive, name.c_str(), part, 0) : -1;
    if (index < 0) {
      // Adding a part hands its source to the archive only on success; after a failure it still
      // has to be freed here.
      if (part) zip_source_free(part);
      // The error belongs to the archive, so its text is copied before the archive is discarded.
      auto out = fail(zip_get_error(archive));
      zip_discard(archive);
      zip_source_free(buffer);
      return out;
    }
    auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, 6) != 0 ||
        zip_file_set_dostime(archive, i, 0, 0x0021, 0) != 0) {
      auto out = fail(zip_get_error(archive));
      zip_discard(archive);
      zip_source_free(buffer);
      return out;
    }
  }
  // Compression and writing into the buffer happen here. A failed close leaves the archive open,
  // so it still needs discarding.
  if (zip_close(archive) != 0) {
    auto out = fail(zip_get_error(archive));
    zip_discard(archive);
    zip_source_free(buffer);
    return out;
  }
  std::string bytes;
  zip_stat_t st;
  if (zip_source_stat(buffer, &st) != 0 || zip_source_open(buffer) != 0) {
    auto out = fail(zip_source_error(buffer));
    zip_source_free(buffer);
    return out;
  }
  bytes.resize(st.size);
  zip_int64_t got = zip_source_read(buffer, bytes.data(), bytes.size());
  zip_source_close(buffer);
  // A short read counts as a failure, so a truncated workbook is never returned as a good one.
  if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) {
    auto out = fail(zip_source_error(buffer));
    zip_source_free(buffer);
    return out;
  }
  zip_source_free(buffer);
  return bytes;
}

}  // namespace

// Each call adds its result to used, so the order of calls decides who keeps the plain name: the
// summary sheet is named first, and a table titled "Summary" becomes "Summary 2".
std::string unique_sheet_name(std::string_view title, std::vector<std::string>& used) {
  std::u32string kept;
  for (char32_t c : to_u32(title)) {
    // Spreadsheet programs allow 31 characters in a sheet name. 28 leave three for a suffix such
    // as " 2" or " 99". Dropped characters do not count towards the 28.
    if (kept.size() == 28) break;
    if (std::u32string_view(U"*/:?[\\]").find(c) != std::u32string_view::npos) continue;
    kept.push_back(c);
  }
  // Trimmed after the cut, because cutting or dropping characters can leave a blank at the end.
  std::string base = trim_unicode(to_utf8(kept));
  if (base.empty()) base = "Sheet";
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  // Sheet names that differ only in case clash in a spreadsheet, so "sales" after "Sales" becomes
  // "sales 2". Only A to Z are folded.
  auto taken = [&](const std::string& name) {
    return std::any_of(used.begin(), used.end(), [&](const std::string& u) { return lower(u) == lower(name); });
  };
  std::string name = base;
  for (int n = 2; taken(name); ++n) name = base + " " + std::to_string(n);
  used.push_back(name);
  return name;
}

std::expected<std::string, std::string> write_report_xlsx(const ReportDocument& report) {
  std::vector<std::string> used;
  std::vector<Sheet> sheets;
  sheets.reserve(report.tables.size() + 1);  // sheets are never copied on the way
  sheets.push_back(summary_sheet(report, used));
  for (const auto& table : report.tables) sheets.push_back(table_sheet(table, used));

  std::vector<std::pair<std::string, std::string>> parts;
  parts.emplace_back("[Content_Types].xml", content_types(sheets.size()));
  parts.emplace_back("_rels/.rels", root_rels());
  parts.emplace_back("xl/workbook.xml", workbook_xml(sheets));
  parts.emplace_back("xl/_rels/workbook.xml.rels", workbook_rels(sheets.size()));
  parts.emplace_back("xl/styles.xml", styles_xml());
  // Moving a sheet out empties it, so this comes after workbook_xml, which still needs the names.
  // Each sheet's cells are freed once its XML is made, which keeps memory down for large reports.
  for (std::size_t i = 0; i < sheets.size(); ++i)
    parts.emplace_back("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", sheet_xml(std::move(sheets[i])));
  return zip_parts(parts);
}

}  // namespace pos::print
