#pragma once
// Saving a product document: the check-and-normalise step every save runs (web address,
// selling units, price, the category's tax, the inventory class, bundle parts) and the write.
#include <optional>
#include <string_view>
#include <vector>

#include "core/catalog/product_rows.hpp"
#include "core/json/json.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

// Checks and normalises `product` in place for business `business_id`; reads products and
// categories, writes nothing. Fails with the first refusal sentence or a store error, after
// which the document must not be written.
// Requires: the store locked by the caller.
StoreResult<void> prepare_product(Connection& c, std::string_view business_id, Json& product);

// The usable parts of a `bundle_items` value, in order (anything but an array gives none).
std::vector<BundleEntry> bundle_lines(const Json& value);

// The stored form of the parts: one object per part, starting from the first incoming object
// that names the same product (its further keys kept), with `productId` and `quantity` set and
// `product_id` removed.
Json rewrite_bundle_items(const std::vector<BundleEntry>& lines, const std::vector<Json>& incoming);

// Saves a product as the save command does after its permission check: name check, keys that
// are never stored dropped, `prepare_product`, stock and new-product defaults, then the write
// with the outbox label "Product {name}". A new product (no `id`) is inserted; an existing one
// is merged into its row, keeping its own `id`, `business_id` and `created_at`; an id that no row
// has is refused with "cloud_products {id} is not here". The product always belongs to
// `business_id`: an id of another business's product is refused with "That product is not
// here.". Gives the stored document.
// Requires: the caller's transaction open on the locked store.
StoreResult<Json> save_product_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                   Json product);

}  // namespace pos
