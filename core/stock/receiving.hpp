#pragma once
// Booking a delivery of goods into stock: each line becomes a batch at one location, priced at
// its landed unit cost, and one "received" movement.
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/stock/batches.hpp"
#include "core/store/store.hpp"

namespace pos {

struct Receipt {
  std::string business_id;
  std::vector<ReceiveLine> lines;
  std::vector<LandedCost> landed_costs;
  std::optional<std::string> basis;          // "value" when none
  std::optional<std::string> location_id;    // an empty text counts as none
  std::optional<std::string> received_date;  // an empty text counts as none
  std::optional<std::string> reference;
  std::optional<std::string> supplier_id;
  std::optional<std::string> supplier_name;
  std::optional<std::string> notes;
  std::optional<std::string> by;
  std::optional<std::string> by_user_id;
};

// One completed movement per line, in line order. Refuses, before anything is written: "Add at
// least one product to receive.", "Set a quantity for every line.", "Every cost must be a
// number.", "That location is not here.", "Choose where this stock is landing." and "A product
// on this receipt is not here.".
// Requires: the caller's transaction open; it rolls back on an error.
StoreResult<std::vector<Json>> receive_stock_row(Tx& c, const Receipt& receipt);

}  // namespace pos
