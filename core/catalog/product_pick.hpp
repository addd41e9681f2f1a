#pragma once
// Which products a product list returns and in which order: the `pick` argument of the
// products command, with its narrowing and its sort turned into fixed SQL over bound values.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/store/rows.hpp"

namespace pos {

struct ProductPick {
  bool main_only = false;  // only products without a parent product
  bool in_stock = false;   // only products not tracking stock, or with stock above 0
  std::optional<std::string> tag;               // empty: no narrowing
  std::optional<std::vector<std::string>> ids;  // given and empty: nothing matches
  std::optional<std::string> sort;              // a key of the sort table; anything else: by name

  static const RecordReader<ProductPick>& json_reader();
};

// The optional `pick` argument of `command`: absent or null give the pick that narrows nothing.
std::expected<ProductPick, JsonError> read_product_pick(std::string_view command, const Json& payload);

// Joins the pick's conditions to `w` with AND; texts and ids are bound values.
void where_product_pick(WhereClause& w, const ProductPick& pick);

// The ORDER BY text of a sort key, matched exactly: "name-desc", "price-asc", "price-desc",
// "recent"; anything else, and none, orders by name without regard to ASCII case.
std::string_view product_pick_order(const std::optional<std::string>& sort);

}  // namespace pos
