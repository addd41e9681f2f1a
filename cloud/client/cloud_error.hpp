#pragma once
// `CloudError`: the one error of every cloud call, and the readers that turn a failed answer or a
// transport failure into it. What an answer means is decided here and nowhere else (see the head
// of cloud_error.cpp).
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/http/http_client.hpp"
#include "core/util/error.hpp"

namespace pos {

// The sentence of a write that went out and got no answer: it may have been applied.
inline constexpr std::string_view kCloudNotConfirmed =
    "The cloud did not confirm this. It may already be recorded: look before trying again.";
// The sentence where no answer came to a read, or nothing was sent.
inline constexpr std::string_view kCloudUnreachable = "The cloud could not be reached";

struct CloudError {
  // In this order; callers that need to know whether the cloud was reached test for Unreachable.
  enum class Kind { Unreachable, Api, SessionEnded, Store, Other };
  Kind kind = Kind::Other;
  std::string text;  // Api: the cloud's message; Store: the store error's text; Other: its message
  // Unreachable only: the time ran out, so a request that was sent may still reach the cloud and
  // be applied; without it nothing was sent (no connection could be made).
  bool timed_out = false;
  // A write that was sent and got no answer (its time ran out, the answer broke off): it may have
  // been applied, so its sentence never calls it not recorded.
  bool unconfirmed = false;
  // An unconfirmed write answered by a gateway or a failing server function: it may still be
  // under way behind them, so a read that finds nothing yet does not settle it.
  bool pending = false;

  static CloudError unreachable() { return {Kind::Unreachable, {}}; }
  static CloudError timeout() { return {Kind::Unreachable, {}, true}; }
  static CloudError api(std::string text) { return {Kind::Api, std::move(text)}; }
  static CloudError session_ended() { return {Kind::SessionEnded, {}}; }
  static CloudError store(const StoreError& e) { return {Kind::Store, e.text}; }
  static CloudError other(std::string text) { return {Kind::Other, std::move(text)}; }

  bool operator==(const CloudError&) const = default;
};

template <class T>
using CloudResult = std::expected<T, CloudError>;

// The display text: fixed sentences for Unreachable (kCloudNotConfirmed for an unconfirmed write)
// and SessionEnded, the carried text otherwise, an Api text without the "<status>: " a sender
// kept in front (the one place every refusal becomes the user's sentence).
std::string cloud_error_message(const CloudError& e);

// The same for the log: the carried text as it came, its status kept; the display text when it
// carries none.
std::string cloud_error_log_text(const CloudError& e);

// The service's own words in an error body: the first of "message", "msg", "error_description",
// "error" present in a JSON object, when it is a text. None for anything else (a gateway's page,
// an empty body, `{}`): such a body is no verdict of the service.
std::optional<std::string> service_error_message(std::string_view body);

// "<status>: <message>" of an error answer: the service's own words, or kCloudUnreachable when
// the body is not the service's own (that body goes to the log, never to the user).
std::string cloud_error_body(int status, std::string_view body);

// Who gave an answer: a REST table or procedure (whose error body means its statement was rolled
// back), a server function (whose side effects may have happened before it failed), or another
// of the cloud's services (sign-in, storage).
enum class AnsweredBy { Rest, Function, Other };
AnsweredBy answered_by(std::string_view url);

// What a non-2xx answer to a request means. A write (`writes`) answered 5xx by a server function,
// or 5xx without the service's own error body (a gateway's 502/503/504 page, `{}`), has an
// unknown outcome: Other, `unconfirmed` and `pending`, with kCloudNotConfirmed, as a lost answer.
// A read's 5xx without the service's own body is Other with kCloudUnreachable. Everything else
// (a 4xx, a REST table's or procedure's own error) is the service's refusal: Api with
// "<status>: <message>".
CloudError cloud_error_from_answer(int status, std::string_view body, bool writes, AnsweredBy by);

// Whether a failed write may have been applied: its answer was lost, its time ran out, or the
// answer was not the service's verdict on it; never for a refusal or a request never sent.
bool may_have_landed(const CloudError& e);
// Whether it may still be applied after a read that found nothing: a time-out, or a gateway's or
// failing function's answer.
bool may_land_later(const CloudError& e);

// A time-out (marked `timed_out`) or a connection that could not be made is Unreachable; every
// other failure (TLS, an empty or cut-short answer, a refused address) is Other, so callers retry
// it later instead of taking the computer for offline. The HTTP client's own description goes to
// the log only: the error carries the system's sentence. A request that `writes` and was sent (a
// time-out, a failure once connected) is `unconfirmed`, with kCloudNotConfirmed; one that was never
// sent, or a read, says kCloudUnreachable.
CloudError cloud_error_from_http(const HttpError& e, bool writes);

// Drops the "<status>: " in front of an Api text (everything up to the first ": ").
CloudError strip_status_prefix(CloudError e);

// Whether the cloud refused a new row (an insert or an upsert) by the table's row rules: the
// database's 42501, answered 403 with its message "new row violates row-level security policy
// ...". `text` is an error's text with or without its status in front; the CloudError form
// looks at Api errors only. A command with a sentence of its own for "nothing was stored"
// answers that sentence for it.
bool refused_by_row_rules(std::string_view text);
bool refused_by_row_rules(const CloudError& e);

// `text` with invalid UTF-8 sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace pos
