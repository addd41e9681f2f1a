#pragma once
// Kitchen order tickets, titled slips of rows (X/Z reports, payment slips) and the paper
// calibration page, as ESC/POS streams.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pos::print {

struct KotItem {
  double quantity = 1;
  std::string name;
  std::optional<std::string> tag;
  std::optional<std::string> note;
};

struct Kot {
  std::string station;
  std::string label;
  std::string time;
  std::vector<KotItem> items;
  std::optional<std::uint32_t> guests;
  std::optional<std::string> order_type;
  std::optional<std::string> order_number;
  std::optional<std::string> guest_name;
  std::optional<std::string> server;
  bool is_void = false;
  std::optional<std::string> notes;
};

struct SlipRow {
  std::string label;  // exactly "-" prints a separator
  std::optional<std::string> value;
  bool bold = false;
};

std::string kot_layout(const Kot& kot, std::string_view paper);
std::string slip_escpos(std::string_view title, const std::optional<std::string>& subtitle,
                        const std::vector<SlipRow>& rows, std::string_view paper);
std::string printer_width_test(std::string_view paper);

}  // namespace pos::print
