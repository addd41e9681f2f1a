#include "core/webshop/shop_products.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/webshop/shop_media.hpp"

namespace pos {
namespace {

// The members of a product and of a variant that the shop's pages see; nothing else of the row
// (costs, suppliers) leaves the store.
constexpr std::array<std::string_view, 52> kProductMembers = {
    "id", "name", "sku", "description", "short_description", "specifications", "gallery_urls", "manual_urls",
    "bundle_items", "price", "regular_price", "image", "images", "slug", "category_id", "brand_id", "stock",
    "track_stock", "is_active", "product_type", "inventory_class", "features", "tax_inclusive", "tax_id",
    "discount_type", "discount_value", "rfq_enabled", "variant_options", "delivery_size", "delivery_units", "du_size",
    "weight_kg", "dim_length_cm", "dim_width_cm", "dim_height_cm", "parent_product_id", "visibility",
    "display_in_webshop", "is_featured", "is_deleted", "base_unit", "unit_content", "selling_units",
    "preorder_enabled", "preorder_deposit_type", "preorder_deposit_value", "preorder_terms",
    "preorder_max_delivery_days", "line_item_discounts", "attributes", "variant_attributes", "created_at"};

constexpr std::array<std::string_view, 15> kVariantMembers = {
    "id", "parent_product_id", "name", "image", "images", "sku", "price", "regular_price", "stock", "track_stock",
    "is_active", "line_item_discounts", "attributes", "variant_attributes", "slug"};

bool flag_is(const Json& row, std::string_view key, bool value) {
  if (!row.is_object()) return false;
  const auto it = row.find(key);
  return it != row.end() && it->is_boolean() && it->get<bool>() == value;
}

}  // namespace

bool shop_product_visible(const Json& product) {
  if (flag_is(product, "is_active", false) || flag_is(product, "is_sellable", false) ||
      flag_is(product, "display_in_webshop", false) || flag_is(product, "is_deleted", true) ||
      flag_is(product, "not_for_sale", true)) {
    return false;
  }
  if (json_str(product, "parent_product_id")) return false;
  if (!product.is_object()) return true;
  if (const auto v = product.find("visibility"); v != product.end()) {
    if (v->is_string()) {
      const auto& text = v->get_ref<const std::string&>();
      if (text != "visible" && text != "storefront") return false;
    } else if (v->is_object() && flag_is(*v, "webshop", false)) {
      return false;
    }
  }
  return true;
}

bool shop_variant_listed(const Json& variant) {
  return !(flag_is(variant, "is_active", false) || flag_is(variant, "is_deleted", true) ||
           flag_is(variant, "not_for_sale", true));
}

StoreResult<Json> shop_product_variants(Connection& c, std::string_view business_id, const Json& product) {
  Json view = project_shop_fields(&product, kProductMembers);
  Json variants = Json::array();
  if (json_str(product, "inventory_class") == std::optional<std::string_view>("variable")) {
    const std::string id(json_str(product, "id").value_or(""));
    auto rows = select_rows(c, "cloud_products",
                            "business_id = ?1 AND json_extract(data, '$.parent_product_id') = ?2",
                            {std::string(business_id), id}, "json_extract(data, '$.name')", 500, 0);
    if (!rows) return std::unexpected(rows.error());
    for (const auto& row : *rows) {
      if (shop_variant_listed(row)) variants.push_back(project_shop_fields(&row, kVariantMembers));
    }
  }
  view["variants"] = std::move(variants);
  return view;
}

}  // namespace pos
