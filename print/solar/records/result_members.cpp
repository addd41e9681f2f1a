/*
 * Puts the parts of solar results into a CompactWriter as named members. Two helpers, one for
 * objects and one for lists, give each nested object a writer of its own; larger records go
 * through put_with to the writer of the whole record. Some of those call back into the methods
 * here: a plan is written by write_design_option_json, which puts its design and battery with
 * them. An absent optional record is put as null, so its key is still there. Figures are written
 * as held, and none is worked out here.
 */
#include "print/solar/records/result_members.hpp"

#include <nlohmann/json.hpp>

namespace pos::solar {
namespace {

// A nested object under `key`, its members put by `fill` into a writer of its own.
template <class Fill>
void put_result_object(CompactWriter& into, std::string_view key, Fill fill) {
  // The nested writer keeps its own comma state, so its first member gets no comma whatever `into`
  // has already written. The order is fixed: the constructor writes the opening brace, `fill` the
  // members, finish the closing brace. `fill` must not call finish itself, or the brace would be
  // doubled.
  into.put_with(key, [&](std::string& text) {
    CompactWriter nested(text);
    fill(nested);
    nested.finish();
  });
}

// A list under `key`, each element an object whose members `fill` puts.
template <class Item, class Fill>
void put_result_list(CompactWriter& into, std::string_view key, const std::vector<Item>& items, Fill fill) {
  // A fresh writer for each element, since a CompactWriter covers exactly one object and its comma
  // state cannot be reset.
  into.put_list(key, items, [&](std::string& text, const Item& item) {
    CompactWriter element(text);
    fill(element, item);
    element.finish();
  });
}

void put_material_ref_members(CompactWriter& w, const MaterialRef& m) {
  // The spec is free-form Json and is put as it stands, unlike the typed panel and inverter specs
  // below, which list their keys.
  w.put("id", m.id).put("name", m.name).put_json("spec", m.spec);
}

void put_design_result_member(CompactWriter& into, std::string_view key, const DesignResult& design) {
  into.put_with(key, [&](std::string& text) { write_design_result_json(design, text); });
}

void put_bos_line_members(CompactWriter& w, const BosLine& line) {
  w.put("id", line.id);
  // Goes through the shared field writer so that "kind" gets the same spelling here as in any
  // other record that uses it.
  write_component_kind_field_json(w, line.kind);
  w.put("title", line.title).put("requirement", line.requirement);
  w.put_with("needs", [&](std::string& text) {
    // The needs map is already in byte order of its keys, as a held object would be.
    CompactWriter needs(text);
    // The keys are data here, not fixed names, and each value is a Json of any shape. A line
    // without needs gives an empty object, {}.
    for (const auto& [need, value] : line.needs) needs.put_json(need, value);
    needs.finish();
  });
  w.put("quantity", line.quantity).put("unit", line.unit).put("basis", line.basis);
}

}  // namespace

// cumulativeKwh is taken from the row, not summed here, so the rows must come in with their
// running totals filled in and in the order wanted in the text.
void write_yearly_yields_json(CompactWriter& into, const std::vector<YearlyYield>& rows) {
  put_result_list(into, "lifetime", rows, [](CompactWriter& w, const YearlyYield& y) {
    w.put("year", y.year).put("kwh", y.kwh).put("cumulativeKwh", y.cumulative_kwh);
  });
}

void write_monthly_yields_json(CompactWriter& into, const std::vector<MonthlyYield>& rows) {
  put_result_list(into, "monthly", rows, [](CompactWriter& w, const MonthlyYield& m) {
    w.put("month", m.month)
        .put("name", m.name)
        .put("shortName", m.short_name)
        .put("days", m.days)
        .put("sunHours", m.sun_hours)
        .put("ambientC", m.ambient_c)
        .put("cellC", m.cell_c)
        .put("kwh", m.kwh)
        .put("usedKwh", m.used_kwh)
        .put("curtailedKwh", m.curtailed_kwh);
  });
}

void write_loss_breakdown_json(CompactWriter& into, const LossBreakdown& l) {
  put_result_object(into, "losses", [&](CompactWriter& w) {
    w.put("soiling", l.soiling)
        .put("mismatch", l.mismatch)
        .put("dcWiring", l.dc_wiring)
        .put("acWiring", l.ac_wiring)
        .put("inverter", l.inverter)
        .put("availability", l.availability)
        .put("shading", l.shading);
  });
}

// For records that always have a yield. It differs from write_yield_field_json in its key,
// "yieldResult" against "yield", as well as in having no null case.
void write_yield_result_field_json(CompactWriter& into, const YieldResult& result) {
  into.put_with("yieldResult", [&](std::string& text) { write_yield_result_json(result, text); });
}

void write_yield_field_json(CompactWriter& into, const std::optional<YieldResult>& result) {
  if (!result) {
    into.put_null("yield");
    return;
  }
  // The optional may be dereferenced here because the empty case has returned above.
  into.put_with("yield", [&](std::string& text) { write_yield_result_json(*result, text); });
}

void write_string_groups_json(CompactWriter& into, const std::vector<StringGroup>& groups) {
  put_result_list(into, "groups", groups, [](CompactWriter& w, const StringGroup& g) {
    w.put("mppt", g.mppt).put("strings", g.strings).put("panelsPerString", g.panels_per_string);
  });
}

void write_design_issues_json(CompactWriter& into, const std::vector<DesignIssue>& issues) {
  put_result_list(into, "issues", issues,
                  [](CompactWriter& w, const DesignIssue& i) { w.put("level", i.level).put("message", i.message); });
}

// The way back into write_design_result_json, which in turn puts its groups and issues with the
// two methods above. Design options and inverter blocks both come through here.
void write_design_field_json(CompactWriter& into, const DesignResult& design) { put_design_result_member(into, "design", design); }

void write_bos_lines_json(CompactWriter& into, const std::vector<BosLine>& lines) {
  // The named function serves as `fill`: its parameters, a writer and one line, are what
  // put_result_list passes for each element.
  put_result_list(into, "bos", lines, &put_bos_line_members);
}

void write_inverter_blocks_json(CompactWriter& into, const std::vector<ComputedBlock>& blocks) {
  put_result_list(into, "blocks", blocks, [](CompactWriter& w, const ComputedBlock& b) {
    w.put("id", b.id);
    // The block carries its inverter twice: as the material reference with that material's
    // free-form spec, and below as the typed spec under "inverterSpec".
    write_material_ref_json(w, "inverter", b.inverter);
    write_inverter_spec_json(w, "inverterSpec", b.inverter_spec);
    w.put("panelCount", b.panel_count).put("kwp", b.kwp);
    // From here the block nests further: its design brings its own groups and issues, and its
    // lines their needs, each through a separate writer.
    write_design_field_json(w, b.design);
    write_bos_lines_json(w, b.bos);
  });
}

void write_sld_string_nodes_json(CompactWriter& into, const std::vector<SldStringNode>& strings) {
  put_result_list(into, "strings", strings, [](CompactWriter& w, const SldStringNode& s) {
    w.put("ref", s.ref).put("mppt", s.mppt).put("panels", s.panels).put("kwp", s.kwp);
  });
}

void write_material_ref_json(CompactWriter& into, std::string_view key, const MaterialRef& material) {
  put_result_object(into, key, [&](CompactWriter& w) { put_material_ref_members(w, material); });
}

// The spec keys are in snake_case while the result members around them are in camelCase. They are
// part of the output, so evening them out would change what readers of the text find.
void write_inverter_spec_json(CompactWriter& into, std::string_view key, const InverterSpec& s) {
  put_result_object(into, key, [&](CompactWriter& w) {
    w.put("kw", s.kw)
        .put("kva", s.kva)
        .put("phase", s.phase)
        .put("mppt_count", s.mppt_count)
        .put("strings_per_mppt", s.strings_per_mppt)
        .put("mppt_v_min", s.mppt_v_min)
        .put("mppt_v_max", s.mppt_v_max)
        .put("max_dc_v", s.max_dc_v)
        .put("isc_per_mppt", s.isc_per_mppt)
        .put("idc_per_mppt", s.idc_per_mppt)
        .put("max_pv_w", s.max_pv_w)
        .put("ac_max_a", s.ac_max_a)
        .put("ac_nominal_a", s.ac_nominal_a)
        .put("startup_v", s.startup_v);
  });
}

void write_panel_spec_json(CompactWriter& into, std::string_view key, const PanelSpec& s) {
  put_result_object(into, key, [&](CompactWriter& w) {
    w.put("wp", s.wp)
        .put("voc", s.voc)
        .put("vmp", s.vmp)
        .put("isc", s.isc)
        .put("imp", s.imp)
        .put("temp_coeff_voc", s.temp_coeff_voc)
        .put("temp_coeff_pmax", s.temp_coeff_pmax)
        .put("temp_coeff_isc", s.temp_coeff_isc)
        .put("efficiency", s.efficiency)
        .put("length_mm", s.length_mm)
        .put("width_mm", s.width_mm)
        .put("thickness_mm", s.thickness_mm)
        .put("weight_kg", s.weight_kg)
        .put("max_system_v", s.max_system_v)
        .put("bifacial_factor", s.bifacial_factor)
        .put("max_series_fuse", s.max_series_fuse);
  });
}

// Uses the key "site", as write_site_summary_json does with other members. One object can take
// only one of the two, as the writer would let the key appear twice.
void write_site_conditions_json(CompactWriter& into, const SiteConditions& site) {
  put_result_object(into, "site", [&](CompactWriter& w) {
    w.put("minAmbientC", site.min_ambient_c).put("maxCellC", site.max_cell_c).put("peakSunHours", site.peak_sun_hours);
  });
}

void write_runs_json(CompactWriter& into, const Runs& runs) {
  put_result_object(into, "runs", [&](CompactWriter& w) { w.put("dcRunM", runs.dc_run_m).put("acRunM", runs.ac_run_m); });
}

void write_battery_option_json(CompactWriter& into, const std::optional<BatteryOption>& option) {
  if (!option) {
    into.put_null("battery");
    return;
  }
  // "battery" appears at two levels: the outer object is the chosen option, the inner one the
  // battery class it is made of. The inner kwh belongs to the class and the outer one to the
  // option, giving a shape like {"battery":{"battery":{"key":..,"kwh":..},"count":2,"kwh":..}}.
  put_result_object(into, "battery", [&](CompactWriter& w) {
    const BatteryClass& c = option->battery;
    put_result_object(w, "battery", [&](CompactWriter& b) {
      b.put("key", c.key).put("label", c.label).put("kwh", c.kwh).put("nominalV", c.nominal_v).put("maxStack", c.max_stack);
    });
    w.put("count", option->count).put("kwh", option->kwh).put("hours", option->hours);
  });
}

void write_plan_field_json(CompactWriter& into, const std::optional<DesignOption>& plan) {
  if (!plan) {
    into.put_null("plan");
    return;
  }
  // The option's writer adds the braces itself, so the text goes straight to put_with;
  // put_result_object would wrap it in a second pair.
  into.put_with("plan", [&](std::string& text) { write_design_option_json(*plan, text); });
}

void write_saving_field_json(CompactWriter& into, const std::optional<SavingResult>& saving) {
  if (!saving) {
    into.put_null("saving");
    return;
  }
  into.put_with("saving", [&](std::string& text) { write_saving_result_json(*saving, text); });
}

// The key comes from the caller, so one object can hold several packages under different names,
// each null or filled independently of the others.
void write_package_field_json(CompactWriter& into, std::string_view key, const std::optional<SystemPackage>& package) {
  if (!package) {
    into.put_null(key);
    return;
  }
  into.put_with(key, [&](std::string& text) { write_system_package_json(*package, text); });
}

void write_phase_field_json(CompactWriter& into, std::optional<SupplyPhase> phase) {
  if (!phase) {
    into.put_null("phase");
    return;
  }
  // Enums go out as their spelling, not as a number, so reordering the enumerators leaves the text
  // unchanged.
  into.put("phase", spelling(*phase));
}

void write_system_type_field_json(CompactWriter& into, SystemType type) { into.put("systemType", spelling(type)); }

void write_component_kind_field_json(CompactWriter& into, ComponentKind kind) { into.put("kind", spelling(kind)); }

void write_bill_summary_json(CompactWriter& into, const BillSummary& bill) {
  put_result_object(into, "bill", [&](CompactWriter& w) {
    w.put("category", spelling(bill.category));
    // The utility is optional by itself: a bill without one still has its category and all its
    // figures, with null in this place. The chain of puts is broken here because the two cases
    // need different calls.
    if (bill.utility) w.put("utility", spelling(*bill.utility));
    else w.put_null("utility");
    w.put("unitsPerMonth", bill.units_per_month)
        .put("billBefore", bill.bill_before)
        .put("billAfter", bill.bill_after)
        .put("monthlySaving", bill.monthly_saving)
        .put("annualSaving", bill.annual_saving)
        .put("coverage", bill.coverage);
  });
}

// Shares the key "site" with write_site_conditions_json, but describes where the site is and its
// sun, not the temperatures used for design.
void write_site_summary_json(CompactWriter& into, const SiteSummary& site) {
  put_result_object(into, "site", [&](CompactWriter& w) {
    w.put("island", site.island)
        .put("atoll", site.atoll)
        .put("lat", site.lat)
        .put("lng", site.lng)
        .put("sunHours", site.sun_hours)
        .put("sunBasis", site.sun_basis)
        .put("distanceFromMaleKm", site.distance_from_male_km);
  });
}

}  // namespace pos::solar
