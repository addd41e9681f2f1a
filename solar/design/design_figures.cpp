/*
 * Takes one of two routes to the figures. A drawn system that has strings is summed string by
 * string; otherwise one wattage, from the chosen material or else the plan's snapshot, is
 * multiplied by one panel count. figure_labels formats what design_figures returns and shows only
 * what is there, which is why a zero kWp or inverter kW is left unset rather than stored as 0.
 */
#include "solar/design/design_figures.hpp"

#include <fmt/format.h>

#include "core/util/text.hpp"
#include "solar/design/material_specs.hpp"

namespace pos::solar {
namespace {

// The wattage assumed for a panel that gives none: the smallest catalogue panel's.
double fallback_panel_wp(const std::vector<SolarMaterial>& materials) {
  // Zero stands for none found yet, and is also the result when no panel gives a positive wattage.
  double least = 0;
  for (const auto& m : materials) {
    if (m.kind != ComponentKind::panel) continue;
    const auto wp = json_get(m.spec, "wp");
    if (wp && *wp > 0 && (least == 0 || *wp < least)) least = *wp;
  }
  return least;
}

const SolarMaterial* material_with_id(const std::optional<std::string>& id, const std::vector<SolarMaterial>& materials) {
  if (!id) return nullptr;
  for (const auto& m : materials)
    if (m.id == *id) return &m;
  return nullptr;
}

// The number under `key` of the material's spec, else of the plan's snapshot, else 0.
double spec_number(const SolarMaterial* material, const PlanSnap* snap, const char* key) {
  // A value present in the material's spec wins even when it is 0; the snapshot serves only for a
  // missing key or material.
  if (material)
    if (const auto v = json_get(material->spec, key)) return *v;
  if (snap)
    if (const auto v = json_get(snap->spec, key)) return *v;
  return 0;
}

ArrayEstimate drawn_system_figures(const SolarSystem& system, const std::vector<SolarMaterial>& materials) {
  ArrayEstimate f;
  const double fallback = fallback_panel_wp(materials);
  double watts = 0;
  bool assumed = false;
  for (const auto& s : system.strings) {
    const auto panels = s.panels_in_series * s.parallel_runs;
    const auto wp = json_get(s.panel.spec, "wp");
    double each = 0;
    if (wp && *wp > 0) {
      each = *wp;
    } else {
      each = fallback;
      // One such string marks the whole total as estimated: 10 panels of 550 W and 4 assumed at
      // 400 W give 7.1 kWp, estimated.
      assumed = true;
    }
    f.panel_count += panels;
    watts += static_cast<double>(panels) * each;
  }
  if (f.panel_count != 0 && watts > 0) {
    f.kwp = watts / 1000;
    f.estimated = assumed;
  }
  double kw = 0;
  for (const auto& inv : system.inverters) kw += json_get(inv.spec, "kw").value_or(0);
  if (kw > 0) f.inverter_kw = kw;
  return f;
}

}  // namespace

ArrayEstimate design_figures(const std::optional<ProjectDesign>& design, const std::vector<SolarMaterial>& materials) {
  if (!design) return ArrayEstimate{};
  // A drawn system with no strings yet falls through to the plan and the chosen materials, and its
  // inverters are not counted.
  if (design->system && !design->system->strings.empty()) return drawn_system_figures(*design->system, materials);

  ArrayEstimate f;
  const auto* plan = design->plan ? &*design->plan : nullptr;
  // An explicit count wins over the plan's, an explicit 0 included.
  f.panel_count = design->panel_count ? *design->panel_count : plan ? plan->panel_count : 0;
  const double own_wp = spec_number(material_with_id(design->panel_material_id, materials),
                                    plan ? &plan->panel : nullptr, "wp");
  const double kw = spec_number(material_with_id(design->inverter_material_id, materials),
                                plan ? &plan->inverter : nullptr, "kw");
  if (kw > 0) f.inverter_kw = kw;
  const double wp = own_wp > 0 ? own_wp : fallback_panel_wp(materials);
  if (f.panel_count != 0 && wp > 0) {
    f.kwp = wp * static_cast<double>(f.panel_count) / 1000;
    f.estimated = !(own_wp > 0);
  }
  return f;
}

std::vector<DesignFigure> figure_labels(const std::optional<ProjectDesign>& design,
                                        const std::vector<SolarMaterial>& materials) {
  const auto f = design_figures(design, materials);
  std::vector<DesignFigure> labels;
  // 12 panels of 550 W read "6.60", or "~6.60" when the wattage was assumed.
  if (f.kwp) labels.push_back(DesignFigure{"kWp", fmt::format("{}{:.2f}", f.estimated ? "~" : "", *f.kwp)});
  if (f.panel_count > 0)
    labels.push_back(DesignFigure{f.panel_count == 1 ? "panel" : "panels", std::to_string(f.panel_count)});
  if (f.inverter_kw) labels.push_back(DesignFigure{"kW inverter", plain_decimal(*f.inverter_kw)});
  return labels;
}

}  // namespace pos::solar
