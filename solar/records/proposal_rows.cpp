/*
 * Maps the JSON of a proposal's rows to their records: each record has one field table, and a thin
 * free function that runs a value through it. Rows that hold other rows, such as a scenario with
 * its items, reach the inner table through the member's type, so an error deep inside fails the
 * outer row as well. The tables are function-local statics, built on first use and kept until the
 * program ends, so they can be used from other files without regard to initialisation order. The
 * list readers at the end go through the generic vector reading instead of a table.
 */
#include "solar/records/proposal_rows.hpp"

#include <nlohmann/json.hpp>

namespace pos::solar::proposal {

// Every table is defaulted as a whole: no field is ever missing, any prefix of the array form
// reads, and a key the text repeats keeps its last value as the JSON reader leaves it.

const RecordReader<ProposalStep>& ProposalStep::json_reader() {
  // The text given to RecordReader is the name that appears in error messages ("struct
  // ProposalStep"), so renaming it changes what callers see. The entries follow the member order,
  // which gives the array form its positions: ["Visit"] sets the title and leaves the detail and
  // both lists empty.
  static const auto reader = RecordReader<ProposalStep>("ProposalStep")
                                 .required("title", &ProposalStep::title)
                                 .required("detail", &ProposalStep::detail)
                                 .required("who", &ProposalStep::who)
                                 .required("needs", &ProposalStep::needs)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  // The reference stays valid after the call because the table is static; the language makes its
  // first construction thread-safe.
  return reader;
}

const RecordReader<ProposalHomePart>& ProposalHomePart::json_reader() {
  // The key is plain text here and is not matched against a list of known parts, so an unfamiliar
  // one reads like the rest.
  static const auto reader = RecordReader<ProposalHomePart>("ProposalHomePart")
                                 .required("key", &ProposalHomePart::key)
                                 .required("dailyKwh", &ProposalHomePart::daily_kwh)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<ProposalMonthGen>& ProposalMonthGen::json_reader() {
  // Nothing ties a month to its place in a list: two rows named "Jan" both read, and in the order
  // sent.
  static const auto reader = RecordReader<ProposalMonthGen>("ProposalMonthGen")
                                 .required("month", &ProposalMonthGen::month)
                                 .required("kwh", &ProposalMonthGen::kwh)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<ProposalTheirItem>& ProposalTheirItem::json_reader() {
  // The note is optional, so {"item": "ID card"} and {"item": "ID card", "note": null} give equal
  // records; the difference between absent and null is not kept.
  static const auto reader = RecordReader<ProposalTheirItem>("ProposalTheirItem")
                                 .required("item", &ProposalTheirItem::item)
                                 .required("note", &ProposalTheirItem::note)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<ProposalYearPoint>& ProposalYearPoint::json_reader() {
  // The year is an unsigned count and is read by read_usize, while the three amounts take the
  // ordinary reading of a double. The cumulative is taken as sent: savings of 100 and 100 with
  // cumulatives of 100 and 150 stay 100 and 150.
  static const auto reader = RecordReader<ProposalYearPoint>("ProposalYearPoint")
                                 .required("year", &ProposalYearPoint::year, &read_usize)
                                 .required("kwh", &ProposalYearPoint::kwh)
                                 .required("saving", &ProposalYearPoint::saving)
                                 .required("cumulative", &ProposalYearPoint::cumulative)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<ProposalCapacityItem>& ProposalCapacityItem::json_reader() {
  // The count comes last, so an array of four texts still gives an item, with a count of 0.
  static const auto reader = RecordReader<ProposalCapacityItem>("ProposalCapacityItem")
                                 .required("icon", &ProposalCapacityItem::icon)
                                 .required("key", &ProposalCapacityItem::key)
                                 .required("name", &ProposalCapacityItem::name)
                                 .required("use", &ProposalCapacityItem::use)
                                 .required("count", &ProposalCapacityItem::count, &read_usize)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<ProposalIncludedItem>& ProposalIncludedItem::json_reader() {
  // The quantity is a double and does not go through read_usize, because a line may be measured
  // and not counted: 12.5 with the unit "m" stays 12.5.
  static const auto reader = RecordReader<ProposalIncludedItem>("ProposalIncludedItem")
                                 .required("name", &ProposalIncludedItem::name)
                                 .required("qty", &ProposalIncludedItem::qty)
                                 .required("unit", &ProposalIncludedItem::unit)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<ProposalInverterCheck>& ProposalInverterCheck::json_reader() {
  // kw stands before kwp, and both are plain numbers: ["A", 5, 6.6] gives kw 5 and kwp 6.6.
  // Exchanging the two entries would swap the values of array input without any error.
  static const auto reader = RecordReader<ProposalInverterCheck>("ProposalInverterCheck")
                                 .required("name", &ProposalInverterCheck::name)
                                 .required("kw", &ProposalInverterCheck::kw)
                                 .required("kwp", &ProposalInverterCheck::kwp)
                                 .required("trackers", &ProposalInverterCheck::trackers)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<ProposalIncludedSection>& ProposalIncludedSection::json_reader() {
  // The items are read by the table of ProposalIncludedItem; one line that cannot be read fails
  // the section, so no section arrives with lines dropped.
  static const auto reader = RecordReader<ProposalIncludedSection>("ProposalIncludedSection")
                                 .required("title", &ProposalIncludedSection::title)
                                 .required("items", &ProposalIncludedSection::items)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<ProposalInstallmentPlan>& ProposalInstallmentPlan::json_reader() {
  // The months are a count, the rest are amounts. Nothing checks them against each other: [12,
  // 500, 1000, 6500] keeps a total of 6500, although 12 times 500 plus the advance makes 7000.
  static const auto reader = RecordReader<ProposalInstallmentPlan>("ProposalInstallmentPlan")
                                 .required("months", &ProposalInstallmentPlan::months, &read_usize)
                                 .required("monthly", &ProposalInstallmentPlan::monthly)
                                 .required("advance", &ProposalInstallmentPlan::advance)
                                 .required("total", &ProposalInstallmentPlan::total)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<ProposalCapacityScenario>& ProposalCapacityScenario::json_reader() {
  // The share sits third, between the texts and the items, so an array must carry both texts to
  // reach it. A share of 1.5 is kept as 1.5, not cut to 1.
  static const auto reader = RecordReader<ProposalCapacityScenario>("ProposalCapacityScenario")
                                 .required("title", &ProposalCapacityScenario::title)
                                 .required("description", &ProposalCapacityScenario::description)
                                 .required("share", &ProposalCapacityScenario::share)
                                 .required("items", &ProposalCapacityScenario::items)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

// The single-row readers all work this way: fetch the record's table, run the value through it
// with the caller's context, and return the record or the error unchanged. The default for ctx
// stands in the header only, since C++ does not allow it to be given a second time here.
std::expected<ProposalStep, JsonError> read_proposal_step(const Json& value, const ReadContext& ctx) {
  return ProposalStep::json_reader().read(value, ctx);
}
std::expected<ProposalHomePart, JsonError> read_proposal_home_part(const Json& value, const ReadContext& ctx) {
  return ProposalHomePart::json_reader().read(value, ctx);
}
std::expected<ProposalMonthGen, JsonError> read_proposal_month_gen(const Json& value, const ReadContext& ctx) {
  return ProposalMonthGen::json_reader().read(value, ctx);
}
std::expected<ProposalTheirItem, JsonError> read_proposal_their_item(const Json& value, const ReadContext& ctx) {
  return ProposalTheirItem::json_reader().read(value, ctx);
}
std::expected<ProposalYearPoint, JsonError> read_proposal_year_point(const Json& value, const ReadContext& ctx) {
  return ProposalYearPoint::json_reader().read(value, ctx);
}
// A row read here alone and the same row inside a scenario's items go by the same field table, so
// a change to that table changes both.
std::expected<ProposalCapacityItem, JsonError> read_proposal_capacity_item(const Json& value,
                                                                           const ReadContext& ctx) {
  return ProposalCapacityItem::json_reader().read(value, ctx);
}
std::expected<ProposalIncludedItem, JsonError> read_proposal_included_item(const Json& value,
                                                                           const ReadContext& ctx) {
  return ProposalIncludedItem::json_reader().read(value, ctx);
}
std::expected<ProposalInverterCheck, JsonError> read_proposal_inverter_check(const Json& value,
                                                                             const ReadContext& ctx) {
  return ProposalInverterCheck::json_reader().read(value, ctx);
}
// Reading a section also reads its lines, so this one call runs two tables, the section's and the
// item's.
std::expected<ProposalIncludedSection, JsonError> read_proposal_included_section(const Json& value,
                                                                                 const ReadContext& ctx) {
  return ProposalIncludedSection::json_reader().read(value, ctx);
}
std::expected<ProposalInstallmentPlan, JsonError> read_proposal_installment_plan(const Json& value,
                                                                                 const ReadContext& ctx) {
  return ProposalInstallmentPlan::json_reader().read(value, ctx);
}
std::expected<ProposalCapacityScenario, JsonError> read_proposal_capacity_scenario(const Json& value,
                                                                                   const ReadContext& ctx) {
  return ProposalCapacityScenario::json_reader().read(value, ctx);
}

// These three lists are the row lists that ProposalDoc holds directly: timeline, years and plans.
// An empty array gives an empty vector, and an element {} is kept as a row of defaults, so the
// vector has as many rows as the array has elements.
std::expected<std::vector<ProposalStep>, JsonError> read_proposal_step_list(const Json& value,
                                                                            const ReadContext& ctx) {
  return JsonRead<std::vector<ProposalStep>>::read(value, ctx);
}
std::expected<std::vector<ProposalYearPoint>, JsonError> read_proposal_year_point_list(const Json& value,
                                                                                      const ReadContext& ctx) {
  return JsonRead<std::vector<ProposalYearPoint>>::read(value, ctx);
}
// Plans keep the order of the array; they are not sorted by months, and two plans with the same
// months both stay.
std::expected<std::vector<ProposalInstallmentPlan>, JsonError> read_proposal_installment_plan_list(
    const Json& value, const ReadContext& ctx) {
  return JsonRead<std::vector<ProposalInstallmentPlan>>::read(value, ctx);
}

}  // namespace pos::solar::proposal
