#pragma once
// `loyalty_rule`: the open business's loyalty rule in force, as stored, or null.
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_loyalty_rule(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
