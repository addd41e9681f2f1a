// What an answer from the cloud means, decided here once for every call.
//
// A write's outcome is unknown whenever the request was sent and the answer is not the service's
// own verdict on it: no answer, a time-out, a gateway's answer (502, 503, 504, or any 5xx without
// the service's own error in its documented form: a gateway's {"message":"..."} is not the REST
// service's error, which carries its `code`), and any 5xx of a server function (its side effect
// may have happened). Unknown is handled as a lost answer: the ids kept, the row read back, "The
// cloud did not confirm this. It may already be recorded: look before trying again." Only the
// service's own refusal (a 4xx, or the REST or sign-in service's own error, whose statement was
// rolled back) is a refusal. A body that is not the service's own
// never reaches the user: it goes to the log.
#include "cloud/client/cloud_error.hpp"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/json/json.hpp"
#include "core/util/log.hpp"
#include "core/util/text.hpp"

namespace pos {

namespace {
// Whether `text` starts with the "<status>: " a sender kept in front of the cloud's words: three
// digits, a colon and a space (the cloud's own message may hold colons of its own). A status
// with no words after it stays: it is all the cloud said.
bool starts_with_status(std::string_view text) {
  return text.size() > 5 && std::all_of(text.begin(), text.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }) &&
         text.substr(3, 2) == ": ";
}
}  // namespace

std::string cloud_error_message(const CloudError& e) {
  switch (e.kind) {
    case CloudError::Kind::Unreachable:
      return std::string(e.unconfirmed ? kCloudNotConfirmed : kCloudUnreachable);
    case CloudError::Kind::SessionEnded:
      return "The session has ended; sign in again";
    case CloudError::Kind::Api:
      // The user reads the cloud's sentence, never the status number in front of it.
      return starts_with_status(e.text) ? e.text.substr(5) : e.text;
    default:
      return e.text;
  }
}

std::string cloud_error_log_text(const CloudError& e) { return e.text.empty() ? cloud_error_message(e) : e.text; }

std::string lossy_utf8(std::string_view s) {
  if (valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len > 0 && i + len <= s.size() && valid_utf8(s.substr(i, len))) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::optional<std::string> service_error_message(std::string_view body) {
  auto parsed = parse_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  for (const char* key : {"message", "msg", "error_description", "error"}) {
    auto it = parsed->find(key);
    if (it == parsed->end()) continue;
    // The first present key decides, whatever its value.
    if (it->is_string()) return it->get<std::string>();
    return std::nullopt;
  }
  return std::nullopt;
}

namespace {
// A body that is no verdict of the service: kept for the log, a little of it.
void log_foreign_body(int status, std::string_view body) {
  log_warn("radidev_pos::cloud", "an answer {} without the service's own error: {}", status,
           leading_chars(lossy_utf8(body), 300));
}
}  // namespace

std::string cloud_error_body(int status, std::string_view body) {
  auto message = service_error_message(body);
  if (!message) {
    log_foreign_body(status, body);
    message = std::string(kCloudUnreachable);
  }
  return std::to_string(status) + ": " + *message;
}

AnsweredBy answered_by(std::string_view url) {
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
    const auto slash = url.find('/', scheme + 3);
    url = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
  }
  if (url.starts_with("/functions/v1/")) return AnsweredBy::Function;
  if (url.starts_with("/rest/v1/")) return AnsweredBy::Rest;
  return AnsweredBy::Other;
}

