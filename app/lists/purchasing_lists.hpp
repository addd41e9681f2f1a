#pragma once
// The purchasing screens' lists: purchase orders, supplier bills and suppliers page by page with
// their tabs (`purchase_orders_page`, `supplier_bills_page`, `suppliers_page`), and the figures
// above them (`purchasing_figures`).
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_purchase_orders_page(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_supplier_bills_page(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_suppliers_page(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_purchasing_figures(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
