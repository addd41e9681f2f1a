#pragma once
// `CloudError`: the one error of every cloud call, and the readers that turn a failed answer or a
// transport failure into it. What an answer means is decided here and nowhere else (see the head
// of cloud_error.cpp).
#include <array>
#include <cstddef>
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

// The classes of a failed answer the verdict below tells apart: each status class with each
// form of body it reads. A class added here is read by the verdict and walked by the tests that
// cut every cloud write, without anyone listing it there.
enum class AnswerStatus { Refused, Failed, kCount };  // a 4xx; any other status outside 2xx (a 5xx)
enum class AnswerBody {
  None,          // empty, or white space only
  ServiceError,  // the answering service's own error in its documented form (below)
  GatewayHtml,   // a page (a gateway's or a proxy's "502 Bad Gateway")
  GatewayJson,   // JSON that is not the service's own error (a gateway's {"message":"..."}, `{}`)
  BareText,      // anything else: a proxy's "Internal Server Error"
  kCount
};
struct AnswerClass {
  AnswerStatus status;
  AnswerBody body;
  bool operator==(const AnswerClass&) const = default;
};
inline constexpr std::size_t kAnswerClassCount =
    static_cast<std::size_t>(AnswerStatus::kCount) * static_cast<std::size_t>(AnswerBody::kCount);
// Every class, each status class with each body form.
inline constexpr std::array<AnswerClass, kAnswerClassCount> kAnswerClasses = [] {
  std::array<AnswerClass, kAnswerClassCount> all{};
  std::size_t i = 0;
  for (std::size_t s = 0; s < static_cast<std::size_t>(AnswerStatus::kCount); ++s) {
    for (std::size_t b = 0; b < static_cast<std::size_t>(AnswerBody::kCount); ++b) {
      all[i++] = AnswerClass{static_cast<AnswerStatus>(s), static_cast<AnswerBody>(b)};
    }
  }
  return all;
}();
// "a 5xx with a gateway's JSON", for test traces and the log.
std::string answer_class_name(AnswerClass c);

// The class of a failed answer: its status class, and its body's form as `by` documents its own
// errors. The REST service's own error is a JSON object with a text `code` and a text `message`;
// a server function's, an object whose `error` is a text; another service's (sign-in, storage, the
// web app), an object with a text `msg` or `error_description`, or a non-empty text `error`. A
// gateway's {"message":"..."} is none of them.
AnswerStatus answer_status_class(int status);
AnswerBody answer_body_form(std::string_view body, AnsweredBy by);

// What a non-2xx answer to a request means, decided from its class. A 4xx is the service's
// refusal: Api with "<status>: <message>". Any other status is a refusal only when the body is the
// REST or sign-in service's own error (its statement was rolled back); every other answer of a
// write (a gateway's page or JSON, a bare text, no body, a server function's own 5xx, whose work
// may have been done before it failed) has an unknown outcome: Other,
// `unconfirmed` and `pending`, with kCloudNotConfirmed, as a lost answer. A read's such answer
// is Other with kCloudUnreachable, unless it is the service's own error (Api with its message).
// A body that is not the service's own never reaches the user: it goes to the log.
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
