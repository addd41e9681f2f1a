/*
 * Turns maps, free JSON values and named choices into JSON that holds no NaN or infinity. The map
 * writers share one loop and differ in the function applied to each entry; the choice writers put
 * a spelling, or null for an absent optional, into the caller's record.
 */
#include "solar/records/value_members.hpp"

#include <cmath>

namespace pos::solar {
namespace {

template <class V, class Write>
Json value_map_object(const std::map<std::string, V>& map, Write write) {
  // Starting from an object matters for an empty map: it gives {}, where a default Json would be
  // null.
  Json out = Json::object();
  for (const auto& [key, value] : map) out[key] = write(value);
  return out;
}

// JSON has no spelling for NaN or the infinities, so null stands in for them.
Json finite_value_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

}  // namespace

// Walks the value recursively, as deep as it is nested: [1, NaN, {"a": infinity}] becomes [1,
// null, {"a": null}].
Json finite_json_copy(const Json& value) {
  if (value.is_number_float()) return finite_value_or_null(value.get<double>());
  if (value.is_array()) return value_array(value, finite_json_copy);
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = finite_json_copy(it.value());
    return out;
  }
  // Integers, texts, booleans and null cannot hold a number that is not finite, so they are copied
  // as they are.
  return value;
}

Json write_text_map(const std::map<std::string, std::string>& map) {
  return value_map_object(map, [](const std::string& text) { return Json(text); });
}

// Entries are free values, so the finite rule has to reach inside each of them, not just its top
// level.
Json write_json_map(const std::map<std::string, Json>& map) { return value_map_object(map, finite_json_copy); }

Json write_number_map(const std::map<std::string, double>& map) {
  return value_map_object(map, finite_value_or_null);
}

Json write_json_object(const std::map<std::string, Json>& map) { return write_json_map(map); }

Json write_system_type(SystemType type) { return Json(spelling(type)); }

void write_system_type_field(ValueRecordWriter& into, std::string_view key, SystemType type) {
  into.put(key, spelling(type));
}

void write_optional_system_type_field(ValueRecordWriter& into, std::optional<SystemType> type) {
  put_spelling_or_null(into, "systemType", type);
}

void write_tariff_category_field(ValueRecordWriter& into, TariffCategory category) {
  into.put("category", spelling(category));
}

void write_utility_field(ValueRecordWriter& into, ElectricUtility utility) { into.put("utility", spelling(utility)); }

void write_electric_utility_field(ValueRecordWriter& into, std::optional<ElectricUtility> utility) {
  put_spelling_or_null(into, "utility", utility);
}

void write_phase_field(ValueRecordWriter& into, std::optional<SupplyPhase> phase) {
  put_spelling_or_null(into, "phase", phase);
}

}  // namespace pos::solar
