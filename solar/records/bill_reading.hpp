#pragma once
// BillReading: one electricity bill as the suite keeps it: the utility and tariff category, the
// units billed over the period and its length in days, the supply phase, the details printed on
// the bill, the meter readings and, when filled in, the household questionnaire. Read strictly
// here; a design reads it leniently (a bill that fails to read is no bill there). The record
// keeps every key as read: no range is checked, a days of 0 or negative units read.
#include <optional>
#include <string>

#include "core/json/record.hpp"
#include "solar/records/enums.hpp"
#include "solar/records/home_inputs.hpp"

namespace pos::solar {

struct MeterReadings {
  double previous = 0;  // required
  double current = 0;   // required

  bool operator==(const MeterReadings&) const = default;
  static const RecordReader<MeterReadings>& json_reader();  // "struct MeterReadings"
};

struct BillReading {
  std::optional<ElectricUtility> utility;
  double units = 0;  // required: kWh billed over the period
  double days = 0;   // required: length of the period
  TariffCategory category = TariffCategory::domestic;  // required
  std::optional<SupplyPhase> phase;
  std::optional<std::string> meter;  // a meter number must come as a text
  std::optional<std::string> account;
  std::optional<std::string> customer_name;
  std::optional<std::string> phone;
  std::optional<std::string> address_line;
  std::optional<std::string> island;
  std::optional<std::string> atoll;
  std::optional<double> amount;
  std::optional<std::string> period;
  std::optional<MeterReadings> meter_readings;
  std::optional<double> charge;
  std::optional<std::string> typed;
  std::optional<HomeInputs> home;
  std::string read_at;  // "readAt": defaulted to the empty text, null refused

  bool operator==(const BillReading&) const = default;
  // "struct BillReading"; in the array form units, days and category (positions 1 to 3) must be
  // there, every other position may be left off.
  static const RecordReader<BillReading>& json_reader();
};

std::expected<BillReading, JsonError> read_bill_reading(const Json& value, const ReadContext& ctx = {});
// Null gives none; anything else is read as MeterReadings.
std::expected<std::optional<MeterReadings>, JsonError> read_meter_readings(const Json& value,
                                                                         const ReadContext& ctx = {});

}  // namespace pos::solar
