/*
 * Estimates a home's daily use from its inputs and, the other way round, spends a day's generation
 * on appliances. estimate_home_use adds up raw loads, rounds the total and lets
 * appliance_rows_step pick the parts to show. home_scenarios starts from a fixed everyday load,
 * turns what is left into whole air-conditioned rooms, and scenario_capacity condenses the result.
 * The run functions at the end put both behind JSON requests.
 */
#include "solar/planning.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "solar/bridge_arms.hpp"
#include "solar/records/request.hpp"
#include "solar/tenths.hpp"

namespace pos::solar {
namespace {

// The share of full cooling power a unit draws for a set-point excess `c` (27 °C less the set point).
double load_factor(double c, double offset) { return std::clamp((c + offset) / 15 / 1.5, 0.0, 1.0); }

double part_load_divisor(bool inverter, double factor) {
  if (inverter) return 1 + 0.3 * std::min(std::max(2 * (1 - factor), 0.0), 1.0);
  return 1 - 0.25 * (1 - factor);
}

// The "ac" row's 330 W over 8 hours equals kAcNightKwh, which appliance_item uses in place of the
// row's own figures, so the two have to change together. "ac-day" is counted from its row: 515 W
// for 6 hours, 3.09 kWh.
const std::array<Appliance, 13>& catalogue() {
  static const std::array<Appliance, 13> rows{{
      {24, "fridge", "fridge", "Fridge, double door", "all day", 50},
      {24, "freezer", "freezer", "Chest freezer", "all day", 42},
      {12, "fan", "fan", "Ceiling fan", "12 hours", 75},
      {6, "light", "light", "LED light", "6 hours", 9},
      {5, "tv", "tv", "TV, 55 inch", "5 hours", 100},
      {24, "router", "router", "Wi-Fi and phones", "all day", 15},
      {1.2, "washer", "washer", "Washing machine", "one load", 500},
      {1, "pump", "pump", "Water pump", "1 hour", 750},
      {1.5, "heater", "heater", "Water heater", "1.5 hours", 2000},
      {0.5, "kettle", "kettle", "Kettle and microwave", "30 minutes", 1500},
      {8, "laptop", "laptop", "Laptop", "8 hours", 60},
      {8, "ac", "ac", "Aircon, 12,000 BTU inverter", "8 hours a night at 25 °C", 330},
      {6, "ac", "ac-day", "Living-room aircon by day", "6 hours by day at 25 °C", 515},
  }};
  return rows;
}

// A night of one bedroom unit, as the scenarios count it.
constexpr double kAcNightKwh = 2.64;

// These add up to 7.658 kWh a day, the load that each scenario carries before any cooling.
std::vector<ProposalCapacityItem> everyday_items() {
  return {appliance_item("fridge", 1), appliance_item("fan", 4),    appliance_item("light", 12),
          appliance_item("tv", 1),     appliance_item("router", 1), appliance_item("washer", 1),
          appliance_item("pump", 1)};
}

// Together 5.718 kWh a day, taken off the budget before any is spent on cooling.
std::vector<ProposalCapacityItem> comfort_items() {
  return {appliance_item("heater", 1), appliance_item("freezer", 1), appliance_item("kettle", 1),
          appliance_item("laptop", 2)};
}

double items_kwh(const std::vector<ProposalCapacityItem>& items) {
  double sum = 0;
  for (const auto& item : items) sum += item.kwh;
  return sum;
}

// The bedroom units a budget of kWh runs through the night; the small slack keeps an exact
// multiple from losing a unit to rounding.
void add_ac_line(std::vector<ProposalCapacityItem>& items, double budget) {
  const double n = std::floor((budget + 0.000000001) / kAcNightKwh);
  // A budget below one unit's night, or a negative one, adds no line at all, so the list never
  // shows zero units.
  if (n >= 1) items.push_back(appliance_item("ac", static_cast<std::uint64_t>(n)));
}

void append(std::vector<ProposalCapacityItem>& items, const std::vector<ProposalCapacityItem>& more) {
  items.insert(items.end(), more.begin(), more.end());
}

ProposalCapacityScenario scenario(std::string title, std::string description, std::vector<ProposalCapacityItem> items,
                                  double generation) {
  ProposalCapacityScenario s;
  s.title = std::move(title);
  s.description = std::move(description);
  s.items = std::move(items);
  s.kwh = items_kwh(s.items);
  // The share may exceed 1: the everyday load is kept even when generation does not cover it, so 5
  // kWh against 7.658 gives about 1.53. No generation gives 0 instead of a division by zero.
  s.share = generation > 0 ? s.kwh / generation : 0;
  return s;
}

}  // namespace

double air_conditioning_kwh(std::span<const AcUnit> units, double hours, std::optional<double> setpoint_c) {
  if (units.empty()) return 0;
  const double h = hours > 0 ? std::min(hours, 24.0) : 0.0;  // NaN counts as no hours
  // The first 12 hours go to the day's load and the remainder to the night's, so 16 hours split
  // into 12 and 4, while 8 hours count wholly as day.
  const double day_hours = std::min(h, 12.0);
  const double rest_hours = h - day_hours;
  // An absent, out-of-range or NaN set point falls to an excess of 2, that is 25 °C.
  const double c = setpoint_c && *setpoint_c >= 16 && *setpoint_c <= 30 ? 27 - *setpoint_c : 2;
  // At 25 °C the factors are (2 + 7) / 22.5 = 0.4 for the day and (2 + 11.5) / 22.5 = 0.6 for the
  // rest.
  const double f1 = load_factor(c, 7);
  const double f2 = load_factor(c, 11.5);
  double total = 0;
  for (const AcUnit& unit : units) {
    // Full power in kW, a negative rating counting as zero. A 12,000 BTU inverter unit comes to
    // about 1.066 kW; at factor 0.4 and divisor 1.3 its 8 hours take about 2.62 kWh.
    const double power = std::max(unit.btu, 0.0) * 0.000293071 / (unit.inverter ? 3.3 : 3.0);
    const double daily = power * f1 / part_load_divisor(unit.inverter, f1) * day_hours +
                         power * f2 / part_load_divisor(unit.inverter, f2) * rest_hours;
    total += unit.count * daily;
  }
  return total;
}

std::optional<HomeLoadPart> appliance_rows_step(std::span<const HomeLoadSource> parts, std::size_t& next) {
  while (next < parts.size()) {
    // `next` moves on before the part is tested, so a part passed over is not looked at again and
    // the caller's loop must end.
    const HomeLoadSource& part = parts[next++];
    // Written as a negated > so that a NaN figure is passed over too.
    if (!(part.daily_kwh > 0) || !part.label) continue;
    return HomeLoadPart{part.key, *part.label, round_to_tenths(part.daily_kwh)};
  }
  return std::nullopt;
}

HomeEstimate estimate_home_use(const HomeInputs& h) {
  // A positive number of hours wins over the worded choice, which gives 16 for "day-and-night" and
  // 8 for anything else.
  const double hours =
      h.ac_hours_per_day && *h.ac_hours_per_day > 0 ? *h.ac_hours_per_day : (h.ac_hours == "day-and-night" ? 16 : 8);
  const std::uint64_t bedrooms = h.bedrooms;
  // Cooled rooms are held to three more than the bedrooms, so a two-bedroom home counts at most
  // five.
  const std::uint64_t rooms = std::min<std::uint64_t>(h.ac_rooms, bedrooms + 3);
  std::vector<AcUnit> units;
  // A unit list whose counts are all zero is treated like no list, and the home gets one 12,000
  // BTU inverter unit for each cooled room.
  if (h.ac_units && std::ranges::any_of(*h.ac_units, [](const AcUnit& u) { return u.count != 0; }))
    units = *h.ac_units;
  else
    units.push_back(AcUnit{12000, static_cast<std::uint32_t>(rooms), true});
  std::uint64_t unit_total = 0;
  for (const AcUnit& u : units) unit_total += u.count;
  const double people = h.people == 0 ? 1 : h.people;
  const double kitchens = h.kitchens;
  // The living room counts as a room too.
  const double plain_rooms = bedrooms + 1 > rooms ? static_cast<double>(bedrooms + 1 - rooms) : 0.0;

  const double ac = air_conditioning_kwh(units, hours, h.ac_setpoint_c);
  // Cooking and fridges scale with the kitchens, so a home with none loses both rows from the
  // shown parts.
  const double kitchen = (h.electric_cooking ? 3.0 : 0.6) * kitchens;
  const double fridges = 1.2 * kitchens;
  // Four people, one kitchen, three bedrooms and three uncooled rooms give 1.0 + 0.36 + 2.25 + 0.5
  // = 4.11 kWh.
  const double everyday = 0.25 * people + 0.06 * (kitchens + static_cast<double>(bedrooms) + 2) + 0.75 * plain_rooms + 0.5;
  const double extras = (h.water_heater ? 2.0 : 0) + (h.washing_machine ? 0.6 : 0) + (h.freezer ? 1.0 : 0) +
                        (h.water_pump ? 0.5 : 0);
  // This order decides ties in the sorted list below, so moving a row can change what is shown.
  const std::array<HomeLoadSource, 5> sources{{
      {unit_total == 1 ? "Air conditioning, 1 unit" : fmt::format("Air conditioning, {} units", unit_total), "ac", ac},
      {h.electric_cooking ? "Cooking, electric" : "Kitchen appliances", "kitchen", kitchen},
      {h.kitchens == 1 ? "Fridge" : "Fridges", "fridges", fridges},
      {"Lights, fans and devices", "everyday", everyday},
      {"Heater, washer and the rest", "extras", extras},
  }};

  HomeEstimate e;
  // The total is rounded from the raw loads, not from the rounded parts, so the shown parts may
  // differ from it by a few tenths.
  e.daily_kwh = round_to_tenths((((ac + kitchen) + fridges + everyday) + extras));
  // Taken from the rounded day so that the two shown figures agree: 5.1 kWh gives 153 units. The
  // clamp keeps the cast within 32 bits.
  e.units_per_month = static_cast<std::uint32_t>(std::clamp(std::round(30 * e.daily_kwh), 0.0, 4294967295.0));
  std::size_t next = 0;
  while (auto row = appliance_rows_step(sources, next)) e.parts.push_back(std::move(*row));
  // The parts are compared as rounded, so two that show the same figure keep their source order,
  // which needs the stable sort.
  std::ranges::stable_sort(e.parts, [](const HomeLoadPart& a, const HomeLoadPart& b) { return a.daily_kwh > b.daily_kwh; });
  e.guesthouse = h.kind == "guesthouse";
  return e;
}

HomeLoadEstimate home_load_estimate(const HomeEstimate& e) {
  return {e.daily_kwh, e.units_per_month, e.guesthouse ? TariffCategory::business : TariffCategory::domestic, e.parts};
}

std::span<const Appliance> appliance_catalogue() { return catalogue(); }

ProposalCapacityItem appliance_item(std::string_view key, std::uint64_t count) {
  const auto& rows = catalogue();
  auto row = std::ranges::find(rows, key, &Appliance::key);
  // This fallback is dereferenced unchecked, so the catalogue must keep its "ac" row.
  if (row == rows.end()) row = std::ranges::find(rows, std::string_view("ac"), &Appliance::key);
  ProposalCapacityItem item;
  item.appliance = *row;
  item.count = count;
  const double n = static_cast<double>(count);
  // Tested on the row found and not on the key asked for, so an unknown key also counts as bedroom
  // nights. One fridge is 1 * 50 * 24 / 1000 = 1.2 kWh.
  item.kwh = row->key == "ac" ? n * kAcNightKwh : n * row->watts * row->hours / 1000;
  return item;
}

std::vector<ProposalCapacityScenario> home_scenarios(double g) {
  const auto everyday = everyday_items();
  // Negative generation counts as none, and so does NaN, because std::max returns its first
  // argument when the comparison fails. For 20 kWh the spare is 12.342, enough for four bedroom
  // units.
  const double spare = std::max(0.0, std::max(0.0, g) - items_kwh(everyday));
  std::vector<ProposalCapacityScenario> out;

  std::vector<ProposalCapacityItem> nights;
  add_ac_line(nights, spare);
  append(nights, everyday);
  out.push_back(scenario("Cool nights", "Every bedroom air-conditioned through the night, on top of the everyday load.",
                         std::move(nights), g));

  std::vector<ProposalCapacityItem> day_and_night;
  const ProposalCapacityItem living_room = appliance_item("ac-day", 1);
  // The living room is cooled only if it fits whole, and bedrooms get the rest: 12.342 - 3.09 =
  // 9.252 kWh runs three. If it does not fit, this scenario is the everyday load alone, with no
  // bedrooms either.
  if (spare - living_room.kwh >= 0) {
    day_and_night.push_back(living_room);
    add_ac_line(day_and_night, spare - living_room.kwh);
  }
  append(day_and_night, everyday);
  out.push_back(scenario("Cool day and night",
                         "The living room cooled through the afternoon as well as the bedrooms at night.",
                         std::move(day_and_night), g));

  const auto comforts = comfort_items();
  std::vector<ProposalCapacityItem> comfort;
  // The comforts stay in the list even when the spare does not cover them; what is left is then
  // negative and buys no cooling. For 20 kWh it is 6.624, two units.
  const double left = spare - items_kwh(comforts);
  if (left >= kAcNightKwh) add_ac_line(comfort, left);
  append(comfort, comforts);
  append(comfort, everyday);
  out.push_back(scenario("Home comforts",
                         "Hot water, a freezer, cooking and a home office, with what is left spent on cooling.",
                         std::move(comfort), g));
  return out;
}

ProposalCapacity scenario_capacity(double g, std::optional<double> inverter_kw) {
  ProposalCapacity c;
  c.scenarios = home_scenarios(g);
  // Relies on "Cool nights" being the first scenario. Only "ac" items count as rooms.
  for (const auto& item : c.scenarios.front().items)
    if (item.appliance.key == "ac") c.rooms += item.count;
  // Each unit is allowed 1.1 kW, rounded down: 5 kW gives 4.54, so 4. Without a positive inverter
  // size the field keeps its default.
  if (inverter_kw && *inverter_kw > 0) c.at_once = static_cast<std::uint64_t>(std::floor(*inverter_kw / 1.1));
  c.daily_kwh = g;
  c.inverter_kw = inverter_kw;
  return c;
}

const RecordReader<ScenariosCapacityReq>& ScenariosCapacityReq::json_reader() {
  using S = ScenariosCapacityReq;
  static const auto reader = RecordReader<S>("ScenariosCapacityReq")
                                 .required("dailyGenKwh", &S::daily_gen_kwh)
                                 .optional("inverterKw", &S::inverter_kw)
                                 .required_in_array();
  return reader;
}

std::expected<ScenariosCapacityReq, JsonError> read_scenarios_capacity_req(const Json& value, std::string_view op,
                                                                           const ReadContext& ctx) {
  return read_request(op, value, ScenariosCapacityReq::json_reader(), ctx);
}

SolarOutcome run_estimate_home(std::string_view op, Json request) {
  auto read = read_home_inputs(request);
  if (!read) return solar_error(request_error(op, read.error()).message);
  return solar_answer(write_home_load_estimate_json(home_load_estimate(estimate_home_use(*read))));
}

SolarOutcome run_scenarios_and_capacity(std::string_view op, Json request) {
  return solar_with_request(read_scenarios_capacity_req(request, op), [](const ScenariosCapacityReq& r) {
    Json answer = Json::object();
    answer["capacity"] = write_proposal_capacity(scenario_capacity(r.daily_gen_kwh, r.inverter_kw));
    // Built a second time from the same generation figure, so this list agrees with the scenarios
    // held in the capacity.
    answer["scenarios"] = write_proposal_capacity_scenarios(home_scenarios(r.daily_gen_kwh));
    return solar_answer(write_json_value_text(answer));
  });
}

}  // namespace pos::solar
