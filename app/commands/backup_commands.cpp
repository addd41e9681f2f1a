#include "app/commands/backup_commands.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/shell/shell.hpp"
#include "app/support/command_context.hpp"
#include "app/support/relaunch.hpp"
#include "core/store/backups.hpp"
#include "core/store/jobs.hpp"
#include "core/store/outbox.hpp"
#include "core/util/log.hpp"
#include "core/util/outside_text.hpp"

namespace pos {
namespace {

// Outbox entries and jobs not yet done, of every business on this computer.
StoreResult<std::int64_t> unsent_count(Store& store) {
  auto guard = lock_db(store);
  auto outbox = outbox_counts(*guard);
  if (!outbox) return std::unexpected(std::move(outbox.error()));
  auto jobs = job_counts(*guard);
  if (!jobs) return std::unexpected(std::move(jobs.error()));
  return outbox->first + outbox->second + jobs->first + jobs->second;
}

}  // namespace

CommandResult cmd_backup_now(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto entry = backup_store(*app->store, app->data_dir, "manual");
  if (!entry) return command_error(entry.error().text);
  return command_ok(backup_entry_json(*entry));
}

CommandResult cmd_backups(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  OrderedJson out = OrderedJson::array();
  for (const auto& e : list_backups(app->data_dir)) out.push_back(backup_entry_json(e));
  return command_ok(out);
}

CommandResult cmd_restore_backup(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& file = args.at(0).get_ref<const std::string&>();
  const bool accept_loss = args.has(1) && args.at(1).get<bool>();
  const bool replace_business = args.has(2) && args.at(2).get<bool>();
  auto business = permitted_business_id(*app, PermissionArea::Settings);
  if (!business) return command_error(business.error());
  auto unsent = unsent_count(*app->store);
  if (!unsent) return command_error(unsent.error().text);
  if (*unsent > 0 && !accept_loss) return command_error("UNSENT:" + std::to_string(*unsent));
  // A backup of another shop would turn this till into that shop without a word: the command asks
  // first, naming the business the backup holds, and the caller goes on with "replaceBusiness".
  // A file that cannot be restored at all is refused below, after the safety copy, as before.
  if (auto held = restorable_backup(app->data_dir, file);
      held && held->id && *held->id != *business && !replace_business) {
    return command_error("OTHER_BUSINESS:" + shown_outside_text(held->name));
  }
  if (auto copy = backup_store(*app->store, app->data_dir, "before-restore"); !copy) {
    return command_error(copy.error().text);
  }
  const RestoreConsent consent{*business, replace_business};
  if (auto marked = request_restore(app->data_dir, file, consent); !marked) return command_error(marked.error().text);
  log_info("radidev_pos::commands", "restoring a backup; restarting file={}", file);
  // Returns only when the program could not be started again.
  return command_error(relaunch_program());
}

CommandResult cmd_open_folder(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& which = args.at(0).get_ref<const std::string&>();
  std::filesystem::path folder = app->data_dir;
  if (which == "backups") folder /= kBackupsFolder;
  else if (which == "logs") folder /= "logs";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const auto st = std::filesystem::status(folder, ec);
  if (ec) return command_error(ec.message());
  if (st.type() == std::filesystem::file_type::not_found) {
    return command_error(std::make_error_code(std::errc::no_such_file_or_directory).message());
  }
  if (auto shown = handle.shell().opener().open_path(folder); !shown) return command_error(shown.error());
  return command_ok(Json(nullptr));
}

}  // namespace pos
