#pragma once
// The job runner: a queued job goes to the handler of its kind; every request of a handler goes
// through `job_request`, which turns each answer into one `JobOutcome` by one policy.
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cloud/client/cloud_client.hpp"
#include "core/store/jobs.hpp"
#include "core/store/store.hpp"

namespace pos {

struct JobOutcome {
  enum class Kind { Done, Failed, Retry, SignedOut, Offline };
  Kind kind = Kind::Done;
  std::string text;  // Failed and Retry

  static JobOutcome done() { return {Kind::Done, {}}; }
  static JobOutcome failed(std::string t) { return {Kind::Failed, std::move(t)}; }
  static JobOutcome retry(std::string t) { return {Kind::Retry, std::move(t)}; }
  static JobOutcome signed_out() { return {Kind::SignedOut, {}}; }
  static JobOutcome offline() { return {Kind::Offline, {}}; }
  bool operator==(const JobOutcome&) const = default;
};

// What a handler works with.
struct JobContext {
  CloudClient& client;
  Store& store;
  std::string access_token;
};

using JobHandler = std::function<JobOutcome(const JobContext&, const JobRow&)>;

// The handlers by kind (exact, case-sensitive names). The kinds register themselves here once,
// before the sync loop starts.
void register_job_handler(std::string kind, JobHandler handler);
bool has_job_handler(std::string_view kind);
// Every kind registered, in name order.
std::vector<std::string> job_handler_kinds();

// Runs the handler of the job's kind; an unknown kind sends nothing and fails "unknown job {kind}".
JobOutcome run_job(CloudClient& client, Store& store, std::string_view access_token, const JobRow& job);

// Sends one request with a 60 s limit: 2xx gives the body as JSON (null when empty or not JSON);
// 401 SignedOut; unreachable Offline; 429 and 5xx Retry; other statuses Failed; other transport
// failures Retry.
std::variant<Json, JobOutcome> job_request(CloudRequest request,
                                           std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));

// The job's text when a send that reaches a person (an e-mail, a notice) went out and no verdict
// came back.
inline constexpr std::string_view kMayHaveBeenSent =
    "The cloud did not confirm this send. It may already have been sent: check before sending it again.";

// The same for a send that must not go out twice: one sent whose outcome is unknown (a lost or
// late answer, a gateway's or failing function's 5xx) fails with kMayHaveBeenSent, waiting for a
// person to send it again or discard it, instead of being sent again blindly.
std::variant<Json, JobOutcome> job_send_once(CloudRequest request,
                                             std::chrono::milliseconds timeout = std::chrono::milliseconds(60000),
                                             std::string_view unknown = kMayHaveBeenSent);

// The text at `key` of an object payload; empty for anything else.
std::string payload_str(const Json& payload, std::string_view key);
inline std::string payload_name(const Json& payload) { return payload_str(payload, "name"); }
// Letters, digits, "-" and "." kept; every other byte as %XX (upper-case).
std::string encode_filter_text(std::string_view text);

}  // namespace pos
