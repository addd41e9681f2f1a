#include "core/kept/sales_list_facts.hpp"

#include <array>

#include <fmt/core.h>

#include "core/kept/background_runs.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_in_place.hpp"
#include "core/kept/kept_put_away.hpp"
#include "core/kept/sales_figures_index.hpp"
#include "core/kept/text_suffixes.hpp"
#include "core/store/meta.hpp"

namespace pos {
namespace {

// The version of the rows' form and rules: rows kept by another are put away when the store opens
// and made again in the background. (8: the walks by date and number hold the ties, those by total,
// name and number the time's first bytes; every walk changed, so none of the forms before is kept:
// making the walks again over the kept rows at open took 6.6 s at 300,000 sales. 9: the amounts of
// REAL affinity, so a whole amount is held in the bytes of an integer, and the source "pos" as
// none. 10: the method "cash" as none, a missing one as an empty blob. 11: the days sum the sales'
// base-currency totals, as the hours do. 12: the id and the time as their shaped keys. 13: the walks
// by total, name and number hold six bytes of the time's key where they held eight.)
constexpr std::string_view kRowsVersion = "13";
constexpr std::string_view kRowsVersionKey = "sale_list_rows_version";
constexpr std::array<std::string_view, 0> kRowsOlderForms = {};

// The document keys a sale's facts are read from, in one json_extract so the document is parsed
// once per write; the columns read them back from that small array by position.
constexpr std::string_view kFactPaths =
    "'$.created_at', '$.payment_method', '$.status', '$.transaction_type', '$.payment_status', '$.source', "
    "'$.total', '$.customer_name', '$.transaction_number', '$.base_currency_total', '$.exchange_rate'";

// One row per sale, holding each fact once: the business by a small number (`sale_list_shops`),
// the state as its number, the amount in the base currency only where it differs from the total,
// and whether the stored time is its own UTC hour's as a flag. Untyped, so a value keeps the type
// its document gave it (a method stored as a number is not its digits); but the amounts, which are
// always numbers read as REAL: of REAL affinity, a whole one (most prices) is held, in the row and
// in each walk that repeats it, as an integer of one to three bytes rather than eight, and reads
// back as the same REAL. The time and the id, which
// every index repeats, are held as their shaped keys (core/kept/order_keys.hpp): they sort as the
// texts do, an id in 18 bytes and a time in 12 where their texts take 36 and 32. `at_tie` and `number_tie` are the id of a sale that
// shares its time (or its number) with another of its business, else NULL (no bytes): sorted after
// the time (or the number) they order the sales as the id does, so the walks by date and number
// need not hold every sale's id. The till's cash lines read a sale's id and number here
// (till_cash_lines.cpp): `id` gives the id back through pos_id_value, `number` is json_extract's
// reading of the document's member.
std::string rows_table() {
  return fmt::format(
      "{0}"
      "CREATE TABLE IF NOT EXISTS {1} (sale INTEGER PRIMARY KEY, shop INTEGER NOT NULL, id, created, method, state, "
      "source, total REAL, customer_name, number, base_amount REAL, odd, at_tie, number_tie);",
      kept::numbers_table_sql(kSaleListShopNumbers), kSaleListRows);
}

// The page's walks: by date, total, customer name and number, each holding the filters' columns
// and what breaks ties (the id; by date and number the tie column, as few sales share a time or a
// number), so a walk tests every filter on its index entries (the period, but near its bounds, on
// the time's first bytes, kSaleListCoarseTime). The walk by total
// holds equal totals in the ids' order, as the page lists them, so a run of one price (most of a
// tea shop's sales) is walked rather than sorted. (Walks by name
// and number of the order and the id alone, a filtered entry's row read for the filters, took half
// the bytes, but a year's deep page then read some 10,000 rows one by one: 50-80 ms at a million
// sales.)
std::string rows_indexes() {
  return fmt::format(
      "CREATE INDEX IF NOT EXISTS sale_list_rows_dates ON {0}(shop, created, method, state, source, total, at_tie);"
      "CREATE INDEX IF NOT EXISTS sale_list_rows_totals ON {0}(shop, total, id, {2}, method, state, source);"
      "CREATE INDEX IF NOT EXISTS sale_list_rows_names ON {0}(shop, {1}, id, {2}, method, state, source);"
      "CREATE INDEX IF NOT EXISTS sale_list_rows_numbers ON {0}(shop, number, {2}, method, state, source, "
      "number_tie);",
      kSaleListRows, kSaleListNameKey, kSaleListCoarseTime);
}

// The row of the sale `row` (a row of cloud_transactions, as `new` or a FROM item), its document
// parsed once: the inner subqueries are kept whole ("OFFSET 0") so each value is worked out once.
std::string sale_row_of(std::string_view row, std::string_view also = "") {
  return fmt::format(
      "SELECT sale, shop, pos_id_key(id), pos_time_key(created), method, state, source, total, customer_name, "
      "number, "
      "CASE WHEN base = total THEN NULL ELSE base END, pos_utc_hour(created) IS NULL FROM (SELECT sale, "
      "{0} AS shop, id, f ->> 0 AS created, {5} AS "
      "method, {1} AS state, nullif(f ->> 5, 'pos') AS source, coalesce(CAST(f ->> 6 AS REAL), 0) AS total, "
      "f ->> 7 AS customer_name, f ->> 8 AS number, pos_sale_base_total(f -> 6, f -> 9, f -> 10) AS base FROM "
      "(SELECT {2}.rowid AS sale, {2}.business_id AS business, {2}.id AS id, json_extract({2}.data, {3}) AS f{4} "
      "LIMIT -1 OFFSET 0) LIMIT -1 OFFSET 0)",
      kept::number_of_sql(kSaleListShopNumbers, {"business"}), fmt::format(kSaleStateRule, "f ->> 2", "f ->> 3", "f ->> 4"), row, kFactPaths,
      row == "new" ? "" : fmt::format(" FROM cloud_transactions AS {} WHERE {}.business_id IS NOT NULL{}", row, row, also),
      sale_list_method_kept("f ->> 1"));
}

constexpr std::string_view kSaleRowColumns =
    "(sale, shop, id, created, method, state, source, total, customer_name, number, base_amount, odd)";

// The stored time of the kept row `{0}`, from its shaped key.
constexpr std::string_view kTimeOf = "pos_time_value({0}.created)";

// A day is the stored time's first ten characters; a time that is not text but a number (it
// compares below every text) is "", a missing one an empty blob, which no text compares with. A
// missing method is an empty blob too: a key of a WITHOUT ROWID table cannot be NULL.
constexpr std::string_view kDayOf =
    "CASE typeof(pos_time_value({0}.created)) WHEN 'text' THEN substr(pos_time_value({0}.created), 1, 10) WHEN "
    "'null' THEN X'' ELSE '' END";

std::string micro(std::string_view amount) {
  return fmt::format("CAST(round(({}) * {}) AS INTEGER)", amount, kKeptMoneyUnits);
}

std::string bucket_tables() {
  return fmt::format(
      "CREATE TABLE IF NOT EXISTS {0} (business_id, day, source, method, state, sales INTEGER NOT NULL, "
      "amount INTEGER NOT NULL, PRIMARY KEY (business_id, day, source, method, state)) WITHOUT ROWID;"
      "CREATE TABLE IF NOT EXISTS {1} (business_id, hour, source, sales INTEGER NOT NULL, amount INTEGER NOT NULL, "
      "odd INTEGER NOT NULL, PRIMARY KEY (business_id, hour, source)) WITHOUT ROWID;",
      kSaleListDays, kSaleMonthHours);
}

// The month series counts what is not voided, by the stored time's hour; `odd` counts the sales
// whose time does not begin with its own UTC hour, whose hour is then read sale by sale.
std::string bucket_triggers() {
  const auto day = [](std::string_view row) { return fmt::format(kDayOf, row); };
  const auto amount = [](std::string_view row) { return micro(sale_list_amount_of(row)); };
  const auto business = [](std::string_view row) {
    return kept::numbered_value_sql(kSaleListShopNumbers, "business_id", fmt::format("{}.shop", row));
  };
  const auto base = [](std::string_view row) {
    return micro(fmt::format("coalesce({0}.base_amount, {0}.total)", row));
  };
  const auto time = [](std::string_view row) { return fmt::format(kTimeOf, row); };
  return fmt::format(
      "CREATE TRIGGER IF NOT EXISTS sale_list_rows_insert AFTER INSERT ON {0} WHEN NOT {15} BEGIN "
      "INSERT INTO {1} (business_id, day, source, method, state, sales, amount) VALUES ({9}, {2}, "
      "coalesce(new.source, 'pos'), {13}, new.state, 1, {3}) ON CONFLICT DO UPDATE SET sales = "
      "sales + 1, "
      "amount = amount + excluded.amount; "
      "INSERT INTO {4} (business_id, hour, source, sales, amount, odd) SELECT {9}, "
      "substr({11}, 1, 13), coalesce(new.source, 'pos'), new.state <> 2, {5}, new.odd WHERE new.state <> 3 AND "
      "typeof({11}) = 'text' ON CONFLICT DO UPDATE SET sales = sales + excluded.sales, "
      "amount = amount + excluded.amount, odd = odd + excluded.odd; END;"
      "CREATE TRIGGER IF NOT EXISTS sale_list_rows_delete AFTER DELETE ON {0} BEGIN "
      "UPDATE {1} SET sales = sales - 1, amount = amount - {6} WHERE business_id = {10} AND day = {7} "
      "AND source = coalesce(old.source, 'pos') AND method = {14} AND state = old.state; "
      "UPDATE {4} SET sales = sales - (old.state <> 2), amount = amount - {8}, odd = odd - old.odd "
      "WHERE old.state <> 3 AND typeof({12}) = 'text' AND business_id = {10} AND "
      "hour = substr({12}, 1, 13) AND source = coalesce(old.source, 'pos'); END;",
      kSaleListRows, kSaleListDays, day("new"), amount("new"), kSaleMonthHours, base("new"), amount("old"), day("old"),
      base("old"), business("new"), business("old"), time("new"), time("old"), sale_list_day_method("new.method"),
      sale_list_day_method("old.method"), kRunKeepsRowWorkSql);
}

// What the rows' insert trigger adds to the days and hours, for the rows of sales in (?1, ?2] at
// once: the same sums, a bucket's by one upsert rather than one a row.
std::array<std::string, 2> bucket_sums_of_run() {
  const std::string rows = fmt::format("{} AS r WHERE r.sale > ?1 AND r.sale <= ?2", kSaleListRows);
  const std::string business = kept::numbered_value_sql(kSaleListShopNumbers, "business_id", "r.shop");
  const std::string time = fmt::format(kTimeOf, "r");
  return {fmt::format("INSERT INTO {0} (business_id, day, source, method, state, sales, amount) SELECT {2}, {3}, "
                      "coalesce(r.source, 'pos'), {4}, r.state, count(*), sum({5}) FROM {1} GROUP BY r.shop, 2, 3, 4, "
                      "5 ON CONFLICT DO UPDATE SET sales = sales + excluded.sales, amount = amount + excluded.amount",
                      kSaleListDays, rows, business, fmt::format(kDayOf, "r"), sale_list_day_method("r.method"),
                      micro(sale_list_amount_of("r"))),
          fmt::format("INSERT INTO {0} (business_id, hour, source, sales, amount, odd) SELECT {2}, substr({3}, 1, 13), "
                      "coalesce(r.source, 'pos'), sum(r.state <> 2), sum({4}), sum(r.odd) FROM {1} AND r.state <> 3 "
                      "AND typeof({3}) = 'text' GROUP BY r.shop, 2, 3 ON CONFLICT DO UPDATE SET sales = sales + "
                      "excluded.sales, amount = amount + excluded.amount, odd = odd + excluded.odd",
                      kSaleMonthHours, rows, business, time, micro("coalesce(r.base_amount, r.total)"))};
}

// A row written beside another of its business with the same time (or number) takes its id as its
// tie, and so does that other one when it was alone until then (none holds its tie yet); one alone
// keeps none. Rows are only ever inserted and deleted, so every row that shares its time (or
// number) holds its tie, and a row joining many others reads two of them, not all.
std::string tie_triggers() {
  const auto tie = [](std::string_view name, std::string_view column, std::string_view tie_column) {
    const auto other = fmt::format("SELECT o.sale FROM {0} AS o WHERE o.shop = new.shop AND o.{1} IS new.{1} AND "
                                   "o.sale <> new.sale",
                                   kSaleListRows, column);
    return fmt::format(
        "CREATE TRIGGER IF NOT EXISTS {0} AFTER INSERT ON {1} WHEN EXISTS ({2}) BEGIN "
        "UPDATE {1} SET {3} = id WHERE sale = new.sale; "
        "UPDATE {1} SET {3} = id WHERE sale = ({2} LIMIT 1) AND {3} IS NULL; END;",
        name, kSaleListRows, other, tie_column);
  };
  return tie("sale_list_rows_at_ties", "created", "at_tie") + tie("sale_list_rows_number_ties", "number", "number_tie");
}

// The sales' own triggers keep one row per sale of a business. An update writes the row again
// whatever changed: a sale's document is rewritten when it is paid, voided or returned.
std::string sale_triggers() {
  const auto entry = fmt::format(
      "{0} INSERT OR REPLACE INTO {1} {2} {3};",
      kept::give_number_sql(kSaleListShopNumbers, {"new.business_id"}, "", kept::Unnumbered::no_row), kSaleListRows,
      kSaleRowColumns, sale_row_of("new"));
  return fmt::format(
      "CREATE TRIGGER IF NOT EXISTS sale_list_facts_insert AFTER INSERT ON cloud_transactions "
      "WHEN new.business_id IS NOT NULL BEGIN {1} END;"
      "CREATE TRIGGER IF NOT EXISTS sale_list_facts_delete AFTER DELETE ON cloud_transactions BEGIN "
      "DELETE FROM {0} WHERE sale = old.rowid; END;"
      "CREATE TRIGGER IF NOT EXISTS sale_list_facts_update AFTER UPDATE ON cloud_transactions BEGIN "
      "DELETE FROM {0} WHERE sale = old.rowid; {2} END;",
      kSaleListRows, entry, fmt::format(
          "{0} INSERT OR REPLACE INTO {1} {2} {3} WHERE new.business_id IS NOT NULL;",
          kept::give_number_sql(kSaleListShopNumbers, {"new.business_id"}, "new.business_id IS NOT NULL",
                                kept::Unnumbered::no_row),
          kSaleListRows, kSaleRowColumns, sale_row_of("new")));
}

// What an older form of these tables left: the tables (their indexes and triggers go with them)
// and the sales' triggers.
constexpr std::string_view kDropRows =
    "DROP TRIGGER IF EXISTS sale_list_facts_insert; DROP TRIGGER IF EXISTS sale_list_facts_update; "
    "DROP TRIGGER IF EXISTS sale_list_facts_delete; DROP TABLE IF EXISTS sale_list_rows; "
    "DROP TABLE IF EXISTS sale_list_shops; DROP TABLE IF EXISTS sale_list_days; DROP TABLE IF EXISTS "
    "sale_month_hours;";

// The documents' figures index stays while the rows are made, in the form the release before them
// made it: the figures of the sales the build has not reached are read off it.
StoreResult<void> settle_document_figures(Connection& c) {
  auto state = kept_build_state(c, kSaleListRowsBuild);
  if (!state) return std::unexpected(state.error());
  if (!state->whole) {
    auto same = c.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = ?1 AND sql = ?2",
                            {std::string(kDocumentFiguresIndex), document_figures_index_sql()});
    if (!same) return std::unexpected(same.error());
    if (*same > 0) return {};
  }
  return c.execute_batch(fmt::format("DROP INDEX IF EXISTS {};", kDocumentFiguresIndex));
}

}  // namespace

