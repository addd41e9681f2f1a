#pragma once
// The session slot's operations: restore at start, read, replace, renew, password sign-in and
// sign-out. Every replacement is kept in the credential store; every clearing forgets it there.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/client/cloud_client.hpp"

namespace pos {

// Builds the one CloudClient, with the kept session in its slot when one reads back.
std::shared_ptr<CloudClient> restore_session(std::string base_url, std::string anon_key,
                                             std::shared_ptr<HttpClient> http,
                                             std::shared_ptr<CredentialStore> credentials);

bool has_session(const CloudClient& client);
std::optional<Tokens> current_tokens(const CloudClient& client);
// Holds `t` in place of the session and keeps it.
void set_session(CloudClient& client, Tokens t);
// Reads a successful token answer, then holds and keeps it.
CloudResult<Tokens> adopt_token_response(CloudClient& client, const Json& answer);

// Seconds before expiry at which a token is renewed before use.
inline constexpr std::int64_t kRefreshMargin = 90;

// A bearer token for a cloud call, renewed first when it expires within 90 seconds. SessionEnded
// when signed out or the cloud ended the session; on any other refresh failure the old token.
CloudResult<std::string> valid_access_token(CloudClient& client);
// Renews `t`. Callers holding the same refresh token at once share one request; a caller whose
// copy was already renewed by another gets the held session without a request; a copy of a
// session left meanwhile (signed out, signed in afresh) is SessionEnded without one. A refusal
// ends only the session it renewed. A request left unanswered is sent once more at once with the
// same token; unanswered again it is Unreachable and the held session stays.
CloudResult<Tokens> refresh_session(CloudClient& client, const Tokens& t);
// Keeps the held session again when the last keep failed, so the next start does not find a
// refresh token the cloud has rotated away; for the end of the program.
void keep_held_session(CloudClient& client);

// The refusal of a password sign-in whose email or password does not match.
inline constexpr std::string_view kWrongSignIn = "The email or password is wrong.";
CloudResult<Tokens> sign_in_with_password(CloudClient& client, std::string_view email, std::string_view password);
// Empties the slot, forgets the kept session and tells the cloud to end this session (the
// account's others, on other tills and in the web app, stay); never fails.
void sign_out_cloud(CloudClient& client);

// Reads a token answer: transport failures mapped, a refusal as Api with its message, a success
// body that is not JSON as Other, then `read_tokens`. `refusal_body` receives a refused body.
struct TokenAnswer {
  CloudResult<Tokens> tokens;
  int status = 0;
  std::string body;  // the raw body of a refusal
};
TokenAnswer send_token_request(const CloudRequest& request);

}  // namespace pos
