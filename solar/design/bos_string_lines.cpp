/*
 * Works out the balance-of-system lines of one inverter block and holds the rating tables and
 * helpers the other line builders share. block_bos_lines first derives the string figures, then
 * the fuse, then the cable, because the cable's design current depends on the fuse. It adds the
 * string-side lines itself and hands the same `lines` and `checks` to the combiner, AC and
 * mounting builders in turn. Requirements beyond a standard series are swapped for a check through
 * checked_requirement, which also gathers the check texts.
 */
#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "core/util/text.hpp"
#include "solar/design/bos_figures.hpp"
#include "solar/design/bos_lines.hpp"

namespace pos::solar {
namespace {

// Must stay in ascending order: next_standard_rating takes the first value that is large enough,
// and string_fuse_rating walks backwards to find the largest that fits.
constexpr std::array<double, 17> kStandardRatingsA{6,  10,  16,  20,  25,  32,  40,  50, 63,
                                                   80, 100, 125, 160, 200, 250, 315, 400};
// Ascending as well, for the same first-match search.
constexpr std::array<std::uint64_t, 10> kEnclosureWays{4, 6, 8, 12, 18, 24, 36, 48, 54, 72};
constexpr double kPanelGapMm = 20;            // between panels standing side by side
constexpr double kAssumedPanelWidthMm = 1134;  // a common 72-cell module
constexpr double kStringFuseFactor = 1.56;     // 1.25 for irradiance above STC × 1.25 for the fuse
// The lowest multiple of Isc accepted when the module's maximum series fuse rules out the rating
// found with 1.56.
constexpr double kStringFuseFloor = 1.5;

// Whole metres of cable, a hair under a whole number not rounding up.
std::uint64_t whole_metres_up(double metres) { return bos::saturated_count(std::ceil(metres - 0.000001)); }

// Length of a row with gaps only between panels: 10 panels of 1134 mm give 9 × 20 + 11340 = 11520
// mm, or 11.52 m. Zero panels return early, as the formula would count minus one gap.
double string_length_m(std::uint64_t panels, double width_mm) {
  if (panels == 0) return 0;
  const double n = static_cast<double>(panels);
  return ((n - 1) * kPanelGapMm + n * width_mm) / 1000;
}

}  // namespace

// An exact match is kept, so 40 stays 40 and 40.1 becomes 50. Anything above 400 also returns 400,
// so callers pass the original current to rating_check to tell the two apart.
double next_standard_rating(double amps) {
  for (double r : kStandardRatingsA)
    if (r >= amps) return r;
  return kStandardRatingsA.back();
}

std::uint64_t standard_enclosure_ways(std::uint64_t ways) {
  for (auto w : kEnclosureWays)
    if (w >= ways) return w;
  return kEnclosureWays.back();
}

// Zeros are stripped only as far as the decimal point, so 10.0 becomes "10." and then "10",
// without losing the zero of the ten.
std::string format_one_decimal_trimmed(double value) {
  auto text = fmt::format("{:.1f}", value);
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// Picks the fuse in two steps. Isc 13 A gives 20.28, so 25 A; if the module allows only 20 A, the
// floor is 19.5 A and 20 A is chosen. With Isc 14 A the floor is 21 A, nothing fits under 20 A,
// and the 25 A comes back with a message.
StringFuseChoice string_fuse_rating(const PanelSpec& panel) {
  // Written as a negation so that a value that is no number also lands here, along with zero and
  // negative ones.
  if (!(panel.isc > 0))
    return {16,
            "The panel has no short-circuit current (Isc) set, so its string fuse is a guess. Add Isc to the panel's "
            "specs."};
  const double first = next_standard_rating(kStringFuseFactor * panel.isc);
  // A maximum that is absent or zero counts as unknown and leaves the first choice as it is.
  if (panel.max_series_fuse && *panel.max_series_fuse > 0 && first > *panel.max_series_fuse) {
    const double least = kStringFuseFloor * panel.isc;
    // Searching from the top returns the largest rating between the floor and the module's limit.
    for (auto it = kStandardRatingsA.rbegin(); it != kStandardRatingsA.rend(); ++it)
      if (*it >= least && *it <= *panel.max_series_fuse) return {*it, std::nullopt};
    return {first, fmt::format("No string fuse fits this panel: it needs at least {:.1f} A (1.5 × {:.2f} A Isc) but "
                               "its maximum series fuse is {} A. Check the datasheet.",
                               least, panel.isc, plain_decimal(*panel.max_series_fuse))};
  }
  return {first, std::nullopt};
}

namespace bos {

// Exactly 400 A still passes. The argument has to be the calculated current, never a result of
// next_standard_rating.
std::optional<std::string> rating_check(double amps) {
  if (!(amps > kStandardRatingsA.back())) return std::nullopt;
  return fmt::format("Check: {:.1f} A is above the largest standard rating, {} A. Choose this device from its datasheet.",
                     amps, plain_decimal(kStandardRatingsA.back()));
}

std::optional<std::string> cable_check(double design_current_a, const CableSizing& sized) {
  // Below the largest size the chosen one carries the current by its choice.
  if (!(sized.ampacity_a < design_current_a)) return std::nullopt;
  return fmt::format("Check: no standard cable carries {:.1f} A; {} mm² carries {:.1f} A here. Run cables in parallel.",
                     design_current_a, format_one_decimal_trimmed(sized.size_mm2), sized.ampacity_a);
}

// Duplicates are found by comparing the whole text, so two lines share an entry only when their
// formatted figures agree. `checks` is not cleared, so a caller can gather several blocks in one
// list.
std::string checked_requirement(const std::optional<std::string>& check, std::string requirement,
                                std::vector<std::string>& checks) {
  if (!check) return requirement;
  if (std::find(checks.begin(), checks.end(), *check) == checks.end()) checks.push_back(*check);
  return *check;
}

// The values fill BosLine by position. Several of them are strings, so swapping two here or in a
// call would still compile and put the texts in the wrong fields.
BosLine bos_line(std::string id, ComponentKind kind, std::string title, std::string requirement, BomNeeds needs,
                 std::uint64_t quantity, std::string unit, std::string basis) {
  return BosLine{std::move(id),    kind,     std::move(title), std::move(requirement), std::move(needs),
                 quantity,         std::move(unit), std::move(basis)};
}

// Pairs are formed inside a tracker's group, never across two: groups of 3 and 3 strings give 2
// pairs and 2 singles, so 4 home runs and 8 grouped conductors.
BosFigures bos_figures(const BosInput& in) {
  const auto& d = in.design;
  BosFigures f;
  if (in.y_connectors)
    for (const auto& g : d.groups) f.pairs += g.strings / 2;
  // The comparison keeps the unsigned subtraction from wrapping to a huge count should the groups
  // hold more strings than `string_count` says.
  f.singles = d.string_count > 2 * f.pairs ? d.string_count - 2 * f.pairs : 0;
  f.home_runs = f.singles + f.pairs;
  // Two conductors per home run, and at least 1 so that the cable sizing gets no empty group.
  f.grouped = f.home_runs == 0 ? 1 : 2 * f.home_runs;
  const double width = in.panel.width_mm && *in.panel.width_mm > 0 ? *in.panel.width_mm : kAssumedPanelWidthMm;
  for (const auto& g : d.groups) {
    const double length = string_length_m(g.panels_per_string, width);
    f.longest_string_m = std::max(f.longest_string_m, length);
    f.total_string_m += static_cast<double>(g.strings) * length;
  }
  // A single pair is enough to set 2 for the block, because all home runs share one cable size and
  // it has to suit the most loaded.
  f.multiplier = f.pairs > 0 ? 2 : 1;
  // Rounded up to the next hundred volts, with 1000 as the least: 1012 V gives 1100, 850 V gives
  // 1000.
  f.cable_rating_v = std::max(std::ceil(d.voc_cold / 100) * 100, 1000.0);
  f.trackers = d.groups.size();
  return f;
}

}  // namespace bos

// Drops the gathered list; the check texts still stand in the requirements of their lines.
std::vector<BosLine> block_bos_lines(const BosInput& in) {
  std::vector<std::string> checks;
  return block_bos_lines(in, checks);
}

std::vector<BosLine> block_bos_lines(const BosInput& in, std::vector<std::string>& checks) {
  using namespace bos;
  const auto& d = in.design;
  const auto& panel = in.panel;
  std::vector<BosLine> lines;
  // Only a failed design without strings stops here. One marked ok with no strings goes on, which
  // is why later counts are raised to at least one.
  if (!d.ok && d.string_count == 0) return lines;

  const auto f = bos_figures(in);
  const double vr = f.cable_rating_v;
  // Metres for one polarity: 4 home runs over 20 m make 80 m.
  const double run_per_pole = static_cast<double>(std::max<std::uint64_t>(f.home_runs, 1)) * in.dc_run_m;
  const auto fuse = string_fuse_rating(panel);

  CableSizingInput cable;
  // Voltage drop is taken at the operating current Imp, while the design current below is based on
  // Isc and the fuse.
  cable.drop_current_a = f.multiplier * panel.imp;
  // The cable must carry the fuse that protects it.
  cable.design_current_a = std::max(f.multiplier * 1.25 * panel.isc, fuse.rating_a);
  // Uses the hot operating voltage when known, else the panels' nominal voltage in series, with 1
  // V as the least so that size_cable is not handed a zero.
  cable.voltage_v = d.vmp_hot > 0 ? d.vmp_hot : std::max(static_cast<double>(d.panels_per_string) * panel.vmp, 1.0);
  // Half of the longest string is added to the run: an 11.52 m string and a 20 m run give 25.76 m.
  cable.length_m = f.longest_string_m / 2 + in.dc_run_m;
  cable.max_drop_percent = 2;
  cable.min_size_mm2 = 4;
  cable.ambient_c = 60;  // a roof
  cable.grouped_circuits = f.grouped;
  cable.three_phase = false;
  cable.insulation_90c = true;
  const auto sized = size_cable(cable);

  std::string basis;
  if (f.pairs == 0)
    basis = fmt::format(
        "{} string{} × {} m, one conductor per run ({:.1f}% drop at {:.1f} A, {:.0f} °C roof, {} conductors, {} mm² min)",
        d.string_count, plural_suffix(d.string_count), plain_decimal(in.dc_run_m), sized.drop_percent,
        cable.drop_current_a, 60.0, f.grouped, 4);
  else
    basis = fmt::format(
        "{} home run{} ({} × 2-string Y-combined + {} single) × {} m, {} A/string ({:.1f}% drop, {:.0f} °C roof, {} "
        "conductors, {} mm² min)",
        f.home_runs, plural_suffix(f.home_runs), f.pairs, f.singles, plain_decimal(in.dc_run_m),
        plain_decimal(whole(panel.isc * 10) / 10), sized.drop_percent, 60.0, f.grouped, 4);
  std::string negative_basis = basis;
  // The return along the rows is on the negative cable only, so its basis explains why its
  // quantity is larger than the positive's.
  if (f.total_string_m > 0)
    negative_basis = fmt::format("{}, plus {:.1f} m back along {} from {} far end{}", basis, f.total_string_m,
                                 d.string_count == 1 ? std::string("the string")
                                                     : fmt::format("the {} strings", d.string_count),
                                 d.string_count == 1 ? "its" : "their", plural_suffix(d.string_count));

  const auto size_text = format_one_decimal_trimmed(sized.size_mm2);
  const auto cable_short = cable_check(cable.design_current_a, sized);
  // Builds both polarities from the same sizing, so they differ only in id, colour, prefix,
  // quantity and basis. A cable that is too small gives both lines the same check, recorded once.
  const auto string_cable = [&](const char* id, const char* colour, const char* prefix, std::uint64_t quantity,
                                std::string line_basis) {
    BomNeeds needs{{"circuit", "DC"},
                   {"cross_section_mm2", measured(sized.size_mm2)},
                   {"voltage_rating_v", measured(vr)},
                   {"current_rating_a", measured(whole(sized.ampacity_a))},
                   {"cores", count_value(1)},
                   {"colour", colour}};
    return bos_line(id, ComponentKind::cable, fmt::format("DC PV string cable, {}", colour),
                    checked_requirement(cable_short,
                                        fmt::format("{}{} mm² PV cable, ≥ {} V DC", prefix, size_text, plain_decimal(vr)),
                                        checks),
                    std::move(needs), quantity, "m", std::move(line_basis));
  };
  lines.push_back(string_cable("dc-string-cable-pos", "red", "Positive (+), ", whole_metres_up(run_per_pole), basis));
  // Each string's negative starts at the far end of its row, so that cable runs back along it.
  lines.push_back(string_cable("dc-string-cable-neg", "black", "Negative (−), ",
                               whole_metres_up(run_per_pole + f.total_string_m), negative_basis));

  // A branch carries two strings, so Isc 14 A gives 2 × 1.25 × 14 = 35 A and a 40 A rating.
  if (f.pairs > 0)
    lines.push_back(bos_line(
        "y-connectors", ComponentKind::other, "MC4 Y-branch connectors (2-to-1 pair)",
        checked_requirement(rating_check(2 * 1.25 * panel.isc),
                            fmt::format("MC4 2-to-1 branch pair, ≥ {} V DC", plain_decimal(vr)), checks),
        BomNeeds{{"connector_type", "MC4-Y"},
                 {"current_rating_a", measured(next_standard_rating(2 * 1.25 * panel.isc))},
                 {"voltage_rating_v", measured(vr)}},
        f.pairs, "pair",
        fmt::format("Parallels {} pair{} of strings on multi-string trackers before the roof run", f.pairs,
                    plural_suffix(f.pairs))));

  const bool breakers = in.string_protection == "breaker";
  const auto protected_strings = std::max<std::uint64_t>(d.string_count, 1);
  std::string tail;
  if (panel.max_series_fuse)
    tail = fmt::format(", within the module's {} A maximum series fuse", plain_decimal(*panel.max_series_fuse));
  // A message from the fuse choice takes the place of the requirement and of the rating check. Two
  // devices per string cover both legs, so a block without strings still lists 2.
  lines.push_back(bos_line(
      "string-protection", ComponentKind::protection, breakers ? "DC string MCBs" : "DC string fuses & holders",
      fuse.message ? fmt::format("Check: {}", *fuse.message)
                   : checked_requirement(rating_check(kStringFuseFactor * panel.isc),
                                         fmt::format("{} A {}, ≥ {} V DC, one in each leg (+ and −)",
                                                     plain_decimal(fuse.rating_a),
                                                     breakers ? "DC MCB" : "gPV fuse in holder", plain_decimal(vr)),
                                         checks),
      BomNeeds{{"device_type", breakers ? "DC MCB" : "gPV fuse"},
               {"circuit", "DC"},
               {"rating_a", measured(fuse.rating_a)},
               {"voltage_v", measured(vr)}},
      2 * protected_strings, "pcs",
      fmt::format("One per string ({} strings), both poles protected — {:.2f} A Isc × {} = {:.1f} A → {} A{}",
                  protected_strings, panel.isc, plain_decimal(kStringFuseFactor), kStringFuseFactor * panel.isc,
                  plain_decimal(fuse.rating_a), tail)));

  // With any pair in the block, all connectors are rated for two strings: Isc 14 A gives 35 A and
  // a 40 A rating, against 17.5 A and 20 A without pairs.
  const double mc4_current = f.multiplier * 1.25 * panel.isc;
  const double mc4_rating = next_standard_rating(mc4_current);
  const auto runs = std::max<std::uint64_t>(f.home_runs, 1);
  lines.push_back(bos_line("mc4-connectors", ComponentKind::other, "MC4 PV connectors (pair)",
                           checked_requirement(rating_check(mc4_current),
                                               fmt::format("MC4 IP67 pair, ≥ {} V DC, {:.0f} A", plain_decimal(vr),
                                                           mc4_rating),
                                               checks),
                           BomNeeds{{"connector_type", "MC4"},
                                    {"current_rating_a", measured(mc4_rating)},
                                    {"voltage_rating_v", measured(vr)}},
                           2 * runs, "pair",
                           fmt::format("{} home run{} × 2 (array tail & combiner/inverter entry)", f.home_runs,
                                       plural_suffix(f.home_runs))));

  // The order of these calls sets the order of the lines and of the checks, so moving one changes
  // both. The mounting builder asks for no checks.
  append_dc_combiner_lines(in, f, lines, checks);
  append_ac_output_lines(in, lines, checks);
  append_mounting_lines(in, lines);
  return lines;
}

}  // namespace pos::solar
