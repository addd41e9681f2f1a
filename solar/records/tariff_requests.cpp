/*
 * Reads the requests of the bill and tariff operations. Each record has one static table naming
 * its keys, their order and what a missing key gives, and each read function hands that table to
 * `read_request` along with the operation's name. The order of the calls in a table is also the
 * order of the array form.
 */
#include "solar/records/tariff_requests.hpp"

#include <nlohmann/json.hpp>

#include "solar/records/record_lists.hpp"
#include "solar/records/request.hpp"

namespace pos::solar {

const RecordReader<UnitsForAmountReq>& UnitsForAmountReq::json_reader() {
  using U = UnitsForAmountReq;
  // `required_in_array` applies to `days`, named just before it: an object may leave the key out,
  // but an array has to hold the place, because `category` follows by position.
  static const auto reader = RecordReader<U>("UnitsForAmountReq")
                                 .required("amount", &U::amount)
                                 .optional("days", &U::days)
                                 .required_in_array()
                                 .required("category", &U::category, &read_tariff_category);
  return reader;
}

const RecordReader<TextReq>& TextReq::json_reader() {
  static const auto reader = RecordReader<TextReq>("TextReq").required("text", &TextReq::text);
  return reader;
}

const RecordReader<BillsReq>& BillsReq::json_reader() {
  // The list goes through `read_bill_readings`, so a bill's own rules are kept there and not in
  // this table.
  static const auto reader = RecordReader<BillsReq>("BillsReq")
                                 .with_default("bills", &BillsReq::bills, {}, read_on_its_own(&read_bill_readings));
  return reader;
}

const RecordReader<ChargeReq>& ChargeReq::json_reader() {
  using C = ChargeReq;
  // {"units": 250} reads as 250 units over 30 days, domestic; [250, 15] changes only the days.
  static const auto reader =
      RecordReader<C>("ChargeReq")
          .required("units", &C::units)
          .with_default("days", &C::days, 30.0)
          .with_default("category", &C::category, TariffCategory::domestic, &read_tariff_category);
  return reader;
}

const RecordReader<SavingReq>& SavingReq::json_reader() {
  using S = SavingReq;
  // Each `required_in_array` qualifies the field above it, so the three that follow the required
  // numbers may be missing from an object but not from an array: {"unitsPerMonth": 600,
  // "generatedKwh": 450} reads, [600, 450] does not.
  static const auto reader =
      RecordReader<S>("SavingReq")
          .required("unitsPerMonth", &S::units_per_month)
          .required("generatedKwh", &S::generated_kwh)
          .optional("usedKwh", &S::used_kwh)
          .required_in_array()
          .with_default("category", &S::category, TariffCategory::domestic, &read_tariff_category)
          .required_in_array()
          .optional("exportCredit", &S::export_credit)
          .required_in_array();
  return reader;
}

std::expected<UnitsForAmountReq, JsonError> read_units_for_amount_req(const Json& value, std::string_view op,
                                                                      const ReadContext& ctx) {
  return read_request(op, value, UnitsForAmountReq::json_reader(), ctx);
}

std::expected<TextReq, JsonError> read_text_req(const Json& value, std::string_view op, const ReadContext& ctx) {
  // More than one operation takes this record, so `op` is what tells them apart in the error text.
  return read_request(op, value, TextReq::json_reader(), ctx);
}

std::expected<BillsReq, JsonError> read_bills_req(const Json& value, std::string_view op, const ReadContext& ctx) {
  return read_request(op, value, BillsReq::json_reader(), ctx);
}

std::expected<ChargeReq, JsonError> read_charge_req(const Json& value, std::string_view op, const ReadContext& ctx) {
  return read_request(op, value, ChargeReq::json_reader(), ctx);
}

std::expected<SavingReq, JsonError> read_saving_req(const Json& value, std::string_view op, const ReadContext& ctx) {
  return read_request(op, value, SavingReq::json_reader(), ctx);
}

}  // namespace pos::solar
