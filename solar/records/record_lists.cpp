/*
 * Reads JSON lists, maps and single-precision numbers into C++ containers for the record tables.
 * The list readers wrap an element reader with list_of, and the map readers share
 * read_object_values, differing only in the reader used for each value. The context is passed down
 * unchanged, and a failure comes back as the error of the first bad element.
 */
#include "solar/records/record_lists.hpp"

#include <nlohmann/json.hpp>

namespace pos::solar {
namespace {

// A JSON object's values read one by one into `out`; "a map" for anything else.
template <class Map, class Read>
std::expected<Map, JsonError> read_object_values(const Json& value, const ReadContext& ctx, Read read) {
  // This check must come first: get_ptr gives a null pointer for a value that is not an object,
  // and the loop dereferences it.
  if (!value.is_object()) return std::unexpected(invalid_type(value, "a map"));
  Map out;
  for (const auto& [key, member] : *value.get_ptr<const Json::object_t*>()) {
    // The first bad value ends the read and drops the entries gathered so far: {"a":1,"b":"x"}
    // read as numbers gives only the error for "x", with no mention of its key.
    auto r = read(member, ctx);
    if (!r) return std::unexpected(std::move(r.error()));
    out.emplace(key, std::move(*r));
  }
  return out;
}

}  // namespace

std::expected<float, JsonError> read_single_precision(const Json& value, const ReadContext&) {
  // Whole numbers pass too and go through double before narrowing, so 16777217 becomes 16777216.
  if (!value.is_number()) return std::unexpected(invalid_type(value, "f32"));
  return static_cast<float>(value.get<double>());  // rounds to nearest; beyond range gives infinity
}

// Null gives an empty optional, while 0 gives one that holds 0, so callers can tell the two apart.
std::expected<std::optional<std::uint64_t>, JsonError> read_optional_count(const Json& value, const ReadContext& ctx) {
  return or_null<std::uint64_t>(&read_usize)(value, ctx);
}

// The elements use read_usize without or_null, so a null inside the list fails it.
std::expected<std::vector<std::uint64_t>, JsonError> read_count_list(const Json& value, const ReadContext& ctx) {
  return list_of<std::uint64_t>(&read_usize)(value, ctx);
}

std::expected<std::vector<float>, JsonError> read_single_precision_list(const Json& value, const ReadContext& ctx) {
  return list_of<float>(&read_single_precision)(value, ctx);
}

std::expected<std::vector<BillReading>, JsonError> read_bill_readings(const Json& value, const ReadContext& ctx) {
  return list_of<BillReading>(&read_bill_reading)(value, ctx);
}

std::expected<std::map<std::string, double>, JsonError> read_number_map(const Json& value, const ReadContext& ctx) {
  return read_object_values<std::map<std::string, double>>(value, ctx, &read_f64);
}

std::expected<std::map<std::string, std::string>, JsonError> read_text_map(const Json& value,
                                                                                     const ReadContext& ctx) {
  return read_object_values<std::map<std::string, std::string>>(value, ctx, &read_string);
}

// read_any accepts whatever it gets, so only a value that is not an object fails here.
std::expected<std::map<std::string, Json>, JsonError> read_json_map(const Json& value, const ReadContext& ctx) {
  return read_object_values<std::map<std::string, Json>>(value, ctx, &read_any);
}

std::expected<std::map<std::string, Json>, JsonError> read_json_value_map(const Json& value, const ReadContext& ctx) {
  return read_json_map(value, ctx);
}

}  // namespace pos::solar
