#include "core/store/store.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <tuple>
#include <utility>

#include <fmt/core.h>

#include "core/kept/journal_figures.hpp"
#include "core/kept/till_cash_lines.hpp"
#include "core/kept/plan_kept_figures.hpp"
#include "core/lists/catalogue_pages.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/kept/customer_balances.hpp"
#include "core/kept/sale_fact_store.hpp"
#include "core/kept/sale_fact_products.hpp"
#include "core/kept/sale_fact_figures.hpp"
#include "core/kept/sale_day_figures.hpp"
#include "core/stock/count_settles.hpp"
#include "core/store/gram_tokenizer.hpp"
#include "core/kept/list_rows.hpp"
#include "core/store/meta.hpp"
#include "core/kept/movement_figures.hpp"
#include "core/store/page_cache.hpp"
#include "core/store/registry.hpp"
#include "core/kept/sales_list_facts.hpp"
#include "core/store/sql_functions.hpp"
#include "core/store/sqlite_setup.hpp"
#include "core/kept/movement_texts.hpp"
#include "core/kept/product_pick_lists.hpp"
#include "core/store/order_indexes.hpp"
#include "core/kept/text_suffixes.hpp"
#include "core/store/wal_writes.hpp"
#include "core/util/files.hpp"
#include "core/util/log.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

StoreError sqlite_error(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return StoreError{StoreError::Kind::Sqlite, msg ? msg : sqlite3_errstr(rc), rc};
}

const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!valid_utf8(s)) return std::nullopt;
  return s;
}

// The queues' columns. Their checks are comparisons joined by OR, not `IN (...)` lists: for a list
// of three or more values SQLite builds a temporary b-tree each time the check runs, which cost
// every outbox entry and job written about 45 k instructions. Same meaning: a NULL passes either
// form (the columns are NOT NULL) and both compare with the column's binary collation.
constexpr std::string_view kOutboxColumns = R"((
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  created_at TEXT NOT NULL,
  group_id TEXT NOT NULL,
  user_id TEXT,
  business_id TEXT,
  table_name TEXT NOT NULL,
  op TEXT NOT NULL CHECK (op = 'INSERT' OR op = 'UPDATE' OR op = 'DELETE'),
  row_id TEXT NOT NULL,
  data TEXT,
  changed TEXT,
  status TEXT NOT NULL DEFAULT 'pending' CHECK (status = 'pending' OR status = 'failed' OR status = 'done'),
  attempts INTEGER NOT NULL DEFAULT 0,
  error TEXT,
  pushed_at TEXT,
  label TEXT,
  retry_since TEXT,
  retries INTEGER NOT NULL DEFAULT 0
))";

constexpr std::string_view kJobsColumns = R"((
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  created_at TEXT NOT NULL,
  business_id TEXT,
  kind TEXT NOT NULL,
  payload TEXT NOT NULL,
  depends_on TEXT NOT NULL DEFAULT '[]',
  status TEXT NOT NULL DEFAULT 'pending' CHECK (status = 'pending' OR status = 'failed' OR status = 'done'),
  attempts INTEGER NOT NULL DEFAULT 0,
  error TEXT,
  done_at TEXT,
  label TEXT,
  dedupe TEXT UNIQUE,
  handed_at TEXT,
  falls_with INTEGER
))";

constexpr std::string_view kFixedBatch1 = R"(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS outbox {0};
CREATE INDEX IF NOT EXISTS outbox_status ON outbox(status, id);
CREATE INDEX IF NOT EXISTS outbox_row ON outbox(table_name, row_id, status) WHERE status IN ('pending', 'failed');
CREATE TABLE IF NOT EXISTS outbox_conditions (
  entry_id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  column_name TEXT NOT NULL,
  value TEXT,
  refusal TEXT NOT NULL,
  refused INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS held_sales (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL,
  created_at TEXT NOT NULL,
  name TEXT NOT NULL,
  total REAL NOT NULL,
  data TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS print_jobs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  created_at TEXT NOT NULL,
  kind TEXT NOT NULL,
  target TEXT NOT NULL,
  reference TEXT,
  status TEXT NOT NULL,
  error TEXT
);
)";

constexpr std::string_view kFixedBatch2 = R"(
CREATE TABLE IF NOT EXISTS jobs {0};
CREATE INDEX IF NOT EXISTS jobs_status ON jobs(status, id);
)";

constexpr std::string_view kFixedBatch3 = R"(
CREATE TABLE IF NOT EXISTS till_movements (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL,
  session_id TEXT,
  created_at TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('in', 'out')),
  amount REAL NOT NULL,
  reason TEXT NOT NULL,
  expense_id TEXT,
  by_name TEXT
);
CREATE INDEX IF NOT EXISTS till_movements_session ON till_movements(session_id);
CREATE TABLE IF NOT EXISTS drawer_events (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL,
  session_id TEXT,
  created_at TEXT NOT NULL,
  reason TEXT NOT NULL,
  transaction_id TEXT,
  by_name TEXT
);
CREATE INDEX IF NOT EXISTS drawer_events_session ON drawer_events(session_id);
)";

constexpr std::string_view kPragmas =
    "PRAGMA journal_mode = WAL;PRAGMA synchronous = FULL;PRAGMA foreign_keys = ON;"
    "PRAGMA busy_timeout = 5000;PRAGMA temp_store = MEMORY;PRAGMA cache_size = -65536;";

// Columns added to tables after stores were made without them (the mirror tables are made with
// none of their own: a new store gets these the same way).
constexpr struct {
  std::string_view table, column, definition;
} kAddedColumns[] = {
    {"outbox", "retry_since", "TEXT"},
    {"outbox", "retries", "INTEGER NOT NULL DEFAULT 0"},
    // A product's stock figure moved here since its document was last written (product_stock.hpp).
    {"cloud_products", "local_stock", "TEXT"},
    // When the job runner last took the job to send it; null while it was never sent (jobs.hpp).
    {"jobs", "handed_at", "TEXT"},
    // The queued change whose refusal by the cloud ends the job too (push_conditions.hpp).
    {"jobs", "falls_with", "INTEGER"},
};

