/*
 * Turns a saved design into its computed engineering answer. compute_project picks one panel for
 * the whole array, splits the design into blocks with one inverter each, then runs string design
 * and balance-of-system lines block by block. Yield is worked out once, from the summed kWp of the
 * blocks that got an inverter. The helpers settle which source wins when a design describes the
 * same equipment in several ways, with a sizing plan generally ahead of drawn or catalogue data.
 */
#include "solar/design/project_computation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "solar/design/bos_lines.hpp"
#include "solar/design/material_specs.hpp"
#include "solar/design/run_lengths.hpp"
#include "solar/design/strings.hpp"
#include "solar/design/yield.hpp"

namespace pos::solar {
namespace {

// Bounds the tracker list built from a drawing, whose length otherwise follows the largest tracker
// number found in the data.
constexpr std::uint64_t kMostDrawnTrackers = 32;

// One inverter's share of the design, before it is computed.
struct DesignBlock {
  std::string id;
  std::optional<std::string> material_id;
  // block_inverter tries the plan first, then the inline inverter, then material_id.
  std::optional<PlanSnap> plan;
  std::optional<MaterialRef> inline_inverter;
  // Without a layout, compute_project lets arrange_strings choose the strings; with one, that
  // layout is only checked.
  std::optional<std::vector<TrackerEntry>> layout;
  std::uint64_t panel_count = 0;
  // Set only for a layout read from a drawing, and passed on to check_string_layout.
  bool check_by_current = false;
};

bool non_empty_object(const Json& value) { return value.is_object() && !value.empty(); }

// The first material with this id, of whatever kind, carrying the catalogue's own spec.
// find_material differs on both points: it also matches the kind and keeps the caller's spec.
std::optional<MaterialRef> material_by_id(std::string_view id, const std::vector<SolarMaterial>& materials) {
  for (const auto& m : materials)
    if (m.id == id) return MaterialRef{m.id, m.name, m.spec};
  return std::nullopt;
}

// Always gives a material. A plan key that is not in the catalogue is taken as a built-in class,
// so key "x" for a panel gets the id "class:panel:x" with the snapshot's label and spec.
MaterialRef class_or_material(const PlanSnap& snap, ComponentKind kind, std::string_view kind_word,
                              const std::vector<SolarMaterial>& materials) {
  if (auto found = find_material(snap.key, kind, snap.spec, materials)) return std::move(*found);
  return MaterialRef{fmt::format("class:{}:{}", kind_word, snap.key), snap.label, snap.spec};
}

std::vector<TrackerEntry> tracker_entries(const LayoutOverride& layout) {
  std::vector<TrackerEntry> entries;
  entries.reserve(layout.trackers.size());
  for (const auto& t : layout.trackers) entries.push_back(TrackerEntry{t.strings, t.panels_per_string});
  return entries;
}

// 12 panels in series with 2 parallel runs count as 24.
std::uint64_t drawn_panels(const SystemString& s) { return s.panels_in_series * s.parallel_runs; }

// One panel type serves the whole design. The plan wins, then the first drawn string with a filled
// inline spec, even if it is not the first string. Failing both, a catalogue id is looked up: the
// first string's if it has one, else the design's own.
std::optional<MaterialRef> choose_panel(const ProjectDesign& design, const std::vector<SolarMaterial>& materials) {
  if (design.plan) return class_or_material(design.plan->panel, ComponentKind::panel, "panel", materials);
  if (design.system)
    for (const auto& s : design.system->strings)
      if (non_empty_object(s.panel.spec))
        return material_from_inline_spec(s.panel.material_id, s.panel.label, s.panel.spec, materials, "panel");
  std::optional<std::string> id;
  if (design.system && !design.system->strings.empty() && design.system->strings.front().panel.material_id)
    id = design.system->strings.front().panel.material_id;
  else
    id = design.panel_material_id;
  if (!id) return std::nullopt;
  return material_by_id(*id, materials);
}

// An early test that lets compute_project stop before any block is built. It does not choose the
// inverter: block_inverter does that for each block and can still come back empty, which is why
// compute_project checks again for an empty result.
bool inverter_can_be_found(const ProjectDesign& design, const std::vector<SolarMaterial>& materials) {
  if (design.plan) return true;
  if (design.system)
    for (const auto& inv : design.system->inverters)
      if (non_empty_object(inv.spec)) return true;
  std::optional<std::string> id;
  if (design.system && !design.system->inverters.empty() && design.system->inverters.front().material_id)
    id = design.system->inverters.front().material_id;
  else
    id = design.inverter_material_id;
  return id && material_by_id(*id, materials).has_value();
}

// The plan's count wins. Otherwise the drawn strings are added up, and the typed panel_count is
// used only when that sum is 0.
std::uint64_t panel_total(const ProjectDesign& design) {
  if (design.plan) return design.plan->panel_count;
  std::uint64_t total = 0;
  if (design.system)
    for (const auto& s : design.system->strings) total += drawn_panels(s);
  return total != 0 ? total : design.panel_count.value_or(0);
}

DesignBlock system_inverter_block(const ProjectDesign& design, std::size_t k, std::uint64_t total,
                                  const std::vector<SolarMaterial>& materials) {
  const auto& system = *design.system;
  const auto& inv = system.inverters[k];
  const auto& first_id = system.inverters.front().id;
  // Strings drawn without an inverter belong to the first one.
  const auto key_of = [&](const SystemString& s) -> const std::string& {
    return s.inverter_id.empty() ? first_id : s.inverter_id;
  };
  // An inverter without an id takes its trackers from the strings of the first inverter's id.
  const auto& layout_id = inv.id.empty() ? first_id : inv.id;
  std::uint64_t own_total = 0;
  std::uint64_t trackers = 0;
  for (const auto& s : system.strings) {
    if (key_of(s) == inv.id) own_total += drawn_panels(s);
    // Tracker numbers count from 1, so the highest one seen is also the number of entries needed;
    // 0 means the string is on no tracker.
    if (key_of(s) == layout_id) trackers = std::max(trackers, s.mppt);
  }
  trackers = std::min(trackers, kMostDrawnTrackers);
  std::vector<TrackerEntry> entries(trackers);
  for (const auto& s : system.strings) {
    // The upper check keeps the index below inside the list, since the cap may have left it
    // shorter than the highest tracker number.
    if (key_of(s) != layout_id || s.mppt == 0 || s.mppt > trackers) continue;
    auto& e = entries[s.mppt - 1];
    // A series string is one string whatever its runs; otherwise each run is one.
    e.strings += s.wiring == "series" ? 1 : std::max<std::uint64_t>(s.parallel_runs, 1);
    // An entry holds one string length, so the longest wins. On one tracker, a series string of 10
    // and a string of 12 with wiring other than "series" and 2 runs give 3 strings of 12.
    e.panels_per_string = std::max(e.panels_per_string, s.panels_in_series);
  }

  DesignBlock b;
  b.id = inv.id.empty() ? fmt::format("block-{}", k + 1) : inv.id;
  b.material_id = inv.material_id;
  if (non_empty_object(inv.spec))
    b.inline_inverter = material_from_inline_spec(inv.material_id, inv.label, inv.spec, materials, "inverter");
  // With no drawn panels of its own, the first inverter takes the whole total, which covers a
  // count that was typed and not drawn. Later inverters stay at their own sum, even at 0.
  b.panel_count = k == 0 && own_total == 0 ? total : own_total;
  // The design's layout override applies to the first inverter alone and replaces what was drawn
  // for it.
  if (k == 0 && design.layout) {
    b.layout = tracker_entries(*design.layout);
    b.check_by_current = false;
  } else if (!entries.empty()) {
    b.layout = std::move(entries);
    b.check_by_current = true;
  }
  return b;
}

// Three sources, best first: the explicit inverter list, the drawn system when there is no plan,
// and a single block carrying the full panel total. The last always adds a block, so the result is
// never empty. Block order matters, because warnings number the blocks by position and the first
// designed block becomes the project's headline.
std::vector<DesignBlock> design_blocks(const ProjectDesign& design, std::uint64_t total,
                                       const std::vector<SolarMaterial>& materials) {
  std::vector<DesignBlock> blocks;
  if (design.inverters && !design.inverters->empty()) {
    for (const auto& ib : *design.inverters) {
      DesignBlock b;
      b.id = ib.id;
      b.material_id = ib.material_id;
      b.plan = ib.plan;
      if (ib.layout) b.layout = tracker_entries(*ib.layout);
      b.panel_count = ib.panel_count;
      blocks.push_back(std::move(b));
    }
  } else if (design.system && !design.plan && !design.system->inverters.empty()) {
    for (std::size_t k = 0; k < design.system->inverters.size(); ++k)
      blocks.push_back(system_inverter_block(design, k, total, materials));
  } else {
    DesignBlock b;
    b.id = "block-1";
    b.material_id = design.inverter_material_id;
    if (design.plan) b.plan = design.plan->inverter;
    if (design.layout) b.layout = tracker_entries(*design.layout);
    b.panel_count = total;
    blocks.push_back(std::move(b));
  }
  return blocks;
}

// An empty result is not fatal: compute_project turns it into a warning and skips the block.
std::optional<MaterialRef> block_inverter(const DesignBlock& b, const std::vector<SolarMaterial>& materials) {
  if (b.plan) return class_or_material(*b.plan, ComponentKind::inverter, "inverter", materials);
  if (b.inline_inverter) return b.inline_inverter;
  if (b.material_id && !materials.empty()) return material_by_id(*b.material_id, materials);
  return std::nullopt;
}

ComputedBattery plan_battery(const BatteryPlanSnap& snap, const std::vector<SolarMaterial>& materials) {
  Json spec = Json::object();
  // A capacity that is not finite is stored as null, so the spec holds either a real number or
  // nothing.
  spec["kwh"] = std::isfinite(snap.kwh) ? Json(snap.kwh) : Json();
  auto material = find_material(snap.key, ComponentKind::battery, spec, materials);
  if (!material) material = MaterialRef{fmt::format("class:battery:{}", snap.key), snap.label, spec};
  // The total is units times capacity: 2 units of 5 kWh give 10.
  return ComputedBattery{std::move(*material), snap.count, snap.kwh * static_cast<double>(snap.count)};
}

// A battery chosen in the design goes before the planned one. The plan steps in when nothing was
// chosen or when the chosen id is not in the catalogue.
std::optional<ComputedBattery> project_battery(const ProjectDesign& design, const std::vector<SolarMaterial>& materials) {
  const bool planned = design.plan && design.plan->battery;
  if (!design.battery && !design.battery_material_id) {
    if (planned) return plan_battery(*design.plan->battery, materials);
    return std::nullopt;
  }
  const std::string id = design.battery && !design.battery->material_id.empty() ? design.battery->material_id
                                                                                  : design.battery_material_id.value_or("");
  // A count of 0 in the battery record is read as not given, so battery_count is tried next.
  const std::uint64_t count =
      design.battery && design.battery->count != 0 ? design.battery->count : design.battery_count.value_or(0);
  auto material = material_by_id(id, materials);
  if (!material) {
    if (planned) return plan_battery(*design.plan->battery, materials);
    return std::nullopt;
  }
  // Reached only once the chosen battery was found, so a count of 0 here means no battery and does
  // not bring back the planned one.
  if (count == 0) return std::nullopt;
  // A battery whose spec has no "kwh" is still listed, with a total of 0.
  const double per_unit = json_get(material->spec, "kwh").value_or(0);
  return ComputedBattery{std::move(*material), count, static_cast<double>(count) * per_unit};
}

}  // namespace

std::optional<MaterialRef> find_material(std::string_view key, ComponentKind kind, const Json& spec,
                                         const std::vector<SolarMaterial>& materials) {
  // Plan keys may carry the prefix "material:", nine characters long, while catalogue ids are
  // compared without it.
  if (key.size() >= 9 && key.starts_with("material:")) key.remove_prefix(9);
  for (const auto& m : materials)
    if (m.id == key && m.kind == kind) return MaterialRef{m.id, m.name, spec};
  return std::nullopt;
}

MaterialRef material_from_inline_spec(const std::optional<std::string>& material_id, const std::string& label,
                                      const Json& spec, const std::vector<SolarMaterial>& materials,
                                      std::string_view kind_word) {
  MaterialRef ref;
  ref.id = material_id ? *material_id : fmt::format("saved:{}:{}", kind_word, label);
  ref.name = label;
  if (material_id)
    for (const auto& m : materials)
      if (m.id == *material_id) {
        // The search ends at the first material with this id even if its name is empty, in which
        // case the label stays.
        if (!m.name.empty()) ref.name = m.name;
        break;
      }
  ref.spec = spec;
  return ref;
}

std::optional<ComputedProject> compute_project(const ProjectDesign& design, const std::vector<SolarMaterial>& materials,
                                               std::optional<double> shading_loss, std::optional<double> tariff) {
  auto panel = choose_panel(design, materials);
  if (!panel) return std::nullopt;
  if (!inverter_can_be_found(design, materials)) return std::nullopt;

  ComputedProject out;
  out.panel_spec = read_panel_spec(panel->spec);
  // Counted once for the whole design; design_blocks hands it on only to a block that has no count
  // of its own.
  const auto total = panel_total(design);
  const auto measured = measured_runs(design);
  // Each run is settled separately, so a measured DC run can stand beside a typed or default AC
  // run. measured_runs has already added the allowance for the ends.
  out.runs.dc_run_m = measured.dc_run_m ? *measured.dc_run_m : design.runs ? design.runs->dc_run_m : 20;
  out.runs.ac_run_m = measured.ac_run_m ? *measured.ac_run_m : design.runs ? design.runs->ac_run_m : 10;
  const SiteConditions site{};  // projects are always designed at 18 °C and 70 °C

  const auto blocks = design_blocks(design, total, materials);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto& b = blocks[i];
    // Taken from the position in the full list, so skipped blocks keep their number: if block 1 is
    // skipped, the next is still Inverter 2.
    const auto n = i + 1;
    auto inverter = block_inverter(b, materials);
    if (!inverter) {
      out.warnings.push_back(fmt::format("Inverter {} is not chosen yet, so its share of the array is not designed.", n));
      continue;
    }
    ComputedBlock block;
    block.id = b.id;
    // The spec has to be read before the next line moves the inverter away.
    block.inverter_spec = read_inverter_spec(inverter->spec);
    block.inverter = std::move(*inverter);
    block.design = b.layout ? check_string_layout(out.panel_spec, block.inverter_spec, b.panel_count, *b.layout, site,
                                                  b.check_by_current)
                            : arrange_strings(out.panel_spec, block.inverter_spec, b.panel_count, site);
    BosInput bos;
    bos.string_protection = design.string_protection.value_or("fuse");
    bos.panel = out.panel_spec;
    bos.inverter = block.inverter_spec;
    bos.design = block.design;
    bos.dc_run_m = out.runs.dc_run_m;
    bos.ac_run_m = out.runs.ac_run_m;
    bos.y_connectors = design.y_connectors.value_or(false);
    bos.first_block = out.blocks.empty();  // a skipped block passes it on
    bos.system_type = design.system_type.value_or(SystemType::net_metering);
    std::vector<std::string> checks;
    block.bos = block_bos_lines(bos, checks);
    // The inverter number is put in front only when the design has several blocks, counting
    // skipped ones.
    const auto warn = [&](const std::string& message) {
      out.warnings.push_back(blocks.size() == 1 ? message : fmt::format("Inverter {}: {}", n, message));
    };
    for (const auto& issue : block.design.issues) warn(issue.message);
    for (const auto& check : checks) warn(check);
    block.panel_count = b.panel_count;
    // Panels times watts each, in kilowatts: 20 panels of 550 W make 11 kWp.
    block.kwp = static_cast<double>(b.panel_count) * out.panel_spec.wp / 1000;
    out.blocks.push_back(std::move(block));
  }
  if (out.blocks.empty()) return std::nullopt;

