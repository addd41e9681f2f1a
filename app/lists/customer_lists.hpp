#pragma once
// The customer screens' lists: customers page by page with what each owes (`customers_page`), the
// figures of the customer cards (`customer_summary`) and one customer's buying history at a glance
// (`customer_lifetime`).
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_customers_page(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_customer_summary(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_customer_lifetime(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
