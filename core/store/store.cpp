#include "core/store/store.hpp"
#include "core/store/kept_later.hpp"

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

#include "core/store/document_indexes.hpp"
#include "core/store/next_document_index.hpp"
#include "core/store/gram_tokenizer.hpp"
#include "core/store/kept_seam.hpp"
#include "core/store/meta.hpp"
#include "core/store/order_indexes.hpp"
#include "core/store/page_cache.hpp"
#include "core/store/progress_look.hpp"
#include "core/store/queue_counts.hpp"
#include "core/store/registry.hpp"
#include "core/store/rows.hpp"
#include "core/store/sql_functions.hpp"
#include "core/store/sqlite_setup.hpp"
#include "core/store/unsynced_run.hpp"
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
  retries INTEGER NOT NULL DEFAULT 0,
  hangs_on INTEGER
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
  falls_with INTEGER,
  withheld_by INTEGER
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
  refused INTEGER NOT NULL DEFAULT 0,
  sent_on TEXT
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
CREATE TABLE IF NOT EXISTS kept_later (seq INTEGER PRIMARY KEY, tbl TEXT NOT NULL, row INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS cloud_unconfirmed_writes (key TEXT PRIMARY KEY, id TEXT NOT NULL, at INTEGER NOT NULL);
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
    // The earlier entry of the change group that must land before this one goes (push_conditions.hpp).
    {"outbox", "hangs_on", "INTEGER"},
    // A product's stock figure moved here since its document was last written (product_stock.hpp).
    {"cloud_products", "local_stock", "TEXT"},
    // When the job runner last took the job to send it; null while it was never sent (jobs.hpp).
    {"jobs", "handed_at", "TEXT"},
    // The queued change whose refusal by the cloud ends the job too (push_conditions.hpp).
    {"jobs", "falls_with", "INTEGER"},
    // The queued delete whose landing takes the job out and whose refusal lets it run again
    // (push_conditions.hpp).
    {"jobs", "withheld_by", "INTEGER"},
    // The cloud's version of the row a conditioned change was last sent on (push_conditions.hpp).
    {"outbox_conditions", "sent_on", "TEXT"},
    // What sent a cloud write left unconfirmed, and the business open then (unconfirmed_writes.hpp).
    {"cloud_unconfirmed_writes", "command", "TEXT"},
    {"cloud_unconfirmed_writes", "business_id", "TEXT"},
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

// A key that begins one of the table's key lists is served by that list's index: an index of its
// own would only cost every write of the table a page more.
bool key_begins_a_list(const MirrorTable& t, std::size_t n) {
  return std::ranges::any_of(t.key_lists,
                             [&](const auto& list) { return !list.empty() && list.front() == t.json_keys[n]; });
}

// Below, beside the document indexes.
bool stands_in_for_one_not_made(Connection& c, std::string_view name);

// The key indexes (named table + "_x" or "_l" + a number) that the registry no longer lists, which a
// store made before may hold: each would be written with every row and read by nothing. Those of
// `waiting` tables stay while an index that replaces them is not made yet (a key index whose key
// now begins a list index serves the reads by that key until the list index is made).
StoreResult<void> drop_unlisted_key_indexes(Connection& c, const std::set<std::string, std::less<>>& waiting) {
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
      // An index a kept figure reads its keys off before it drops it is the figure's to drop. An
      // index standing in for one not made stays.
      if (index_kept_figure_drops(*name)) continue;
      if (stands_in_for_one_not_made(c, *name)) continue;
      if (tables.contains(*table) && !listed.contains(*name) && !waiting.contains(*table)) {
        unlisted.emplace_back(std::move(*table), std::move(*name));
      }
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

// An index of the documents beyond the registry's business index: its name, its table and its
// shape ("name ON table(columns) [WHERE ...]"). A `shaped` index that a store made before holds in
// another shape under the same name is made again, or the readers that name it would walk an index
// without the keys they test, or in another order; the others are kept as they were made.
struct DocumentIndex {
  std::string name, table, shape;
  bool shaped = false;
};

// The indexes of a batch of "CREATE INDEX IF NOT EXISTS name ON table(...)" statements.
void add_index_batch(std::vector<DocumentIndex>& out, std::string_view batch) {
  constexpr std::string_view kHead = "CREATE INDEX IF NOT EXISTS ";
  for (std::size_t at = batch.find(kHead); at != std::string_view::npos; at = batch.find(kHead, at)) {
    at += kHead.size();
    const std::size_t end = batch.find(';', at);
    const std::string_view shape = batch.substr(at, end - at);
    const std::size_t on = shape.find(" ON "), open = shape.find('(');
    out.push_back({std::string(shape.substr(0, on)), std::string(shape.substr(on + 4, open - on - 4)),
                   std::string(shape), false});
  }
}

// Every document index in the order the background makes those a store lacks: the sales' first,
// then the stock movements', then the rest. The sales' returns by the sale they name, their
// sessions and their payments to confirm are kept keys now (core/kept/sale_return_keys.hpp,
// core/kept/sale_till_keys.hpp).
const std::vector<DocumentIndex>& document_indexes() {
  static const std::vector<DocumentIndex> all = [] {
    std::vector<DocumentIndex> out;
    for (const auto& t : mirror_tables()) {
      for (std::size_t n = 0; n < t.json_keys.size(); ++n) {
        if (key_begins_a_list(t, n)) continue;
        out.push_back({fmt::format("{}_x{}", t.name, n), std::string(t.name),
                       fmt::format("\"{0}_x{1}\" ON \"{0}\"(business_id, json_extract(data, '{2}'))", t.name, n,
                                   t.json_keys[n]),
                       false});
      }
      for (std::size_t n = 0; n < t.key_lists.size(); ++n) {
        std::string columns;
        for (const auto key : t.key_lists[n]) columns += fmt::format(", json_extract(data, '{}')", key);
        const auto name = fmt::format("{}_l{}", t.name, n);
        out.push_back({name, std::string(t.name), fmt::format("\"{}\" ON \"{}\"(business_id{})", name, t.name, columns),
                       true});
        // The orders not paid yet, with the list index's keys: the payment filter's page and the
        // unpaid figure read them alone and add their sums in the list index's order.
        if (t.name == "cloud_webshop_orders" && n == 0) {
          out.push_back({std::string(kOrdersUnpaidIndex), std::string(t.name),
                         fmt::format("\"{}\" ON \"{}\"(business_id{}) WHERE {}", kOrdersUnpaidIndex, t.name, columns,
                                     kUnpaidOrderTerm),
                         true});
        }
      }
      // The shop's product page finds its product by slug at every view. Only products with a slug
      // are entered, and only a read that asks for a slug can take it: in a shop whose products
      // have none it would be the narrowest index by business, which the planner then takes for the
      // products' other reads in place of their own.
      if (t.name == "cloud_products") {
        out.push_back({"cloud_products_by_slug", std::string(t.name),
                       "cloud_products_by_slug ON cloud_products(business_id, json_extract(data, '$.slug')) WHERE "
                       "json_extract(data, '$.slug') IS NOT NULL",
                       true});
      }
    }
    add_index_batch(out, kListIndexes);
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
          std::tuple{kOrdersNewIndex, std::string_view("business_id, json_extract(data, '$.created_at')"),
                     kNewOrderTerm}}) {
      const std::string table = name.starts_with("cloud_customers") ? "cloud_customers" : "cloud_webshop_orders";
      out.push_back({std::string(name), table, fmt::format("{} ON {}({}) WHERE {}", name, table, columns, term), true});
    }
    add_index_batch(out, kBooksIndexes);
    add_index_batch(out, kPlanIndexes);
    const auto rank = [](const DocumentIndex& ix) {
      return ix.table == "cloud_transactions" ? 0 : ix.table == "cloud_stock_adjustments" ? 1 : 2;
    };
    std::ranges::stable_sort(out, {}, rank);
    return out;
  }();
  return all;
}

