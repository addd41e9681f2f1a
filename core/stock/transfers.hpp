#pragma once
// Moving stock between two locations of a business, batch by batch, earliest expiry first. Each
// slice of a source batch becomes a new batch at the destination with the same cost, expiry and
// origin, and two "transfer" movements; the product's total does not change.
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

struct TransferLine {
  std::string product_id;
  double quantity = 0;
};

struct Transfer {
  std::string business_id;
  std::string from_location_id;
  std::string to_location_id;
  std::vector<TransferLine> lines;
  std::optional<std::string> reference;
  std::optional<std::string> notes;
  std::optional<std::string> by;
  std::optional<std::string> by_user_id;
};

// The movements, two per slice (out, then in), in product order and batch order. Lines of the
// same product are moved as one line at the place of the first, so the availability check sees
// the whole quantity asked of each product.
// Refuses, before anything is written: "Pick two different locations.", "Give a quantity for
// every product to move.", "That location is not here.", "{} is switched off and takes no new
// stock.", "A product to move is not here." and "{} holds {} of {}, not {}.".
// Requires: the caller's transaction open; it rolls back on an error.
StoreResult<std::vector<Json>> transfer_stock_row(Tx& c, const Transfer& transfer);

}  // namespace pos
