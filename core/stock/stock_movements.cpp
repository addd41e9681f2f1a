#include "core/stock/stock_movements.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/reports/text_case.hpp"
#include "core/stock/batches.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// A stock figure as stored: one within the tolerance of zero is zero, so a sale of 3 × 0.1 from
// 0.3 leaves the product at 0, not at -5.55e-17.
Json stock_figure(double value) {
  if (std::isfinite(value) && std::fabs(value) < kStockTolerance) return 0.0;
  return finite_or_null(value);
}

}  // namespace

namespace {

// The movement row, inserted with its outbox entry.
StoreResult<Json> insert_stock_movement(Connection& c, const ChangeContext& ctx, const StockMovement& m) {
  Json row = Json::object();
  row["business_id"] = m.business_id;
  row["product_id"] = m.product_id;
  row["quantity_change"] = finite_or_null(m.quantity_change);
  row["previous_stock"] = stock_figure(m.previous_stock);
  row["new_stock"] = stock_figure(m.new_stock);
  row["quantity_before"] = stock_figure(m.previous_stock);
  row["quantity_after"] = stock_figure(m.new_stock);
  row["adjustment_type"] = m.adjustment_type;
  row["reason"] = m.reason;
  row["reference"] = text_or_null(m.reference);
  row["reference_id"] = text_or_null(m.reference_id);
  row["reference_type"] = text_or_null(m.reference_type);
  row["adjusted_by"] = m.adjusted_by;
  row["created_by"] = m.adjusted_by;
  row["adjusted_by_user_id"] = text_or_null(m.adjusted_by_user_id);
  row["notes"] = text_or_null(m.notes);
  if (!m.batch_changes.empty()) {
    Json changes = Json::array();
    for (const auto& b : m.batch_changes) {
      changes.push_back(Json{{"inventory_item_id", b.batch_id}, {"quantity_change", finite_or_null(b.quantity_change)}});
    }
    row["batch_changes"] = std::move(changes);
  }
  return insert_row(c, ctx, "cloud_stock_adjustments", std::move(row));
}

}  // namespace

StoreResult<Json> record_stock_adjustment(Connection& c, const ChangeContext& ctx, const StockMovement& m) {
  auto stored = insert_stock_movement(c, ctx, m);
  if (!stored) return stored;
  // The cloud moves its own figure when it takes the movement; only the local copy follows here,
  // and a pull keeps it until the movement is pushed.
  if (auto r = merge_row_local(c, "cloud_products", m.product_id, Json{{"stock", stock_figure(m.new_stock)}});
      !r) {
    return std::unexpected(r.error());
  }
  return stored;
}

StoreResult<Json> record_stock_adjustment(Connection& c, const ChangeContext& ctx, const StockMovement& m,
                                          Json& product) {
  auto stored = insert_stock_movement(c, ctx, m);
  if (!stored) return stored;
  if (auto r = merge_read_row_local(c, "cloud_products", product, Json{{"stock", stock_figure(m.new_stock)}}); !r) {
    return std::unexpected(r.error());
  }
  return stored;
}

StoreResult<Json> record_transfer_movement_row(Connection& c, const ChangeContext& ctx, const TransferMovement& t,
                                               double quantity_change, std::string_view inventory_item_id,
                                               std::optional<std::string_view> to_location_id,
                                               std::string_view reason) {
  StockMovement m;
  m.business_id = t.business_id;
  m.product_id = t.product_id;
  m.adjustment_type = "transfer";
  m.reason = std::string(reason);
  m.adjusted_by = t.adjusted_by;
  m.reference = t.reference;
  m.reference_type = "transfer";
  m.adjusted_by_user_id = t.by_user_id;
  if (t.notes && !is_blank(*t.notes)) m.notes = t.notes;
  m.quantity_change = quantity_change;
  // Moving between locations leaves the product's total where it was.
  m.previous_stock = t.current_stock;
  m.new_stock = t.current_stock;
  // The outgoing half drew on its batch; the incoming half's batch was written with its quantity.
  if (quantity_change < 0) m.batch_changes = {BatchChange{std::string(inventory_item_id), quantity_change}};

  auto stored = record_stock_adjustment(c, ctx, m);
  if (!stored) return stored;
  const std::string id(json_str(*stored, "id").value_or(""));
  Json patch = Json::object();
  patch["inventory_item_id"] = std::string(inventory_item_id);
  patch["to_location_id"] = to_location_id ? Json(std::string(*to_location_id)) : Json(nullptr);
  return update_row(c, ctx, "cloud_stock_adjustments", id, std::move(patch));
}

std::string_view adjustment_type_from_reason(std::optional<std::string_view> reason) {
  if (!reason) return "other";
  const std::string r = lower_text(trim_ws(*reason));
  if (r == "count" || r == "stocktake" || r == "stock count") return "count";
  if (r == "damage" || r == "damaged") return "damage";
  if (r == "expiry" || r == "expired") return "expiry";
  if (r == "shrinkage" || r == "theft" || r == "lost") return "shrinkage";
  return "other";
}

StoreError move_product_missing_error() { return store_error("A product to move is not here."); }

StoreResult<void> record_transfer_movement(Connection& c, const ChangeContext& ctx, const TransferMovement& t,
                                           double quantity_change, std::string_view inventory_item_id,
                                           std::optional<std::string_view> to_location_id, std::string_view reason) {
  auto row = record_transfer_movement_row(c, ctx, t, quantity_change, inventory_item_id, to_location_id, reason);
  if (!row) return std::unexpected(row.error());
  return {};
}

}  // namespace pos
