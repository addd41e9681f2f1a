/*
 * Adds the AC output parts of one inverter to `lines`: cable, breaker, surge protection, enclosure
 * and glands. The phase count comes first and fixes volts, poles and cores. The highest output
 * current then picks the breaker, and the breaker's rating sizes the cable through size_cable. The
 * sized cable is quoted in both the cable and the breaker line, so the sizing has to finish before
 * either is built.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/util/text.hpp"
#include "solar/design/bos_figures.hpp"

namespace pos::solar::bos {

void append_ac_output_lines(const BosInput& in, std::vector<BosLine>& lines, std::vector<std::string>& checks) {
  const auto& inv = in.inverter;
  // Only a phase text starting with "three", in upper or lower case, counts as three-phase; an
  // empty or other text takes the single-phase figures of 230 V, 2 poles and 3 cores.
  const bool three = inverter_three_phase(inv);
  const std::uint64_t volts = three ? 400 : 230;
  const std::uint64_t poles = three ? 4 : 2;
  const std::uint64_t cores = three ? 5 : 3;
  // A backed-up system runs one cable from the grid and one to the backed-up loads.
  const bool backup = in.system_type == SystemType::grid_backup;
  const std::uint64_t runs = backup ? 2 : 1;
  // Without a datasheet maximum the current is worked out from the power plus 10%: 10 kW
  // three-phase gives 11000 / (1.732 × 400) = 15.9 A, 5 kW single-phase 5500 / 230 = 23.9 A.
  const double max_out_a = inv.ac_max_a > 0 ? inv.ac_max_a
                           : three ? inv.kw * 1000 * 1.1 / (std::sqrt(3.0) * static_cast<double>(volts))
                                   : inv.kw * 1000 * 1.1 / static_cast<double>(volts);
  const double breaker = next_standard_rating(max_out_a);
  // Voltage drop is judged at the nominal current when the inverter states one, while the breaker
  // and the cable's ampacity follow the maximum.
  const double drop_current = inv.ac_nominal_a ? *inv.ac_nominal_a : max_out_a;

  CableSizingInput cable;
  cable.drop_current_a = drop_current;
  cable.design_current_a = breaker;  // the cable must carry the breaker's rating
  cable.voltage_v = static_cast<double>(volts);
  cable.length_m = in.ac_run_m;
  cable.max_drop_percent = 1.5;
  cable.min_size_mm2 = 6;
  cable.ambient_c = 40;
  cable.grouped_circuits = 1;
  cable.three_phase = three;
  cable.insulation_90c = false;
  const auto sized = size_cable(cable);
  const auto size_text = format_one_decimal_trimmed(sized.size_mm2);

  // The 10% slack is added before rounding up, over both runs together: 12 m gives 13.2, so 14 m,
  // and with backup 26.4, so 27 m. A run of zero length still orders 1 m.
  const double metres = std::ceil(static_cast<double>(runs) * 1.1 * in.ac_run_m);
  const std::uint64_t quantity = std::max<std::uint64_t>(saturated_count(metres), 1);
  lines.push_back(bos_line(
      "ac-cable", ComponentKind::cable, fmt::format("AC {}-core cable", cores),
      checked_requirement(cable_check(cable.design_current_a, sized),
                          fmt::format("{}-core {} mm² copper cable", cores, size_text), checks),
      BomNeeds{{"circuit", "AC"},
               {"cross_section_mm2", measured(sized.size_mm2)},
               {"voltage_rating_v", count_value(three ? 450 : 300)},
               {"current_rating_a", measured(whole(sized.ampacity_a))},
               {"cores", count_value(cores)}},
      quantity, "m",
      backup ? fmt::format("GRID + LOAD runs: 2 × {} m + 10% slack ({:.1f}% drop at {:.1f} A, {} °C)",
                           plain_decimal(in.ac_run_m), sized.drop_percent, drop_current, 40)
             : fmt::format("{} m + 10% slack ({:.1f}% drop at {:.1f} A, {} °C, {} mm² min)", plain_decimal(in.ac_run_m),
                           sized.drop_percent, drop_current, 40, 6)));

  // rating_check gets the current and not `breaker`, because next_standard_rating stops at 400 A
  // and its result could never show that the current was higher.
  lines.push_back(bos_line("ac-breaker", ComponentKind::protection, "AC output breaker",
                           checked_requirement(rating_check(max_out_a),
                                               fmt::format("{} A, {}-pole AC MCB/RCBO", plain_decimal(breaker), poles),
                                               checks),
                           BomNeeds{{"device_type", "MCB"},
                                    {"circuit", "AC"},
                                    {"rating_a", measured(breaker)},
                                    {"poles", count_value(poles)},
                                    {"voltage_v", count_value(volts)}},
                           1, "pcs",
                           fmt::format("{:.1f} A max AC output → next rating {} A; the {} mm² cable carries {:.1f} A",
                                       max_out_a, plain_decimal(breaker), size_text, sized.ampacity_a)));

  lines.push_back(bos_line("ac-spd", ComponentKind::protection, "AC surge protection (Type II)",
                           fmt::format("Type II AC SPD, {}-pole, Imax 40 kA", poles),
                           BomNeeds{{"device_type", "SPD"},
                                    {"circuit", "AC"},
                                    {"voltage_v", count_value(three ? 400 : 275)},
                                    {"imax_ka", count_value(40)},
                                    {"poles", count_value(poles)}},
                           1, "pcs",
                           "Protects inverter AC port and main distribution board against switching & grid surges"));

  // Two groups of `poles` modules, for breaker and surge protection, and two more, with a quarter
  // spare: 4 poles need 10 × 1.25 = 12.5, so 13 ways and an 18-way box; 2 poles need 7.5, so 8
  // ways and an 8-way box.
  const auto ways_needed = static_cast<std::uint64_t>(std::ceil(static_cast<double>(2 * poles + 2) * 1.25));
  const auto enclosure = standard_enclosure_ways(ways_needed);
  lines.push_back(bos_line("ac-enclosure", ComponentKind::other, "AC protection enclosure",
                           fmt::format("{}-way IP65 distribution enclosure", enclosure),
                           BomNeeds{{"circuit", "AC"}, {"ways", count_value(enclosure)}, {"ip", "IP65"}}, 1, "pcs",
                           fmt::format("Houses AC breaker and {}-pole AC SPD + neutral/earth bars", poles)));
  // An entry and an exit for each cable run and one for earth: 3 glands, or 5 with backup.
  lines.push_back(bos_line("ac-glands", ComponentKind::other, "AC cable glands", "M25 / M32 IP68 cable gland",
                           BomNeeds{{"ip", "IP68"}}, 2 * runs + 1, "pcs",
                           "Incomer, outgoing, and earth gland entries at AC enclosure"));
}

}  // namespace pos::solar::bos
