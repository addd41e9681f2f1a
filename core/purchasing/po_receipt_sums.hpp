#pragma once
// What a purchase order's lines have received, from the receipts themselves. Every receipt of a
// line with a product writes a stock batch of the order (the line's key in "po_line_key") and a
// movement of the order ("purchase_order", the order's id) naming that batch. Two tills receiving
// one order between syncs each write the order from their own copy, while the batches and
// movements of both stand: once those are here, the order takes what they add up to. A line
// without a product moves no stock, so it keeps what the order says.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// The orders to be looked at again after a pull (a receipt's movement or batch came here, or the
// order came or its lines changed), by id.
inline constexpr std::string_view kOrderReceiptRechecks = "po_receipt_rechecks";

// The key of the n-th object line of an order (from 1): its non-empty text id, else "line-n".
std::string order_line_key(const Json& item, std::size_t n);

// A line's "unitQuantity" (stock units in one unit of the line) when above 0, else 1.
double order_line_unit_quantity(const Json& item);

// What the receipts here say of an order's lines.
struct ReceiptsRaise {
  bool changed = false;   // a line took a higher received quantity
  bool complete = true;   // false: a receipt's batch is not here yet, and nothing was changed
  std::optional<std::string> last_received;  // the latest "received_date" of its batches
};

// Raises each product line of `items` (the order's "items") to what its receipts here add up to,
// in the line's own units; never lowers one (a receipt recorded where no movement of it came here
// still counts). Requires: `c` locked.
StoreResult<ReceiptsRaise> raise_to_receipts(Connection& c, std::string_view business_id, std::string_view order_id,
                                             Json& items);

// The status an order of `status` has with the received quantities of `items`: "received" once
// every product line has its ordered quantity, "partial" once any line has something, else
// `status`.
std::string received_status(const Json& items, std::string_view status);

// The rechecks' table and the triggers that fill it. Requires: the mirror tables made.
StoreResult<void> create_order_receipt_rechecks(Connection& c);

// After a pull: each queued order of `business_id` takes what its receipts here add up to; one
// whose stored lines say less is written with its outbox entry (its lines, and the status and the
// received date they give an open order). An order whose receipt's batch has not come yet waits for
// it. Gives the number of orders written. Requires: the caller's transaction.
StoreResult<int> settle_order_receipts(Tx& c, std::string_view business_id);

}  // namespace pos
