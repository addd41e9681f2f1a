#pragma once
// Copying a product (with its live variants) to start a similar one.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

// A SKU drawn for `name`: up to three ASCII letters or digits of the name, upper-cased, a "-"
// and a random four-digit number. Nothing here checks that it is free.
std::string make_sku(std::string_view name);

// The prefix and number of a SKU written together: "COP-0417"; numbers past 9999 get more digits.
std::string sku_text(std::string_view prefix, std::uint32_t number);

// A SKU of the form of `make_sku` that no product of the business (deleted ones included)
// carries yet; when random draws keep meeting used numbers, the lowest free number is taken.
StoreResult<std::string> free_sku(Connection& c, std::string_view business_id, std::string_view name);

// Writes a hidden copy of the business's product, without stock, web address or barcode, named
// "Copy of {name}", and for a "variable" product a hidden copy of each live variant attached to
// the copy. Copies get SKUs free within the business and new selling-unit ids. Gives the new
// product's document; "That product is not here." for a missing or foreign product.
// Requires: the caller's transaction open; a failure leaves the rollback to it.
StoreResult<Json> duplicate_product_rows(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                         std::string_view product_id);

}  // namespace pos
