#pragma once
// Looking at register sessions: register_session (this till's open one), register_session_by_id
// (any one of the open business) and register_history (the business's sessions, newest first).
// Read only; no role gate beyond an open business.
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_register_session(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_register_session_by_id(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_register_history(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
