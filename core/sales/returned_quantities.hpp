#pragma once
// What earlier returns already took back from a till sale, and the small readers of stored rows
// that returns, voids and the register figures share. Returns never edit their sale, so all of
// this is summed afresh from the return rows that are not cancelled.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/row_read.hpp"
#include "core/store/store.hpp"

namespace pos {

// Every return row of the sale that is not cancelled, by id.
StoreResult<std::vector<Json>> sale_return_rows(Connection& c, std::string_view business_id,
                                                std::string_view sale_id);

// Per sale line index: the quantity the return rows took back; as long as the highest index
// named plus one, empty without returns. Items without a whole non-negative "returned_index"
// are skipped.
std::vector<double> returned_quantities_of(std::span<const Json> return_rows);
// Per sale line index: the money the return rows gave back for that line (positive).
std::vector<double> returned_amounts_of(std::span<const Json> return_rows);

// `returned_quantities_of` the sale's return rows.
StoreResult<std::vector<double>> returned_quantities(Connection& c, std::string_view business_id,
                                                     std::string_view sale_id);

// A row's base-currency rate (`base_currency_rate`): core/json/row_read.hpp, since the kept figures
// and the store's SQL functions read it too.

// The sum of |total| over the rows.
double sum_row_totals(std::span<const Json> rows);

}  // namespace pos
