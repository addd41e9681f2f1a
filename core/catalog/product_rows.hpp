#pragma once
// Readers of product and category rows used when products are saved and deleted: bundle parts,
// the tax that follows a category, and the products that other products still name.
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// One part of a bundle: which product and how many of it.
struct BundleEntry {
  std::string product_id;
  double quantity = 1;
  bool operator==(const BundleEntry&) const = default;
};

// The next usable part among the unread `bundle_items` elements, advancing past what it read;
// none at the end. Elements without a non-empty product id are skipped; a missing, non-positive
// or non-numeric quantity counts as 1.
std::optional<BundleEntry> bundle_item_entry(std::span<const Json>& unread);

// Every usable part of a `bundle_items` value, in order; anything but an array gives none.
std::vector<BundleEntry> bundle_entries(const Json& bundle_items);

// The product's `category_id` when it is text.
std::optional<std::string> product_category_id(Json product);
// The category's `tax_id` when it is text.
std::optional<std::string> category_tax_id(Json category);

// The stored product row; none when there is no such row or it cannot be read.
std::optional<Json> find_product_row(Connection& c, std::string_view product_id);

// The stored product of that id when it belongs to `business_id`; "That product is not here."
// when there is none or it is another business's.
StoreResult<Json> business_product_row(Connection& c, std::string_view business_id, std::string_view product_id);

// True when `row[key]` lists an object whose text `productId` is one of `product_ids`.
bool lines_use_products(const Json& row, std::string_view key, const std::set<std::string>& product_ids);

// "A product in the bundle is not here."
StoreError bundle_product_missing_error();

}  // namespace pos
