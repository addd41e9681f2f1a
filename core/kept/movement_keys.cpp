#include "core/kept/movement_keys.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <date/date.h>
#include <fmt/core.h>

#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_numbers_of.hpp"
#include "core/kept/kept_put_away.hpp"
#include "core/kept/kept_engine.hpp"
#include "core/lists/catalogue_pages.hpp"
#include "core/stock/count_settles.hpp"

namespace pos {
namespace {

// What a store of an earlier version holds in their place: the two indexes on the documents, one
// of the changes largest first before them, and the build that made the two.
constexpr std::array<std::string_view, 3> kIndexesBefore = {
    "cloud_stock_adjustments_by_change", "cloud_stock_adjustments_counts", "cloud_stock_adjustments_by_change_desc"};
constexpr std::string_view kBuildBefore = "movement indexes";


std::string drop_before_sql() {
  std::string sql;
  for (const auto name : kIndexesBefore) sql += fmt::format("DROP INDEX IF EXISTS {};", name);
  return sql + fmt::format("DELETE FROM kept_builds WHERE name = '{}';", kBuildBefore);
}

// How many of those the store still holds.
StoreResult<std::int64_t> count_before(Connection& c) {
  std::string names;
  for (const auto name : kIndexesBefore) names += fmt::format("{}'{}'", names.empty() ? "" : ", ", name);
  return c.query_int(fmt::format("SELECT (SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN ({})) + "
                                 "(SELECT count(*) FROM kept_builds WHERE name = ?1)",
                                 names),
                     {std::string(kBuildBefore)});
}

const std::vector<std::string>& key_triggers() {
  static const std::vector<std::string> names = {"movement_keys_insert", "movement_keys_delete", "movement_keys_update"};
  return names;
}

const std::vector<std::string>& key_tables() {
  static const std::vector<std::string> names = {std::string(kMovementChangeKeys), std::string(kStockCountKeys),
                                                 std::string(kMovementKeyShops)};
  return names;
}

// The change the sorts order by, of the movement `row` ("new.", "old.", "m."): the documents' own
// text of it with the row named.
std::string change_of(std::string_view row) {
  std::string sql = POS_MOVEMENT_CHANGE_SQL;
  const std::string_view plain = "json_extract(data";
  sql.replace(sql.find(plain), plain.size(), fmt::format("json_extract({}data", row));
  return sql;
}

std::string field_of(std::string_view row, std::string_view key) {
  return fmt::format("json_extract({}data, '$.{}')", row, key);
}

std::string shop_of(std::string_view row) {
  return kept::number_of_sql(kMovementShopNumbers, {fmt::format("{}business_id", row)});
}

// The movement's keys as SELECTs over the row `row`, to which a caller adds its conditions: the
// change key of a movement with an id, the count key of a count.
std::string change_key_select(std::string_view row) {
  return fmt::format("SELECT {}, {}, pos_id_key({}id), {}rowid, {}", shop_of(row), change_of(row), row, row,
                     fmt::format(kMovementKeyDay, field_of(row, "created_at")));
}
std::string count_key_select(std::string_view row) {
  return fmt::format("SELECT {}rowid, {}, {}, {}, {}", row, shop_of(row), field_of(row, "reference_id"),
                     field_of(row, "product_id"), field_of(row, "created_at"));
}
constexpr std::string_view kChangeKeyColumns = "(shop, change, id, movement, day)";
constexpr std::string_view kCountKeyColumns = "(movement, shop, till, product, created)";

// The change keys' day column, declared by its form (kMovementKeyDay's numbers of days), which
// tells these keys from those that held the day's digits.
constexpr std::string_view kDayColumnType = "DAYS INTEGER";

// Keyed in the change sorts' order, so a page walks the keys of its business from its offset; the
// rowid beside them finds the documents, and the day settles a period but on its bounds' own days.
// A movement's keys are worked out from its document alone, so where a trigger and a run both
// reach a movement they write the same row. The id is held as its shaped key (order_keys.hpp),
// declared ID_KEY BLOB, which tells these keys from those of the order keys before them.
std::string keys_schema() {
  return fmt::format(
      "{0}"
      "CREATE TABLE IF NOT EXISTS {1} (shop INTEGER NOT NULL, change REAL NOT NULL, id ID_KEY BLOB NOT NULL, movement "
      "INTEGER NOT NULL, day {3}, PRIMARY KEY (shop, change, id)) WITHOUT ROWID;"
      // Untyped, so a value compares with the documents' as the documents' own values do.
      "CREATE TABLE IF NOT EXISTS {2} (movement INTEGER PRIMARY KEY, shop INTEGER NOT NULL, till, product, created);"
      "CREATE INDEX IF NOT EXISTS stock_count_keys_by_product ON {2}(shop, till, product, created);",
      kept::numbers_table_sql(kMovementShopNumbers), kMovementChangeKeys, kStockCountKeys, kDayColumnType);
}

// The keys of the movement `row` where it has a business; the business numbered first.
std::string add_keys(std::string_view row) {
  const std::string business = fmt::format("{}business_id", row);
  return fmt::format("{0}"
                     "INSERT OR IGNORE INTO {2} {3} {4} WHERE {1}business_id IS NOT NULL AND {1}id IS NOT NULL;"
                     "INSERT OR REPLACE INTO {5} {6} {7} WHERE {1}business_id IS NOT NULL AND {8};",
                     kept::give_number_sql(kMovementShopNumbers, {business}, business + " IS NOT NULL",
                                           kept::Unnumbered::no_row),
                     row, kMovementChangeKeys, kChangeKeyColumns, change_key_select(row),
                     kStockCountKeys, kCountKeyColumns, count_key_select(row), count_movement_term(row));
}

std::string take_keys(std::string_view row) {
  return fmt::format("DELETE FROM {0} WHERE shop = {1} AND change = {2} AND id = pos_id_key({3}id);"
                     "DELETE FROM {4} WHERE movement = {3}rowid;",
                     kMovementChangeKeys, shop_of(row), change_of(row), row, kStockCountKeys);
}

// One trigger per kind of write, so a sale's movement pays for one; an update rewrites the keys
// only when what they hold changed (a pull writing a movement again as it is leaves them). A
// delete or such an update moves the sorted change keys' changes (a chunk read before it is read
// again).
std::string keys_triggers() {
  std::string changed = "old.rowid IS NOT new.rowid OR old.business_id IS NOT new.business_id OR old.id IS NOT new.id";
  changed += fmt::format(" OR {} IS NOT {}", change_of("old."), change_of("new."));
  changed += fmt::format(" OR ({}) IS NOT ({})", count_movement_term("old."), count_movement_term("new."));
  for (const auto key : {"created_at", "reference_id", "product_id"}) {
    changed += fmt::format(" OR {} IS NOT {}", field_of("old.", key), field_of("new.", key));
  }
  return fmt::format(
      "CREATE TRIGGER IF NOT EXISTS movement_keys_insert AFTER INSERT ON cloud_stock_adjustments WHEN new.business_id "
      "IS NOT NULL BEGIN {0} END;"
      "CREATE TRIGGER IF NOT EXISTS movement_keys_delete AFTER DELETE ON cloud_stock_adjustments WHEN old.business_id "
      "IS NOT NULL BEGIN {1} {3} END;"
      "CREATE TRIGGER IF NOT EXISTS movement_keys_update AFTER UPDATE ON cloud_stock_adjustments WHEN {2} BEGIN {1} {0} "
      "{4} END;",
      add_keys("new."), take_keys("old."), changed,
      kept_sorted_changed_sql(kMovementChangeKeysReach, kChangeKeysChunk, {"old.rowid"}),
      kept_sorted_changed_sql(kMovementChangeKeysReach, kChangeKeysChunk, {"old.rowid", "new.rowid"}));
}

// The change keys of the movements of rowids in (?1, ?2], in the keys' order.
std::string sorted_change_keys_read() {
  return fmt::format("{} FROM cloud_stock_adjustments AS m WHERE m.rowid > ?1 AND m.rowid <= ?2 AND m.business_id IS "
                     "NOT NULL AND m.id IS NOT NULL ORDER BY 1, 2, 3",
                     change_key_select("m."));
}
std::string sorted_change_keys_write() {
  return fmt::format("INSERT OR IGNORE INTO {} {} VALUES (?1, ?2, ?3, ?4, ?5)", kMovementChangeKeys, kChangeKeyColumns);
}

std::vector<std::string> key_objects() {
  std::vector<std::string> names = key_tables();
  names.insert(names.end(), key_triggers().begin(), key_triggers().end());
  names.emplace_back("stock_count_keys_by_product");
  return names;
}

// The day number kMovementKeyDay gives a time beginning with `text`'s first ten characters; none
// when they are not a day of the calendar.
std::optional<std::int64_t> day_number(std::string_view text) {
  if (text.size() < 10) return std::nullopt;
  std::array<int, 3> parts = {0, 0, 0};
  for (std::size_t i = 0, part = 0; i < 10; ++i) {
    const char ch = text[i];
    if (i == 4 || i == 7) {
      if (ch != '-') return std::nullopt;
      ++part;
      continue;
    }
    if (ch < '0' || ch > '9') return std::nullopt;
    parts[part] = parts[part] * 10 + (ch - '0');
  }
  const date::year_month_day day{date::year{parts[0]}, date::month{static_cast<unsigned>(parts[1])},
                                 date::day{static_cast<unsigned>(parts[2])}};
  if (!day.ok()) return std::nullopt;
  return date::sys_days(day).time_since_epoch().count();
}

// Whether the change keys hold the ids as their shaped keys and the days as their numbers; a store
// of the order keys' form, or of the days' digits, makes them again.
StoreResult<bool> change_keys_shaped(Connection& c) {
  auto n = c.query_int(fmt::format("SELECT count(*) FROM sqlite_master WHERE name = '{}' AND sql LIKE '%ID_KEY BLOB%' "
                                   "AND sql LIKE '%day {}%'",
                                   kMovementChangeKeys, kDayColumnType));
  if (!n) return std::unexpected(n.error());
  return *n > 0;
}

}  // namespace

StoreResult<void> create_movement_keys(Connection& c) {
  auto present = kept_objects_present(c, key_objects());
  if (!present) return std::unexpected(present.error());
  if (*present) {
    auto shaped = change_keys_shaped(c);
    if (!shaped) return std::unexpected(shaped.error());
    *present = *shaped;
  }
  // Triggers of a form before (moving no reach, or moving it at every write) are made again in
  // place, the keys kept.
  auto reach = kept_sorted_reach_kept(c, kMovementChangeKeysReach, kChangeKeysChunk,
                                      {"movement_keys_delete", "movement_keys_update"});
  if (!reach) return std::unexpected(reach.error());
  // A store of this form is not written at all: one opened over a read-only file must open.
  auto before = count_before(c);
  if (!before) return std::unexpected(before.error());
  if (*present && *reach && *before == 0) return {};
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = c.execute_batch(drop_before_sql()); !r) return r;
  if (!*present) {
    const std::string reach_schema = fmt::format("DROP TABLE IF EXISTS {};{}", kMovementChangeKeysReach,
                                                 kept_sorted_reach_schema(kMovementChangeKeysReach));
    // New, or missing a part: made empty with the triggers on and filled in the background.
    if (auto r = put_away_kept_tables(c, {kMovementChangeKeys, kStockCountKeys}); !r) return r;
    for (const std::string& batch :
         {drop_kept_objects_sql(key_triggers(), key_tables()), reach_schema, keys_schema(), keys_triggers()}) {
      if (auto r = c.execute_batch(batch); !r) return r;
    }
    if (auto r = start_kept_build(c, kMovementKeysBuild); !r) return r;
    if (auto r = begin_kept_sorted_rows(c, kMovementKeysBuild, kMovementChangeKeysReach); !r) return r;
  } else if (!*reach) {
    // A form before: the same keys, the triggers made again with the reach's table (no row: a
    // build under way goes on writing its change keys in its runs). A reach under way is kept.
    std::string triggers;
    for (const auto& name : key_triggers()) triggers += fmt::format("DROP TRIGGER IF EXISTS {};", name);
    triggers += kept_sorted_reach_schema(kMovementChangeKeysReach);
    if (auto r = c.execute_batch(triggers + keys_triggers()); !r) return r;
  }
  return tx->commit();
}

