#pragma once
// The purchase-order commands: saving, reading and listing orders, their status, copies,
// removal and links, receiving, landed costs and the supplier's invoice checked against an order.
#include <memory>
#include <optional>
#include <string>

#include "app/dispatch/command_fn.hpp"
#include "app/dispatch/dispatch.hpp"
#include "core/json/json.hpp"

namespace pos {

#define POS_PO_COMMAND(name) CommandResult cmd_##name(AppHandle&, const std::shared_ptr<App>&, const CommandArgs&);
POS_PO_COMMAND(save_purchase_order)
POS_PO_COMMAND(purchase_order)
POS_PO_COMMAND(purchase_orders)
POS_PO_COMMAND(duplicate_purchase_order)
POS_PO_COMMAND(set_purchase_order_status)
POS_PO_COMMAND(delete_purchase_order)
POS_PO_COMMAND(purchase_order_links)
POS_PO_COMMAND(receive_purchase_order)
POS_PO_COMMAND(po_landed_costs)
POS_PO_COMMAND(po_cost_categories)
POS_PO_COMMAND(save_po_landed_cost)
POS_PO_COMMAND(delete_po_landed_cost)
POS_PO_COMMAND(apply_supplier_invoice)
#undef POS_PO_COMMAND

// The reader of `apply_supplier_invoice`'s "lines", run by the dispatch before the later argument.
std::optional<std::string> check_invoiced_lines(const Json& value);

}  // namespace pos
