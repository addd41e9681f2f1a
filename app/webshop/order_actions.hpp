#pragma once
// Working web-shop orders from the till: order_action.
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_order_action(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