StoreResult<void> add_missing_columns(Connection& c) {
  for (const auto& a : kAddedColumns) {
    auto n = c.query_int("SELECT count(*) FROM pragma_table_info(?1) WHERE name = ?2",
                         {std::string(a.table), std::string(a.column)});
    if (!n) return std::unexpected(n.error());
    if (*n > 0) continue;
    if (auto r = c.execute_batch(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", a.table, a.column, a.definition)); !r) {
      return r;
    }
  }
  return {};
}

// A queue table made before its checks were comparisons (its CREATE text still holds an
// `IN (...)` list) is rebuilt in the new form, since SQLite cannot change a CHECK in place: a new
// table, the rows copied with their ids, the AUTOINCREMENT counter carried over (so an id handed
// out once, even of a row since deleted, is not handed out again), the old table dropped and the
// new one renamed, then the old table's own indexes and triggers made again. One transaction: the
// store is rebuilt whole or left as it was. A table in the new form is left alone.
StoreResult<void> rebuild_list_checks(Connection& c, std::string_view table, std::string_view columns) {
  const std::string name(table);
  auto old_form = c.query_int(
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1 AND instr(sql, ' IN (') > 0", {name});
  if (!old_form) return std::unexpected(old_form.error());
  if (*old_form == 0) return {};
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  auto own = c.query_texts(
      "SELECT sql FROM sqlite_master WHERE tbl_name = ?1 AND type IN ('index', 'trigger') AND sql IS NOT NULL "
      "ORDER BY type, name",
      {name});
  if (!own) return std::unexpected(own.error());
  const std::string fresh = name + "_rebuilt";
  if (auto r = c.execute_batch(fmt::format("CREATE TABLE \"{}\" {};", fresh, columns)); !r) return r;
  // Every column of the new form: add_missing_columns has given the old table those it lacked.
  auto names = c.query_texts("SELECT name FROM pragma_table_info(?1) ORDER BY cid", {fresh});
  if (!names) return std::unexpected(names.error());
  std::string list;
  for (const auto& n : *names) list += fmt::format("{}\"{}\"", list.empty() ? "" : ", ", n);
  if (auto r = c.execute("INSERT INTO sqlite_sequence(name, seq) SELECT ?1, seq FROM sqlite_sequence WHERE name = ?2",
                         {fresh, name});
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = c.execute_batch(fmt::format("INSERT INTO \"{0}\" ({2}) SELECT {2} FROM \"{1}\";"
                                           "DROP TABLE \"{1}\";"
                                           "ALTER TABLE \"{0}\" RENAME TO \"{1}\";",
                                           fresh, name, list));
      !r) {
    return r;
  }
  for (const auto& sql : *own) {
    if (auto r = c.execute_batch(sql); !r) return r;
  }
  return tx->commit();
}

// The products' search index: a trigram index of each product's name, SKU and barcode (the texts
// the product search matches), kept in step with cloud_products by triggers, so every write and
// every pull that changes a row changes its index entry in the same transaction. A search finds
// its candidates here and still applies its LIKE to them, so the index only has to hold at least
// the rows the LIKE finds (it folds case beyond ASCII, LIKE does not).
//
// An entry's row number in the index ("key", product_search_entries holds the entry and the
// product's rowid) follows the products' name order, the order of cloud_products_name_codes
// (business, name ignoring ASCII case, id), so a search's matches come out of the index in the
// products page's order and the first page stops after its 50 rows instead of reading and
// sorting every match. Keys are sparse: a new or renamed product takes the middle of the gap
// between its neighbours' keys; when that gap is used up, the keys of the smallest aligned key
// range around it that is sparse enough are spread out evenly (ranges of 2^i keys may hold at most
// (4/3)^i entries, which keeps the spreading to a few entries a write on average however the
// names arrive). A sale changes only stock figures, which touch none of this.
//
// The steps pass their figures on through views whose INSTEAD OF triggers do the work, since a
// trigger has no variables: product_search_place finds the key before the product's place,
// product_search_after the key after it, product_search_slot takes the middle of the gap between
// them or, when there is none, has product_search_widen choose the range that
// product_search_spread renumbers. (The triggers that seldom run hold only a step to the next
// view: a trigger's whole program is set up each time it is asked, whether its condition holds
// or not.)
//
// Beside it, on the same entries and keys, product_short_search holds each text's characters and
// pairs of characters (the "product_grams" tokenizer, gram_tokenizer.hpp), without positions, for
// the searches of one or two characters that trigrams cannot answer; every step below that writes
// or takes out a trigram entry does the same to it.
//
// And the products page's default order, by name ignoring ASCII case then id, read from an index
// rather than sorted; the index also holds the SKU and barcode, so a search neither index answers
// (its other sorts) tests its LIKE on the index entries as it walks them in that order and stops
// at a full page, loading only the rows it keeps. (It replaces an index of the name alone.)
// The SKUs of the products' selling units, beside them for the same reason: a code found nowhere
// else is looked up here rather than by reading every product's units.
constexpr std::string_view kProductUnitCodesEntry =
    "INSERT INTO product_unit_codes(code, product_rowid) SELECT json_extract(u.value, '$.sku'), new.rowid "
    "FROM json_each(CASE WHEN json_valid(new.data) AND json_type(new.data, '$.selling_units') IN ('array', 'object') "
    "THEN json_extract(new.data, '$.selling_units') ELSE '[]' END) u "
    "WHERE u.type = 'object' AND json_type(u.value, '$.sku') = 'text';";

// A product's entry for the placing view, from the row `row` ("new").
constexpr std::string_view kProductSearchPlace =
    "INSERT INTO product_search_place(product_rowid, business_id, name, id, sku, barcode) SELECT {0}.rowid, "
    "{0}.business_id, json_extract({0}.data, '$.name'), {0}.id, json_extract({0}.data, '$.sku'), "
    "json_extract({0}.data, '$.barcode') WHERE json_valid({0}.data);";

// The same for a new row, written as one row of values: an INSERT ... SELECT into a view goes
// through a temporary table, which costs a pull a good share of its time.
constexpr std::string_view kProductSearchInsert =
    "INSERT INTO product_search_place(product_rowid, business_id, name, id, sku, barcode) VALUES (new.rowid, "
    "new.business_id, json_extract(new.data, '$.name'), new.id, json_extract(new.data, '$.sku'), "
    "json_extract(new.data, '$.barcode'));";

// Takes the entry of the product of rowid `rowid` out of the index and its table.
constexpr std::string_view kProductSearchRemove =
    "INSERT INTO product_search(product_search, rowid, name, sku, barcode) SELECT 'delete', key, name, sku, barcode "
    "FROM product_search_entries WHERE product_rowid = {0}.rowid;"
    "INSERT INTO product_short_search(product_short_search, rowid, name, sku, barcode) SELECT 'delete', key, name, "
    "sku, barcode FROM product_search_entries WHERE product_rowid = {0}.rowid;"
    "DELETE FROM product_search_entries WHERE product_rowid = {0}.rowid;";

// An update redoes a product's index entries only when what they hold changed: a sale moves the
// stock figure of every product it sells, and redoing the trigram and unit-code entries for that
// was a fifth of a sale's work. (The table's indexes already refuse a text that is not JSON; the
// guard keeps json_extract from failing here should one ever get in.) The business and id place
// the entry in the name order too.
constexpr std::string_view kProductSearchChanged =
    "old.business_id IS NOT new.business_id OR old.id IS NOT new.id OR "
    "CASE WHEN json_valid(old.data) AND json_valid(new.data) THEN "
    "json_extract(old.data, '$.name') IS NOT json_extract(new.data, '$.name') OR "
    "json_extract(old.data, '$.sku') IS NOT json_extract(new.data, '$.sku') OR "
    "json_extract(old.data, '$.barcode') IS NOT json_extract(new.data, '$.barcode') ELSE 1 END";
constexpr std::string_view kProductUnitCodesChanged =
    "CASE WHEN json_valid(old.data) AND json_valid(new.data) THEN "
    "json_extract(old.data, '$.selling_units') IS NOT json_extract(new.data, '$.selling_units') ELSE 1 END";

// The key of the entry just before the new product's place in the name order: the same business
// and name with a smaller id, else a smaller name, else (for a name) the names that are null,
// which sort first, else the previous business's last entry, else (for a business) the last
// of the products without one, which sort first. Each arm walks cloud_products_name_codes
// backwards from the place and stops at its first entry. (Where the name is fixed by IS, the order
// names only the id: SQLite does not count IS as fixing a column of the order and would sort.)
// The entry just after it is the next key up, the keys being in the same order.
constexpr std::string_view kProductSearchPrevious =
    "coalesce(("
    "SELECT e.key FROM cloud_products p JOIN product_search_entries e ON e.product_rowid = p.rowid WHERE "
    "p.business_id IS new.business_id AND json_extract(p.data, '$.name') COLLATE NOCASE IS new.name AND "
    "p.id < new.id ORDER BY p.id DESC LIMIT 1), ("
    "SELECT e.key FROM cloud_products p JOIN product_search_entries e ON e.product_rowid = p.rowid WHERE "
    "p.business_id IS new.business_id AND json_extract(p.data, '$.name') COLLATE NOCASE < new.name "
    "ORDER BY json_extract(p.data, '$.name') COLLATE NOCASE DESC, p.id DESC LIMIT 1), ("
    "SELECT e.key FROM cloud_products p JOIN product_search_entries e ON e.product_rowid = p.rowid WHERE "
    "new.name IS NOT NULL AND p.business_id IS new.business_id AND json_extract(p.data, '$.name') IS NULL "
    "ORDER BY p.id DESC LIMIT 1), ("
    "SELECT e.key FROM cloud_products p JOIN product_search_entries e ON e.product_rowid = p.rowid WHERE "
    "p.business_id = (SELECT max(business_id) FROM cloud_products WHERE business_id < new.business_id) "
    "ORDER BY json_extract(p.data, '$.name') COLLATE NOCASE DESC, p.id DESC LIMIT 1), ("
    "SELECT e.key FROM cloud_products p JOIN product_search_entries e ON e.product_rowid = p.rowid WHERE "
    "new.business_id IS NOT NULL AND p.business_id IS NULL "
    "ORDER BY json_extract(p.data, '$.name') COLLATE NOCASE DESC, p.id DESC LIMIT 1))";

// The new entry's key between the keys new.prev and new.next (either null at an end): the first
// entry at 2^62, a step of 2^32 past either end, the middle of the gap else.
constexpr std::string_view kProductSearchNewKey =
    "CASE WHEN new.prev IS NULL AND new.next IS NULL THEN 4611686018427387904 "
    "WHEN new.next IS NULL AND new.prev < 9223372036854775807 - 8589934592 THEN new.prev + 4294967296 "
    "WHEN new.prev IS NULL AND new.next > 8589934592 THEN new.next - 4294967296 "
    "ELSE coalesce(new.prev, 0) + (coalesce(new.next, 9223372036854775807) - coalesce(new.prev, 0)) / 2 END";

// The key triggers, the new key written in as {0}. When the gap is used up, the range to renumber
// is the smallest aligned one of 2^i keys (i from 3) around the place holding at most (4/3)^i
// entries with the new one; its entries and the new one take keys evenly spaced inside it, in
// their order (moved through negative keys, which no entry has otherwise, so that no two meet on
// the way), their trigram entries taken out before and put back after.
constexpr std::string_view kProductSearchKeys = R"(
CREATE TRIGGER IF NOT EXISTS product_search_after_entry INSTEAD OF INSERT ON product_search_after BEGIN
INSERT INTO product_search_slot(product_rowid, name, sku, barcode, prev, next) VALUES (new.product_rowid, new.name,
 new.sku, new.barcode, new.prev, (SELECT min(key) FROM product_search_entries WHERE key > coalesce(new.prev, -1)));
END;
CREATE TRIGGER IF NOT EXISTS product_search_slot_entry INSTEAD OF INSERT ON product_search_slot
 WHEN coalesce(new.next, 9223372036854775807) - coalesce(new.prev, 0) >= 2 BEGIN
INSERT INTO product_search_entries(key, product_rowid, name, sku, barcode) VALUES
 ({0}, new.product_rowid, new.name, new.sku, new.barcode);
INSERT INTO product_search(rowid, name, sku, barcode) VALUES ({0}, new.name, new.sku, new.barcode);
INSERT INTO product_short_search(rowid, name, sku, barcode) VALUES ({0}, new.name, new.sku, new.barcode);
END;
CREATE TRIGGER IF NOT EXISTS product_search_slot_full INSTEAD OF INSERT ON product_search_slot
 WHEN coalesce(new.next, 9223372036854775807) - coalesce(new.prev, 0) < 2 BEGIN
INSERT INTO product_search_widen(product_rowid, name, sku, barcode, prev, next) VALUES
 (new.product_rowid, new.name, new.sku, new.barcode, new.prev, new.next);
END;
CREATE TRIGGER IF NOT EXISTS product_search_widen_range INSTEAD OF INSERT ON product_search_widen BEGIN
INSERT INTO product_search_spread(product_rowid, name, sku, barcode, lo, hi, before, after)
 WITH RECURSIVE w(i, lo, hi, most) AS (
  SELECT 3, coalesce(new.prev, new.next) >> 3 << 3, (coalesce(new.prev, new.next) >> 3 << 3) + 7, 64.0 / 27
  UNION ALL
  SELECT w.i + 1,
   CASE WHEN w.i = 62 THEN 0 ELSE coalesce(new.prev, new.next) >> (w.i + 1) << (w.i + 1) END,
   CASE WHEN w.i = 62 THEN 9223372036854775807
    ELSE (coalesce(new.prev, new.next) >> (w.i + 1) << (w.i + 1)) + ((1 << (w.i + 1)) - 1) END,
   w.most * 4 / 3
  FROM w WHERE w.i < 63 AND (SELECT count(*) FROM product_search_entries WHERE key BETWEEN w.lo AND w.hi) + 1 > w.most)
 SELECT new.product_rowid, new.name, new.sku, new.barcode, lo, hi,
  (SELECT count(*) FROM product_search_entries WHERE key >= lo AND key <= new.prev),
  (SELECT count(*) FROM product_search_entries WHERE key >= new.next AND key <= hi)
 FROM w ORDER BY i DESC LIMIT 1;
END;
CREATE TRIGGER IF NOT EXISTS product_search_spread_entries INSTEAD OF INSERT ON product_search_spread BEGIN
INSERT INTO product_search(product_search, rowid, name, sku, barcode)
 SELECT 'delete', key, name, sku, barcode FROM product_search_entries WHERE key BETWEEN new.lo AND new.hi;
INSERT INTO product_short_search(product_short_search, rowid, name, sku, barcode)
 SELECT 'delete', key, name, sku, barcode FROM product_search_entries WHERE key BETWEEN new.lo AND new.hi;
UPDATE product_search_entries SET key = -key WHERE key BETWEEN new.lo AND new.hi;
UPDATE product_search_entries SET key = new.lo + (new.hi - new.lo) / (new.before + new.after + 2) * (r.n + (r.n > new.before))
 FROM (SELECT key AS old, row_number() OVER (ORDER BY key DESC) AS n FROM product_search_entries WHERE key < 0) AS r
 WHERE product_search_entries.key = r.old;
INSERT INTO product_search_entries(key, product_rowid, name, sku, barcode) VALUES
 (new.lo + (new.hi - new.lo) / (new.before + new.after + 2) * (new.before + 1), new.product_rowid, new.name, new.sku,
  new.barcode);
INSERT INTO product_search(rowid, name, sku, barcode)
 SELECT key, name, sku, barcode FROM product_search_entries WHERE key BETWEEN new.lo AND new.hi;
INSERT INTO product_short_search(rowid, name, sku, barcode)
 SELECT key, name, sku, barcode FROM product_search_entries WHERE key BETWEEN new.lo AND new.hi;
END;
)";

// Every product's entry at once, keys 2^32 apart in the name order (a store made before the
// index, or before its keys followed the names).
constexpr std::string_view kProductSearchBuild =
    "DELETE FROM product_search_entries;"
    "INSERT INTO product_search_entries(key, product_rowid, name, sku, barcode) SELECT row_number() OVER "
    "(ORDER BY business_id, json_extract(data, '$.name') COLLATE NOCASE, id) * 4294967296, rowid, "
    "json_extract(data, '$.name'), json_extract(data, '$.sku'), json_extract(data, '$.barcode') "
    "FROM cloud_products WHERE json_valid(data);"
    "INSERT INTO product_search(product_search) VALUES ('rebuild');"
    "INSERT INTO product_short_search(product_short_search) VALUES ('rebuild');";

StoreResult<void> create_product_search(Connection& c) {
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  auto had_index = c.query_int("SELECT count(*) FROM sqlite_master WHERE name = 'product_search'");
  if (!had_index) return std::unexpected(had_index.error());
  auto had = c.query_int("SELECT count(*) FROM sqlite_master WHERE name = 'product_search_entries'");
  if (!had) return std::unexpected(had.error());
  if (*had == 0) {
    // A store made before the keys followed the names: its index (row numbers the products'
    // rowids, its own copy of the texts) and triggers give way to these.
    if (auto r = c.execute_batch("DROP TRIGGER IF EXISTS product_search_insert;"
                                 "DROP TRIGGER IF EXISTS product_search_update;"
                                 "DROP TRIGGER IF EXISTS product_search_delete;"
                                 "DROP TABLE IF EXISTS product_search;");
        !r) {
      return r;
    }
  }
  // A store made before the short-search index: the triggers that write the trigram index give way
  // to ones that write both, and the new index is built from the entries.
  auto had_short = c.query_int("SELECT count(*) FROM sqlite_master WHERE name = 'product_short_search'");
  if (!had_short) return std::unexpected(had_short.error());
  if (*had_short == 0) {
    if (auto r = c.execute_batch("DROP TRIGGER IF EXISTS product_search_update;"
                                 "DROP TRIGGER IF EXISTS product_search_delete;"
                                 "DROP TRIGGER IF EXISTS product_search_slot_entry;"
                                 "DROP TRIGGER IF EXISTS product_search_spread_entries;");
        !r) {
      return r;
    }
  }
  // Stores made before the update triggers had their condition, or before they ran only on a
  // write of the columns they read (not on a product's local stock figure), get the new ones.
  auto unconditional = c.query_int(
      "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name IN ('product_search_update', "
      "'product_unit_codes_update') AND instr(sql, 'AFTER UPDATE OF business_id, id, data ON cloud_products WHEN ') "
      "= 0");
  if (!unconditional) return std::unexpected(unconditional.error());
  if (*unconditional > 0) {
    if (auto r = c.execute_batch("DROP TRIGGER IF EXISTS product_search_update;"
                                 "DROP TRIGGER IF EXISTS product_unit_codes_update;");
        !r) {
      return r;
    }
  }
  const std::string batch = fmt::format(
      "CREATE TABLE IF NOT EXISTS product_search_entries (key INTEGER PRIMARY KEY, product_rowid INTEGER NOT NULL "
      "UNIQUE, name, sku, barcode);"
      "CREATE VIRTUAL TABLE IF NOT EXISTS product_search USING fts5(name, sku, barcode, "
      "content = 'product_search_entries', content_rowid = 'key', tokenize = 'trigram');"
      "CREATE VIRTUAL TABLE IF NOT EXISTS product_short_search USING fts5(name, sku, barcode, "
      "content = 'product_search_entries', content_rowid = 'key', tokenize = 'product_grams', detail = none, "
      "columnsize = 0);"
      "CREATE VIEW IF NOT EXISTS product_search_place(product_rowid, business_id, name, id, sku, barcode) AS "
      "SELECT NULL, NULL, NULL, NULL, NULL, NULL WHERE 0;"
      "CREATE VIEW IF NOT EXISTS product_search_after(product_rowid, name, sku, barcode, prev) AS "
      "SELECT NULL, NULL, NULL, NULL, NULL WHERE 0;"
      "CREATE VIEW IF NOT EXISTS product_search_slot(product_rowid, name, sku, barcode, prev, next) AS "
      "SELECT NULL, NULL, NULL, NULL, NULL, NULL WHERE 0;"
      "CREATE VIEW IF NOT EXISTS product_search_widen(product_rowid, name, sku, barcode, prev, next) AS "
      "SELECT NULL, NULL, NULL, NULL, NULL, NULL WHERE 0;"
      "CREATE VIEW IF NOT EXISTS product_search_spread(product_rowid, name, sku, barcode, lo, hi, before, after) AS "
      "SELECT NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL WHERE 0;"
      "CREATE TRIGGER IF NOT EXISTS product_search_place_entry INSTEAD OF INSERT ON product_search_place BEGIN "
      "INSERT INTO product_search_after(product_rowid, name, sku, barcode, prev) VALUES (new.product_rowid, "
      "new.name, new.sku, new.barcode, {6}); END;"
      "{7}"
      "CREATE TRIGGER IF NOT EXISTS product_search_insert AFTER INSERT ON cloud_products WHEN json_valid(new.data) "
      "BEGIN {8} END;"
      "CREATE TRIGGER IF NOT EXISTS product_search_delete AFTER DELETE ON cloud_products BEGIN {4} END;"
      "CREATE TRIGGER IF NOT EXISTS product_search_update AFTER UPDATE OF business_id, id, data ON cloud_products "
      "WHEN {2} BEGIN "
      "{5}{0} END;"
      "DROP INDEX IF EXISTS cloud_products_by_name;"
      "CREATE INDEX IF NOT EXISTS cloud_products_name_codes ON cloud_products(business_id, "
      "json_extract(data, '$.name') COLLATE NOCASE, id, json_extract(data, '$.sku'), json_extract(data, '$.barcode'));"
      "CREATE TABLE IF NOT EXISTS product_unit_codes (code TEXT NOT NULL, product_rowid INTEGER NOT NULL);"
      "CREATE INDEX IF NOT EXISTS product_unit_codes_code ON product_unit_codes(code);"
      "CREATE INDEX IF NOT EXISTS product_unit_codes_product ON product_unit_codes(product_rowid);"
      "CREATE TRIGGER IF NOT EXISTS product_unit_codes_insert AFTER INSERT ON cloud_products BEGIN {1} END;"
      "CREATE TRIGGER IF NOT EXISTS product_unit_codes_delete AFTER DELETE ON cloud_products BEGIN "
      "DELETE FROM product_unit_codes WHERE product_rowid = old.rowid; END;"
      "CREATE TRIGGER IF NOT EXISTS product_unit_codes_update AFTER UPDATE OF business_id, id, data ON "
      "cloud_products WHEN {3} BEGIN "
      "DELETE FROM product_unit_codes WHERE product_rowid = old.rowid; {1} END;",
      fmt::format(kProductSearchPlace, "new"), kProductUnitCodesEntry, kProductSearchChanged, kProductUnitCodesChanged,
      fmt::format(kProductSearchRemove, "old"), fmt::format(kProductSearchRemove, "old"),
      kProductSearchPrevious, fmt::format(kProductSearchKeys, kProductSearchNewKey), kProductSearchInsert);
  if (auto r = c.execute_batch(batch); !r) return r;
  if (*had == 0 || *had_index == 0) {
    if (auto r = c.execute_batch(kProductSearchBuild); !r) return r;
  } else if (*had_short == 0) {
    if (auto r = c.execute_batch("INSERT INTO product_short_search(product_short_search) VALUES ('rebuild');"); !r) {
      return r;
    }
  }
  // A store made before the index: every product's unit codes.
  if (*had_index == 0) {
    if (auto r = c.execute_batch(
            "DELETE FROM product_unit_codes;"
            "INSERT INTO product_unit_codes(code, product_rowid) SELECT json_extract(u.value, '$.sku'), p.rowid "
            "FROM cloud_products p, json_each(CASE WHEN json_valid(p.data) AND json_type(p.data, '$.selling_units') "
            "IN ('array', 'object') THEN json_extract(p.data, '$.selling_units') ELSE '[]' END) u "
            "WHERE u.type = 'object' AND json_type(u.value, '$.sku') = 'text';");
        !r) {
      return r;
    }
  }
  return tx->commit();
}

// The till sales' search index: a trigram index of each sale's number and customer name (the
// texts the sales list searches), kept in step with cloud_transactions by triggers as the
// products' index is. A search of three or more characters takes its candidates from here and
// tests its LIKE on those alone, instead of on every sale's document.
constexpr std::string_view kTransactionSearchEntry =
    "INSERT INTO transaction_search(rowid, transaction_number, customer_name) SELECT new.rowid, "
    "json_extract(new.data, '$.transaction_number'), json_extract(new.data, '$.customer_name') "
    "WHERE json_valid(new.data);";

StoreResult<void> create_transaction_search(Connection& c) {
  auto had = c.query_int("SELECT count(*) FROM sqlite_master WHERE name = 'transaction_search'");
  if (!had) return std::unexpected(had.error());
  const std::string batch = fmt::format(
      "CREATE VIRTUAL TABLE IF NOT EXISTS transaction_search USING fts5(transaction_number, customer_name, "
      "tokenize = 'trigram');"
      "CREATE TRIGGER IF NOT EXISTS transaction_search_insert AFTER INSERT ON cloud_transactions BEGIN {0} END;"
      "CREATE TRIGGER IF NOT EXISTS transaction_search_delete AFTER DELETE ON cloud_transactions BEGIN "
      "DELETE FROM transaction_search WHERE rowid = old.rowid; END;"
      "CREATE TRIGGER IF NOT EXISTS transaction_search_update AFTER UPDATE ON cloud_transactions BEGIN "
      "DELETE FROM transaction_search WHERE rowid = old.rowid; {0} END;",
      kTransactionSearchEntry);
  if (*had > 0) return c.execute_batch(batch);
  // A store made before the index: the sales it already holds are indexed in the background, the
  // index and its build begun together.
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = c.execute_batch(batch); !r) return r;
  if (auto r = start_kept_build(c, kTransactionSearchBuild); !r) return r;
  return tx->commit();
}

}  // namespace

