#pragma once
// Which kept sale facts (sale_fact_store.hpp) hold a line of which product: one row per product id
// and document in `sale_fact_products` (with the fact's instant, which completes the fact's key),
// kept by triggers on the three fact tables, so a product's sales are found through an index
// instead of a scan of every fact of the business, each fact by its own key.
#include <string>
#include <string_view>

#include "core/reports/sale_fact_store.hpp"
#include "core/store/store.hpp"

struct sqlite3;

namespace pos {

// Creates the table and its triggers where missing, and fills it from the fact tables when it is
// new, when a trigger is missing (the fact tables were made again, which drops them) or when it
// was kept by another version. Requires the locked connection, outside a transaction; to be run
// after `create_sale_fact_tables`.
StoreResult<void> create_sale_fact_products(Connection& c);

// The product ids of a kept fact's lines, each once, in the order the lines first name them, as a
// JSON array text; "[]" for facts without a row or that do not read.
std::string sale_fact_product_ids(std::string_view facts);

// Registers `sale_fact_product_ids(blob)`, which never fails.
int register_sale_fact_product_functions(sqlite3* db);

// The facts of the business's documents in `table` with a line of `product_id`, in id order.
StoreResult<KeptFacts> read_sale_facts_of_product(Connection& c, SaleFactTable table, std::string_view business_id,
                                                  std::string_view product_id);

}  // namespace pos
