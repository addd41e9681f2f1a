#pragma once
// The chart of accounts and one account's ledger: accounts, add_account, update_account,
// set_account_active, delete_account and account_ledger. All need the role's access to the ledger.
#include <memory>
#include <string>

#include "app/dispatch/dispatch.hpp"
#include "core/books/ledger.hpp"
#include "core/json/json.hpp"

namespace pos {

CommandResult cmd_accounts(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_add_account(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_update_account(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_set_account_active(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_delete_account(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_account_ledger(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
