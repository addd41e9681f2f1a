/*
 * Passes a category's tax down to the products that follow it, and saves the category document
 * itself. The tax walk goes two levels deep, from the category to its products and from each
 * following product to its variants, and both levels write through one helper that leaves matching
 * rows alone. Saving does not start that walk, so a caller that changes a category's tax has to
 * run it afterwards. Both operations return the first store error they meet.
 */
#include "core/catalog/categories.hpp"

#include <optional>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/page_rows.hpp"
#include "core/store/rows.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// Writes `tax` on the row unless it already holds it; true when written.
StoreResult<bool> give_tax(Tx& c, const ChangeContext& ctx, const Json& row,
                           const std::optional<std::string>& tax) {
  const auto current = json_str(row, "tax_id");
  // No tax on either side also counts as equal. A row holding "t1" under a category without a tax
  // differs, so it is written with a null tax_id.
  if (current ? (tax && *tax == *current) : !tax) return false;
  const auto id = json_string(row, "id");
  if (!id) return false;
  // The flag goes on a copy, so the caller's context stays as it was for its other writes.
  ChangeContext passed_on = ctx;
  passed_on.worked_out = true;
  auto written = update_row(c, passed_on, "cloud_products", *id, Json{{"tax_id", tax ? Json(*tax) : Json(nullptr)}});
  if (!written) return std::unexpected(written.error());
  return true;
}

}  // namespace

StoreResult<std::int64_t> apply_category_tax(Tx& c, const ChangeContext& ctx, std::string_view category_id) {
  auto category = get_row(c, "cloud_categories", category_id);
  if (!category) return std::unexpected(category.error());
  if (!*category) return 0;
  const std::string business(json_str(**category, "business_id").value_or(""));
  const auto tax = json_string(**category, "tax_id");

  auto products = select_rows(c, "cloud_products", "business_id = ?1 AND json_extract(data, '$.category_id') = ?2",
                              {business, std::string(category_id)}, "id", kEveryRow, 0);
  if (!products) return std::unexpected(products.error());

  std::int64_t changed = 0;
  for (const auto& product : *products) {
    if (!json_bool(product, "tax_follows_category")) continue;
    // A variant listed under the category is reached through its parent.
    if (json_str(product, "parent_product_id")) continue;
    // The variants below are visited even when this row already held the tax, since one of them
    // may still carry another.
    auto wrote = give_tax(c, ctx, product, tax);
    if (!wrote) return std::unexpected(wrote.error());
    changed += *wrote;

    const auto parent_id = json_string(product, "id");
    if (!parent_id) continue;
    auto variants = select_rows(c, "cloud_products",
                                "business_id = ?1 AND json_extract(data, '$.parent_product_id') = ?2",
                                {business, *parent_id}, "id", kEveryRow, 0);
    if (!variants) return std::unexpected(variants.error());
    for (const auto& variant : *variants) {
      // Following the parent is the default: a stored false opts a variant out, while a missing
      // field or one that is not a boolean still follows.
      const auto follows = variant.find("tax_follows_parent");
      if (follows != variant.end() && follows->is_boolean() && !follows->get<bool>()) continue;
      auto v = give_tax(c, ctx, variant, tax);
      if (!v) return std::unexpected(v.error());
      changed += *v;
    }
  }
  return changed;
}

StoreResult<Json> save_category_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                    Json d) {
  if (!d.is_object()) return std::unexpected(store_error("The category needs a name."));
  const auto raw_name = json_str(d, "name");
  if (!raw_name || is_blank(*raw_name)) return std::unexpected(store_error("The category needs a name."));
  const std::string name(trim_ws(*raw_name));
  const auto id = json_string(d, "id");
  if (id && json_str(d, "parent_id") == std::optional<std::string_view>(*id)) {
    return std::unexpected(store_error("A category cannot be inside itself."));
  }

  const std::string label = fmt::format("Category {}", name);
  StoreResult<Json> saved;
  // Only a non-empty text id names a stored category; any other row is a new one.
  if (const auto stored_id = owned_text(d, "id")) {
    auto row = get_row(c, "cloud_categories", *stored_id);
    if (!row) return std::unexpected(row.error());
    // The page edits a category it was shown: an id that no row has makes no new category.
    if (!*row) return std::unexpected(store_error(fmt::format("cloud_categories {} is not here", *stored_id)));
    if (json_str(**row, "business_id") != std::optional<std::string_view>(business_id)) {
      return std::unexpected(store_error("That category is not here."));
    }
    saved = update_page_row(c, ctx, "cloud_categories", std::move(**row), std::move(d), label);
  } else {
    // An empty or non-text id is dropped so that it does not reach the new row. The business_id is
    // written over whatever d carried, so the row belongs to the caller's business; an is_active
    // sent as false is kept.
    d.erase("id");
    if (!d.contains("is_active")) d["is_active"] = true;
    d["business_id"] = std::string(business_id);
    saved = insert_row(c, ctx, "cloud_categories", std::move(d), label);
  }
  return saved;
}

}  // namespace pos
