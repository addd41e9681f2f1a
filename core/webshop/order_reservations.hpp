#pragma once
// Stock held for web-shop orders in `cloud_inventory_reservations`: giving back everything an
// order holds when the order is cancelled or rejected.
#include <string_view>

#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

// Puts the quantity of each of the order's active reservations (status "reserved" or none, at
// most 1000) back on its batch, marks the reservation "released" ("order_cancelled"), then sets
// each product's stock to what its free batches hold and logs one "order_cancelled" movement per
// product. A reservation without quantity, batch id or product id is left as it is; a missing
// batch or product is skipped.
// Requires: the caller's transaction open; it rolls back on an error.
StoreResult<void> release_order_reservations(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                             std::string_view order_id, std::string_view order_number);

}  // namespace pos