StoreResult<void> run_transaction_search_build(Connection& c, std::int64_t from, std::int64_t to) {
  // Deleted first, so a sale its trigger indexed already is indexed once.
  for (const std::string_view sql :
       {std::string_view("DELETE FROM transaction_search WHERE rowid > ?1 AND rowid <= ?2"),
        std::string_view("INSERT INTO transaction_search(rowid, transaction_number, customer_name) SELECT rowid, "
                         "json_extract(data, '$.transaction_number'), json_extract(data, '$.customer_name') FROM "
                         "cloud_transactions WHERE rowid > ?1 AND rowid <= ?2 AND json_valid(data)")}) {
    if (auto r = c.execute(sql, {from, to}); !r) return std::unexpected(r.error());
  }
  return {};
}

namespace {

// The stock movements' search index: a trigram index of each movement's reference and reason (the
// movement's own texts the movements list searches), kept by triggers as the sales' index is, so
// a search takes its candidates from here instead of testing every movement. An update writes the
// entry again only when one of the two texts changed.
//
// It keeps only which movements hold each trigram: no copy of the texts (content=''), no positions
// and no column sizes. A search asks for every trigram of its text (the rows holding them all,
// a superset of those holding the text) and its LIKE decides, as it does for every index here.
// Without a copy of the texts an entry is taken out by naming what it was made of, which the old
// row still holds. Made (again) in the background (kept_builds.hpp): until it is whole the
// triggers leave the movements past the build's mark to the build.
constexpr std::string_view kMovementSearchVersionKey = "movement_search_version";
constexpr std::string_view kMovementSearchVersion = "2";

// The movement `row` ("new" or "old") is one the index holds, or is to hold: its document reads
// and the build has passed it.
std::string movement_search_keeps(std::string_view row) {
  return fmt::format(
      "json_valid({0}.data) AND NOT EXISTS (SELECT 1 FROM kept_builds WHERE name = '{1}' AND whole = 0 AND mark < "
      "{0}.rowid)",
      row, kMovementSearchBuild);
}

std::string movement_search_entry() {
  return fmt::format(
      "INSERT INTO movement_search(rowid, reference, reason) SELECT new.rowid, json_extract(new.data, '$.reference'), "
      "json_extract(new.data, '$.reason') WHERE {};",
      movement_search_keeps("new"));
}

std::string movement_search_removal() {
  return fmt::format(
      "INSERT INTO movement_search(movement_search, rowid, reference, reason) SELECT 'delete', old.rowid, "
      "json_extract(old.data, '$.reference'), json_extract(old.data, '$.reason') WHERE {};",
      movement_search_keeps("old"));
}

StoreResult<void> create_movement_search(Connection& c) {
  auto version = meta_get(c, kMovementSearchVersionKey);
  if (!version) return std::unexpected(version.error());
  auto had = c.query_int("SELECT count(*) FROM sqlite_master WHERE name = 'movement_search'");
  if (!had) return std::unexpected(had.error());
  const std::string batch = fmt::format(
      "CREATE VIRTUAL TABLE IF NOT EXISTS movement_search USING fts5(reference, reason, tokenize = 'trigram', "
      "content = '', detail = none, columnsize = 0);"
      "CREATE TRIGGER IF NOT EXISTS movement_search_insert AFTER INSERT ON cloud_stock_adjustments BEGIN {0} END;"
      "CREATE TRIGGER IF NOT EXISTS movement_search_delete AFTER DELETE ON cloud_stock_adjustments BEGIN {1} END;"
      "CREATE TRIGGER IF NOT EXISTS movement_search_update AFTER UPDATE OF data ON cloud_stock_adjustments WHEN "
      "old.rowid IS NOT new.rowid OR NOT json_valid(old.data) OR NOT json_valid(new.data) OR "
      "json_extract(old.data, '$.reference') IS NOT json_extract(new.data, '$.reference') OR "
      "json_extract(old.data, '$.reason') IS NOT json_extract(new.data, '$.reason') BEGIN {1} {0} END;",
      movement_search_entry(), movement_search_removal());
  if (*version == kMovementSearchVersion && *had > 0) return c.execute_batch(batch);
  // New, or kept in another form (a copy of the texts and their positions): made again from the
  // movements in the background, the search reading the movements it has not reached meanwhile.
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = c.execute_batch("DROP TRIGGER IF EXISTS movement_search_insert;"
                               "DROP TRIGGER IF EXISTS movement_search_update;"
                               "DROP TRIGGER IF EXISTS movement_search_delete;"
                               "DROP TABLE IF EXISTS movement_search;");
      !r) {
    return r;
  }
  if (auto r = c.execute_batch(batch); !r) return r;
  if (auto r = start_kept_build(c, kMovementSearchBuild); !r) return r;
  if (auto r = meta_set(c, kMovementSearchVersionKey, kMovementSearchVersion); !r) return r;
  return tx->commit();
}