std::string document_figures_index_sql() {
  return fmt::format("CREATE INDEX {} ON cloud_transactions(business_id, {}, {}, {})", kDocumentFiguresIndex,
                     kDocumentFiguresMethod, kDocumentFiguresState, kDocumentFiguresAmount);
}

std::string sale_rows_past_mark(std::int64_t mark, bool by_time, bool by_sale) {
  const auto field = [](std::string_view path) { return fmt::format("json_extract(t.data, '$.{}')", path); };
  // Every row is the business's: its number is read once.
  return fmt::format(
      "(SELECT t.rowid AS sale, {0} AS shop, "
      "pos_id_key(t.id) AS id, pos_time_key({1}) AS created, {1} AS created_at, {2} AS method, {3} AS state, "
      "nullif({4}, 'pos') AS source, coalesce(CAST({5} AS REAL), 0) AS total, {6} AS customer_name, {7} AS number, "
      "pos_sale_base_total({10}) AS base, pos_utc_hour({1}) IS NULL AS odd "
      "FROM cloud_transactions AS t WHERE {11}t.business_id = ?1 AND {8}t.rowid > {9})",
      kept::number_of_sql(kSaleListShopNumbers, {"?1"}), field("created_at"), sale_list_method_kept(field("payment_method")),
      fmt::format(kSaleStateRule, field("status"), field("transaction_type"), field("payment_status")), field("source"),
      field("total"), field("customer_name"), field("transaction_number"), by_time ? "+" : "", mark,
      // Each as JSON, a missing one as JSON's null, as the kept row's one parse hands them on.
      "coalesce(t.data -> '$.total', 'null'), coalesce(t.data -> '$.base_currency_total', 'null'), "
      "coalesce(t.data -> '$.exchange_rate', 'null')", by_sale ? "+" : "");
}

