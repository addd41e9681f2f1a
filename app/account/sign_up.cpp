#include "app/account/sign_up.hpp"

#include <nlohmann/json.hpp>

#include "app/account/account_support.hpp"
#include "app/account/password_sign_in.hpp"
#include "app/support/cloud_access.hpp"
#include "app/support/sync_link.hpp"
#include "cloud/auth/session.hpp"
#include "cloud/business/web_app.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/util/log.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

// Tells the cloud which app made the account.
constexpr std::string_view kSourceApp = "zivavavede";

// An anonymous POST of `body` to `path`: the answer as JSON, or the error with its status.
CloudResult<Json> post_anonymous(const App& app, std::string_view path, const Json& body) {
  auto req = cloud_request(*app.cloud, "POST", path);
  req.json(body);
  return send_cloud_json(req);
}

// The key a mail to `email` is held back by: the sign-in service takes an address in any case.
std::string mail_key(std::string_view command, std::string_view email) {
  return std::string(command) + " " + ascii_lower(trim_ws(email));
}

bool text_has(const CloudError& e, std::string_view word) {
  return e.kind == CloudError::Kind::Api && e.text.find(word) != std::string::npos;
}

// A confirmation whose outcome is unknown is kept by its address; while the page waits for the
// code, the password the account was made with is held in memory (never in the store) for the
// retry of such a confirmation, which signs in with it: the code was spent if the account was
// confirmed.
std::string confirming_key(std::string_view email) { return mail_key("verify_sign_up", email); }
std::string sign_up_password_key(std::string_view email) {
  return std::string(UnconfirmedWrites::kInMemoryOnly) + mail_key("sign_up password", email);
}

constexpr std::string_view kConfirmingNotAnswered =
    "The cloud did not answer, so the code may already have confirmed your account. Try again, or sign in with "
    "your email and password.";
constexpr std::string_view kMayBeConfirmed =
    "The last try may already have confirmed your account (the cloud did not answer it), and a code works once: "
    "sign in with your email and password. If that says the email is not confirmed, send a new code.";

constexpr std::string_view kAddressTaken = "There is already an account with this email. Sign in instead.";

// With e-mail confirmation on, the sign-in service answers an address that already has an account
// as if it were new, so that nobody learns which addresses have accounts, but the user it shows has
// no sign-in identity at all: no code is sent.
bool answer_without_identities(const Json& answer) {
  if (!answer.is_object()) return false;
  const auto identities = answer.find("identities");
  return identities != answer.end() && identities->is_array() && identities->empty();
}

}  // namespace

CommandResult cmd_sign_up(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& email = args.at(0).get_ref<const std::string&>();
  const auto& password = args.at(1).get_ref<const std::string&>();
  const auto& full_name = args.at(2).get_ref<const std::string&>();
  if (is_blank(full_name) || is_blank(email)) return command_error("Enter your name and email.");
  if (utf8_char_count(password) < 8) return command_error("The password needs at least 8 characters.");
  auto answer = post_anonymous(*app, "/auth/v1/signup",
                               Json{{"email", std::string(trim_ws(email))},
                                    {"password", password},
                                    {"data", {{"full_name", std::string(trim_ws(full_name))},
                                              {"source_app", std::string(kSourceApp)}}}});
  if (!answer) {
    const CloudError e = strip_status_prefix(answer.error());
    if (text_has(e, "already registered")) return command_error(std::string(kAddressTaken));
    if (e.kind == CloudError::Kind::Unreachable) {
      return command_error("The cloud could not be reached. Internet is needed to make an account.");
    }
    return command_error(cloud_error_message(e));
  }
  OrderedJson out = OrderedJson::object();
  if (answer_without_identities(*answer)) return command_error(std::string(kAddressTaken));
  if (answer->is_object() && answer->contains("access_token")) {
    // The cloud signed the new user in at once.
    if (auto kept = adopt_token_response(*app->cloud, *answer); !kept) return command_error(cloud_error_message(kept.error()));
    auto state = finish_sign_in(*app, std::nullopt);
    if (!state) return command_error(state.error());
    out["confirm"] = false;
    out["auth"] = write_auth_state(*state);
  } else {
    app->cloud->unconfirmed.remember(sign_up_password_key(email), password);
    out["confirm"] = true;
    out["auth"] = nullptr;
  }
  return command_ok(out);
}

