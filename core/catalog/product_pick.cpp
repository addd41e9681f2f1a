/*
 * Turns the front end's `pick` argument into pieces of a product query. The argument is read into
 * a `ProductPick`; `where_product_pick` then adds a condition for each narrowing that is set, and
 * `product_pick_order` supplies the sort. Request text reaches the SQL only as bound parameters,
 * and a sort key merely selects one of the fixed order texts.
 */
#include "core/catalog/product_pick.hpp"

#include <array>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/store/product_stock.hpp"

namespace pos {

const RecordReader<ProductPick>& ProductPick::json_reader() {
  static const auto reader = RecordReader<ProductPick>("ProductPick")
                                 .with_default("mainOnly", &ProductPick::main_only, false)
                                 .with_default("inStock", &ProductPick::in_stock, false)
                                 .optional("tag", &ProductPick::tag)
                                 .optional("ids", &ProductPick::ids)
                                 .optional("sort", &ProductPick::sort);
  return reader;
}

std::expected<ProductPick, JsonError> read_product_pick(std::string_view command, const Json& payload) {
  static const ValueReader<ProductPick> read = [](const Json& v, const ReadContext& c) {
    return ProductPick::json_reader().read(v, c);
  };
  auto pick = take_optional_argument_with<ProductPick>(command, "pick", payload, read);
  if (!pick) return std::unexpected(std::move(pick.error()));
  return pick->value_or(ProductPick{});
}

void where_product_pick(WhereClause& w, const ProductPick& pick) {
  // json_extract gives NULL both for a missing key and for JSON null.
  if (pick.main_only) where_and(w, "json_extract(data, '$.parent_product_id') IS NULL");
  // A row passes when `track_stock` is missing, null or false; otherwise its stock must be above
  // 0. Stock that comes out NULL counts as 0, so a tracked product without a figure is left out.
  if (pick.in_stock) {
    where_and(w,
              "(json_extract(data, '$.track_stock') IS NULL OR json_type(data, '$.track_stock') = 'false' "
              "OR CAST(COALESCE(" POS_PRODUCT_STOCK_SQL ", 0) AS REAL) > 0)");
  }
  if (pick.tag && !pick.tag->empty()) {
    const auto p = add_param(w, *pick.tag);
    // The array test guards rows whose `tags` has another shape. Only text elements count, so a
    // stored number 5 does not match the tag "5".
    where_and(w, fmt::format("(json_type(data, '$.tags') = 'array' AND EXISTS (SELECT 1 FROM json_each(data, '$.tags') "
                             "AS t WHERE t.type = 'text' AND t.value = {}))",
                             p));
  }
  if (pick.ids) {
    // One bound JSON array, however many ids the page sends.
    const auto p = add_param(w, dump_json(Json(*pick.ids)));
    // An empty list binds as `[]`, which yields no rows, so `IN` matches nothing.
    where_and(w, fmt::format("id IN (SELECT value FROM json_each({}))", p));
  }
}

std::string_view product_pick_order(const std::optional<std::string>& sort) {
  static constexpr std::string_view kByName = "json_extract(data, '$.name') COLLATE NOCASE ASC";
  // A missing price sorts as 0, and equal prices fall back to name, ascending in both directions.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kOrders = {{
      {"name-desc", "json_extract(data, '$.name') COLLATE NOCASE DESC"},
      {"price-asc",
       "COALESCE(CAST(json_extract(data, '$.price') AS REAL), 0) ASC, json_extract(data, '$.name') COLLATE NOCASE ASC"},
      {"price-desc",
       "COALESCE(CAST(json_extract(data, '$.price') AS REAL), 0) DESC, json_extract(data, '$.name') COLLATE NOCASE ASC"},
      {"recent", "json_extract(data, '$.created_at') DESC"},
  }};
  if (!sort) return kByName;
  for (const auto& [key, order] : kOrders) {
    if (key == *sort) return order;
  }
  return kByName;
}

}  // namespace pos
