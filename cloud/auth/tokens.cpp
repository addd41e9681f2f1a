/*
 * Turns the cloud's sign-in answer into a session and moves that session to and from its kept
 * text. read_tokens fixes an absolute expiry by the process clock, write_tokens writes it out, and
 * read_kept_tokens reads it back without asking the clock, so a restored session keeps its first
 * expiry. The user object passes through as raw JSON and is looked into when an id or e-mail is
 * asked for.
 */
#include "cloud/auth/tokens.hpp"

#include "core/util/clock.hpp"

namespace pos {
namespace {

// A JSON integer of zero or more that fits i64 (no fraction, not negative).
std::optional<std::int64_t> non_negative_integer(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // The bound is tested before the cast: an unsigned value above INT64_MAX would turn negative
    // and read as long expired.
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
    return std::nullopt;
  }
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return v.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

std::int64_t unix_now() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(clock().now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

CloudResult<Tokens> read_tokens(const Json& answer) {
  if (!answer.is_object() || !answer.contains("access_token") || !answer["access_token"].is_string()) {
    return std::unexpected(CloudError::api("the cloud sent no session"));
  }
  Tokens t;
  t.access_token = answer["access_token"].get<std::string>();
  if (auto it = answer.find("refresh_token"); it != answer.end() && it->is_string()) t.refresh_token = it->get<std::string>();
  const auto now = unix_now();
  // A lifetime in expires_in wins over expires_at, and one hour is assumed when neither is usable:
  // at now = 1000, expires_in 600 gives 1600, whatever expires_at says.
  std::optional<std::int64_t> in, at;
  if (auto it = answer.find("expires_in"); it != answer.end()) in = non_negative_integer(*it);
  if (auto it = answer.find("expires_at"); it != answer.end()) at = non_negative_integer(*it);
  // Saturates rather than overflowing on an absurd lifetime.
  t.expires_at = in ? (*in > INT64_MAX - now ? INT64_MAX : now + *in) : at ? *at : now + 3600;
  if (auto it = answer.find("user"); it != answer.end()) t.user = *it;
  return t;
}

std::string write_tokens(const Tokens& t) {
  OrderedJson o = OrderedJson::object();
  o["access_token"] = t.access_token;
  o["refresh_token"] = t.refresh_token;
  o["expires_at"] = t.expires_at;
  // Json and OrderedJson are separate types, so the user object crosses over as text.
  o["user"] = OrderedJson::parse(dump_json(t.user));
  return dump_json(o);
}

std::optional<Tokens> read_kept_tokens(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& o = *parsed;
  auto a = o.find("access_token");
  auto r = o.find("refresh_token");
  auto e = o.find("expires_at");
  auto u = o.find("user");
  if (a == o.end() || r == o.end() || e == o.end() || u == o.end()) return std::nullopt;
  // The user may be JSON null, as read_tokens leaves it when the answer had none; a missing key is
  // refused.
  if (!a->is_string() || !r->is_string()) return std::nullopt;
  std::int64_t expires = 0;
  if (e->is_number_unsigned()) {
    if (e->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    expires = static_cast<std::int64_t>(e->get<std::uint64_t>());
  } else if (e->is_number_integer()) {
    expires = e->get<std::int64_t>();
  } else {
    return std::nullopt;
  }
  return Tokens{a->get<std::string>(), r->get<std::string>(), expires, *u};
}

std::string session_user_id(const Tokens& t) {
  if (t.user.is_object()) {
    if (auto it = t.user.find("id"); it != t.user.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

std::optional<std::string> session_user_email(const Tokens& t) {
  if (t.user.is_object()) {
    if (auto it = t.user.find("email"); it != t.user.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace pos
