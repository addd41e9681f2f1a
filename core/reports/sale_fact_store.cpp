#include "core/reports/sale_fact_store.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include <fmt/core.h>

#include "core/lists/list_dates.hpp"
#include "core/store/meta.hpp"
#include "core/time/days.hpp"

namespace pos {
namespace {

// Facts kept by another version of their rules or form are made again when the store opens.
constexpr std::string_view kFactsVersion = "2";
constexpr std::string_view kVersionKey = "sale_facts_version";

// The facts, and read from them when written: the instant, the owed amount and the filing day the
// reads select by. Plain columns, so a check of the file (or a program without these functions)
// reads the tables without calling any function of ours.
constexpr std::string_view kFactColumns = "(business_id TEXT, id TEXT, facts BLOB, at INTEGER, owed REAL, day TEXT)";

// The columns written beside the facts `{0}`.
constexpr std::string_view kFactParts = "{0}, sale_fact_at({0}), sale_fact_owed({0}), sale_fact_day({0})";

std::string fact_parts(std::string_view facts) { return fmt::format(fmt::runtime(kFactParts), facts); }

// The test by which a till sale is still owed on, over the mirror row named {0}: a balance above
// half a cent on a completed, confirmed or delivered sale (the first test alone decides most
// sales, which owe nothing).
constexpr std::string_view kTillOwedTest =
    "CASE WHEN json_extract({0}.data, '$.balance_due') > 0.005 THEN "
    "coalesce(json_extract({0}.data, '$.balance_due'), 0) > 0.005 AND "
    "json_extract({0}.data, '$.transaction_type') = 'sale' AND "
    "json_extract({0}.data, '$.status') IN ('completed', 'confirmed', 'delivered') ELSE 0 END";

// A till row's facts; a return is given the stored sale it names.
std::string till_fact_of(std::string_view row) {
  return fmt::format(
      "till_sale_fact({0}.data, {0}.business_id, CASE WHEN json_extract({0}.data, '$.transaction_type') = 'return' "
      "THEN (SELECT s.data FROM cloud_transactions s WHERE s.id = json_extract({0}.data, '$.invoice_id')) END, {1})",
      row, fmt::format(fmt::runtime(kTillOwedTest), row));
}

// The facts of the returns that name the sale `sale_data` gives back, made again with it (NULL: the
// sale is gone), after the sale named {0} was written or deleted.
std::string refresh_returns_of(std::string_view sale_row, std::string_view sale_data) {
  return fmt::format(
      "UPDATE till_sale_facts SET (facts, at, owed, day) = (SELECT {3} FROM (SELECT till_sale_fact(r.data, "
      "r.business_id, {1}, {2}) AS f)) FROM cloud_transactions AS r "
      "WHERE r.business_id = {0}.business_id AND json_extract(r.data, '$.invoice_id') = {0}.id "
      "AND till_sale_facts.rowid = r.rowid;",
      sale_row, sale_data, fmt::format(fmt::runtime(kTillOwedTest), "r"), fact_parts("f"));
}

struct FactTable {
  std::string_view name;
  std::string_view mirror;
  std::string (*fact_of)(std::string_view row);
  bool owed;  // some of its documents add to the money owed
  bool filed_by_day;
};

std::string order_fact_of(std::string_view row) { return fmt::format("webshop_order_fact({}.data)", row); }
std::string invoice_fact_of(std::string_view row) { return fmt::format("invoice_sale_fact({}.data)", row); }

constexpr std::array<FactTable, 3> kFactTables = {{
    {"till_sale_facts", "cloud_transactions", till_fact_of, true, false},
    {"webshop_order_facts", "cloud_webshop_orders", order_fact_of, false, false},
    {"invoice_sale_facts", "cloud_invoices", invoice_fact_of, true, true},
}};

const FactTable& fact_table(SaleFactTable t) { return kFactTables[static_cast<std::size_t>(t)]; }

// The table, its indexes and its triggers (all "IF NOT EXISTS").
std::string fact_table_schema(const FactTable& t) {
  // Deleted, then written: a trigger's own conflict clause gives way to that of the statement
  // that fired it (the mirror's upsert), so "OR REPLACE" would not hold here.
  // The facts are made once, in the subquery, and the columns read from them.
  const std::string write = fmt::format(
      "DELETE FROM {0} WHERE rowid = new.rowid;"
      "INSERT INTO {0}(rowid, business_id, id, facts, at, owed, day) SELECT new.rowid, new.business_id, new.id, {2} "
      "FROM (SELECT {1} AS f);",
      t.name, t.fact_of("new"), fact_parts("f"));
  const bool till = t.name == "till_sale_facts";
  std::string sql = fmt::format(
      "CREATE TABLE IF NOT EXISTS {0} {1};"
      "CREATE INDEX IF NOT EXISTS {0}_at ON {0}(business_id, at);",
      t.name, kFactColumns);
  if (t.owed) sql += fmt::format("CREATE INDEX IF NOT EXISTS {0}_owed ON {0}(business_id, id, owed) WHERE owed IS NOT NULL;", t.name);
  if (t.filed_by_day) sql += fmt::format("CREATE INDEX IF NOT EXISTS {0}_day ON {0}(business_id, day) WHERE day IS NOT NULL;", t.name);
  sql += fmt::format(
      "CREATE TRIGGER IF NOT EXISTS {0}_insert AFTER INSERT ON {1} BEGIN {2}{3} END;"
      "CREATE TRIGGER IF NOT EXISTS {0}_update AFTER UPDATE OF business_id, id, data ON {1} BEGIN {2}{3} END;"
      "CREATE TRIGGER IF NOT EXISTS {0}_delete AFTER DELETE ON {1} BEGIN DELETE FROM {0} WHERE rowid = old.rowid;{4} END;",
      t.name, t.mirror, write, till ? refresh_returns_of("new", "new.data") : "",
      till ? refresh_returns_of("old", "NULL") : "");
  return sql;
}

std::string drop_fact_table(const FactTable& t) {
  return fmt::format(
      "DROP TRIGGER IF EXISTS {0}_insert; DROP TRIGGER IF EXISTS {0}_update; DROP TRIGGER IF EXISTS {0}_delete;"
      "DROP TABLE IF EXISTS {0};",
      t.name);
}

std::string fill_fact_table(const FactTable& t) {
  // Materialized, so each document's facts are made once.
  return fmt::format(
      "WITH made AS MATERIALIZED (SELECT m.rowid AS r, m.business_id AS b, m.id AS i, {2} AS f FROM {1} m) "
      "INSERT INTO {0}(rowid, business_id, id, facts, at, owed, day) SELECT r, b, i, {3} FROM made;",
      t.name, t.mirror, t.fact_of("m"), fact_parts("f"));
}

StoreResult<KeptFacts> read_facts(Connection& c, std::string_view sql, const SqlParams& params) {
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(params); !b) return std::unexpected(b.error());
  KeptFacts out;
  if (auto r = out.read_all(*st); !r) return std::unexpected(r.error());
  return out;
}

std::int64_t micros_of(MicroTime t) { return t.time_since_epoch().count(); }

}  // namespace

