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
  // Only a text the length of a UUID can name a product; anything else is not looked up.
  if (it == item.end() || !it->is_string() || it->get_ref<const std::string&>().size() != kUuidTextBytes) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

RowPicker<Json> orders_not_on_imports(std::span<const Json> orders, const IdSet& on_imports) {
  return RowPicker<Json>(orders, [&on_imports](const Json& order) -> std::optional<Json> {
    if (on_imports.empty() || !order.is_object()) return order;
    const auto it = order.find("id");
    if (it == order.end() || !it->is_string()) return order;
    if (on_imports.contains(it->get_ref<const std::string&>())) return std::nullopt;
    return order;
  });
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
