#include "core/store/sales_list_facts.hpp"

#include <fmt/core.h>

#include "core/store/sales_figures_index.hpp"

namespace pos {
namespace {

// The document keys a sale's facts are read from, in one json_extract so the document is parsed
// once per write; the facts' columns read them back from that small array by position.
constexpr std::string_view kFactPaths =
    "'$.created_at', '$.payment_method', '$.status', '$.transaction_type', '$.payment_status', '$.source', "
    "'$.total', '$.customer_name', '$.transaction_number', '$.base_currency_total', '$.exchange_rate'";

// Every column is worked out from `facts` once, when the row is written. Untyped, so a value keeps
// the type its document gave it (a method stored as a number is not its digits).
std::string rows_table() {
  return fmt::format(
      "CREATE TABLE IF NOT EXISTS {0} (sale INTEGER PRIMARY KEY, business_id, id, facts TEXT, "
      "created AS (facts ->> 0) STORED, method AS (facts ->> 1) STORED, state AS ({1}) STORED, "
      "source AS (coalesce(facts ->> 5, 'pos')) STORED, total AS (coalesce(CAST(facts ->> 6 AS REAL), 0)) STORED, "
      "customer_name AS (facts ->> 7) STORED, number AS (facts ->> 8) STORED, "
      "base_amount AS (pos_sale_base_total(facts -> 6, facts -> 9, facts -> 10)) STORED, "
      "utc_hour AS (pos_utc_hour(facts ->> 0)) STORED);",
      kSaleListRows, fmt::format(kSaleStateRule, "facts ->> 2", "facts ->> 3", "facts ->> 4"));
}

// The page's walks: by date, total, customer name and number, each holding the filters' columns
// and the id that breaks ties, so a walk tests every filter on its index entries.
std::string rows_indexes() {
  return fmt::format(
      "CREATE INDEX IF NOT EXISTS sale_list_rows_dates ON {0}(business_id, created, method, state, source, total, "
      "id);"
      "CREATE INDEX IF NOT EXISTS sale_list_rows_totals ON {0}(business_id, total, created, method, state, source, "
      "id);"
      "CREATE INDEX IF NOT EXISTS sale_list_rows_names ON {0}(business_id, {1}, id, created, method, state, source);"
      "CREATE INDEX IF NOT EXISTS sale_list_rows_numbers ON {0}(business_id, number, created, method, state, source, "
      "id);",
      kSaleListRows, kSaleListNameKey);
}

// A day is the stored time's first ten characters; a time that is not text but a number (it
// compares below every text) is "", a missing one an empty blob, which no text compares with. A
// missing method is an empty blob too: a key of a WITHOUT ROWID table cannot be NULL.
constexpr std::string_view kDayOf =
    "CASE typeof({0}.created) WHEN 'text' THEN substr({0}.created, 1, 10) WHEN 'null' THEN X'' ELSE '' END";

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
  const auto amount = [](std::string_view row) {
    return micro(fmt::format("CASE WHEN {0}.state = 3 THEN 0 ELSE {0}.total END", row));
  };
  return fmt::format(
      "CREATE TRIGGER IF NOT EXISTS sale_list_rows_insert AFTER INSERT ON {0} BEGIN "
      "INSERT INTO {1} (business_id, day, source, method, state, sales, amount) VALUES (new.business_id, {2}, "
      "new.source, coalesce(new.method, X''), new.state, 1, {3}) ON CONFLICT DO UPDATE SET sales = sales + 1, "
      "amount = amount + excluded.amount; "
      "INSERT INTO {4} (business_id, hour, source, sales, amount, odd) SELECT new.business_id, "
      "substr(new.created, 1, 13), new.source, new.state <> 2, {5}, new.utc_hour IS NULL WHERE new.state <> 3 AND "
      "typeof(new.created) = 'text' ON CONFLICT DO UPDATE SET sales = sales + excluded.sales, "
      "amount = amount + excluded.amount, odd = odd + excluded.odd; END;"
      "CREATE TRIGGER IF NOT EXISTS sale_list_rows_delete AFTER DELETE ON {0} BEGIN "
      "UPDATE {1} SET sales = sales - 1, amount = amount - {6} WHERE business_id = old.business_id AND day = {7} "
      "AND source = old.source AND method = coalesce(old.method, X'') AND state = old.state; "
      "UPDATE {4} SET sales = sales - (old.state <> 2), amount = amount - {8}, odd = odd - (old.utc_hour IS NULL) "
      "WHERE old.state <> 3 AND typeof(old.created) = 'text' AND business_id = old.business_id AND "
      "hour = substr(old.created, 1, 13) AND source = old.source; END;",
      kSaleListRows, kSaleListDays, day("new"), amount("new"), kSaleMonthHours, micro("new.base_amount"),
      amount("old"), day("old"), micro("old.base_amount"));
}

// The sales' own triggers keep one facts row per sale of a business. An update writes the row
// again whatever changed: a sale's document is rewritten when it is paid, voided or returned.
std::string sale_triggers() {
  const auto entry = [](std::string_view row) {
    return fmt::format(
        "INSERT OR REPLACE INTO {0} (sale, business_id, id, facts) SELECT {1}.rowid, {1}.business_id, {1}.id, "
        "json_extract({1}.data, {2}) WHERE {1}.business_id IS NOT NULL;",
        kSaleListRows, row, kFactPaths);
  };
  return fmt::format(
      "CREATE TRIGGER IF NOT EXISTS sale_list_facts_insert AFTER INSERT ON cloud_transactions "
      "WHEN new.business_id IS NOT NULL BEGIN {1} END;"
      "CREATE TRIGGER IF NOT EXISTS sale_list_facts_delete AFTER DELETE ON cloud_transactions BEGIN "
      "DELETE FROM {0} WHERE sale = old.rowid; END;"
      "CREATE TRIGGER IF NOT EXISTS sale_list_facts_update AFTER UPDATE ON cloud_transactions BEGIN "
      "DELETE FROM {0} WHERE sale = old.rowid; {2} END;",
      kSaleListRows, entry("new"), entry("new"));
}

}  // namespace

StoreResult<void> create_sales_list_facts(Connection& c) {
  auto had = c.query_int(fmt::format("SELECT count(*) FROM sqlite_master WHERE name = '{}'", kSaleListRows));
  if (!had) return std::unexpected(had.error());
  // All or nothing: a store left with the tables but without their rows would keep wrong figures.
  if (auto r = c.execute_batch("SAVEPOINT sale_list_facts;"); !r) return r;
  auto made = [&]() -> StoreResult<void> {
    // The index that served the list's figures before these facts.
    for (const auto& batch : {std::string("DROP INDEX IF EXISTS cloud_transactions_figures;"), rows_table(),
                              rows_indexes(), bucket_tables(), bucket_triggers(), sale_triggers()}) {
      if (auto r = c.execute_batch(batch); !r) return r;
    }
    if (*had > 0) return {};
    // A store made before the facts: every sale it already holds, through the same triggers.
    return c.execute_batch(fmt::format(
        "INSERT INTO {0} (sale, business_id, id, facts) SELECT rowid, business_id, id, json_extract(data, {1}) "
        "FROM cloud_transactions WHERE business_id IS NOT NULL;",
        kSaleListRows, kFactPaths));
  }();
  if (!made) {
    (void)c.execute_batch("ROLLBACK TO sale_list_facts; RELEASE sale_list_facts;");
    return made;
  }
  return c.execute_batch("RELEASE sale_list_facts;");
}

}  // namespace pos
