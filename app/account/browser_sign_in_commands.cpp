/*
 * Runs Google or Apple sign-in through the system browser and links such a sign-in to an account
 * already in use. Both commands hand the cloud client a callback that opens pages through the
 * shell, wait for its result and bring the window to the front. A sign-in then marks a newly made
 * account and goes through the shared finishing step, while a link answers with the current list
 * of sign-ins.
 */
#include "app/account/browser_sign_in_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/account/password_sign_in.hpp"
#include "app/account/sign_in_methods.hpp"
#include "app/shell/shell.hpp"
#include "app/support/cloud_access.hpp"
#include "app/support/sync_link.hpp"
#include "cloud/oauth/browser_sign_in.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/json/row_read.hpp"
#include "core/time/zones.hpp"

namespace pos {
namespace {

// The shell's opener as the browser sign-in of the cloud client calls it.
BrowserOpener shell_browser(Shell& shell) {
  // Holds the shell by reference, so the callback must not outlive it. The result reads the other
  // way round from most: none means the page opened, and a text is the error.
  return [&shell](const std::string& url) -> std::optional<std::string> {
    auto opened = shell.opener().open_url(url);
    if (opened) return std::nullopt;
    return opened.error();
  };
}

// An account the cloud made for this sign-in is marked as this app's; the outcome is not looked at.
void tag_new_account(const CloudClient& client, const Tokens& session) {
  // A user record without an id or creation time, or an account that is not new, is left alone.
  const auto id = json_string(session.user, "id");
  const auto created = json_string(session.user, "created_at");
  if (!id || !created || !account_is_new(*created, clock().now())) return;
  // The second filter limits the update to a row that still carries this source_app value, so a
  // row already marked otherwise keeps its mark.
  auto path = RestQuery::table("profiles").eq("id", *id).eq("source_app", "voderozev").build();
  if (!path) return;
  auto req = cloud_request(client, "PATCH", *path, session.access_token);
  req.json(Json{{"source_app", "zivavavede"}});
  (void)send_cloud_json(req);
}

}  // namespace

bool account_is_new(std::string_view created_at, TimePoint now) {
  // A creation time that cannot be parsed counts as not new, so nothing is marked on a guess.
  const auto created = parse_rfc3339(created_at);
  if (!created) return false;
  // With now at 12:00:00, creation times from 11:45:00 to 12:01:00 count as new. Now is first cut
  // to whole microseconds, so its finer digits cannot push out a time exactly on the lower bound.
  const auto at = std::chrono::time_point_cast<std::chrono::microseconds>(now);
  return *created >= at - std::chrono::seconds(900) && *created <= at + std::chrono::seconds(60);
}

CommandResult cmd_sign_in_with(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& provider = args.at(0).get_ref<const std::string&>();
  // The cloud is probed only when the app counts itself offline, so an outdated offline state does
  // not block a sign-in that would work.
  if (!app_online(*app) && !(app->sync_link && app->sync_link->probe_cloud_health())) {
    return command_error("Signing in with Google or Apple needs an internet connection.");
  }
  auto session = browser_sign_in(*app->cloud, provider, shell_browser(handle.shell()));
  if (!session) return command_error(cloud_error_message(session.error()));
  tag_new_account(*app->cloud, *session);
  handle.shell().bring_to_front(args.window);
  // No business is named here, unlike after redeeming an access key, where the newly joined one is
  // passed.
  auto state = finish_sign_in(*app, std::nullopt);
  if (!state) return command_error(state.error());
  return auth_state_response(*state);
}

CommandResult cmd_link_sign_in(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& provider = args.at(0).get_ref<const std::string&>();
  // Linking needs the token of the account already signed in; without one the browser is not
  // opened.
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  auto linked = browser_link(*app->cloud, provider, *token, shell_browser(handle.shell()));
  if (!linked) return command_error(cloud_error_message(linked.error()));
  handle.shell().bring_to_front(args.window);
  return current_sign_ins(*app);
}

}  // namespace pos
