#pragma once
// A kept figure's own code, beside its entry in kept_tables.cpp (the way in: kept_tables.hpp).
//
// The products' search (product_search_entries, the trigram index product_search and the index of
// one and two characters product_short_search) and the SKUs of their selling units
// (product_unit_codes), kept by triggers on cloud_products; product_search.cpp says how the
// entries' keys follow the products' name order.
#include <cstdint>
#include <string_view>

#include "core/store/document_indexes.hpp"
#include "core/store/store.hpp"

namespace pos {

// Creates the tables, indexes and triggers. On a store made before them, the products it already
// holds are entered in the background (kept_builds.hpp), a run of rowids in (from, to] at a time;
// until that build is whole a search takes every product past its mark as a candidate, and the
// walk of the matches in name order is not taken.
StoreResult<void> create_product_search(Connection& c);
inline constexpr std::string_view kProductSearchBuild = "product search";
StoreResult<void> run_product_search_build(Connection& c, std::int64_t from, std::int64_t to);

// The build's runs leave both indexes in many segments (one a run, merged a few at a time), the
// entries the key spreading took out held beside them until a merge drops them: at 100,000
// products a third of the indexes' pages. Once the build is whole, steps of their own
// (`KeptBuild::left_to_drop`) merge them into one, a few dozen pages each, where one merge of the
// whole held the store's lock for over half a second. With `merge` false whether a step is left.
StoreResult<bool> merge_product_search_left(Connection& c, bool merge);

// The products' index in name order, which the product search makes: kProductsNameOrderIndex
// (core/store/document_indexes.hpp), a document index the store makes again last.

}  // namespace pos
