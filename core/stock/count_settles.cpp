#include "core/stock/count_settles.hpp"

#include <fmt/core.h>

#include "core/stock/adjustments.hpp"

namespace pos {

std::string count_movement_term(std::string_view row) {
  return fmt::format("json_extract({}data, '$.reference_type') = '{}'", row, kStockCountMark);
}

std::string counts_settled_key(std::string_view business_id) {
  return fmt::format("stock_counts_settled:{}", business_id);
}

std::string count_movements_index_sql() {
  // This till's counts of a product by time (the rowid, the place each took, rides along).
  return fmt::format(
      "CREATE INDEX IF NOT EXISTS {} ON cloud_stock_adjustments(business_id, json_extract(data, '$.reference_id'), "
      "json_extract(data, '$.product_id'), json_extract(data, '$.created_at')) WHERE {};",
      kCountMovementsIndex, count_movement_term(""));
}

StoreResult<void> create_count_settles(Connection& c) {
  // A movement that has been looked at is looked at again only when what decides its correction
  // changed in place (a pull writes a row again under its id and rowid): its product, time,
  // quantity, id or kind, or, for a count, which till counted.
  std::string changed;
  for (const auto key : {"$.product_id", "$.created_at", "$.quantity_change", "$.id", "$.reference_type",
                         "$.reference_id"}) {
    changed += fmt::format(" OR json_extract(old.data, '{0}') IS NOT json_extract(new.data, '{0}')", key);
  }
  return c.execute_batch(fmt::format(
      "CREATE TABLE IF NOT EXISTS {1} (movement INTEGER PRIMARY KEY);"
      "CREATE TRIGGER IF NOT EXISTS stock_count_recheck AFTER UPDATE OF business_id, data ON "
      "cloud_stock_adjustments WHEN old.business_id IS NOT new.business_id{2} BEGIN "
      "INSERT INTO {1}(movement) VALUES (new.rowid) ON CONFLICT DO NOTHING; END;",
      count_movement_term(""), kCountRechecksTable, changed));
}

}  // namespace pos