// Indexes whose columns the registry's JSON-key lists cannot say. The suppliers list, by name
// ignoring ASCII case then id, searched in name, phone and e-mail: walked in the list's order with
// its search tested on the index entries, it stops once the page is full and loads only the rows
// it returns. The customers list the same way, with the texts its filters test (tags, group,
// type); the tag counts and the duplicate check read these entries instead of every document.
constexpr std::string_view kListIndexes =
    // The web-shop orders list of every order: newest first then by id (read backwards), and by
    // customer name then id, so a deep page passes index entries, not orders. Only a read that
    // names their condition may take them: the other readers of the orders newest first keep the
    // list index, and with it the order they give orders of the same time in.
    "CREATE INDEX IF NOT EXISTS cloud_webshop_orders_by_date ON cloud_webshop_orders(business_id, "
    "json_extract(data, '$.created_at'), id DESC) WHERE id IS NOT NULL;"
    "CREATE INDEX IF NOT EXISTS cloud_webshop_orders_by_total ON cloud_webshop_orders(business_id, "
    "coalesce(CAST(json_extract(data, '$.total') AS REAL), 0), id, json_extract(data, '$.created_at')) WHERE id IS NOT "
    "NULL;"
    "CREATE INDEX IF NOT EXISTS cloud_webshop_orders_by_total_desc ON cloud_webshop_orders(business_id, "
    "coalesce(CAST(json_extract(data, '$.total') AS REAL), 0) DESC, id, json_extract(data, '$.created_at')) WHERE id "
    "IS NOT NULL;"
    "CREATE INDEX IF NOT EXISTS cloud_suppliers_by_name ON cloud_suppliers(business_id, "
    "json_extract(data, '$.name') COLLATE NOCASE, id, json_extract(data, '$.phone'), json_extract(data, '$.email'));"
    "CREATE INDEX IF NOT EXISTS cloud_customers_by_name ON cloud_customers(business_id, "
    "json_extract(data, '$.name') COLLATE NOCASE, id, json_extract(data, '$.mobile'), json_extract(data, '$.email'), "
    "json_type(data, '$.tags'), json_extract(data, '$.tags'), json_extract(data, '$.customer_group'), "
    "json_extract(data, '$.type'));"
    // A customer's invoices and a supplier's bills with what their amount owed is worked out from,
    // so the customers' balances (their list, its sum and sort, their summary) and the suppliers'
    // amounts owed read index entries, not documents. The owner's id comes first: an index that
    // began with the business would serve, and slow, every read of the business's documents that
    // its other indexes hold whole.
    "CREATE INDEX IF NOT EXISTS cloud_invoices_by_customer ON cloud_invoices(json_extract(data, '$.customer_id'), "
    "business_id, json_extract(data, '$.deleted_at'), json_extract(data, '$.type'), json_extract(data, '$.status'), "
    "json_extract(data, '$.balance_due'), json_extract(data, '$.total'), json_extract(data, '$.amount_paid'), "
    "json_extract(data, '$.exchange_rate'));"
    "CREATE INDEX IF NOT EXISTS cloud_supplier_bills_by_supplier ON cloud_supplier_bills(json_extract(data, "
    "'$.supplier_id'), business_id, json_extract(data, '$.balance_due'), json_extract(data, '$.total'), "
    "json_extract(data, '$.amount_paid'));";

