/*
 * Adds rails, clamps and earthing for one inverter to `lines`. Rows and rail pieces are summed
 * over the design's groups, and the clamp counts build on the rows. The earth conductor does not
 * depend on the groups, so it is added even when there are no rails.
 */
#include <cmath>

#include <fmt/format.h>

#include "solar/design/bos_figures.hpp"

namespace pos::solar::bos {

void append_mounting_lines(const BosInput& in, std::vector<BosLine>& lines) {
  const auto& d = in.design;
  constexpr double kRailPieceMm = 300;
  // Each string is one row of panels: two short rails under every panel and two more a row.
  std::uint64_t rows = 0;
  std::uint64_t rail_pieces = 0;
  // Groups are summed one by one because their string lengths may differ. Two strings of 10 panels
  // give 2 rows and 2 × 22 = 44 pieces, or 13.2 m of 300 mm rail.
  for (const auto& g : d.groups) {
    rows += g.strings;
    rail_pieces += g.strings * (2 * g.panels_per_string + 2);
  }
  // Without rail pieces the three mounting lines are left out together, so none appears with a
  // quantity of 0.
  if (!d.groups.empty() && rail_pieces > 0) {
    lines.push_back(bos_line(
        "mounting-rail", ComponentKind::mounting, fmt::format("Mounting rail ({:.0f} mm)", kRailPieceMm),
        fmt::format("{:.0f} mm roof rail to suit the roof sheet", kRailPieceMm),
        BomNeeds{{"length_mm", measured(kRailPieceMm)}}, rail_pieces, "pcs",
        fmt::format("{} row{} at 2 × panels + 2 each — {} m of rail in total", rows, plural_suffix(rows),
                    format_one_decimal_trimmed(static_cast<double>(rail_pieces) * kRailPieceMm / 1000))));
    lines.push_back(bos_line("mounting-end-clamp", ComponentKind::mounting, "End clamps",
                             "Side clamp to suit the module frame", BomNeeds{{"clamp_type", "end"}}, 4 * rows, "pcs",
                             fmt::format("4 per row × {} row{}", rows, plural_suffix(rows))));
    lines.push_back(bos_line("mounting-mid-clamp", ComponentKind::mounting, "Mid clamps",
                             "Mid clamp to suit the module frame", BomNeeds{{"clamp_type", "mid"}}, 2 * d.panels_used,
                             "pcs", fmt::format("2 per panel × {} panels", d.panels_used)));
  }

  // One conductor along both runs, without slack. The tiny subtraction keeps a sum a hair above 30
  // from becoming 31 m, while 30.5 still rounds up to 31; two zero lengths give 0.
  const double earth_m = std::ceil(in.dc_run_m + in.ac_run_m - 0.000001);
  lines.push_back(bos_line("earthing", ComponentKind::cable, "Earth conductor (green/yellow)",
                           fmt::format("{} mm² green/yellow PVC earth cable", 6),
                           BomNeeds{{"circuit", "earth"}, {"cross_section_mm2", measured(6)}, {"cores", count_value(1)}},
                           saturated_count(earth_m), "m",
                           "Bonds module frames, mounting rails, DC & AC SPDs, and inverter body to earth rod"));
  if (in.first_block)
    lines.push_back(bos_line("earth-electrode", ComponentKind::protection, "Copper earth electrode & clamp",
                             "Copper-bonded earth rod + clamp + inspection pit",
                             BomNeeds{{"device_type", "earth electrode"}}, 1, "pcs",
                             "Site earth electrode (< 10 Ω earth loop impedance)"));
}

}  // namespace pos::solar::bos
