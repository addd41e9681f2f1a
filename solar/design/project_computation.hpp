#pragma once
// The engineering answer of one saved solar design: which panel and inverters, their datasheet
// values, the string design and balance-of-system lines of each inverter block, the battery, the
// array's kWp and yearly yield, the cable runs and the warnings to show. A design may describe
// its equipment by catalogue ids, by a sizing plan of built-in classes, by a drawn system with
// datasheets inline, or by a list of inverter blocks; all are accepted. Pure: no files, no state.
//   auto c = compute_project(design, materials, site.shading_loss, site.tariff);
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "solar/records/design_results.hpp"
#include "solar/records/materials.hpp"
#include "solar/records/project_design.hpp"

namespace pos::solar {

// None only when no panel can be chosen, no inverter can be found at all, or no block gets an
// inverter; every other problem is a warning or an issue of a block's string design.
// `shading_loss` is a percentage; `tariff` goes to the yield unchanged.
std::optional<ComputedProject> compute_project(const ProjectDesign& design, const std::vector<SolarMaterial>& materials,
                                               std::optional<double> shading_loss, std::optional<double> tariff);

// The catalogue material of that kind whose id is `key` (a leading "material:" dropped), carrying
// `spec` (the snapshot's, not the material's own).
std::optional<MaterialRef> find_material(std::string_view key, ComponentKind kind, const Json& spec,
                                         const std::vector<SolarMaterial>& materials);

// Equipment given with its datasheet inline: its id, else "saved:{kind word}:{label}"; the
// catalogue's name for that id when it has one, else the label.
MaterialRef material_from_inline_spec(const std::optional<std::string>& material_id, const std::string& label,
                                      const Json& spec, const std::vector<SolarMaterial>& materials,
                                      std::string_view kind_word);

}  // namespace pos::solar