// The books' indexes beside the registry's: a journal entry's lines by the entry alone (a line
// need not carry the business), for the readers that start from the entries of a period.
constexpr std::string_view kBooksIndexes =
    "CREATE INDEX IF NOT EXISTS cloud_journal_lines_entry ON cloud_journal_lines(json_extract(data, "
    "'$.journal_entry_id'));";

// An instalment plan's rows in each child table by the plan alone (the registry's key lists begin
// with the business, which a child row need not carry): a plan's refresh finds the rows the cloud
// no longer has through them while it holds the store's lock, among years of other plans.
constexpr std::string_view kPlanIndexes =
    "CREATE INDEX IF NOT EXISTS cloud_installment_plan_items_plan ON cloud_installment_plan_items("
    "json_extract(data, '$.plan_id'));"
    "CREATE INDEX IF NOT EXISTS cloud_installment_schedules_plan ON cloud_installment_schedules("
    "json_extract(data, '$.plan_id'));"
    "CREATE INDEX IF NOT EXISTS cloud_installment_bills_plan ON cloud_installment_bills("
    "json_extract(data, '$.plan_id'));"
    "CREATE INDEX IF NOT EXISTS cloud_installment_allocations_plan ON cloud_installment_allocations("
    "json_extract(data, '$.plan_id'));"
    "CREATE INDEX IF NOT EXISTS cloud_installment_guarantors_plan ON cloud_installment_guarantors("
    "json_extract(data, '$.plan_id'));"
    "CREATE INDEX IF NOT EXISTS cloud_installment_reminders_plan ON cloud_installment_reminders("
    "json_extract(data, '$.plan_id'));";

// The till's sales with a payment still waiting for a person to confirm it, by time, and the sales
// by register session, kind and time: the verification lists find their few waiting sales, and
// count a session's sales or a day's sales outside any session, through these instead of walking
// or parsing the shop's whole history. The first holds only the sales whose payments name a
// pending mark, the second those whose payments name a mark at all (today's marks are looked for
// among them, not among the day's every sale); the readers say so in the same words.
constexpr std::string_view kVerificationIndexes =
    "CREATE INDEX IF NOT EXISTS cloud_transactions_verifying ON cloud_transactions(business_id, "
    "json_extract(data, '$.created_at')) WHERE instr(json_extract(data, '$.payments'), "
    "'\"verification\":\"pending\"') > 0;"
    "CREATE INDEX IF NOT EXISTS cloud_transactions_marked ON cloud_transactions(business_id, "
    "json_extract(data, '$.created_at')) WHERE instr(json_extract(data, '$.payments'), '\"verification\"') > 0;"
    "CREATE INDEX IF NOT EXISTS cloud_transactions_session ON cloud_transactions(business_id, "
    "json_extract(data, '$.register_session_id'), json_extract(data, '$.transaction_type'), "
    "json_extract(data, '$.created_at'));";

// The stock movements' kept figures (movement_figures.hpp): per business, day and type, and per
// business, product and type (the stock reconciliation's movement totals), the number of
// movements and the sum of their quantity changes. Kept by one trigger per kind of write, so a
// sale's movement pays for one trigger with its two upserts; an update changes them only when
// what they hold changed (a transfer completing its movement, a pull writing the row again as it
// is, leave them alone). A store made before them gets them made in the background.
std::string movement_figure_sql(std::string_view expr, std::string_view row) {
  return fmt::format(fmt::runtime(expr), row);
}

// The movement `row` ("new." or "old.") is counted in the figures: while they are made in the
// background, only those the build has passed are; the build counts the others as it reaches them.
std::string movement_figures_passed(std::string_view row) {
  return fmt::format(
      " AND NOT EXISTS (SELECT 1 FROM kept_builds WHERE name = '{}' AND whole = 0 AND mark < {}rowid)",
      kMovementFiguresBuild, row);
}

std::string movement_figures_add(std::string_view row) {
  const auto day = movement_figure_sql(kMovementDayExpr, row);
  const auto type = movement_figure_sql(kMovementTypeExpr, row);
  const auto quantity = movement_figure_sql(kMovementMillionthsExpr, row);
  return fmt::format(
      "INSERT INTO stock_movement_days(business_id, day, type, movements, millionths) SELECT {0}business_id, {1}, {2}, "
      "1, {3} WHERE {0}business_id IS NOT NULL{4} ON CONFLICT DO UPDATE SET movements = movements + 1, millionths = "
      "millionths + excluded.millionths;"
      "INSERT INTO stock_movement_products(business_id, product_id, type, movements, millionths) SELECT "
      "{0}business_id, json_extract({0}data, '$.product_id'), {2}, 1, {3} WHERE {0}business_id IS NOT NULL AND "
      "json_extract({0}data, '$.product_id') IS NOT NULL{4} ON CONFLICT DO UPDATE SET movements = movements + 1, "
      "millionths = millionths + excluded.millionths;",
      row, day, type, quantity, movement_figures_passed(row));
}

