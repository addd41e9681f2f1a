#pragma once
// A store as this program wrote it before the stock movements' kept keys (core/kept/movement_keys.hpp):
// their tables, triggers and build gone, and with `indexes` the two indexes on the documents they
// replace. Written whatever the store holds, so a test of the keys runs on the code before them too.
#include <string>

namespace pos::test {

inline std::string movement_keys_before_sql(bool indexes) {
  std::string sql =
      "DROP TRIGGER IF EXISTS movement_keys_insert; DROP TRIGGER IF EXISTS movement_keys_delete; "
      "DROP TRIGGER IF EXISTS movement_keys_update; DROP TABLE IF EXISTS movement_change_keys; "
      "DROP TABLE IF EXISTS stock_count_keys; DROP TABLE IF EXISTS movement_key_shops; "
      "DELETE FROM kept_builds WHERE name = 'movement keys';";
  if (indexes) {
    sql +=
        "CREATE INDEX IF NOT EXISTS cloud_stock_adjustments_by_change ON cloud_stock_adjustments(business_id, "
        "coalesce(CAST(json_extract(data, '$.quantity_change') AS REAL), 0), id, json_extract(data, '$.created_at')) "
        "WHERE id IS NOT NULL;"
        "CREATE INDEX IF NOT EXISTS cloud_stock_adjustments_counts ON cloud_stock_adjustments(business_id, "
        "json_extract(data, '$.reference_id'), json_extract(data, '$.product_id'), json_extract(data, '$.created_at')) "
        "WHERE json_extract(data, '$.reference_type') = 'stock_count';";
  }
  return sql;
}

}  // namespace pos::test
