#pragma once
// The kit of the solar JSON value writers (result_values.hpp, spec_values.hpp, request_values.hpp,
// paper_values.hpp, proposal_values.hpp, design_values.hpp). A member writer `write_*` adds one
// member to the object its caller is building (a ValueRecordWriter); a `*_value` function gives
// the record's object itself. Every member is written: an absent value as null, a number that is
// not finite as null; objects hold their members in byte order of their keys, a list keeps its
// order and is reserved at full length before it is filled.
#include <cstddef>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/json.hpp"
#include "core/json/record_write.hpp"
#include "solar/records/enums.hpp"

namespace pos::solar {

// An array of `items` in their order, each made by `write(item)`.
template <class Range, class Write>
Json value_array(const Range& items, Write write) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(std::size(items));
  for (const auto& item : items) out.push_back(write(item));
  return out;
}

// The member `key`: the array of `items`.
template <class Range, class Write>
void put_value_array(ValueRecordWriter& into, std::string_view key, const Range& items, Write write) {
  into.put_record(key, value_array(items, write));
}

// The member `key`: `write(*value)`, or null when there is no value.
template <class V, class Write>
void put_value_or_null(ValueRecordWriter& into, std::string_view key, const std::optional<V>& value, Write write) {
  if (value) into.put_record(key, write(*value));
  else into.put_null(key);
}

// A named choice as its spelling, or null.
template <class E>
void put_spelling_or_null(ValueRecordWriter& into, std::string_view key, const std::optional<E>& value) {
  if (value) into.put(key, spelling(*value));
  else into.put_null(key);
}

// A free JSON value copied, a number in it that is not finite as null (so the copy reads back).
Json finite_json_copy(const Json& value);

// Maps as objects, one member per entry under the entry's key (numbers not finite as null).
Json write_text_map(const std::map<std::string, std::string>& map);
Json write_json_map(const std::map<std::string, Json>& map);
Json write_number_map(const std::map<std::string, double>& map);
// A free JSON object kept as a map, written back member for member.
Json write_json_object(const std::map<std::string, Json>& map);

// The named choices as members.
Json write_system_type(SystemType type);  // "net-metering", "grid-backup", "off-grid"
// Under "systemType", or the caller's key ("value" of a list of choices).
void write_system_type_field(ValueRecordWriter& into, std::string_view key, SystemType type);
void write_optional_system_type_field(ValueRecordWriter& into, std::optional<SystemType> type);  // "systemType"
void write_tariff_category_field(ValueRecordWriter& into, TariffCategory category);               // "category"
void write_utility_field(ValueRecordWriter& into, ElectricUtility utility);                        // "utility"
void write_electric_utility_field(ValueRecordWriter& into, std::optional<ElectricUtility> utility);  // "utility"
void write_phase_field(ValueRecordWriter& into, std::optional<SupplyPhase> phase);                 // "phase"

}  // namespace pos::solar
