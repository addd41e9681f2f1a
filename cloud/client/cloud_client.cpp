#include "cloud/client/cloud_client.hpp"

#include <nlohmann/json.hpp>

#include "cloud/client/running_command.hpp"
#include "core/json/json.hpp"
#include "core/json/json_rows.hpp"

namespace pos {
namespace {

bool header_value_allowed(std::string_view v) {
  for (unsigned char c : v) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

bool header_name_allowed(std::string_view n) {
  if (n.empty()) return false;
  for (unsigned char c : n) {
    if (c <= 0x20 || c > 0x7E || c == ':') return false;
  }
  return true;
}

CloudResult<Json> send_json(const CloudRequest& request, bool keep_status) {
  auto res = request.send();
  if (!res) return std::unexpected(res.error());
  if (res->status >= 200 && res->status <= 299) {
    const std::string body = lossy_utf8(res->body);
    // A read's answer that does not read (a row nested past the reader's depth, ...) is no empty
    // answer: what it holds would go unseen. A write's outcome is its status; its answer is extra.
    if (!request.writes()) return read_answer_json(body);
    return json_or_null(body);
  }
  auto e = request.error_of(*res);
  return std::unexpected(keep_status ? e : strip_status_prefix(std::move(e)));
}

}  // namespace

std::optional<Tokens> SessionSlot::get() const {
  std::lock_guard lock(mutex_);
  return tokens_;
}

std::uint64_t SessionSlot::put(Tokens t) {
  std::lock_guard lock(mutex_);
  tokens_ = std::move(t);
  renewed_from_.clear();
  return ++generation_;
}

std::optional<Tokens> SessionSlot::take() {
  std::lock_guard lock(mutex_);
  auto out = std::move(tokens_);
  tokens_.reset();
  renewed_from_.clear();
  ++generation_;
  return out;
}

std::optional<std::uint64_t> SessionSlot::replace_if_current(std::string_view refresh_token, Tokens next) {
  std::lock_guard lock(mutex_);
  if (!tokens_ || tokens_->refresh_token != refresh_token) return std::nullopt;
  // A copy more than a few renewals old is no caller's: a renewal is due about once an hour.
  constexpr std::size_t kRenewalsRemembered = 16;
  if (renewed_from_.size() == kRenewalsRemembered) renewed_from_.erase(renewed_from_.begin());
  renewed_from_.emplace_back(refresh_token);
  tokens_ = std::move(next);
  return ++generation_;
}

std::optional<std::uint64_t> SessionSlot::take_if_current(std::string_view refresh_token) {
  std::lock_guard lock(mutex_);
  if (!tokens_ || tokens_->refresh_token != refresh_token) return std::nullopt;
  tokens_.reset();
  renewed_from_.clear();
  return ++generation_;
}

SessionSlot::Standing SessionSlot::standing_of(std::string_view refresh_token) const {
  std::lock_guard lock(mutex_);
  using Kind = Standing::Kind;
  if (!tokens_) return Standing{Kind::Gone, std::nullopt};
  if (tokens_->refresh_token == refresh_token) return Standing{Kind::Current, tokens_};
  for (const auto& earlier : renewed_from_) {
    if (earlier == refresh_token) return Standing{Kind::Renewed, tokens_};
  }
  return Standing{Kind::Gone, std::nullopt};
}

bool SessionSlot::holds_generation(std::uint64_t generation) const {
  std::lock_guard lock(mutex_);
  return generation_ == generation;
}

CloudRequest& CloudRequest::header(std::string_view name, std::string_view value) {
  if (!header_name_allowed(name) || !header_value_allowed(value)) {
    if (!problem) problem = "a header value cannot be sent";
    return *this;
  }
  request.headers.emplace_back(std::string(name), std::string(value));
  return *this;
}

CloudRequest& CloudRequest::json(const Json& value) {
  header("Content-Type", "application/json");
  request.body = dump_json(value);
  return *this;
}

CloudRequest& CloudRequest::body(std::string bytes) {
  request.body = std::move(bytes);
  return *this;
}

CloudRequest& CloudRequest::reading() {
  reads_only = true;
  return *this;
}

bool CloudRequest::writes() const {
  return !reads_only && request.method != "GET" && request.method != "HEAD";
}

CloudResult<HttpResponse> CloudRequest::send() const {
  if (problem) return std::unexpected(CloudError::other(*problem));
  if (!http) return std::unexpected(CloudError::other("no HTTP client"));
  note_command_send(request.method, request.url, writes());
  auto res = http->send(request);
  if (!res) return std::unexpected(cloud_error_from_http(res.error(), writes()));
  // An answer that is no verdict of the service fails here as a lost answer does, so no caller
  // reads a gateway's 5xx (its page, its JSON, a bare text), or a failing function's, as a refusal.
  if ((res->status < 200 || res->status > 299) && answer_status_class(res->status) == AnswerStatus::Failed) {
    auto meant = error_of(*res);
    if (meant.kind != CloudError::Kind::Api) return std::unexpected(std::move(meant));
  }
  return std::move(*res);
}

CloudError CloudRequest::error_of(const HttpResponse& answer) const {
  return cloud_error_from_answer(answer.status, lossy_utf8(answer.body), writes(), answered_by(request.url));
}

CloudRequest cloud_request(const CloudClient& client, std::string_view method, std::string_view path,
                           std::optional<std::string_view> access_token) {
  CloudRequest r = plain_request(client, method, client.base_url + std::string(path));
  r.header("apikey", client.anon_key);
  if (access_token) r.header("Authorization", "Bearer " + std::string(*access_token));
  return r;
}

CloudRequest plain_request(const CloudClient& client, std::string_view method, std::string url) {
  CloudRequest r;
  r.http = client.http;
  r.request.method = std::string(method);
  r.request.url = std::move(url);
  r.request.timeout = client.request_timeout;
  r.request.connect_timeout = client.connect_timeout;
  return r;
}

CloudResult<Json> read_answer_json(std::string_view body) {
  if (auto parsed = parse_json(body)) return std::move(*parsed);
  // A list of rows, one of which the reader refuses (nested past its depth, ...): named, since
  // the rest would otherwise be taken for no rows at all. Text that is no JSON reads as before.
  auto rows = parse_json_rows(body);
  if (!rows || rows->unread.empty()) return Json(nullptr);
  const UnreadJsonRow& first = rows->unread.front();
  const auto id = first.members.is_object() ? first.members.find("id") : first.members.end();
  const bool named = id != first.members.end() && (id->is_string() || id->is_number_integer());
  return std::unexpected(CloudError::api(
      "A row from the cloud" +
      (named ? " (id " + (id->is_string() ? id->get<std::string>() : id->dump()) + ")" : std::string()) +
      " could not be read here (" + first.reason + ")."));
}

Json json_or_null(std::string_view body) {
  auto parsed = parse_json(body);
  return parsed ? std::move(*parsed) : Json(nullptr);
}

CloudResult<Json> cloud_send_json(const CloudRequest& request) { return send_json(request, false); }
CloudResult<Json> send_cloud_json(const CloudRequest& request) { return send_json(request, true); }

}  // namespace pos
