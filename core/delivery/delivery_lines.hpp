#pragma once
// The lines of a delivery order, copied from the lines of the order, invoice or till sale it
// delivers; and the fixed answers of the delivery store.
#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// A delivery line (`productId`, `productName`, `quantity`, `baseQuantity`, `sku`, `unitPrice`,
// `total`, `variant`, `image`, `unit`) from one web-shop order or invoice line; none when the
// element is not an object.
std::optional<Json> delivery_line_from_item(const Json& item);

// A delivery line (`productId`, `productName`, `quantity`, `sku`, `unitPrice`, `total`) from one
// till sale line; the unit the line was sold in is added to its name. None for a non-object.
std::optional<Json> delivery_line_from_sale_item(const Json& item);

// The delivery lines of a document's `items`, in order; anything but an array gives [].
Json delivery_lines_from_items(const Json& items);
Json delivery_lines_from_sale_items(const Json& items);

// The payment method recorded for a collected payment that names none: "cash".
std::string default_collection_method();

// "That method is not here."
StoreError delivery_method_missing_error();

}  // namespace pos
