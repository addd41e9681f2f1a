#pragma once
// `Tokens`: the signed-in cloud session, its reader from a token answer, its kept written form,
// and who is signed in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cloud/client/cloud_error.hpp"
#include "core/json/json.hpp"

namespace pos {

struct Tokens {
  std::string access_token;
  std::string refresh_token;  // empty: the session cannot be renewed
  std::int64_t expires_at = 0;  // seconds since 1970-01-01 UTC
  Json user;                    // the cloud's user object; null when the answer gave none

  bool operator==(const Tokens&) const = default;
};

// Whole seconds since 1970 on the process clock (0 before 1970).
std::int64_t unix_now();

// Tokens from a token answer (password, refresh, code exchange, sign-up). Fails only with
// Api "the cloud sent no session" when there is no text "access_token".
CloudResult<Tokens> read_tokens(const Json& answer);

// The kept written form: compact, keys access_token, refresh_token, expires_at, user in this order.
std::string write_tokens(const Tokens& t);
// The kept form read back; no value unless all four keys are there with the right types.
std::optional<Tokens> read_kept_tokens(std::string_view text);

// The user's "id" when it is a text, else empty.
std::string session_user_id(const Tokens& t);
// The user's "email" when it is a text.
std::optional<std::string> session_user_email(const Tokens& t);

}  // namespace pos