KeptOlderForms sales_list_older_forms() { return {kRowsVersionKey, kRowsOlderForms}; }

StoreResult<void> create_sales_list_facts(Connection& c) {
  auto version = meta_get(c, kRowsVersionKey);
  if (!version) return std::unexpected(version.error());
  auto had = c.query_int(fmt::format("SELECT count(*) FROM sqlite_master WHERE name = '{}'", kSaleListRows));
  if (!had) return std::unexpected(had.error());
  const bool current = *version == kRowsVersion && *had > 0;
  // All or nothing: the tables, their triggers, the build begun and the version set together.
  if (auto r = c.execute_batch("SAVEPOINT sale_list_facts;"); !r) return r;
  auto made = [&]() -> StoreResult<void> {
    // The rows of another form.
    if (!current) {
      if (auto r = put_away_kept_tables(c, {"sale_list_rows", "sale_list_shops", "sale_list_days", "sale_month_hours"});
          !r) {
        return r;
      }
      if (auto r = c.execute_batch(std::string(kDropRows)); !r) return r;
    }
    // The insert trigger of the form before the runs summed their own rows is made again; what
    // it kept stays, as both forms keep the same.
    if (current) {
      auto stale = c.query_int(
          "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name = 'sale_list_rows_insert' AND "
          "instr(sql, ?1) = 0",
          {std::string(kRunKeepsRowWorkSql)});
      if (!stale) return std::unexpected(stale.error());
      if (*stale > 0) {
        if (auto r = c.execute_batch("DROP TRIGGER sale_list_rows_insert;"); !r) return r;
      }
    }
    for (const auto& batch :
         {rows_table(), rows_indexes(), bucket_tables(), bucket_triggers(), tie_triggers(), sale_triggers()}) {
      if (auto r = c.execute_batch(batch); !r) return r;
    }
    if (current) return settle_document_figures(c);
    // The sales the store already holds are made in the background; their businesses are numbered
    // now, so a read works out the rows not made yet with the same numbers.
    if (auto r = c.execute_batch(kept::give_numbers_of_sql(kSaleListShopNumbers, {"business_id"},
                                                           "FROM cloud_transactions WHERE business_id IS NOT NULL"));
        !r) {
      return r;
    }
    if (auto r = start_kept_build(c, kSaleListRowsBuild); !r) return r;
    if (auto r = meta_set(c, kRowsVersionKey, kRowsVersion); !r) return r;
    return settle_document_figures(c);
  }();
  if (!made) {
    (void)c.execute_batch("ROLLBACK TO sale_list_facts; RELEASE sale_list_facts;");
    return made;
  }
  return c.execute_batch("RELEASE sale_list_facts;");
}

