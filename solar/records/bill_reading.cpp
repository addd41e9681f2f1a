/*
 * Turns the JSON of one electricity bill into a BillReading, or into the error that stopped the
 * reading. read_bill_reading hands the value to the bill's field table, which calls
 * read_meter_readings for the nested pair, and that uses the table of MeterReadings in turn. Both
 * tables are static locals, built on first use and shared by later calls.
 */
#include "solar/records/bill_reading.hpp"

#include <nlohmann/json.hpp>

namespace pos::solar {

const RecordReader<MeterReadings>& MeterReadings::json_reader() {
  static const auto reader = RecordReader<MeterReadings>("MeterReadings")
                                 .required("previous", &MeterReadings::previous)
                                 .required("current", &MeterReadings::current)
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<BillReading>& BillReading::json_reader() {
  // The chain order is the array form's order, so a field added in the middle shifts the positions
  // after it. meterReadings uses with_default because its reader already returns an optional: a
  // missing key takes the std::nullopt, a null goes through the reader, and both end as none.
  static const auto reader = RecordReader<BillReading>("BillReading")
                                 .optional("utility", &BillReading::utility, read_electric_utility)
                                 .required("units", &BillReading::units)
                                 .required("days", &BillReading::days)
                                 .required("category", &BillReading::category, read_tariff_category)
                                 .with_default("phase", &BillReading::phase, std::nullopt, read_supply_phase)
                                 .optional("meter", &BillReading::meter)
                                 .optional("account", &BillReading::account)
                                 .optional("customerName", &BillReading::customer_name)
                                 .optional("phone", &BillReading::phone)
                                 .optional("addressLine", &BillReading::address_line)
                                 .optional("island", &BillReading::island)
                                 .optional("atoll", &BillReading::atoll)
                                 .optional("amount", &BillReading::amount)
                                 .optional("period", &BillReading::period)
                                 .with_default("meterReadings", &BillReading::meter_readings, std::nullopt,
                                               read_meter_readings)
                                 .optional("charge", &BillReading::charge)
                                 .optional("typed", &BillReading::typed)
                                 .optional("home", &BillReading::home, read_home_inputs)
                                 .with_default("readAt", &BillReading::read_at, std::string())
                                 .keep_last_repeat();
  return reader;
}

std::expected<BillReading, JsonError> read_bill_reading(const Json& value, const ReadContext& ctx) {
  return BillReading::json_reader().read(value, ctx);
}

std::expected<std::optional<MeterReadings>, JsonError> read_meter_readings(const Json& value, const ReadContext& ctx) {
  // Null has to be caught before the record reader, which yields a bare MeterReadings and has no
  // way to say "none".
  if (value.is_null()) return std::optional<MeterReadings>{};
  auto r = MeterReadings::json_reader().read(value, ctx);
  // A pair that is present but incomplete is an error, not an absent pair: {"previous": 100}
  // without "current" ends here.
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<MeterReadings>(std::move(*r));
}

}  // namespace pos::solar
