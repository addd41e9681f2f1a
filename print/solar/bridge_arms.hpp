#pragma once
// The arms of the solar bridge's dispatch table, each in the file of the calculations it runs.
#include <string_view>

#include "print/solar/bridge.hpp"

namespace pos::solar {

// print/solar/design_arms.cpp
SolarOutcome run_design_array(std::string_view op, Json request);
SolarOutcome run_calculate_yield(std::string_view op, Json request);

// print/solar/project_arms.cpp
SolarOutcome run_compute_project(std::string_view op, Json request);
SolarOutcome run_project_figures(std::string_view op, Json request);
SolarOutcome run_projects_sizes(std::string_view op, Json request);

// print/solar/offer_arms.cpp
SolarOutcome run_match_package(std::string_view op, Json request);
SolarOutcome run_import_material(std::string_view op, Json request);
SolarOutcome run_check_quotation(std::string_view op, Json request);
SolarOutcome run_installment_quote(std::string_view op, Json request);
SolarOutcome run_bom_quote(std::string_view op, Json request);

}  // namespace pos::solar
