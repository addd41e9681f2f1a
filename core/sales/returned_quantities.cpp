/*
 * Finds a sale's return rows with one SQL condition and folds their items into vectors indexed by
 * sale line. Quantities and money share one summing loop, so for the same rows both skip the same
 * items and come out equally long. Only the two functions that take a connection read the store;
 * the others work on rows already read.
 */
#include "core/sales/returned_quantities.hpp"

#include <cmath>
#include <cstdint>
#include <optional>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/kept/sale_return_keys.hpp"
#include "core/store/rows.hpp"

namespace pos {

namespace {

// The returns' rows found by their kept keys (core/kept/sale_return_keys.hpp), each tested whole.
const std::string& returns_of_sale() {
  // Built once and reused; ?1 is the business and ?2 the sale, in the subquery as in the tests
  // after it. A row with no status is left out too, because NULL <> 'cancelled' is not true in
  // SQL.
  static const std::string where = fmt::format(
      "rowid IN ({}) AND business_id = ?1 AND json_extract(data, '$.transaction_type') = 'return' AND "
      "json_extract(data, '$.invoice_id') = ?2 AND json_extract(data, '$.status') <> 'cancelled'",
      sale_return_docs_sql("?1", "?2"));
  return where;
}

// Only a number written as a whole non-negative integer names a line; 1.0 or "1" do not.
std::optional<std::size_t> returned_index(const Json& item) {
  const auto it = item.find("returned_index");
  if (it == item.end()) return std::nullopt;
  // Unsigned is tested first because is_number_integer is also true for unsigned values, and a
  // very large one read as int64_t could turn negative.
  if (it->is_number_unsigned()) return static_cast<std::size_t>(it->get<std::uint64_t>());
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::size_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// Adds minus the item's `key` to the slot of its returned index, for every item of every row.
std::vector<double> sum_by_index(std::span<const Json> rows, std::string_view key) {
  std::vector<double> out;
  for (const Json& row : rows) {
    const auto items = row.is_object() ? row.find("items") : row.end();
    if (!row.is_object() || items == row.end() || !items->is_array()) continue;
    for (const Json& item : *items) {
      if (!item.is_object()) continue;
      const auto index = returned_index(item);
      if (!index) continue;
      if (*index >= out.size()) out.resize(*index + 1, 0.0);
      // Subtracting turns the negative figures of return items positive: quantities -2 and -1 for
      // index 3 give {0, 0, 0, 3}. A figure that can't be read adds 0, but its index still
      // lengthens the vector.
      out[*index] -= json_f64(item, key).value_or(0);
    }
  }
  return out;
}

}  // namespace

StoreResult<std::vector<Json>> sale_return_rows(Connection& c, std::string_view business_id,
                                                std::string_view sale_id) {
  return select_rows(c, "cloud_transactions", returns_of_sale(), {std::string(business_id), std::string(sale_id)}, "id",
                     kEveryRow, 0);
}

std::vector<double> returned_quantities_of(std::span<const Json> return_rows) {
  return sum_by_index(return_rows, "quantity");
}

std::vector<double> returned_amounts_of(std::span<const Json> return_rows) {
  return sum_by_index(return_rows, "total");
}

StoreResult<std::vector<double>> returned_quantities(Connection& c, std::string_view business_id,
                                                     std::string_view sale_id) {
  auto rows = sale_return_rows(c, business_id, sale_id);
  if (!rows) return std::unexpected(rows.error());
  return returned_quantities_of(*rows);
}

double sum_row_totals(std::span<const Json> rows) {
  double sum = 0;
  // Sizes are added, not signed values, so totals of -20 and -5 give 25.
  for (const Json& row : rows) sum += std::fabs(json_f64(row, "total").value_or(0));
  return sum;
}

}  // namespace pos
