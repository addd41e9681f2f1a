#pragma once
// The supplier commands (the list, one supplier, saving and removing, the statement and the order
// figures) and the bill inbox where papers wait to be filed as a supplier bill or an expense.
#include <memory>

#include "app/dispatch/command_fn.hpp"
#include "app/dispatch/dispatch.hpp"

namespace pos {

#define POS_SUPPLIER_COMMAND(name) CommandResult cmd_##name(AppHandle&, const std::shared_ptr<App>&, const CommandArgs&);
POS_SUPPLIER_COMMAND(suppliers)
POS_SUPPLIER_COMMAND(supplier)
POS_SUPPLIER_COMMAND(save_supplier)
POS_SUPPLIER_COMMAND(delete_supplier)
POS_SUPPLIER_COMMAND(supplier_statement)
POS_SUPPLIER_COMMAND(supplier_analytics)
POS_SUPPLIER_COMMAND(bill_inbox)
POS_SUPPLIER_COMMAND(save_bill_inbox_item)
POS_SUPPLIER_COMMAND(file_bill_inbox_item)
#undef POS_SUPPLIER_COMMAND

}  // namespace pos
