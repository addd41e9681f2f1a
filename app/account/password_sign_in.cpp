#include "app/account/password_sign_in.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/account/account_support.hpp"
#include "app/account/businesses_here.hpp"
#include "app/local_shop_hook.hpp"
#include "app/support/sync_link.hpp"
#include "cloud/auth/session.hpp"
#include "cloud/client/cloud_error.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/books/local_business.hpp"
#include "core/store/meta.hpp"
#include "core/util/log.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// A push token goes into the request's address only when it is made of these characters.
bool push_token_is_plain(std::string_view token) {
  return std::all_of(token.begin(), token.end(),
                     [](char c) { return ascii_alnum(c) || c == '-' || c == ':' || c == '_'; });
}

constexpr std::chrono::seconds kPushTokenBound{5};

constexpr std::string_view kPushTokenNotConfirmed =
    "The cloud did not confirm that this computer stopped taking your notifications, so you are still signed in "
    "here. Try signing out again.";

// What became of a push token's switch-off: done (or refused by the cloud, when there is nothing
// more to ask), never sent (no session, no connection), or unknown (sent, no verdict came back).
enum class PushTokenOff { Done, NotSent, Unknown };

// Tells the cloud this computer's push token is no longer in use.
PushTokenOff switch_off_push_token(App& app, const std::string& token) {
  if (!push_token_is_plain(token)) return PushTokenOff::Done;
  auto access = valid_access_token(*app.cloud);
  if (!access) return PushTokenOff::NotSent;
  auto path = RestQuery::table("user_push_tokens").eq("token", token).build();
  if (!path) return PushTokenOff::Done;
  auto req = cloud_request(*app.cloud, "PATCH", *path, *access);
  req.header("Prefer", "return=minimal").json(Json{{"is_active", false}});
  req.request.timeout = kPushTokenBound;
  req.request.connect_timeout = std::min<std::chrono::milliseconds>(req.request.connect_timeout, kPushTokenBound);
  auto sent = req.send();
  if (sent) return PushTokenOff::Done;
  log_warn(kAccountLog, "push: token not switched off: {}", cloud_error_message(sent.error()));
  const CloudError& e = sent.error();
  if (e.kind == CloudError::Kind::Unreachable && !e.timed_out && !e.unconfirmed) return PushTokenOff::NotSent;
  if (e.unconfirmed || e.pending || e.timed_out) return PushTokenOff::Unknown;
  return PushTokenOff::Done;
}

}  // namespace

Gate<AuthState> finish_sign_in(App& app, const std::optional<std::string>& preferred) {
  if (!app.sync_link) return std::unexpected(std::string(kListNotFetched));
  auto list = app.sync_link->pull_business_list();
  if (!list) {
    if (list.error().kind == CloudError::Kind::Unreachable) return std::unexpected(std::string(kListNotFetched));
    return std::unexpected(cloud_error_message(list.error()));
  }
  std::optional<std::string> to_open;
  if (preferred && std::find(list->begin(), list->end(), *preferred) != list->end()) {
    to_open = *preferred;
  } else if (list->size() == 1) {
    to_open = list->front();
  }
  if (to_open) {
    if (auto opened = open_business_here(app, *to_open); !opened) return std::unexpected(opened.error());
  }
  app.locked = false;
  return load_profile(app);
}

Gate<void> sign_out_device(App& app) {
  if (!current_session(app) && local_owner_record(*app.store)) {
    return std::unexpected(std::string(
        "This business is kept only on this device, with no account to sign back in to. Connect an RADIDEV account "
        "first."));
  }
  std::optional<std::string> push_token;
  {
    auto guard = lock_db(*app.store);
    if (auto t = meta_get(*guard, "push_token"); t && *t) push_token = **t;
  }
  if (push_token) {
    // A switch-off the cloud may or may not have taken keeps the person signed in: signed out, the
    // till could never ask again, and the cloud would go on sending their notices here. Offline,
    // where nothing was sent, the sign-out goes on as before.
    if (switch_off_push_token(app, *push_token) == PushTokenOff::Unknown) {
      return std::unexpected(std::string(kPushTokenNotConfirmed));
    }
    auto guard = lock_db(*app.store);
    (void)meta_delete(*guard, "push_token");
  }
  sign_out_cloud(*app.cloud);
  app.set_business_id(std::nullopt);
  {
    auto guard = lock_db(*app.store);
    if (auto r = meta_delete(*guard, "business_id"); !r) return std::unexpected(r.error().text);
  }
  if (app.sync_link) app.sync_link->refresh_sync_status(std::nullopt);
  spawn_local_shop_sync(app);
  return {};
}

CommandResult cmd_sign_in(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& email = args.at(0).get_ref<const std::string&>();
  const auto& password = args.at(1).get_ref<const std::string&>();
  if (is_blank(email) || password.empty()) return command_error("Enter your email and password.");
  if (auto signed_in = sign_in_with_password(*app->cloud, email, password); !signed_in) {
    if (signed_in.error().kind == CloudError::Kind::Unreachable) {
      return command_error("The cloud could not be reached. Internet is needed to sign in.");
    }
    return command_error(cloud_error_message(signed_in.error()));
  }
  auto state = finish_sign_in(*app, std::nullopt);
  if (!state) return command_error(state.error());
  return auth_state_response(*state);
}

CommandResult cmd_auth_state(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto state = load_profile(*app);
  if (!state) return command_error(state.error());
  return auth_state_response(*state);
}

CommandResult cmd_sign_out(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  if (auto out = sign_out_device(*app); !out) return command_error(out.error());
  return command_ok(Json(nullptr));
}

// Nothing on this platform registers for push notifications.
CommandResult cmd_push_register(AppHandle&, const std::shared_ptr<App>&, const CommandArgs&) {
  return command_ok(Json(nullptr));
}

}  // namespace pos
