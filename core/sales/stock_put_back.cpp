/*
 * Puts goods back into stock as a new batch plus a stock movement. `put_back_bundle_parts` breaks
 * a bundle line into its parts and sends each through `put_back_stock`. Nothing is committed here,
 * and an error leaves earlier writes for the caller to roll back.
 */
#include "core/sales/stock_put_back.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/stock/batches.hpp"
#include "core/stock/locations.hpp"

namespace pos {

StoreResult<void> put_back_stock(Tx& c, const ChangeContext& ctx, const PutBack& how,
                                 std::string_view product_id, double quantity) {
  auto product = business_product(c, how.business_id, product_id);
  if (!product) return std::unexpected(product.error());
  // A missing or untracked product counts as success, as does a quantity that is not above zero,
  // so one such line does not stop the rest.
  if (!*product || !json_bool(**product, "track_stock")) return {};
  if (!std::isfinite(quantity) || quantity <= 0) return {};
  const double stock = json_f64(**product, "stock").value_or(0);
  auto location = default_location(c, how.business_id);
  if (!location) return std::unexpected(location.error());
  // Without a default location no batch is made, but the movement below is still recorded.
  if (*location) {
    Json batch = Json::object();
    batch["business_id"] = how.business_id;
    batch["product_id"] = std::string(product_id);
    batch["location_id"] = **location;
    batch["quantity"] = quantity;
    batch["status"] = "active";
    // The cost is the product's present one, not the cost at the time of the sale.
    batch["cost_per_unit"] = (*product)->contains("cost") ? (**product)["cost"] : Json(nullptr);
    batch["received_date"] = how.now;
    batch["notes"] = how.batch_notes;
    auto added = insert_row(c, ctx, "cloud_product_inventory", std::move(batch));
    if (!added) return std::unexpected(added.error());
  }
  // Works on a copy, since `how` is shared by all lines of one put-back.
  StockMovement m = how.movement;
  m.business_id = how.business_id;
  m.product_id = std::string(product_id);
  m.quantity_change = quantity;
  m.previous_stock = stock;
  // Counts from the stock read before the batch was inserted: 5 held and 2 back gives 7.
  m.new_stock = stock + quantity;
  if (auto r = record_stock_adjustment(c, ctx, m); !r) return std::unexpected(r.error());
  return {};
}

// The line's own quantity is not applied, so part quantities must already cover it. A part
// quantity of 2, a selling unit of 6 and a share of 0.5 put back 6.
StoreResult<void> put_back_bundle_parts(Tx& c, const ChangeContext& ctx, const PutBack& how, const Json& item,
                                        double share) {
  const auto parts = item.find("bundleItems");
  if (parts == item.end() || !parts->is_array()) return {};
  double pack = 1;
  if (const auto unit = item.find("selling_unit"); unit != item.end() && unit->is_object()) {
    // A missing, zero or negative size leaves the factor at 1.
    if (const auto size = json_f64(*unit, "quantity"); size && *size > 0) pack = *size;
  }
  for (const Json& part : *parts) {
    if (!part.is_object()) continue;
    const auto product_id = json_str(part, "productId");
    const auto quantity = json_f64(part, "quantity");
    if (!product_id || !quantity) continue;
    if (auto r = put_back_stock(c, ctx, how, *product_id, *quantity * pack * share); !r) return r;
  }
  return {};
}

}  // namespace pos
