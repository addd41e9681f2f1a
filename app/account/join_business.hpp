#pragma once
// Joining a business with an access key that its owner or an admin handed out.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch/dispatch.hpp"

namespace pos {

// The business to open after joining: with no business known before, the first of the list;
// else the first that was not known; none when every one was.
std::optional<std::string> newly_joined_business(const std::vector<std::string>& known,
                                                 const std::vector<std::string>& refreshed);

CommandResult cmd_redeem_access_key(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
