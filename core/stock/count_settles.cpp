/*
 * Builds the SQL text, keys and ids used to settle stock counts, and makes the table and trigger
 * that list movements to look at again. The query builders run nothing themselves; their text
 * expects the caller's bound parameters. Where a builder takes `kept`, both forms answer the same
 * question, one from the kept count keys and one from the movement documents.
 */
#include "core/stock/count_settles.hpp"

#include <fmt/core.h>

#include "core/kept/movement_keys.hpp"
#include "core/stock/adjustments.hpp"
#include "core/util/sha256.hpp"

namespace pos {

std::string count_movement_term(std::string_view row) {
  return fmt::format("json_extract({}data, '$.reference_type') = '{}'", row, kStockCountMark);
}

std::string counts_settled_key(std::string_view business_id) {
  return fmt::format("stock_counts_settled:{}", business_id);
}

// A subquery that refers to the outer movement `a`. "Before" is a smaller rowid, not an earlier
// time, and the strict < keeps a count from finding itself.
std::string own_count_before_sql(bool kept) {
  if (kept) {
    return fmt::format("SELECT 1 FROM {} k WHERE k.shop = {} AND k.till = ?2 AND k.product = "
                       "json_extract(a.data, '$.product_id') AND k.movement < a.rowid",
                       kStockCountKeys, pos::kept::number_of_bound_sql(kMovementShopNumbers));
  }
  return fmt::format("SELECT 1 FROM cloud_stock_adjustments k WHERE k.business_id = ?1 AND {} AND "
                     "json_extract(k.data, '$.reference_id') = ?2 AND json_extract(k.data, '$.product_id') = "
                     "json_extract(a.data, '$.product_id') AND k.rowid < a.rowid",
                     count_movement_term("k."));
}

std::string latest_count_sql(bool kept, bool with_fixes) {
  // Without the coalesce a count that has no reason would drop out, since NULL <> 'x' is NULL in
  // SQL.
  const std::string fixes =
      with_fixes ? std::string()
                 : fmt::format(" AND coalesce(json_extract({}data, '$.reason'), '') <> '{}'", kept ? "m." : "",
                               kReconciliationFixReason);
  if (kept) {
    // In SQLite, CROSS JOIN fixes the loop order: the keys are walked first and each movement is
    // then fetched by rowid.
    return fmt::format("SELECT k.movement, k.created, json_extract(m.data, '$.id') FROM {} k CROSS JOIN "
                       "cloud_stock_adjustments m ON m.rowid = k.movement WHERE k.shop = {} AND k.till = ?2 AND "
                       "k.product = ?3 AND k.created IS NOT NULL{} ORDER BY k.created DESC, "
                       "json_extract(m.data, '$.id') DESC LIMIT 1",
                       kStockCountKeys, pos::kept::number_of_bound_sql(kMovementShopNumbers), fixes);
  }
  // The test on ?2 keeps that parameter in the text, so both forms bind the same three values.
  return fmt::format("SELECT rowid, json_extract(data, '$.created_at'), json_extract(data, '$.id') FROM "
                     "cloud_stock_adjustments WHERE business_id = ?1 AND json_extract(data, '$.product_id') = ?3 AND "
                     "{} AND json_extract(data, '$.created_at') IS NOT NULL AND ?2 IS NOT NULL{} ORDER BY "
                     "json_extract(data, '$.created_at') DESC, json_extract(data, '$.id') DESC LIMIT 1",
                     count_movement_term(""), fixes);
}

// Each step takes the smallest till above the last one. With keys for A, A and B the rows are A,
// B, NULL; the NULL ends the recursion and the outer WHERE drops it. Without keys the first row is
// already NULL, so nothing comes back.
std::string counting_tills_sql() {
  return fmt::format("WITH RECURSIVE tills(till) AS (SELECT (SELECT min(till) FROM {0} WHERE shop = {1}) UNION ALL "
                     "SELECT (SELECT min(k.till) FROM {0} k WHERE k.shop = {1} AND k.till > tills.till) FROM tills "
                     "WHERE tills.till IS NOT NULL) SELECT till FROM tills WHERE till IS NOT NULL",
                     kStockCountKeys, kept::number_of_bound_sql(kMovementShopNumbers));
}

std::string count_correction_id(std::string_view till, std::string_view movement_id) {
  Sha256Digest d = sha256_digest(fmt::format("count_correction\n{}\n{}", till, movement_id));
  // Sets the UUID version and variant bits: 0x3c becomes 0x8c here, and 0xff becomes 0xbf in byte
  // 8. Changing these or the hashed text would give known corrections new ids.
  d[6] = static_cast<unsigned char>((d[6] & 0x0f) | 0x80);
  d[8] = static_cast<unsigned char>((d[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[d[i] >> 4];
    out += kHex[d[i] & 0x0f];
  }
  return out;
}

StoreResult<void> create_count_settles(Connection& c) {
  // A movement that has been looked at is looked at again only when what decides its correction
  // changed in place (a pull writes a row again under its id and rowid): its product, time,
  // quantity, id or kind, or, for a count, which till counted.
  std::string changed;
  for (const auto key : {"$.product_id", "$.created_at", "$.quantity_change", "$.id", "$.reference_type",
                         "$.reference_id"}) {
    // IS NOT also compares NULLs, so a key that appears or disappears counts as a change.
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