// Whether the index `name` stands in for a document index the store has not made
// (`index_standing_in`); one that cannot say is kept.
bool stands_in_for_one_not_made(Connection& c, std::string_view name) {
  for (const DocumentIndex& ix : document_indexes()) {
    if (index_standing_in(ix.name) != name) continue;
    auto made = c.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = ?1", {ix.name});
    return !made || *made == 0;
  }
  return false;
}

// The store's indexes by name, with the text each was made from.
StoreResult<std::map<std::string, std::string, std::less<>>> store_indexes(Connection& c) {
  auto st = c.prepare("SELECT name, coalesce(sql, '') FROM sqlite_master WHERE type = 'index'");
  if (!st) return std::unexpected(st.error());
  std::map<std::string, std::string, std::less<>> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    auto name = st->text(0);
    auto sql = st->text(1);
    if (!name || !sql) return std::unexpected(!name ? name.error() : sql.error());
    out.emplace(std::move(*name), std::move(*sql));
  }
}

// Whether `ix` is made as it should be: missing, or (when shaped) of another shape, it is not.
bool index_as_made(const std::map<std::string, std::string, std::less<>>& made, const DocumentIndex& ix) {
  const auto it = made.find(ix.name);
  if (it == made.end()) {
    const std::string_view in_place = index_standing_in(ix.name);
    return !in_place.empty() && made.contains(in_place);
  }
  return !ix.shaped || it->second == "CREATE INDEX " + ix.shape || index_shape_kept(ix.name, it->second);
}