// A figure row left with no movement goes, so that what remains of its sum is not kept.
std::string movement_figures_take(std::string_view row) {
  const auto day = movement_figure_sql(kMovementDayExpr, row);
  const auto type = movement_figure_sql(kMovementTypeExpr, row);
  const auto quantity = movement_figure_sql(kMovementMillionthsExpr, row);
  const auto product = fmt::format("json_extract({}data, '$.product_id')", row);
  return fmt::format(
      "UPDATE stock_movement_days SET movements = movements - 1, millionths = millionths - {3} WHERE business_id = "
      "{0}business_id AND day = {1} AND type = {2}{5};"
      "DELETE FROM stock_movement_days WHERE business_id = {0}business_id AND day = {1} AND type = {2} AND "
      "movements <= 0;"
      "UPDATE stock_movement_products SET movements = movements - 1, millionths = millionths - {3} WHERE business_id = "
      "{0}business_id AND product_id = {4} AND type = {2}{5};"
      "DELETE FROM stock_movement_products WHERE business_id = {0}business_id AND product_id = {4} AND type = {2} "
      "AND movements <= 0;",
      row, day, type, quantity, product, movement_figures_passed(row));
}

StoreResult<void> create_movement_figures(Connection& c) {
  auto had = c.query_int("SELECT count(*) FROM sqlite_master WHERE name = 'stock_movement_days'");
  if (!had) return std::unexpected(had.error());
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  std::string changed;
  for (const auto expr : {kMovementDayExpr, kMovementTypeExpr, kMovementMillionthsExpr}) {
    changed += fmt::format(" OR {} IS NOT {}", movement_figure_sql(expr, "old."), movement_figure_sql(expr, "new."));
  }
  const std::string batch = fmt::format(
      "CREATE TABLE IF NOT EXISTS stock_movement_days (business_id TEXT NOT NULL, day TEXT NOT NULL, type NOT NULL, "
      "movements INTEGER NOT NULL, millionths INTEGER NOT NULL, PRIMARY KEY (business_id, day, type)) WITHOUT ROWID;"
      "CREATE TABLE IF NOT EXISTS stock_movement_products (business_id TEXT NOT NULL, product_id NOT NULL, type NOT "
      "NULL, movements INTEGER NOT NULL, millionths INTEGER NOT NULL, PRIMARY KEY (business_id, product_id, type)) "
      "WITHOUT ROWID;"
      "CREATE TRIGGER IF NOT EXISTS stock_movement_figures_insert AFTER INSERT ON cloud_stock_adjustments BEGIN {0} "
      "END;"
      "CREATE TRIGGER IF NOT EXISTS stock_movement_figures_delete AFTER DELETE ON cloud_stock_adjustments BEGIN {1} "
      "END;"
      "CREATE TRIGGER IF NOT EXISTS stock_movement_figures_update AFTER UPDATE OF business_id, data ON "
      "cloud_stock_adjustments WHEN old.business_id IS NOT new.business_id OR json_extract(old.data, "
      "'$.product_id') IS NOT json_extract(new.data, '$.product_id'){2} BEGIN {1}{3} END;",
      movement_figures_add("new."), movement_figures_take("old."), changed, movement_figures_add("new."));
  if (auto r = c.execute_batch(batch); !r) return r;
  // A store made before them: the figures of the movements it holds are made in the background.
  if (*had == 0) {
    if (auto r = start_kept_build(c, kMovementFiguresBuild); !r) return r;
  }
  return tx->commit();
}

}  // namespace

StoreResult<void> run_movement_figures_build(Connection& c, std::int64_t from, std::int64_t to) {
  // The triggers count nothing past the mark, so a run adds the figures of its movements.
  const auto day = movement_figure_sql(kMovementDayExpr, "");
  const auto type = movement_figure_sql(kMovementTypeExpr, "");
  const auto quantity = movement_figure_sql(kMovementMillionthsExpr, "");
  for (const std::string& sql : {
           fmt::format("INSERT INTO stock_movement_days(business_id, day, type, movements, millionths) SELECT "
                       "business_id, {0}, {1}, count(*), sum({2}) FROM cloud_stock_adjustments WHERE rowid > ?1 AND "
                       "rowid <= ?2 AND business_id IS NOT NULL GROUP BY 1, 2, 3 ON CONFLICT DO UPDATE SET movements "
                       "= movements + excluded.movements, millionths = millionths + excluded.millionths",
                       day, type, quantity),
           fmt::format("INSERT INTO stock_movement_products(business_id, product_id, type, movements, millionths) "
                       "SELECT business_id, json_extract(data, '$.product_id'), {0}, count(*), sum({1}) FROM "
                       "cloud_stock_adjustments WHERE rowid > ?1 AND rowid <= ?2 AND business_id IS NOT NULL AND "
                       "json_extract(data, '$.product_id') IS NOT NULL GROUP BY 1, 2, 3 ON CONFLICT DO UPDATE SET "
                       "movements = movements + excluded.movements, millionths = millionths + excluded.millionths",
                       type, quantity)}) {
    if (auto r = c.execute(sql, {from, to}); !r) return std::unexpected(r.error());
  }
  return {};
}

namespace {

// A key that begins one of the table's key lists is served by that list's index: an index of its
// own would only cost every write of the table a page more.
bool key_begins_a_list(const MirrorTable& t, std::size_t n) {
  return std::ranges::any_of(t.key_lists,
                             [&](const auto& list) { return !list.empty() && list.front() == t.json_keys[n]; });
}

// The key indexes (named table + "_x" or "_l" + a number) that the registry no longer lists, which a
// store made before may hold: each would be written with every row and read by nothing.
StoreResult<void> drop_unlisted_key_indexes(Connection& c) {
  std::set<std::string, std::less<>> listed;
  std::set<std::string_view, std::less<>> tables;
  for (const auto& t : mirror_tables()) {
    for (std::size_t n = 0; n < t.json_keys.size(); ++n) {
      if (!key_begins_a_list(t, n)) listed.insert(fmt::format("{}_x{}", t.name, n));
    }
    for (std::size_t n = 0; n < t.key_lists.size(); ++n) listed.insert(fmt::format("{}_l{}", t.name, n));
    tables.insert(t.name);
  }
  std::vector<std::pair<std::string, std::string>> unlisted;  // table, index
  {
    auto st = c.prepare("SELECT tbl_name, name FROM sqlite_master WHERE type = 'index'");
    if (!st) return std::unexpected(st.error());
    while (true) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      auto table = st->text(0);
      auto name = st->text(1);
      if (!table || !name) return std::unexpected(!table ? table.error() : name.error());
      if (tables.contains(*table) && !listed.contains(*name)) unlisted.emplace_back(std::move(*table), std::move(*name));
    }
  }
  for (const auto& [table_text, name_text] : unlisted) {
    const std::string_view table = table_text, name = name_text;
    // Only the registry's own naming: the table's name, "_x" or "_l", digits.
    if (name.size() < table.size() + 3 || !name.starts_with(table) || name[table.size()] != '_') continue;
    const char kind = name[table.size() + 1];
    const std::string_view digits = name.substr(table.size() + 2);
    if ((kind != 'x' && kind != 'l') || !std::ranges::all_of(digits, [](char ch) { return ch >= '0' && ch <= '9'; })) {
      continue;
    }
    // The name comes from the store's own schema and matched the pattern above: quoted, it is safe.
    if (auto r = c.execute_batch(fmt::format("DROP INDEX IF EXISTS \"{}\";", name)); !r) return r;
  }
  return {};
}

// The outbox's index by row holds only the entries not yet pushed, the ones every query by row asks
// for (they all say "status IN ('pending', 'failed')", which the planner needs word for word). Pushed
// entries stay in the outbox, so an index of every entry grew with every change the shop ever made,
// and each new entry went to a page of its own in it. A store made before gets the smaller index.
StoreResult<void> keep_outbox_row_index_to_unpushed(Connection& c) {
  auto whole = c.query_int(
      "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'outbox_row' AND instr(sql, ' WHERE ') = 0");
  if (!whole) return std::unexpected(whole.error());
  if (*whole == 0) return {};
  return c.execute_batch(
      "DROP INDEX outbox_row;"
      "CREATE INDEX outbox_row ON outbox(table_name, row_id, status) WHERE status IN ('pending', 'failed');");
}

