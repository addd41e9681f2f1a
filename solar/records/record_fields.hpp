#pragma once
// The plain members of the yield and string-design results, shared by their two writers: the JSON
// value writers (result_values.hpp) and the compact text writers (yield_records.hpp,
// design_outputs.hpp). Each puts its fields in declaration order into any writer with
// `put(key, value)`; nested lists are put by the caller, so each writer keeps its own form of them.
#include "solar/records/string_design.hpp"
#include "solar/records/yield_records.hpp"

namespace pos::solar {

// The thirteen figures of a yield result before "losses", "monthly" and "lifetime".
template <class Writer>
Writer& put_yield_result_figures(Writer& w, const YieldResult& r) {
  w.put("kwp", r.kwp)
      .put("peakSunHours", r.peak_sun_hours)
      .put("tariff", r.tariff)
      .put("onSiteOnly", r.on_site_only)
      .put("annualKwh", r.annual_kwh)
      .put("usedKwh", r.used_kwh)
      .put("curtailedKwh", r.curtailed_kwh)
      .put("specificYield", r.specific_yield)
      .put("performanceRatio", r.performance_ratio)
      .put("monthlySaving", r.monthly_saving)
      .put("annualSaving", r.annual_saving)
      .put("lifetimeKwh", r.lifetime_kwh)
      .put("lifetimeSaving", r.lifetime_saving);
  return w;
}

template <class Writer>
Writer& put_monthly_yield_fields(Writer& w, const MonthlyYield& m) {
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
  return w;
}

template <class Writer>
Writer& put_yearly_yield_fields(Writer& w, const YearlyYield& y) {
  w.put("year", y.year).put("kwh", y.kwh).put("cumulativeKwh", y.cumulative_kwh);
  return w;
}

template <class Writer>
Writer& put_loss_breakdown_fields(Writer& w, const LossBreakdown& l) {
  w.put("soiling", l.soiling)
      .put("mismatch", l.mismatch)
      .put("dcWiring", l.dc_wiring)
      .put("acWiring", l.ac_wiring)
      .put("inverter", l.inverter)
      .put("availability", l.availability)
      .put("shading", l.shading);
  return w;
}

// The counts of a string design before "groups".
template <class Writer>
Writer& put_design_result_counts(Writer& w, const DesignResult& d) {
  w.put("ok", d.ok)
      .put("panelsRequested", d.panels_requested)
      .put("panelsUsed", d.panels_used)
      .put("panelsLeftOver", d.panels_left_over)
      .put("stringCount", d.string_count)
      .put("panelsPerString", d.panels_per_string);
  return w;
}

// The figures of a string design between "groups" and "issues".
template <class Writer>
Writer& put_design_result_figures(Writer& w, const DesignResult& d) {
  w.put("vocCold", d.voc_cold)
      .put("vmpHot", d.vmp_hot)
      .put("stringVmp", d.string_vmp)
      .put("iscPerMppt", d.isc_per_mppt)
      .put("dcWatts", d.dc_watts)
      .put("dcAcRatio", d.dc_ac_ratio)
      .put("seriesMin", d.series_min)
      .put("seriesMax", d.series_max);
  return w;
}

template <class Writer>
Writer& put_string_group_fields(Writer& w, const StringGroup& g) {
  w.put("mppt", g.mppt).put("strings", g.strings).put("panelsPerString", g.panels_per_string);
  return w;
}

template <class Writer>
Writer& put_sld_string_node_fields(Writer& w, const SldStringNode& s) {
  w.put("ref", s.ref).put("mppt", s.mppt).put("panels", s.panels).put("kwp", s.kwp);
  return w;
}

}  // namespace pos::solar
