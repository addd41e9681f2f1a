#pragma once
// The owner's dashboards and the customer statement: dashboard_money (what is owed both ways, the
// plan book, open registers), dashboard_trading (takings by channel, weekday and hour, with the
// cloud's payment-link takings, visitor funnel and activity log when online) and
// customer_statement (one customer's statement of account).
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_dashboard_money(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_dashboard_trading(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_customer_statement(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