StoreResult<void> create_sale_fact_tables(Connection& c) {
  if (auto r = c.execute_batch(fmt::format(
          "CREATE INDEX IF NOT EXISTS cloud_invoice_payments_by_time ON cloud_invoice_payments(business_id, {});",
          kInvoicePaymentTimeExpr));
      !r) {
    return r;
  }
  auto version = meta_get(c, kVersionKey);
  if (!version) return std::unexpected(version.error());
  auto present = c.query_int(
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('till_sale_facts', 'webshop_order_facts', "
      "'invoice_sale_facts')");
  if (!present) return std::unexpected(present.error());
  if (*version == kFactsVersion && *present == static_cast<std::int64_t>(kFactTables.size())) {
    for (const FactTable& t : kFactTables) {
      if (auto r = c.execute_batch(fact_table_schema(t)); !r) return r;
    }
    return {};
  }
  // New, or kept by other rules: made again from the documents, whole or not at all.
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  for (const FactTable& t : kFactTables) {
    if (auto r = c.execute_batch(drop_fact_table(t)); !r) return r;
    if (auto r = c.execute_batch(fact_table_schema(t)); !r) return r;
    if (auto r = c.execute_batch(fill_fact_table(t)); !r) return r;
  }
  if (auto r = meta_set(c, kVersionKey, kFactsVersion); !r) return r;
  return tx->commit();
}

InstantRange local_days_instants(std::string_view first_day, std::string_view last_day,
                                 std::optional<std::string_view> zone) {
  InstantRange range;
  if (parse_day(first_day)) range.first = parse_rfc3339(day_start_in_zone(first_day, zone));
  if (parse_day(last_day)) {
    const std::string next = add_days_to_date(last_day, 1);
    if (next != last_day) range.last = parse_rfc3339(day_start_in_zone(next, zone));
  }
  return range;
}

StoreResult<void> KeptFacts::read_all(Stmt& st) {
  struct Place {
    std::size_t id_at, id_size, facts_at, facts_size;
  };
  std::vector<Place> places;
  for (;;) {
    auto row = st.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    const std::string_view id = st.bytes(0);
    const std::string_view facts = st.bytes(1);
    places.push_back({bytes_.size(), id.size(), bytes_.size() + id.size(), facts.size()});
    bytes_.insert(bytes_.end(), id.begin(), id.end());
    bytes_.insert(bytes_.end(), facts.begin(), facts.end());
  }
  entries_.reserve(places.size());
  for (const Place& p : places) {
    entries_.push_back({std::string_view(bytes_.data() + p.id_at, p.id_size),
                        std::string_view(bytes_.data() + p.facts_at, p.facts_size)});
  }
  // Ids are unique, so the order is the stored one whatever the sort.
  std::ranges::sort(entries_, {}, &Entry::id);
  return {};
}

StoreResult<KeptFacts> read_sale_facts(Connection& c, SaleFactTable table, std::string_view business_id,
                                       const InstantRange& range) {
  const std::int64_t first = range.first ? micros_of(*range.first) : std::numeric_limits<std::int64_t>::min();
  const std::int64_t last = range.last ? micros_of(*range.last) : std::numeric_limits<std::int64_t>::max();
  // An open end still has to take the latest representable instant.
  const std::string_view before = range.last ? "<" : "<=";
  return read_facts(c,
                    fmt::format("SELECT id, facts FROM {} WHERE business_id = ?1 AND at >= ?2 AND at {} ?3",
                                fact_table(table).name, before),
                    {std::string(business_id), first, last});
}

StoreResult<KeptFacts> read_invoice_facts(Connection& c, std::string_view business_id, const InstantRange& range,
                                          std::string_view first_day, std::string_view last_day) {
  const std::int64_t first = range.first ? micros_of(*range.first) : std::numeric_limits<std::int64_t>::min();
  const std::int64_t last = range.last ? micros_of(*range.last) : std::numeric_limits<std::int64_t>::max();
  const std::string_view before = range.last ? "<" : "<=";
  // Each side of the OR on an index of its own.
  return read_facts(c,
                    fmt::format("SELECT id, facts FROM invoice_sale_facts WHERE (business_id = ?1 AND at >= ?2 AND at "
                                "{} ?3) OR (business_id = ?1 AND day BETWEEN ?4 AND ?5)",
                                before),
                    {std::string(business_id), first, last, std::string(first_day), std::string(last_day)});
}

StoreResult<KeptFacts> read_sale_facts_naming(Connection& c, SaleFactTable table, std::string_view business_id,
                                              std::string_view product_id) {
  return read_facts(
      c, fmt::format("SELECT id, facts FROM {} WHERE business_id = ?1 AND instr(facts, CAST(?2 AS BLOB)) > 0",
                     fact_table(table).name),
      {std::string(business_id), std::string(product_id)});
}

StoreResult<std::vector<double>> read_owed_amounts(Connection& c, SaleFactTable table, std::string_view business_id) {
  auto st = c.prepare(fmt::format("SELECT owed FROM {} WHERE business_id = ?1 AND owed IS NOT NULL ORDER BY id",
                                  fact_table(table).name));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({std::string(business_id)}); !b) return std::unexpected(b.error());
  return collect_rows<double>(*st, [](const Stmt& row) { return row.real(0); });
}

}  // namespace pos
