#pragma once
// The request readers of the solar bridge: a request that cannot be read fails its operation with
// "Invalid {op} request: {error}", {op} the operation's name and {error} the record's own reading
// error, unchanged. Record readers of stored members return the bare error instead.
//   auto req = read_request("solar_proposal_pdf", payload, ProposalPdfRequest::json_reader());
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/record.hpp"
#include "solar/records/materials.hpp"

namespace pos::solar {

// "Invalid {op} request: {error}".
JsonError request_error(std::string_view op, const JsonError& error);

// A member of a request read by its own record's rules: the text's repeated keys are not handed
// down, so a nested record that keeps a repeated key's last value does so also inside a request
// that refuses repeats of its own keys.
template <class V>
ValueReader<V> read_on_its_own(std::expected<V, JsonError> (*read)(const Json&, const ReadContext&)) {
  return [read](const Json& v, const ReadContext&) { return read(v, ReadContext{}); };
}

template <class T>
std::expected<T, JsonError> read_request(std::string_view op, const Json& value, const RecordReader<T>& table,
                                         const ReadContext& ctx = {}) {
  auto r = table.read(value, ctx);
  if (!r) return std::unexpected(request_error(op, r.error()));
  return r;
}

// A request the operation owns whose catalogue rows stand under "materials": read as
// `read_request` reads it, answer and refusal alike, but the rows are taken over by
// `take_solar_materials` instead of copied. The rest is read first with an empty catalogue in the
// rows' place; when it holds a fault the rows go back and the table reads the whole request, so
// the fault reported is the table's own first one.
template <class T>
std::expected<T, JsonError> read_request_taking_materials(std::string_view op, Json&& value, const RecordReader<T>& table,
                                                         std::vector<SolarMaterial> T::*materials) {
  Json* rows_at = nullptr;
  if (value.is_object()) {
    auto& members = *value.template get_ptr<Json::object_t*>();
    if (const auto at = members.find("materials"); at != members.end()) rows_at = &at->second;
  }
  if (!rows_at) return read_request(op, value, table);
  Json rows = std::exchange(*rows_at, Json::array());
  auto read = table.read(value);
  if (!read) {
    *rows_at = std::move(rows);
    return read_request(op, value, table);
  }
  auto taken = take_solar_materials(std::move(rows));
  if (!taken) return std::unexpected(request_error(op, taken.error()));
  (*read).*materials = std::move(*taken);
  return read;
}

}  // namespace pos::solar
