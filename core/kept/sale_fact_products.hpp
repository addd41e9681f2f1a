#pragma once
// A kept figure's own code, beside its entry in kept_tables.cpp (the way in: kept_tables.hpp).
//
// Which kept sale facts (sale_fact_store.hpp) hold a line of which product: one row per product id
// and document in `sale_fact_products` (with the fact's instant, which completes the fact's key),
// kept by triggers on the three fact tables, so a product's sales are found through an index
// instead of a scan of every fact of the business, each fact by its own key.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/kept/sale_fact_store.hpp"
#include "core/store/store.hpp"

struct sqlite3;

namespace pos {

// Creates the table and its triggers where missing, and fills it from the fact tables when it is
// new, when a trigger is missing (the fact tables were made again, which drops them) or when it
// was kept by another version. A table of the form before this one is kept as it is (its rows
// read the same) and written again in this form by the builds below. Requires the locked
// connection, outside a transaction; to be run after `create_sale_fact_tables`.
StoreResult<void> create_sale_fact_products(Connection& c);

// The statement that writes the rows of the fact rows of `table` whose documents lie in
// ?1 < doc <= ?2, as the facts' insert trigger writes them; run by the facts' build after its
// run's facts, which it writes holding a `RunKeepsRowWork` (background_runs.hpp), so the trigger
// leaves them.
std::string sale_fact_products_of_run_sql(SaleFactTable table);

// The kept builds that write an older form's rows again, one per fact table, walking the facts'
// documents (kept_builds.hpp).
inline constexpr std::string_view kTillFactProductsBuild = "till_fact_products";
inline constexpr std::string_view kOrderFactProductsBuild = "order_fact_products";
inline constexpr std::string_view kInvoiceFactProductsBuild = "invoice_fact_products";
StoreResult<void> run_till_fact_products_build(Connection& c, std::int64_t from, std::int64_t to);
// The till's rows of a build begun afresh are made after its runs, in their order (a run's rows
// fell each on its product's page); till_fact_products_reach says how far.
struct KeptSortedRows;
const KeptSortedRows& till_fact_products_sorted();
StoreResult<void> run_order_fact_products_build(Connection& c, std::int64_t from, std::int64_t to);
StoreResult<void> run_invoice_fact_products_build(Connection& c, std::int64_t from, std::int64_t to);

// The product ids of a kept fact's lines, each once, in the order the lines first name them, as a
// JSON array text; "[]" for facts without a row or that do not read.
std::string sale_fact_product_ids(std::string_view facts);

// One product's part of a kept fact, kept beside the fact's key in `sale_fact_products` (its
// `sale` column): what a product's history adds up and lists of the sale, so the history reads one
// range of narrow rows instead of every sale's whole facts, each on a page of its own.
struct ProductSaleView {
  std::string_view id;  // the row's own id
  std::string_view channel;
  std::optional<std::string_view> number;
  std::optional<std::string_view> customer;
  std::optional<KeptFactId> customer_id;        // the fact's
  std::string_view day;                         // the row's own day (an invoice's issue day)
  std::optional<MicroTime> at;                  // the fact's instant
  double quantity = 0;                          // the product's lines', added in line order
  double gross = 0;
};
// The part of `product_id` in `facts` (views of them, and of `fact_id`, the fact's id, which is the
// part's own where the facts hold their row's id apart); none for facts without a row, that do not
// read or whose lines of the product add nothing (no quantity, no gross).
std::optional<ProductSaleView> product_sale_of(std::string_view facts, std::string_view product_id,
                                               std::string_view fact_id);
// The part whole, holding its instant and the id of the fact it is a part of (the part's own id
// unless given).
std::string product_sale_blob(const ProductSaleView& part);
std::string product_sale_blob(const ProductSaleView& part, std::string_view fact_id);
// The part as a row of `sale_fact_products` keeps it: without what the row holds already (its
// instant is the row's `at`, kKeptNoInstant for none) and with the fact's id packed where it is
// the part's own and of the canonical form (packed_ids.hpp).
std::string product_sale_row_blob(const ProductSaleView& part, std::string_view fact_id);
// The same for a till sale's part, beside its sale's id and number as its document holds them
// (SQLite's reading; none where it has none): the part leaves out its id where that is the fact's
// and the sale's, and its number where the sale's, trimmed, is it (an ASCII text without a NUL),
// both of which its reader puts back from the sale's kept list row (`read_product_sales`).
struct SaleKeys {
  std::optional<std::string_view> id;
  std::optional<std::string_view> number;
};
std::string product_sale_row_blob(const ProductSaleView& part, std::string_view fact_id, const SaleKeys& sale);
// A row's part with the number it leaves to its sale put back, `sale_number` the sale's as above
// (trimmed here); any other part as it is. None for a part that does not read or a sale without a
// number.
std::optional<std::string> product_sale_numbered(std::string_view blob, std::optional<std::string_view> sale_number);
// A whole part read back (of this form or the ones before it); none for a blob this program did
// not write, and for a row's part, which needs the row's own instant and fact id.
std::optional<ProductSaleView> view_product_sale(std::string_view blob);
// A part read back as its row keeps it, the row's instant `at` and fact id (as
// `product_sale_fact_id` gives it) beside: every form above.
std::optional<ProductSaleView> view_product_sale(std::string_view blob, std::int64_t at, std::string_view fact_id);
// The fact id a part holds; none for a part of the oldest form (whose row holds it apart) or a
// blob this program did not write.
std::optional<std::string> product_sale_fact_id(std::string_view blob);

// Registers `sale_fact_product_ids(blob)`, `sale_fact_product_sale(blob, product_id[, fact_id[,
// sale_id, sale_number]])`, `product_sale_fact_id(sale)`, `product_sale_numbered(sale,
// sale_number)` and `product_sale_leaves_id(sale)`, which never fail.
int register_sale_fact_product_functions(sqlite3* db);

// The facts of the business's documents in `table` with a line of `product_id`, in id order.
StoreResult<KeptFacts> read_sale_facts_of_product(Connection& c, SaleFactTable table, std::string_view business_id,
                                                  std::string_view product_id);
// The product's parts of those facts that add something (entries' `facts` are the parts'
// blobs, their `at` the rows' instants, for `view_product_sale`), in the same id order.
StoreResult<KeptFacts> read_product_sales(Connection& c, SaleFactTable table, std::string_view business_id,
                                          std::string_view product_id);

}  // namespace pos
