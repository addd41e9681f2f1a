/*
 * Builds a variant's display label from its JSON document and reads a parent's variants from
 * cloud_products. variants_for_list joins the two: it takes the rows of live_variants and adds a
 * label to those that yield one.
 */
#include "core/catalog/variants.hpp"

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"

namespace pos {

std::optional<std::string> variant_label(const Json& product) {
  if (!product.is_object()) return std::nullopt;
  const auto options = product.find("variant_options");
  if (options == product.end() || !options->is_array() || options->empty() || !options->front().is_object()) {
    return std::nullopt;
  }
  const auto attributes = options->front().find("attributes");
  if (attributes == options->front().end() || !attributes->is_array()) return std::nullopt;
  std::string label;
  bool any = false;
  // Attributes for which json_str gives nothing are skipped. `any` records that a value was taken,
  // so M, a skipped one and Red give "M / Red" without a doubled separator.
  for (const auto& a : *attributes) {
    const auto value = json_str(a, "value");
    if (!value) continue;
    if (any) label += " / ";
    label += *value;
    any = true;
  }
  if (!any) return std::nullopt;
  return label;
}

StoreResult<std::vector<Json>> live_variants(Connection& c, std::string_view business_id, std::string_view product_id) {
  // A row without an is_deleted key counts as live, through the coalesce to 0.
  return select_rows(c, "cloud_products",
                     "business_id = ?1 AND json_extract(data, '$.parent_product_id') = ?2 AND "
                     "coalesce(json_extract(data, '$.is_deleted'), 0) = 0",
                     {std::string(business_id), std::string(product_id)},
                     "json_extract(data, '$.name') COLLATE NOCASE", kEveryRow, 0);
}

StoreResult<std::vector<Json>> variants_for_list(Connection& c, std::string_view business_id,
                                                 std::string_view product_id) {
  auto rows = live_variants(c, business_id, product_id);
  if (!rows) return rows;
  for (auto& row : *rows) {
    // Set on the returned documents only, not written to the store.
    if (auto label = variant_label(row)) row["variant_label"] = std::move(*label);
  }
  return rows;
}

}  // namespace pos
