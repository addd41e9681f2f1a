/*
 * Turns the home questionnaire's JSON into HomeInputs through two shared tables of keys, one for
 * the questionnaire and one for an air-conditioning unit. read_home_inputs hands the value to the
 * questionnaire table, whose acUnits row calls read_ac_unit, which in turn reads a list of AcUnit.
 * Errors come back as JsonError values.
 */
#include "solar/records/home_inputs.hpp"

#include <nlohmann/json.hpp>

namespace pos::solar {

// The row order is also the order of the array form: [12000, 2] sets btu and count and leaves
// inverter true, so moving a row changes what such arrays mean.
const RecordReader<AcUnit>& AcUnit::json_reader() {
  static const auto reader = RecordReader<AcUnit>("AcUnit")
                                 .required("btu", &AcUnit::btu)
                                 .required("count", &AcUnit::count)
                                 .with_default("inverter", &AcUnit::inverter, true)
                                 .keep_last_repeat();
  return reader;
}

// The defaults here repeat the member initialisers of HomeInputs. Change both together, or a
// questionnaire read from {} stops being equal to a default-constructed one.
const RecordReader<HomeInputs>& HomeInputs::json_reader() {
  static const auto reader =
      RecordReader<HomeInputs>("HomeInputs")
          .with_default("kind", &HomeInputs::kind, std::string("house"))
          .with_default("bedrooms", &HomeInputs::bedrooms, 0)
          .with_default("acRooms", &HomeInputs::ac_rooms, 0)
          .with_default("acHours", &HomeInputs::ac_hours, std::string("nights"))
          .with_default("kitchens", &HomeInputs::kitchens, 1)
          .with_default("electricCooking", &HomeInputs::electric_cooking, false)
          .with_default("people", &HomeInputs::people, 5)
          .with_default("waterHeater", &HomeInputs::water_heater, false)
          .alias("hotWater")
          .with_default("washingMachine", &HomeInputs::washing_machine, true)
          .with_default("freezer", &HomeInputs::freezer, false)
          .with_default("waterPump", &HomeInputs::water_pump, false)
          .optional("utility", &HomeInputs::utility, read_electric_utility)
          .with_default("acUnits", &HomeInputs::ac_units, std::nullopt, read_ac_unit)
          .optional("acHoursPerDay", &HomeInputs::ac_hours_per_day)
          .optional("acSetpointC", &HomeInputs::ac_setpoint_c)
          .keep_last_repeat();
  return reader;
}

std::expected<HomeInputs, JsonError> read_home_inputs(const Json& value, const ReadContext& ctx) {
  return HomeInputs::json_reader().read(value, ctx);
}

// Has three outcomes: null is a success holding no list, [] a success holding an empty list, and a
// bad unit an error for the whole list.
std::expected<std::optional<std::vector<AcUnit>>, JsonError> read_ac_unit(const Json& value, const ReadContext& ctx) {
  if (value.is_null()) return std::optional<std::vector<AcUnit>>{};
  auto list = JsonRead<std::vector<AcUnit>>::read(value, ctx);
  if (!list) return std::unexpected(std::move(list.error()));
  return std::optional<std::vector<AcUnit>>(std::move(*list));
}

}  // namespace pos::solar
