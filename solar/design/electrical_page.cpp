#include "solar/design/electrical_page.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "solar/bridge_arms.hpp"
#include "solar/design/bill_of_materials.hpp"
#include "solar/design/electrical_model.hpp"
#include "solar/design/project_computation.hpp"
#include "solar/design/single_line_diagram.hpp"
#include "solar/records/quote_results.hpp"
#include "solar/records/request.hpp"
#include "solar/records/value_members.hpp"
#include "solar/request_checks.hpp"

namespace pos::solar {
namespace {

// The page judges and lists the project as it computes on its own fixed site, without shading
// or a tariff: neither moves a voltage, a current or a cable.
std::optional<ComputedProject> computed_for_electrical_page(const ProjectDesign& design,
                                                            const std::vector<SolarMaterial>& materials) {
  return compute_project(design, materials, std::nullopt, std::nullopt);
}

// The cold string stays under the panel's own system rating as well as the inverter's input, so
// the lower of the two given above 0 is the ceiling; 0 when neither is given.
double cold_string_ceiling(const ComputedProject& computed) {
  const double inverter_v = computed.inverter_spec.max_dc_v;
  const auto& panel_v = computed.panel_spec.max_system_v;
  if (!(panel_v && *panel_v > 0)) return inverter_v;
  return inverter_v > 0 ? std::min(inverter_v, *panel_v) : *panel_v;
}

// The cold string against its ceiling, as the string design judges it: a string whose voltage
// is not known, or an inverter without a maximum, is the design's own error, never a pass.
const char* cold_voc_status(double voc_cold, double ceiling, bool inverter_max_given) {
  if (!(voc_cold > 0) || !inverter_max_given || voc_cold > ceiling) return "fail";
  if (voc_cold > 0.95 * ceiling) return "warn";
  return "pass";
}

// A figure the design could not find is said in words where the number would stand: a 0 there
// reads as a measured value that passes.
std::string figure_or_missing(double value, bool given, const char* format, const char* missing) {
  return given ? fmt::format(fmt::runtime(format), value) : std::string(missing);
}

// Only a JSON number is a current; a typed-in text is not read as one.
double cable_design_current(const BosLine& line) {
  const auto it = line.needs.find("current_rating_a");
  if (it == line.needs.end() || !it->second.is_number()) return 0;
  return it->second.get<double>();
}

}  // namespace

ElectricalCheck electrical_check(const ComputedProject& computed) {
  const auto& limits = computed.inverter_spec;
  const auto& d = computed.design;
  ElectricalCheck out;
  // Without a string there is no voltage or current to judge; the design says why it has none.
  const bool strings = d.string_count > 0 && d.panels_per_string > 0;
  const char* no_strings = "no strings laid out";

  const double ceiling = cold_string_ceiling(computed);
  const bool voc_given = d.voc_cold > 0;
  const bool inverter_max_given = limits.max_dc_v > 0;
  out.items.push_back({"Cold string Voc",
                       strings ? figure_or_missing(d.voc_cold, voc_given, "{:.0f} V", "panel Voc not set") : no_strings,
                       inverter_max_given ? fmt::format("\u2264 {:.0f} V", ceiling) : "inverter maximum not set",
                       strings ? cold_voc_status(d.voc_cold, ceiling, inverter_max_given) : "fail"});

  // A string of no hot voltage is under any tracker minimum; without a minimum it is still unknown.
  const bool vmp_given = d.vmp_hot > 0;
  const bool vmp_min_given = limits.mppt_v_min > 0;
  const char* vmp_status = !strings                                      ? "fail"
                           : vmp_min_given && !(d.vmp_hot >= limits.mppt_v_min) ? "fail"
                           : !vmp_given || !vmp_min_given                ? "warn"
                                                                         : "pass";
  out.items.push_back({"Hot string Vmp",
                       strings ? figure_or_missing(d.vmp_hot, vmp_given, "{:.0f} V", "panel Vmp not set") : no_strings,
                       vmp_min_given ? fmt::format("\u2265 {:.0f} V", limits.mppt_v_min) : "tracker minimum not set",
                       vmp_status});

  // An unchecked current is what the string design warns of, so the page warns too.
  const bool isc_given = d.isc_per_mppt > 0;
  const bool isc_limit_given = limits.isc_per_mppt > 0;
  const char* isc_status = !strings                                             ? "fail"
                           : isc_limit_given && d.isc_per_mppt > limits.isc_per_mppt ? "fail"
                           : !isc_given || !isc_limit_given                     ? "warn"
                                                                                : "pass";
  out.items.push_back({"MPPT short-circuit current",
                       strings ? figure_or_missing(d.isc_per_mppt, isc_given, "{:.1f} A", "panel Isc not set") : no_strings,
                       isc_limit_given ? fmt::format("\u2264 {:.1f} A", limits.isc_per_mppt) : "tracker limit not set",
                       isc_status});

  const bool ratio_off = d.dc_ac_ratio > 1.35 || d.dc_ac_ratio < 0.85;
  out.items.push_back({"DC/AC ratio",
                       figure_or_missing(d.dc_ac_ratio, limits.kw > 0, "{:.2f}\u00d7", "inverter AC rating not set"),
                       "0.85\u00d7 \u2013 1.35\u00d7", ratio_off ? "warn" : "pass"});
  out.ok = std::none_of(out.items.begin(), out.items.end(), [](const auto& i) { return i.status == "fail"; });
  return out;
}

std::optional<ElectricalCheck> electrical_check(const ProjectDesign& design, const std::vector<SolarMaterial>& materials) {
  const auto computed = computed_for_electrical_page(design, materials);
  if (!computed) return std::nullopt;
  return electrical_check(*computed);
}

std::vector<CableScheduleRow> cable_schedule(const ComputedProject& computed) {
  std::vector<std::vector<BosLine>> lists;
  lists.reserve(computed.blocks.size());
  for (const auto& block : computed.blocks) lists.push_back(block.bos);
  std::vector<CableScheduleRow> rows;
  for (auto& line : distinct_items(lists)) {
    if (line.kind != ComponentKind::cable) continue;
    const double current = cable_design_current(line);
    rows.push_back({.circuit = std::move(line.title),
                    .spec = std::move(line.requirement),
                    .basis = std::move(line.basis),
                    .length_m = line.quantity,
                    .design_current_a = current,
                    .drop_percent = 1.5});
  }
  return rows;
}

std::vector<CableScheduleRow> cable_schedule(const ProjectDesign& design, const std::vector<SolarMaterial>& materials) {
  const auto computed = computed_for_electrical_page(design, materials);
  if (!computed) return {};
  return cable_schedule(*computed);
}

const RecordReader<DesignMaterialsReq>& DesignMaterialsReq::json_reader() {
  using R = DesignMaterialsReq;
  static const auto reader =
      RecordReader<R>("DesignMaterialsReq")
          .required("design", &R::design, read_on_its_own(&read_project_design))
          .with_default("materials", &R::materials, {}, read_on_its_own(&read_solar_materials))
          .required_in_array()
          .with_default("site", &R::site, std::nullopt, read_on_its_own(&read_site_conditions))
          .required_in_array()
          .keep_last_repeat();
  return reader;
}

std::expected<DesignMaterialsReq, JsonError> read_design_materials_req(std::string_view op, const Json& value,
                                                                       const ReadContext& ctx) {
  return read_request(op, value, DesignMaterialsReq::json_reader(), ctx);
}

Json cable_schedule_row_value(const CableScheduleRow& r) {
  ValueRecordWriter w;
  w.put("basis", r.basis).put("circuit", r.circuit).put("designCurrentA", r.design_current_a);
  w.put("dropPercent", r.drop_percent).put("lengthM", r.length_m).put("spec", r.spec);
  return w.take();
}

Json electrical_check_value(const ElectricalCheck& c) {
  ValueRecordWriter w;
  put_value_array(w, "items", c.items, [](const ElectricalCheckItem& i) {
    ValueRecordWriter item;
    item.put("actual", i.actual).put("label", i.label).put("limit", i.limit).put("status", i.status);
    return item.take();
  });
  w.put("ok", c.ok);
  return w.take();
}

Json string_schedule_row_value(const StringScheduleRow& r) {
  ValueRecordWriter w;
  w.put("inverter", r.inverter).put("kwp", r.kwp).put("mppt", r.mppt).put("panels", r.panels).put("ref", r.ref);
  w.put("vmpHot", r.vmp_hot).put("vmpStc", r.vmp_stc).put("vocCold", r.voc_cold);
  return w.take();
}

Json string_summary_row_value(const StringSummaryRow& r) {
  ValueRecordWriter panel;
  panel.put("label", r.panel.label).put("lengthMm", r.panel.length_mm).put("thicknessMm", r.panel.thickness_mm);
  panel.put("widthMm", r.panel.width_mm).put("wp", r.panel.wp);
  ValueRecordWriter w;
  w.put("amps", r.amps).put("assumedSize", r.assumed_size).put("id", r.id).put("inverter", r.inverter);
  w.put("isc", r.isc).put_record("panel", panel.take()).put("panels", r.panels).put("ref", r.ref);
  w.put("run", r.run).put("stringId", r.string_id).put("voc", r.voc).put("volts", r.volts);
  return w.take();
}

Json electrical_page_value(const DesignMaterialsReq& request) {
  const auto site = request.site.value_or(SiteConditions{18.0, 70.0, 5.6});
  const auto model = electrical_model(request.design, request.materials);
  // One computation serves the checks and the cables: both ask for the same one.
  const auto computed = computed_for_electrical_page(request.design, request.materials);

  ValueRecordWriter w;
  put_value_array(w, "cableSchedule", computed ? cable_schedule(*computed) : std::vector<CableScheduleRow>{},
                  cable_schedule_row_value);
  put_value_or_null(w, "electricalCheck",
                    computed ? std::optional<ElectricalCheck>(electrical_check(*computed)) : std::nullopt,
                    electrical_check_value);
  w.put_record("sldModel", sld_model_value(single_line_diagram(request.design, request.materials)));
  put_value_array(w, "stringScheduleRows", string_schedule_rows(model, site), string_schedule_row_value);
  put_value_array(w, "stringSummaries", string_summaries(model), string_summary_row_value);
  return w.take();
}

SolarOutcome run_electrical_and_sld(std::string_view op, Json request) {
  return solar_with_request(read_request_taking_materials(op, std::move(request), DesignMaterialsReq::json_reader(),
                                                          &DesignMaterialsReq::materials),
                            [op](DesignMaterialsReq req) {
    if (auto fault = site_fault(req.site)) return refused_request(op, *fault);
    if (auto fault = design_runs_fault(req.design, "design")) return refused_request(op, *fault);
    return solar_answer(write_json_value_text(electrical_page_value(req)));
  });
}

}  // namespace pos::solar
