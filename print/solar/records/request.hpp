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

template <class T>
std::expected<T, JsonError> read_request(std::string_view op, const Json& value, const RecordReader<T>& table,
                                         const ReadContext& ctx = {}) {
  auto r = table.read(value, ctx);
  if (!r) return std::unexpected(request_error(op, r.error()));
  return r;
}

}  // namespace pos::solar
