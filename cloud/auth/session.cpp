#include "cloud/auth/session.hpp"

#include <array>

#include "cloud/credentials/saved_session.hpp"
#include "core/util/log.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

constexpr std::string_view kAuthLog = "pos_cloud::auth";

constexpr std::array<std::string_view, 6> kEndingTexts = {
    "refresh_token_not_found", "session_not_found", "session_expired",
    "user_not_found",          "user_banned",       "Invalid Refresh Token"};

// Keeps `t`, put in the slot as `generation`, unless the slot changed since; true when the slot
// still holds it once kept. A sign-out that empties the slot meanwhile wins: either this writes
// nothing, or the sign-out's removal waits for this write and then takes it away.
bool keep_current(CloudClient& client, const Tokens& t, std::uint64_t generation) {
  std::lock_guard lock(client.kept_mutex);
  if (!client.session.holds_generation(generation)) return false;
  if (client.credentials) client.kept_behind = !keep_session(*client.credentials, write_tokens(t));
  return client.session.holds_generation(generation);
}

void forget(CloudClient& client) {
  std::lock_guard lock(client.kept_mutex);
  if (client.credentials) forget_kept_session(*client.credentials);
  client.kept_behind = false;
}

// Forgets the kept session while the slot is still empty as `generation` left it: a sign-in
// meanwhile keeps its own session, which this must not remove.
void forget_if_current(CloudClient& client, std::uint64_t generation) {
  std::lock_guard lock(client.kept_mutex);
  if (!client.session.holds_generation(generation)) return;
  if (client.credentials) forget_kept_session(*client.credentials);
  client.kept_behind = false;
}

// What a caller renewing `t` gets once the slot has moved on without its renewal: the session as
// another caller renewed it since, or signed out (signed out, or someone signed in afresh).
CloudResult<Tokens> moved_on(const CloudClient& client, const Tokens& t) {
  auto standing = client.session.standing_of(t.refresh_token);
  if (standing.kind != SessionSlot::Standing::Kind::Gone && standing.held) return *standing.held;
  return std::unexpected(CloudError::session_ended());
}

CloudResult<Tokens> send_refresh(CloudClient& client, const Tokens& t) {
  auto req = cloud_request(client, "POST", "/auth/v1/token?grant_type=refresh_token");
  req.json(Json{{"refresh_token", t.refresh_token}});
  auto answer = send_token_request(req);
  // No answer, or one that is no verdict of the sign-in service (a gateway's 5xx, whatever its
  // body): the cloud may have renewed the session and spent this refresh token, which it then
  // takes again only for a short while. Asked again at once, it answers the renewal it made.
  if (!answer.tokens && may_have_landed(answer.tokens.error())) answer = send_token_request(req);
  if (answer.tokens) {
    Tokens next = std::move(*answer.tokens);
    if (next.user.is_null()) next.user = t.user;
    // Signed out or signed in afresh meanwhile, before or while the renewal is kept: it must not
    // bring the old session back, in the slot or in the credential store. Renewed again while
    // being kept: the later renewal is the session.
    const auto generation = client.session.replace_if_current(t.refresh_token, next);
    if (!generation || !keep_current(client, next, *generation)) return moved_on(client, next);
    return next;
  }
  // Unanswered twice: the cloud is out of reach for now, and the held session stays as it is.
  if (answer.status == 0) return std::unexpected(CloudError::unreachable());
  const auto& m = answer.tokens.error().text;
  for (auto text : kEndingTexts) {
    if (answer.body.find(text) != std::string::npos) {
      // Only the session that was refreshed ends: one signed in since stays, slot and kept copy.
      if (const auto emptied = client.session.take_if_current(t.refresh_token)) {
        log_warn(kAuthLog, "the cloud ended the session: {}", m);
        forget_if_current(client, *emptied);
      } else {
        log_info(kAuthLog, "the cloud refused a refresh of a session left meanwhile: {}", m);
      }
      return std::unexpected(CloudError::session_ended());
    }
  }
  if (answer.status == 429 || (answer.status >= 500 && answer.status <= 599)) {
    return std::unexpected(CloudError::unreachable());
  }
  return std::unexpected(answer.tokens.error());
}

}  // namespace

TokenAnswer send_token_request(const CloudRequest& request) {
  TokenAnswer out{CloudResult<Tokens>(std::unexpected(CloudError::other(""))), 0, {}};
  auto res = request.send();
  if (!res) {
    out.tokens = std::unexpected(res.error());
    return out;
  }
  out.status = res->status;
  const std::string body = lossy_utf8(res->body);
  if (res->status >= 200 && res->status <= 299) {
    auto parsed = parse_json(body);
    if (!parsed) {
      out.tokens = std::unexpected(CloudError::other(parsed.error().message));
      return out;
    }
    out.tokens = read_tokens(*parsed);
    return out;
  }
  out.body = body;
  out.tokens = std::unexpected(strip_status_prefix(CloudError::api(cloud_error_body(res->status, body))));
  return out;
}