// `ix` made, one of another shape dropped first.
StoreResult<void> make_document_index(Connection& c, const std::map<std::string, std::string, std::less<>>& made,
                                      const DocumentIndex& ix) {
  if (made.contains(ix.name)) {
    if (auto r = c.execute_batch(fmt::format("DROP INDEX \"{}\";", ix.name)); !r) return r;
  }
  return c.execute_batch(fmt::format("CREATE INDEX IF NOT EXISTS {};", ix.shape));
}

// At open: each document index the store lacks is made at once over an empty table (a new store,
// a table not used yet); over a table that holds documents (a store of an older version) it is
// left to the background (`make_next_document_index`), where making it does not hold the first
// answer. One of another shape stays until then: a reader walking it finds the same rows (its
// conditions and order are the query's, not the index's), and the till's reads by its first keys
// (a product's batches, its movements) do not fall back on every document meanwhile.
StoreResult<void> make_document_indexes(Connection& c) {
  auto made = store_indexes(c);
  if (!made) return std::unexpected(made.error());
  std::set<std::string, std::less<>> waiting;
  std::map<std::string, bool, std::less<>> empty_tables;
  for (const DocumentIndex& ix : document_indexes()) {
    if (index_as_made(*made, ix)) continue;
    auto empty = empty_tables.find(ix.table);
    if (empty == empty_tables.end()) {
      auto rows = c.query_int(fmt::format("SELECT EXISTS (SELECT 1 FROM \"{}\")", ix.table));
      if (!rows) return std::unexpected(rows.error());
      empty = empty_tables.emplace(ix.table, *rows == 0).first;
    }
    if (empty->second) {
      if (auto r = make_document_index(c, *made, ix); !r) return r;
      continue;
    }
    waiting.insert(ix.table);
  }
  return drop_unlisted_key_indexes(c, waiting);
}

// The tables with a document index not made yet.
std::set<std::string, std::less<>> tables_waiting(const std::map<std::string, std::string, std::less<>>& made) {
  std::set<std::string, std::less<>> waiting;
  for (const DocumentIndex& ix : document_indexes()) {
    if (!index_as_made(made, ix)) waiting.insert(ix.table);
  }
  return waiting;
}

