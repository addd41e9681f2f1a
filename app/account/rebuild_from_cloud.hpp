#pragma once
// Throwing this computer's copy of the cloud data away and fetching it again, after a backup, when
// nothing waits to be sent.
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_rebuild_from_cloud(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
