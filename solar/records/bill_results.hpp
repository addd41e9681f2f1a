#pragma once
// The results of the bill, tariff, place, household-load and sizing calculations of the solar
// bridge, each written straight to compact JSON text: a bill's text read (ParsedBill), bills
// combined to one monthly figure (CombinedBills), the charge for a number of units slab by slab
// (TariffCharge), the island or atoll a query names (PlaceMatch), a household's daily use
// (HomeLoadEstimate) and a system sized from the monthly units (UsageSizing). Members come in
// the order of each record's declaration, none is left out, an absent value is null. Writing
// cannot fail.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "solar/records/design_outputs.hpp"
#include "solar/records/enums.hpp"
#include "solar/records/yield_records.hpp"

namespace pos::solar {

struct ParsedBill {
  ElectricUtility utility = ElectricUtility::stelco;  // whose bill layout the text was read as
  double units = 0;
  double days = 0;
  double units_per_month = 0;  // "unitsPerMonth"
  TariffCategory category = TariffCategory::domestic;
  std::optional<SupplyPhase> phase;  // none when the bill does not show it
  std::optional<std::string> meter;
  std::optional<std::string> account;
  std::optional<std::string> bill_number;    // "billNumber"
  std::optional<std::string> customer_name;  // "customerName"
  std::optional<std::string> phone;
  std::optional<std::string> address_line;  // "addressLine"
  std::optional<std::string> place;
  std::optional<std::string> period;
  std::optional<double> previous_units;  // "previousUnits"
  std::string confidence;                // the reader's label
  std::string raw_summary;               // "rawSummary", "{units} kWh / {days} days"

  bool operator==(const ParsedBill&) const = default;
};

struct CombinedBills {
  double units_per_month = 0;  // "unitsPerMonth": the mean of the bills used
  double low = 0;
  double high = 0;
  std::uint64_t count = 0;  // bills used

  bool operator==(const CombinedBills&) const = default;
};

struct TariffSlice {
  std::string label;  // "0-100", "301+"
  double from = 0;
  double to = 0;
  double units = 0;
  double rate = 0;
  double amount = 0;

  bool operator==(const TariffSlice&) const = default;
};

struct TariffCharge {
  double units = 0;
  double days = 0;
  TariffCategory category = TariffCategory::domestic;
  std::vector<TariffSlice> slices;  // lowest slab first; none without units
  double usage_total = 0;           // "usageTotal"
  double fuel = 0;                  // negative: a deduction
  double total = 0;

  bool operator==(const TariffCharge&) const = default;
};

// One row of the atoll table.
struct AtollInfo {
  std::string atoll;
  std::string code;  // the atoll's code letter
  double lat = 0;
  double lng = 0;
  double peak_sun_hours = 0;  // "peakSunHours"

  bool operator==(const AtollInfo&) const = default;
};

struct PlaceMatch {
  std::string atoll;
  std::string island;
  AtollInfo geo;

  bool operator==(const PlaceMatch&) const = default;
};

struct HomeLoadPart {
  std::string key;
  std::string label;
  double daily_kwh = 0;  // "dailyKwh"

  bool operator==(const HomeLoadPart&) const = default;
};

struct HomeLoadEstimate {
  double daily_kwh = 0;               // "dailyKwh"
  std::uint32_t units_per_month = 0;  // "unitsPerMonth"
  TariffCategory category = TariffCategory::domestic;
  std::vector<HomeLoadPart> parts;

  bool operator==(const HomeLoadEstimate&) const = default;
};

struct UsageSizing {
  double units_per_month = 0;           // "unitsPerMonth"
  double daily_use_kwh = 0;             // "dailyUseKwh"
  double specific_yield = 0;            // "specificYield"
  double required_kw = 0;               // "requiredKw"
  double target_kw = 0;                 // "targetKw"
  bool capped_to_single_phase = false;  // "cappedToSinglePhase"
  double backup_kwh = 0;                // "backupKwh"
  std::optional<DesignOption> plan;
  std::optional<std::string> shortfall;
  std::optional<YieldResult> yield;    // "yield", none without a plan
  std::optional<SavingResult> saving;  // none without a plan
  double marginal_rate = 0;            // "marginalRate"
  std::vector<std::string> notes;
  std::vector<std::string> sizing_notes;  // "sizingNotes"

  bool operator==(const UsageSizing&) const = default;
};

// "null" for a text that was not read as a bill.
std::string write_parsed_bill_json(const std::optional<ParsedBill>& bill);
// "null" when no bill could be used.
std::string write_combined_bills_json(const std::optional<CombinedBills>& bills);
std::string write_tariff_charge_json(const TariffCharge& charge);
std::string write_saving_text(const SavingResult& saving);
// The number alone, "null" when not finite.
std::string write_number_text(double value);
// "null" when the query names no known island or atoll.
std::string write_place_match_json(const std::optional<PlaceMatch>& place);
std::string write_home_load_estimate_json(const HomeLoadEstimate& estimate);
std::string write_usage_sizing_json(const UsageSizing& sizing);
// The text as one JSON string.
std::string write_string_text(std::string_view text);

}  // namespace pos::solar
