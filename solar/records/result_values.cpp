#include "solar/records/result_values.hpp"

#include "solar/records/record_fields.hpp"

namespace pos::solar {

Json write_loss_breakdown(const LossBreakdown& losses) {
  ValueRecordWriter w;
  return put_loss_breakdown_fields(w, losses).take();
}

Json yield_result_value(const YieldResult& r) {
  ValueRecordWriter w;
  put_yield_result_figures(w, r);
  write_losses_field(w, r.losses);
  write_monthly_yields(w, r.monthly);
  write_yearly_yields(w, r.lifetime);
  return w.take();
}

Json design_result_value(const DesignResult& d) {
  ValueRecordWriter w;
  put_design_result_counts(w, d);
  write_string_groups(w, d.groups);
  put_design_result_figures(w, d);
  write_design_issues(w, d.issues);
  return w.take();
}

Json sld_string_node_value(const SldStringNode& node) {
  ValueRecordWriter w;
  return put_sld_string_node_fields(w, node).take();
}

Json proposal_inverter_check_value(const proposal::ProposalInverterCheck& c) {
  ValueRecordWriter w;
  w.put("name", c.name).put("kw", c.kw).put("kwp", c.kwp);
  put_value_array(w, "trackers", c.trackers, [](const ProposalTrackerCheck& t) {
    ValueRecordWriter tracker;
    tracker.put("mppt", t.mppt).put("status", t.status);
    write_sld_string_nodes(tracker, t.strings);
    tracker.put("portsUsed", t.ports_used)
        .put("portsMax", t.ports_max)
        .put("vmpMin", t.vmp_min)
        .put("vocMax", t.voc_max)
        .put("vmpHot", t.vmp_hot)
        .put("vocCold", t.voc_cold)
        .put("isc", t.isc)
        .put("iscMax", t.isc_max);
    return tracker.take();
  });
  return w.take();
}

void write_yield_result(ValueRecordWriter& into, const YieldResult& result) {
  into.put_record("yieldResult", yield_result_value(result));
}

void write_losses_field(ValueRecordWriter& into, const LossBreakdown& losses) {
  into.put_record("losses", write_loss_breakdown(losses));
}

void write_monthly_yields(ValueRecordWriter& into, const std::vector<MonthlyYield>& rows) {
  put_value_array(into, "monthly", rows, [](const MonthlyYield& m) {
    ValueRecordWriter w;
    return put_monthly_yield_fields(w, m).take();
  });
}

void write_yearly_yields(ValueRecordWriter& into, const std::vector<YearlyYield>& rows) {
  put_value_array(into, "lifetime", rows, [](const YearlyYield& y) {
    ValueRecordWriter w;
    return put_yearly_yield_fields(w, y).take();
  });
}

void write_design_result(ValueRecordWriter& into, const DesignResult& design) {
  into.put_record("design", design_result_value(design));
}

void write_string_groups(ValueRecordWriter& into, const std::vector<StringGroup>& groups) {
  put_value_array(into, "groups", groups, [](const StringGroup& g) {
    ValueRecordWriter w;
    return put_string_group_fields(w, g).take();
  });
}

void write_design_issues(ValueRecordWriter& into, const std::vector<DesignIssue>& issues) {
  put_value_array(into, "issues", issues, [](const DesignIssue& i) {
    return ValueRecordWriter().put("level", i.level).put("message", i.message).take();
  });
}

void write_sld_string_nodes(ValueRecordWriter& into, const std::vector<SldStringNode>& nodes) {
  put_value_array(into, "strings", nodes, sld_string_node_value);
}

void write_proposal_inverter_checks(ValueRecordWriter& into,
                                    const std::vector<proposal::ProposalInverterCheck>& checks) {
  put_value_array(into, "inverters", checks, proposal_inverter_check_value);
}

}  // namespace pos::solar
