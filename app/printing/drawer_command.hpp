#pragma once
// Opening the cash drawer without a sale, under the till's manager-PIN rule.
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_open_drawer(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
