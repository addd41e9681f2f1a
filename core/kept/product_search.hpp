#pragma once
// The products' search (product_search_entries, the trigram index product_search and the index of
// one and two characters product_short_search) and the SKUs of their selling units
// (product_unit_codes), kept by triggers on cloud_products; product_search.cpp says how the
// entries' keys follow the products' name order.
#include "core/store/store.hpp"

namespace pos {

// Creates the tables, indexes and triggers, filling them from the products a store made before
// them already holds.
StoreResult<void> create_product_search(Connection& c);

}  // namespace pos
