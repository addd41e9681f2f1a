#pragma once
// Making a new business: in the cloud for the signed-in user (`create_business`), or only on this
// computer for someone without an account (`create_local_business`); and the starter products the
// hosted web app suggests while the business is being set up.
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_create_business(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_create_local_business(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_suggest_products(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
