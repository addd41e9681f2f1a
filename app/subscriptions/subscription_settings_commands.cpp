/*
 * Both commands take their token and business id from the setup gate, and a refusal there ends
 * them before any settings call is made. The read hands back the fetched row as it is, while the
 * save checks the page's settings first and then upserts a row built from them.
 */
#include "app/subscriptions/subscription_settings_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/support/setup_access.hpp"
#include "app/dispatch/dispatch.hpp"
#include "cloud/subscriptions/subscription_rules.hpp"
#include "core/util/clock.hpp"

namespace pos {

CommandResult cmd_subscription_settings(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto access = require_setup_access(*app);
  if (!access) return command_error(std::move(access.error()));
  auto row = fetch_subscription_settings(*app->cloud, access->token, access->business_id);
  if (!row) return command_error(cloud_error_message(row.error()));
  return command_ok(*row);
}

CommandResult cmd_save_subscription_settings(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto access = require_setup_access(*app);
  if (!access) return command_error(std::move(access.error()));
  const Json& settings = args.at(0);
  if (auto refused = check_subscription_settings(settings)) return command_error(std::move(*refused));
  // The business id comes from the gate, not from the page's argument.
  const Json row = subscription_settings_row(settings, access->business_id, clock().now());
  if (auto saved = upsert_subscription_settings(*app->cloud, access->token, row); !saved) {
    return command_error(cloud_error_message(saved.error()));
  }
  return command_ok(Json(nullptr));
}

}  // namespace pos