// Makes the index of `shape` ("name ON table(columns) [WHERE ...]"). A store made while it had
// another shape has it under the same name: made again, or the readers that name it would walk an
// index without the keys they test, or in another order.
StoreResult<void> keep_index_shape(Connection& c, const std::string& name, const std::string& shape) {
  auto differs = c.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = ?1 AND sql IS NOT ?2",
                             {name, fmt::format("CREATE INDEX {}", shape)});
  if (!differs) return std::unexpected(differs.error());
  if (*differs > 0) {
    if (auto r = c.execute_batch(fmt::format("DROP INDEX \"{}\";", name)); !r) return r;
  }
  return c.execute_batch(fmt::format("CREATE INDEX IF NOT EXISTS {};", shape));
}

// Runs one kept figure's part of the opening, logging it when it took long enough to be seen (a
// figure made again from a large history).
StoreResult<void> made_timed(std::string_view name, StoreResult<void> (*make)(Connection&), Connection& c) {
  const auto t0 = std::chrono::steady_clock::now();
  auto r = make(c);
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (took >= 0.1) log_info("store", "store open: {} took {:.2f} s", name, took);
  return r;
}

StoreResult<void> create_schema(Connection& c) {
  for (const auto& batch : {fmt::format(kFixedBatch1, kOutboxColumns), fmt::format(kFixedBatch2, kJobsColumns),
                            std::string(kFixedBatch3)}) {
    if (auto r = c.execute_batch(batch); !r) return r;
  }
  for (const auto& t : mirror_tables()) {
    // Registry names are program constants, so they may stand quoted in SQL text.
    auto batch = fmt::format(
        "CREATE TABLE IF NOT EXISTS \"{0}\" (id TEXT PRIMARY KEY, business_id TEXT, updated_at TEXT, "
        "data TEXT NOT NULL);"
        "CREATE INDEX IF NOT EXISTS \"{0}_business\" ON \"{0}\"(business_id);",
        t.name);
    if (auto r = c.execute_batch(batch); !r) return r;
    for (std::size_t n = 0; n < t.json_keys.size(); ++n) {
      if (key_begins_a_list(t, n)) continue;
      auto idx = fmt::format(
          "CREATE INDEX IF NOT EXISTS \"{0}_x{1}\" ON \"{0}\"(business_id, json_extract(data, '{2}'));", t.name, n,
          t.json_keys[n]);
      if (auto r = c.execute_batch(idx); !r) return r;
    }
    for (std::size_t n = 0; n < t.key_lists.size(); ++n) {
      std::string columns;
      for (const auto key : t.key_lists[n]) columns += fmt::format(", json_extract(data, '{}')", key);
      const auto name = fmt::format("{}_l{}", t.name, n);
      auto shape = fmt::format("\"{}\" ON \"{}\"(business_id{})", name, t.name, columns);
      if (auto r = keep_index_shape(c, name, shape); !r) return r;
      // The orders not paid yet, with the list index's keys: the payment filter's page and the
      // unpaid figure read them alone and add their sums in the list index's order.
      if (t.name == "cloud_webshop_orders" && n == 0) {
        shape = fmt::format("\"{}\" ON \"{}\"(business_id{}) WHERE {}", kOrdersUnpaidIndex, t.name, columns,
                            kUnpaidOrderTerm);
        if (auto r = keep_index_shape(c, std::string(kOrdersUnpaidIndex), shape); !r) return r;
      }
    }
  }
  if (auto r = drop_unlisted_key_indexes(c); !r) return r;
  if (auto r = add_missing_columns(c); !r) return r;
  if (auto r = rebuild_list_checks(c, "outbox", kOutboxColumns); !r) return r;
  if (auto r = rebuild_list_checks(c, "jobs", kJobsColumns); !r) return r;
  if (auto r = keep_outbox_row_index_to_unpushed(c); !r) return r;
  if (auto r = c.execute_batch(kListIndexes); !r) return r;
  // The customers' summary, the orders page by customer name (the time beside the id, for a
  // period's orders), and the orders screen's figure cards, which count these orders alone.
  for (const auto& [name, columns, term] :
       {// The customers' summary: each customer's type and creation time beside its rowid (its kept
        // balance's key), so the figure cards count from the entries, not from every document; and
        // the name, so the customers page sorts the customers of a period from them too. Partial on
        // a term only those reads name, so no other read of the customers takes it in place of the
        // index it walks now (and with it another order of rows).
        std::tuple{std::string_view("cloud_customers_summary"),
                   std::string_view("business_id, json_extract(data, '$.type'), json_extract(data, '$.created_at'), "
                                    "id, json_extract(data, '$.name')"),
                   std::string_view("id IS NOT NULL")},
        std::tuple{std::string_view("cloud_webshop_orders_by_customer"),
                   std::string_view("business_id, coalesce(json_extract(data, '$.customer_name'), 'zzzz') COLLATE "
                                    "NOCASE, id, json_extract(data, '$.created_at')"),
                   std::string_view("id IS NOT NULL")},
        std::tuple{kOrdersToDeliverIndex, std::string_view("business_id"), kToDeliverOrderTerm},
        std::tuple{kOrdersNewIndex, std::string_view("business_id, json_extract(data, '$.created_at')"), kNewOrderTerm}}) {
    if (auto r = keep_index_shape(c, std::string(name),
                                  fmt::format("{} ON {}({}) WHERE {}", name,
                                              name.starts_with("cloud_customers") ? "cloud_customers"
                                                                                  : "cloud_webshop_orders",
                                              columns, term));
        !r) {
      return r;
    }
  }
  if (auto r = c.execute_batch(kMovementChangeIndexes); !r) return r;
  if (auto r = c.execute_batch(kBooksIndexes); !r) return r;
  if (auto r = c.execute_batch(kPlanIndexes); !r) return r;
  if (auto r = create_kept_builds_table(c); !r) return r;
  if (auto r = made_timed("plan kept figures", create_plan_kept_figures, c); !r) return r;
  if (auto r = c.execute_batch(kVerificationIndexes); !r) return r;
  // Each made at open where missing or of another version, but those of kept_builds.hpp, which
  // are made in the background.
  constexpr std::pair<const char*, StoreResult<void> (*)(Connection&)> kKeptAtOpen[] = {
      {"sales list facts", create_sales_list_facts},
      {"movement figures", create_movement_figures},
      {"count settles", create_count_settles},
      {"customer balances", create_customer_balances},
      {"kept list rows", create_kept_list_rows},
      {"transaction search", create_transaction_search},
      {"text suffixes", create_text_suffixes},
      {"document text suffixes", create_document_text_suffixes},
      {"expense text suffixes", create_expense_text_suffixes},
      {"order text suffixes", create_order_text_suffixes},
      {"movement search", create_movement_search},
      {"movement texts", create_movement_texts},
      {"till cash lines", create_till_cash_lines},
      {"journal figures", create_journal_figures},
      {"product search", create_product_search},
      {"sale facts", create_sale_fact_tables},
      {"sale fact products", create_sale_fact_products},
      {"sale fact figures", create_sale_fact_figures},
      {"sale day figures", create_sale_day_figures},
      {"product pick lists", create_product_pick_lists},
  };
  for (const auto& [name, make] : kKeptAtOpen) {
    if (auto r = made_timed(name, make, c); !r) return r;
  }
  return {};
}

}  // namespace

// ---- Stmt -------------------------------------------------------------------------------------

Stmt::Stmt(Stmt&& other) noexcept : stmt_(other.stmt_), in_use_(other.in_use_), db_(other.db_) {
  other.stmt_ = nullptr;
}

Stmt::~Stmt() {
  if (!stmt_) return;
  if (in_use_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *in_use_ = false;
  } else {
    sqlite3_finalize(stmt_);
  }
}

StoreResult<void> Stmt::bind(int index, const SqlValue& v) { return bind_value(index, v, true); }

StoreResult<void> Stmt::bind_value(int index, const SqlValue& v, bool copy) {
  int rc = SQLITE_OK;
  if (std::holds_alternative<std::monostate>(v)) {
    rc = sqlite3_bind_null(stmt_, index);
  } else if (auto* i = std::get_if<std::int64_t>(&v)) {
    rc = sqlite3_bind_int64(stmt_, index, *i);
  } else if (auto* d = std::get_if<double>(&v)) {
    rc = sqlite3_bind_double(stmt_, index, *d);
  } else {
    const auto& s = std::get<std::string>(v);
    if (!copy && std::memchr(s.data(), 0, s.size()) == nullptr) {
      // Bound by its terminating NUL, so that SQLite knows the text ends in one: the JSON
      // functions of the indexes and triggers want that, and would otherwise copy the text to add it.
      rc = sqlite3_bind_text(stmt_, index, s.c_str(), -1, SQLITE_STATIC);
    } else {
      rc = sqlite3_bind_text(stmt_, index, s.data(), static_cast<int>(s.size()), copy ? SQLITE_TRANSIENT : SQLITE_STATIC);
    }
  }
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_, rc));
  return {};
}

StoreResult<void> Stmt::bind_all(const SqlParams& params) { return bind_values(params, true); }

// A row's text bound by `execute` would otherwise be copied once more, for every row and outbox
// entry written.
StoreResult<void> Stmt::bind_all_kept(const SqlParams& params) { return bind_values(params, false); }