// Without `watch` (a store opened): kept objects of another build are put away first, and this
// build's recorded (kept_seam.hpp).
StoreResult<void> create_schema(Connection& c, const KeptStepWatch* watch) {
  if (!watch) {
    auto whole = kept_objects_at_open(c);
    if (!whole) return std::unexpected(whole.error());
    if (*whole) return {};
  }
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
  }
  if (auto r = add_missing_columns(c); !r) return r;
  if (auto r = rebuild_list_checks(c, "outbox", kOutboxColumns); !r) return r;
  if (auto r = rebuild_list_checks(c, "jobs", kJobsColumns); !r) return r;
  if (auto r = keep_outbox_row_index_to_unpushed(c); !r) return r;
  if (auto r = make_document_indexes(c); !r) return r;
  // Each kept figure made where missing or of another form, in the order of kept_tables.hpp.
  return open_kept(c, watch);
}

}  // namespace

StoreResult<void> make_store_schema(Connection& c, const KeptStepWatch& watch) { return create_schema(c, &watch); }

StoreResult<std::vector<std::string>> document_indexes_left(Connection& c) {
  auto made = store_indexes(c);
  if (!made) return std::unexpected(made.error());
  std::vector<std::string> left;
  bool products_left = false;
  for (const DocumentIndex& ix : document_indexes()) {
    if (index_as_made(*made, ix)) continue;
    left.push_back(ix.name);
    products_left = products_left || ix.table == "cloud_products";
  }
  // The products' name order comes after their indexes (make_next_document_index).
  if (made->contains(kProductsNameOrderIndex)) {
    auto before = products_name_order_made_before_others(c);
    if (!before) return std::unexpected(before.error());
    if (products_left || *before) left.emplace_back(kProductsNameOrderIndex);
  }
  return left;
}

namespace {

using MadeIndexes = std::map<std::string, std::string, std::less<>>;

// What the background makes next: the first document index not as made, else the products' name
// order where it stands before their other indexes (see make_next_document_index); neither when
// every one is made.
struct NextIndexChoice {
  const DocumentIndex* index = nullptr;
  bool name_order_again = false;
};

StoreResult<NextIndexChoice> choose_next_index(Connection& c, const MadeIndexes& made) {
  for (const DocumentIndex& ix : document_indexes()) {
    if (!index_as_made(made, ix)) return NextIndexChoice{&ix, false};
  }
  auto before = products_name_order_made_before_others(c);
  if (!before) return std::unexpected(before.error());
  return NextIndexChoice{nullptr, *before};
}

}  // namespace

StoreResult<std::optional<NextDocumentIndex>> next_document_index(Connection& c) {
  auto made = store_indexes(c);
  if (!made) return std::unexpected(made.error());
  auto choice = choose_next_index(c, *made);
  if (!choice) return std::unexpected(choice.error());
  if (!choice->index && !choice->name_order_again) return std::optional<NextDocumentIndex>();
  NextDocumentIndex next{choice->index ? choice->index->name : std::string(kProductsNameOrderIndex), 0};
  const std::string table = choice->index ? std::string(choice->index->table) : std::string("cloud_products");
  // Registry names are program constants, so they may stand quoted in SQL text.
  auto rows = c.query_int(fmt::format("SELECT coalesce(max(rowid), 0) FROM \"{}\"", table));
  if (!rows) return std::unexpected(rows.error());
  next.rows = *rows;
  return std::optional<NextDocumentIndex>(std::move(next));
}

StoreResult<std::optional<std::string>> make_next_document_index(Store& s) {
  auto made = make_next_document_indexes(s, 0, std::chrono::microseconds{0});
  if (!made) return std::unexpected(made.error());
  if (made->empty()) return std::optional<std::string>();
  return std::optional<std::string>(made->front());
}

