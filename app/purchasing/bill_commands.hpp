#pragma once
// The supplier-bill commands: listing, opening, saving and deleting bills, paying one bill or
// taking a payment back, and one payment to a supplier spread over bills and expenses; with them
// the two local-first entries of the same screens, an expense and goods received without an order.
#include <memory>

#include "app/dispatch/command_fn.hpp"
#include "app/dispatch/dispatch.hpp"

namespace pos {

#define POS_BILL_COMMAND(name) CommandResult cmd_##name(AppHandle&, const std::shared_ptr<App>&, const CommandArgs&);
POS_BILL_COMMAND(supplier_bills)
POS_BILL_COMMAND(supplier_bill)
POS_BILL_COMMAND(delete_supplier_bill)
POS_BILL_COMMAND(pay_supplier_bill)
POS_BILL_COMMAND(undo_bill_payment)
POS_BILL_COMMAND(pay_supplier)
POS_BILL_COMMAND(save_supplier_bill)
POS_BILL_COMMAND(save_expense)
POS_BILL_COMMAND(receive_stock)
#undef POS_BILL_COMMAND

}  // namespace pos
