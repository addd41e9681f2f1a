#pragma once
// Pickers over the purchase orders of import shipments: the orders embedded in a shipment's
// rows, the products of their items, and a summary of each order as stored on this computer.
#include <optional>
#include <span>
#include <string>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/pickers/picker.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"
#include "core/util/text.hpp"

namespace pos {

// The purchase order embedded under `cloud_purchase_orders` in one element of a shipment's
// `import_shipment_orders`, when that is an object; none otherwise.
std::optional<Json> import_orders_closure(const Json& element);
// The length of a UUID written as text with its hyphens.
inline constexpr std::size_t kUuidTextBytes = 36;
using IdSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// The `productId` text of one item of a purchase order when it is exactly 36 bytes; none otherwise.
std::optional<std::string> po_item_product_ids(const Json& item);

// The orders whose text `id` is not in `on_imports` (byte for byte); rows that are no object or
// have no text id are given as they are. `on_imports` must outlive the walk.
RowPicker<Json> orders_not_on_imports(std::span<const Json> orders, const IdSet& on_imports);
// `import_orders_closure` of each element of each shipment row's `import_shipment_orders`.
NestedPicker<Json> shipment_purchase_orders(std::span<const Json> shipment_rows);
// `po_item_product_ids` of each element of each order row's `items`.
NestedPicker<std::string> po_items_product_ids(std::span<const Json> order_rows);

// One summary for every row, object or not: of the stored `cloud_purchase_orders` row named by the
// row's `id` text, else (not here, or the lookup failed) of the row itself. Requires: `c` locked
// by the caller for the whole walk.
RowPicker<PurchaseOrderBrief> import_order_summaries(Connection& c, std::span<const Json> order_rows);

}  // namespace pos
