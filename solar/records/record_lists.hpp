#pragma once
// The list and map readers that several solar records share: counts, lists of counts, maps of
// numbers, texts and JSON values, single-precision widths, bill readings. Lists must be JSON
// arrays ("a sequence"), maps JSON objects ("a map"); the first bad element or value fails the
// whole container with its own message. The maps iterate in byte order of their keys.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "solar/records/bill_reading.hpp"

namespace pos::solar {

// Null gives none; a non-negative whole number without fraction the count ("usize").
std::expected<std::optional<std::uint64_t>, JsonError> read_optional_count(const Json& value,
                                                                           const ReadContext& ctx = {});
std::expected<std::vector<std::uint64_t>, JsonError> read_count_list(const Json& value, const ReadContext& ctx = {});
// Any number, narrowed to the nearest single-precision value; a magnitude beyond its range becomes
// infinite (a width only counts by its ratio, so nothing is refused for size). Not a number: "f32".
std::expected<float, JsonError> read_single_precision(const Json& value, const ReadContext& ctx = {});
std::expected<std::vector<float>, JsonError> read_single_precision_list(const Json& value,
                                                                        const ReadContext& ctx = {});
std::expected<std::vector<BillReading>, JsonError> read_bill_readings(const Json& value, const ReadContext& ctx = {});
// Every value a number, whole numbers as doubles ("f64").
std::expected<std::map<std::string, double>, JsonError> read_number_map(const Json& value,
                                                                        const ReadContext& ctx = {});
// Every value a JSON text ("a string").
std::expected<std::map<std::string, std::string>, JsonError> read_text_map(const Json& value,
                                                                                     const ReadContext& ctx = {});
// Every value held unchanged: any JSON object.
std::expected<std::map<std::string, Json>, JsonError> read_json_map(const Json& value, const ReadContext& ctx = {});
// The same rule under the name the parts-list records use for their `needs`.
std::expected<std::map<std::string, Json>, JsonError> read_json_value_map(const Json& value,
                                                                          const ReadContext& ctx = {});

}  // namespace pos::solar
