#pragma once
// Accounting work done by the cloud's own procedures: accounting_overview, seed_default_accounts
// and post_unbooked_sales. Each needs the ledger area, the connection and a session; none touches
// the store. The two that change the books then ask for a full sync round, which brings the new
// accounts and entries into the mirror.
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_accounting_overview(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_seed_default_accounts(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_post_unbooked_sales(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