StoreResult<void> run_movement_keys_build(Connection& c, std::int64_t from, std::int64_t to) {
  // What a trigger kept already is written again the same; a movement's business numbered first.
  constexpr std::string_view range = "m.rowid > ?1 AND m.rowid <= ?2 AND m.business_id IS NOT NULL";
  // A build begun with the sorted keys' reach leaves its change keys to the steps after its runs.
  auto sorted_later = kept_sorted_rows_left(c, movement_change_keys_sorted());
  if (!sorted_later) return std::unexpected(sorted_later.error());
  for (const std::string& sql :
       {kept::give_numbers_of_sql(kMovementShopNumbers, {"m.business_id"},
                                  fmt::format("FROM cloud_stock_adjustments AS m WHERE {}", range)),
        *sorted_later
            ? std::string()
            : fmt::format("INSERT OR IGNORE INTO {} {} {} FROM cloud_stock_adjustments AS m WHERE {} AND m.id IS NOT NULL",
                          kMovementChangeKeys, kChangeKeyColumns, change_key_select("m."), range),
        fmt::format("INSERT OR REPLACE INTO {} {} {} FROM cloud_stock_adjustments AS m WHERE {} AND {}", kStockCountKeys,
                    kCountKeyColumns, count_key_select("m."), range, count_movement_term("m."))}) {
    if (sql.empty()) continue;
    if (auto r = c.execute(sql, {from, to}); !r) return std::unexpected(r.error());
  }
  return {};
}

