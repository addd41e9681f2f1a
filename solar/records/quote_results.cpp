/*
 * Builds JSON values from the finished quote, design, proposal and quota letter structs. The work
 * goes bottom up: a file-local function writes one element, value_array applies it to a list, and
 * the outer writer places the result with put_json, while plain fields go through put. No state is
 * kept between calls and nothing is computed or checked here: totals and flags are written as the
 * structs hold them. write_json_value_text is the separate last step from a value to text.
 */
#include "solar/records/quote_results.hpp"

#include <nlohmann/json.hpp>

#include "core/json/record_write.hpp"
#include "solar/records/compact_text.hpp"
#include "solar/records/enums.hpp"
#include "solar/records/value_members.hpp"

namespace pos::solar {
namespace {

// The kind is written as its text spelling, not as the enum's number. A line without a product
// still carries the "productId" key, with null, so a reader can rely on every key being there.
Json purchase_line_value(const PurchaseLine& l) {
  return ValueRecordWriter()
      .put("id", l.id)
      .put("kind", spelling(l.kind))
      .put("name", l.name)
      .put("productId", l.product_id)
      .put("qty", l.qty)
      .put("spec", l.spec)
      .put("unit", l.unit)
      .take();
}

Json quote_plan_line_value(const QuotePlanLine& l) {
  return ValueRecordWriter()
      .put("custom", l.custom)
      .put("description", l.description)
      .put("id", l.id)
      .put("kind", spelling(l.kind))
      .put("name", l.name)
      .put("price", l.price)
      .put("productId", l.product_id)
      .put("qty", l.qty)
      .put("unit", l.unit)
      .take();
}

// The puts do not follow key order here, which does no harm: the writer sorts, so the object comes
// out as id, kind, lineTotal, name, price, qty, unit, unpriced. lineTotal is the stored figure,
// not price times qty worked out again.
Json summary_line_value(const BomSummaryLine& l) {
  return ValueRecordWriter()
      .put("id", l.id)
      .put("kind", spelling(l.kind))
      .put("name", l.name)
      .put("qty", l.qty)
      .put("unit", l.unit)
      .put("price", l.price)
      .put("lineTotal", l.line_total)
      .put("unpriced", l.unpriced)
      .take();
}

// Uses the public write_quote_lines for its rows, so a line looks the same inside a group as in
// the summary's own lists. A field added to summary_line_value appears in all of them.
Json summary_group_value(const BomSummaryGroup& g) {
  return ValueRecordWriter()
      .put("kind", spelling(g.kind))
      .put("title", g.title)
      .put_json("rows", write_quote_lines(g.rows))
      .put("total", g.total)
      .take();
}

// Both members are text, so any rounding or unit in the value has to be settled before the figure
// gets here.
Json design_figure_value(const DesignFigure& f) {
  return ValueRecordWriter().put("label", f.label).put("value", f.value).take();
}

// The appliance becomes a nested object with its own writer, finished by take() before the outer
// one receives it. Its watts and hours stay inside, while count, kwh and note belong to the item.
// The kwh is passed through, not derived from watts, hours and count.
Json capacity_item_value(const ProposalCapacityItem& i) {
  const Appliance& a = i.appliance;
  return ValueRecordWriter()
      .put_json("appliance", ValueRecordWriter()
                                 .put("hours", a.hours)
                                 .put("icon", a.icon)
                                 .put("key", a.key)
                                 .put("name", a.name)
                                 .put("use", a.use)
                                 .put("watts", a.watts)
                                 .take())
      .put("count", i.count)
      .put("kwh", i.kwh)
      .put("note", i.note)
      .take();
}

Json capacity_scenario_value(const ProposalCapacityScenario& s) {
  return ValueRecordWriter()
      .put("description", s.description)
      .put_json("items", value_array(s.items, capacity_item_value))
      .put("kwh", s.kwh)
      .put("share", s.share)
      .put("title", s.title)
      .take();
}

}  // namespace

Json write_purchase_lines(const std::vector<PurchaseLine>& lines) { return value_array(lines, purchase_line_value); }

// The missing rows go through the same writer as the "resolved" list of the whole quote, so both
// have one shape.
Json write_quote_plan(const QuotePlan& plan) {
  return ValueRecordWriter()
      .put_json("lines", value_array(plan.lines, quote_plan_line_value))
      .put_json("missing", write_resolved_rows(plan.missing))
      .take();
}

Json write_quote_lines(const std::vector<BomSummaryLine>& lines) { return value_array(lines, summary_line_value); }

// The rows, groups and unpriced lines are separate lists in the struct, and each is written in
// full. An unpriced line can thus appear three times: in "rows", in its group and in "unpriced".
// Whoever fills the struct must keep the copies and the totals in agreement.
Json write_quote_summary(const BomSummary& s) {
  return ValueRecordWriter()
      .put_json("groups", value_array(s.groups, summary_group_value))
      .put_json("rows", write_quote_lines(s.rows))
      .put("total", s.total)
      .put_json("unpriced", write_quote_lines(s.unpriced))
      .take();
}

// Joins the five parts of a quote, each through its own public writer, so a part written alone has
// the same form as inside the whole.
Json write_bom_quote(const BomQuote& q) {
  return ValueRecordWriter()
      .put_json("purchaseLines", write_purchase_lines(q.purchase_lines))
      .put_json("quotePlan", write_quote_plan(q.quote_plan))
      .put_json("resolved", write_resolved_rows(q.resolved))
      .put_json("rows", write_bom_rows(q.rows))
      .put_json("summary", write_quote_summary(q.summary))
      .take();
}

// kwp and inverter_kw may be none and then come out as null, which keeps an unknown size apart
// from a real 0.
Json write_array_estimate(const ArrayEstimate& f) {
  return ValueRecordWriter()
      .put("estimated", f.estimated)
      .put("inverterKw", f.inverter_kw)
      .put("kwp", f.kwp)
      .put("panelCount", f.panel_count)
      .take();
}

Json write_design_figures(const std::vector<DesignFigure>& figures) {
  return value_array(figures, design_figure_value);
}

Json write_proposal_capacity_scenarios(const std::vector<ProposalCapacityScenario>& scenarios) {
  return value_array(scenarios, capacity_scenario_value);
}

Json write_proposal_capacity(const ProposalCapacity& c) {
  return ValueRecordWriter()
      .put("atOnce", c.at_once)
      .put("dailyKwh", c.daily_kwh)
      .put("inverterKw", c.inverter_kw)
      .put("rooms", c.rooms)
      .put_json("scenarios", write_proposal_capacity_scenarios(c.scenarios))
      .take();
}

Json write_quota_request_values(const QuotaRequestValues& v) {
  ValueRecordWriter w;
  w.put("address", v.address)
      .put("addressee", v.addressee)
      .put("date", v.date)
      .put("island", v.island)
      .put("meterNumber", v.meter_number)
      .put("name", v.name)
      .put("officeIsland", v.office_island)
      .put("officeName", v.office_name)
      .put("phone", v.phone)
      .put("salutation", v.salutation)
      .put("subscriptionNumber", v.subscription_number);
  // spelling is given the enum itself, so the optional is opened only when it holds a value. The
  // else branch keeps the "utility" key present as null; without it the key would be missing from
  // the object.
  if (v.utility) w.put("utility", spelling(*v.utility));
  else w.put_null("utility");
  return w.take();
}

// append_compact_json adds to the string it is given, so it starts from an empty one. For example,
// an object with b true and a null gives {"a":null,"b":true}.
std::string write_json_value_text(const Json& value) {
  std::string out;
  append_compact_json(out, value);
  return out;
}

}  // namespace pos::solar
