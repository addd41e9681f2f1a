#pragma once
// The requests for quotation that shop customers send: listed, opened with their quotation, and
// changed (status, the business's notes, the linked customer). They live in the cloud only.
#include <memory>

#include "app/dispatch/command_fn.hpp"
#include "app/support/command_context.hpp"

namespace pos {

CommandResult cmd_rfqs(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_rfq(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_update_rfq(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
