/*
 * Works out three candidate sections from one table of standard sizes, for the voltage drop, the
 * derated current and the caller's minimum, and takes the largest. size_cable finds the current's
 * candidate by asking derated_ampacity about one size after another, then asks it again for the
 * capacity it reports. Sizes and temperature steps must ascend, so that the first fit is the
 * smallest, and the capacity rows must follow the order of the sizes.
 */
#include "solar/design/cable_sizing.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace pos::solar {
namespace {

constexpr std::size_t kCableSizeCount = 15;
constexpr std::array<double, kCableSizeCount> kCableSizesMm2{1.5, 2.5, 4,  6,  10,  16,  25, 35,
                                                             50,  70,  95, 120, 150, 185, 240};

// Copper at 30 °C: 70 °C insulation three and two loaded, then 90 °C three and two loaded.
struct CapacityRow {
  double pvc_three;
  double pvc_two;
  double xlpe_three;
  double xlpe_two;
};
constexpr std::array<CapacityRow, kCableSizeCount> kCableCapacityA{{
    {17.5, 19.5, 20, 23},   {24, 27, 28, 31},       {32, 36, 37, 42},       {41, 46, 48, 54},
    {57, 63, 66, 75},       {76, 85, 88, 100},      {96, 112, 117, 133},    {119, 138, 144, 164},
    {144, 168, 175, 198},   {184, 213, 222, 253},   {223, 258, 269, 306},   {259, 299, 312, 354},
    {299, 344, 342, 407},   {341, 392, 384, 464},   {403, 461, 450, 546},
}};

struct AmbientStep {
  double up_to_c;
  double factor;
};
constexpr std::array<AmbientStep, 7> kPvcAmbient{{{30, 1.00}, {35, 0.94}, {40, 0.87}, {45, 0.79}, {50, 0.71},
                                                  {55, 0.61}, {60, 0.50}}};
constexpr std::array<AmbientStep, 11> kXlpeAmbient{{{30, 1.00}, {35, 0.96}, {40, 0.91}, {45, 0.87}, {50, 0.82},
                                                    {55, 0.76}, {60, 0.71}, {65, 0.65}, {70, 0.58}, {75, 0.50},
                                                    {80, 0.41}}};
// By circuits grouped together, from 1; six or more share the last.
constexpr std::array<double, 6> kGroupingFactor{1.00, 0.85, 0.79, 0.75, 0.73, 0.72};

template <std::size_t N>
double ambient_factor(const std::array<AmbientStep, N>& steps, double ambient_c) {
  // A step covers temperatures up to and including its bound, with nothing interpolated: PVC at 32
  // °C takes the 35 °C row, 0.94. Below 30 °C the factor stays 1.00.
  for (const auto& s : steps)
    if (s.up_to_c >= ambient_c) return s.factor;
  return steps.back().factor;  // hotter than the table: its last row
}

// The smallest standard size at least `mm2`; the largest when none is.
double standard_size_at_least(double mm2) {
  for (double s : kCableSizesMm2)
    if (s >= mm2) return s;
  return kCableSizesMm2.back();
}

}  // namespace

double derated_ampacity(double size_mm2, bool insulation_90c, std::uint64_t loaded_conductors, double ambient_c,
                        std::uint64_t grouped_circuits) {
  // A size that matches no standard one keeps this last row and so gets the capacity of 240 mm²;
  // it is not rounded to a neighbour.
  std::size_t row = kCableSizeCount - 1;
  for (std::size_t i = 0; i < kCableSizeCount; ++i)
    if (std::abs(kCableSizesMm2[i] - size_mm2) < 0.000001) {
      row = i;
      break;
    }
  const auto& c = kCableCapacityA[row];
  const bool three = loaded_conductors == 3;
  double amps = insulation_90c ? (three ? c.xlpe_three : c.xlpe_two) : (three ? c.pvc_three : c.pvc_two);
  amps *= insulation_90c ? ambient_factor(kXlpeAmbient, ambient_c) : ambient_factor(kPvcAmbient, ambient_c);
  // The index is the count less one, capped at the sixth entry: 2 circuits give 0.85, 9 give 0.72.
  // The guard keeps a count of 0 from wrapping round.
  if (grouped_circuits >= 2) amps *= kGroupingFactor[std::min<std::uint64_t>(grouped_circuits, 6) - 1];
  return amps;
}

CableSizing size_cable(const CableSizingInput& in) {
  // The conductor runs some 15 K above the air around it.
  const double rho = 0.0175 * (1 + 0.00393 * (in.ambient_c + 15 - 20));
  // Both wires of a single-phase run drop voltage, hence twice the one-way length; balanced
  // three-phase takes √3.
  const double route = in.three_phase ? 1.7320508075688772 : 2.0;
  const double drop_product = route * in.length_m * in.drop_current_a * rho;
  // The floor keeps the divisor above zero when the voltage or the limit is 0.
  const double allowed_v = std::max(in.max_drop_percent / 100 * in.voltage_v, 0.0001);
  // For 20 m single-phase at 10 A and 30 °C, drop_product is about 7.69; 1% of 230 V allows 2.3 V,
  // so 3.34 mm² is needed and 4 is taken.
  const double drop_size = standard_size_at_least(drop_product / allowed_v);
  const std::uint64_t loaded = in.three_phase ? 3 : 2;
  double ampacity_size = kCableSizesMm2.back();
  for (double s : kCableSizesMm2)
    if (derated_ampacity(s, in.insulation_90c, loaded, in.ambient_c, in.grouped_circuits) >= in.design_current_a) {
      ampacity_size = s;
      break;
    }
  const double min_size = standard_size_at_least(in.min_size_mm2);
  CableSizing out;
  out.size_mm2 = std::max({drop_size, ampacity_size, min_size});
  out.drop_percent = in.voltage_v > 0 ? drop_product / out.size_mm2 / in.voltage_v * 100 : 0;
  // The final size may be larger than the current alone needed, so its capacity is looked up
  // afresh.
  out.ampacity_a = derated_ampacity(out.size_mm2, in.insulation_90c, loaded, in.ambient_c, in.grouped_circuits);
  return out;
}

}  // namespace pos::solar
