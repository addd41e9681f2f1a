#pragma once
// The till sales' lines summed by the business's own local day and product (`till_product_days`):
// what the top products and the margin add up of each line (its quantity, gross and cost), as exact
// sums, with the line that first names the product in the day in report order (its sale's number
// and id, its place in the sale, its name), so a year's products read a row per product and day
// instead of every sale's lines. Kept by triggers on `till_sale_facts` (a sale committed, pulled,
// voided or returned moves its days in the same write) and made again when a business's zone
// changes, so the days are those the reports count in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/kept/sale_day_figures.hpp"
#include "core/store/store.hpp"

struct sqlite3;

namespace pos {

// The line that first names a product in a day, in report order: sales without a number first,
// then by number, then by id; within a sale, by the line's place.
struct ProductDayFirst {
  bool has_number = false;
  std::string number;
  std::string id;
  std::uint32_t line = 0;
  std::string name;
  bool has_product_id = false;  // the line names the product by its id (else by its name)
};
// Whether `a` comes before `b` in report order within one day.
bool product_day_first_before(const ProductDayFirst& a, const ProductDayFirst& b);

// What one product's lines add up to in a day (or in one sale).
struct ProductDayFigures {
  std::int64_t lines = 0;
  // Lines an amount of which has no exact form: their sums would hang on the order they are added
  // in, so a period holding one reads its sales one by one.
  std::int64_t inexact = 0;
  ExactMoney quantity = 0, gross = 0, cost = 0, costed_gross = 0;
  ProductDayFirst first;
};

// A kept row: the business's local day, the product's key (its id, or "name:" and its name in lower
// case for a line without one) and its figures.
struct TillProductDay {
  std::string day;
  std::string key;
  ProductDayFigures figures;
};

// Each product's part of a kept till fact (`facts`, the fact of the document `id`), by key in the
// order the lines first name them; none for a fact the reports do not count (cancelled, without a
// row or an instant).
std::vector<std::pair<std::string, ProductDayFigures>> till_product_parts(std::string_view facts, std::string_view id);

// Creates the table and its triggers where missing, and starts filling it in the background (the
// build `kTillProductDaysBuild`) when it is new, when a trigger is missing or when it was kept by
// another version. Requires the locked connection, outside a transaction; to be run after
// `create_sale_fact_tables`.
StoreResult<void> create_sale_product_days(Connection& c);

inline constexpr std::string_view kTillProductDaysBuild = "till_product_days";
// Adds the product days of the till documents in (from, to]; run inside the build's transaction.
StoreResult<void> run_till_product_days_build(Connection& c, std::int64_t from, std::int64_t to);

// The business's kept product days of the local days `first_day`..`last_day` (texts compared as the
// reports compare a sale's local day), by day and key; none when they are not whole or one of them
// holds an inexact line.
StoreResult<std::optional<std::vector<TillProductDay>>> read_till_product_days(Connection& c,
                                                                               std::string_view business_id,
                                                                               std::string_view first_day,
                                                                               std::string_view last_day);

// Registers the SQL functions the table's triggers call. None of them fails but for want of memory.
int register_sale_product_day_functions(sqlite3* db);

}  // namespace pos
