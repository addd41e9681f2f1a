/*
 * Turns a stock change into a stored movement row and brings the local product's stock figure to
 * the total the movement ends on. A movement is first written out as JSON text, which is inserted
 * with its outbox entry, and then the product's "stock" is merged locally. Single movements go
 * through record_stock_adjustment, while StockMovementRows takes many through add and needs write
 * after the last one. Transfers are built as ordinary movements whose total does not change. All
 * the writes belong to the caller's transaction, so an error part way leaves earlier ones for it
 * to roll back.
 */
#include "core/stock/stock_movements.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "core/json/object_text.hpp"
#include "core/json/row_read.hpp"
#include "core/kept/movement_texts.hpp"
#include "core/stock/batches.hpp"
#include "core/util/ids.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

// A stock figure as stored and sent, snapped: a sale of 3 × 0.1 from 0.3 leaves the product at
// 0, not at -5.55e-17, and moves the cloud's figures by 0.3, not by 0.30000000000000004.
double stored_stock(double value) { return snap_stock_quantity(value); }
// Snapped as the movement's own figures are, so the product's stock and the movement's "new_stock"
// come from the same rounding.
Json stock_figure(double value) { return finite_or_null(stored_stock(value)); }

// The movement row as its stored text, with the id and time it was written with.
struct MovementText {
  // The id and time are also inside the text; the insert takes them as keys beside it, so the two
  // must agree.
  std::string id, now, text;
};
MovementText movement_text(const StockMovement& m) {
  // An id given by the caller is kept, otherwise a new one is made. The clock is read once, so
  // "created_at" and "updated_at" are equal.
  MovementText out{m.id ? *m.id : new_id(), now_text(), {}};
  const std::string& now = out.now;
  // The members in key order, the order they are stored in.
  ObjectText row;
  row.text("adjusted_by", m.adjusted_by)
      .text_or_null("adjusted_by_user_id", m.adjusted_by_user_id)
      .text("adjustment_type", m.adjustment_type);
  // The member is left out, not written as an empty array, when no batch was drawn on.
  if (!m.batch_changes.empty()) {
    std::vector<std::string> changes;
    changes.reserve(m.batch_changes.size());
    for (const auto& b : m.batch_changes) {
      changes.push_back(ObjectText()
                            .text("inventory_item_id", b.batch_id)
                            .number("quantity_change", stored_stock(b.quantity_change))
                            .finish());
    }
    row.raw("batch_changes", json_array_text(changes));
  }
  row.text("business_id", m.business_id)
      .text("created_at", now)
      .text("created_by", m.adjusted_by)
      .text("id", out.id);
  if (m.inventory_item_id) row.text("inventory_item_id", *m.inventory_item_id);
  // The totals and the change are snapped separately and none is worked out from the others: the
  // caller must pass a previous stock, change and new stock that agree, such as 10, -4 and 6.
  row.number("new_stock", stored_stock(m.new_stock))
      .text_or_null("notes", m.notes)
      .number("previous_stock", stored_stock(m.previous_stock))
      .text("product_id", m.product_id)
      .number("quantity_after", stored_stock(m.new_stock))
      .number("quantity_before", stored_stock(m.previous_stock))
      .number("quantity_change", stored_stock(m.quantity_change))
      .text("reason", m.reason)
      .text_or_null("reference", m.reference)
      .text_or_null("reference_id", m.reference_id)
      .text_or_null("reference_type", m.reference_type);
  // Present only beside an "inventory_item_id", and then null when there is no destination; a
  // destination set without an item is not stored.
  if (m.inventory_item_id) row.text_or_null("to_location_id", m.to_location_id);
  row.text("updated_at", now);
  out.text = row.finish();
  return out;
}

// The movement row, inserted with its outbox entry. Gives its text.
StoreResult<std::string> insert_stock_movement(Tx& c, const ChangeContext& ctx, const StockMovement& m) {
  MovementText row = movement_text(m);
  if (auto r = insert_row_text(c, ctx, "cloud_stock_adjustments", RowTextKeys{row.id, m.business_id, row.now}, row.text);
      !r) {
    return std::unexpected(r.error());
  }
  // The text is given up only after the insert has read it.
  return std::move(row.text);
}

StoreResult<void> set_product_stock(Tx& c, const StockMovement& m, Json& product) {
  return merge_read_row_local(c, "cloud_products", product, Json{{"stock", stock_figure(m.new_stock)}});
}

}  // namespace

