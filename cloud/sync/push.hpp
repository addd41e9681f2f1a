#pragma once
// The outbox push: local changes sent to the cloud's REST tables one request a row, in id order,
// 50 rows a batch, with the repairs of two known refusals and the provisional expense number.
// How each shared document meets a second till (a row the cloud adds, a write on the row's
// version, or a last write on a field one person sets) is listed in docs/second_till.md.
#include <chrono>
#include <functional>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "cloud/client/cloud_client.hpp"
#include "core/store/outbox.hpp"
#include "core/store/store.hpp"

namespace pos {

struct PushSummary {
  std::set<std::string> business_ids;  // of the rows marked done
  std::int64_t pushed = 0;
  std::int64_t failed = 0;
  std::int64_t refused = 0;  // of the failed: changes refused on their condition (another till's first)
  bool offline = false;
  bool session_ended = false;
  bool retry_later = false;  // the push stopped at an entry the cloud asked to send again later
};

struct PushLimits {
  std::int64_t batch = 50;
  int sends_per_row = 6;
  std::chrono::milliseconds row_timeout{30000};
  std::chrono::milliseconds rpc_timeout{4000};
  // An entry answered "retry later" this many times in a row, the first of them at least
  // `retry_min_age` ago, is given up so it cannot hold the queue back for ever.
  std::int64_t retry_limit = 20;
  std::chrono::seconds retry_min_age{3600};
  // Tests only: called once a change's answer has been read and before it is written down, where a
  // command on another thread may queue the next change of the same row.
  std::function<void(const OutboxRow&)> answer_read;
};

// Pushes until the outbox has no pending row or a row ends otherwise than done. Cloud failures
// are recorded on the rows and in the summary; only a store error is returned.
CloudResult<PushSummary> push_outbox(CloudClient& client, Store& store, std::string_view access_token,
                                     const PushLimits& limits = {});

// POST /rest/v1/rpc/<name> with a 4 s limit; the answer as JSON (null for an empty or non-JSON body).
CloudResult<Json> cloud_rpc_json(const CloudClient& client, std::string_view name, const Json& args,
                                 std::string_view access_token,
                                 std::chrono::milliseconds timeout = std::chrono::milliseconds(4000));

// The provisional "EXP-PENDING-" number of an expense INSERT, or none.
std::optional<std::string> pending_expense_number(const OutboxRow& row);
// The column named by a "Could not find the '<col>' column of '<table>'" refusal.
std::optional<std::string> missing_column_name(std::string_view message);
// Turns finite, fraction-free floating-point numbers below 9e15 into integers, at any depth.
bool whole_number_fix(Json& value);
// Removes the columns the cloud never receives for `table`.
void drop_local_columns(std::string_view table, Json& body);

inline constexpr std::string_view kNoCloudRowMessage = "The cloud has no such row to change.";
inline constexpr std::string_view kKeptRefusingColumns = "The cloud kept refusing columns it does not have.";

}  // namespace pos