std::shared_ptr<CloudClient> restore_session(std::string base_url, std::string anon_key,
                                             std::shared_ptr<HttpClient> http,
                                             std::shared_ptr<CredentialStore> credentials) {
  auto client = std::make_shared<CloudClient>();
  while (base_url.ends_with('/')) base_url.pop_back();
  client->base_url = std::move(base_url);
  client->anon_key = std::move(anon_key);
  client->http = std::move(http);
  client->credentials = std::move(credentials);
  if (client->credentials) {
    if (auto text = load_kept_session(*client->credentials)) {
      if (auto t = read_kept_tokens(*text)) {
        log_info(kAuthLog, "a kept session was found");
        client->session.put(std::move(*t));
      }
    }
  }
  return client;
}

bool has_session(const CloudClient& client) { return client.session.get().has_value(); }

std::optional<Tokens> current_tokens(const CloudClient& client) { return client.session.get(); }

void set_session(CloudClient& client, Tokens t) {
  const auto generation = client.session.put(t);
  (void)keep_current(client, t, generation);
}

CloudResult<Tokens> adopt_token_response(CloudClient& client, const Json& answer) {
  auto t = read_tokens(answer);
  if (!t) return t;
  set_session(client, *t);
  return t;
}

CloudResult<std::string> valid_access_token(CloudClient& client) {
  auto copy = client.session.get();
  if (!copy) return std::unexpected(CloudError::session_ended());
  if (copy->expires_at > unix_now() + kRefreshMargin) return copy->access_token;
  auto renewed = refresh_session(client, *copy);
  if (renewed) return renewed->access_token;
  if (renewed.error().kind == CloudError::Kind::SessionEnded) return std::unexpected(renewed.error());
  log_warn(kAuthLog, "could not refresh the session: {}; using the kept token", cloud_error_message(renewed.error()));
  return copy->access_token;
}

CloudResult<Tokens> refresh_session(CloudClient& client, const Tokens& t) {
  if (t.refresh_token.empty()) return std::unexpected(CloudError::session_ended());
  auto& flight = client.refresh;
  std::promise<CloudResult<Tokens>> promise;
  {
    std::unique_lock lock(flight.mutex);
    for (;;) {
      // A refresh token serves once: one the slot no longer holds is never sent. Renewed by
      // another caller, its tokens are what this caller wants; left, there is nothing to renew.
      if (client.session.standing_of(t.refresh_token).kind != SessionSlot::Standing::Kind::Current) {
        return moved_on(client, t);
      }
      if (flight.refresh_token.empty()) break;
      auto under_way = flight.result;
      const bool same = flight.refresh_token == t.refresh_token;
      lock.unlock();
      auto result = under_way.get();
      if (same) return result;
      // A refresh of a session left meanwhile: once it ends, look again.
      lock.lock();
    }
    flight.refresh_token = t.refresh_token;
    flight.result = promise.get_future().share();
  }
  // Whatever happens to this request, the flight ends and those who joined it get an answer.
  auto end_flight = [&](const CloudResult<Tokens>& result) {
    {
      std::lock_guard lock(flight.mutex);
      flight.refresh_token.clear();
      flight.result = {};
    }
    promise.set_value(result);
  };
  CloudResult<Tokens> result = std::unexpected(CloudError::other("the session could not be renewed"));
  try {
    result = send_refresh(client, t);
  } catch (...) {
    end_flight(result);
    throw;
  }
  end_flight(result);
  return result;
}

CloudResult<Tokens> sign_in_with_password(CloudClient& client, std::string_view email, std::string_view password) {
  auto req = cloud_request(client, "POST", "/auth/v1/token?grant_type=password");
  req.json(Json{{"email", std::string(trim_ws(email))}, {"password", std::string(password)}});
  auto answer = send_token_request(req);
  if (!answer.tokens) {
    if (answer.status == 0 || answer.tokens.error().kind != CloudError::Kind::Api) return answer.tokens;
    const auto& m = answer.tokens.error().text;
    if (answer.status < 200 || answer.status > 299) {
      if (ascii_lower(m).find("not confirmed") != std::string::npos) return std::unexpected(CloudError::api("email_not_confirmed"));
      if (m.find("Invalid login credentials") != std::string::npos) {
        return std::unexpected(CloudError::api(std::string(kWrongSignIn)));
      }
    }
    return answer.tokens;
  }
  set_session(client, *answer.tokens);
  log_info(kAuthLog, "signed in user={}", session_user_id(*answer.tokens));
  return answer.tokens;
}

void keep_held_session(CloudClient& client) {
  std::lock_guard lock(client.kept_mutex);
  if (!client.kept_behind || !client.credentials) return;
  if (auto held = client.session.get()) {
    client.kept_behind = !keep_session(*client.credentials, write_tokens(*held));
    if (!client.kept_behind) log_info(kAuthLog, "the renewed session is kept");
  }
}

void sign_out_cloud(CloudClient& client) {
  auto held = client.session.take();
  forget(client);
  if (held) {
    // This computer's session only: the service's default ends the account's sessions on every
    // other till and in the web app too.
    auto req = cloud_request(client, "POST", "/auth/v1/logout?scope=local", held->access_token);
    (void)req.send();
  }
}

}  // namespace pos