namespace {

// What an index's statement looks at, every `kIndexLookEvery` of SQLite's steps, while it gives way
// to the calls that wait for the store's lock.
constexpr int kIndexLookEvery = 1000;
struct IndexGivingWay {
  const Store& store;
  std::uint64_t waits_at_take;
  bool stopped = false;
};
int stop_index_for_a_waiting_call(void* look) {
  auto* l = static_cast<IndexGivingWay*>(look);
  if (l->store.lock_waits() == l->waits_at_take) return 0;
  l->stopped = true;
  return 1;
}

// `make_next_document_indexes`, stopped and rolled back as soon as a call waits for the lock when
// `give_way`.
StoreResult<IndexesMade> make_next_indexes(Store& s, std::int64_t rows_at_most, std::chrono::microseconds within,
                                           bool give_way) {
  using Steady = std::chrono::steady_clock;
  auto conn = lock_db(s);
  Connection& c = *conn;
  // Each take of the lock counted from here on waits for this index.
  IndexGivingWay look{s, s.lock_waits()};
  IndexesMade out;
  // A write stopped so rolls its transaction back (SQLite's rule for an interrupted write), a read
  // leaves it to the transaction's end: nothing of the index stays either way.
  const auto stopped = [&](const StoreError& e) -> StoreResult<IndexesMade> {
    if (!look.stopped) return std::unexpected(e);
    out.names.clear();
    out.gave_way = true;
    return out;
  };
  // Lost to a power cut, an index is made again at the next start, the older key indexes it
  // replaced with it (one transaction): its commit need not wait for the disk while a sale waits.
  const UnsyncedRun unsynced(c);
  auto made = store_indexes(c);
  if (!made) return std::unexpected(made.error());
  auto choice = choose_next_index(c, *made);
  if (!choice) return std::unexpected(choice.error());
  std::vector<std::string> names;
  if (const DocumentIndex* ix = choice->index) {
    const auto table_rows = [&c](std::string_view table) {
      // Registry names are program constants, so they may stand quoted in SQL text.
      return c.query_int(fmt::format("SELECT coalesce(max(rowid), 0) FROM \"{}\"", table));
    };
    auto tx = Tx::begin(c);
    if (!tx) return std::unexpected(tx.error());
    const ProgressLook looking(c.handle(), kIndexLookEvery, give_way ? &stop_index_for_a_waiting_call : nullptr,
                               &look);
    const auto began = Steady::now();
    std::int64_t rows_made = 0;
    auto rows = table_rows(ix->table);
    if (!rows) return stopped(rows.error());
    while (ix) {
      if (auto r = make_document_index(c, *made, *ix); !r) return stopped(r.error());
      names.emplace_back(ix->name);
      rows_made += std::max<std::int64_t>(*rows, 1);
      // Once the table has every index, the older key indexes they replace go.
      auto now_made = store_indexes(c);
      if (!now_made) return stopped(now_made.error());
      if (auto r = drop_unlisted_key_indexes(c, tables_waiting(*now_made)); !r) return stopped(r.error());
      *made = std::move(*now_made);
      // The next one goes in the same transaction where its table is small and its rows, at the
      // pace of those made so far, keep the whole within `within`.
      ix = nullptr;
      if (within.count() <= 0) break;
      choice = choose_next_index(c, *made);
      if (!choice) return stopped(choice.error());
      if (!choice->index) break;
      rows = table_rows(choice->index->table);
      if (!rows) return stopped(rows.error());
      const auto spent = std::chrono::duration<double, std::micro>(Steady::now() - began).count();
      const double coming =
          spent / static_cast<double>(rows_made) * static_cast<double>(std::max<std::int64_t>(*rows, 1));
      if (*rows <= rows_at_most && spent + coming <= static_cast<double>(within.count())) ix = choice->index;
    }
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    out.names = std::move(names);
    return out;
  }
  // SQLite's planner takes the index made last among those it costs alike (each led by the
  // business, none holding what the read needs). A new store makes the products' name order after
  // their other indexes, so the products' sums walk it and the kept list rows add theirs in its
  // order; a store whose products' indexes were made after it (an older version's, here) would
  // walk one the kept rows cannot follow (by the documents' "$.id") and read every product's
  // document for each page. Once the products have every index, their name order is made again.
  if (choice->name_order_again) {
    auto tx = Tx::begin(c);
    if (!tx) return std::unexpected(tx.error());
    const ProgressLook looking(c.handle(), kIndexLookEvery, give_way ? &stop_index_for_a_waiting_call : nullptr,
                               &look);
    if (auto r = make_products_name_order_again(c); !r) return stopped(r.error());
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    names.emplace_back(kProductsNameOrderIndex);
  }
  out.names = std::move(names);
  return out;
}

}  // namespace

