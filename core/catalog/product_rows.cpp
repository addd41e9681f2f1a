/*
 * Reads bundle parts, category links and owned products out of stored JSON rows. Malformed bundle
 * parts and lines are passed over instead of failing the whole read, while `business_product_row`
 * reports both store errors and rows it refuses.
 */
#include "core/catalog/product_rows.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"

namespace pos {

// The caller's span is the cursor: each element is dropped from it before being judged, so skipped
// ones also advance the loop. With elements 7, {"productId": ""} and {"product_id": "a",
// "quantity": -2}, one call returns "a" with quantity 1 and leaves the span empty.
std::optional<BundleEntry> bundle_item_entry(std::span<const Json>& unread) {
  while (!unread.empty()) {
    const Json& item = unread.front();
    unread = unread.subspan(1);
    if (!item.is_object()) continue;
    // `productId` decides when present, even when it is unusable.
    auto key = item.find("productId");
    if (key == item.end()) key = item.find("product_id");
    if (key == item.end() || !key->is_string()) continue;
    const auto& id = key->get_ref<const std::string&>();
    if (id.empty()) continue;
    double quantity = 1;
    if (const auto q = json_f64(item, "quantity"); q && std::isfinite(*q) && *q > 0) quantity = *q;
    return BundleEntry{id, quantity};
  }
  return std::nullopt;
}

std::vector<BundleEntry> bundle_entries(const Json& bundle_items) {
  std::vector<BundleEntry> out;
  if (!bundle_items.is_array()) return out;
  // The span views the array inside `bundle_items` without copying it, so that value must stay
  // unchanged during the loop.
  std::span<const Json> unread(bundle_items.get_ref<const Json::array_t&>());
  while (auto entry = bundle_item_entry(unread)) out.push_back(std::move(*entry));
  return out;
}

std::optional<std::string> product_category_id(Json product) { return json_string(product, "category_id"); }

std::optional<std::string> category_tax_id(Json category) { return json_string(category, "tax_id"); }

std::optional<Json> find_product_row(Connection& c, std::string_view product_id) {
  auto row = get_row(c, "cloud_products", product_id);
  // A product that cannot be read is treated as absent: the caller only uses it to fill a default.
  if (!row) return std::nullopt;
  return std::move(*row);
}

bool lines_use_products(const Json& row, std::string_view key, const std::set<std::string>& product_ids) {
  if (product_ids.empty() || !row.is_object()) return false;
  const auto lines = row.find(key);
  if (lines == row.end() || !lines->is_array()) return false;
  for (const auto& line : *lines) {
    // A line without a text `productId` is passed over; unlike in bundle parts, `product_id` is
    // not tried here.
    const auto id = json_str(line, "productId");
    if (id && product_ids.contains(std::string(*id))) return true;
  }
  return false;
}

StoreResult<Json> business_product_row(Connection& c, std::string_view business_id, std::string_view product_id) {
  auto row = get_row(c, "cloud_products", product_id);
  if (!row) return std::unexpected(row.error());
  // A missing row and another business's row give the same error, so the answer does not reveal
  // that the id exists elsewhere. A failed read keeps its own error.
  if (!*row || json_str(**row, "business_id") != std::optional<std::string_view>(business_id)) {
    return std::unexpected(store_error("That product is not here."));
  }
  return std::move(**row);
}

StoreError bundle_product_missing_error() { return store_error("A product in the bundle is not here."); }

}  // namespace pos
