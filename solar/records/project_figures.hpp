#pragma once
// The headline figures of a whole list of projects, by project id: what "solar_projects_sizes"
// answers. The figures of one design come from the design engine, passed in as a function so the
// map does not depend on the engine.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "solar/records/materials.hpp"
#include "solar/records/project_design.hpp"
#include "solar/records/quote_results.hpp"
#include "solar/records/string_design.hpp"

namespace pos::solar {

// The figures of one design (none when the project has no design) with the whole catalogue.
using DesignFiguresFn =
    std::function<ArrayEstimate(const std::optional<ProjectDesign>&, const std::vector<SolarMaterial>&)>;

// Project id to its figures as written by write_array_estimate. Ids compare as bytes; of
// entries sharing an id the one that came last in `projects` is kept. Never fails.
std::map<std::string, Json> project_figures_by_id(const std::vector<IdDesign>& projects,
                                                  const std::vector<SolarMaterial>& materials,
                                                  const DesignFiguresFn& design_figures);

// Appends the map as one compact object, members in key order ("{}" when empty).
void write_project_sizes_json(const std::map<std::string, Json>& sizes, std::string& out);

}  // namespace pos::solar