StoreResult<void> Stmt::bind_values(const SqlParams& params, bool copy) {
  const int wanted = sqlite3_bind_parameter_count(stmt_);
  if (static_cast<int>(params.size()) != wanted) {
    // The library would silently leave the extra ones unbound or ignore them; refuse instead.
    return std::unexpected(StoreError{
        StoreError::Kind::Sqlite,
        fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", params.size(), wanted),
        SQLITE_RANGE});
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (auto r = bind_value(static_cast<int>(i + 1), params[i], copy); !r) return r;
  }
  return {};
}

StoreResult<bool> Stmt::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(sqlite_error(db_, rc));
}

StoreResult<void> Stmt::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

bool Stmt::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
bool Stmt::is_text(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_TEXT; }

SqlValue Stmt::value(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_NULL:
      return SqlValue();
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt_, col);
    default: {
      // Text and blob alike; the pointer is asked for before the size, as SQLite wants.
      const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
      return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
    }
  }
}

StoreError Stmt::column_type_error(int col, const char* wanted) const {
  const char* name = sqlite3_column_name(stmt_, col);
  return StoreError{StoreError::Kind::Sqlite,
                    fmt::format("Invalid column type {} at index: {}, name: {} (expected {})",
                                type_name(sqlite3_column_type(stmt_, col)), col, name ? name : "", wanted),
                    SQLITE_MISMATCH};
}

std::string_view Stmt::bytes(int col) const {
  // The pointer is asked for before the size, as SQLite wants.
  const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
  if (!p) return {};
  return {p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))};
}

StoreResult<std::string> Stmt::text(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) return std::unexpected(column_type_error(col, "Text"));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

StoreResult<std::optional<std::string>> Stmt::opt_text(int col) const {
  if (is_null(col)) return std::optional<std::string>{};
  auto t = text(col);
  if (!t) return std::unexpected(t.error());
  return std::optional<std::string>(std::move(*t));
}

StoreResult<std::int64_t> Stmt::int64(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) return std::unexpected(column_type_error(col, "Integer"));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col));
}

StoreResult<double> Stmt::real(int col) const {
  const int t = sqlite3_column_type(stmt_, col);
  if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) return std::unexpected(column_type_error(col, "Real"));
  return sqlite3_column_double(stmt_, col);
}

// ---- Connection -------------------------------------------------------------------------------

Connection::~Connection() {
  for (auto& [sql, c] : cache_) sqlite3_finalize(c.stmt);
  cache_.clear();
  if (db_) sqlite3_close_v2(db_);
}

StoreResult<Stmt> Connection::prepare(std::string_view sql) {
  std::string key(sql);
  auto it = cache_.find(key);
  if (it != cache_.end() && !it->second.in_use) {
    it->second.in_use = true;
    return Stmt(it->second.stmt, &it->second.in_use, db_);
  }
  sqlite3_stmt* s = nullptr;
  const bool cache_it = it == cache_.end();
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                    cache_it ? SQLITE_PREPARE_PERSISTENT : 0, &s, nullptr);
  if (rc != SQLITE_OK) {
    if (s) sqlite3_finalize(s);
    return std::unexpected(sqlite_error(db_, rc));
  }
  if (!s) {
    return std::unexpected(StoreError{StoreError::Kind::Sqlite, "an empty statement", SQLITE_MISUSE});
  }
  if (cache_it) {
    auto slot = cache_.emplace(std::move(key), Cached{s, true}).first;
    return Stmt(s, &slot->second.in_use, db_);
  }
  // The cached copy is busy (a statement used inside its own loop): use a one-off.
  return Stmt(s, nullptr, db_);
}

StoreResult<std::int64_t> Connection::execute(std::string_view sql, const SqlParams& params) {
  auto st = prepare(sql);
  if (!st) return std::unexpected(st.error());
  // `params` outlives the statement's run: the statement is reset (its bindings cleared) when `st`
  // goes out of scope below.
  if (auto b = st->bind_all_kept(params); !b) return std::unexpected(b.error());
  if (auto r = st->run(); !r) return std::unexpected(r.error());
  return changes();
}

StoreResult<void> Connection::execute_batch(std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    StoreError e{StoreError::Kind::Sqlite, err ? err : sqlite3_errstr(rc), rc};
    sqlite3_free(err);
    return std::unexpected(std::move(e));
  }
  return {};
}

StoreResult<std::int64_t> Connection::query_int(std::string_view sql, const SqlParams& params) {
  auto st = prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(params); !b) return std::unexpected(b.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(StoreError{StoreError::Kind::Sqlite, "Query returned no rows", SQLITE_DONE});
  return st->int64(0);
}

StoreResult<std::vector<std::string>> Connection::query_texts(std::string_view sql, const SqlParams& params) {
  auto st = prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(params); !b) return std::unexpected(b.error());
  return collect_rows<std::string>(*st, [](const Stmt& row) { return row.text(0); });
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
StoreError Connection::last_error() const { return sqlite_error(db_, sqlite3_errcode(db_)); }

// ---- Tx ---------------------------------------------------------------------------------------

// The three statements run through the statement cache: through sqlite3_exec each call would parse
// its text again, a share of every short write.
StoreResult<Tx> Tx::begin(Connection& c) {
  if (auto r = c.execute("BEGIN IMMEDIATE", {}); !r) return std::unexpected(r.error());
  return Tx(c);
}

Tx::~Tx() {
  if (conn_ && conn_->in_transaction()) (void)conn_->execute("ROLLBACK", {});
}

StoreResult<void> Tx::commit() {
  if (!conn_) return {};
  auto r = conn_->execute("COMMIT", {});
  if (!r) return std::unexpected(std::move(r.error()));
  conn_ = nullptr;
  return {};
}

// ---- opening ----------------------------------------------------------------------------------

// jemalloc's options, read when it starts (before main): its memory in transparent huge pages. A
// sale walks B-tree pages spread over SQLite's 64 MiB page cache, and in 4 KiB pages many of them
// likely missed the address translation cache (dearer in a virtual machine): the commit's CPU
// time fell by 6-16 % (bench/README.md). Unused where the C library's allocator is linked;
// MALLOC_CONF in the environment still adds to it.
extern "C" {
[[gnu::visibility("default"), gnu::used]] const char* malloc_conf = "thp:always,metadata_thp:always";
}

namespace {

void configure_sqlite() {
  // SQLite's memory statistics, which nothing here reads, take a global lock around every
  // allocation and free it makes (some 5 % of a sale's instructions). They can only be turned off
  // before the library starts; once it has, the call is refused and changes nothing. The first
  // call (whichever thread makes it) applies it, the others wait for it.
  static const bool no_memory_statistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  (void)no_memory_statistics;
  // Likewise the page cache's layer (core/store/page_cache.hpp); refused, SQLite's cache is used
  // as it is.
  (void)install_page_cache();
}

}  // namespace

StoreResult<sqlite3*> open_database(const std::filesystem::path& path, int flags) {
  configure_sqlite();
  sqlite3* db = nullptr;
  // A commit's log frames reach the disk as one write, not two per page.
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, wal_writes_vfs());
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    rc = register_gram_tokenizer(db);
    // The till sales' cash lines are kept by triggers that work them out with the cash book's rule.
    if (rc == SQLITE_OK) rc = register_till_cash_lines(db);
  }
  if (rc == SQLITE_OK) rc = register_sql_functions(db);
  if (rc != SQLITE_OK) {
    auto err = sqlite_error(db, rc);
    if (db) sqlite3_close_v2(db);
    return std::unexpected(std::move(err));
  }
  return db;
}

std::filesystem::path data_dir() {
  if (auto v = env_text("RADIDEV_POS_DATA")) return std::filesystem::path(*v);
  std::filesystem::path base;
  if (auto xdg = env_text("XDG_DATA_HOME"); xdg && !xdg->empty()) {
    base = *xdg;
  } else if (auto home = env_text("HOME"); home && !home->empty()) {
    base = std::filesystem::path(*home) / ".local" / "share";
  } else {
    base = ".";
  }
  return base / "com.radidev.pos";
}

StoreResult<std::unique_ptr<Store>> open_store(const std::filesystem::path& dir) {
  std::error_code ec;
  // An empty path means the current folder, which exists.
  if (!dir.empty()) {
    std::filesystem::create_directories(dir, ec);
    if (!ec && !std::filesystem::is_directory(dir)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) {
      return std::unexpected(
          other_error(fmt::format("creating {}: {}", dir.string(), os_error_text(ec))));
    }
  }
  const auto path = dir / kStoreFileName;
  auto db = open_database(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  if (!db) return std::unexpected(db.error());
  auto store = std::make_unique<Store>(path, *db);
  {
    auto conn = lock_db(*store);
    if (auto r = conn->execute_batch(kPragmas); !r) return std::unexpected(r.error());
    if (auto r = create_schema(*conn); !r) return std::unexpected(r.error());
  }
  return store;
}

}  // namespace pos
