#include <charconv>

#include "core/util/text.hpp"
#include "sheets/sheet_parts.hpp"
#include "sheets/sheet_xml.hpp"

namespace pos::sheets {
namespace {

std::unexpected<std::string> ods_error(std::string_view reason) {
  return std::unexpected("Ods error: " + std::string(reason));
}

// A repeat count attribute; 1 when absent, none when it does not read.
std::optional<std::uint64_t> repeat_count(const pugi::xml_node& node, std::string_view attribute) {
  const pugi::xml_attribute a = attribute_named(node, attribute);
  if (!a) return 1;
  const std::string_view text = a.value();
  std::uint64_t n = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || n == 0) return std::nullopt;
  return n;
}

// The text of a paragraph: spans followed, runs of spaces, tabs and line breaks written out; false
// once it would hold more than a sheet's text may (a run of spaces writes many bytes from few).
bool paragraph_text(const pugi::xml_node& node, std::string& out) {
  for (pugi::xml_node n = node.first_child(); n;) {
    bool descend = false;
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
      out += n.value();
    } else if (n.type() == pugi::node_element) {
      const auto name = local_name(n);
      if (name == "s") {
        out.append(static_cast<std::size_t>(std::min<std::uint64_t>(repeat_count(n, "c").value_or(1), 1024)), ' ');
      } else if (name == "tab") {
        out += '\t';
      } else if (name == "line-break") {
        out += '\n';
      } else {
        descend = name != "note" && name != "annotation" && name != "bookmark" && name != "reference-mark";
      }
    }
    if (out.size() > kMaxSheetTextBytes) return false;
    n = next_below(node, n, descend);
  }
  return true;
}

// The cell's text, or none for a cell that holds nothing; `too_long` set when its text would hold
// more than a sheet's may.
std::optional<std::string> cell_text(const pugi::xml_node& cell, bool& too_long) {
  const std::string_view type = attribute_named(cell, "value-type").value();
  if (type == "float" || type == "percentage" || type == "currency") {
    const std::string_view text = trim_ws(attribute_named(cell, "value").value());
    double value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return number_cell_text(value);
    return std::string(text);
  }
  if (type == "date") return std::string(attribute_named(cell, "date-value").value());
  if (type == "time") return std::string(attribute_named(cell, "time-value").value());
  if (type == "boolean") {
    const std::string_view value = trim_ws(attribute_named(cell, "boolean-value").value());
    return std::string(value == "true" || value == "1" ? "true" : "false");
  }
  if (const pugi::xml_attribute s = attribute_named(cell, "string-value"); s && type == "string") {
    return std::string(s.value());
  }
  // Strings, and error results that carry only their text.
  std::optional<std::string> text;
  for (pugi::xml_node p = cell.first_child(); p; p = p.next_sibling()) {
    if (local_name(p) != "p") continue;
    if (text) *text += '\n';
    else text.emplace();
    if (!paragraph_text(p, *text)) {
      too_long = true;
      return std::nullopt;
    }
  }
  if (!type.empty() && !text) text.emplace();
  return text;
}

struct SheetWalk {
  SheetGrid grid;
  std::uint64_t row = 0;
  std::string failure;
  bool stopped = false;  // the grid refused the range: take() says why

  // The rows of the table, within row groups however deep they nest.
  void rows_in(const pugi::xml_node& table) {
    for (pugi::xml_node n = table.first_child(); n && failure.empty() && !stopped;) {
      const auto name = local_name(n);
      const bool group = name == "table-row-group" || name == "table-header-rows" || name == "table-rows";
      if (name == "table-row") add_row(n);
      n = next_below(table, n, group);
    }
  }

  // Cells that hold something: `count` alike from `column` on.
  struct Run {
    std::uint32_t column;
    std::uint32_t count;
    std::string text;
  };

  void add_row(const pugi::xml_node& r) {
    const auto repeat = repeat_count(r, "number-rows-repeated");
    if (!repeat) {
      failure = "a row repeat count does not read";
      return;
    }
    // The cells of the row that hold something, a repeated cell kept once until the row's span
    // and text are known to fit.
    std::vector<Run> runs;
    std::uint64_t column = 0;
    std::uint64_t row_text = 0;  // bytes of the row's cells once handed out
    for (pugi::xml_node c = r.first_child(); c && column < kMaxSheetColumns; c = c.next_sibling()) {
      const auto name = local_name(c);
      if (name != "table-cell" && name != "covered-table-cell") continue;
      const auto across = repeat_count(c, "number-columns-repeated");
      if (!across) {
        failure = "a column repeat count does not read";
        return;
      }
      bool too_long = false;
      auto text = cell_text(c, too_long);
      if (too_long) {
        grid.refuse_text();
        stopped = true;
        return;
      }
      if (text) {
        const std::uint64_t end = std::min<std::uint64_t>(column + *across, kMaxSheetColumns);
        row_text += text->size() * (end - column);
        runs.push_back(Run{static_cast<std::uint32_t>(column), static_cast<std::uint32_t>(end - column), std::move(*text)});
      }
      column += *across;
    }
    // Trailing empty rows are often repeated to the sheet's end; they hold nothing.
    const std::uint64_t end = std::min<std::uint64_t>(row + *repeat, kMaxSheetRows);
    if (!runs.empty() && row < end) {
      // A row repeated to the sheet's end with a value in it spans billions of cells, and a long
      // text repeated across a row's columns gigabytes: refused before one of them is stored.
      bool fits = grid.cover(static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(end - 1), runs.front().column,
                             runs.back().column + runs.back().count - 1) &&
                  grid.text_fits(row_text * (end - row));
      for (std::uint64_t k = row; fits && k < end; ++k) {
        for (const Run& run : runs) {
          for (std::uint32_t col = run.column; fits && col < run.column + run.count; ++col) {
            fits = grid.set(static_cast<std::uint32_t>(k), col, run.text);
          }
        }
      }
      if (!fits) {
        stopped = true;
        return;
      }
    }
    row += *repeat;
  }
};

}  // namespace

std::expected<SheetRows, std::string> read_ods_workbook(const ZipParts& zip) {
  auto content = zip.read("content.xml");
  if (!content) return ods_error(content.error());
  pugi::xml_document doc;
  if (auto loaded = load_xml(doc, *content, "content.xml"); !loaded) return ods_error(loaded.error());
  const pugi::xml_node body = child_named(doc.document_element(), "body");
  const pugi::xml_node spreadsheet = child_named(body, "spreadsheet");
  const pugi::xml_node table = child_named(spreadsheet, "table");
  if (!table) return std::unexpected(std::string(kNoSheets));

  SheetWalk walk;
  walk.rows_in(table);
  if (!walk.failure.empty()) return ods_error(walk.failure);
  auto rows = std::move(walk.grid).take();
  if (!rows) return ods_error(rows.error());
  return rows;
}

}  // namespace pos::sheets
