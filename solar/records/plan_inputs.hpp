#pragma once
// The requests that start from a household's figures rather than a drawn design: the yield of an
// array ("solar_calculate_yield", YieldInput), a system sized from the monthly units
// ("solar_size_from_usage", SizeInput) and the candidate systems for a target and what a plan
// lacks ("solar_plan_candidates", "solar_plan_shortfall", PlanInput). A field left out is none
// (or its default) and the calculation takes its own fallback then; the readers check no range.
// A key the request's text gives twice is refused when the reader is handed the text's repeated
// keys (parse_json_doc); the records nested inside keep their own rules.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "solar/records/enums.hpp"
#include "solar/records/equipment_classes.hpp"
#include "solar/records/site_inputs.hpp"
#include "solar/records/yield_records.hpp"

namespace pos::solar {

// `kwp` and `peakSunHours` required; the array form is 2 to 8 elements, the rest none.
struct YieldInput {
  double kwp = 0;
  double peak_sun_hours = 0;              // "peakSunHours"
  std::optional<double> temp_coeff_pmax;  // "tempCoeffPmax", percent per degree
  std::optional<double> tariff;
  std::optional<LossBreakdown> losses;
  std::optional<double> annual_degradation;      // "annualDegradation", a fraction
  std::optional<double> first_year_degradation;  // "firstYearDegradation", a fraction
  std::optional<OnSiteConstraint> on_site;       // "onSite"

  bool operator==(const YieldInput&) const = default;
  static const RecordReader<YieldInput>& json_reader();  // "struct YieldInput", 8 elements
};

// Every field defaulted: {} and [] read; nothing is ever missing.
struct SizeInput {
  double units_per_month = 0;  // "unitsPerMonth", null refused
  TariffCategory category = TariffCategory::domestic;
  SystemType system_type = SystemType::net_metering;  // "systemType"
  std::optional<double> backup_hours;                 // "backupHours"
  std::optional<std::string> phase;                   // "single" or "three" by use; not checked here
  std::optional<double> coverage;                     // the sizing keeps it within 0.1 to 1
  std::optional<double> peak_sun_hours;               // "peakSunHours"
  std::optional<double> temp_coeff_pmax;              // "tempCoeffPmax"
  std::optional<SiteConditions> site;
  std::optional<std::string> atoll;  // by name or code

  bool operator==(const SizeInput&) const = default;
  static const RecordReader<SizeInput>& json_reader();  // "struct SizeInput"
};

// Every field defaulted: {} and [] read; nothing is ever missing. A list that is none means the
// built-in classes; an empty list is no classes at all.
struct PlanInput {
  double target_kw = 0;              // "targetKw", null refused
  std::optional<double> backup_kwh;  // "backupKwh"
  std::optional<std::string> phase;
  std::optional<double> max_kw;  // "maxKw"
  std::optional<SiteConditions> site;
  std::optional<std::vector<PanelClass>> panel_choices;        // "panelChoices"
  std::optional<std::vector<InverterClass>> inverter_choices;  // "inverterChoices"
  std::optional<double> min_inverter_kw;                       // "minInverterKw"
  bool catalogue = false;                                      // null refused
  std::optional<std::vector<BatteryClass>> battery_choices;    // "batteryChoices"

  bool operator==(const PlanInput&) const = default;
  static const RecordReader<PlanInput>& json_reader();  // "struct PlanInput"
};

// Each fails with "Invalid {op} request: {error}"; read_plan_input names whichever of its two
// operations called it.
std::expected<YieldInput, JsonError> read_yield_input(const Json& value, std::string_view op,
                                                      const ReadContext& ctx = {});
std::expected<SizeInput, JsonError> read_size_input(const Json& value, std::string_view op,
                                                    const ReadContext& ctx = {});
std::expected<PlanInput, JsonError> read_plan_input(const Json& value, std::string_view op,
                                                    const ReadContext& ctx = {});

}  // namespace pos::solar
