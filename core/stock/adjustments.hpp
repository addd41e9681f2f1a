#pragma once
// Hand changes of stock: one signed change to one product, and a stock count that turns every
// counted difference into such a change. An increase becomes a new batch; a decrease is taken out
// of the existing batches; either way one movement is written.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// The mark of a till's own stock count on its movements (with the till's device id).
inline constexpr std::string_view kStockCountMark = "stock_count";
// The reason of the count that sets a product's stock to what its batches hold: it moves no batch,
// so neither does its correction.
inline constexpr std::string_view kReconciliationFixReason = "Reconciliation fix";

struct ManualAdjustment {
  std::string business_id;
  std::string product_id;
  double quantity_change = 0;  // signed, in the product's base unit
  std::string reason;
  std::optional<double> cost_per_unit;     // of the batch an increase adds
  std::optional<std::string> location_id;  // of the batch an increase adds; the default location when none
  std::optional<std::string> notes;
  std::optional<std::string> reference;
  std::optional<std::string> by;
  std::optional<std::string> by_user_id;
};

// Applies the change and gives the movement as last written (for an increase, completed with
// the new batch and its location).
// Refuses "That product is not here.", "That location is not here.", "The business has no stock
// location yet." and "The quantity must be a number." before writing anything.
// Requires: the caller's transaction open; it rolls back on an error.
StoreResult<Json> adjust_stock_row(Tx& c, const ManualAdjustment& adjustment);

struct CountLine {
  std::string product_id;
  double counted = 0;
};

struct StockCount {
  std::string business_id;
  std::vector<CountLine> lines;
  std::optional<std::string> notes;  // kept as sent, an empty text included, as an adjustment keeps it
  std::optional<std::string> by;     // likewise; none is "Staff"
  std::optional<std::string> by_user_id;  // an empty text counts as none
};

// One "count" movement for each line whose figure differs from the recorded stock, in line
// order; a product on two lines is compared the second time against what the first line left.
// Every line is checked ("A count cannot be below zero.", "Every count must be a number.",
// "A counted product is not here.")
// before anything is written.
// Requires: the caller's transaction open; it rolls back on an error.
StoreResult<std::vector<Json>> apply_stock_count_row(Tx& c, const StockCount& count);

// A count is "this many at this moment" and supersedes every earlier movement of its product: a
// movement from before the latest count of its product that reached this till only after it
// (another till's sale, count or correction not yet pulled when this till counted) was taken in by
// the count once more, so it is put right by the opposite movement, once, marked
// "count_correction" with that movement's id (under an id made from this till's and that
// movement's). Only while that latest count is this till's own, so two tills never both put one
// right; a correction stands in time where the movement it puts right stands. Each call looks only
// at the movements that came here since the last call (and those changed in place since it was
// looked at), at most `limit` of them, and moves its mark in the caller's transaction: a rollback
// leaves them to the next call.
// Requires: the caller's transaction.
struct CountSettlement {
  int corrections = 0;        // movements put right
  std::int64_t examined = 0;  // movements that came since the last call, looked at now
  bool done = true;           // false: more came than `limit`; call again
};
StoreResult<CountSettlement> settle_stock_counts(Tx& c, std::string_view business_id,
                                                 std::int64_t limit = std::numeric_limits<std::int64_t>::max());

}  // namespace pos
