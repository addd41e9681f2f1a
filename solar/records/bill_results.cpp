/*
 * Writes the results of the bill, tariff, place, household and sizing calculations as JSON text.
 * Most functions follow one path: an empty string, a CompactWriter that fills it by reference, the
 * members put in order, finish, and the string returned. Nested records and lists go through
 * shared helpers called between the puts. The order of the calls is the order of the members in
 * the text, so moving a call changes the output.
 */
#include "solar/records/bill_results.hpp"

#include <nlohmann/json.hpp>

#include "solar/records/compact_text.hpp"
#include "solar/records/result_members.hpp"

namespace pos::solar {

std::string write_parsed_bill_json(const std::optional<ParsedBill>& bill) {
  // This test has to come first, since the line after it dereferences the optional.
  if (!bill) return "null";
  const ParsedBill& b = *bill;
  std::string out;
  CompactWriter w(out);
  w.put("utility", spelling(b.utility))
      .put("units", b.units)
      .put("days", b.days)
      .put("unitsPerMonth", b.units_per_month)
      .put("category", spelling(b.category));
  // The phase has its own helper, which is why the chain of puts breaks here. It must stay between
  // category and meter to keep the declared order.
  write_phase_field_json(w, b.phase);
  w.put("meter", b.meter)
      .put("account", b.account)
      .put("billNumber", b.bill_number)
      .put("customerName", b.customer_name)
      .put("phone", b.phone)
      .put("addressLine", b.address_line)
      .put("place", b.place)
      .put("period", b.period)
      .put("previousUnits", b.previous_units)
      .put("confidence", b.confidence)
      .put("rawSummary", b.raw_summary);
  // finish has to run before out is returned, because the writer works directly on that string.
  w.finish();
  return out;
}

std::string write_combined_bills_json(const std::optional<CombinedBills>& bills) {
  if (!bills) return "null";
  std::string out;
  // The writer is a temporary here. It lives until the end of this one statement, so the whole
  // chain, finish included, has to stay in it.
  CompactWriter(out)
      .put("unitsPerMonth", bills->units_per_month)
      .put("low", bills->low)
      .put("high", bills->high)
      .put("count", bills->count)
      .finish();
  return out;
}

std::string write_tariff_charge_json(const TariffCharge& c) {
  std::string out;
  CompactWriter w(out);
  w.put("units", c.units).put("days", c.days).put("category", spelling(c.category));
  // The lambda receives a writer for one slice and only puts members. It calls no finish, as
  // closing each object is left to write_object_list_json.
  write_object_list_json(w, "slices", c.slices, [](CompactWriter& slice, const TariffSlice& s) {
    slice.put("label", s.label)
        .put("from", s.from)
        .put("to", s.to)
        .put("units", s.units)
        .put("rate", s.rate)
        .put("amount", s.amount);
  });
  // The totals follow the slices, so they need a second run of puts on the same writer.
  w.put("usageTotal", c.usage_total).put("fuel", c.fuel).put("total", c.total);
  w.finish();
  return out;
}

std::string write_saving_text(const SavingResult& saving) {
  std::string out;
  write_saving_result_json(saving, out);
  return out;
}

std::string write_number_text(double value) { return compact_number_text(value); }

std::string write_place_match_json(const std::optional<PlaceMatch>& place) {
  if (!place) return "null";
  std::string out;
  CompactWriter w(out);
  w.put("atoll", place->atoll).put("island", place->island);
  // The key "atoll" appears twice in the text, once beside "island" and once inside "geo". They
  // come from separate fields, the match and its row of the atoll table, and nothing here compares
  // them.
  write_object_member_json(w, "geo", [&](CompactWriter& geo) {
    const AtollInfo& g = place->geo;
    geo.put("atoll", g.atoll)
        .put("code", g.code)
        .put("lat", g.lat)
        .put("lng", g.lng)
        .put("peakSunHours", g.peak_sun_hours);
  });
  w.finish();
  return out;
}

std::string write_home_load_estimate_json(const HomeLoadEstimate& e) {
  std::string out;
  CompactWriter w(out);
  w.put("dailyKwh", e.daily_kwh).put("unitsPerMonth", e.units_per_month).put("category", spelling(e.category));
  // As with the tariff slices, each part gets its own writer and the daily figure of the whole
  // stays outside the list.
  write_object_list_json(w, "parts", e.parts, [](CompactWriter& part, const HomeLoadPart& p) {
    part.put("key", p.key).put("label", p.label).put("dailyKwh", p.daily_kwh);
  });
  w.finish();
  return out;
}

std::string write_usage_sizing_json(const UsageSizing& s) {
  std::string out;
  CompactWriter w(out);
  w.put("unitsPerMonth", s.units_per_month)
      .put("dailyUseKwh", s.daily_use_kwh)
      .put("specificYield", s.specific_yield)
      .put("requiredKw", s.required_kw)
      .put("targetKw", s.target_kw)
      .put("cappedToSinglePhase", s.capped_to_single_phase)
      .put("backupKwh", s.backup_kwh);
  // The plan, yield and saving are records of their own, so each is written by a helper. The
  // shortfall sits between the plan and the yield, which is why the puts are split up this way.
  write_plan_field_json(w, s.plan);
  w.put("shortfall", s.shortfall);
  write_yield_field_json(w, s.yield);
  write_saving_field_json(w, s.saving);
  w.put("marginalRate", s.marginal_rate).put("notes", s.notes).put("sizingNotes", s.sizing_notes);
  w.finish();
  return out;
}

std::string write_string_text(std::string_view text) {
  std::string out;
  // The text goes through the string writer rather than being returned as it is, so that the
  // result is a JSON value in its own right, quotes included.
  append_compact_string(out, text);
  return out;
}

}  // namespace pos::solar
