#pragma once
// The business's subscriptions for its own customers: create one, list the products sold by
// subscription, read the list and one with its billing cycles and history, change its plan and
// pause, resume, keep or cancel it. All of it lives in the cloud: these commands need a
// connection and keep nothing on this computer.
#include <memory>

#include "app/dispatch/command_fn.hpp"

namespace pos {

CommandResult cmd_create_subscription(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_subscription_products(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_subscriptions(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_subscription(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_change_subscription_plan(AppHandle& handle, const std::shared_ptr<App>& app,
                                           const CommandArgs& args);
CommandResult cmd_subscription_step(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
