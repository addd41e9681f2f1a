/*
 * Builds the JSON values of solar projects and designs from the inside out. Small private
 * functions turn one nested record into an object, and the write_ functions further down place
 * such a value under its fixed key in a writer the caller owns. write_solar_project and
 * write_project_design run through their members in a fixed sequence, calling those functions
 * between the plain fields. Absence is settled in one place, put_value_or_null, so the record
 * functions below it only see values that exist. No state outlives a call: each record has its own
 * ValueRecordWriter, and take() comes last because it hands the finished value out.
 */
#include "solar/records/design_values.hpp"

#include "solar/records/paper_values.hpp"
#include "solar/records/request_values.hpp"

namespace pos::solar {
namespace {

Json tracker_layout_value(const TrackerLayout& t) {
  return ValueRecordWriter().put("strings", t.strings).put("panelsPerString", t.panels_per_string).take();
}

// Only reached for a layout that exists. An override with an empty tracker list is therefore still
// an object, which keeps it distinct from no override at all.
Json layout_override_value(const LayoutOverride& layout) {
  ValueRecordWriter w;
  put_value_array(w, "trackers", layout.trackers, tracker_layout_value);
  return w.take();
}

Json runs_value(const Runs& runs) { return ValueRecordWriter().put("dcRunM", runs.dc_run_m).put("acRunM", runs.ac_run_m).take(); }

// A block carries its own "layout" beside the one of the whole design. Both go through
// write_layout_override, so a change to that function alters the JSON in both places.
Json inverter_block_value(const InverterBlock& b) {
  ValueRecordWriter w;
  w.put("id", b.id).put("materialId", b.material_id);
  write_plan_field(w, b.plan);
  w.put("panelCount", b.panel_count);
  write_layout_override(w, b.layout);
  return w.take();
}

Json system_inverter_value(const SystemInverter& i) {
  ValueRecordWriter w;
  // The spec is free JSON rather than a typed field, so it goes in through put_json, whatever kind
  // of value it holds.
  w.put("id", i.id).put("label", i.label).put("materialId", i.material_id).put_json("spec", i.spec);
  write_plan_field(w, i.plan);
  return w.take();
}

Json system_panel_ref_value(const SystemPanelRef& p) {
  return ValueRecordWriter().put("materialId", p.material_id).put("label", p.label).put_json("spec", p.spec).take();
}

// The panel is written as an object in every case. It must not become null: a null "panel" makes
// the string unreadable, and the list reader would then drop the whole string on the way back.
Json system_string_value(const SystemString& s) {
  return ValueRecordWriter()
      .put("id", s.id)
      .put("inverterId", s.inverter_id)
      .put("mppt", s.mppt)
      .put_record("panel", system_panel_ref_value(s.panel))
      .put("wiring", s.wiring)
      .put("panelsInSeries", s.panels_in_series)
      .put("parallelRuns", s.parallel_runs)
      .put("label", s.label)
      .take();
}

Json system_combiner_value(const SystemCombiner& c) {
  ValueRecordWriter w;
  w.put("id", c.id).put("inverterId", c.inverter_id).put("label", c.label);
  // Each tracker number becomes an unsigned JSON integer. The combiner reader accepts only whole
  // numbers here, so writing them as text or as 4.0 would lose the combiner when it is read again.
  put_value_array(w, "mppts", c.mppts, [](std::uint64_t mppt) { return Json(mppt); });
  w.put("ways", c.ways).put("protection", c.protection).put("spd", c.spd).put("ip", c.ip);
  return w.take();
}

Json battery_plan_snap_value(const BatteryPlanSnap& b) {
  return ValueRecordWriter().put("key", b.key).put("label", b.label).put("kwh", b.kwh).put("count", b.count).take();
}

Json project_document_ref_value(const ProjectDocumentRef& d) {
  return ValueRecordWriter()
      .put("path", d.path)
      .put("name", d.name)
      .put("size", d.size)
      .put("mime", d.mime)
      .put("uploadedAt", d.uploaded_at)
      .take();
}

// Besides the three overall lengths, this lists one entry per string, tied to it by "stringId" and
// not by position. The lambda serves as the element writer, as these entries are written nowhere
// else.
Json ravelund_runs_value(const RavelundRuns& r) {
  ValueRecordWriter w;
  w.put("dcRunM", r.dc_run_m).put("acRunM", r.ac_run_m).put("earthRunM", r.earth_run_m);
  put_value_array(w, "perString", r.per_string, [](const RavelundStringRun& s) {
    return ValueRecordWriter()
        .put("stringId", s.string_id)
        .put("positiveM", s.positive_m)
        .put("negativeM", s.negative_m)
        .take();
  });
  return w.take();
}

// The link object exists even when its runs do not: a link without runs gives {"runs": null},
// while a design without a link gives "ravelund": null in write_ravelund_link.
Json ravelund_link_value(const RavelundLink& link) {
  ValueRecordWriter w;
  put_value_or_null(w, "runs", link.runs, ravelund_runs_value);
  return w.take();
}

}  // namespace

// Takes a system that exists; write_solar_system covers the absent one. Strings and combiners
// refer to inverters by "inverterId" only, and nothing here compares those ids with the inverters
// written.
Json solar_system_value(const SolarSystem& system) {
  ValueRecordWriter w;
  put_value_array(w, "inverters", system.inverters, system_inverter_value);
  put_value_array(w, "strings", system.strings, system_string_value);
  put_value_array(w, "combiners", system.combiners, system_combiner_value);
  return w.take();
}

// The "battery" written here is the plan's snapshot with key, label, kwh and count. The design's
// own "battery" holds only a material id and a count, so the two functions cannot be swapped
// although the key is the same.
Json design_plan_value(const DesignPlan& plan) {
  ValueRecordWriter w;
  w.put("targetKw", plan.target_kw);
  write_plan_snap_field(w, "panel", plan.panel);
  write_plan_snap_field(w, "inverter", plan.inverter);
  w.put("panelCount", plan.panel_count);
  write_battery_plan_snap(w, plan.battery);
  return w.take();
}

Json net_metering_state_value(const NetMeteringState& state) {
  ValueRecordWriter w;
  write_utility_field(w, state.utility);
  w.put_record("values", write_text_map(state.values));
  put_value_or_null(w, "documents", state.documents, [](const std::map<std::string, ProjectDocumentRef>& documents) {
    // Starts as an object because a default Json is null. A present but empty map thus gives {},
    // and null is left to mean that there is no document map.
    Json out = Json::object();
    for (const auto& [key, document] : documents) out[key] = project_document_ref_value(document);
    return out;
  });
  return w.take();
}

// The chain of put calls breaks wherever a nested member comes, since the write_ functions take
// the writer by reference and add to it themselves. A new design member needs a line here and one
// in the reader under the same key, or it is lost between writing and reading.
Json write_project_design(const ProjectDesign& d) {
  ValueRecordWriter w;
  w.put("panelMaterialId", d.panel_material_id)
      .put("inverterMaterialId", d.inverter_material_id)
      .put("panelCount", d.panel_count);
  write_layout_override(w, d.layout);
  write_runs(w, d.runs);
  w.put("packageVariantId", d.package_variant_id).put("packageLabel", d.package_label);
  write_solar_system(w, d.system);
  write_design_inverters(w, d.inverters);
  write_design_plan(w, d.plan);
  write_assignments(w, d.assignments);
  write_custom_prices(w, d.custom_prices);
  write_project_discount(w, d.discount);
  write_project_battery(w, d.battery);
  write_net_metering_state(w, d.net_metering);
  // The quota request and the supply agreement are free JSON without a record type of their own,
  // so they pass through finite_json_copy in place of a record function.
  put_value_or_null(w, "quotaRequest", d.quota_request, finite_json_copy);
  put_value_or_null(w, "supplyAgreement", d.supply_agreement, finite_json_copy);
  w.put("stringProtection", d.string_protection);
  write_optional_system_type_field(w, d.system_type);
  w.put("yConnectors", d.y_connectors);
  write_bill_reading_field(w, d.bill_reading);
  w.put("category", d.category)
      .put("batteryMaterialId", d.battery_material_id)
      .put("batteryCount", d.battery_count);
  write_ravelund_link(w, d.ravelund);
  return w.take();
}

// The project's own keys use underscores ("business_id", "created_at") while the design inside it
// uses capitals ("panelCount"). Both spellings are part of the format, so bringing them into one
// style would change it.
Json write_solar_project(const SolarProject& p) {
  ValueRecordWriter w;
  w.put("id", p.id)
      .put("business_id", p.business_id)
      .put("reference", p.reference)
      .put("name", p.name)
      .put("status", p.status)
      .put("source_type", p.source_type)
      .put("source_id", p.source_id)
      .put("customer_id", p.customer_id);
  write_project_site(w, p.site);
  write_project_design_field(w, p.design);
  put_value_or_null(w, "drawings", p.drawings, finite_json_copy);
  w.put("notes", p.notes).put("created_at", p.created_at);
  write_solar_project_documents(w, p.documents);
  return w.take();
}

void write_layout_override(ValueRecordWriter& into, const std::optional<LayoutOverride>& layout) {
  put_value_or_null(into, "layout", layout, layout_override_value);
}

// These are the design's two cable lengths. The "runs" of a Ravelund link has the same key but a
// different shape, written by ravelund_runs_value.
void write_runs(ValueRecordWriter& into, const std::optional<Runs>& runs) {
  put_value_or_null(into, "runs", runs, runs_value);
}

void write_solar_system(ValueRecordWriter& into, const std::optional<SolarSystem>& system) {
  put_value_or_null(into, "system", system, solar_system_value);
}

// The optional alone decides between null and a list: an existing list with no blocks goes through
// value_array and is not turned into null. The lambda is needed to bind the block writer to the
// list.
void write_design_inverters(ValueRecordWriter& into, const std::optional<std::vector<InverterBlock>>& blocks) {
  put_value_or_null(into, "inverters", blocks,
                    [](const std::vector<InverterBlock>& list) { return value_array(list, inverter_block_value); });
}

// Shares the key "plan" with write_plan_field, which takes a PlanSnap. This one belongs to the
// design, the other to an inverter or inverter block, and using both on one writer would put two
// shapes under one key.
void write_design_plan(ValueRecordWriter& into, const std::optional<DesignPlan>& plan) {
  put_value_or_null(into, "plan", plan, design_plan_value);
}

void write_assignments(ValueRecordWriter& into, const std::optional<std::map<std::string, std::string>>& assignments) {
  put_value_or_null(into, "assignments", assignments, write_text_map);
}

void write_custom_prices(ValueRecordWriter& into, const std::optional<std::map<std::string, double>>& prices) {
  put_value_or_null(into, "customPrices", prices, write_number_map);
}

void write_project_discount(ValueRecordWriter& into, const std::optional<ProjectDiscount>& discount) {
  put_value_or_null(into, "discount", discount, [](const ProjectDiscount& d) {
    return ValueRecordWriter().put("amount", d.amount).put("label", d.label).take();
  });
}

// Writes the battery chosen for the design as material id and count. It shares its key with
// write_battery_plan_snap, which is called for the plan.
void write_project_battery(ValueRecordWriter& into, const std::optional<ProjectBattery>& battery) {
  put_value_or_null(into, "battery", battery, [](const ProjectBattery& b) {
    return ValueRecordWriter().put("materialId", b.material_id).put("count", b.count).take();
  });
}

void write_net_metering_state(ValueRecordWriter& into, const std::optional<NetMeteringState>& state) {
  put_value_or_null(into, "netMetering", state, net_metering_state_value);
}

void write_bill_reading_field(ValueRecordWriter& into, const std::optional<BillReading>& bill) {
  put_value_or_null(into, "billReading", bill, write_bill_reading);
}

void write_ravelund_link(ValueRecordWriter& into, const std::optional<RavelundLink>& link) {
  put_value_or_null(into, "ravelund", link, ravelund_link_value);
}

// Used for both kinds of inverter record, the block and the system inverter, so their plans keep
// one shape.
void write_plan_field(ValueRecordWriter& into, const std::optional<PlanSnap>& plan) {
  put_value_or_null(into, "plan", plan, write_plan_snap);
}

void write_battery_plan_snap(ValueRecordWriter& into, const std::optional<BatteryPlanSnap>& battery) {
  put_value_or_null(into, "battery", battery, battery_plan_snap_value);
}

void write_design_field(ValueRecordWriter& into, const std::optional<ProjectDesign>& design) {
  put_value_or_null(into, "design", design, write_project_design);
}

}  // namespace pos::solar
