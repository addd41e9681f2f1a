#pragma once
// Changing the lines of a web-shop order that has not gone out yet: quantities up or down, lines
// taken off, products added, with the order's held stock, the products' stock figures and their
// movements, the order's money and its open delivery orders following in the caller's
// transaction.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/sales/command_lines.hpp"
#include "core/store/store.hpp"

namespace pos {

// The `edit_order_items` input: the whole wanted content of the order, each product's quantity in
// the units of its line. Array form: the fields in this order, the first two required.
struct ItemsEdit {
  std::string order_id;
  std::vector<EditLine> lines;
  std::optional<std::string> by;
  std::optional<std::string> by_user_id;
  static const RecordReader<ItemsEdit>& json_reader();
};

// True for the lines an edit never touches: no product id, or a bundle, bundle discount or
// pre-order line.
bool edit_keeps_line(const Json& line);

// Sets the order of `business_id` to the wanted lines and gives its document as stored. A product
// of the order missing from `lines` leaves it; several `lines` of one product count together.
// Stock is checked for whatever grows, then held or given back per product with one movement
// each (`by`, else "System"); an added product is priced in the order's currency (its catalogue
// price times the order's `exchange_rate`); the money is summed again and the open delivery orders
// get the new items with a log row. Refuses, before writing anything: "That order is not here." (also another
// business's), "A finished or cancelled order keeps its items.", "The order is already on its
// way.", "A quantity cannot be below nothing.", "That product is not on this till." (also another
// business's), "{name} is a bundle; bundles are added at checkout.", "Pick one of {name}'s
// variants.", "Nothing on the order changed." and "Not enough {name} in stock: {left} left,
// {needed} needed.".
// Requires: the caller's transaction open; it rolls back on an error.
StoreResult<Json> edit_webshop_order_items(Tx& c, std::string_view business_id, const ItemsEdit& input);

}  // namespace pos
