/*
 * Replaces this computer's data with the cloud's in a fixed order: permission and connection are
 * checked, the store is backed up, the local data is reset, then the business list and a sync
 * round bring it back.
 */
#include "app/account/rebuild_from_cloud.hpp"

#include <nlohmann/json.hpp>

#include "app/account/account_support.hpp"
#include "app/support/sync_link.hpp"
#include "core/store/backups.hpp"
#include "core/util/log.hpp"

namespace pos {

CommandResult cmd_rebuild_from_cloud(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  if (auto gate = require_permission(*app, PermissionArea::Settings); !gate) return command_error(gate.error());
  // The flag as last found; no new probe. Offline also covers an App without a sync engine.
  if (!app_online(*app) || !app->sync_link) return command_error("Rebuilding needs the cloud; connect to the internet first.");
  // Has to stay ahead of the reset: a backup that fails ends the command with the local data still
  // in place.
  if (auto backup = backup_store(*app->store, app->data_dir, "before-rebuild"); !backup) {
    return command_error(backup.error().text);
  }
  if (auto reset = app->sync_link->reset_local_data(); !reset) return command_error(reset.error().text);
  (void)app->sync_link->pull_business_list();
  if (auto round = app->sync_link->run_sync_cycle(true); !round) return command_error(cloud_error_message(round.error()));
  log_info(kAccountLog, "rebuilt from the cloud");
  return command_ok(Json(nullptr));
}

}  // namespace pos
