#pragma once
// The products' search indexes (the store's "product_search": a trigram index of each product's
// name, SKU and barcode, its row numbers following the products' name order, and beside it
// "product_short_search" for texts of one or two characters). A search asks it
// for candidates and keeps its LIKE on them, so the rows found are exactly the LIKE's, read from
// the index instead of a scan of every product.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"

namespace pos {

// The index query that finds every product whose name, SKU or barcode holds the search text (the
// text trimmed, without "%", as the product search's LIKE takes it), ignoring case, among others:
// the products whose texts hold each of its trigrams (the index keeps no positions, so it cannot
// tell a run of them from the same trigrams apart); none when that text is shorter than three
// characters, which a trigram index cannot answer.
std::optional<std::string> product_search_match(std::string_view search);

// The index query for the products page by name: the trigram index's match, else, for a text of
// one or two characters, the short-search index's (product_short_search: each text's characters
// and pairs of characters); none for a text neither can answer.
struct ProductSearchQuery {
  std::string_view index;  // the index table, a program constant
  std::string match;
};
std::optional<ProductSearchQuery> product_search_by_name(std::string_view search);

// The condition on cloud_products that keeps the candidates of the match bound as `parameter`.
std::string product_search_condition(std::string_view parameter);

// The same in a read on `c`: while the products' search is made in the background, the products it
// has not reached are candidates too.
StoreResult<std::string> product_search_condition(Connection& c, std::string_view parameter);

// Whether the products' search holds every product (not being made in the background), so that
// `products_found_by_name` may answer.
StoreResult<bool> product_search_whole(Connection& c);

// The documents of the products among the match's candidates that pass `w` (a condition on
// cloud_products), in the products page's name order (business, name ignoring ASCII case, id),
// `limit` of them after the first `offset`. The index hands its candidates out in that order, so
// the read stops once the page is full instead of sorting every match.
StoreResult<std::vector<Json>> products_found_by_name(Connection& c, const ProductSearchQuery& query,
                                                      const WhereClause& w, std::uint64_t limit, std::uint64_t offset);

}  // namespace pos
