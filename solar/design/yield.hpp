#pragma once
// What a PV array of a given size produces month by month over a typical year of the home
// climate, how much of it a site limited to its own use can take, how the output falls over 25
// years, and what the used energy is worth at a tariff.
//   auto y = calculate_yield(YieldInput{.kwp = 10, .peak_sun_hours = 5.6});
#include <optional>

#include "solar/records/plan_inputs.hpp"
#include "solar/records/yield_records.hpp"

namespace pos::solar {

// Defaults where the input gives none: -0.29 %/°C, a tariff of 3.5, the usual seven losses, 1 %
// lost in the first year and 0.4 % a year after; no on-site limit.
YieldResult calculate_yield(const YieldInput& input);

// A panel's Pmax temperature coefficient as a yield takes it: power falls as a cell warms, so a
// positive one is a sign typed wrong and counts as absent, as does one not given or no number;
// `fallback` (%/°C) then.
double yield_temp_coeff_pmax(const std::optional<double>& given, double fallback = -0.29);

// The seven losses a yield assumes when it is given none.
LossBreakdown default_yield_losses();

}  // namespace pos::solar
