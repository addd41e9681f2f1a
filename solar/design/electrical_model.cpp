/*
 * Turns a project design into the system of inverters and strings that can be drawn.
 * electrical_model returns a stored system as it is; failing that it picks the equipment from the
 * plan or the catalogue, has the strings checked or arranged, and passes the lot to
 * system_from_design, which builds the result. Gaps shrink the result instead of raising errors:
 * no inverter gives an empty system, no panel an inverter alone.
 */
#include "solar/design/electrical_model.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/util/text.hpp"
#include "solar/design/material_specs.hpp"
#include "solar/design/strings.hpp"

namespace pos::solar {
namespace {

// A catalogue datasheet the design can be built on gives all of these.
constexpr std::array<std::string_view, 8> kRequiredPanelKeys{"wp",  "vmp", "imp", "voc", "isc", "temp_coeff_voc",
                                                              "length_mm", "width_mm"};
constexpr std::array<std::string_view, 10> kRequiredInverterKeys{
    "kw", "mppt_count", "strings_per_mppt", "mppt_v_min", "mppt_v_max", "max_dc_v", "isc_per_mppt", "idc_per_mppt",
    "ac_nominal_a", "ac_max_a"};

template <std::size_t N>
bool spec_gives_all(const Json& spec, const std::array<std::string_view, N>& keys) {
  for (auto key : keys)
    if (!json_get(spec, key)) return false;
  return true;
}

// Phase is text, so it is checked apart from the keys json_get reads; any non-blank string passes.
bool spec_has_phase(const Json& spec) {
  if (!spec.is_object()) return false;
  const auto it = spec.find("phase");
  if (it == spec.end() || !it->is_string()) return false;
  return !is_blank(it->get_ref<const std::string&>());
}

const SolarMaterial* material_of_kind(const std::vector<SolarMaterial>& materials,
                                      const std::optional<std::string>& id, ComponentKind kind) {
  if (!id) return nullptr;
  // Both id and kind must agree, so a panel's id stored as the inverter finds nothing.
  for (const auto& m : materials)
    if (m.id == *id && m.kind == kind) return &m;
  return nullptr;
}

// An empty id becomes no material at all, so the system never refers to a material by an empty
// string.
std::optional<std::string> id_unless_empty(const std::string& id) {
  if (id.empty()) return std::nullopt;
  return id;
}

}  // namespace

SolarSystem system_from_design(const std::optional<EquipmentChoice>& panel,
                               const std::optional<EquipmentChoice>& inverter, const std::optional<DesignResult>& design,
                               std::uint64_t panel_count) {
  SolarSystem system;
  if (!inverter) return system;
  SystemInverter inv;
  inv.id = "inv-1";
  inv.label = inverter->label;
  inv.material_id = id_unless_empty(inverter->id);
  inv.spec = inverter->spec;
  system.inverters.push_back(std::move(inv));
  if (!panel || panel_count == 0) return system;

  SystemPanelRef ref;
  ref.label = panel->label;
  ref.material_id = id_unless_empty(panel->id);
  ref.spec = panel->spec;
  const auto string_of = [&](std::size_t n, std::uint64_t mppt, std::uint64_t in_series, std::uint64_t runs) {
    SystemString s;
    s.id = fmt::format("str-{}", n);
    s.inverter_id = "inv-1";
    s.mppt = mppt;
    s.panel = ref;
    s.wiring = runs > 1 ? "series-parallel" : "series";
    s.panels_in_series = in_series;
    s.parallel_runs = runs;
    return s;
  };
  if (design && !design->groups.empty()) {
    for (std::size_t i = 0; i < design->groups.size(); ++i) {
      // One group becomes one system string: 2 strings of 9 panels on tracker 2 give 9 in series,
      // 2 runs and series-parallel wiring. Ids count from 1 in group order.
      const auto& g = design->groups[i];
      system.strings.push_back(string_of(i + 1, g.mppt, g.panels_per_string, g.strings));
    }
  } else {
    // Shown whole even when no layout works, so the drawing still has the panels to rearrange.
    auto s = string_of(1, 1, panel_count, 1);
    system.strings.push_back(std::move(s));
  }
  return system;
}

SolarSystem electrical_model(const ProjectDesign& design, const std::vector<SolarMaterial>& materials) {
  if (design.system) return *design.system;
  std::optional<EquipmentChoice> panel;
  std::optional<EquipmentChoice> inverter;
  std::uint64_t panel_count = 0;
  if (design.plan) {
    const auto& plan = *design.plan;
    // The plan carries its own specs, so neither the catalogue nor the required keys are consulted
    // here. The prefixed key serves as the id and ends up as the system's material_id.
    panel = EquipmentChoice{"class:panel:" + plan.panel.key, plan.panel.label, plan.panel.spec};
    inverter = EquipmentChoice{"class:inverter:" + plan.inverter.key, plan.inverter.label, plan.inverter.spec};
    panel_count = plan.panel_count;
  } else {
    // A material lacking one required key is treated as if none were chosen.
    if (const auto* m = material_of_kind(materials, design.panel_material_id, ComponentKind::panel);
        m && spec_gives_all(m->spec, kRequiredPanelKeys))
      panel = EquipmentChoice{m->id, m->name, m->spec};
    // The label is the model where it is given and not empty, else the name.
    if (const auto* m = material_of_kind(materials, design.inverter_material_id, ComponentKind::inverter);
        m && spec_gives_all(m->spec, kRequiredInverterKeys) && spec_has_phase(m->spec))
      inverter = EquipmentChoice{m->id, m->model && !m->model->empty() ? *m->model : m->name, m->spec};
    panel_count = design.panel_count.value_or(0);
  }

  std::optional<DesignResult> strings;
  // Both specs are needed to work out strings; without them the result stays unset.
  if (panel && inverter) {
    const auto p = read_panel_spec(panel->spec);
    const auto i = read_inverter_spec(inverter->spec);
    const SiteConditions site{};  // drawn systems are always designed at 18 °C and 70 °C
    // A saved layout goes to the check with its trackers in their saved order; arrange_strings is
    // called only without one, and for at least one panel.
    if (design.layout) {
      std::vector<TrackerEntry> entries;
      for (const auto& t : design.layout->trackers) entries.push_back(TrackerEntry{t.strings, t.panels_per_string});
      strings = check_string_layout(p, i, panel_count, entries, site, false);
    } else if (panel_count > 0) {
      strings = arrange_strings(p, i, panel_count, site);
    }
  }
  // With strings unset or without groups, the panels come out as one series string on tracker 1.
  return system_from_design(panel, inverter, strings, panel_count);
}

}  // namespace pos::solar
