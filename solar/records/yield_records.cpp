/*
 * Reads yield results and their parts back from JSON, and writes yield and saving results as
 * compact text. Reading goes through one static table per record, the result's table reaching the
 * loss fractions through `read_loss_breakdown`. Writing appends members in sequence through a
 * CompactWriter that is closed by `finish`. The key names appear separately in the reading and the
 * writing code, so a renamed or added member has to change on both sides or a written result no
 * longer reads back.
 */
#include "solar/records/yield_records.hpp"

#include <nlohmann/json.hpp>

#include "solar/records/compact_text.hpp"
#include "solar/records/record_fields.hpp"
#include "solar/records/result_members.hpp"

namespace pos::solar {

const RecordReader<LossBreakdown>& LossBreakdown::json_reader() {
  using L = LossBreakdown;
  // The array form is matched by position and all seven members are plain numbers, so swapping two
  // calls would swap two losses without any error.
  static const auto reader = RecordReader<L>("LossBreakdown")
                                 .required("soiling", &L::soiling)
                                 .required("mismatch", &L::mismatch)
                                 .required("dcWiring", &L::dc_wiring)
                                 .required("acWiring", &L::ac_wiring)
                                 .required("inverter", &L::inverter)
                                 .required("availability", &L::availability)
                                 .required("shading", &L::shading)
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<MonthlyYield>& MonthlyYield::json_reader() {
  using M = MonthlyYield;
  // `month` and `days` use `read_usize` because they are counts: 28 reads, while 28.0 or a
  // negative number is refused. The temperatures and energies are doubles and take either form of
  // number.
  static const auto reader = RecordReader<M>("MonthlyYield")
                                 .required("month", &M::month, &read_usize)
                                 .required("name", &M::name)
                                 .required("shortName", &M::short_name)
                                 .required("days", &M::days, &read_usize)
                                 .required("sunHours", &M::sun_hours)
                                 .required("ambientC", &M::ambient_c)
                                 .required("cellC", &M::cell_c)
                                 .required("kwh", &M::kwh)
                                 .required("usedKwh", &M::used_kwh)
                                 .required("curtailedKwh", &M::curtailed_kwh)
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<YearlyYield>& YearlyYield::json_reader() {
  using Y = YearlyYield;
  // `cumulativeKwh` is taken as sent; it is not compared with the sum of the `kwh` values of the
  // rows before it.
  static const auto reader = RecordReader<Y>("YearlyYield")
                                 .required("year", &Y::year, &read_usize)
                                 .required("kwh", &Y::kwh)
                                 .required("cumulativeKwh", &Y::cumulative_kwh)
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<YieldResult>& YieldResult::json_reader() {
  using Y = YieldResult;
  // Thirteen plain values come first, then the nested `losses`, `monthly` and `lifetime`, the same
  // closing order the writer uses. A result without one of the lists fails, but an empty list is a
  // present value and reads.
  static const auto reader = RecordReader<Y>("YieldResult")
                                 .required("kwp", &Y::kwp)
                                 .required("peakSunHours", &Y::peak_sun_hours)
                                 .required("tariff", &Y::tariff)
                                 .required("onSiteOnly", &Y::on_site_only)
                                 .required("annualKwh", &Y::annual_kwh)
                                 .required("usedKwh", &Y::used_kwh)
                                 .required("curtailedKwh", &Y::curtailed_kwh)
                                 .required("specificYield", &Y::specific_yield)
                                 .required("performanceRatio", &Y::performance_ratio)
                                 .required("monthlySaving", &Y::monthly_saving)
                                 .required("annualSaving", &Y::annual_saving)
                                 .required("lifetimeKwh", &Y::lifetime_kwh)
                                 .required("lifetimeSaving", &Y::lifetime_saving)
                                 .required("losses", &Y::losses, &read_loss_breakdown)
                                 .required("monthly", &Y::monthly)
                                 .required("lifetime", &Y::lifetime)
                                 .keep_last_repeat();
  return reader;
}

std::expected<LossBreakdown, JsonError> read_loss_breakdown(const Json& value, const ReadContext& ctx) {
  return LossBreakdown::json_reader().read(value, ctx);
}

std::expected<YieldResult, JsonError> read_yield_result(const Json& value, const ReadContext& ctx) {
  return YieldResult::json_reader().read(value, ctx);
}

std::expected<MonthlyYield, JsonError> read_monthly_yield(const Json& value, const ReadContext& ctx) {
  return MonthlyYield::json_reader().read(value, ctx);
}

std::expected<YearlyYield, JsonError> read_yearly_yield(const Json& value, const ReadContext& ctx) {
  return YearlyYield::json_reader().read(value, ctx);
}

// The reservation counts the text `out` already holds and is only an estimate: 12 months and 25
// years ask for 600 + 2400 + 1600 = 4600 bytes more. Longer text still fits, since the string
// grows by itself at the cost of another allocation.
void write_yield_result_json(const YieldResult& r, std::string& out) {
  // About 200 bytes a month row and 60 a year row: one allocation for the whole result.
  out.reserve(out.size() + 600 + 200 * r.monthly.size() + 64 * r.lifetime.size());
  // The writer works on `out` itself, so nothing else should touch the string until `finish`.
  CompactWriter w(out);
  // These four calls fix the order of the members in the text; the plain figures have to come
  // before the nested parts.
  put_yield_result_figures(w, r);
  write_loss_breakdown_json(w, r.losses);
  write_monthly_yields_json(w, r.monthly);
  write_yearly_yields_json(w, r.lifetime);
  // Comes last, after every member: it ends the object begun by the writer.
  w.finish();
}

void write_saving_result_json(const SavingResult& s, std::string& out) {
  // The temporary writer lives until the end of this whole statement, so the chained calls and
  // `finish` all act on the same live object. Splitting the chain needs a named writer, as in the
  // yield result above.
  CompactWriter(out)
      .put("before", s.before)
      .put("after", s.after)
      .put("saved", s.saved)
      .put("coverage", s.coverage)
      .put("offsetUnits", s.offset_units)
      .put("exportUnits", s.export_units)
      .finish();
}

}  // namespace pos::solar
