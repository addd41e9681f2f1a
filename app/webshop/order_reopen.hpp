#pragma once
// A closed web-shop order put back to "pending" through the cloud, with the order and its stock
// holds copied back here at once; and the order e-mail sent to the customer again.
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_reopen_order(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_resend_order_email(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