StoreResult<Json> record_stock_adjustment(Tx& c, const ChangeContext& ctx, const StockMovement& m) {
  auto stored = insert_stock_movement(c, ctx, m);
  if (!stored) return std::unexpected(stored.error());
  // The cloud moves its own figure when it takes the movement; only the local copy follows here,
  // and a pull keeps it until the movement is pushed.
  if (auto r = merge_row_local(c, "cloud_products", m.product_id, Json{{"stock", stock_figure(m.new_stock)}});
      !r) {
    return std::unexpected(r.error());
  }
  // The caller gets the row parsed from the stored text, so it sees the snapped figures and the id
  // and time made here, which the movement passed in lacks.
  auto row = parse_json(*stored);
  if (!row) return std::unexpected(store_error("a stock movement written here does not read back: " + row.error().message));
  return std::move(*row);
}

// For a caller that already holds the product's row: the figure is merged through that row, and
// the movement's text is not parsed back.
StoreResult<void> record_stock_adjustment(Tx& c, const ChangeContext& ctx, const StockMovement& m,
                                          Json& product) {
  auto stored = insert_stock_movement(c, ctx, m);
  if (!stored) return std::unexpected(stored.error());
  return set_product_stock(c, m, product);
}

StoreResult<void> StockMovementRows::add(Tx& c, const ChangeContext& ctx, const StockMovement& m, Json& product) {
  MovementText row = movement_text(m);
  if (auto r = rows_.add(c, ctx, std::move(row.id), m.business_id, std::move(row.now), std::move(row.text)); !r) {
    return r;
  }
  // Uses the movement passed in, since the row's parts have been moved away by now.
  return figures_.merge(c, product, Json{{"stock", stock_figure(m.new_stock)}});
}

// The product figures go first; if they fail, the movement rows' own write is not reached.
StoreResult<void> StockMovementRows::write(Tx& c) {
  if (auto r = figures_.write(c); !r) return r;
  return rows_.write(c);
}

// Records one half of a transfer. Moving 4 of a product with 10 in stock takes two calls, -4 and
// then +4, both with 10 before and after, so the movements' sum is unchanged. The current stock
// given must be up to date, because it is written back as the product's figure.
StoreResult<Json> record_transfer_movement_row(Tx& c, const ChangeContext& ctx, const TransferMovement& t,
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
  // Blank notes are dropped, so the row holds null for them.
  if (t.notes && !is_blank(*t.notes)) m.notes = t.notes;
  m.quantity_change = quantity_change;
  // Moving between locations leaves the product's total where it was.
  m.previous_stock = t.current_stock;
  m.new_stock = t.current_stock;
  // The outgoing half drew on its batch; the incoming half's batch was written with its quantity.
  if (quantity_change < 0) m.batch_changes = {BatchChange{std::string(inventory_item_id), quantity_change}};
  m.inventory_item_id = std::string(inventory_item_id);
  if (to_location_id) m.to_location_id = std::string(*to_location_id);
  return record_stock_adjustment(c, ctx, m);
}

// Only a whole reason matches, after trimming and lowering: " Stock Count " gives "count", but
// "damaged in transit" gives "other", as an empty or missing reason does.
std::string_view adjustment_type_from_reason(std::optional<std::string_view> reason) {
  if (!reason) return "other";
  const std::string r = lower_text(trim_ws(*reason));
  if (r == "count" || r == "stocktake" || r == "stock count") return "count";
  if (r == "damage" || r == "damaged") return "damage";
  if (r == "expiry" || r == "expired") return "expiry";
  if (r == "shrinkage" || r == "theft" || r == "lost") return "shrinkage";
  return "other";
}

StoreResult<void> finish_stock_movements(Connection& c) { return fold_movement_search(c); }

StoreError move_product_missing_error() { return store_error("A product to move is not here."); }

// The same write for callers that do not need the row.
StoreResult<void> record_transfer_movement(Tx& c, const ChangeContext& ctx, const TransferMovement& t,
                                           double quantity_change, std::string_view inventory_item_id,
                                           std::optional<std::string_view> to_location_id, std::string_view reason) {
  auto row = record_transfer_movement_row(c, ctx, t, quantity_change, inventory_item_id, to_location_id, reason);
  if (!row) return std::unexpected(row.error());
  return {};
}

}  // namespace pos
