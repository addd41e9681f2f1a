/*
 * Turns finished results into complete JSON texts, returned as strings. The object writers here
 * share one pattern: start an empty string, open a CompactWriter on it, add members in output
 * order by puts and field helpers, finish, and return the string. Results passed as an optional
 * become the text null when empty. The remaining functions wrap a record writer that appends to a
 * string it is given.
 */
#include "solar/records/design_results.hpp"

#include <nlohmann/json.hpp>

namespace pos::solar {

std::string write_computed_project_json(const std::optional<ComputedProject>& project) {
  // The test must come before the writer is made, whose constructor already appends "{".
  if (!project) return "null";
  const ComputedProject& p = *project;
  std::string out;
  CompactWriter w(out);
  write_material_ref_json(w, "panel", p.panel);
  write_material_ref_json(w, "inverter", p.inverter);
  // Both branches write the key, so a reader finds "battery" whether or not the project has one.
  if (p.battery) {
    write_object_member_json(w, "battery", [&](CompactWriter& battery) {
      // The material goes through the inner writer, which puts it inside the battery object and
      // tracks its commas apart from w.
      write_material_ref_json(battery, "material", p.battery->material);
      battery.put("count", p.battery->count).put("kwh", p.battery->kwh);
    });
  } else {
    w.put_null("battery");
  }
  write_panel_spec_json(w, "panelSpec", p.panel_spec);
  write_inverter_spec_json(w, "inverterSpec", p.inverter_spec);
  write_design_field_json(w, p.design);
  write_bos_lines_json(w, p.bos);
  write_inverter_blocks_json(w, p.blocks);
  w.put("warnings", p.warnings);
  write_yield_result_field_json(w, p.yield_result);
  w.put("kwp", p.kwp);
  write_site_conditions_json(w, p.site);
  write_runs_json(w, p.runs);
  // The text is not valid JSON until this call, since the writer has no destructor that closes the
  // object.
  w.finish();
  return out;
}

std::string write_design_result_text(const DesignResult& design) {
  std::string out;
  write_design_result_json(design, out);
  return out;
}

std::string write_yield_text(const YieldResult& result) {
  std::string out;
  write_yield_result_json(result, out);
  return out;
}

std::string write_design_options_text(const std::vector<DesignOption>& options) {
  // The brackets and commas are written by hand because CompactWriter opens an object, not an
  // array. No options give "[]", two give "[{...},{...}]".
  std::string out = "[";
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (i > 0) out += ',';
    write_design_option_json(options[i], out);
  }
  out += ']';
  return out;
}

std::string write_package_match_json(const std::optional<PackageMatch>& match) {
  if (!match) return "null";
  std::string out;
  CompactWriter w(out);
  // put_with writes the key and then hands over the string itself, so the lambda must append
  // exactly one value.
  w.put_with("best", [&](std::string& text) { write_system_package_json(match->best, text); });
  w.put("difference", match->difference);
  write_package_field_json(w, "smaller", match->smaller);
  write_package_field_json(w, "larger", match->larger);
  w.put("cappedToSinglePhase", match->capped_to_single_phase);
  w.finish();
  return out;
}

std::string write_proposal_summary_json(const std::optional<ProposalSummary>& summary) {
  if (!summary) return "null";
  const ProposalSummary& p = *summary;
  std::string out;
  CompactWriter w(out);
  w.put("reference", p.reference).put("projectName", p.project_name).put("customerName", p.customer_name);
  write_object_member_json(w, "system", [&](CompactWriter& system) {
    const ProposalSummarySystem& s = p.system;
    // The chain of puts stops at batteryKwh because the system type is added by a helper that
    // takes the writer; it resumes with roofM2 to keep the member order.
    system.put("kwp", s.kwp)
        .put("panelCount", s.panel_count)
        .put("panelLabel", s.panel_label)
        .put("inverterLabel", s.inverter_label)
        .put("inverterKw", s.inverter_kw)
        .put("phase", s.phase)
        .put("batteryKwh", s.battery_kwh);
    write_system_type_field_json(system, s.system_type);
    system.put("roofM2", s.roof_m2);
    write_sld_string_nodes_json(system, s.strings);
  });
  write_site_summary_json(w, p.site);
  write_bill_summary_json(w, p.bill);
  write_yield_result_field_json(w, p.yield_result);
  w.put("capacityRooms", p.capacity_rooms).put("cashTotal", p.cash_total).put("currency", p.currency);
  w.finish();
  return out;
}

std::string write_material_import_json(const MaterialImport& import) {
  std::string out;
  CompactWriter w(out);
  write_component_kind_field_json(w, import.kind);
  // put_json applies the compact number form inside the spec too, so a double 5.0 stays "5.0" and
  // an integer 5 stays "5".
  w.put_json("spec", import.spec).put("matched", import.matched);
  w.finish();
  return out;
}

std::string write_quotation_check_json(const QuotationCheck& check) {
  std::string out;
  // The temporary writer lives to the end of the statement, so the chain is sound; finish returns
  // nothing and has to come last.
  CompactWriter(out).put("kind", check.kind).put("differences", check.differences).finish();
  return out;
}

}  // namespace pos::solar
