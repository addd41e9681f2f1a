/*
 * Holds one process-wide table of handlers, guarded by a mutex, and the helpers handlers use to
 * talk to the cloud. `run_job` looks up the job's kind and calls the handler with the client,
 * store and token. Handlers send through `job_request` or `job_send_once`, and both leave the
 * reading of an answer to `job_answer`, so a status means the same for every kind.
 */
#include "cloud/sync/jobs.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

namespace pos {
namespace {

struct Handlers {
  std::mutex mutex;
  std::map<std::string, JobHandler, std::less<>> by_kind;
};

Handlers& handlers() {
  // Built on first use, so a handler can be registered even during static initialisation of
  // another source file.
  static Handlers h;
  return h;
}

}  // namespace

void register_job_handler(std::string kind, JobHandler handler) {
  auto& h = handlers();
  std::lock_guard lock(h.mutex);
  // Registering a kind again replaces its earlier handler.
  h.by_kind[std::move(kind)] = std::move(handler);
}

bool has_job_handler(std::string_view kind) {
  auto& h = handlers();
  std::lock_guard lock(h.mutex);
  return h.by_kind.find(kind) != h.by_kind.end();
}

std::vector<std::string> job_handler_kinds() {
  auto& h = handlers();
  std::lock_guard lock(h.mutex);
  std::vector<std::string> kinds;
  for (const auto& [kind, handler] : h.by_kind) kinds.push_back(kind);
  return kinds;
}

JobOutcome run_job(CloudClient& client, Store& store, std::string_view access_token, const JobRow& job) {
  JobHandler handler;
  {
    auto& h = handlers();
    std::lock_guard lock(h.mutex);
    // The handler is copied so that the lock is released before it runs. A slow job then doesn't
    // block the table, and a handler may itself call `has_job_handler` without deadlock.
    if (auto it = h.by_kind.find(job.kind); it != h.by_kind.end()) handler = it->second;
  }
  if (!handler) return JobOutcome::failed("unknown job " + job.kind);
  return handler(JobContext{client, store, std::string(access_token)}, job);
}

namespace {

std::variant<Json, JobOutcome> job_answer(const CloudResult<HttpResponse>& res) {
  if (!res) {
    if (res.error().kind == CloudError::Kind::Unreachable) return JobOutcome::offline();
    return JobOutcome::retry(cloud_error_message(res.error()));
  }
  if (res->status >= 200 && res->status <= 299) return json_or_null(lossy_utf8(res->body));
  // Tested ahead of the general failure below, so an expired session isn't recorded as the job's
  // own failure.
  if (res->status == 401) return JobOutcome::signed_out();
  std::string text = cloud_error_body(res->status, lossy_utf8(res->body));
  // A 503 is retried, while a 404 or an unfollowed 302 fails the job.
  if (res->status == 429 || (res->status >= 500 && res->status <= 599)) return JobOutcome::retry(std::move(text));
  return JobOutcome::failed(std::move(text));
}

}  // namespace

std::variant<Json, JobOutcome> job_request(CloudRequest request, std::chrono::milliseconds timeout) {
  request.request.timeout = timeout;
  return job_answer(request.send());
}

std::variant<Json, JobOutcome> job_send_once(CloudRequest request, std::chrono::milliseconds timeout,
                                             std::string_view unknown) {
  request.request.timeout = timeout;
  auto res = request.send();
  // Sent, and no verdict came back: what went out may have reached the customer, and only a
  // person can tell whether to send it again.
  if (!res && res.error().unconfirmed) return JobOutcome::failed(std::string(unknown));
  return job_answer(res);
}

std::string payload_str(const Json& payload, std::string_view key) {
  if (!payload.is_object()) return {};
  auto it = payload.find(std::string(key));
  if (it == payload.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::string encode_filter_text(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned bytes keep `isalnum` defined and the hex indexes within 0 to 15. "a_b" becomes
  // "a%5Fb": '_' is 0x5F, giving digits 5 and F. A two-byte "é" becomes "%C3%A9".
  for (unsigned char c : text) {
    if (std::isalnum(c) && c < 0x80) {
      out += static_cast<char>(c);
    } else if (c == '-' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

}  // namespace pos