CommandResult cmd_verify_sign_up(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& email = args.at(0).get_ref<const std::string&>();
  const auto& code = args.at(1).get_ref<const std::string&>();
  if (code.size() <= 5) return command_error("Enter the code from the email.");
  auto& unconfirmed = app->cloud->unconfirmed;
  const std::string key = confirming_key(email);
  const auto signed_in = [&]() -> CommandResult {
    unconfirmed.forget(key);
    unconfirmed.forget(sign_up_password_key(email));
    auto state = finish_sign_in(*app, std::nullopt);
    if (!state) return command_error(state.error());
    return auth_state_response(*state);
  };
  // The retry of a confirmation whose answer was lost: that one may have confirmed the account
  // and spent the code, so signing in is tried first.
  const bool after_lost_answer = unconfirmed.id_for(key).has_value();
  if (after_lost_answer) {
    if (const auto password = unconfirmed.id_for(sign_up_password_key(email))) {
      if (auto in = sign_in_with_password(*app->cloud, email, *password); in) {
        log_info(kAccountLog, "account confirmed by the try whose answer was lost");
        return signed_in();
      }
    }
  }
  const auto ahead = unconfirmed.sending(key, "sent");
  auto answer = post_anonymous(
      *app, "/auth/v1/verify",
      Json{{"type", "signup"}, {"email", std::string(trim_ws(email))}, {"token", std::string(trim_ws(code))}});
  if (!answer) {
    if (may_have_landed(answer.error())) {
      unconfirmed.remember(key, "sent");
      return command_error(std::string(kConfirmingNotAnswered));
    }
    const CloudError e = strip_status_prefix(answer.error());
    if (e.kind != CloudError::Kind::Api) return command_error(cloud_error_message(e));
    const bool expired = text_has(e, "expired"), invalid = text_has(e, "invalid");
    if (after_lost_answer && (expired || invalid)) {
      // Said once: the next try is the code's own.
      unconfirmed.forget(key);
      return command_error(std::string(kMayBeConfirmed));
    }
    if (expired && !invalid) return command_error("That code has expired. Send a new one and try again.");
    if (expired) {
      return command_error("That code didn't work, or it has expired. Check the latest email, or send a new code.");
    }
    return command_error("That code didn't work. Check the latest email and try again.");
  }
  if (auto kept = adopt_token_response(*app->cloud, *answer); !kept) return command_error(cloud_error_message(kept.error()));
  log_info(kAccountLog, "account confirmed");
  return signed_in();
}

CommandResult cmd_resend_sign_up(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& email = args.at(0).get_ref<const std::string&>();
  // The service keeps nothing of a mail to look for and takes no key: after an unknown outcome a
  // second press would mail the code again, so it is held back for a while.
  auto answer = send_held_back(*app, mail_key("resend_sign_up", email), kHeldEmail, [&] {
    return post_anonymous(*app, "/auth/v1/resend", Json{{"type", "signup"}, {"email", std::string(trim_ws(email))}});
  });
  if (!answer) return command_error(std::move(answer.error()));
  return command_ok(Json(nullptr));
}

CommandResult cmd_send_password_reset(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& email = args.at(0).get_ref<const std::string&>();
  if (email.find('@') == std::string::npos) return command_error("Type the email you sign in with.");
  if (!app_online(*app) && !(app->sync_link && app->sync_link->probe_cloud_health())) {
    return command_error("Sending the reset email needs an internet connection.");
  }
  auto path = RestQuery::function("retail-send-password-reset").build();
  if (!path) return command_error(cloud_error_message(path.error()));
  // As for the sign-up code: the function takes no key, so an unknown outcome holds the next send back.
  auto answer = send_held_back(*app, mail_key("send_password_reset", email), kHeldEmail, [&] {
    return post_anonymous(
        *app, *path, Json{{"email", std::string(trim_ws(email))}, {"redirectTo", web_app_base() + "/reset-password"}});
  });
  if (!answer) return command_error(std::move(answer.error()));
  return command_ok(Json(nullptr));
}

}  // namespace pos
