#pragma once
// A customer paying on account at the till: record_account_payment.
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_record_account_payment(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