namespace {
const std::string* error_text_of(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Whether `object` is the service's own error in the form `by` documents.
bool own_error_form(const Json& object, AnsweredBy by) {
  switch (by) {
    case AnsweredBy::Rest:
      return error_text_of(object, "code") && error_text_of(object, "message");
    case AnsweredBy::Function:
      return error_text_of(object, "error") != nullptr;
    case AnsweredBy::Other: {
      const auto* error = error_text_of(object, "error");
      return error_text_of(object, "msg") || error_text_of(object, "error_description") || (error && !error->empty());
    }
  }
  return false;
}
}  // namespace

std::string answer_class_name(AnswerClass c) {
  std::string name = c.status == AnswerStatus::Refused ? "a 4xx" : "a 5xx";
  switch (c.body) {
    case AnswerBody::None: return name + " without a body";
    case AnswerBody::ServiceError: return name + " with the service's own error";
    case AnswerBody::GatewayHtml: return name + " with a gateway's page";
    case AnswerBody::GatewayJson: return name + " with a gateway's JSON";
    case AnswerBody::BareText: return name + " with a bare text";
    case AnswerBody::kCount: break;
  }
  return name + " with a body of no known form";
}

AnswerStatus answer_status_class(int status) {
  return status >= 400 && status <= 499 ? AnswerStatus::Refused : AnswerStatus::Failed;
}

AnswerBody answer_body_form(std::string_view body, AnsweredBy by) {
  const auto first = body.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return AnswerBody::None;
  if (body[first] == '<') return AnswerBody::GatewayHtml;
  auto parsed = parse_json(body);
  if (!parsed) return AnswerBody::BareText;
  return parsed->is_object() && own_error_form(*parsed, by) ? AnswerBody::ServiceError : AnswerBody::GatewayJson;
}

CloudError cloud_error_from_answer(int status, std::string_view body, bool writes, AnsweredBy by) {
  const AnswerClass c{answer_status_class(status), answer_body_form(body, by)};
  bool refusal = false;
  switch (c.status) {
    case AnswerStatus::Refused:
      refusal = true;
      break;
    case AnswerStatus::Failed:
      // The service's own error: its statement was rolled back (the REST service, the sign-in
      // service). A server function that failed may have sent or stored before it did, whatever
      // it says, so only a read is refused by its own error.
      refusal = c.body == AnswerBody::ServiceError && (!writes || by != AnsweredBy::Function);
      break;
    case AnswerStatus::kCount:
      break;
  }
  if (refusal) return CloudError::api(cloud_error_body(status, body));
  if (c.body != AnswerBody::ServiceError) log_foreign_body(status, body);
  if (!writes) return CloudError::other(std::string(kCloudUnreachable));
  log_warn("radidev_pos::cloud", "a write was answered {} ({}), no verdict of the service: its outcome is unknown",
           status, answer_class_name(c));
  auto unknown = CloudError::other(std::string(kCloudNotConfirmed));
  unknown.unconfirmed = true;
  unknown.pending = true;
  return unknown;
}

bool may_have_landed(const CloudError& e) {
  return e.unconfirmed || (e.kind == CloudError::Kind::Unreachable && e.timed_out) || e.kind == CloudError::Kind::Other;
}

bool may_land_later(const CloudError& e) { return e.timed_out || e.pending; }

CloudError cloud_error_from_http(const HttpError& e, bool writes) {
  const bool write = writes;
  log_warn("radidev_pos::cloud", "a request got no answer ({}): {}", writes ? "a write" : "a read", e.message);
  switch (e.kind) {
    case HttpError::Kind::Refused:
      return CloudError::unreachable();
    case HttpError::Kind::Timeout: {
      auto timed_out = CloudError::timeout();
      timed_out.unconfirmed = write;
      return timed_out;
    }
    case HttpError::Kind::Transport:
      if (write) {
        auto cut = CloudError::other(std::string(kCloudNotConfirmed));
        cut.unconfirmed = true;
        return cut;
      }
      break;
    case HttpError::Kind::InvalidUrl:
      break;
  }
  return CloudError::other(std::string(kCloudUnreachable));
}

CloudError strip_status_prefix(CloudError e) {
  if (e.kind != CloudError::Kind::Api) return e;
  if (auto at = e.text.find(": "); at != std::string::npos) e.text.erase(0, at + 2);
  return e;
}

bool refused_by_row_rules(std::string_view text) {
  static constexpr std::string_view kRowRules = "new row violates row-level security policy";
  if (text.starts_with(kRowRules)) return true;
  const auto colon = text.find(": ");
  return colon != std::string_view::npos && text.substr(colon + 2).starts_with(kRowRules);
}

bool refused_by_row_rules(const CloudError& e) { return e.kind == CloudError::Kind::Api && refused_by_row_rules(e.text); }

}  // namespace pos
