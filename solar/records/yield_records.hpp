#pragma once
// The records of the yield and saving calculations: the seven loss fractions of a system
// (LossBreakdown), the yield of one system (YieldResult) with a row per month (MonthlyYield) and
// per year of its life (YearlyYield), and what a system saves on a month's bill (SavingResult).
// The yield result goes out as compact text and comes back inside the yield report's and the
// project papers' requests, where it is read strictly: every field required, no aliases, nothing
// checked or recomputed. A key the text repeats keeps its last value.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace pos::solar {

// Every fraction required (the yield calculation's fallbacks belong to the calculation); any
// number, no range.
struct LossBreakdown {
  double soiling = 0;
  double mismatch = 0;
  double dc_wiring = 0;  // "dcWiring"
  double ac_wiring = 0;  // "acWiring"
  double inverter = 0;
  double availability = 0;
  double shading = 0;

  bool operator==(const LossBreakdown&) const = default;
  static const RecordReader<LossBreakdown>& json_reader();  // "struct LossBreakdown", 7 elements
};

struct MonthlyYield {
  std::uint64_t month = 0;  // 1 to 12 by use, "usize"
  std::string name;         // "January"
  std::string short_name;   // "shortName", "Jan"
  std::uint64_t days = 0;   // "usize": 28.0 is refused
  double sun_hours = 0;     // "sunHours"
  double ambient_c = 0;     // "ambientC"
  double cell_c = 0;        // "cellC"
  double kwh = 0;
  double used_kwh = 0;       // "usedKwh"
  double curtailed_kwh = 0;  // "curtailedKwh"

  bool operator==(const MonthlyYield&) const = default;
  static const RecordReader<MonthlyYield>& json_reader();  // "struct MonthlyYield", 10 elements
};

struct YearlyYield {
  std::uint64_t year = 0;  // from 1, "usize"
  double kwh = 0;
  double cumulative_kwh = 0;  // "cumulativeKwh"

  bool operator==(const YearlyYield&) const = default;
  static const RecordReader<YearlyYield>& json_reader();  // "struct YearlyYield", 3 elements
};

struct YieldResult {
  double kwp = 0;
  double peak_sun_hours = 0;  // "peakSunHours"
  double tariff = 0;
  bool on_site_only = false;     // "onSiteOnly"
  double annual_kwh = 0;         // "annualKwh"
  double used_kwh = 0;           // "usedKwh"
  double curtailed_kwh = 0;      // "curtailedKwh"
  double specific_yield = 0;     // "specificYield"
  double performance_ratio = 0;  // "performanceRatio"
  double monthly_saving = 0;     // "monthlySaving"
  double annual_saving = 0;      // "annualSaving"
  double lifetime_kwh = 0;       // "lifetimeKwh"
  double lifetime_saving = 0;    // "lifetimeSaving"
  LossBreakdown losses;
  std::vector<MonthlyYield> monthly;  // no count enforced
  std::vector<YearlyYield> lifetime;

  bool operator==(const YieldResult&) const = default;
  static const RecordReader<YieldResult>& json_reader();  // "struct YieldResult", 16 elements
};

// Written only, never read.
struct SavingResult {
  double before = 0;
  double after = 0;
  double saved = 0;
  double coverage = 0;      // 0 to 1
  double offset_units = 0;  // "offsetUnits"
  double export_units = 0;  // "exportUnits"

  bool operator==(const SavingResult&) const = default;
};

// Not null: an optional `losses` turns null into none before calling.
std::expected<LossBreakdown, JsonError> read_loss_breakdown(const Json& value, const ReadContext& ctx = {});
std::expected<YieldResult, JsonError> read_yield_result(const Json& value, const ReadContext& ctx = {});
std::expected<MonthlyYield, JsonError> read_monthly_yield(const Json& value, const ReadContext& ctx = {});
std::expected<YearlyYield, JsonError> read_yearly_yield(const Json& value, const ReadContext& ctx = {});

// Compact text: every member in declaration order, "losses", "monthly" and "lifetime" last;
// numbers that are not finite null. Never fail.
void write_yield_result_json(const YieldResult& result, std::string& out);
void write_saving_result_json(const SavingResult& saving, std::string& out);

}  // namespace pos::solar
