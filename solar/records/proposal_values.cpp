/*
 * Turns a proposal, and the request that carries it, into JSON values by copying record members
 * under camel-case keys; no figure is computed or checked on the way. The functions ending in
 * _value build one object in a writer of their own and return what take() gives. The write_
 * functions put such a value into the caller's writer, nearly all under a key they fix themselves.
 * Data runs from proposal_pdf_request_value to proposal_doc_value, then to the section writers and
 * the row functions below them. No state is shared, so a section can be written into any writer,
 * but take() has to come after the last put.
 */
#include "solar/records/proposal_values.hpp"

#include "solar/records/result_values.hpp"

namespace pos::solar {
namespace {

Json proposal_month_gen_value(const proposal::ProposalMonthGen& m) {
  return ValueRecordWriter().put("month", m.month).put("kwh", m.kwh).take();
}

Json proposal_year_point_value(const proposal::ProposalYearPoint& y) {
  return ValueRecordWriter()
      .put("year", y.year)
      .put("kwh", y.kwh)
      .put("saving", y.saving)
      .put("cumulative", y.cumulative)
      .take();
}

Json proposal_capacity_item_value(const proposal::ProposalCapacityItem& i) {
  return ValueRecordWriter()
      .put("icon", i.icon)
      .put("key", i.key)
      .put("name", i.name)
      .put("use", i.use)
      .put("count", i.count)
      .take();
}

// Uses a named writer instead of one chain because put_value_array takes the writer as an
// argument. Each item becomes its own object through proposal_capacity_item_value before the
// scenario itself is taken.
Json proposal_scenario_value(const proposal::ProposalCapacityScenario& s) {
  ValueRecordWriter w;
  w.put("title", s.title).put("description", s.description).put("share", s.share);
  put_value_array(w, "items", s.items, proposal_capacity_item_value);
  return w.take();
}

Json proposal_plan_value(const proposal::ProposalInstallmentPlan& p) {
  return ValueRecordWriter()
      .put("months", p.months)
      .put("monthly", p.monthly)
      .put("advance", p.advance)
      .put("total", p.total)
      .take();
}

Json proposal_step_value(const proposal::ProposalStep& s) {
  return ValueRecordWriter().put("title", s.title).put("detail", s.detail).put("who", s.who).put("needs", s.needs).take();
}

// The image text goes out as it is held; nothing is encoded or measured here, so width and height
// are whatever the caller set.
Json proposal_drawing_value(const ProposalDrawingInput& d) {
  return ValueRecordWriter()
      .put("imageBase64", d.image_base64)
      .put("width", static_cast<double>(d.width))
      .put("height", static_cast<double>(d.height))
      .take();
}

// The parts are not added up or compared with the total: a home of 10 kWh a day with parts of 4
// and 5 is written with 10, 4 and 5.
Json proposal_home_value(const proposal::ProposalHome& h) {
  ValueRecordWriter w;
  w.put("dailyKwh", h.daily_kwh).put("acRooms", h.ac_rooms).put("acUse", h.ac_use).put("acHoursPerDay", h.ac_hours_per_day);
  write_proposal_home_parts(w, h.parts);
  return w.take();
}

// Both columns are plain members, not optionals, so an upgrade that is present has two objects.
// One left at its defaults still gives "today" and "full" with kw 0 and panelCount 0.
Json proposal_upgrade_value(const proposal::ProposalUpgrade& u) {
  ValueRecordWriter w;
  w.put("requiredKw", u.required_kw).put("extraMonthly", u.extra_monthly);
  write_proposal_phase_option(w, "today", u.today);
  write_proposal_phase_option(w, "full", u.full);
  return w.take();
}

// The two lists differ in shape: weProvide is a list of plain strings that put takes directly,
// while youProvide holds records and needs a function that makes an object of each row.
Json proposal_application_pack_value(const proposal::ProposalApplicationPack& p) {
  ValueRecordWriter w;
  w.put("weProvide", p.we_provide);
  put_value_array(w, "youProvide", p.you_provide, [](const proposal::ProposalTheirItem& i) {
    return ValueRecordWriter().put("item", i.item).put("note", i.note).take();
  });
  return w.take();
}

Json proposal_electrical_check_value(const proposal::ProposalElectricalCheck& c) {
  ValueRecordWriter w;
  w.put("status", c.status).put("strings", c.strings).put("maxCellC", c.max_cell_c).put("minAmbientC", c.min_ambient_c);
  write_proposal_inverter_checks(w, c.inverters);
  return w.take();
}

// Each of the three levels (list, section, item) has its own writer, and an inner one is taken
// before its value joins the outer array. The fee's amount is copied, not worked out: a rate of
// 1000 with 5 kW and an amount of 4500 goes out as 4500.
Json proposal_included_list_value(const proposal::ProposalIncludedList& l) {
  ValueRecordWriter w;
  w.put("quotationNumber", l.quotation_number);
  put_value_array(w, "sections", l.sections, [](const proposal::ProposalIncludedSection& s) {
    ValueRecordWriter section;
    section.put("title", s.title);
    put_value_array(section, "items", s.items, [](const proposal::ProposalIncludedItem& i) {
      return ValueRecordWriter().put("name", i.name).put("qty", i.qty).put("unit", i.unit).take();
    });
    return section.take();
  });
  put_value_or_null(w, "installation", l.installation, [](const proposal::ProposalInstallationFee& f) {
    return ValueRecordWriter().put("ratePerKw", f.rate_per_kw).put("kw", f.kw).put("amount", f.amount).take();
  });
  return w.take();
}

}  // namespace

// Stands outside the unnamed namespace because the header declares it; write_proposal_phase_option
// builds on it too. Coverage stays a fraction, so 0.75 is written as 0.75 and not as 75.
Json proposal_phase_option_value(const proposal::ProposalPhaseOption& o) {
  return ValueRecordWriter()
      .put("kw", o.kw)
      .put("panelCount", o.panel_count)
      .put("coverage", o.coverage)
      .put("monthlySaving", o.monthly_saving)
      .put("monthlyKwh", o.monthly_kwh)
      .put("price", o.price)
      .put("paybackYear", o.payback_year)
      .put("lifetime", o.lifetime)
      .take();
}

// Each section writer adds one member to w under its own key, so calling one twice here would put
// the same key twice. A section added to the document also needs a call here, or it is left out of
// the JSON.
Json proposal_doc_value(const proposal::ProposalDoc& d) {
  ValueRecordWriter w;
  w.put("reference", d.reference)
      .put("projectName", d.project_name)
      .put("customerName", d.customer_name)
      .put("businessName", d.business_name)
      .put("dateLabel", d.date_label)
      .put("currency", d.currency);
  write_proposal_system(w, d.system);
  write_proposal_site(w, d.site);
  write_proposal_bill(w, d.bill);
  write_proposal_generation(w, d.generation);
  write_proposal_savings(w, d.savings);
  write_proposal_impact(w, d.impact);
  write_proposal_year_points(w, d.years);
  // The optional sections (electrical, upgrade, home and application pack) are written without a
  // test here, since their writers deal with the empty case.
  write_proposal_electrical_check(w, d.electrical);
  write_proposal_upgrade(w, d.upgrade);
  write_proposal_capacity(w, d.capacity);
  write_proposal_home(w, d.home);
  write_proposal_installment_plans(w, d.plans);
  write_proposal_steps(w, d.timeline);
  write_proposal_application_pack(w, d.application_pack);
  w.put("recommendations", d.recommendations).put("note", d.note);
  write_proposal_contact(w, d.contact);
  w.put("assumptions", d.assumptions);
  return w.take();
}

// The document is nested whole under "proposal" and the request's own members sit beside it. The
// quotation number can therefore appear twice, at the top level and inside "included", and nothing
// here makes the two agree.
Json proposal_pdf_request_value(const ProposalPdfRequest& r) {
  ValueRecordWriter w;
  w.put_record("proposal", proposal_doc_value(r.proposal));
  w.put("projectId", r.project_id)
      .put("code", r.code)
      .put("logo", r.logo)
      .put("accent", r.accent)
      .put("quotationNumber", r.quotation_number);
  write_proposal_included_list(w, r.included);
  write_proposal_drawings(w, r.drawings);
  return w.take();
}

void write_proposal_system(ValueRecordWriter& into, const proposal::ProposalSystem& s) {
  ValueRecordWriter w;
  w.put("label", s.label)
      .put("kwp", s.kwp)
      .put("kw", s.kw)
      .put("panelCount", s.panel_count)
      .put("panelWatts", s.panel_watts)
      .put("panelLabel", s.panel_label)
      .put("inverterLabel", s.inverter_label)
      .put("inverterKw", s.inverter_kw)
      .put("phase", s.phase)
      .put("batteryKwh", s.battery_kwh);
  // The enum goes through a helper that takes the writer, which is why the chain of puts stops
  // here and starts again on the next line.
  write_system_type_field(w, "systemType", s.system_type);
  w.put("roofM2", s.roof_m2).put("price", s.price).put("installationFee", s.installation_fee);
  into.put_record("system", w.take());
}

void write_proposal_site(ValueRecordWriter& into, const proposal::ProposalSite& s) {
  into.put_record("site", ValueRecordWriter()
                              .put("address", s.address)
                              .put("island", s.island)
                              .put("atoll", s.atoll)
                              .put("sunHours", s.sun_hours)
                              .put("sunBasis", s.sun_basis)
                              .take());
}

void write_proposal_bill(ValueRecordWriter& into, const proposal::ProposalBill& b) {
  ValueRecordWriter w;
  // Neither helper is given a key, unlike write_system_type_field, so the names of these two
  // members are set inside the helpers and cannot be changed at this call.
  write_tariff_category_field(w, b.category);
  write_electric_utility_field(w, b.utility);
  w.put("unitsPerMonth", b.units_per_month)
      .put("billBefore", b.bill_before)
      .put("billAfter", b.bill_after)
      .put("coverage", b.coverage);
  into.put_record("bill", w.take());
}

// The yearly and average figures come from the record and are not summed from the months, so a
// change to g.monthly alone leaves annualKwh as it was.
void write_proposal_generation(ValueRecordWriter& into, const proposal::ProposalGeneration& g) {
  ValueRecordWriter w;
  w.put("annualKwh", g.annual_kwh)
      .put("monthlyAverageKwh", g.monthly_average_kwh)
      .put("specificYield", g.specific_yield)
      .put("performanceRatio", g.performance_ratio);
  write_proposal_month_gens(w, g.monthly);
  into.put_record("generation", w.take());
}

void write_proposal_month_gens(ValueRecordWriter& into, const std::vector<proposal::ProposalMonthGen>& months) {
  put_value_array(into, "monthly", months, proposal_month_gen_value);
}

void write_proposal_savings(ValueRecordWriter& into, const proposal::ProposalSavings& s) {
  into.put_record("savings", ValueRecordWriter()
                                 .put("monthly", s.monthly)
                                 .put("annual", s.annual)
                                 .put("lifetime", s.lifetime)
                                 .put("paybackYear", s.payback_year)
                                 .take());
}

void write_proposal_impact(ValueRecordWriter& into, const proposal::ProposalImpact& i) {
  into.put_record("impact", ValueRecordWriter()
                                .put("dieselLitresYear", i.diesel_litres_year)
                                .put("co2TonnesYear", i.co2_tonnes_year)
                                .put("treesYear", i.trees_year)
                                .take());
}

void write_proposal_year_points(ValueRecordWriter& into, const std::vector<proposal::ProposalYearPoint>& years) {
  put_value_array(into, "years", years, proposal_year_point_value);
}

// The scenarios go into the local writer, not into the caller's, so they end up inside "capacity"
// and not beside it.
void write_proposal_capacity(ValueRecordWriter& into, const proposal::ProposalCapacity& c) {
  ValueRecordWriter w;
  w.put("dailyKwh", c.daily_kwh).put("rooms", c.rooms).put("atOnce", c.at_once).put("inverterKw", c.inverter_kw);
  write_proposal_scenarios(w, c.scenarios);
  into.put_record("capacity", w.take());
}

// Shares the key "scenarios" with write_scenarios_field, which takes a different record type; use
// only one of the two on the same writer.
void write_proposal_scenarios(ValueRecordWriter& into, const std::vector<proposal::ProposalCapacityScenario>& scenarios) {
  put_value_array(into, "scenarios", scenarios, proposal_scenario_value);
}

void write_proposal_installment_plans(ValueRecordWriter& into, const std::vector<proposal::ProposalInstallmentPlan>& plans) {
  put_value_array(into, "plans", plans, proposal_plan_value);
}

void write_proposal_steps(ValueRecordWriter& into, const std::vector<proposal::ProposalStep>& steps) {
  put_value_array(into, "timeline", steps, proposal_step_value);
}

void write_proposal_contact(ValueRecordWriter& into, const proposal::ProposalContact& c) {
  into.put_record("contact", ValueRecordWriter().put("phone", c.phone).put("email", c.email).take());
}

void write_proposal_drawings(ValueRecordWriter& into, const std::vector<ProposalDrawingInput>& drawings) {
  put_value_array(into, "drawings", drawings, proposal_drawing_value);
}

// The key is a parameter because an upgrade holds this shape twice; the caller must pass a
// different key each time, as proposal_upgrade_value does.
void write_proposal_phase_option(ValueRecordWriter& into, std::string_view key, const proposal::ProposalPhaseOption& option) {
  into.put_record(key, proposal_phase_option_value(option));
}

void write_proposal_home_parts(ValueRecordWriter& into, const std::vector<proposal::ProposalHomePart>& parts) {
  put_value_array(into, "parts", parts, [](const proposal::ProposalHomePart& p) {
    return ValueRecordWriter().put("key", p.key).put("dailyKwh", p.daily_kwh).take();
  });
}

void write_supplier_input(ValueRecordWriter& into, const SupplierInput& s) {
  into.put_record("supplier", ValueRecordWriter()
                                  .put("stamp", s.stamp)
                                  .put("signature", s.signature)
                                  .put("idFront", s.id_front)
                                  .put("idBack", s.id_back)
                                  .take());
}

// The solar:: qualifier picks the household result's scenario type, not the one of the same name
// in the proposal namespace. Despite its name, write_proposal_capacity_scenarios returns the
// value, which is then put here under the key.
void write_scenarios_field(ValueRecordWriter& into, const std::vector<solar::ProposalCapacityScenario>& scenarios) {
  into.put_record("scenarios", write_proposal_capacity_scenarios(scenarios));
}

// proposal_home_value takes a plain record, so the empty case has to be settled before it is
// called. No home and a default home differ in the output: the first is null, the second an object
// with dailyKwh 0.
void write_proposal_home(ValueRecordWriter& into, const std::optional<proposal::ProposalHome>& home) {
  put_value_or_null(into, "home", home, proposal_home_value);
}

void write_proposal_upgrade(ValueRecordWriter& into, const std::optional<proposal::ProposalUpgrade>& upgrade) {
  put_value_or_null(into, "upgrade", upgrade, proposal_upgrade_value);
}

void write_proposal_application_pack(ValueRecordWriter& into, const std::optional<proposal::ProposalApplicationPack>& pack) {
  put_value_or_null(into, "applicationPack", pack, proposal_application_pack_value);
}

// The key is the short "electrical", not the name of the record type.
void write_proposal_electrical_check(ValueRecordWriter& into, const std::optional<proposal::ProposalElectricalCheck>& check) {
  put_value_or_null(into, "electrical", check, proposal_electrical_check_value);
}

void write_proposal_included_list(ValueRecordWriter& into, const std::optional<proposal::ProposalIncludedList>& included) {
  put_value_or_null(into, "included", included, proposal_included_list_value);
}

}  // namespace pos::solar
