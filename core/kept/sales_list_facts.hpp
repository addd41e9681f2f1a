#pragma once
// Creates the till sales' kept list facts (see sales_figures_index.hpp): the tables, their
// indexes and the triggers that keep them. The rows of the sales a store made before them (or
// under another version) already holds are made in the background (core/kept/kept_builds.hpp).
#include <cstdint>
#include <string>
#include <string_view>

#include "core/store/store.hpp"

namespace pos {

inline constexpr std::string_view kSaleListRowsBuild = "sale_list_rows";

StoreResult<void> create_sales_list_facts(Connection& c);

// The background build's run: the kept rows of the sales of rowids in (from, to].
StoreResult<void> run_sale_list_rows_build(Connection& c, std::int64_t from, std::int64_t to);

// What a read of the kept list facts reads: the tables themselves once they are whole; while
// they are made, FROM items of the same columns and answers, worked out from the documents for the
// sales not made yet. Only whole tables have the indexes a read may name.
struct SaleListSource {
  std::string rows;   // as sale_list_rows
  std::string days;   // as sale_list_days
  std::string hours;  // as sale_month_hours
  bool whole = true;
};
StoreResult<SaleListSource> sale_list_source(Connection& c);

}  // namespace pos
