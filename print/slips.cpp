/*
 * Builds ESC/POS byte strings for a kitchen ticket, a slip of label and value rows, and a paper
 * width test. Each builder takes its column count from paper_columns, starts with kInit and ends
 * with kCut. Caller text is cleaned before it is measured or wrapped, so line breaks match what
 * prints. Bold, size and alignment stay in force until changed, so every switch on needs its
 * switch off before plain text follows.
 */
#include "print/slips.hpp"

#include <fmt/core.h>

#include <cmath>

#include "print/escpos.hpp"
#include "print/print_text.hpp"

namespace pos::print {

using namespace std::literals;

namespace {

bool present(const std::optional<std::string>& s) { return s && !s->empty(); }

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Drops the sign and trailing zeros: -2 gives "2", 1.50 gives "1.5", and 0.999 rounds to "1.00",
// then "1".
std::string kot_quantity(double quantity) {
  double q = std::fabs(quantity);
  if (std::fabs(q - std::round(q)) < 1e-9) return fmt::format("{}", static_cast<long long>(std::round(q)));
  std::string t = fmt::format("{:.2f}", q);
  while (!t.empty() && t.back() == '0') t.pop_back();
  if (!t.empty() && t.back() == '.') t.pop_back();
  return t;
}

const char* const kDot = " \xc2\xb7 ";

// The ticket with every text cleaned for the printer: item names and notes come from the menu and
// the order, and none of their bytes may reach the printer as a command.
Kot kot_printer_texts(const Kot& in) {
  Kot kot = in;
  for (std::string* text : {&kot.station, &kot.label, &kot.time}) to_printer_text(*text);
  for (std::optional<std::string>* text :
       {&kot.order_type, &kot.order_number, &kot.guest_name, &kot.server, &kot.notes})
    to_printer_text(*text);
  for (auto& item : kot.items) {
    to_printer_text(item.name);
    to_printer_text(item.tag);
    to_printer_text(item.note);
  }
  return kot;
}

}  // namespace

std::string kot_layout(const Kot& ticket, std::string_view paper) {
  const Kot kot = kot_printer_texts(ticket);
  const std::size_t width = paper_columns(paper);
  std::string out;
  out += kInit;
  out += "\x1b\x42\x03\x02"sv;
  out += kCenter;
  if (kot.is_void) {
    out += "\x1d\x42\x01\x1d\x21\x11"sv;
    out += " VOID \n";
    // The sv suffix matters: this sequence holds zero bytes, at which a plain literal would be cut
    // short when appended.
    out += "\x1d\x21\x00\x1d\x42\x00"sv;
    out += "Do not make\n";
  }
  out += kBoldOn;
  out += unicode_upper(kot.station) + "\n";
  out += "\x1d\x21\x11"sv;
  // Characters are double width here, so half the columns fit: 48 become 24.
  for (const auto& line : wrap_to_width(kot.label, width / 2)) out += line + "\n";
  if (present(kot.order_number)) out += "#" + *kot.order_number + "\n";
  out += "\x1d\x21\x00"sv;
  out += kBoldOff;
  std::vector<std::string> order_parts;
  if (present(kot.order_type)) order_parts.push_back(unicode_upper(*kot.order_type));
  if (kot.guests && *kot.guests != 0)
    order_parts.push_back(fmt::format("{} {}", *kot.guests, *kot.guests == 1 ? "guest" : "guests"));
  if (!order_parts.empty()) out += join(order_parts, kDot) + "\n";
  out += kLeft;
  std::vector<std::string> info{kot.time};
  if (present(kot.guest_name)) info.push_back(*kot.guest_name);
  if (present(kot.server)) info.push_back(*kot.server);
  out += join(info, kDot) + "\n";
  out += std::string(width, '=') + "\n";
  for (const auto& item : kot.items) {
    std::string prefix = kot_quantity(item.quantity) + " x ";
    std::size_t pc = char_count(prefix);
    std::string text = (present(item.tag) ? "[" + unicode_upper(*item.tag) + "] " : "") + item.name;
    // The prefix takes its own columns: with 32 columns, "2 x " leaves 28, and wrapped lines are
    // indented by 4. The signed arithmetic keeps a prefix wider than the paper from wrapping
    // around, and 8 is the least width used.
    std::size_t line_width = std::max<long long>(static_cast<long long>(width) - static_cast<long long>(pc), 8);
    out += kBoldOn;
    // Double height but normal width, so the column count above still holds.
    out += "\x1d\x21\x01"sv;
    auto lines = wrap_to_width(text, line_width);
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i == 0 ? prefix : std::string(pc, ' ')) + lines[i] + "\n";
    out += "\x1d\x21\x00"sv;
    out += kBoldOff;
    if (item.note) {
      // Trimmed before the test, so a note of spaces prints no lone ">" line.
      std::string note = trim_unicode(*item.note);
      if (!note.empty())
        for (const auto& l : wrap_to_width("> " + note, line_width)) out += std::string(pc, ' ') + l + "\n";
    }
  }
  if (kot.notes) {
    std::string notes = trim_unicode(*kot.notes);
    if (!notes.empty()) {
      out += separator_line(width);
      out += kBoldOn;
      for (const auto& l : wrap_to_width(notes, width)) out += l + "\n";
      out += kBoldOff;
    }
  }
  out += std::string(width, '=') + "\n";
  // Feeds the last line past the cutter, which sits beyond the print head.
  out += "\n\n\n\n";
  out += kCut;
  return out;
}

std::string slip_escpos(std::string_view title, const std::optional<std::string>& subtitle,
                        const std::vector<SlipRow>& rows, std::string_view paper) {
  const std::size_t width = paper_columns(paper);
  std::string out;
  out += kInit;
  out += kCenter;
  out += kBoldOn;
  out += printer_text(title) + "\n";
  out += kBoldOff;
  if (subtitle) out += printer_text(*subtitle) + "\n";
  out += "\n";
  out += kLeft;
  for (const auto& row : rows) {
    // A label of exactly "-" asks for a separator; its value and bold flag are ignored.
    if (row.label == "-") {
      out += separator_line(width);
      continue;
    }
    const std::string label = printer_text(row.label);
    if (row.bold) out += kBoldOn;
    // Without a value the label goes out unwrapped, whatever its length.
    out += row.value ? two_column_line(width, label, printer_text(*row.value)) : label + "\n";
    if (row.bold) out += kBoldOff;
  }
  out += "\n\n\n\n\n";
  out += kCut;
  return out;
}

std::string printer_width_test(std::string_view paper) {
  const std::size_t n = paper_columns(paper);
  std::string out;
  out += kInit;
  out += kCenter;
  out += "=== RADIDEV BT CALIBRATION ===\n\n";
  out += kLeft;
  out += "Paper Size: " + printer_text(paper) + "\n";
  out += fmt::format("Column width: {} chars\n", n);
  out += separator_line(n);
  std::string ruler;
  // Digits repeat 0 to 9, one per column, so 32 columns end in 1. A narrower paper wraps the line,
  // which shows the wrong choice.
  for (std::size_t i = 0; i < n; ++i) ruler.push_back(static_cast<char>('0' + i % 10));
  out += ruler + "\n";
  out += separator_line(n);
  out += "If the numbers above wrap or cut off, adjust your paper size.\n\n\n\n\n";
  out += kCut;
  return out;
}

}  // namespace pos::print
