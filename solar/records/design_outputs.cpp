/*
 * Writes a string design and a candidate system as one object each, mixing direct puts with
 * helpers that add members to the same writer. The order of the calls is the order of the members
 * in the text.
 */
#include "solar/records/design_outputs.hpp"

#include <nlohmann/json.hpp>

#include "solar/records/compact_text.hpp"
#include "solar/records/record_fields.hpp"
#include "solar/records/result_members.hpp"

namespace pos::solar {

void write_design_result_json(const DesignResult& d, std::string& out) {
  CompactWriter w(out);
  put_design_result_counts(w, d);
  // The groups stand between the counts and the figures, so moving this call changes the output.
  write_string_groups_json(w, d.groups);
  put_design_result_figures(w, d);
  write_design_issues_json(w, d.issues);
  w.finish();
}

void write_design_option_json(const DesignOption& o, std::string& out) {
  CompactWriter w(out);
  // The lambda gets a writer of its own for the inner object, with its own comma state; putting
  // through w here would break the nesting.
  write_object_member_json(w, "panel", [&](CompactWriter& panel) {
    panel.put("key", o.panel.key).put("label", o.panel.label).put("technology", o.panel.technology);
    write_panel_spec_json(panel, "spec", o.panel.spec);
  });
  write_object_member_json(w, "inverter", [&](CompactWriter& inverter) {
    inverter.put("key", o.inverter.key).put("label", o.inverter.label).put("hybrid", o.inverter.hybrid);
    write_inverter_spec_json(inverter, "spec", o.inverter.spec);
  });
  w.put("panelCount", o.panel_count).put("kwp", o.kwp);
  write_design_field_json(w, o.design);
  write_battery_option_json(w, o.battery);
  w.put("rationale", o.rationale).put("score", o.score);
  w.finish();
}

}  // namespace pos::solar
