#pragma once
// What the balance-of-system lines of one block share: the string figures worked out once from
// its string design, and the small text and value helpers of the lines. Only the bos_*_lines
// files use this.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "solar/design/bos_lines.hpp"
#include "solar/design/cable_sizing.hpp"

namespace pos::solar::bos {

struct BosFigures {
  std::uint64_t pairs = 0;      // Y-combined pairs of strings
  std::uint64_t singles = 0;    // strings run home on their own
  std::uint64_t home_runs = 0;  // pairs + singles
  std::uint64_t grouped = 1;    // conductors laid together on the roof
  double longest_string_m = 0;
  double total_string_m = 0;
  double multiplier = 1;  // strings a home run carries
  double cable_rating_v = 1000;
  std::uint64_t trackers = 0;  // groups of the design
};

BosFigures bos_figures(const BosInput& input);

// "" for exactly one, else "s".
inline const char* plural_suffix(std::uint64_t count) { return count == 1 ? "" : "s"; }
inline bool inverter_three_phase(const InverterSpec& inverter) {
  if (inverter.phase.size() < 5) return false;
  std::string low;
  for (char c : inverter.phase) low += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return low.starts_with("three");
}
// A measured need: a JSON number, null when not finite.
inline Json measured(double value) { return std::isfinite(value) ? Json(value) : Json(); }
inline Json count_value(std::uint64_t value) { return Json(value); }
// Half away from zero, to a whole number.
inline double whole(double value) { return std::round(value); }
// A whole number of metres or pieces: 0 below 1 and for a value that is no number, the largest
// count beyond range.
inline std::uint64_t saturated_count(double whole_value) {
  if (!(whole_value > 0)) return 0;
  if (whole_value >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(whole_value);
}

// Past the top of its series a figure is no longer a standard part: the line then asks for a
// check in place of its requirement. A device rated from a current above the largest standard
// rating, 400 A:
std::optional<std::string> rating_check(double amps);
// A cable whose largest standard size still carries less than its design current:
std::optional<std::string> cable_check(double design_current_a, const CableSizing& sized);
// The check when there is one, kept once in `checks`, else the requirement.
std::string checked_requirement(const std::optional<std::string>& check, std::string requirement,
                                std::vector<std::string>& checks);

BosLine bos_line(std::string id, ComponentKind kind, std::string title, std::string requirement, BomNeeds needs,
                 std::uint64_t quantity, std::string unit, std::string basis);

// The lines after the MC4 connectors, in order.
// `checks` gathers the checks their lines ask for.
void append_dc_combiner_lines(const BosInput& input, const BosFigures& f, std::vector<BosLine>& lines,
                              std::vector<std::string>& checks);
void append_ac_output_lines(const BosInput& input, std::vector<BosLine>& lines, std::vector<std::string>& checks);
void append_mounting_lines(const BosInput& input, std::vector<BosLine>& lines);

}  // namespace pos::solar::bos
