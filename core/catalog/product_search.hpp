#pragma once
// The products' search index (the store's "product_search": a trigram index of each product's
// name, SKU and barcode). A search asks it for candidates and keeps its LIKE on them, so the rows
// found are exactly the LIKE's, read from the index instead of a scan of every product.
#include <optional>
#include <string>
#include <string_view>

namespace pos {

// The index query that finds every product whose name, SKU or barcode holds the search text (the
// text trimmed, without "%", as the product search's LIKE takes it), ignoring case; none when that
// text is shorter than three characters, which a trigram index cannot answer.
std::optional<std::string> product_search_match(std::string_view search);

// The condition on cloud_products that keeps the candidates of the match bound as `parameter`.
std::string product_search_condition(std::string_view parameter);

}  // namespace pos
