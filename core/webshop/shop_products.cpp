/*
 * Builds the shop's catalogue and its single-product answer from stored rows. Both paths pass rows
 * through the same visibility test before making views, so a product hidden from the list cannot
 * be opened by its id or slug either. Views are projections onto fixed member lists, with variants
 * placed under their parent. The catalogue adds the categories and a ranking counted from recent
 * orders. The first store error ends the work and is handed to the caller, so no partial catalogue
 * is returned.
 */
#include "core/webshop/shop_products.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/webshop/shop_media.hpp"
#include "core/webshop/storefront.hpp"

namespace pos {
namespace {

// The members of a product and of a variant that the shop's pages see; nothing else of the row
// (costs, suppliers) leaves the store.
constexpr std::array<std::string_view, 52> kProductMembers = shop_field_order<52>({
    "id", "name", "sku", "description", "short_description", "specifications", "gallery_urls", "manual_urls",
    "bundle_items", "price", "regular_price", "image", "images", "slug", "category_id", "brand_id", "stock",
    "track_stock", "is_active", "product_type", "inventory_class", "features", "tax_inclusive", "tax_id",
    "discount_type", "discount_value", "rfq_enabled", "variant_options", "delivery_size", "delivery_units", "du_size",
    "weight_kg", "dim_length_cm", "dim_width_cm", "dim_height_cm", "parent_product_id", "visibility",
    "display_in_webshop", "is_featured", "is_deleted", "base_unit", "unit_content", "selling_units",
    "preorder_enabled", "preorder_deposit_type", "preorder_deposit_value", "preorder_terms",
    "preorder_max_delivery_days", "line_item_discounts", "attributes", "variant_attributes", "created_at"});

// shop_field_order sorts the list at compile time, so projecting each variant walks it directly
// instead of sorting a copy.
constexpr std::array<std::string_view, 15> kVariantMembers = shop_field_order<15>({
    "id", "parent_product_id", "name", "image", "images", "sku", "price", "regular_price", "stock", "track_stock",
    "is_active", "line_item_discounts", "attributes", "variant_attributes", "slug"});

constexpr std::array<std::string_view, 7> kCategoryMembers = {"id", "name", "icon", "color", "parent_id",
                                                              "sort_order", "line_item_discounts"};

// The order stages after which an order counts as sold (exact texts).
bool counts_as_sold(const Json& order) {
  // A missing status counts as not sold, and so does any other text, including one that differs
  // only in case.
  const auto status = json_str(order, "status");
  return status && (*status == "confirmed" || *status == "processing" || *status == "shipped" ||
                    *status == "delivered" || *status == "completed");
}

// The product an order item names: `product_id` when present (a text, else the item is skipped),
// `productId` only when `product_id` is missing.
std::optional<std::string_view> sold_item_product(const Json& item) {
  if (const auto it = item.find("product_id"); it != item.end()) {
    if (!it->is_string()) return std::nullopt;
    return std::string_view(it->get_ref<const std::string&>());
  }
  return json_str(item, "productId");
}

// Sums the quantities per product over the newest 500 orders and ranks the largest first: orders
// of 2 and 3 of A and one of 4 of B give A 5, B 4, so A leads. The status is tested after the
// limit, so unsold orders use up places among the 500. The ids come from orders alone and are not
// checked against the products shown.
StoreResult<Json> bestseller_ids(Connection& c, std::string_view business_id) {
  auto orders = select_rows(c, "cloud_webshop_orders", "business_id = ?1", {std::string(business_id)},
                            "json_extract(data, '$.created_at') DESC", 500, 0);
  if (!orders) return std::unexpected(std::move(orders.error()));
  std::unordered_map<std::string, double> sold;
  for (const Json& order : *orders) {
    if (!counts_as_sold(order)) continue;
    const auto items = order.find("items");
    if (items == order.end() || !items->is_array()) continue;
    for (const Json& item : *items) {
      if (!item.is_object()) continue;
      const auto product = sold_item_product(item);
      if (!product) continue;
      const auto quantity = item.find("quantity");
      // A quantity that is missing or not a JSON number, such as the text "2", adds 0.
      sold[std::string(*product)] +=
          quantity != item.end() && quantity->is_number() ? quantity->get<double>() : 0.0;
    }
  }
  auto ranked = positive_sold_quantities(sold);
  // The stable sort leaves products with equal totals in the order positive_sold_quantities gave
  // them.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return json_string_array(keys_of_pairs(ranked));
}

// A missing or non-boolean member matches neither true nor false, so asking for false differs from
// negating a test for true: a row without `is_active` is not treated as inactive, nor is one
// holding 0.
bool flag_is(const Json& row, std::string_view key, bool value) {
  if (!row.is_object()) return false;
  const auto it = row.find(key);
  return it != row.end() && it->is_boolean() && it->get<bool>() == value;
}

}  // namespace

// A product is shown unless something in its row hides it, so a row with none of these members is
// visible.
bool shop_product_visible(const Json& product) {
  if (flag_is(product, "is_active", false) || flag_is(product, "is_sellable", false) ||
      flag_is(product, "display_in_webshop", false) || flag_is(product, "is_deleted", true) ||
      flag_is(product, "not_for_sale", true)) {
    return false;
  }
  // A variant is not a product of its own in the shop; shop_product_variants lists it under its
  // parent.
  if (json_str(product, "parent_product_id")) return false;
  if (!product.is_object()) return true;
  // `visibility` comes in two shapes. As a text it must be one of the two exact words, so "hidden"
  // hides the product; as an object it hides only with `webshop` false, so {} shows it. Null or
  // any other type has no effect.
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

// Looks at fewer members than shop_product_visible: `visibility`, `is_sellable` and
// `display_in_webshop` on the variant's own row do not keep it out.
bool shop_variant_listed(const Json& variant) {
  return !(flag_is(variant, "is_active", false) || flag_is(variant, "is_deleted", true) ||
           flag_is(variant, "not_for_sale", true));
}

StoreResult<Json> shop_product_variants(Connection& c, std::string_view business_id, const Json& product) {
  Json view = project_shop_fields(&product, kProductMembers);
  Json variants = Json::array();
  // Variant rows are queried for the class "variable" alone; any other product still gets
  // `variants` as an empty array, so readers always find the member.
  if (json_str(product, "inventory_class") == std::optional<std::string_view>("variable")) {
    const std::string id(json_str(product, "id").value_or(""));
    auto rows = select_rows(c, "cloud_products",
                            "business_id = ?1 AND json_extract(data, '$.parent_product_id') = ?2",
                            {std::string(business_id), id}, "json_extract(data, '$.name')", kEveryRow, 0);
    if (!rows) return std::unexpected(rows.error());
    for (const auto& row : *rows) {
      if (shop_variant_listed(row)) variants.push_back(project_shop_fields(&row, kVariantMembers));
    }
  }
  view["variants"] = std::move(variants);
  return view;
}

StoreResult<Json> shop_catalog(Connection& c, std::string_view business_id) {
  const std::vector<std::string> business = {std::string(business_id)};
  // Every product: the shown ones are picked from all of them, never from the newest few.
  auto rows = select_rows(c, "cloud_products", "business_id = ?1", business, "json_extract(data, '$.created_at') DESC, id",
                          kEveryRow, 0);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // Hidden rows go before storefront_products is called, so it is handed the shown products only,
  // still newest first with ties in id order.
  std::erase_if(*rows, [](const Json& row) { return !shop_product_visible(row); });
  auto products = storefront_products(c, business_id, *rows);
  if (!products) return std::unexpected(std::move(products.error()));

  auto category_rows = select_rows(c, "cloud_categories", "business_id = ?1", business,
                                   "json_extract(data, '$.sort_order'), json_extract(data, '$.name')", kEveryRow, 0);
  if (!category_rows) return std::unexpected(std::move(category_rows.error()));
  Json categories = Json::array();
  for (const Json& row : *category_rows) {
    // Skipping does not disturb the query's order, by `sort_order` and then name; a category
    // without either flag is kept.
    if (flag_is(row, "is_active", false) || flag_is(row, "is_deleted", true)) continue;
    categories.push_back(project_shop_fields(&row, kCategoryMembers));
  }

  auto bestsellers = bestseller_ids(c, business_id);
  if (!bestsellers) return std::unexpected(std::move(bestsellers.error()));

  Json catalog = Json::object();
  catalog["bestseller_ids"] = std::move(*bestsellers);
  catalog["categories"] = std::move(categories);
  catalog["products"] = Json(std::move(*products));
  catalog["storefront_location_id"] = nullptr;
  return catalog;
}

// Takes `key` as a row id first and tries it as a slug only when no row has that id. If several
// products of the business share a slug, the first by id is taken, and when that one is hidden the
// answer is none.
StoreResult<std::optional<Json>> shop_product(Connection& c, std::string_view business_id, std::string_view key) {
  auto found = get_row(c, "cloud_products", key);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) {
    auto by_slug = select_rows(c, "cloud_products", "business_id = ?1 AND json_extract(data, '$.slug') = ?2",
                               {std::string(business_id), std::string(key)}, "id", 1, 0);
    if (!by_slug) return std::unexpected(std::move(by_slug.error()));
    if (by_slug->empty()) return std::optional<Json>();
    *found = std::move(by_slug->front());
  }
  const Json& row = **found;
  // get_row is not given the business, so this comparison is what keeps another business's product
  // from being shown by its id. A variant's own id also ends here with none, because the
  // visibility test turns variants away.
  if (json_str(row, "business_id") != std::optional<std::string_view>(business_id) || !shop_product_visible(row)) {
    return std::optional<Json>();
  }
  auto view = shop_product_variants(c, business_id, row);
  if (!view) return std::unexpected(std::move(view.error()));
  (*view)["installment"] = nullptr;
  return std::optional<Json>(std::move(*view));
}

}  // namespace pos
