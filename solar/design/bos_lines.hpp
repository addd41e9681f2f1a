#pragma once
// Everything one inverter block needs besides its panels and its inverter, as balance-of-system
// lines in a fixed order: the DC string cables, Y-branch connectors, string protection and MC4
// connectors; the DC combiner box (busbar comb, isolator, surge protection, enclosure, earth bar,
// glands, duct); the AC output (cable, breaker, surge protection, enclosure, glands); the rails,
// clamps and earthing. Each line states what the part must be rated for (its needs), how many
// are bought and, in its basis, how that quantity and rating were reached. Pure calculations.
//   auto lines = block_bos_lines(BosInput{.panel = p, .inverter = i, .design = d, ...});
#include <optional>
#include <string>
#include <vector>

#include "solar/records/bom_records.hpp"
#include "solar/records/enums.hpp"
#include "solar/records/equipment_specs.hpp"
#include "solar/records/string_design.hpp"

namespace pos::solar {

struct BosInput {
  std::string string_protection = "fuse";  // "breaker" for DC MCBs; anything else means fuses
  PanelSpec panel;
  InverterSpec inverter;
  DesignResult design;
  double dc_run_m = 20;  // one way, array to inverter
  double ac_run_m = 10;  // one way, inverter to board
  bool y_connectors = false;  // strings of one tracker may be paralleled in pairs on the roof
  bool first_block = true;    // the site's earth electrode comes with the first block only
  SystemType system_type = SystemType::net_metering;
};

// The standard protective-device ratings, 6 A to 400 A (17 of them): the smallest at least
// `amps`, 400 above that.
double next_standard_rating(double amps);
// The standard enclosure sizes, 4 to 72 modular ways (10 of them): the smallest at least
// `ways`, 72 above that.
std::uint64_t standard_enclosure_ways(std::uint64_t ways);
// One decimal without a trailing zero or point: 4.0 gives "4", 2.5 "2.5".
std::string format_one_decimal_trimmed(double value);

struct StringFuseChoice {
  double rating_a = 0;
  std::optional<std::string> message;  // asks the user to check the panel's datasheet

  bool operator==(const StringFuseChoice&) const = default;
};

// 1.56 × Isc up to the next standard rating, brought down to the module's maximum series fuse
// when a rating of at least 1.5 × Isc still fits under it.
StringFuseChoice string_fuse_rating(const PanelSpec& panel);

// The block's lines; none for a design that failed without a single string.
std::vector<BosLine> block_bos_lines(const BosInput& input);
// The same, with the checks its lines ask for in place of a requirement (a device above the
// largest standard rating, a current no standard cable carries), each once, in line order.
std::vector<BosLine> block_bos_lines(const BosInput& input, std::vector<std::string>& checks);

}  // namespace pos::solar
