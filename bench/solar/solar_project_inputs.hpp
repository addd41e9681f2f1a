#pragma once
// The project the solar benchmarks compute at shop size: a drawn system of 500 panels of 550 W in
// 30 strings on five 50 kW inverters with a battery, and a catalogue of 2,000 materials with the
// equipment last, so every lookup walks the whole list.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "solar/records/materials.hpp"
#include "solar/records/project_design.hpp"

namespace pos::solar::bench {

inline SolarMaterial five_block_material(std::string id, ComponentKind kind, Json spec) {
  SolarMaterial m;
  m.id = std::move(id);
  m.kind = kind;
  m.name = m.id + " name";
  m.spec = std::move(spec);
  return m;
}

inline std::vector<SolarMaterial> five_block_catalogue() {
  std::vector<SolarMaterial> list;
  for (int i = 0; i < 1997; ++i)
    list.push_back(five_block_material(fmt::format("cable-{}", i), ComponentKind::cable,
                                       Json{{"cross_section_mm2", 6}, {"cores", 1}}));
  list.push_back(five_block_material("panel-550", ComponentKind::panel,
                                     Json{{"wp", 550}, {"voc", 49.9}, {"vmp", 41.8}, {"isc", 13.95}, {"imp", 13.16},
                                          {"temp_coeff_voc", -0.27}, {"temp_coeff_pmax", -0.35},
                                          {"temp_coeff_isc", 0.048}, {"length_mm", 2278}, {"width_mm", 1134}}));
  list.push_back(five_block_material("inverter-50", ComponentKind::inverter,
                                     Json{{"kw", 50}, {"phase", "three"}, {"mppt_count", 4}, {"strings_per_mppt", 2},
                                          {"mppt_v_min", 150}, {"mppt_v_max", 850}, {"max_dc_v", 1000},
                                          {"isc_per_mppt", 55}, {"idc_per_mppt", 36}, {"max_pv_w", 80000},
                                          {"ac_nominal_a", 72.2}, {"ac_max_a", 79.4}}));
  list.push_back(five_block_material("battery-5", ComponentKind::battery, Json{{"kwh", 5}}));
  return list;
}

// Five inverters, each with six strings (17, 17, 17, 17, 16, 16 panels) on its four trackers.
inline ProjectDesign five_block_design() {
  ProjectDesign d;
  SolarSystem system;
  const std::uint64_t lengths[] = {17, 17, 17, 17, 16, 16};
  const std::uint64_t trackers[] = {1, 1, 2, 2, 3, 4};
  for (int k = 1; k <= 5; ++k) {
    SystemInverter inv;
    inv.id = fmt::format("inv-{}", k);
    inv.label = fmt::format("Roof {}", k);
    inv.material_id = "inverter-50";
    system.inverters.push_back(inv);
    for (int s = 0; s < 6; ++s) {
      SystemString str;
      str.id = fmt::format("str-{}-{}", k, s + 1);
      str.inverter_id = inv.id;
      str.mppt = trackers[s];
      str.panel.material_id = "panel-550";
      str.panel.label = "550 W";
      str.panels_in_series = lengths[s];
      system.strings.push_back(str);
    }
  }
  d.system = std::move(system);
  d.battery_material_id = "battery-5";
  d.battery_count = 4;
  return d;
}

}  // namespace pos::solar::bench
