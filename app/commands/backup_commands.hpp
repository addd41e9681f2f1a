#pragma once
// The local backups as the front end sees them: backup_now, backups, restore_backup (arranges the
// restore and starts the program again) and open_folder (through the shell's opener).
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_backup_now(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_backups(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_restore_backup(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_open_folder(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
