#pragma once
// The expense and cash commands of the books: expenses listed, opened, paid, deleted and
// repeated; expense categories and currency rates kept; the cash book of a period; and money
// paid into or out of the till, a paid-out becoming an expense paid in cash.
#include <memory>

#include "app/dispatch/command_fn.hpp"
#include "app/dispatch/dispatch.hpp"

namespace pos {

#define POS_EXPENSE_COMMAND(name) CommandResult cmd_##name(AppHandle&, const std::shared_ptr<App>&, const CommandArgs&);
POS_EXPENSE_COMMAND(expenses)
POS_EXPENSE_COMMAND(expense)
POS_EXPENSE_COMMAND(expense_categories)
POS_EXPENSE_COMMAND(pay_expense)
POS_EXPENSE_COMMAND(delete_expense)
POS_EXPENSE_COMMAND(repeat_expense)
POS_EXPENSE_COMMAND(save_expense_category)
POS_EXPENSE_COMMAND(save_currency_rate)
POS_EXPENSE_COMMAND(currency_rates)
POS_EXPENSE_COMMAND(cashbook)
POS_EXPENSE_COMMAND(move_cash)
#undef POS_EXPENSE_COMMAND

}  // namespace pos
