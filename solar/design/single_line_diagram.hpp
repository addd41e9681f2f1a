#pragma once
// The single-line diagram of a design: every string on its tracker, block by block, the system's
// totals, the first inverter's phase, the kind of system and its battery. Worked at the fixed
// design site (18 °C, 70 °C, 5.6 h), never a request's, so the drawing matches the checks.
#include <cstdint>
#include <string>
#include <vector>

#include "solar/records/enums.hpp"
#include "solar/records/materials.hpp"
#include "solar/records/project_design.hpp"
#include "solar/records/string_design.hpp"

namespace pos::solar {

struct SldModel {
  std::vector<SldStringNode> strings;
  std::string phase = "single";
  std::uint64_t total_panels = 0;
  double total_kwp = 0;
  double ac_kw = 0;
  double battery_kwh = 0;
  bool has_battery = false;
  SystemType system_type = SystemType::net_metering;

  bool operator==(const SldModel&) const = default;
};

// Never fails: a design whose model holds no inverter gives no nodes, zero totals and "single".
SldModel single_line_diagram(const ProjectDesign& design, const std::vector<SolarMaterial>& materials);

// The object under "sldModel", keys in byte order; a number that is not finite as null.
Json sld_model_value(const SldModel& model);

}  // namespace pos::solar