StoreResult<void> run_sale_list_rows_build(Connection& c, std::int64_t from, std::int64_t to) {
  // Deleted first and made again through the same triggers that keep the days, the hours and the
  // searched texts, so a sale a trigger reached already is kept once. The run's bounds are bound,
  // so each statement (the insert's with its triggers' programs) is compiled once, not every run.
  static const std::string range = " AND t.rowid > ?1 AND t.rowid <= ?2";
  static const std::array<std::string, 3> statements = {
      fmt::format("DELETE FROM {} WHERE sale > ?1 AND sale <= ?2", kSaleListRows),
      kept::give_numbers_of_sql(kSaleListShopNumbers, {"t.business_id"},
                                "FROM cloud_transactions AS t WHERE t.business_id IS NOT NULL" + range),
      fmt::format("INSERT INTO {} {} {}", kSaleListRows, kSaleRowColumns, sale_row_of("t", range))};
  {
    // Their days, hours and searched texts are kept once for the run, below.
    const RunKeepsRowWork in_run;
    for (const std::string& sql : statements) {
      if (auto r = c.execute(sql, {from, to}); !r) return std::unexpected(r.error());
    }
  }
  static const std::array<std::string, 2> sums = bucket_sums_of_run();
  for (const std::string& sql : sums) {
    if (auto r = c.execute(sql, {from, to}); !r) return std::unexpected(r.error());
  }
  return keep_sale_list_row_texts(c, from, to);
}

