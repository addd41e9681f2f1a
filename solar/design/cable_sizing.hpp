#pragma once
// The cross-section of one copper cable run: the smallest standard size that keeps the voltage
// drop within its limit, carries the design current once derated for the ambient temperature and
// for the circuits grouped with it, and is not below the caller's minimum. The result says the
// drop and the derated capacity at the chosen size, so the lines that use it can explain it.
//   auto c = size_cable(CableSizingInput{.drop_current_a = 13.16, ...});
#include <cstdint>

namespace pos::solar {

struct CableSizingInput {
  double drop_current_a = 0;    // the current the drop is worked out at
  double design_current_a = 0;  // what the cable must carry after derating
  double voltage_v = 0;         // the drop percentage is of this
  double length_m = 0;          // one way
  double max_drop_percent = 0;
  double min_size_mm2 = 0;
  double ambient_c = 30;
  std::uint64_t grouped_circuits = 1;
  bool three_phase = false;
  bool insulation_90c = false;  // PV cable; otherwise PVC (70 °C)
};

struct CableSizing {
  double size_mm2 = 0;
  double drop_percent = 0;
  double ampacity_a = 0;  // derated, at `size_mm2`

  bool operator==(const CableSizing&) const = default;
};

// The capacity of a standard size (1.5 to 240 mm²) after the ambient and grouping factors.
// Three loaded conductors use the three-loaded column; any other count the two-loaded one.
double derated_ampacity(double size_mm2, bool insulation_90c, std::uint64_t loaded_conductors, double ambient_c,
                        std::uint64_t grouped_circuits);

// Never fails: a current or a drop beyond the largest size gives 240 mm², and so does a minimum
// above it.
CableSizing size_cable(const CableSizingInput& input);

}  // namespace pos::solar
