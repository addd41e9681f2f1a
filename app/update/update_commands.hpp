#pragma once
// The updater's commands: update_status, update_ready and restart_to_update (answered at once)
// and check_for_update (a task that runs one release check).
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_update_status(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_update_ready(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_restart_to_update(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_check_for_update(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
