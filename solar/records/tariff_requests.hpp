#pragma once
// The requests of the bill and tariff calculations of the solar bridge: what an amount buys
// ("solar_units_for_amount"), a bill's text or a name to write in Thaana ("solar_parse_bill",
// "solar_to_thaana"), bills to combine ("solar_combine_bills"), the charge for a number of units
// ("solar_charge_for") and what a system saves ("solar_saving_for"). Every JSON number is taken
// as a double; a number given as text is refused, never converted. A key the request's text
// gives twice is refused ("duplicate field `units`") when the reader is handed the text's
// repeated keys (parse_json_doc); the records nested inside keep their own rules.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "solar/records/bill_reading.hpp"
#include "solar/records/enums.hpp"

namespace pos::solar {

// The array form is exactly three elements, `days` possibly null.
struct UnitsForAmountReq {
  double amount = 0;                                   // required
  std::optional<double> days;                          // none: the operation takes 30
  TariffCategory category = TariffCategory::domestic;  // required

  bool operator==(const UnitsForAmountReq&) const = default;
  static const RecordReader<UnitsForAmountReq>& json_reader();  // "struct UnitsForAmountReq", 3 elements
};

struct TextReq {
  std::string text;  // required; the empty text reads

  bool operator==(const TextReq&) const = default;
  static const RecordReader<TextReq>& json_reader();  // "struct TextReq", 1 element
};

// {} and [] give no bills.
struct BillsReq {
  std::vector<BillReading> bills;  // null refused

  bool operator==(const BillsReq&) const = default;
  static const RecordReader<BillsReq>& json_reader();  // "struct BillsReq"
};

// The array form may stop after `units` or `days`.
struct ChargeReq {
  double units = 0;    // required
  double days = 30.0;  // null refused
  TariffCategory category = TariffCategory::domestic;

  bool operator==(const ChargeReq&) const = default;
  static const RecordReader<ChargeReq>& json_reader();  // "struct ChargeReq", 3 elements
};

// The array form is exactly five elements, `usedKwh` and `exportCredit` possibly null.
struct SavingReq {
  double units_per_month = 0;      // "unitsPerMonth", required
  double generated_kwh = 0;        // "generatedKwh", required
  std::optional<double> used_kwh;  // "usedKwh"; none: the saving takes the generation
  TariffCategory category = TariffCategory::domestic;
  std::optional<double> export_credit;  // "exportCredit"; none: no credit for exported units

  bool operator==(const SavingReq&) const = default;
  static const RecordReader<SavingReq>& json_reader();  // "struct SavingReq", 5 elements
};

// Each fails with "Invalid {op} request: {error}".
std::expected<UnitsForAmountReq, JsonError> read_units_for_amount_req(const Json& value, std::string_view op,
                                                                      const ReadContext& ctx = {});
std::expected<TextReq, JsonError> read_text_req(const Json& value, std::string_view op, const ReadContext& ctx = {});
std::expected<BillsReq, JsonError> read_bills_req(const Json& value, std::string_view op, const ReadContext& ctx = {});
std::expected<ChargeReq, JsonError> read_charge_req(const Json& value, std::string_view op,
                                                    const ReadContext& ctx = {});
std::expected<SavingReq, JsonError> read_saving_req(const Json& value, std::string_view op,
                                                    const ReadContext& ctx = {});

}  // namespace pos::solar
