#pragma once
// The sales screens' lists: till sales page by page with their tabs, method facets and sum
// (`transactions_page`), the six-month sales series (`sales_months`) and one sale's or web-shop
// order's stock moves, purchase orders and customer (`sale_context`).
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_transactions_page(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_sales_months(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_sale_context(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
