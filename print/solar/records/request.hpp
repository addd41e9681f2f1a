#pragma once
// The request readers of the solar bridge: a request that cannot be read fails its operation with
// "Invalid {op} request: {error}", {op} the operation's name and {error} the record's own reading
// error, unchanged. Record readers of stored members return the bare error instead.
//   auto req = read_request("solar_proposal_pdf", payload, ProposalPdfRequest::json_reader());
#include <string_view>

#include "core/json/record.hpp"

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

}  // namespace pos::solar
