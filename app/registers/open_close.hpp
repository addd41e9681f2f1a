#pragma once
// Opening and closing this till's register session: open_register and close_register, and the
// open session with its figures that they and register_session answer.
#include <memory>
#include <optional>

#include "app/dispatch/dispatch.hpp"
#include "app/support/command_context.hpp"
#include "core/till/register_records.hpp"

namespace pos {

// This till's open session of the open business with its figures; none when it has none.
// "No business is open." or a store error's text otherwise.
Gate<std::optional<SessionWithSummary>> open_session_summary(const App& app);

CommandResult cmd_open_register(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_close_register(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
