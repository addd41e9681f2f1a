#include "core/stock/count_settles.hpp"

#include <fmt/core.h>

#include "core/kept/movement_keys.hpp"
#include "core/stock/adjustments.hpp"

namespace pos {

std::string count_movement_term(std::string_view row) {
  return fmt::format("json_extract({}data, '$.reference_type') = '{}'", row, kStockCountMark);
}

std::string counts_settled_key(std::string_view business_id) {
  return fmt::format("stock_counts_settled:{}", business_id);
}

std::string first_count_after_sql(bool kept) {
  if (kept) {
    return fmt::format("SELECT k.movement FROM {} k WHERE k.shop = {} AND k.till = ?2 AND k.product = "
                       "json_extract(a.data, '$.product_id') AND k.created > json_extract(a.data, '$.created_at') AND "
                       "k.movement < a.rowid ORDER BY k.created, k.movement LIMIT 1",
                       kStockCountKeys, kMovementKeyShopOfFirst);
  }
  return fmt::format("SELECT k.rowid FROM cloud_stock_adjustments k WHERE k.business_id = ?1 AND {} AND "
                     "json_extract(k.data, '$.reference_id') = ?2 AND json_extract(k.data, '$.product_id') = "
                     "json_extract(a.data, '$.product_id') AND json_extract(k.data, '$.created_at') > "
                     "json_extract(a.data, '$.created_at') AND k.rowid < a.rowid ORDER BY json_extract(k.data, "
                     "'$.created_at'), k.rowid LIMIT 1",
                     count_movement_term("k."));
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
