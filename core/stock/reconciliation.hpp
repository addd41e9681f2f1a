#pragma once
// The stock reconciliation: each tracked product's stored stock beside the sum of its movements
// and the sum of its active batches.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/json.hpp"
#include "core/lists/kept_list_pages.hpp"
#include "core/store/store.hpp"

namespace pos {

// The movements of one product: their whole sum and the same split by kind.
struct MovementTotals {
  double all = 0;
  double received = 0;   // "received"
  double sold = 0;       // "sale", "reservation_commit"
  double cancelled = 0;  // "order_cancelled", "reservation_release"
  double counted = 0;    // "count"
  double other = 0;      // every other kind, a missing one included
};

using MovementTotalsById = std::unordered_map<std::string, MovementTotals>;
using BatchTotalsById = std::unordered_map<std::string, double>;

// A batch drawn below nothing (another till's draw reached it late): it counts in the batches'
// total, and is named on its product's row so the shop sees where the shortfall sits.
struct BatchBelowZero {
  std::string id;
  std::optional<std::string> location_id;
  double quantity = 0;
};
using BatchesBelowZeroById = std::unordered_map<std::string, std::vector<BatchBelowZero>>;

// Adds one movement sum to the totals, in the bucket its kind belongs to.
void add_movement_sum(MovementTotals& totals, std::string_view adjustment_type, double sum);

struct StockReconciliationRow {
  std::string id;
  std::string name;
  std::optional<std::string> sku;
  double stored = 0;
  double ledger = 0;
  double batches = 0;
  double received = 0;
  double sold = 0;
  double cancelled = 0;
  double counted = 0;
  double other = 0;
  bool matches = false;
  std::vector<BatchBelowZero> below_zero;
};

// The next product row among `products` that has a text id, as a reconciliation row, advancing
// past what it read; none at the end.
std::optional<StockReconciliationRow> next_stock_reconciliation_row(std::span<const Json>& products,
                                                                    const MovementTotalsById& movements,
                                                                    const BatchTotalsById& batches,
                                                                    const BatchesBelowZeroById* below_zero = nullptr);

// One row per product with a text id, in the order of `products`.
std::vector<StockReconciliationRow> stock_reconciliation_rows(std::span<const Json> products,
                                                              const MovementTotalsById& movements,
                                                              const BatchTotalsById& batches,
                                                              const BatchesBelowZeroById* below_zero = nullptr);

// What the reconciliation reads from the store: the business's tracked, kept products by name,
// and the movement and active-batch totals per product id.
struct StockReconciliationInputs {
  std::vector<Json> products;
  MovementTotalsById movements;
  BatchTotalsById batches;
  BatchesBelowZeroById below_zero;
};

StoreResult<StockReconciliationInputs> stock_reconciliation_inputs(Connection& c, std::string_view business_id);

// The reconciliation of the business: rows that do not match first, the largest gap first;
// otherwise in name order. The products are read from their kept list rows (their own index in
// the documents' name order, without parsing a document), or from the documents themselves, the
// read the kept rows stand in for (the tests compare the two).
// The statement the reconciliation reads its products with (business ?1); empty when the kept
// rows do not hold a member it reads.
std::string stock_reconciliation_products_sql(ListRowsFrom from);

StoreResult<std::vector<StockReconciliationRow>> stock_rows(Connection& c, std::string_view business_id,
                                                            ListRowsFrom from = ListRowsFrom::kept_rows);

// The row as the front end reads it: "productId", "name", "sku", "stored", "ledger", "batches",
// "received", "sold", "cancelled", "counted", "other", "matches", and, only on a row with a batch
// drawn below nothing, "batchesBelowZero": [{"id", "locationId", "quantity"}].
OrderedJson write_stock_reconciliation_row(const StockReconciliationRow& row);

// The list of those rows as JSON text, byte for byte what dumping them as records gives, written
// straight to text: a tree of a hundred thousand records costs more than reading them.
std::string stock_reconciliation_text(std::span<const StockReconciliationRow> rows);

}  // namespace pos
