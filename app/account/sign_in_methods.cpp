#include "app/account/sign_in_methods.hpp"

#include <nlohmann/json.hpp>

#include "app/account/account_support.hpp"
#include "app/support/cloud_access.hpp"
#include "cloud/account/account_calls.hpp"
#include "cloud/auth/session.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/json/row_read.hpp"
#include "core/util/log.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kSignInFirst = "Sign in first.";

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// 8-4-4-4-12 hexadecimal digits with hyphens.
bool hyphenated_uuid(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? t[i] != '-' : !hex_digit(t[i])) return false;
  }
  return true;
}

// The first identity whose provider is exactly `provider`.
const Json* identity_of(const std::vector<Json>& identities, std::string_view provider) {
  for (const auto& i : identities) {
    if (!i.is_object()) continue;
    auto p = i.find("provider");
    if (p != i.end() && p->is_string() && p->get_ref<const std::string&>() == provider) return &i;
  }
  return nullptr;
}

bool has_provider(const std::vector<Json>& identities, std::string_view provider) {
  return identity_of(identities, provider) != nullptr;
}

CommandResult methods_answer(const App& app, std::string_view token) {
  auto identities = sign_in_identities(*app.cloud, token);
  if (!identities) return command_error(cloud_error_message(identities.error()));
  return write_sign_ins(linked_providers(*identities));
}

// A bearer token for the password change: checked by signing in again with the current password,
// or, when none is given, the kept session's own.
Gate<std::string> token_for_password_change(const App& app, const Tokens& session, const std::string& email,
                                            const std::optional<std::string>& current) {
  if (current && !current->empty()) {
    auto checked = sign_in_with_password(*app.cloud, email, *current);
    if (checked) return checked->access_token;
    if (checked.error().kind == CloudError::Kind::Unreachable) {
      return std::unexpected(std::string("Not connected. Changing the password needs the cloud."));
    }
    if (checked.error().kind == CloudError::Kind::Api) return std::unexpected(std::string("That current password is not right."));
    return std::unexpected(cloud_error_message(checked.error()));
  }
  // Without the current password only an account that has none yet may set one: a till left signed
  // in must not let anyone at it take the account over.
  auto profile = session_profile_row(app, session);
  if (!profile) return std::unexpected(profile.error());
  if (profile_has_password(*profile) == true) return std::unexpected(std::string("Type your current password first."));
  return cloud_access_token(app);
}

}  // namespace

SignInMethods linked_providers(const std::vector<Json>& identities) {
  return SignInMethods{has_provider(identities, "google"), has_provider(identities, "apple"),
                       has_provider(identities, "email")};
}

bool reads_as_uuid(std::string_view text) {
  if (text.size() == 32) {
    for (char c : text) {
      if (!hex_digit(c)) return false;
    }
    return true;
  }
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') return hyphenated_uuid(text.substr(1, 36));
  if (text.starts_with("urn:uuid:")) return hyphenated_uuid(text.substr(9));
  return hyphenated_uuid(text);
}

CommandResult current_sign_ins(const App& app) {
  auto token = cloud_access_token(app);
  if (!token) return command_error(token.error());
  return methods_answer(app, *token);
}

CommandResult cmd_sign_ins(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  return current_sign_ins(*app);
}

CommandResult cmd_unlink_sign_in(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& provider = args.at(0).get_ref<const std::string&>();
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  auto identities = sign_in_identities(*app->cloud, *token);
  if (!identities) return command_error(cloud_error_message(identities.error()));
  const auto session = current_session(*app);
  if (!session) return command_error(std::string(kSignInFirst));
  if (!has_provider(*identities, "email")) {
    auto profile = session_profile_row(*app, *session);
    if (!profile) return command_error(profile.error());
    if (profile_has_password(*profile) != true) {
      return command_error("Set a password first, so the account still has a way in.");
    }
  }
  const Json* identity = identity_of(*identities, provider);
  const auto id = identity ? json_str(*identity, "identity_id") : std::nullopt;
  if (!id) return command_error("That sign-in is not on this account.");
  if (!reads_as_uuid(*id)) return command_error("That sign-in could not be found.");
  // A removal: sent again it removes nothing more, and the retry's read above finds it gone.
  auto req = cloud_request(*app->cloud, "DELETE", "/auth/v1/user/identities/" + percent_encode(*id), *token);
  if (auto removed = send_cloud_json(req); !removed) return command_error(cloud_write_failure_sentence(removed.error()));
  return methods_answer(*app, *token);
}

CommandResult cmd_has_password(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  const auto session = current_session(*app);
  if (!session) return command_error(std::string(kSignInFirst));
  auto profile = session_profile_row(*app, *session);
  if (!profile) return command_error(profile.error());
  return command_ok(Json(profile_has_password(*profile) != false));
}

CommandResult cmd_change_password(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::optional<std::string> current =
      args.has(0) ? std::optional<std::string>(args.at(0).get<std::string>()) : std::nullopt;
  const auto& next = args.at(1).get_ref<const std::string&>();
  const auto session = current_session(*app);
  if (!session) return command_error(std::string(kSignInFirst));
  const auto email = session_user_email(*session);
  if (!email) return command_error("This account has no email to check the password against.");
  if (current && *current == next) return command_error("The new password is the same as the current one.");
  // After a lost answer the password may be the new one already, so the current one typed again
  // is refused: signing in with the new one reads back whether the change landed. The attempt is
  // kept by the account alone: nothing of a password (not even a digest to test guesses against)
  // reaches the store, and a retry with another new password reads back just the same.
  const RecordingRetry retry = recording_retry(*app, "change password " + session_user_id(*session));
  const auto read_back = [&]() -> CloudResult<RecordingReadBack> {
    auto signed_in = sign_in_with_password(*app->cloud, *email, next);
    if (signed_in) return RecordingReadBack{true, Json(nullptr)};
    if (signed_in.error() == CloudError::api(std::string(kWrongSignIn))) return RecordingReadBack{};
    return std::unexpected(signed_in.error());
  };
  if (retry.retried) {
    if (auto found = read_back(); found && found->recorded) {
      app->cloud->unconfirmed.forget(retry.key);
      log_info(kAccountLog, "password changed by the attempt whose answer was lost");
      return command_ok(Json(nullptr));
    }
  }
  auto token = token_for_password_change(*app, *session, *email, current);
  if (!token) return command_error(token.error());
  if (utf8_char_count(next) < 8) return command_error("At least " + std::to_string(8) + " characters.");
  // Looked for above: sent as a first attempt, its own loss remembered.
  const RecordingRetry sent{retry.key, retry.id, false};
  auto changed = send_recording_call(*app, "PUT", std::string("/auth/v1/user"), *token, Json{{"password", next}}, {},
                                     read_back, &sent);
  if (!changed) return command_error(std::move(changed.error()));
  log_info(kAccountLog, "password changed");
  return command_ok(Json(nullptr));
}

}  // namespace pos