  // Safe to read only after the check above, since front() needs at least one block. Each block is
  // compared with the first, so one warning covers any number of differing inverters.
  const auto& first_phase = out.blocks.front().inverter_spec.phase;
  if (std::any_of(out.blocks.begin(), out.blocks.end(),
                  [&](const ComputedBlock& b) { return b.inverter_spec.phase != first_phase; }))
    out.warnings.push_back("This system mixes single-phase and three-phase inverters. Check the supply can carry both.");

  // The single-inverter members repeat the first designed block, which need not be the first of
  // the design; only kWp is summed over the blocks. The share of a skipped block is therefore in
  // neither the kWp nor the yield.
  const auto& first = out.blocks.front();
  out.panel = std::move(*panel);
  out.inverter = first.inverter;
  out.inverter_spec = first.inverter_spec;
  out.design = first.design;
  out.bos = first.bos;
  for (const auto& b : out.blocks) out.kwp += b.kwp;

  YieldInput yield;
  yield.kwp = out.kwp;
  yield.peak_sun_hours = site.peak_sun_hours;
  // A positive coefficient is a sign typed wrong, taken as absent as the string design takes it.
  yield.temp_coeff_pmax = yield_temp_coeff_pmax(out.panel_spec.temp_coeff_pmax);
  yield.tariff = tariff;
  LossBreakdown losses = default_yield_losses();
  // Shading arrives as a percentage and is stored as a fraction, 8 becoming 0.08. When none is
  // given it is set to 0, replacing the default; the other losses keep their defaults.
  losses.shading = shading_loss ? *shading_loss / 100 : 0;
  yield.losses = losses;
  out.yield_result = calculate_yield(yield);

  out.battery = project_battery(design, materials);
  out.site = site;
  return out;
}

}  // namespace pos::solar
