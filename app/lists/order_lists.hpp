#pragma once
// The web-shop order screens and the delivery screen: orders by status group with their sum
// (`orders_page`), the four figures of the orders cards (`order_figures`) and the delivery orders
// by status group (`deliveries_page`).
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_orders_page(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_order_figures(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_deliveries_page(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
