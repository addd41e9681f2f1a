#pragma once
// The storefront view of products: which rows the shop lists, and a product with its variants
// in the form the shop's pages read.
#include <string_view>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// False when the product is switched off, hidden from the shop, deleted, not for sale, a variant,
// or its `visibility` keeps it off the web shop. Only booleans count as flags.
bool shop_product_visible(const Json& product);

// False when the variant is inactive, deleted or not for sale.
bool shop_variant_listed(const Json& variant);

// The product's storefront members (null when the row lacks one, pictures turned into shop
// addresses) with `variants`: the listed variants of a "variable" product by name, else [].
// Requires: the locked store.
StoreResult<Json> shop_product_variants(Connection& c, std::string_view business_id, const Json& product);

}  // namespace pos
