#include "core/webshop/order_reservations.hpp"

#include <algorithm>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/stock/batches.hpp"
#include "core/stock/locations.hpp"
#include "core/stock/stock_movements.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/rows.hpp"
#include "core/util/ids.hpp"

namespace pos {
namespace {

constexpr std::string_view kReservations = "cloud_inventory_reservations";
constexpr std::string_view kBatches = "cloud_product_inventory";

// The condition on an order's reservations still holding stock (a missing status is "reserved").
constexpr std::string_view kActiveReservation =
    "coalesce(json_extract(data, '$.status'), 'reserved') = 'reserved'";

Json held_value(const Json& row, const char* key) {
  const auto it = row.find(key);
  return it == row.end() ? Json(nullptr) : *it;
}

// A batch given stock back: its quantity here alone, as the cloud moves it by the movement's
// change of it (with what the other till drew or gave back meanwhile); open and held for no
// order again, sent only where this copy holds it closed or held, and only while the cloud's batch
// still is as this till read it, so a hold another till put on it first is not taken off here.
StoreResult<void> give_back_to_batch(Tx& c, const ChangeContext& ctx, Json batch, double restored, bool reopen) {
  if (auto r = merge_read_row_local(c, kBatches, batch, Json{{"quantity", restored}}); !r) return r;
  if (!reopen) return {};
  const Json status = held_value(batch, "status");
  const Json order = held_value(batch, "order_id");
  if (status == Json("active") && order.is_null()) return {};
  const std::string id(json_str(batch, "id").value_or(""));
  auto written = update_read_row(c, ctx, kBatches, std::move(batch), Json{{"status", "active"}, {"order_id", nullptr}});
  if (!written) return std::unexpected(written.error());
  return push_if_still(c, kBatches, id, Json{{"status", status}, {"order_id", order}}, kOrderStockHeldElsewhere);
}

// A reservation's release, only while the cloud's reservation still holds what this till read
// (neither given back nor taken for the order's delivery on another till first).
StoreResult<void> release_reservation(Tx& c, const ChangeContext& ctx, Json reservation, Json patch) {
  Json was = Json::object();
  for (const auto& [key, value] : patch.items()) {
    if (key == "quantity" || key == "status") was[key] = held_value(reservation, key.c_str());
  }
  const std::string id(json_str(reservation, "id").value_or(""));
  auto written = update_read_row(c, ctx, kReservations, std::move(reservation), std::move(patch));
  if (!written) return std::unexpected(written.error());
  return push_if_still(c, kReservations, id, was, kOrderStockHeldElsewhere);
}

}  // namespace

double sum_quantities(const std::vector<Json>& batches) {
  double sum = 0;
  for (const auto& batch : batches) sum += json_f64(batch, "quantity").value_or(0);
  return sum;
}

StoreResult<std::vector<BatchChange>> reserve_line_stock(Tx& c, const ChangeContext& ctx,
                                                         std::string_view business_id, std::string_view order_id,
                                                         std::string_view product_id, double quantity,
                                                         const Json& expiry) {
  std::vector<BatchChange> taken;
  if (!(quantity > kHeldTolerance)) return taken;
  auto batches = product_batches(c, business_id, product_id);
  if (!batches) return std::unexpected(batches.error());
  const std::string now = now_text();
  double remaining = quantity;
  for (auto& batch : *batches) {
    if (!(remaining > kHeldTolerance)) break;
    const double have = json_f64(batch, "quantity").value_or(0);
    // A batch whose quantity is no number has nothing to hold.
    if (!(have > 0)) continue;
    const double take = std::min(have, remaining);
    const double left = have - take;
    std::string batch_id(json_str(batch, "id").value_or(""));
    Json patch = left <= kHeldTolerance
                     ? Json{{"quantity", 0}, {"status", "reserved"}, {"order_id", std::string(order_id)}}
                     : Json{{"quantity", left}};
    // Here alone: the cloud moves the batch by the movement's change of it, and the order's hold on
    // it is its reservation row. A hold sent from this copy would close a batch the other till gave
    // stock back to first, and that stock would be counted in no batch.
    if (auto r = merge_read_row_local(c, kBatches, batch, patch); !r) return std::unexpected(r.error());
    Json reservation = {{"business_id", std::string(business_id)},
                        {"order_id", std::string(order_id)},
                        {"product_id", std::string(product_id)},
                        {"inventory_item_id", batch_id},
                        {"quantity", take},
                        {"status", "reserved"},
                        {"reserved_at", now},
                        {"expires_at", expiry}};
    if (auto r = insert_row(c, ctx, kReservations, std::move(reservation)); !r) return std::unexpected(r.error());
    taken.push_back(BatchChange{std::move(batch_id), -take});
    remaining -= take;
  }
  return taken;
}

StoreResult<double> order_holds_of(Connection& c, std::string_view business_id, std::string_view order_id,
                                   std::optional<std::string_view> product_id) {
  std::string where = "business_id = ?1 AND json_extract(data, '$.order_id') = ?2 AND " + std::string(kActiveReservation);
  std::vector<std::string> params = {std::string(business_id), std::string(order_id)};
  if (product_id) {
    where += " AND json_extract(data, '$.product_id') = ?3";
    params.emplace_back(*product_id);
  }
  auto held = select_rows(c, kReservations, where, params, "id", kEveryRow, 0);
  if (!held) return std::unexpected(held.error());
  double sum = 0;
  for (const auto& reservation : *held) {
    const double quantity = json_f64(reservation, "quantity").value_or(0);
    if (quantity > 0) sum += quantity;
  }
  return sum;
}

StoreResult<std::vector<std::string>> products_of_orders(Connection& c, std::string_view business_id,
                                                         const std::vector<std::string>& order_ids) {
  Json ids = Json::array();
  for (const auto& id : order_ids) ids.push_back(id);
  return c.query_texts(
      "SELECT DISTINCT product FROM ("
      "SELECT json_extract(r.data, '$.product_id') AS product FROM cloud_inventory_reservations r "
      "WHERE r.business_id = ?1 AND json_extract(r.data, '$.order_id') IN (SELECT value FROM json_each(?2)) "
      "UNION SELECT json_extract(i.value, '$.product_id') FROM cloud_webshop_orders o, "
      "json_each(CASE WHEN json_type(o.data, '$.items') = 'array' THEN json_extract(o.data, '$.items') ELSE '[]' END) i "
      "WHERE o.id IN (SELECT value FROM json_each(?2)) AND o.business_id = ?1) "
      "WHERE typeof(product) = 'text' AND product <> '' ORDER BY product",
      {std::string(business_id), dump_json(ids)});
}

StoreResult<std::vector<BatchChange>> release_line_reservations(Tx& c, const ChangeContext& ctx,
                                                                std::string_view business_id,
                                                                std::string_view order_id,
                                                                std::string_view product_id, double quantity) {
  std::vector<BatchChange> given;
  if (!(quantity > kHeldTolerance)) return given;
  auto held = select_rows(c, kReservations,
                          std::string("business_id = ?1 AND json_extract(data, '$.order_id') = ?2 AND "
                                      "json_extract(data, '$.product_id') = ?3 AND ") +
                              std::string(kActiveReservation),
                          {std::string(business_id), std::string(order_id), std::string(product_id)}, "id DESC",
                          kEveryRow, 0);
  if (!held) return std::unexpected(held.error());
  const std::string now = now_text();
  double remaining = quantity;
  // What reservations whose batch is gone gave back: it has no batch of its own to return to.
  double without_batch = 0;
  for (auto& reservation : *held) {
    if (!(remaining > kHeldTolerance)) break;
    const double holds = json_f64(reservation, "quantity").value_or(0);
    const double back = std::min(holds, remaining);
    if (!(back > 0)) continue;
    const auto batch_id = json_string(reservation, "inventory_item_id");
    std::optional<Json> batch;
    if (batch_id) {
      auto found = get_row(c, kBatches, *batch_id);
      if (!found) return std::unexpected(found.error());
      batch = std::move(*found);
    }
    if (batch) {
      const double restored = json_f64(*batch, "quantity").value_or(0) + back;
      if (auto r = give_back_to_batch(c, ctx, std::move(*batch), restored, true); !r) return std::unexpected(r.error());
      given.push_back(BatchChange{*batch_id, back});
    } else {
      without_batch += back;
    }
    Json patch = holds - back <= kHeldTolerance ? Json{{"quantity", 0},
                                                       {"status", "released"},
                                                       {"released_at", now},
                                                       {"release_reason", "order_edited"}}
                                                 : Json{{"quantity", holds - back}};
    if (auto r = release_reservation(c, ctx, std::move(reservation), std::move(patch)); !r) {
      return std::unexpected(r.error());
    }
    remaining -= back;
  }
  // Only what the order held goes back: an order whose stock the cloud has not held yet (placed
  // here, its reservations not pulled) gives back nothing, or stock would be made from nothing.
  if (!(without_batch > kHeldTolerance)) return given;

  // Held on a batch that is gone: it returns to stock all the same, so a line taken off never
  // loses goods.
  auto free = product_batches(c, business_id, product_id);
  if (!free) return std::unexpected(free.error());
  if (!free->empty()) {
    Json& first = free->front();
    std::string first_id(json_str(first, "id").value_or(""));
    const double restored = json_f64(first, "quantity").value_or(0) + without_batch;
    if (auto r = give_back_to_batch(c, ctx, std::move(first), restored, false); !r) return std::unexpected(r.error());
    given.push_back(BatchChange{std::move(first_id), without_batch});
    return given;
  }
  auto location = default_location(c, business_id);
  if (!location) return std::unexpected(location.error());
  Json batch = {{"business_id", std::string(business_id)},
                {"product_id", std::string(product_id)},
                {"location_id", text_or_null(*location)},
                {"quantity", without_batch},
                {"status", "active"}};
  if (auto r = insert_row(c, ctx, kBatches, std::move(batch)); !r) return std::unexpected(r.error());
  return given;
}

StoreResult<void> release_order_reservations(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                             std::string_view order_id, std::string_view order_number) {
  auto held = select_rows(c, kReservations,
                          std::string("business_id = ?1 AND json_extract(data, '$.order_id') = ?2 AND ") +
                              std::string(kActiveReservation),
                          {std::string(business_id), std::string(order_id)}, "id", kEveryRow, 0);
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
      if (auto r = give_back_to_batch(c, ctx, std::move(**batch), restored, restored > 0); !r) {
        return std::unexpected(r.error());
      }
      batches_back[std::string(*product_id)].push_back(BatchChange{std::string(*batch_id), quantity});
    }
    // Counted even when the batch is gone: the movement says what the order gave back.
    given_back[std::string(*product_id)] += quantity;
    Json released = {{"status", "released"}, {"released_at", now}, {"release_reason", "order_cancelled"}};
    if (auto r = release_reservation(c, ctx, reservation, std::move(released)); !r) return std::unexpected(r.error());
  }

  for (const auto& [product_id, quantity] : given_back) {
    auto product = business_product(c, business_id, product_id);
    if (!product) return std::unexpected(product.error());
    if (!*product) continue;
    const double previous = json_f64(**product, "stock").value_or(0);
    auto batches = product_batches(c, business_id, product_id);
    if (!batches) return std::unexpected(batches.error());
    const double now_stock = sum_quantities(*batches);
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
  return finish_stock_movements(c);
}

}  // namespace pos
