#pragma once
// Candidate systems for a target size and a first system sized from a month's units: every panel
// class paired with every inverter class that may carry it, the panels strung by the string
// designer, a battery bank where backup is wanted, each pairing explained and scored; and, when
// none fits, one sentence saying why.
//   auto plans = plan_candidates(PlanInput{.target_kw = 6});    // best first
//   auto sized = size_from_usage(SizeInput{.units_per_month = 600});
#include <optional>
#include <string>
#include <vector>

#include "solar/records/bill_results.hpp"
#include "solar/records/design_outputs.hpp"
#include "solar/records/plan_inputs.hpp"

namespace pos::solar {

// One supply phase carries this many kW of panels at most.
inline constexpr double kSinglePhaseLimitKw = 8;

std::vector<DesignOption> plan_candidates(const PlanInput& input);
std::string plan_shortfall(const PlanInput& input);
// The bank that wastes least for `backup_kwh`; none without backup or when no class stacks enough.
std::optional<BatteryOption> choose_battery(const std::vector<BatteryClass>& classes, double backup_kwh,
                                            double array_kwp);

UsageSizing size_from_usage(const SizeInput& input);

}  // namespace pos::solar
