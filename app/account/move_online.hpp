#pragma once
// Proving a phone number to the cloud, and handing a business made on this computer to the cloud
// under a real account: mark it, sign up or in, verify its phone, pick a store address, move it.
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_phone_status(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_send_phone_code(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_verify_phone_code(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

CommandResult cmd_begin_move_online(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_move_online(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_cancel_move_online(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_check_store_slug(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
