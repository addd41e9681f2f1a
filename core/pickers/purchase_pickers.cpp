#include "core/pickers/purchase_pickers.hpp"

#include <nlohmann/json.hpp>

namespace pos {

std::optional<Json> import_orders_closure(const Json& element) {
  if (!element.is_object()) return std::nullopt;
  const auto it = element.find("cloud_purchase_orders");
  if (it == element.end() || !it->is_object()) return std::nullopt;
  return *it;
}

std::optional<std::string> po_item_product_ids(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  const auto it = item.find("productId");
  if (it == item.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

NestedPicker<Json> shipment_purchase_orders(std::span<const Json> shipment_rows) {
  return {shipment_rows, "import_shipment_orders", &import_orders_closure};
}

NestedPicker<std::string> po_items_product_ids(std::span<const Json> order_rows) {
  return {order_rows, "items", &po_item_product_ids};
}

RowPicker<PurchaseOrderBrief> import_order_summaries(Connection& c, std::span<const Json> order_rows) {
  return RowPicker<PurchaseOrderBrief>(order_rows, [&c](const Json& row) -> std::optional<PurchaseOrderBrief> {
    std::string id;
    if (row.is_object()) {
      if (auto it = row.find("id"); it != row.end() && it->is_string()) id = it->get<std::string>();
    }
    // A failed lookup is not reported: the row's own fields stand in.
    auto stored = get_row(c, "cloud_purchase_orders", id);
    if (stored && *stored) return purchase_order_brief(**stored);
    return purchase_order_brief(row);
  });
}

}  // namespace pos
