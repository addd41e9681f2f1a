/*
 * Appends members of solar results as compact JSON text, without building a Json tree first. Each
 * writer puts one key into the caller's CompactWriter; nested objects and list elements get a
 * writer of their own that appends to the same text and is finished before the outer one goes on.
 * The order of the calls is therefore the order of the members in the output. Small records are
 * spelled out here, while larger ones are handed to their own text writers or to shared field
 * helpers.
 */
#include "solar/records/result_members.hpp"

#include <nlohmann/json.hpp>

#include "solar/records/record_fields.hpp"

namespace pos::solar {
namespace {

// Puts the members only; the braces and the key come from write_material_ref_json. The spec is
// already a Json value, hence put_json.
void put_material_ref_members(CompactWriter& w, const MaterialRef& m) {
  w.put("id", m.id).put("name", m.name).put_json("spec", m.spec);
}

// Passes the output text itself to the design's own writer, which adds a complete object after the
// key.
void put_design_result_member(CompactWriter& into, std::string_view key, const DesignResult& design) {
  into.put_with(key, [&](std::string& text) { write_design_result_json(design, text); });
}

// Fits the fill parameter of write_object_list_json, which opens and finishes the object around
// these members for each line.
void put_bos_line_members(CompactWriter& w, const BosLine& line) {
  w.put("id", line.id);
  write_component_kind_field_json(w, line.kind);
  w.put("title", line.title).put("requirement", line.requirement);
  // The needs map is already in byte order of its keys, as a held object would be.
  write_object_member_json(w, "needs", [&](CompactWriter& needs) {
    // The keys here are data, not fixed names, so the number of members varies from line to line.
    // Iterating a container without sorted keys would change the output order.
    for (const auto& [need, value] : line.needs) needs.put_json(need, value);
  });
  w.put("quantity", line.quantity).put("unit", line.unit).put("basis", line.basis);
}

}  // namespace

void write_yearly_yields_json(CompactWriter& into, const std::vector<YearlyYield>& rows) {
  write_object_list_json(into, "lifetime", rows,
                         [](CompactWriter& w, const YearlyYield& y) { put_yearly_yield_fields(w, y); });
}

void write_monthly_yields_json(CompactWriter& into, const std::vector<MonthlyYield>& rows) {
  write_object_list_json(into, "monthly", rows,
                         [](CompactWriter& w, const MonthlyYield& m) { put_monthly_yield_fields(w, m); });
}

// The losses are one object, so the fields go into a single nested writer, where the yearly and
// monthly rows need one per element.
void write_loss_breakdown_json(CompactWriter& into, const LossBreakdown& l) {
  write_object_member_json(into, "losses", [&](CompactWriter& w) { put_loss_breakdown_fields(w, l); });
}

void write_yield_result_field_json(CompactWriter& into, const YieldResult& result) {
  into.put_with("yieldResult", [&](std::string& text) { write_yield_result_json(result, text); });
}

// Same record writer as for "yieldResult", but under another key and with null for an absent
// result. A plain reference there means that member has no null form.
void write_yield_field_json(CompactWriter& into, const std::optional<YieldResult>& result) {
  write_optional_member_json(into, "yield", result, &write_yield_result_json);
}

void write_string_groups_json(CompactWriter& into, const std::vector<StringGroup>& groups) {
  write_object_list_json(into, "groups", groups,
                         [](CompactWriter& w, const StringGroup& g) { put_string_group_fields(w, g); });
}

void write_design_issues_json(CompactWriter& into, const std::vector<DesignIssue>& issues) {
  write_object_list_json(into, "issues", issues, [](CompactWriter& w, const DesignIssue& i) {
    w.put("level", i.level).put("message", i.message);
  });
}

void write_design_field_json(CompactWriter& into, const DesignResult& design) {
  put_design_result_member(into, "design", design);
}

void write_bos_lines_json(CompactWriter& into, const std::vector<BosLine>& lines) {
  write_object_list_json(into, "bos", lines, &put_bos_line_members);
}

// Every call in the lambda writes to w, the block's own writer; using into by mistake would put
// members outside the block's object. The design and bos writers are the same ones used for a
// standalone design or list, so a change to them also changes each block.
void write_inverter_blocks_json(CompactWriter& into, const std::vector<ComputedBlock>& blocks) {
  write_object_list_json(into, "blocks", blocks, [](CompactWriter& w, const ComputedBlock& b) {
    w.put("id", b.id);
    write_material_ref_json(w, "inverter", b.inverter);
    write_inverter_spec_json(w, "inverterSpec", b.inverter_spec);
    w.put("panelCount", b.panel_count).put("kwp", b.kwp);
    write_design_field_json(w, b.design);
    write_bos_lines_json(w, b.bos);
  });
}

void write_sld_string_nodes_json(CompactWriter& into, const std::vector<SldStringNode>& strings) {
  write_object_list_json(into, "strings", strings,
                         [](CompactWriter& w, const SldStringNode& s) { put_sld_string_node_fields(w, s); });
}

void write_material_ref_json(CompactWriter& into, std::string_view key, const MaterialRef& material) {
  write_object_member_json(into, key, [&](CompactWriter& w) { put_material_ref_members(w, material); });
}

void write_inverter_spec_json(CompactWriter& into, std::string_view key, const InverterSpec& s) {
  write_object_member_json(into, key, [&](CompactWriter& w) { put_inverter_spec_fields(w, s); });
}

void write_panel_spec_json(CompactWriter& into, std::string_view key, const PanelSpec& s) {
  write_object_member_json(into, key, [&](CompactWriter& w) { put_panel_spec_fields(w, s); });
}

// write_site_summary_json also uses the key "site" with other members, so one object can take only
// one of the two.
void write_site_conditions_json(CompactWriter& into, const SiteConditions& site) {
  write_object_member_json(into, "site", [&](CompactWriter& w) {
    w.put("minAmbientC", site.min_ambient_c).put("maxCellC", site.max_cell_c).put("peakSunHours", site.peak_sun_hours);
  });
}

void write_runs_json(CompactWriter& into, const Runs& runs) {
  write_object_member_json(into, "runs",
                           [&](CompactWriter& w) { w.put("dcRunM", runs.dc_run_m).put("acRunM", runs.ac_run_m); });
}

void write_battery_option_json(CompactWriter& into, const std::optional<BatteryOption>& option) {
  // This check must come first: the lambda below dereferences option, which is undefined for an
  // empty optional.
  if (!option) {
    into.put_null("battery");
    return;
  }
  write_object_member_json(into, "battery", [&](CompactWriter& w) {
    const BatteryClass& c = option->battery;
    // "battery" appears twice by design of the format: the outer object is the chosen option, the
    // inner one its battery class. Both have a kwh, the inner from the class and the outer from
    // the option, and neither is computed here.
    write_object_member_json(w, "battery", [&](CompactWriter& b) {
      b.put("key", c.key)
          .put("label", c.label)
          .put("kwh", c.kwh)
          .put("nominalV", c.nominal_v)
          .put("maxStack", c.max_stack);
    });
    w.put("count", option->count).put("kwh", option->kwh).put("hours", option->hours);
  });
}

// The record writer is passed as a function pointer and called as write(value, text) only when the
// optional holds something, so it never has to deal with an absent plan.
void write_plan_field_json(CompactWriter& into, const std::optional<DesignOption>& plan) {
  write_optional_member_json(into, "plan", plan, &write_design_option_json);
}

void write_saving_field_json(CompactWriter& into, const std::optional<SavingResult>& saving) {
  write_optional_member_json(into, "saving", saving, &write_saving_result_json);
}

void write_package_field_json(CompactWriter& into, std::string_view key, const std::optional<SystemPackage>& package) {
  write_optional_member_json(into, key, package, &write_system_package_json);
}

// The enum has to be turned into its text by spelling, which takes a value and not an optional, so
// the null case is handled beforehand.
void write_phase_field_json(CompactWriter& into, std::optional<SupplyPhase> phase) {
  if (!phase) {
    into.put_null("phase");
    return;
  }
  into.put("phase", spelling(*phase));
}

void write_system_type_field_json(CompactWriter& into, SystemType type) { into.put("systemType", spelling(type)); }

void write_component_kind_field_json(CompactWriter& into, ComponentKind kind) { into.put("kind", spelling(kind)); }

void write_bill_summary_json(CompactWriter& into, const BillSummary& bill) {
  write_object_member_json(into, "bill", [&](CompactWriter& w) {
    w.put("category", spelling(bill.category));
    // Both branches put "utility", so the member is present either way and keeps its place between
    // category and unitsPerMonth.
    if (bill.utility)
      w.put("utility", spelling(*bill.utility));
    else
      w.put_null("utility");
    // The amounts are written as the caller filled them; nothing checks here that monthlySaving
    // agrees with billBefore and billAfter.
    w.put("unitsPerMonth", bill.units_per_month)
        .put("billBefore", bill.bill_before)
        .put("billAfter", bill.bill_after)
        .put("monthlySaving", bill.monthly_saving)
        .put("annualSaving", bill.annual_saving)
        .put("coverage", bill.coverage);
  });
}

// The optional members go straight to put, unlike the bill's utility, because they are plain text
// or numbers that need no spelling. An unknown island or position is null, while sunHours and
// sunBasis always carry a value.
void write_site_summary_json(CompactWriter& into, const SiteSummary& site) {
  write_object_member_json(into, "site", [&](CompactWriter& w) {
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
