/*
 * Gathers the figures for a single-line diagram and writes them as JSON. single_line_diagram
 * builds the electrical model, groups it into blocks and flattens their strings into one list
 * beside the totals; sld_model_value then turns that model into a JSON value.
 */
#include "solar/design/single_line_diagram.hpp"

#include "print/print_text.hpp"
#include "solar/design/electrical_model.hpp"
#include "solar/design/system_blocks.hpp"
#include "solar/records/result_values.hpp"

namespace pos::solar {
namespace {

// Only the first inverter is asked. A missing, non-text or blank phase falls back to "single";
// other text is passed on trimmed but otherwise unchecked.
std::string first_inverter_phase(const SolarSystem& system) {
  if (system.inverters.empty()) return "single";
  const auto& spec = system.inverters.front().spec;
  if (!spec.is_object()) return "single";
  const auto it = spec.find("phase");
  if (it == spec.end() || !it->is_string()) return "single";
  auto phase = print::trim_unicode(it->get_ref<const std::string&>());
  return phase.empty() ? "single" : phase;
}

}  // namespace

SldModel single_line_diagram(const ProjectDesign& design, const std::vector<SolarMaterial>& materials) {
  const auto system = electrical_model(design, materials);
  const auto blocks = system_blocks(system, SiteConditions{18.0, 70.0, 5.6});

  SldModel out;
  // Strings follow block order, with their watts turned into kilowatts: 5500 W becomes 5.5.
  for (const auto& block : blocks.blocks)
    for (const auto& s : block.strings)
      out.strings.push_back({.ref = s.ref, .mppt = s.string.mppt, .panels = s.panels, .kwp = s.dc_watts / 1000});
  out.total_panels = blocks.panels;
  out.total_kwp = blocks.kwp;
  out.ac_kw = blocks.inverter_kw;
  out.phase = first_inverter_phase(system);
  out.system_type = design.system_type.value_or(SystemType::net_metering);
  if (design.plan && design.plan->battery)
    out.battery_kwh = static_cast<double>(design.plan->battery->count) * design.plan->battery->kwh;
  // The capacity comes from the plan alone, so a battery set directly in the design is flagged
  // here without adding to battery_kwh.
  out.has_battery = design.battery.has_value() || out.battery_kwh > 0;
  return out;
}

Json sld_model_value(const SldModel& model) {
  ValueRecordWriter w;
  w.put("acKw", model.ac_kw).put("batteryKwh", model.battery_kwh).put("hasBattery", model.has_battery);
  w.put("phase", model.phase);
  write_sld_string_nodes(w, model.strings);
  w.put("systemType", spelling(model.system_type)).put("totalKwp", model.total_kwp).put("totalPanels", model.total_panels);
  return w.take();
}

}  // namespace pos::solar
