#include "core/lists/catalogue_pages.hpp"

#include <array>
#include <span>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/images/pending_photos.hpp"
#include "core/json/row_read.hpp"
#include "core/lists/analytics_period.hpp"
#include "core/lists/list_dates.hpp"
#include "core/lists/list_filters.hpp"
#include "core/lists/list_pieces.hpp"
#include "core/store/product_stock.hpp"
#include "core/time/list_bounds.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kListProductsTable = "cloud_products";
constexpr std::string_view kListMovementsTable = "cloud_stock_adjustments";

// The counts of `words` over `where`, each stored under `prefix` and the word.
StoreResult<void> add_prefixed_counts(Connection& c, const WhereClause& where, std::span<const std::string_view> words,
                                      const StatusBuilder& builder, std::string_view prefix, ListCounts& out) {
  auto counts = list_status_counts(c, kListProductsTable, where, words, builder);
  if (!counts) return std::unexpected(counts.error());
  for (auto& [word, n] : *counts) out[std::string(prefix) + word] = n;
  return {};
}

}  // namespace

StoreResult<ListPageResult> query_products_page(Connection& c, std::string_view business_id,
                                                const ProductsQuery& q) {
  static constexpr std::array<std::string_view, 5> kTypes = {"all", "skus", "main", "variants", "bundles"};
  static constexpr std::array<std::string_view, 5> kStocks = {"tracked", "low", "out", "in", "untracked"};
  const StatusBuilder type_builder = [](std::string_view word, WhereClause&) { return list_variant_filter(word); };
  const StatusBuilder stock_builder = [](std::string_view word, WhereClause&) { return list_stock_filter(word); };

  WhereClause base = where_business(business_id);
  where_and(base, fmt::format("coalesce({}, 0) = 0 AND {} IS NULL", list_field("is_deleted"), list_field("deleted_at")));
  if (!q.include_hidden.value_or(false)) where_and(base, fmt::format("coalesce({}, 1) = 1", list_field("is_active")));
  if (!q.include_not_for_sale.value_or(false)) {
    where_and(base, fmt::format("coalesce({}, 0) = 0", list_field("not_for_sale")));
  }
  where_search(base, {list_field("name"), list_field("sku"), list_field("barcode")}, opt_view(q.search));
  where_equals(base, list_field("category_id"), opt_view(q.category_id));
  if (q.ids) {
    std::string placeholders;
    for (const auto& id : *q.ids) {
      if (!placeholders.empty()) placeholders += ", ";
      placeholders += add_param(base, id);
    }
    // An empty list asks for no product at all, not for every one.
    where_and(base, q.ids->empty() ? std::string("0") : fmt::format("id IN ({})", placeholders));
  }
  if (q.photo) {
    const auto photo = trim_ws(*q.photo);
    // A photo picked here and still waiting for its upload counts as there.
    const std::string has = fmt::format(
        "(coalesce({}, '') <> '' OR EXISTS (SELECT 1 FROM meta m WHERE m.key = 'pending_photo:' || {}.id))",
        list_field("image"), sql_identifier(kListProductsTable));
    if (photo == "has") where_and(base, has);
    if (photo == "missing") where_and(base, "NOT " + has);
  }

  std::optional<std::string> type_cond;
  if (auto w = list_filter_word(q.type)) type_cond = list_variant_filter(*w);
  std::optional<std::string> stock_cond;
  if (auto w = list_filter_word(q.stock)) stock_cond = list_stock_filter(*w);

  ListPageResult page;
  page.counts.emplace();
  {
    WhereClause with_stock = base;
    if (stock_cond) where_and(with_stock, *stock_cond);
    if (auto r = add_prefixed_counts(c, with_stock, kTypes, type_builder, "type:", *page.counts); !r) {
      return std::unexpected(r.error());
    }
    WhereClause with_type = base;
    if (type_cond) where_and(with_type, *type_cond);
    if (auto r = add_prefixed_counts(c, with_type, kStocks, stock_builder, "stock:", *page.counts); !r) {
      return std::unexpected(r.error());
    }
  }

  WhereClause where = base;
  if (type_cond) where_and(where, *type_cond);
  if (stock_cond) where_and(where, *stock_cond);
  auto rows = list_page_rows(c, kListProductsTable, where, PRODUCT_SORTS, q.window);
  if (!rows) return std::unexpected(rows.error());
  page.rows = std::move(rows->rows);
  page.total = rows->total;
  const auto stock = fmt::format("coalesce(CAST({} AS REAL), 0)", product_stock_sql());
  auto sum = list_sum(c, kListProductsTable, where,
                      fmt::format("CASE WHEN coalesce({}, 0) = 1 THEN max(0, {}) * {} ELSE 0 END",
                                  list_field("track_stock"), stock, list_money("cost")));
  if (!sum) return std::unexpected(sum.error());
  page.sum = *sum;
  mark_pending_photos(c, page.rows);
  return page;
}

StoreResult<ListPageResult> query_stock_movements_page(Connection& c, std::string_view business_id,
                                                       const MovementsQuery& q) {
  static constexpr std::array<std::string_view, 7> kKinds = {"all",    "sales",     "received", "returned",
                                                             "orders", "transfers", "manual"};
  const StatusBuilder builder = [](std::string_view word, WhereClause&) { return stock_movement_type_filter(word); };

  WhereClause base = where_business(business_id);
  where_equals(base, list_field("product_id"), opt_view(q.product_id));
  if (auto location = list_filter_word(q.location_id)) {
    const auto p = add_param(base, std::move(*location));
    // Stock moved into the location, or moved in an inventory item held there.
    where_and(base, fmt::format("({} = {} OR {} IN (SELECT id FROM cloud_product_inventory WHERE business_id = ?1 AND "
                                "json_extract(data, '$.location_id') = {}))",
                                list_field("to_location_id"), p, list_field("inventory_item_id"), p));
  }
  where_local_time_between(base, list_field("created_at"), opt_view(q.from), opt_view(q.to), business_tz(c, business_id));
  if (q.search) {
    const auto text = trim_ws(*q.search);
    if (!text.empty()) {
      const auto p = add_param(base, list_search_pattern(text));
      where_and(base, fmt::format("({0} LIKE {1} ESCAPE '\\' OR {2} LIKE {1} ESCAPE '\\' OR {3} IN (SELECT id FROM "
                                  "cloud_products WHERE business_id = ?1 AND (json_extract(data, '$.name') LIKE {1} "
                                  "ESCAPE '\\' OR json_extract(data, '$.sku') LIKE {1} ESCAPE '\\' OR "
                                  "json_extract(data, '$.barcode') LIKE {1} ESCAPE '\\')))",
                                  list_field("reference"), p, list_field("reason"), list_field("product_id")));
    }
  }

  auto page = list_counted_page(c, kListMovementsTable, base, kKinds, builder, opt_view(q.kind), MOVEMENT_SORTS,
                                q.window, list_money("quantity_change"));
  if (!page) return page;
  for (auto& row : page->rows) {
    const auto product_id = json_string(row, "product_id");
    if (!product_id) continue;
    // A product that cannot be read leaves the movement without its product fields.
    auto product = get_row(c, kListProductsTable, *product_id);
    if (!product || !*product) continue;
    const Json& doc = **product;
    static constexpr std::array<std::pair<const char*, const char*>, 3> kProductFields = {
        {{"product_name", "name"}, {"product_sku", "sku"}, {"product_unit", "base_unit"}}};
    for (const auto& [field, key] : kProductFields) {
      const auto it = doc.find(key);
      row[field] = it == doc.end() ? Json() : *it;
    }
  }
  return page;
}

}  // namespace pos
