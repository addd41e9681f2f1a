#include "core/webshop/order_reservations.hpp"

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/stock/batches.hpp"
#include "core/stock/stock_movements.hpp"
#include "core/store/rows.hpp"
#include "core/util/ids.hpp"

namespace pos {
namespace {

constexpr std::string_view kReservations = "cloud_inventory_reservations";
constexpr std::string_view kBatches = "cloud_product_inventory";
constexpr std::uint64_t kReservationsRead = 1000;

double free_stock(const std::vector<Json>& batches) {
  double sum = 0;
  for (const auto& batch : batches) sum += json_f64(batch, "quantity").value_or(0);
  return sum;
}

}  // namespace

StoreResult<void> release_order_reservations(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                             std::string_view order_id, std::string_view order_number) {
  auto held = select_rows(c, kReservations,
                          "business_id = ?1 AND json_extract(data, '$.order_id') = ?2 AND "
                          "coalesce(json_extract(data, '$.status'), 'reserved') = 'reserved'",
                          {std::string(business_id), std::string(order_id)}, "id", kReservationsRead, 0);
  if (!held) return std::unexpected(held.error());

  const std::string now = now_text();
  std::map<std::string, double> given_back;  // by product id, so movements come in id order
  std::map<std::string, std::vector<BatchChange>> batches_back;  // by product id
  for (const auto& reservation : *held) {
    const double quantity = json_f64(reservation, "quantity").value_or(0);
    const auto batch_id = json_str(reservation, "inventory_item_id");
    const auto product_id = json_str(reservation, "product_id");
    const auto id = json_str(reservation, "id");
    if (!(quantity > 0) || !batch_id || !product_id || !id) continue;

    auto batch = get_row(c, kBatches, *batch_id);
    if (!batch) return std::unexpected(batch.error());
    if (*batch) {
      const double restored = json_f64(**batch, "quantity").value_or(0) + quantity;
      Json patch = {{"quantity", restored}};
      if (restored > 0) {
        patch["status"] = "active";
        patch["order_id"] = nullptr;
      }
      if (auto r = update_row(c, ctx, kBatches, *batch_id, std::move(patch)); !r) return std::unexpected(r.error());
      batches_back[std::string(*product_id)].push_back(BatchChange{std::string(*batch_id), quantity});
    }
    // Counted even when the batch is gone: the movement says what the order gave back.
    given_back[std::string(*product_id)] += quantity;
    Json released = {{"status", "released"}, {"released_at", now}, {"release_reason", "order_cancelled"}};
    if (auto r = update_row(c, ctx, kReservations, *id, std::move(released)); !r) return std::unexpected(r.error());
  }

  for (const auto& [product_id, quantity] : given_back) {
    auto product = business_product(c, business_id, product_id);
    if (!product) return std::unexpected(product.error());
    if (!*product) continue;
    const double previous = json_f64(**product, "stock").value_or(0);
    auto batches = product_batches(c, business_id, product_id);
    if (!batches) return std::unexpected(batches.error());
    const double now_stock = free_stock(*batches);
    if (auto r = update_row(c, ctx, "cloud_products", product_id, Json{{"stock", now_stock}}); !r) {
      return std::unexpected(r.error());
    }
    StockMovement movement;
    movement.business_id = std::string(business_id);
    movement.product_id = product_id;
    movement.adjustment_type = "order_cancelled";
    movement.reason = "Order " + std::string(order_number) + " cancelled - stock restored";
    movement.adjusted_by = "System";
    movement.reference = std::string(order_number);
    movement.reference_id = std::string(order_id);
    movement.reference_type = "order";
    movement.adjusted_by_user_id = ctx.user_id;
    movement.quantity_change = quantity;
    movement.previous_stock = previous;
    movement.new_stock = now_stock;
    movement.batch_changes = std::move(batches_back[product_id]);
    if (auto r = record_stock_adjustment(c, ctx, movement); !r) return std::unexpected(r.error());
  }
  return {};
}

}  // namespace pos
