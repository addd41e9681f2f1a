#pragma once
// The built-in 550 W module and 10 kW three-phase inverter as catalogue datasheets, and the
// design the balance-of-system and project tests share: 20 of those panels as one string of 10
// on each of the two trackers.
#include <string>

#include "core/json/json.hpp"
#include "solar/design/material_specs.hpp"
#include "solar/design/strings.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar::test {

inline constexpr const char* kMono550Spec =
    R"({"wp":550,"voc":49.9,"vmp":41.8,"isc":13.95,"imp":13.16,"temp_coeff_voc":-0.27,"temp_coeff_pmax":-0.35,
        "temp_coeff_isc":0.048,"length_mm":2278,"width_mm":1134})";
inline constexpr const char* kThreePhase10Spec =
    R"({"kw":10,"phase":"three","mppt_count":2,"strings_per_mppt":2,"mppt_v_min":200,"mppt_v_max":650,
        "max_dc_v":800,"isc_per_mppt":39,"idc_per_mppt":26,"max_pv_w":16000,"ac_nominal_a":14.4,"ac_max_a":15.9})";

// A 5 kW single-phase inverter with a 500 V DC ceiling, for designs of two kinds of block.
inline constexpr const char* kSinglePhase5Spec =
    R"({"kw":5,"phase":"single","mppt_count":2,"strings_per_mppt":1,"mppt_v_min":150,"mppt_v_max":425,
        "max_dc_v":500,"isc_per_mppt":27,"idc_per_mppt":18,"max_pv_w":8000,"ac_nominal_a":21.7,"ac_max_a":23.9})";

inline PanelSpec mono_550_panel() { return read_panel_spec(solar_json(kMono550Spec)); }
inline InverterSpec three_phase_10_inverter() { return read_inverter_spec(solar_json(kThreePhase10Spec)); }
inline DesignResult twenty_panel_design() {
  return arrange_strings(mono_550_panel(), three_phase_10_inverter(), 20, SiteConditions{});
}

}  // namespace pos::solar::test