StoreResult<bool> drop_sale_list_rows_left(Connection& c, bool drop) {
  // The release before's search first (once the texts are whole too), the documents' figures index
  // in the step after: each drop a hold of the lock of its own.
  auto search = drop_transaction_search_left(c, drop);
  if (!search || *search) return search;
  auto there = c.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = ?1",
                           {std::string(kDocumentFiguresIndex)});
  if (!there) return std::unexpected(there.error());
  if (*there == 0 || !drop) return *there > 0;
  if (auto r = c.execute_batch(fmt::format("DROP INDEX IF EXISTS {};", kDocumentFiguresIndex)); !r) {
    return std::unexpected(r.error());
  }
  return true;
}

void read_sale_list_rows_drops(Store& s) {
  read_transaction_search_drops(s);
  const ReadGuard r = read_db(s);
  auto there = r->query_int("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = ?1",
                            {std::string(kDocumentFiguresIndex)});
  if (!there || *there == 0) return;
  // Every entry of the index, so every one of its pages (a count(*) would walk the smallest index).
  (void)r->query_int(fmt::format("SELECT count(business_id) FROM cloud_transactions INDEXED BY {}", kDocumentFiguresIndex));
}

StoreResult<SaleListSource> sale_list_source(Connection& c) {
  auto state = kept_build_state(c, kSaleListRowsBuild);
  if (!state) return std::unexpected(state.error());
  SaleListSource src;
  if (state->whole) {
    src.rows = std::string(kSaleListRows);
    src.days = std::string(kSaleListDays);
    src.hours = std::string(kSaleMonthHours);
    return src;
  }
  src.whole = false;
  src.mark = state->mark;
  auto figures = c.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = ?1",
                             {std::string(kDocumentFiguresIndex)});
  if (!figures) return std::unexpected(figures.error());
  src.document_figures = *figures > 0;
  // The kept rows of the sales the build has passed, the others' worked out from their documents
  // as the triggers would; the days and hours summed from those rows as their triggers sum them.
  src.rows = fmt::format("(SELECT sale, shop, id, created, method, state, source, total, customer_name, number, "
                         "base_amount, odd FROM {0} WHERE sale <= {1} UNION ALL SELECT * FROM ({2}))",
                         kSaleListRows, state->mark, sale_row_of("t", fmt::format(" AND t.rowid > {}", state->mark)));
  const std::string shops = fmt::format("{} AS r CROSS JOIN {} AS s ON s.shop = r.shop", src.rows, kSaleListShops);
  src.days = fmt::format(
      "(SELECT s.business_id AS business_id, {1} AS day, coalesce(r.source, 'pos') AS source, {3} AS method, "
      "r.state AS state, count(*) AS sales, sum({2}) AS amount FROM {0} GROUP BY 1, 2, 3, 4, 5)",
      shops, fmt::format(kDayOf, "r"), micro(sale_list_amount_of("r")),
      sale_list_day_method("r.method"));
  src.hours = fmt::format(
      "(SELECT s.business_id AS business_id, substr({2}, 1, 13) AS hour, coalesce(r.source, 'pos') AS source, "
      "sum(r.state <> 2) AS sales, sum({1}) AS amount, sum(r.odd) AS odd FROM {0} WHERE r.state <> 3 AND "
      "typeof({2}) = 'text' GROUP BY 1, 2, 3)",
      shops, micro("coalesce(r.base_amount, r.total)"), fmt::format(kTimeOf, "r"));
  return src;
}

}  // namespace pos
