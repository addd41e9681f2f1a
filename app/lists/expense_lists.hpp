#pragma once
// The expense and stock screens' lists: expenses page by page with their payment tabs
// (`expenses_page`), the figures above them (`expense_figures`), and stock movements with their
// kind tabs (`stock_movements_page`).
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_expenses_page(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_expense_figures(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_stock_movements_page(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
