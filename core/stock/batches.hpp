#pragma once
// Stock batches: each receipt, return, increase or transfer makes one row of
// `cloud_product_inventory`, and stock leaves them earliest expiry first (dated before undated,
// the oldest first among equals).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/stock/stock_movements.hpp"
#include "core/store/stock_quantity.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

// A usable batch is active, held for no order and holds something; batches leave earliest expiry
// first, undated ones last, creation time among equals, then in the order they were stored.

// The product's row when it exists and belongs to the business; none otherwise, so an id of
// another business's product reads as unknown.
StoreResult<std::optional<Json>> business_product(Connection& c, std::string_view business_id,
                                                  std::string_view product_id);

// Every usable batch of the product, in batch order. The figures are judged as SQLite
// orders values: a quantity that is a text counts as something held (and as 0 where it is added
// up), and among expiry dates and creation times a NULL comes before numbers, numbers before texts.
StoreResult<std::vector<Json>> product_batches(Connection& c, std::string_view business_id,
                                               std::string_view product_id);

struct BatchTake {
  double held = 0;   // what the usable batches held before the take
  double short_ = 0;  // what they did not cover; 0 when covered
  std::vector<BatchChange> changes;  // what was taken from each batch, for the movement to carry
};

// Takes `quantity` (base units) out of the usable batches in batch order, in this till's copies
// alone: an emptied batch becomes "sold" with quantity 0 here; so does one left holding less than
// the stock tolerance, and a shortfall below it is none. Queues nothing, records no movement and
// leaves the product alone (the caller's movement carries `changes`, by which the cloud moves its
// batches, which it keeps open for stock the other till gives back to them); never refuses
// for lack of stock. A quantity not above 0 writes nothing and comes back as the short.
// Requires: the caller's transaction open.
StoreResult<BatchTake> take_from_batches(Tx& c, std::string_view business_id,
                                         std::string_view product_id, double quantity);

// One location's share of a product's usable stock.
struct ProductLocationLine {
  std::optional<std::string> location_id;  // none for the no-location group
  std::string name;
  bool is_default = false;
  double quantity = 0;
  double value = 0;  // to the cent
  std::int64_t batches = 0;
  bool operator==(const ProductLocationLine&) const = default;
};

// The product's usable stock per location: the default first, "No location" last, else by name.
StoreResult<std::vector<ProductLocationLine>> batches_by_location(Connection& c, std::string_view business_id,
                                                                  std::string_view product_id);

// The line as the front end reads it: "locationId", "name", "isDefault", "quantity", "value",
// "batches".
OrderedJson write_product_location_line(const ProductLocationLine& line);

// Sets the product's stock (pushed) to what its usable batches hold and records the difference
// as a "count" movement "Reconciliation fix". None when the figures already agree.
// Requires: the caller's transaction open.
StoreResult<std::optional<Json>> reconcile_stock_to_batches(Tx& c, std::string_view business_id,
                                                            std::string_view product_id,
                                                            std::string_view adjusted_by,
                                                            std::optional<std::string> adjusted_by_user_id);

// One line of a stock receipt.
struct ReceiveLine {
  std::string product_id;
  double quantity = 0;
  std::optional<double> cost_per_unit;
  std::optional<std::string> expiry_date;
  std::optional<std::string> batch_number;
};

// Freight, duty and the like; tied to one receipt line by index, or shared when `line` is none
// or names no line of the receipt.
struct LandedCost {
  std::string label;
  double amount = 0;
  std::optional<std::int64_t> line;
};

// The landed unit cost of each line, in line order: its own unit cost plus its share of the
// shared costs (by value, or by quantity when `basis` is "quantity" or the goods have no value)
// and the costs tied to it, per unit. A line without quantity keeps its own cost.
std::vector<double> allocate_landed_costs(std::span<const ReceiveLine> lines, std::span<const LandedCost> costs,
                                          std::string_view basis);

}  // namespace pos
