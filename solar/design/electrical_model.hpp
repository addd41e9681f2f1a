#pragma once
// The drawn system of a single-inverter design: a system drawn or stored earlier is kept as it
// is; otherwise it is derived from the chosen panel and inverter (built-in classes of the plan, or
// catalogue materials whose datasheets are complete) and their string design at 18 °C and 70 °C.
// Missing equipment gives a smaller system, never a failure. (The system records are plain
// values: a copy of one is independent of it.)
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "solar/records/designed_system.hpp"
#include "solar/records/materials.hpp"
#include "solar/records/project_design.hpp"
#include "solar/records/string_design.hpp"

namespace pos::solar {

// A panel or inverter as the model takes it: "class:panel:{key}" for a built-in class, else the
// material's id.
struct EquipmentChoice {
  std::string id;
  std::string label;
  Json spec;
};

SolarSystem electrical_model(const ProjectDesign& design, const std::vector<SolarMaterial>& materials);

// One inverter "inv-1" with a string per group of the design; without groups (no design, or a
// failed one) a single string of all the panels on tracker 1. No inverter: an empty system.
SolarSystem system_from_design(const std::optional<EquipmentChoice>& panel,
                               const std::optional<EquipmentChoice>& inverter, const std::optional<DesignResult>& design,
                               std::uint64_t panel_count);

}  // namespace pos::solar
