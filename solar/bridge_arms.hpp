/*
 * Declares the calculation arms that the dispatch table in solar/bridge.cpp points to. All share
 * the SolarArm signature, so their addresses fit the table directly, and each run_ name stands in
 * the row of the same name with solar_ in front: run_charge_for answers solar_charge_for. An arm
 * receives the request by value and owns it. Declaring an arm here does not make it callable; it
 * also needs a row, placed by the length of its name. Paper arms are not declared here, nor are
 * run_build_proposal and run_supply_agreement_source, which the table names as well.
 */
#pragma once
// The arms of the solar bridge's dispatch table, each in the file of the calculations it runs.
#include <string_view>

#include "solar/bridge.hpp"

namespace pos::solar {

// solar/design_arms.cpp
SolarOutcome run_design_array(std::string_view op, Json request);
SolarOutcome run_calculate_yield(std::string_view op, Json request);

// solar/project_arms.cpp
SolarOutcome run_compute_project(std::string_view op, Json request);
SolarOutcome run_project_figures(std::string_view op, Json request);
SolarOutcome run_projects_sizes(std::string_view op, Json request);

// solar/offer_arms.cpp
SolarOutcome run_match_package(std::string_view op, Json request);
SolarOutcome run_import_material(std::string_view op, Json request);
SolarOutcome run_check_quotation(std::string_view op, Json request);
SolarOutcome run_installment_quote(std::string_view op, Json request);
SolarOutcome run_bom_quote(std::string_view op, Json request);

// solar/tariff_arms.cpp
SolarOutcome run_charge_for(std::string_view op, Json request);
SolarOutcome run_saving_for(std::string_view op, Json request);
SolarOutcome run_units_for_amount(std::string_view op, Json request);
SolarOutcome run_combine_bills(std::string_view op, Json request);

// solar/bill_text.cpp
SolarOutcome run_parse_bill(std::string_view op, Json request);

// solar/places.cpp
SolarOutcome run_find_place(std::string_view op, Json request);

// solar/documents.cpp
SolarOutcome run_to_thaana(std::string_view op, Json request);

// solar/documents/utility_forms.cpp
SolarOutcome run_autofill_net_metering(std::string_view op, Json request);

// solar/planning.cpp
SolarOutcome run_estimate_home(std::string_view op, Json request);
SolarOutcome run_scenarios_and_capacity(std::string_view op, Json request);

// solar/catalog.cpp: the request is not read
SolarOutcome run_catalog_data(std::string_view op, Json request);

// solar/design/electrical_page.cpp
SolarOutcome run_electrical_and_sld(std::string_view op, Json request);

// solar/sizing.cpp
SolarOutcome run_plan_candidates(std::string_view op, Json request);
SolarOutcome run_plan_shortfall(std::string_view op, Json request);
SolarOutcome run_size_from_usage(std::string_view op, Json request);

}  // namespace pos::solar
