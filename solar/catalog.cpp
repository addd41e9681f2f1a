/*
 * Builds the generic equipment lists from constant figures and answers the catalogue request with
 * them. Inverters come from a compact table, where inverter_class adds what the family fixes and
 * derives the AC currents and the PV limit from the rating; panels and batteries are written out
 * in full. run_catalog_data gathers these lists, the form fields of materials and utilities and
 * the system types into one JSON object. Nothing is cached or changed between calls.
 */
#include "solar/catalog.hpp"

#include <array>
#include <cmath>
#include <fmt/format.h>

#include "solar/bridge_arms.hpp"
#include "solar/records/form_fields.hpp"
#include "solar/records/materials.hpp"
#include "solar/records/quote_results.hpp"
#include "solar/tenths.hpp"

namespace pos::solar {
namespace {

// The family decides the key prefix, the label, the phase, the upper voltage limits and the line
// figure used for the AC current.
enum class InverterFamily { single_phase, three_phase_800, three_phase_1000 };

// The figures that differ from class to class; the family rule gives the rest.
struct InverterRow {
  InverterFamily family;
  // Must be a whole number, because keys and labels print it without decimals: a row of 7.5 would
  // be keyed as 8 and clash with the 8 kW class of its family.
  double kw;
  std::uint64_t mppt_count;
  std::uint64_t strings_per_mppt;
  double mppt_v_min;
  // In each row this figure is larger than idc_per_mppt, which follows it. Both are plain doubles
  // filled by position, so a swap would still compile.
  double isc_per_mppt;
  double idc_per_mppt;
};

// The rows stand in the order in which inverter_classes returns them. The same rating may occur in
// two families, such as 10 kW, since the key prefix keeps them apart: "1p-10" and "3p-lv-10".
constexpr std::array<InverterRow, 19> kInverterRows{{
    {InverterFamily::single_phase, 3, 1, 1, 150, 27, 18},
    {InverterFamily::single_phase, 5, 2, 1, 150, 27, 18},
    {InverterFamily::single_phase, 6, 2, 1, 150, 27, 18},
    {InverterFamily::single_phase, 8, 2, 2, 150, 34, 26},
    {InverterFamily::single_phase, 10, 3, 2, 150, 44, 26},
    {InverterFamily::three_phase_800, 5, 2, 1, 200, 30, 20},
    {InverterFamily::three_phase_800, 6, 2, 1, 200, 30, 20},
    {InverterFamily::three_phase_800, 8, 2, 1, 200, 30, 20},
    {InverterFamily::three_phase_800, 10, 2, 2, 200, 39, 26},
    {InverterFamily::three_phase_800, 12, 2, 2, 160, 39, 26},
    {InverterFamily::three_phase_800, 15, 2, 2, 160, 54, 36},
    {InverterFamily::three_phase_800, 20, 2, 2, 160, 54, 36},
    {InverterFamily::three_phase_1000, 25, 2, 2, 150, 39, 26},
    {InverterFamily::three_phase_1000, 30, 3, 2, 150, 54, 36},
    {InverterFamily::three_phase_1000, 40, 4, 2, 150, 55, 36},
    {InverterFamily::three_phase_1000, 50, 4, 2, 150, 55, 36},
    {InverterFamily::three_phase_1000, 60, 5, 2, 150, 55, 36},
    {InverterFamily::three_phase_1000, 75, 6, 2, 150, 55, 36},
    {InverterFamily::three_phase_1000, 100, 8, 2, 150, 55, 36},
}};

constexpr std::array<SystemTypeInfo, 3> kSystemTypes{{
    {SystemType::net_metering, "Net metering", "In parallel with the grid. Surplus PV exports; the battery never does."},
    {SystemType::grid_backup, "Grid backup, zero export",
     "The house runs from the inverter; the grid is its fallback. Nothing exports."},
    {SystemType::off_grid, "Off-grid", "No grid supply. The inverter is the house's only source."},
}};

// Expands one row into a full class. The switch sets what depends on the family, and the lines
// after it set what follows from the row in the same way for all three.
InverterClass inverter_class(const InverterRow& row) {
  InverterClass c;
  const auto kw = fmt::format("{:.0f}", row.kw);
  // Holds for both three-phase families; the single-phase case replaces it with 230.
  double line = 692.8203230275509;  // 400 V × √3
  switch (row.family) {
    case InverterFamily::single_phase:
      c.key = "1p-" + kw;
      c.label = kw + " kW single-phase hybrid inverter";
      c.spec.phase = "single";
      c.spec.mppt_v_max = 425;
      c.spec.max_dc_v = 500;
      line = 230;
      break;
    case InverterFamily::three_phase_800:
      c.key = "3p-lv-" + kw;
      c.label = kw + " kW three-phase hybrid inverter (800 V)";
      c.spec.phase = "three";
      c.spec.mppt_v_max = 650;
      c.spec.max_dc_v = 800;
      break;
    case InverterFamily::three_phase_1000:
      c.key = "3p-hv-" + kw;
      c.label = kw + " kW three-phase hybrid inverter (1000 V)";
      c.spec.phase = "three";
      c.spec.mppt_v_max = 850;
      c.spec.max_dc_v = 1000;
      break;
  }
  c.hybrid = true;
  c.spec.kw = row.kw;
  c.spec.mppt_count = row.mppt_count;
  c.spec.strings_per_mppt = row.strings_per_mppt;
  c.spec.mppt_v_min = row.mppt_v_min;
  c.spec.isc_per_mppt = row.isc_per_mppt;
  c.spec.idc_per_mppt = row.idc_per_mppt;
  // PV power may reach 1.6 times the rating, so a 10 kW class accepts 16000 W.
  c.spec.max_pv_w = 1600 * row.kw;
  // kW becomes W and is divided by the line figure: 5 kW single-phase gives 5000 / 230, about
  // 21.74 A.
  const double current = row.kw * 1000 / line;
  c.spec.ac_nominal_a = round_to_tenths(current);
  // Taken from the unrounded current so that rounding does not add up. For 10 kW three-phase,
  // 14.434 A gives 15.877 and so 15.9, where the rounded 14.4 would give 15.8.
  c.spec.ac_max_a = round_to_tenths(1.1 * current);
  return c;
}

// The figures are read by position, in the order of the assignments below, and the compiler cannot
// notice two that are exchanged. A quick check is that vmp times imp comes close to wp: 41.2 ×
// 10.93 is about 450 for the first class.
PanelClass panel_class(std::string key, std::string label, std::string technology, std::array<double, 11> f) {
  PanelSpec s;
  s.wp = f[0];
  s.voc = f[1];
  s.vmp = f[2];
  s.isc = f[3];
  s.imp = f[4];
  s.temp_coeff_voc = f[5];
  s.temp_coeff_pmax = f[6];
  s.temp_coeff_isc = f[7];
  s.length_mm = f[8];
  s.width_mm = f[9];
  return {std::move(key), std::move(label), std::move(technology), s};
}

}  // namespace

std::vector<PanelClass> panel_classes() {
  return {
      panel_class("mono-450", "450 W monocrystalline PERC module", "Mono PERC",
                  {450, 49.5, 41.2, 11.5, 10.93, -0.27, -0.35, 0.048, 2094, 1038}),
      panel_class("mono-550", "550 W monocrystalline PERC module", "Mono PERC",
                  {550, 49.9, 41.8, 13.95, 13.16, -0.27, -0.35, 0.048, 2278, 1134}),
      panel_class("topcon-590", "590 W N-type TOPCon module", "TOPCon",
                  {590, 51.3, 42.67, 14.63, 13.83, -0.24, -0.29, 0.04, 2278, 1134}),
      panel_class("topcon-620", "620 W N-type TOPCon module", "TOPCon",
                  {620, 52.5, 43.5, 15, 14.25, -0.24, -0.29, 0.04, 2382, 1134}),
  };
}

std::vector<InverterClass> inverter_classes() {
  std::vector<InverterClass> out;
  out.reserve(kInverterRows.size());
  for (const InverterRow& row : kInverterRows) out.push_back(inverter_class(row));
  return out;
}

// The label rounds the capacity, while the record carries the exact figure: 5.12 behind "5 kWh"
// and 10.24 behind "10 kWh".
std::vector<BatteryClass> battery_classes() {
  return {{"lfp-51v-5", "5 kWh 51.2 V LFP battery module", 5.12, 51.2, 16},
          {"lfp-51v-10", "10 kWh 51.2 V LFP battery module", 10.24, 51.2, 8}};
}

// Unlike the class lists, this is a view of constant data and copies nothing.
std::span<const SystemTypeInfo> system_types_info() { return kSystemTypes; }

// Neither parameter has a name because neither is used: the answer is the same for any request,
// and there is no reading step that could fail.
SolarOutcome run_catalog_data(std::string_view, Json) {
  Json answer = Json::object();
  answer["batteryClasses"] = write_battery_class(battery_classes());
  Json fields = Json::object();
  // Six component kinds get an entry. ComponentKind::other is not among them, so a reader of the
  // answer finds no field list for it.
  for (const auto& [name, kind] : {std::pair{"panel", ComponentKind::panel}, std::pair{"inverter", ComponentKind::inverter},
                                   std::pair{"battery", ComponentKind::battery}, std::pair{"cable", ComponentKind::cable},
                                   std::pair{"protection", ComponentKind::protection},
                                   std::pair{"mounting", ComponentKind::mounting}})
    fields[name] = write_material_spec_fields(material_spec_fields(kind));
  answer["fields"] = std::move(fields);
  answer["inverterClasses"] = write_inverter_class(inverter_classes());
  answer["panelClasses"] = write_panel_class(panel_classes());
  Json types = Json::array();
  // Each type is sent by its spelling as `value`, the form that names the enum value in JSON,
  // beside the two texts meant for display.
  for (const SystemTypeInfo& t : kSystemTypes)
    types.push_back(Json{{"description", t.description}, {"label", t.label}, {"value", spelling(t.value)}});
  answer["systemTypes"] = std::move(types);
  answer["utilityFields"] = Json{{"fenaka", write_utility_form_fields(utility_form_fields(ElectricUtility::fenaka))},
                                 {"stelco", write_utility_form_fields(utility_form_fields(ElectricUtility::stelco))}};
  return solar_answer(write_json_value_text(answer));
}

}  // namespace pos::solar
