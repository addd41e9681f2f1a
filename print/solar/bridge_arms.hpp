#pragma once
// The arms of the bridge's calculations, one per operation, each in the file of the workers it
// runs; the bridge's table points at them.
#include <string_view>

#include "print/solar/bridge.hpp"

namespace pos::solar {

SolarOutcome charge_for_arm(std::string_view op, Json request);        // "solar_charge_for"
SolarOutcome saving_for_arm(std::string_view op, Json request);        // "solar_saving_for"
SolarOutcome units_for_amount_arm(std::string_view op, Json request);  // "solar_units_for_amount"
SolarOutcome combine_bills_arm(std::string_view op, Json request);     // "solar_combine_bills"
SolarOutcome find_place_arm(std::string_view op, Json request);        // "solar_find_place"
SolarOutcome to_thaana_arm(std::string_view op, Json request);         // "solar_to_thaana"
SolarOutcome catalog_data_arm(std::string_view op, Json request);      // "solar_catalog_data": the request is not read
SolarOutcome plan_candidates_arm(std::string_view op, Json request);   // "solar_plan_candidates"
SolarOutcome plan_shortfall_arm(std::string_view op, Json request);    // "solar_plan_shortfall"
SolarOutcome size_from_usage_arm(std::string_view op, Json request);   // "solar_size_from_usage"
SolarOutcome estimate_home_arm(std::string_view op, Json request);     // "solar_estimate_home"
SolarOutcome scenarios_and_capacity_arm(std::string_view op, Json request);  // "solar_scenarios_and_capacity"

}  // namespace pos::solar
