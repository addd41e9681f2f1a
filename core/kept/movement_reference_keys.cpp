#include "core/kept/movement_reference_keys.hpp"

#include <array>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_schema.hpp"

namespace pos {
namespace {

constexpr std::string_view kReferenceMovements = "cloud_stock_adjustments";
// What each movement is kept by, and the documents' index of it (the registry's key index once).
constexpr std::array<std::string_view, 2> kReferenceKeyNames = {"reference_id", "reference"};
constexpr std::array<std::string_view, 2> kReferenceIndexesBefore = {"cloud_stock_adjustments_x2", "cloud_stock_adjustments_x3"};

const std::vector<std::string>& reference_key_triggers() {
  static const std::vector<std::string> names = {"movement_reference_keys_insert", "movement_reference_keys_delete",
                                                 "movement_reference_keys_update"};
  return names;
}

std::vector<std::string> reference_key_objects() {
  std::vector<std::string> names = {std::string(kMovementReferenceKeys)};
  names.insert(names.end(), reference_key_triggers().begin(), reference_key_triggers().end());
  return names;
}

std::string reference_key_of(std::string_view row, std::string_view key) {
  return fmt::format("json_extract({}data, '$.{}')", row, key);
}

// The untyped key first, so a value compares with the documents' as their own values do; the
// rowid last.
std::string reference_keys_schema() {
  return fmt::format("CREATE TABLE IF NOT EXISTS {} (key NOT NULL, doc INTEGER NOT NULL, PRIMARY KEY (key, doc)) "
                     "WITHOUT ROWID;",
                     kMovementReferenceKeys);
}

// The keys of the movement `row` ("new.", "old."), each where the movement holds it: a movement's
// keys are worked out from its document alone, so a trigger and a run that both reach it write
// the same rows.
std::string add_reference_keys(std::string_view row) {
  std::string sql;
  for (const auto key : kReferenceKeyNames) {
    sql += fmt::format("INSERT OR IGNORE INTO {0} (key, doc) SELECT {1}, {2}rowid WHERE {2}business_id IS NOT NULL AND "
                       "{1} IS NOT NULL;",
                       kMovementReferenceKeys, reference_key_of(row, key), row);
  }
  return sql;
}

std::string take_reference_keys(std::string_view row) {
  std::string sql;
  for (const auto key : kReferenceKeyNames) {
    sql += fmt::format("DELETE FROM {} WHERE key = {} AND doc = {}rowid;", kMovementReferenceKeys, reference_key_of(row, key), row);
  }
  return sql;
}

// An update rewrites the keys only when what they hold changed (a sale's movement written again
// by a pull as it is leaves them).
std::string reference_keys_triggers() {
  std::string changed = "old.rowid IS NOT new.rowid OR old.business_id IS NOT new.business_id";
  for (const auto key : kReferenceKeyNames) changed += fmt::format(" OR {} IS NOT {}", reference_key_of("old.", key), reference_key_of("new.", key));
  return fmt::format(
      "CREATE TRIGGER IF NOT EXISTS movement_reference_keys_insert AFTER INSERT ON {0} WHEN new.business_id IS NOT "
      "NULL BEGIN {1} END;"
      "CREATE TRIGGER IF NOT EXISTS movement_reference_keys_delete AFTER DELETE ON {0} WHEN old.business_id IS NOT "
      "NULL BEGIN {2} END;"
      "CREATE TRIGGER IF NOT EXISTS movement_reference_keys_update AFTER UPDATE ON {0} WHEN {3} BEGIN {2} {1} END;",
      kReferenceMovements, add_reference_keys("new."), take_reference_keys("old."), changed);
}

// How many of the indexes the keys replace the store holds.
StoreResult<std::int64_t> reference_indexes_before(Connection& c) {
  return c.query_int(fmt::format("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN ('{}', '{}')",
                                 kReferenceIndexesBefore[0], kReferenceIndexesBefore[1]));
}

}  // namespace

StoreResult<void> create_movement_reference_keys(Connection& c) {
  auto present = kept_objects_present(c, reference_key_objects());
  if (!present) return std::unexpected(present.error());
  auto before = reference_indexes_before(c);
  if (!before) return std::unexpected(before.error());
  // A store of this form is not written at all: one opened over a read-only file must open.
  if (*present && *before == 0) return {};
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  if (!*present) {
    // Made again from nothing, a part missing, the table is dropped.
    for (const std::string& batch : {drop_kept_objects_sql(reference_key_triggers(), {std::string(kMovementReferenceKeys)}),
                                     reference_keys_schema(), reference_keys_triggers()}) {
      if (auto r = c.execute_batch(batch); !r) return r;
    }
    if (*before == static_cast<std::int64_t>(kReferenceIndexesBefore.size())) {
      // A store of the release that made both indexes holds every key in them: read off them, the
      // keys are whole at once, and no reader walks the movements past a mark meanwhile. An index
      // sorts a business's rows without the key first, and every key (a number, a text, ...) at or
      // above minus infinity: only the rows that hold one are read.
      for (std::size_t n = 0; n < kReferenceKeyNames.size(); ++n) {
        const std::string key = reference_key_of("t.", kReferenceKeyNames[n]);
        const std::string fill = fmt::format(
            "INSERT OR IGNORE INTO {0} (key, doc) SELECT {3}, t.rowid FROM (SELECT DISTINCT business_id FROM {1} "
            "INDEXED BY {2} WHERE business_id IS NOT NULL) AS b JOIN {1} AS t INDEXED BY {2} ON t.business_id = "
            "b.business_id AND {3} >= -9e999;",
            kMovementReferenceKeys, kReferenceMovements, kReferenceIndexesBefore[n], key);
        if (auto r = c.execute_batch(fill); !r) return r;
      }
      if (auto r = c.execute("INSERT OR REPLACE INTO kept_builds (name, mark, whole) VALUES (?1, 0, 1)",
                             {std::string(kMovementReferenceKeysBuild)});
          !r) {
        return std::unexpected(r.error());
      }
    } else if (auto r = start_kept_build(c, kMovementReferenceKeysBuild); !r) {
      return r;
    }
  }
  for (const auto name : kReferenceIndexesBefore) {
    if (auto r = c.execute_batch(fmt::format("DROP INDEX IF EXISTS {};", name)); !r) return r;
  }
  return tx->commit();
}

StoreResult<void> run_movement_reference_keys_build(Connection& c, std::int64_t from, std::int64_t to) {
  // What a trigger kept already is written again the same.
  for (const auto key : kReferenceKeyNames) {
    auto r = c.execute(fmt::format("INSERT OR IGNORE INTO {0} (key, doc) SELECT {2}, rowid FROM {1} WHERE rowid > ?1 "
                                   "AND rowid <= ?2 AND business_id IS NOT NULL AND {2} IS NOT NULL",
                                   kMovementReferenceKeys, kReferenceMovements, reference_key_of("", key)),
                       {from, to});
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

std::string movement_reference_docs_sql(std::string_view values) {
  return fmt::format("SELECT k.doc FROM {0} AS k WHERE k.key IN ({1}) UNION ALL SELECT d.rowid FROM {2} AS d WHERE "
                     "d.rowid > {3}",
                     kMovementReferenceKeys, values, kReferenceMovements, kept_build_reach_sql(kMovementReferenceKeysBuild));
}

bool movement_index_before_keys(std::string_view name) {
  return name == kReferenceIndexesBefore[0] || name == kReferenceIndexesBefore[1];
}

bool movement_index_shape_kept(std::string_view name, std::string_view made) {
  return name == "cloud_stock_adjustments_l0" &&
         made == "CREATE INDEX \"cloud_stock_adjustments_l0\" ON \"cloud_stock_adjustments\"(business_id, "
                 "json_extract(data, '$.product_id'), json_extract(data, '$.adjustment_type'), json_extract(data, "
                 "'$.quantity_change'))";
}

std::string_view movement_index_standing_in(std::string_view name) {
  // The list index began with the time: its entries are the index by time's, in that order.
  return name == "cloud_stock_adjustments_x1" ? std::string_view("cloud_stock_adjustments_l1") : std::string_view();
}

}  // namespace pos
