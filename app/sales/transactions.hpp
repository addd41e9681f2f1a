#pragma once
// The till's recorded transactions, read from this computer: `transactions` (a period of the open
// business, newest first, with a search and a customer filter) and `transaction` (one by id).
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_transactions(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_transaction(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
