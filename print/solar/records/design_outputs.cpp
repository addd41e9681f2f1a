/*
 * Writes a finished string design, and a whole design option built around one, as compact JSON
 * objects appended to the caller's string. Each method opens a CompactWriter, puts its members in
 * output order and closes it. The option reaches the result writer through
 * write_design_field_json, so a design has the same members wherever it is nested.
 */
#include "print/solar/records/design_outputs.hpp"

#include <nlohmann/json.hpp>

#include "print/solar/records/compact_text.hpp"
#include "print/solar/records/result_members.hpp"

namespace pos::solar {

void write_design_result_json(const DesignResult& d, std::string& out) {
  CompactWriter w(out);
  w.put("ok", d.ok)
      .put("panelsRequested", d.panels_requested)
      .put("panelsUsed", d.panels_used)
      .put("panelsLeftOver", d.panels_left_over)
      .put("stringCount", d.string_count)
      .put("panelsPerString", d.panels_per_string);
  // The groups are put between two runs of plain members because call order is the order in the
  // text.
  write_string_groups_json(w, d.groups);
  w.put("vocCold", d.voc_cold)
      .put("vmpHot", d.vmp_hot)
      .put("stringVmp", d.string_vmp)
      .put("iscPerMppt", d.isc_per_mppt)
      .put("dcWatts", d.dc_watts)
      .put("dcAcRatio", d.dc_ac_ratio)
      .put("seriesMin", d.series_min)
      .put("seriesMax", d.series_max);
  write_design_issues_json(w, d.issues);
  w.finish();
}

void write_design_option_json(const DesignOption& o, std::string& out) {
  CompactWriter w(out);
  // The lambda fills `panel`, not `w`, which is still in the middle of this member.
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
  // An option without a battery still gets the key, with null.
  write_battery_option_json(w, o.battery);
  w.put("rationale", o.rationale).put("score", o.score);
  w.finish();
}

}  // namespace pos::solar
