#pragma once
// The storefront view of products: which rows the shop lists, and a product with its variants
// in the form the shop's pages read.
#include <optional>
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

// The shop's catalogue: {`bestseller_ids`, `categories`, `products`, `storefront_location_id`}.
// Products: the shown ones among the business's 5000 newest rows (variants and hidden rows
// count toward the 5000), newest first. Categories: the listed ones by `sort_order` and name.
// Best sellers: product ids by the quantity the 500 newest confirmed-or-later orders took,
// largest first, every id above nothing.
// Requires: a connection of the store (a reader serves); it writes nothing.
StoreResult<Json> shop_catalog(Connection& c, std::string_view business_id);

// One product page, found by row id and else by slug, with `installment` null; none when that
// product is another business's or not shown. A row of another business found by id does not
// lead on to the slug.
StoreResult<std::optional<Json>> shop_product(Connection& c, std::string_view business_id, std::string_view key);

}  // namespace pos
