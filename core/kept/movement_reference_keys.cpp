#include "core/kept/movement_reference_keys.hpp"

#include <algorithm>
#include <array>
#include <string>

#include <fmt/core.h>
#include <sqlite3.h>

#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_keys.hpp"

namespace pos {
namespace {

constexpr std::string_view kReferenceMovements = "cloud_stock_adjustments";
// What each movement is kept by, and the documents' index of it (the registry's key index once).
constexpr std::array<std::string_view, 2> kReferenceKeyNames = {"reference_id", "reference"};
constexpr std::array<std::string_view, 2> kReferenceIndexesBefore = {"cloud_stock_adjustments_x2", "cloud_stock_adjustments_x3"};

std::string reference_key_of(std::string_view row, std::string_view key) {
  return fmt::format("json_extract({}data, '$.{}')", row, key);
}

// What the table holds of a value: its 32 bits (`movement_reference_hash`), where its text (an id
// of 36 characters, a sale's number) was most of a narrow row. A lookup hashes its values alike.
std::string kept_reference_key(std::string_view value) { return fmt::format("pos_reference_key({})", value); }
std::string kept_reference_key_of(std::string_view row, std::string_view key) {
  return kept_reference_key(reference_key_of(row, key));
}

// Marks the triggers of this form: a store whose triggers lack it keeps its keys as text.
constexpr std::string_view kHashedKeysMark = "pos_reference_key(";

void sql_reference_key(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto key = movement_reference_hash(argv[0]);
  if (key) {
    sqlite3_result_int64(ctx, *key);
  } else {
    sqlite3_result_null(ctx);
  }
}

// The keys of the movement `row` ("new.", "old."), each where the movement holds it: a movement's
// keys are worked out from its document alone, so a trigger and a run that both reach it write
// the same rows.
std::string add_reference_keys(std::string_view row) {
  std::string sql;
  for (const auto key : kReferenceKeyNames) {
    sql += fmt::format("INSERT OR IGNORE INTO {0} (key, doc) SELECT {1}, {2}rowid WHERE {2}business_id IS NOT NULL AND "
                       "{1} IS NOT NULL;",
                       kMovementReferenceKeys, kept_reference_key_of(row, key), row);
  }
  return sql;
}

// A delete, and an update of what the keys hold, move the sorted keys' changes where the movement
// is among those of the chunk under way: a chunk read before it is read again.
std::string take_reference_keys(std::string_view row) {
  std::string sql;
  for (const auto key : kReferenceKeyNames) {
    sql += fmt::format("DELETE FROM {} WHERE key = {} AND doc = {}rowid;", kMovementReferenceKeys,
                       kept_reference_key_of(row, key), row);
  }
  return sql + kept_sorted_changed_sql(kMovementReferenceKeysReach, kReferenceKeysChunk, {fmt::format("{}rowid", row)});
}

// The keys of the movements of rowids in (?1, ?2], in the table's order.
std::string sorted_reference_keys_read() {
  std::string sql;
  for (const auto key : kReferenceKeyNames) {
    sql += fmt::format("{}SELECT {} AS key, rowid AS doc FROM {} WHERE rowid > ?1 AND rowid <= ?2 AND business_id IS NOT "
                       "NULL AND {} IS NOT NULL",
                       sql.empty() ? "" : " UNION ALL ", kept_reference_key_of("", key), kReferenceMovements,
                       reference_key_of("", key));
  }
  return fmt::format("SELECT key, doc FROM ({}) ORDER BY 1, 2", sql);
}
std::string sorted_reference_keys_write() {
  return fmt::format("INSERT OR IGNORE INTO {} (key, doc) VALUES (?1, ?2)", kMovementReferenceKeys);
}

// A store of the release that made both indexes holds every key in them: read off them, the keys
// are whole at once, and no reader walks the movements past a mark meanwhile.
std::string read_off_reference_indexes() {
  std::string sql;
  for (std::size_t n = 0; n < kReferenceKeyNames.size(); ++n) {
    const std::string key = reference_key_of("t.", kReferenceKeyNames[n]);
    sql += fmt::format("INSERT OR IGNORE INTO {} (key, doc) SELECT {}, t.rowid FROM {};", kMovementReferenceKeys,
                       kept_reference_key(key), keyed_documents_off_index_sql(kReferenceMovements, kReferenceIndexesBefore[n], key));
  }
  return sql;
}

}  // namespace

StoreResult<void> create_movement_reference_keys(Connection& c) {
  // Keys kept as their text (the form before): the parts go, so the open makes them again from the
  // documents as on a store that never had them.
  auto text_keys = c.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name = "
                               "'movement_reference_keys_insert' AND instr(sql, ?1) = 0",
                               {std::string(kHashedKeysMark)});
  if (!text_keys) return std::unexpected(text_keys.error());
  if (*text_keys > 0) {
    if (auto r = c.execute_batch("DROP TRIGGER IF EXISTS movement_reference_keys_insert;"
                                 "DROP TRIGGER IF EXISTS movement_reference_keys_delete;"
                                 "DROP TRIGGER IF EXISTS movement_reference_keys_update;"
                                 "DROP TABLE IF EXISTS movement_reference_keys;");
        !r) {
      return r;
    }
  }
  static const std::string read_off = read_off_reference_indexes();
  // The reach's table before the triggers that name it; a build begun at nought leaves its keys to
  // the steps after its runs, one under way (begun before the reach) writes them in its runs.
  if (auto r = c.execute_batch(kept_sorted_reach_schema(kMovementReferenceKeysReach)); !r) return r;
  if (auto r = open_kept_keys_rows(c, kMovementReferenceKeys, kMovementReferenceKeysBuild, kReferenceIndexesBefore,
                                   read_off);
      !r) {
    return r;
  }
  return begin_kept_sorted_rows(c, kMovementReferenceKeysBuild, kMovementReferenceKeysReach);
}

