/*
 * Turns a report into one CSV text by collecting finished lines and joining them at the end.
 * Titles, labels and values all pass through the same cell function, so number format, formula
 * guard and quoting apply everywhere alike.
 */
#include "app/docprint/report_csv.hpp"

#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

#include "core/util/money.hpp"

namespace pos {
namespace {

// "-" then digits, "." or ",", the first a digit: a negative amount, which stays readable.
bool csv_negative_number(std::string_view text) {
  // "-1,200" passes; "-5+3" fails at the "+", and "-.5" fails because a digit must follow the
  // sign.
  if (text.size() < 2 || text[0] != '-') return false;
  if (text[1] < '0' || text[1] > '9') return false;
  for (const char c : text.substr(1)) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == ',')) return false;
  }
  return true;
}

std::string csv_number_text(double value) {
  // Infinity and NaN have no plain number form, so they become an empty cell.
  if (!std::isfinite(value)) return {};
  const double rounded = round_money(value);
  // Fixed notation without a precision is the shortest text that reads back, with no exponent.
  char buffer[400];
  // The largest double needs 309 digits in fixed notation, so 400 characters leave room for it and
  // a sign.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, rounded, std::chars_format::fixed);
  if (written.ec != std::errc{}) return {};
  return std::string(buffer, written.ptr);
}

std::string csv_guarded_text(const std::string& text) {
  if (text.empty()) return text;
  const char first = text.front();
  const bool formula_start = first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r';
  // "=1+2" becomes "'=1+2", while "-12.50" stays a number the spreadsheet can add up.
  if (formula_start && !csv_negative_number(text)) return "'" + text;
  return text;
}

// A field without a comma, quote or line break returns unchanged; 5" pipe becomes "5"" pipe".
std::string csv_quoted(std::string field) {
  if (field.find_first_of(",\"\n\r") == std::string::npos) return field;
  std::string quoted = "\"";
  for (const char c : field) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

std::string csv_text_cell(const std::string& text) { return csv_cell(print::ReportCell{text}); }

// Empty cells keep their commas, so columns stay aligned: "Tea", an empty cell and 2.5 give
// "Tea,,2.5".
std::string csv_row_line(const std::vector<print::ReportCell>& cells) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line.push_back(',');
    line += csv_cell(cells[i]);
  }
  return line;
}

}  // namespace

std::string csv_cell(const print::ReportCell& cell) {
  if (const auto* number = std::get_if<double>(&cell)) return csv_number_text(*number);
  // The guard runs before the quoting, since afterwards the first character could be a quote that
  // hides a leading "=": "=A1,B1" ends as "'=A1,B1" inside quotes.
  if (const auto* text = std::get_if<std::string>(&cell)) return csv_quoted(csv_guarded_text(*text));
  return {};
}

std::string report_csv(const print::ReportDocument& report) {
  std::vector<std::string> lines;
  lines.push_back(csv_text_cell(report.title));
  lines.push_back(csv_text_cell(report.period));
  // An empty string is a blank line once joined; the same sets each table apart below.
  lines.emplace_back();
  for (const auto& fact : report.facts) lines.push_back(csv_text_cell(fact.label) + "," + csv_cell(fact.value));
  for (const auto& table : report.tables) {
    lines.emplace_back();
    lines.push_back(csv_text_cell(table.title));
    std::string head;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      if (i > 0) head.push_back(',');
      head += csv_text_cell(table.columns[i].label);
    }
    lines.push_back(std::move(head));
    for (const auto& row : table.rows) lines.push_back(csv_row_line(row));
    if (table.foot) lines.push_back(csv_row_line(*table.foot));
  }
  std::string out = "\xEF\xBB\xBF";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The break goes between lines only, so the text does not end with one.
    if (i > 0) out += "\r\n";
    out += lines[i];
  }
  return out;
}

}  // namespace pos