StoreResult<std::vector<std::string>> make_next_document_indexes(Store& s, std::int64_t rows_at_most,
                                                                 std::chrono::microseconds within) {
  auto made = make_next_indexes(s, rows_at_most, within, false);
  if (!made) return std::unexpected(made.error());
  return std::move(made->names);
}

StoreResult<IndexesMade> make_next_document_index_giving_way(Store& s) {
  return make_next_indexes(s, 0, std::chrono::microseconds{0}, true);
}

std::string indexed_by_when_made(Connection& c, std::string_view index) {
  auto made = c.query_int("SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?1)",
                          {std::string(index)});
  // A store that cannot say keeps the index named: the read then fails as it did.
  if (made && *made == 0) return {};
  return fmt::format("INDEXED BY {}", sql_identifier(index));
}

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
    ++it->second.uses;
    it->second.last_use = ++uses_;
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
    auto slot = cache_.emplace(std::move(key), Cached{s, true, 1, ++uses_}).first;
    return Stmt(s, &slot->second.in_use, db_);
  }
  // The cached copy is busy (a statement used inside its own loop): use a one-off.
  return Stmt(s, nullptr, db_);
}

void Connection::note_schema() {
  auto main = query_int("PRAGMA main.schema_version");
  auto temp = query_int("PRAGMA temp.schema_version");
  if (!main || !temp) return;
  const std::pair<std::int64_t, std::int64_t> now{*main, *temp};
  if (now == schema_noted_) return;
  schema_noted_ = now;
  // A statement used once (a one-off text) is not worth a preparation in every pause.
  std::vector<std::pair<std::uint64_t, const std::string*>> used;
  for (const auto& [sql, c] : cache_) {
    if (c.uses > 1) used.emplace_back(c.last_use, &sql);
  }
  std::ranges::sort(used);
  due_.clear();
  for (const auto& [last_use, sql] : used) {
    due_.emplace_back(*sql, sqlite3_stmt_status(cache_.at(*sql).stmt, SQLITE_STMTSTATUS_REPREPARE, 0));
  }
  due_left_.store(!due_.empty(), std::memory_order_relaxed);
}

std::size_t Connection::prepare_again(std::chrono::microseconds at_most) {
  const auto until = std::chrono::steady_clock::now() + at_most;
  bool one = false;
  while (!due_.empty() && (!one || std::chrono::steady_clock::now() < until)) {
    const auto [sql, reprepared] = std::move(due_.back());
    due_.pop_back();
    const auto it = cache_.find(sql);
    if (it == cache_.end() || it->second.in_use ||
        sqlite3_stmt_status(it->second.stmt, SQLITE_STMTSTATUS_REPREPARE, 0) != reprepared) {
      continue;
    }
    sqlite3_stmt* fresh = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                      &fresh, nullptr);
    one = true;
    if (rc != SQLITE_OK || !fresh) {
      if (fresh) sqlite3_finalize(fresh);
      continue;
    }
    sqlite3_finalize(it->second.stmt);
    it->second.stmt = fresh;
  }
  due_left_.store(!due_.empty(), std::memory_order_relaxed);
  return due_.size();
}

std::size_t Store::prepare_writer_statements_again(std::chrono::microseconds at_most) {
  auto guard = lock_db(*this);
  if (!conn_.statements_due()) return 0;
  if (KeptLater* k = kept_later_.get(); k && !k->failed.load()) {
    // A failure here is the next sale's to report, as it would have been.
    if (make_kept_later_copies(conn_, k->copies)) conn_.note_schema();
  }
  return conn_.prepare_again(at_most);
}

