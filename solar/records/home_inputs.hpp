#pragma once
// HomeInputs: the household load questionnaire (the whole request of the home estimate, and the
// optional `home` of a bill reading). Every key has a default, so an empty object or array is a
// complete questionnaire. AcUnit: one kind of air-conditioning unit of the home.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "solar/records/enums.hpp"

namespace pos::solar {

struct AcUnit {
  double btu = 0;              // required, any number: BTU per hour of one unit
  std::uint32_t count = 0;     // required: how many of this kind
  bool inverter = true;        // an inverter-driven compressor

  bool operator==(const AcUnit&) const = default;
  // "struct AcUnit"; the array form is two or three values.
  static const RecordReader<AcUnit>& json_reader();
};

struct HomeInputs {
  std::string kind = "house";     // kept unchanged; the estimate does not read it
  std::uint32_t bedrooms = 0;
  std::uint32_t ac_rooms = 0;
  std::string ac_hours = "nights";  // "day-and-night" counts 16 hours, anything else 8
  std::uint32_t kitchens = 1;
  bool electric_cooking = false;
  std::uint32_t people = 5;
  bool water_heater = false;        // "waterHeater", also given as "hotWater"
  bool washing_machine = true;
  bool freezer = false;
  bool water_pump = false;
  std::optional<ElectricUtility> utility;
  std::optional<std::vector<AcUnit>> ac_units;  // an empty list is present, not absent
  std::optional<double> ac_hours_per_day;
  std::optional<double> ac_setpoint_c;

  bool operator==(const HomeInputs&) const = default;
  // "struct HomeInputs"; fifteen values in the array form, any prefix of them.
  static const RecordReader<HomeInputs>& json_reader();
};

std::expected<HomeInputs, JsonError> read_home_inputs(const Json& value, const ReadContext& ctx = {});
// The `acUnits` list: null gives none, an array its units in order (the first bad one fails the
// list), anything else "invalid type: ..., expected a sequence".
std::expected<std::optional<std::vector<AcUnit>>, JsonError> read_ac_unit(const Json& value,
                                                                         const ReadContext& ctx = {});

}  // namespace pos::solar
