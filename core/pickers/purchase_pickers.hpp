#pragma once
// Pickers over the purchase orders of import shipments: the orders embedded in a shipment's
// rows, the products of their items, and a summary of each order as stored on this computer.
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "core/pickers/picker.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"

namespace pos {

// The purchase order embedded under `cloud_purchase_orders` in one element of a shipment's
// `import_shipment_orders`, when that is an object; none otherwise.
std::optional<Json> import_orders_closure(const Json& element);
// The `productId` text of one item of a purchase order; none without one.
std::optional<std::string> po_item_product_ids(const Json& item);

// `import_orders_closure` of each element of each shipment row's `import_shipment_orders`.
NestedPicker<Json> shipment_purchase_orders(std::span<const Json> shipment_rows);
// `po_item_product_ids` of each element of each order row's `items`.
NestedPicker<std::string> po_items_product_ids(std::span<const Json> order_rows);

// One summary for every row, object or not: of the stored `cloud_purchase_orders` row named by the
// row's `id` text, else (not here, or the lookup failed) of the row itself. Requires: `c` locked
// by the caller for the whole walk.
RowPicker<PurchaseOrderBrief> import_order_summaries(Connection& c, std::span<const Json> order_rows);

}  // namespace pos
