#include "core/kept/sale_till_keys.hpp"

#include <array>
#include <string>

#include <fmt/core.h>

#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_keys.hpp"
#include "core/kept/kept_numbers_of.hpp"
#include "core/kept/sales_figures_index.hpp"
#include "core/kept/sales_list_facts.hpp"

namespace pos {
namespace {

constexpr std::string_view kSessionKeys = "sale_session_keys";
constexpr std::string_view kSessionNumbers = "sale_sessions";
// Untyped, so a session compares with the documents' as their own values do.
constexpr kept::NumberedColumn kSessionNumberedColumns[] = {{"business_id", "TEXT NOT NULL"}, {"session", "NOT NULL"}};
constexpr kept::NumbersTable kSessionNumbersTable{kSessionNumbers, "no", kSessionNumberedColumns};
constexpr std::string_view kMarkKeys = "sale_mark_keys";

std::string session_of(std::string_view row) {
  return fmt::format("json_extract({}data, '$.register_session_id')", row);
}
std::string type_of(std::string_view row) { return fmt::format("json_extract({}data, '$.transaction_type')", row); }
std::string created_of(std::string_view row) { return fmt::format("json_extract({}data, '$.created_at')", row); }

// A payment's mark is its "verification" key, which the payments' text then holds: the readers
// test the same text before their exact test of each payment.
std::string may_have_mark(std::string_view row) {
  return fmt::format("instr(json_extract({}data, '$.payments'), '\"verification\"') > 0", row);
}
std::string may_be_pending(std::string_view row) {
  return fmt::format("instr(json_extract({}data, '$.payments'), '\"verification\":\"pending\"') > 0", row);
}

// Only the rows a reader can ask for: each tests the business and the session for equality.
std::string session_kept(std::string_view row) {
  return fmt::format("{0}business_id IS NOT NULL AND {1} IS NOT NULL", row, session_of(row));
}
std::string mark_kept(std::string_view row) {
  return fmt::format("{0}business_id IS NOT NULL AND {1}", row, may_have_mark(row));
}

// Keyed as the readers ask, the rowid last; the session and the time untyped, so a value compares
// with the documents' as their own values do. A session's sales are keyed by its number, not its
// business and id: a shop's sales are nearly all in sessions, and an id is most of such a key's
// bytes. The numbers stay as they were given while the keys are kept (a session no sale names any
// more keeps its number; it is a few bytes).
std::string till_keys_schema() {
  return fmt::format(
      "{2}"
      "CREATE TABLE IF NOT EXISTS {0} (no INTEGER NOT NULL, doc INTEGER NOT NULL, sale, PRIMARY KEY (no, doc)) "
      "WITHOUT ROWID;"
      "CREATE TABLE IF NOT EXISTS {1} (business_id TEXT NOT NULL, doc INTEGER NOT NULL, created, pending INTEGER NOT "
      "NULL, PRIMARY KEY (business_id, doc)) WITHOUT ROWID;",
      kSessionKeys, kMarkKeys, kept::numbers_table_sql(kSessionNumbersTable));
}

// The number of the session `session` (an SQL text) of `business`; none where it has none.
std::string session_number_of(std::string_view business, std::string_view session) {
  return kept::number_of_sql(kSessionNumbersTable, {business, session});
}

// Numbers the row's session where it has none yet (`when`: and where that SQL condition holds).
std::string number_session_of(std::string_view row, std::string_view when = "") {
  return kept::give_number_sql(kSessionNumbersTable, {std::string(row) + "business_id", session_of(row)}, when,
                               kept::Unnumbered::no_number);
}

// The row's keys: its session's number, its rowid and whether it is of type "sale" (the one type
// the readers count; 1 or 0, which take no bytes of the row beside their type, or none).
std::string session_row_of(std::string_view row) {
  return fmt::format("{}, {}rowid, {} = 'sale'", session_number_of(std::string(row) + "business_id", session_of(row)),
                     row, type_of(row));
}
std::string mark_row_of(std::string_view row) {
  return fmt::format("{0}business_id, {0}rowid, {1}, {2}", row, created_of(row), may_be_pending(row));
}

// A row's keys are worked out from its document alone, so a trigger and a run that both reach a
// row write the same keys. An update rewrites them only when what they hold changed (a pull writing
// a sale again leaves them).
std::string till_keys_triggers() {
  const std::string session_changed = fmt::format(
      "old.business_id IS NOT new.business_id OR {0} IS NOT {1} OR {2} IS NOT {3}", session_of("old."),
      session_of("new."), type_of("old."), type_of("new."));
  const std::string mark_changed =
      fmt::format("old.business_id IS NOT new.business_id OR {0} IS NOT {1} OR {2} IS NOT {3} OR {4} IS NOT {5}",
                  may_have_mark("old."), may_have_mark("new."), may_be_pending("old."), may_be_pending("new."),
                  created_of("old."), created_of("new."));
  const std::string take_session = fmt::format("DELETE FROM {} WHERE no = {} AND doc = old.rowid;", kSessionKeys,
                                               session_number_of("old.business_id", session_of("old.")));
  const std::string take_mark =
      fmt::format("DELETE FROM {} WHERE business_id = old.business_id AND doc = old.rowid;", kMarkKeys);
  return fmt::format(
      "CREATE TRIGGER IF NOT EXISTS sale_session_keys_insert AFTER INSERT ON cloud_transactions WHEN {0} BEGIN "
      "{11} INSERT OR REPLACE INTO {5} (no, doc, sale) VALUES ({1}); END;"
      "CREATE TRIGGER IF NOT EXISTS sale_session_keys_delete AFTER DELETE ON cloud_transactions WHEN {2} BEGIN {3} "
      "END;"
      "CREATE TRIGGER IF NOT EXISTS sale_session_keys_update AFTER UPDATE OF business_id, data ON cloud_transactions "
      "WHEN {4} BEGIN {3} {12} INSERT OR REPLACE INTO {5} (no, doc, sale) SELECT {1} WHERE {0}; END;"
      "CREATE TRIGGER IF NOT EXISTS sale_mark_keys_insert AFTER INSERT ON cloud_transactions WHEN {6} BEGIN "
      "INSERT OR REPLACE INTO {10} (business_id, doc, created, pending) VALUES ({7}); END;"
      "CREATE TRIGGER IF NOT EXISTS sale_mark_keys_delete AFTER DELETE ON cloud_transactions WHEN "
      "old.business_id IS NOT NULL BEGIN {8} END;"
      "CREATE TRIGGER IF NOT EXISTS sale_mark_keys_update AFTER UPDATE OF business_id, data ON cloud_transactions "
      "WHEN {9} BEGIN {8} INSERT OR REPLACE INTO {10} (business_id, doc, created, pending) SELECT {7} WHERE {6}; "
      "END;",
      session_kept("new."), session_row_of("new."), session_kept("old."), take_session, session_changed,
      kSessionKeys, mark_kept("new."), mark_row_of("new."), take_mark, mark_changed, kMarkKeys,
      number_session_of("new."), number_session_of("new.", session_kept("new.")));
}

std::string till_keys_reach() { return kept_build_reach_sql(kSaleTillKeysBuild); }

// The tables hold only the rows that name a session or a mark. A store that has the documents'
// indexes they replace (a store of an earlier release) keeps them until the build is whole: its
// last run drops them.
const KeptKeys& till_keys() {
  static const KeptKeys keys{
      .build = kSaleTillKeysBuild,
      .tables = {std::string(kSessionNumbers), std::string(kSessionKeys), std::string(kMarkKeys)},
      .triggers = {"sale_session_keys_insert", "sale_session_keys_delete", "sale_session_keys_update",
                   "sale_mark_keys_insert", "sale_mark_keys_delete", "sale_mark_keys_update"},
      .schema = till_keys_schema(),
      .trigger_schema = till_keys_triggers(),
      .indexes = {"cloud_transactions_verifying", "cloud_transactions_marked", "cloud_transactions_session"},
      .read_off_indexes = {},
  };
  return keys;
}

}  // namespace

StoreResult<void> create_sale_till_keys(Connection& c) { return open_kept_keys(c, till_keys()); }

StoreResult<void> run_sale_till_keys_build(Connection& c, std::int64_t from, std::int64_t to) {
  // What a trigger kept already is written again the same. The bounds are bound, so each statement
  // is compiled once, not every run.
  static const std::string range = " AND rowid > ?1 AND rowid <= ?2";
  static const std::array<std::string, 3> statements = {
      kept::give_numbers_of_sql(kSessionNumbersTable, {"business_id", session_of("")},
                                fmt::format("FROM cloud_transactions WHERE {}{}", session_kept(""), range)),
      fmt::format("INSERT OR REPLACE INTO {} (no, doc, sale) SELECT {} FROM cloud_transactions AS d WHERE {}{}",
                  kSessionKeys, session_row_of("d."), session_kept("d."), " AND d.rowid > ?1 AND d.rowid <= ?2"),
      fmt::format("INSERT OR REPLACE INTO {} (business_id, doc, created, pending) SELECT {} FROM cloud_transactions "
                  "WHERE {}{}",
                  kMarkKeys, mark_row_of(""), mark_kept(""), range)};
  for (const std::string& sql : statements) {
    if (auto r = c.execute(sql, {from, to}); !r) return std::unexpected(r.error());
  }
  // The last run makes them whole (in this transaction): the documents' indexes have served.
  auto last = c.query_int("SELECT coalesce(max(rowid), 0) FROM cloud_transactions");
  if (!last) return std::unexpected(last.error());
  if (to < *last) return {};
  return c.execute_batch(drop_replaced_indexes_sql(till_keys()));
}

std::string session_sale_docs_sql(std::string_view business, std::string_view session) {
  return fmt::format(
      "SELECT k.doc FROM {0} AS k WHERE k.no = {5} UNION ALL SELECT d.rowid FROM cloud_transactions AS d WHERE "
      "d.rowid > {3} AND +d.business_id = {1} AND {4} = {2}",
      kSessionKeys, business, session, till_keys_reach(), session_of("d."), session_number_of(business, session));
}

std::string marked_sale_docs_sql(std::string_view business, bool pending, std::string_view from) {
  const std::string kept_from = from.empty() ? std::string() : fmt::format(" AND k.created >= {}", from);
  const std::string doc_from = from.empty() ? std::string() : fmt::format(" AND {} >= {}", created_of("d."), from);
  return fmt::format(
      "SELECT k.doc FROM {0} AS k WHERE k.business_id = {1}{2}{3} UNION ALL SELECT d.rowid FROM cloud_transactions "
      "AS d WHERE d.rowid > {4} AND +d.business_id = {1} AND {5}{6}",
      kMarkKeys, business, pending ? " AND k.pending" : "", kept_from, till_keys_reach(),
      pending ? may_be_pending("d.") : may_have_mark("d."), doc_from);
}

std::string day_sale_docs_sql(std::string_view business, std::string_view from, std::string_view to) {
  // A time's shaped key sorts as the text does (order_keys.hpp), and a time that is not text is
  // never within a day's bounds.
  const std::string list_reach = kept_build_reach_sql(kSaleListRowsBuild);
  return fmt::format(
      "SELECT r.sale FROM {0} AS r WHERE r.shop = {1} AND "
      "r.created >= pos_time_key({3}) AND r.created < pos_time_key({4}) AND r.sale <= {5} UNION ALL SELECT "
      "d.rowid FROM cloud_transactions AS d WHERE d.rowid > {5} AND +d.business_id = {2} AND {6} >= {3} AND {6} < {4}",
      kSaleListRows, kept::number_of_sql(kSaleListShopNumbers, {business}), business, from, to, list_reach,
      created_of("d."));
}

StoreResult<std::int64_t> session_sale_count(Connection& c, std::string_view business, std::string_view session) {
  // The keys up to the mark count themselves (each says whether its document is a sale); past it,
  // the documents.
  return c.query_int(
      fmt::format("SELECT (SELECT count(*) FROM {0} AS k WHERE k.no = {4} AND k.sale AND k.doc <= {1}) + (SELECT "
                  "count(*) FROM cloud_transactions AS d WHERE d.rowid > {1} AND +d.business_id = ?1 AND {2} = ?2 AND "
                  "{3} = 'sale')",
                  kSessionKeys, till_keys_reach(), session_of("d."), type_of("d."), session_number_of("?1", "?2")),
      {std::string(business), std::string(session)});
}

}  // namespace pos