std::int64_t Connection::cached_steps_prepared_again() const {
  std::int64_t n = 0;
  for (const auto& [sql, c] : cache_) n += sqlite3_stmt_status(c.stmt, SQLITE_STMTSTATUS_REPREPARE, 0);
  return n;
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
  queue_counts_at_begin(c);
  return Tx(c);
}

Tx::~Tx() {
  if (!conn_) return;
  queue_counts_at_end(*conn_);
  if (conn_->in_transaction()) (void)conn_->execute("ROLLBACK", {});
}

StoreResult<void> Tx::commit() {
  if (!conn_) return {};
  if (auto counted = queue_counts_at_commit(*conn_); !counted) return std::unexpected(std::move(counted.error()));
  auto r = conn_->execute("COMMIT", {});
  if (!r) return std::unexpected(std::move(r.error()));
  queue_counts_at_end(*conn_);
  conn_ = nullptr;
  return {};
}

// ---- opening ----------------------------------------------------------------------------------

// jemalloc's options, read when it starts (before main): its memory in transparent huge pages. A
// sale walks B-tree pages spread over SQLite's 64 MiB page cache, and in 4 KiB pages many of them
// likely missed the address translation cache (dearer in a virtual machine): the commit's CPU
// time fell by 6-16 % (the history of bench/README.md). Unused where the C library's allocator
// is linked; MALLOC_CONF in the environment still adds to it.
// Four arenas, not jemalloc's four a core: each arena keeps the pages its threads freed (for its
// decay time) and its own partly used huge pages, so on 15 cores the served shop's workers, each
// in an arena of its own, held some 60-120 MB more under a flood of visitors (bench/README.md,
// `shop_flood`); the threads' own caches take the small allocations without the arena's lock.
extern "C" {
[[gnu::visibility("default"), gnu::used]] const char* malloc_conf = "thp:always,metadata_thp:always,narenas:4";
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
  }
  if (rc == SQLITE_OK) rc = register_sql_functions(db);
  if (rc == SQLITE_OK) rc = register_kept_later_function(db);
  if (rc == SQLITE_OK) rc = register_queue_counts_functions(db);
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
  if (const auto ec = make_folder(dir)) {
    return std::unexpected(other_error(fmt::format("creating {}: {}", dir.string(), os_error_text(ec))));
  }
  const auto path = dir / kStoreFileName;
  auto db = open_database(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  if (!db) return std::unexpected(db.error());
  auto store = std::make_unique<Store>(path, *db);
  {
    auto conn = lock_db(*store);
    if (auto r = conn->execute_batch(kPragmas); !r) return std::unexpected(r.error());
    // A new store's schema, some three hundred statements, is made without a disk sync for each
    // (in the write-ahead log that risks no damage, only the statements since the last sync), then
    // made durable at once by a checkpoint.
    auto objects = conn->query_int("SELECT count(*) FROM sqlite_master");
    if (!objects) return std::unexpected(objects.error());
    const bool fresh = *objects == 0;
    if (fresh) {
      if (auto r = conn->execute_batch("PRAGMA synchronous = NORMAL;"); !r) return std::unexpected(r.error());
    } else if (auto left = do_kept_work_at_open(*conn); !left) {
      // Tried again once the store is open (Store::start_kept_later).
      log_error("store", "store open: the kept figures a sale left at its end could not be worked out: {}",
                left.error().text);
    }
    auto made = create_schema(*conn, nullptr);
    if (fresh) {
      if (auto r = conn->execute_batch("PRAGMA synchronous = FULL;"); !r) return std::unexpected(r.error());
    }
    if (!made) return std::unexpected(made.error());
    if (fresh) {
      if (auto r = conn->execute_batch("PRAGMA wal_checkpoint(TRUNCATE);"); !r) return std::unexpected(r.error());
    }
  }
  // From here on a sale's commit never runs the log's checkpoint itself.
  store->start_checkpointer();
  if (auto later = store->start_kept_later(); !later) {
    log_warn("store", "a sale's kept figures stay in its transaction: {}", later.error().text);
  }
  return store;
}

}  // namespace pos