const MovementReferenceForm& movement_reference_form() {
  // An update rewrites the keys only when what they hold changed (a sale's movement written again
  // by a pull as it is leaves them).
  static const MovementReferenceForm form = [] {
    std::string changed = "old.rowid IS NOT new.rowid OR old.business_id IS NOT new.business_id";
    for (const auto key : kReferenceKeyNames) {
      changed += fmt::format(" OR {} IS NOT {}", reference_key_of("old.", key), reference_key_of("new.", key));
    }
    return MovementReferenceForm{add_reference_keys("{row}."), take_reference_keys("{row}."), changed};
  }();
  return form;
}

StoreResult<void> run_movement_reference_keys_build(Connection& c, std::int64_t from, std::int64_t to) {
  auto sorted_later = kept_sorted_rows_left(c, movement_reference_keys_sorted());
  if (!sorted_later) return std::unexpected(sorted_later.error());
  if (*sorted_later) return {};
  // What a trigger kept already is written again the same.
  for (const auto key : kReferenceKeyNames) {
    auto r = c.execute(fmt::format("INSERT OR IGNORE INTO {0} (key, doc) SELECT {3}, rowid FROM {1} WHERE rowid > ?1 "
                                   "AND rowid <= ?2 AND business_id IS NOT NULL AND {2} IS NOT NULL",
                                   kMovementReferenceKeys, kReferenceMovements, reference_key_of("", key),
                                   kept_reference_key_of("", key)),
                       {from, to});
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

const KeptSortedRows& movement_reference_keys_sorted() {
  static const KeptSortedRows sorted{.reach_table = kMovementReferenceKeysReach,
                                     .read_sql = sorted_reference_keys_read,
                                     .write_sql = sorted_reference_keys_write,
                                     .chunk_rowids = kReferenceKeysChunk};
  return sorted;
}

std::string movement_reference_docs_sql(std::string_view values) {
  std::string keys;
  for (std::size_t from = 0; from <= values.size();) {
    const std::size_t to = std::min(values.find(',', from), values.size());
    if (!keys.empty()) keys += ", ";
    keys += movement_reference_key_sql(values.substr(from, to - from));
    from = to + 1;
  }
  return fmt::format("SELECT k.doc FROM {0} AS k WHERE k.key IN ({1}) UNION ALL SELECT d.rowid FROM {2} AS d WHERE "
                     "d.rowid > {3}",
                     kMovementReferenceKeys, keys, kReferenceMovements,
                     kept_rows_reach_sql(kMovementReferenceKeysBuild, kMovementReferenceKeysReach));
}

std::string movement_reference_key_sql(std::string_view value) {
  const auto first = value.find_first_not_of(' ');
  const auto last = value.find_last_not_of(' ');
  return kept_reference_key(first == std::string_view::npos ? value : value.substr(first, last - first + 1));
}

std::optional<std::int32_t> movement_reference_hash(sqlite3_value* value) {
  // FNV-1a over the value's type and bytes; a number by its value as a double, as SQLite compares
  // an integer with a real, and zero of either sign alike.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  const auto mix = [&](const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;
  };
  switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
      return std::nullopt;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: {
      double d = sqlite3_value_double(value);
      if (d == 0) d = 0;
      mix("n", 1);
      mix(&d, sizeof d);
      break;
    }
    case SQLITE_TEXT: {
      const auto* p = sqlite3_value_text(value);
      mix("t", 1);
      if (p) mix(p, static_cast<std::size_t>(sqlite3_value_bytes(value)));
      break;
    }
    default: {
      const auto* p = sqlite3_value_blob(value);
      mix("b", 1);
      if (p) mix(p, static_cast<std::size_t>(sqlite3_value_bytes(value)));
    }
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(h ^ (h >> 32)));
}

int register_movement_reference_functions(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  return sqlite3_create_function_v2(db, "pos_reference_key", 1, kFlags, nullptr, sql_reference_key, nullptr, nullptr,
                                    nullptr);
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
