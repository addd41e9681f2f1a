#pragma once
// Returns at the till: `return_sale` records goods coming back against a sale of the open business
// as a return of its own; `returned_so_far` tells how much of each line of a sale came back.
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_return_sale(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_returned_so_far(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
