#pragma once
// The documents' indexes beyond each table's business index (the registry's key indexes and list
// indexes, and those of core/store/store.cpp's own lists). A new store has them from the start. A
// store of an older version that lacks some is opened without them, so the till answers at once:
// each is made in the background, one to a transaction (small ones that come together may share
// one), after the kept figures the period reports read (core/kept/kept_builds.hpp). None of them
// is read by a sale's commit: the one it read (the sales' returns by the sale they name) is kept
// keys, made in short runs (core/kept/sale_return_keys.hpp).
// Meanwhile every read answers as it will with the index, only without it: a reader that names an
// index (INDEXED BY) asks `indexed_by_when_made`.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/store.hpp"

namespace pos {

// The document indexes the store lacks (or holds in another shape), in the order the background
// makes them.
StoreResult<std::vector<std::string>> document_indexes_left(Connection& c);

// Makes the first document index the store lacks, in one write transaction under the store's lock;
// its name, or none when every one is made.
StoreResult<std::optional<std::string>> make_next_document_index(Store& s);

// "INDEXED BY index" while `index` is made, else empty (the planner's choice of the same rows).
std::string indexed_by_when_made(Connection& c, std::string_view index);

// The products' index in name order (business, name without case, id, SKU, barcode), made with
// the product search (core/kept/product_search.hpp). The products' reads without a narrower filter
// walk it, and the kept list rows add their sums in its order (core/kept/list_rows.cpp); SQLite
// takes it among the products' indexes it costs alike only while it is the one made last.
inline constexpr std::string_view kProductsNameOrderIndex = "cloud_products_name_codes";
// Its CREATE INDEX text after the verb.
inline constexpr std::string_view kProductsNameOrderShape =
    "cloud_products_name_codes ON cloud_products(business_id, json_extract(data, '$.name') COLLATE NOCASE, id, "
    "json_extract(data, '$.sku'), json_extract(data, '$.barcode'))";

// Whether another index of the products was made after the name order's (a store of an older
// version, its products' indexes made in the background), and the name order's made again, last.
StoreResult<bool> products_name_order_made_before_others(Connection& c);
StoreResult<void> make_products_name_order_again(Connection& c);

}  // namespace pos
