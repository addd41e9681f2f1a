/*
 * Turns the loosely typed members of a project into typed values, with an absent or empty result
 * in place of an error. Records and enums go through their strict readers and the error is dropped
 * here; flags, maps and raw values are checked by kind directly. The two map readers differ in how
 * far one bad member reaches.
 */
#include "solar/records/member_readers.hpp"

#include <nlohmann/json.hpp>

#include "solar/records/lenient.hpp"

namespace pos::solar {

ProjectDesign read_design_member(const Json& value) { return read_project_design(value).value_or(ProjectDesign{}); }

std::optional<SystemType> read_system_type_member(const Json& value) {
  auto r = read_system_type(value);
  if (!r) return std::nullopt;
  return *r;
}

std::optional<BillReading> read_bill_reading_member(const Json& value) {
  auto r = read_bill_reading(value);
  if (!r) return std::nullopt;
  return std::optional<BillReading>(std::move(*r));
}

std::optional<bool> read_flag_member(const Json& value) {
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>();
}

std::optional<std::map<std::string, std::string>> read_text_map_member(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& [key, member] : *value.get_ptr<const Json::object_t*>()) {
    // Returning here also discards the pairs already collected: {"a": "x", "b": 1} gives none, not
    // a map with just "a".
    if (!member.is_string()) return std::nullopt;
    out.emplace(key, *member.get_ptr<const std::string*>());
  }
  return out;
}

std::optional<std::map<std::string, double>> read_price_map_member(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  std::map<std::string, double> out;
  for (const auto& [key, member] : *value.get_ptr<const Json::object_t*>()) {
    // A bad price costs only its own key: {"a": "12.5", "b": null} gives a map with a = 12.5
    // alone.
    if (const auto price = read_lenient_optional_number(member)) out.emplace(key, *price);
  }
  return out;
}

std::optional<Json> read_json_member(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return value;
}

}  // namespace pos::solar
