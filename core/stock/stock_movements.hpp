#pragma once
// Stock movements: every change of a product's stock is written as one row of
// `cloud_stock_adjustments`, and the product's local `stock` follows it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

// What a movement took from (or gave back to) one stock batch. The cloud moves the batch's
// `quantity` by it when it takes the movement, so the draws of two tills from one batch both count.
struct BatchChange {
  std::string batch_id;
  double quantity_change = 0;
  bool operator==(const BatchChange&) const = default;
};

// One movement as its writer decided it; the figures are stored unchanged.
struct StockMovement {
  std::string business_id;
  std::string product_id;
  std::string adjustment_type;
  std::string reason;
  std::string adjusted_by;
  std::optional<std::string> reference;
  std::optional<std::string> reference_id;
  std::optional<std::string> reference_type;
  std::optional<std::string> adjusted_by_user_id;
  std::optional<std::string> notes;
  double quantity_change = 0;
  double previous_stock = 0;
  double new_stock = 0;
  // Written as "batch_changes" ({"inventory_item_id", "quantity_change"} each) when not empty.
  std::vector<BatchChange> batch_changes;
  // The batch the movement made or moved, and where it put it (none: taken from stock, or moved
  // out): written with the movement's row, so the other till never holds it without them.
  std::optional<std::string> inventory_item_id;
  std::optional<std::string> to_location_id;
  // The movement's id; none: a new one.
  std::optional<std::string> id;
};

// Inserts the movement (with its outbox entry) and sets the product's local `stock` to its new
// stock without queuing anything for the product. Stock figures within the stock tolerance of
// zero are stored as 0. Gives the stored movement row.
// Requires: the caller's transaction open on the locked store; finish_stock_movements after the
// command's last movement.
StoreResult<Json> record_stock_adjustment(Tx& c, const ChangeContext& ctx, const StockMovement& movement);
// The same, with `product` the movement's product row as the caller has just read it in this
// transaction: its stock is set in place and written without reading the row again. The movement
// row is not handed back (a sale writes ten and reads none).
StoreResult<void> record_stock_adjustment(Tx& c, const ChangeContext& ctx, const StockMovement& movement,
                                          Json& product);

// The same for a write of several movements taken one at a time (a sale's lines): `add` queues
// each movement's outbox entry in its turn and sets its product's figure in `product`, and
// `write`, after the last, stores the products' figures and inserts the movements, each in one
// statement, so their triggers are set up once for them all. Neither is in its table until then:
// `write_figures` stores the figures before another write of those products.
class StockMovementRows {
 public:
  StoreResult<void> add(Tx& c, const ChangeContext& ctx, const StockMovement& movement, Json& product);
  StoreResult<void> write_figures(Tx& c) { return figures_.write(c); }
  StoreResult<void> write(Tx& c);
  bool empty() const { return rows_.empty(); }

 private:
  RowTextInserts rows_{"cloud_stock_adjustments"};
  LocalStockFigures figures_;
};

// After a command's last movement, before its commit: the search entries its movements wait with
// go into the movements' search index in one statement (fold_movement_search), one segment of the
// index for the command where each movement's own would write one. Every writer of movements
// calls it; until then a search finds them where they wait.
StoreResult<void> finish_stock_movements(Connection& c);

// What one half of a stock transfer needs to know about the transfer and the product.
struct TransferMovement {
  std::string business_id;
  std::string product_id;
  double current_stock = 0;              // the product's stock; a transfer does not change it
  std::optional<std::string> reference;  // trimmed, absent when blank
  std::string adjusted_by = "Staff";
  std::optional<std::string> notes;
  std::optional<std::string> by_user_id;
};

// Writes one half of a transfer as a "transfer" movement, then completes it with the batch it
// touched and the receiving location (none for the outgoing half). The outgoing half carries its
// draw on the source batch as its batch change; the incoming half's new batch holds its quantity.
// Requires: the caller's transaction open; its rollback removes a half-written movement.
StoreResult<void> record_transfer_movement(Tx& c, const ChangeContext& ctx, const TransferMovement& transfer,
                                           double quantity_change, std::string_view inventory_item_id,
                                           std::optional<std::string_view> to_location_id, std::string_view reason);

// The same, giving the completed movement row.
StoreResult<Json> record_transfer_movement_row(Tx& c, const ChangeContext& ctx, const TransferMovement& transfer,
                                               double quantity_change, std::string_view inventory_item_id,
                                               std::optional<std::string_view> to_location_id,
                                               std::string_view reason);

// The kind of a hand-typed reason: "count", "damage", "expiry", "shrinkage", else "other".
// Surrounding white space and letter case do not matter.
std::string_view adjustment_type_from_reason(std::optional<std::string_view> reason);

// "A product to move is not here."
StoreError move_product_missing_error();

}  // namespace pos
