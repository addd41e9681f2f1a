#pragma once
// Stock held for web-shop orders in `cloud_inventory_reservations`: one reservation row per batch a
// quantity was taken from. An order's line growing holds more, shrinking gives part back, and a
// cancel or reject gives back everything the order holds. Quantities are in base units.
#include <optional>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/stock/stock_movements.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

// Two held quantities this close are the same: what is left of a take or a batch within it is
// nothing.
inline constexpr double kHeldTolerance = 0.000000001;

// What the batches hold: their `quantity` added up, a missing or non-number one as 0.
double sum_quantities(const std::vector<Json>& batches);

// Holds `quantity` more of the product for the order on its free batches, earliest expiry first:
// each batch used gets one "reserved" reservation (its `expires_at` = `expiry`), and a batch
// emptied by it becomes "reserved" by the order. What the batches lack is not held, and no error.
// Gives what was taken from each batch, for the movement the caller records (the cloud moves its
// batches by it); the product's stock and movement are the caller's.
// Requires: the caller's transaction open; it rolls back on an error.
StoreResult<std::vector<BatchChange>> reserve_line_stock(Tx& c, const ChangeContext& ctx,
                                                         std::string_view business_id, std::string_view order_id,
                                                         std::string_view product_id, double quantity,
                                                         const Json& expiry);

// What the order's active reservations hold, of one product or (none) of all, in base units.
StoreResult<double> order_holds_of(Connection& c, std::string_view business_id, std::string_view order_id,
                                   std::optional<std::string_view> product_id);

// The products the orders hold or name: those of their reservations (of any status) and of their
// lines, each once, in id order. Orders of another business name nothing.
StoreResult<std::vector<std::string>> products_of_orders(Connection& c, std::string_view business_id,
                                                         const std::vector<std::string>& order_ids);

// Gives up to `quantity` of the product back from the order's active reservations, newest first:
// never more than they hold. Each batch gets its share back (and is free again); a reservation
// given back whole ends "released" ("order_edited") with quantity 0. What a reservation held on a
// batch that is gone goes onto the first free batch, or a new "active" batch at the default
// location. Gives the changes of batches that existed before, for the caller's movement (a new
// batch carries its own quantity).
// Requires: the caller's transaction open; it rolls back on an error.
StoreResult<std::vector<BatchChange>> release_line_reservations(Tx& c, const ChangeContext& ctx,
                                                                std::string_view business_id,
                                                                std::string_view order_id,
                                                                std::string_view product_id, double quantity);

// Puts the quantity of each of the order's active reservations (status "reserved" or none, at
// most 1000) back on its batch, marks the reservation "released" ("order_cancelled"), then sets
// each product's stock to what its free batches hold and logs one "order_cancelled" movement per
// product. A reservation without quantity, batch id or product id is left as it is; a missing
// batch or product is skipped.
// Requires: the caller's transaction open; it rolls back on an error.
StoreResult<void> release_order_reservations(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                             std::string_view order_id, std::string_view order_number);

}  // namespace pos
