#pragma once
// A household's electricity in daily kilowatt-hours, both ways round: an estimate of a home's use
// from a few facts about it (rooms, air conditioning, kitchens, people, big appliances) when no
// bill is at hand, and three ways a home could spend what a system generates in a day.
//   auto home = estimate_home_use(HomeInputs{});   // 5.1 kWh a day, 153 units a month
//   auto capacity = scenario_capacity(20, 5.0);     // 4 rooms cooled at night, 4 units at once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "solar/records/bill_results.hpp"
#include "solar/records/home_inputs.hpp"
#include "solar/records/quote_results.hpp"

namespace pos::solar {

// The daily kWh of air-conditioning units running `hours` a day (held to 0..24), the first 12 of
// them at the day's load and the rest at the heavier night load, both following the set point
// (used only from 16 to 30 °C, else 25 °C). Inverter units lose less at part load.
double air_conditioning_kwh(std::span<const AcUnit> units, double hours, std::optional<double> setpoint_c);

// One part of a home's estimate before it is shown; a part without a label is never shown.
struct HomeLoadSource {
  std::optional<std::string> label;
  std::string key;
  double daily_kwh = 0;
};

// The next shown row from `next` on (parts not above zero or without a label are passed over),
// its energy to 0.1 kWh; none when the parts are used up. `next` moves past the part taken.
std::optional<HomeLoadPart> appliance_rows_step(std::span<const HomeLoadSource> parts, std::size_t& next);

struct HomeEstimate {
  std::vector<HomeLoadPart> parts;  // above zero only, largest first, ties in their fixed order
  double daily_kwh = 0;             // to 0.1 kWh
  std::uint32_t units_per_month = 0;
  bool guesthouse = false;  // a guesthouse is billed on the business tariff
};

HomeEstimate estimate_home_use(const HomeInputs& home);
// The estimate as the bridge answers it: category "B" for a guesthouse, else "D".
HomeLoadEstimate home_load_estimate(const HomeEstimate& estimate);

// The built-in appliance catalogue in its fixed order.
std::span<const Appliance> appliance_catalogue();
// The catalogue row of `key` (the "ac" row for a key it lacks) with the count and its daily kWh.
ProposalCapacityItem appliance_item(std::string_view key, std::uint64_t count);

// Cool nights, cool day and night, home comforts: each the everyday load with what is left of
// `daily_gen_kwh` spent on air-conditioned rooms.
std::vector<ProposalCapacityScenario> home_scenarios(double daily_gen_kwh);
// The scenarios condensed: the rooms the first can cool, the units the inverter runs at once.
ProposalCapacity scenario_capacity(double daily_gen_kwh, std::optional<double> inverter_kw);

// The request of "solar_scenarios_and_capacity"; the array form is exactly two values.
struct ScenariosCapacityReq {
  double daily_gen_kwh = 0;          // "dailyGenKwh", required
  std::optional<double> inverter_kw;  // "inverterKw"

  bool operator==(const ScenariosCapacityReq&) const = default;
  static const RecordReader<ScenariosCapacityReq>& json_reader();
};

std::expected<ScenariosCapacityReq, JsonError> read_scenarios_capacity_req(const Json& value, std::string_view op,
                                                                           const ReadContext& ctx = {});

}  // namespace pos::solar