const KeptSortedRows& movement_change_keys_sorted() {
  // At a million sales' 4.6 million movements, a chunk of 500,000 read sorted in 1.6-2.7 s on a
  // reader (29.5 MB), then written 0.8 us a key and committed 0.3 us a key, where their runs wrote
  // 10 us a key and committed 3 us a key.
  static const KeptSortedRows sorted{.reach_table = kMovementChangeKeysReach,
                                     .read_sql = sorted_change_keys_read,
                                     .write_sql = sorted_change_keys_write,
                                     .chunk_rowids = kChangeKeysChunk};
  return sorted;
}

std::string movement_keys_period_sql(const LocalTimeSides& sides, WhereClause& w) {
  const std::string time = "(SELECT json_extract(m.data, '$.created_at') FROM cloud_stock_adjustments AS m WHERE "
                           "m.rowid = movement)";
  // The key's day as its time's first ten characters.
  const std::string day_text = "date(day + 2440587.5)";
  std::string sql;
  for (const auto& [side, upper] : {std::pair{&sides.from, false}, std::pair{&sides.to, true}}) {
    if (!*side) continue;
    const std::string& text = (*side)->text;
    const auto p = add_param(w, text);
    if (!(*side)->instant) {
      const std::string op = upper ? "<=" : ">=";
      sql += fmt::format(" AND CASE WHEN day IS NULL THEN substr({0}, 1, 10) {1} {2} ELSE {3} {1} {2} END", time, op, p,
                         day_text);
      continue;
    }
    const std::string op = !upper ? ">=" : (*side)->inclusive ? "<=" : "<";
    // A time of another day than the instant's compares as that day does; one of the same day (or
    // without a day) is read from its document.
    const auto day = day_number(text);
    if (!day) {
      sql += fmt::format(" AND {} {} {}", time, op, p);
      continue;
    }
    sql += fmt::format(" AND (day {0} {1} OR ((day = {1} OR day IS NULL) AND {2} {3} {4}))", upper ? "<" : ">", *day,
                       time, op, p);
  }
  return sql;
}

StoreResult<bool> movement_keys_whole(Connection& c) {
  // Its runs whole, its change keys may still be made in their order.
  auto state = kept_rows_state(c, kMovementKeysBuild);
  if (!state) return std::unexpected(state.error());
  return state->whole;
}

}  // namespace pos
