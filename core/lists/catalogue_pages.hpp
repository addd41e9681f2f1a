#pragma once
// The products list and the stock movements list, over the list engine.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/lists/kept_list_pages.hpp"
#include "core/lists/list_engine.hpp"
#include "core/store/product_stock.hpp"

namespace pos {

struct ProductsQuery {
  std::optional<std::string> search, category_id, type, stock, photo;
  std::optional<std::vector<std::string>> ids;
  std::optional<bool> include_hidden, include_not_for_sale;
  PageWindow window;
};

struct MovementsQuery {
  std::optional<std::string> kind, product_id, location_id, from, to, search;
  PageWindow window;
};

inline constexpr std::array<ListSort, 9> PRODUCT_SORTS = {{
    {"name_asc", "json_extract(data, '$.name') COLLATE NOCASE ASC"},
    {"name_desc", "json_extract(data, '$.name') COLLATE NOCASE DESC"},
    // By the time's shaped key (order_keys.hpp), which orders as the time does: the products' kept
    // rows and their index hold the key, 12 bytes where a time's text takes 32.
    {"updated_desc", "pos_time_key(coalesce(json_extract(data, '$.updated_at'), updated_at)) DESC"},
    // The same for the creation time (a member that is no text keeps its own form, as it sorts).
    {"created_desc", "pos_time_key(json_extract(data, '$.created_at')) DESC"},
    {"created_asc", "pos_time_key(json_extract(data, '$.created_at')) ASC"},
    {"price_asc", "coalesce(CAST(json_extract(data, '$.price') AS REAL), 0) ASC"},
    {"price_desc", "coalesce(CAST(json_extract(data, '$.price') AS REAL), 0) DESC"},
    {"stock_asc", "coalesce(CAST(" POS_PRODUCT_STOCK_SQL " AS REAL), 0) ASC"},
    {"stock_desc", "coalesce(CAST(" POS_PRODUCT_STOCK_SQL " AS REAL), 0) DESC"},
}};

// The movements' change as the change sorts order it. Over a whole business (a period at most)
// those sorts walk the movements' kept keys in that order (core/kept/movement_keys.hpp), the ties
// by id and a period settled from the keys.
#define POS_MOVEMENT_CHANGE_SQL "coalesce(CAST(json_extract(data, '$.quantity_change') AS REAL), 0)"

inline constexpr std::array<ListSort, 4> MOVEMENT_SORTS = {{
    {"date_desc", "json_extract(data, '$.created_at') DESC"},
    {"date_asc", "json_extract(data, '$.created_at') ASC"},
    {"change_desc", POS_MOVEMENT_CHANGE_SQL " DESC"},
    {"change_asc", POS_MOVEMENT_CHANGE_SQL " ASC"},
}};

// Rows (with "image_pending" where a photo waits for its upload), total, the counts "type:{word}"
// (all, skus, main, variants, bundles; they follow the stock filter) and "stock:{word}" (tracked,
// low, out, in, untracked; they follow the type filter), and the sum of the tracked stock at cost.
// Read from the products' kept list rows, or (for the tests that compare the two) their documents.
StoreResult<ListPageResult> query_products_page(Connection& c, std::string_view business_id,
                                                const ProductsQuery& q, ListRowsFrom from = ListRowsFrom::kept_rows);

// Rows (with the product's name, SKU and unit where the product is here), total, counts by kind
// (all, sales, received, returned, orders, transfers, manual) and the net quantity change.
StoreResult<ListPageResult> query_stock_movements_page(Connection& c, std::string_view business_id,
                                                       const MovementsQuery& q);

}  // namespace pos
