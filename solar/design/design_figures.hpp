#pragma once
// The quick figures of a design for project lists and headers, without computing the project:
// its panels, its kWp (marked estimated when it rests on an assumed panel wattage) and its
// inverter kW, and the same as short value and caption pairs ("6.60" "kWp", "12" "panels").
#include <optional>
#include <vector>

#include "solar/records/materials.hpp"
#include "solar/records/project_design.hpp"
#include "solar/records/quote_results.hpp"

namespace pos::solar {

// Where a panel's wattage is unknown, the smallest catalogue panel's is assumed.
ArrayEstimate design_figures(const std::optional<ProjectDesign>& design, const std::vector<SolarMaterial>& materials);

// At most three: kWp, panels, inverter kW, each only when the design gives it.
std::vector<DesignFigure> figure_labels(const std::optional<ProjectDesign>& design,
                                        const std::vector<SolarMaterial>& materials);

}  // namespace pos::solar
