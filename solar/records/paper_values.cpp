/*
 * Builds JSON values from typed solar records, member by member, through ValueRecordWriter. The
 * functions that return Json make one whole value; the void ones add a single member to a writer
 * the caller holds, most of them under a fixed key, so larger records are put together from
 * smaller ones. A project block shows the path: it gathers its label, inverter, design, lines,
 * pictures and facts into one object, which write_inverter_blocks then places in an array. Keys
 * are spelled out here by hand and must stay the same as those the records' readers look for.
 */
#include "solar/records/paper_values.hpp"

#include "solar/records/design_values.hpp"
#include "solar/records/result_values.hpp"

namespace pos::solar {
namespace {

// This record has snake_case keys such as "project_id", where the sheet heading below has
// "projectId"; making them alike would stop the value from reading back.
Json project_document_value(const SolarProjectDocument& d) {
  return ValueRecordWriter()
      .put("id", d.id)
      .put("project_id", d.project_id)
      .put("source_type", d.source_type)
      .put("source_id", d.source_id)
      .put("created_at", d.created_at)
      .take();
}

}  // namespace

// `spec` is already a Json of any kind, so it goes in through put_json and keeps its own shape.
Json write_plan_snap(const PlanSnap& snap) {
  return ValueRecordWriter().put("key", snap.key).put("label", snap.label).put_json("spec", snap.spec).take();
}

// The chain of puts is broken up because "kind" is added by a function that takes the writer, and
// "needs" must first become an object through write_json_map.
Json bos_line_value(const BosLine& line) {
  ValueRecordWriter w;
  w.put("id", line.id);
  write_component_kind_field(w, line.kind);
  w.put("title", line.title).put("requirement", line.requirement);
  w.put_record("needs", write_json_map(line.needs));
  w.put("quantity", line.quantity).put("unit", line.unit).put("basis", line.basis);
  return w.take();
}

// Units are part of the keys, with their capitals: `max_pv_w` becomes "maxPvW" and `mppt_v_min`
// becomes "mpptVMin".
Json inverter_facts_value(const InverterFacts& f) {
  return ValueRecordWriter()
      .put("name", f.name)
      .put("brand", f.brand)
      .put("model", f.model)
      .put("kw", f.kw)
      .put("phase", f.phase)
      .put("maxPvW", f.max_pv_w)
      .put("mpptCount", f.mppt_count)
      .put("stringsPerMppt", f.strings_per_mppt)
      .put("mpptVMin", f.mppt_v_min)
      .put("mpptVMax", f.mppt_v_max)
      .put("maxDcV", f.max_dc_v)
      .put("startupV", f.startup_v)
      .put("iscPerMppt", f.isc_per_mppt)
      .put("idcPerMppt", f.idc_per_mppt)
      .put("acNominalA", f.ac_nominal_a)
      .put("acMaxA", f.ac_max_a)
      .take();
}

// The keys "inverter", "design" and "bos" do not appear here because the helpers bring them along.
// The datasheet facts are separate from the short inverter summary and may be absent, hence
// put_value_or_null with their converter.
Json project_block_input_value(const ProjectBlockInput& b) {
  ValueRecordWriter w;
  w.put("label", b.label);
  write_inverter_summary_input(w, b.inverter);
  write_design_result(w, b.design);
  write_bos_lines(w, b.bos);
  w.put("sldPng", b.sld_png).put("planPng", b.plan_png);
  put_value_or_null(w, "inverterFacts", b.inverter_facts, inverter_facts_value);
  return w.take();
}

// Not a recursion: the inner call with one argument is another overload, which turns the lines
// into a value, and this one puts that value under the caller's key. The two datasheet functions
// below work the same way.
void write_quote_lines(ValueRecordWriter& into, std::string_view key, const std::vector<BomSummaryLine>& lines) {
  into.put_record(key, write_quote_lines(lines));
}

void write_bos_lines(ValueRecordWriter& into, const std::vector<BosLine>& lines) {
  put_value_array(into, "bos", lines, bos_line_value);
}

// Writes the kind as its text from `spelling`, not as the enum's number, so reordering the
// enumerators leaves the JSON alone.
void write_component_kind_field(ValueRecordWriter& into, ComponentKind kind) { into.put("kind", spelling(kind)); }

// The type of the writer chooses between this overload and the next. Both must give the same JSON
// for a material, so a change to write_solar_material needs its match in
// write_solar_material_text.
void write_materials_field(ValueRecordWriter& into, const std::vector<SolarMaterial>& materials) {
  put_value_array(into, "materials", materials, write_solar_material);
}

// Call it at the place "materials" has in byte order among the caller's members, for instance
// after "id" and before "total".
void write_materials_field(CompactWriter& into, const std::vector<SolarMaterial>& materials) {
  into.put_list("materials", materials, write_solar_material_text);
}

void write_project_field(ValueRecordWriter& into, const SolarProject& project) {
  into.put_record("project", write_solar_project(project));
}

void write_project_design_field(ValueRecordWriter& into, const ProjectDesign& design) {
  into.put_record("design", write_project_design(design));
}

void write_solar_project_documents(ValueRecordWriter& into, const std::vector<SolarProjectDocument>& documents) {
  put_value_array(into, "documents", documents, project_document_value);
}

void write_inverter_blocks(ValueRecordWriter& into, const std::vector<ProjectBlockInput>& blocks) {
  put_value_array(into, "blocks", blocks, project_block_input_value);
}

// Four members suffice for the summary; the electrical limits travel in "inverterFacts" of a
// block.
void write_inverter_summary_input(ValueRecordWriter& into, const InverterSummaryInput& inverter) {
  into.put_record("inverter", ValueRecordWriter()
                                  .put("name", inverter.name)
                                  .put("model", inverter.model)
                                  .put("kw", inverter.kw)
                                  .put("phase", inverter.phase)
                                  .take());
}

void write_plan_snap_field(ValueRecordWriter& into, std::string_view key, const PlanSnap& snap) {
  into.put_record(key, write_plan_snap(snap));
}

void write_inverter_spec(ValueRecordWriter& into, std::string_view key, const InverterSpec& spec) {
  into.put_record(key, write_inverter_spec(spec));
}

void write_panel_spec(ValueRecordWriter& into, std::string_view key, const PanelSpec& spec) {
  into.put_record(key, write_panel_spec(spec));
}

void write_project_sheet_meta(ValueRecordWriter& into, const ProjectSheetMeta& m) {
  into.put_record("meta", ValueRecordWriter()
                              .put("projectId", m.project_id)
                              .put("projectName", m.project_name)
                              .put("reference", m.reference)
                              .put("siteAddress", m.site_address)
                              .put("systemLine", m.system_line)
                              .put("dateLabel", m.date_label)
                              .put("businessName", m.business_name)
                              .put("verificationCode", m.verification_code)
                              .take());
}

void write_panel_summary_input(ValueRecordWriter& into, const PanelSummaryInput& panel) {
  into.put_record("panel", ValueRecordWriter().put("name", panel.name).put("wp", panel.wp).take());
}

}  // namespace pos::solar
