#pragma once
// The setup page's rules for the business's customer subscriptions, read from and saved to the
// cloud behind the setup gate; nothing is kept on this computer.
#include <memory>

#include "app/dispatch/command_fn.hpp"

namespace pos {

CommandResult cmd_subscription_settings(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_subscription_settings(AppHandle& handle, const std::shared_ptr<App>& app,
                                             const CommandArgs& args);

}  // namespace pos
