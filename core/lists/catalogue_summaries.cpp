#include "core/lists/catalogue_summaries.hpp"

#include <algorithm>

#include <sqlite3.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/json/json.hpp"
#include "core/json/row_read.hpp"
#include "core/kept/customer_balances.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/kept/list_rows.hpp"
#include "core/kept/product_pick_lists.hpp"
#include "core/lists/kept_list_pages.hpp"
#include "core/store/list_dates.hpp"
#include "core/lists/list_pieces.hpp"
#include "core/store/document_indexes.hpp"
#include "core/store/query_plans.hpp"
#include "core/store/rows.hpp"
#include "core/store/sql_functions.hpp"
#include "core/time/days.hpp"
#include "core/util/error.hpp"
#include "core/util/money.hpp"

namespace pos {
namespace {

std::vector<SalesMonth> empty_summary_months(const MonthRange& range) {
  std::vector<SalesMonth> out;
  for (const auto& m : range.months) out.push_back(SalesMonth{m, 0, 0});
  return out;
}

void count_in_month(std::vector<SalesMonth>& months, const MonthRange& range, std::optional<std::string_view> created,
                    std::optional<std::string_view> zone) {
  if (!created) return;
  if (auto i = list_month_bucket(range.months, *created, zone)) {
    months[*i].total += 1;
    months[*i].sales += 1;
  }
}

StoreResult<std::optional<double>> summary_number(const Stmt& st, int column) {
  auto n = json_number_of_text(st.is_null(column) ? std::nullopt : std::optional(st.bytes(column)));
  if (!n) return std::unexpected(json_error(n.error().message));
  return *n;
}

StoreResult<Stmt> summary_statement(Connection& c, const std::string& sql, const SqlParams& params) {
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(params); !b) return std::unexpected(b.error());
  return st;
}

// The creation times the months can count: a time of RFC 3339 falls on a local day within two of
// the day it begins with, and another text counts in the month of its first seven characters, so
// a text that begins with a digit and sorts before the third day ahead of the first month, or at
// or after the third day past the last, counts in none. The range's texts, and every text that
// does not begin with a digit (white space trimmed first); all of them when the range's edges are
// not plain days.
std::pair<std::string, SqlParams> summary_created_sql(std::string_view business_id, const MonthRange& range) {
  // The column holds the time's shaped key of the member as json_extract gives it: a text for a JSON text,
  // and an object's or array's JSON text too, which begins with a bracket and so falls in no month.
  // A text's key is a BLOB below x'ff' (a number or null keeps its own form, a BLOB's key begins
  // with 0xff) and sorts as the text does, so each bound of the texts is its key. Each read names
  // one upper bound: SQLite walks the index up to one of them only.
  const std::string from = fmt::format(
      "SELECT pos_time_value(k_created) FROM product_list_rows INDEXED BY {} WHERE business_id = ?1 AND {} AND "
      "typeof(k_created) = 'blob'",
      kProductCreatedIndex, kept_column_read(*kept_list_table("cloud_products"), "k_live"));
  const SqlParams all{std::string(business_id)};
  const auto first = parse_day(range.first_day), last = parse_day(range.last_day);
  if (!first || !last) return {from + " AND k_created < x'ff'", all};
  const std::string low = day_text(std::chrono::sys_days{*first} - std::chrono::days{3});
  const std::string past = day_text(std::chrono::sys_days{*last} + std::chrono::days{3});
  if (!parse_day(low) || !parse_day(past)) return {from + " AND k_created < x'ff'", all};
  return {fmt::format("{0} AND k_created < pos_time_key('0') UNION ALL {0} AND k_created >= pos_time_key(':') AND "
                      "k_created < x'ff' UNION ALL {0} AND k_created >= pos_time_key(?2) AND k_created < "
                      "pos_time_key(?3)",
                      from),
          SqlParams{std::string(business_id), low, past}};
}

// Whether SQLite's plan for `sql` is one walk of the costed products' index from the business's
// first entry, which steps its rows in id order.
bool summary_walks_costed(Connection& c, const std::string& sql) {
  return query_plan_is(c, sql,
                       "SEARCH product_list_rows USING COVERING INDEX product_list_rows_costed (business_id=?)");
}

// The summary from the products' kept counts and two of their indexes: the total and the tracking
// products counted by class, the stock value added over the products that can move it in the
// products' id order as the documents were read (each text parsed as the documents' parser reads
// it), the months from the products created near them.
StoreResult<void> kept_catalogue_summary(Connection& c, std::string_view business_id, const MonthRange& range,
                                         std::optional<std::string_view> zone, CatalogueSummary& out) {
  const SqlParams business{std::string(business_id)};
  {
    auto st = summary_statement(
        c,
        fmt::format("SELECT coalesce(sum(n), 0), coalesce(sum(n) FILTER (WHERE {} = 1), 0) FROM {} WHERE "
                    "business_id = ?1 AND {}",
                    kept_column_read(kept_product_counts(), "k_tracking"), kept_product_counts().kept,
                    kept_column_read(kept_product_counts(), "k_live")),
        business);
    if (!st) return std::unexpected(st.error());
    if (auto row = st->step(); !row) return std::unexpected(row.error());
    auto total = st->int64(0);
    if (!total) return std::unexpected(total.error());
    auto tracking = st->int64(1);
    if (!tracking) return std::unexpected(tracking.error());
    out.total = *total;
    out.tracking = *tracking;
  }
  {
    // Added inside SQLite over the index's one walk in id order (checked), else row by row.
    const std::string rows = fmt::format("FROM product_list_rows INDEXED BY product_list_rows_costed WHERE "
                                         "business_id = ?1 AND {}",
                                         kept_costed_products_condition());
    // The stock's text as the rows hold it (none where the whole stock figure gives it).
    const std::string stock = kept_column_read(*kept_list_table("cloud_products"), "k_stock_number");
    const std::string value = fmt::format("SELECT pos_stock_value({}, k_cost_number) ", stock);
    std::optional<double> summed;
    if (summary_walks_costed(c, value + rows)) {
      auto st = summary_statement(c, value + rows, business);
      if (!st) return std::unexpected(st.error());
      if (auto row = st->step(); !row) return std::unexpected(row.error());
      if (!st->is_null(0)) {
        auto sum = st->real(0);
        if (!sum) return std::unexpected(sum.error());
        summed = *sum;
      }
    }
    if (summed) {
      out.stock_value = *summed;
    } else {
      auto st = summary_statement(c, fmt::format("SELECT {}, k_cost_number {} ORDER BY id, doc", stock, rows), business);
      if (!st) return std::unexpected(st.error());
      for (;;) {
        auto more = st->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto stock = summary_number(*st, 0);
        if (!stock) return std::unexpected(stock.error());
        auto cost = summary_number(*st, 1);
        if (!cost) return std::unexpected(cost.error());
        out.stock_value += product_stock_value(*stock, *cost);
      }
    }
  }
  const auto [sql, params] = summary_created_sql(business_id, range);
  auto st = summary_statement(c, sql, params);
  if (!st) return std::unexpected(st.error());
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto created = st->opt_text(0);
    if (!created) return std::unexpected(created.error());
    if (*created) count_in_month(out.months, range, std::string_view(**created), zone);
  }
  return {};
}

}  // namespace

StoreResult<CustomerSummary> query_customer_summary(Connection& c, std::string_view business_id,
                                                    std::string_view today, std::optional<std::string_view> zone) {
  auto range = list_month_range(today, 6);
  if (!range) return std::unexpected(range.error());
  CustomerSummary out;
  out.months = empty_summary_months(*range);
  const std::string business(business_id);
  // Every read walks the summary's own index (type, creation time and rowid beside the business):
  // no customer's document is opened. "id IS NOT NULL" is that index's condition; every stored
  // row has an id.
  const std::string table = sql_identifier("cloud_customers");
  const std::string of_business = fmt::format("{0}.business_id = ?1 AND {0}.id IS NOT NULL", table);
  const std::string customers = fmt::format("{} {}", table, indexed_by_when_made(c, "cloud_customers_summary"));

  // A type that is not the text "business" (another text, a number, none) is not a business.
  {
    auto st = c.prepare(fmt::format(
        "SELECT count(*), count(*) FILTER (WHERE json_extract(data, '$.type') = 'business') FROM {} WHERE {}",
        customers, of_business));
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(1, business); !b) return std::unexpected(b.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    auto total = st->int64(0);
    if (!total) return std::unexpected(total.error());
    auto businesses = st->int64(1);
    if (!businesses) return std::unexpected(businesses.error());
    out.total = *total;
    out.businesses = *businesses;
  }

  // Those owing: a kept balance that rounds to more than half a cent. Only a balance above 0.004
  // can (a missing one counts as 0), so round() runs on those alone. The rounded balances add to
  // a sum of whole cents, rounded to cents at the end, which the order of adding cannot move.
  {
    // While the kept balances are made in the background, each customer's balance as the lists take it.
    auto balances = kept_build_state(c, kCustomerBalancesBuild);
    if (!balances) return std::unexpected(balances.error());
    auto balance = customer_balance_expr(c);
    if (!balance) return std::unexpected(balance.error());
    auto st = c.prepare(
        balances->whole
            ? fmt::format("SELECT round(b.balance, 2) FROM {} CROSS JOIN {} AS b ON b.customer_rowid = {}.rowid AND "
                          "b.balance > 0.004 WHERE {}",
                          customers, kCustomerBalancesTable, table, of_business)
            : fmt::format("SELECT round(balance, 2) FROM (SELECT {} AS balance FROM {} WHERE {}) WHERE balance > 0.004",
                          *balance, customers, of_business));
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(1, business); !b) return std::unexpected(b.error());
    for (;;) {
      auto more = st->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      if (st->is_null(0)) continue;
      auto balance = st->real(0);
      if (!balance) return std::unexpected(balance.error());
      if (*balance > 0.005) {
        ++out.owing;
        out.owed += *balance;
      }
    }
  }
  out.owed = round_money(out.owed);

  // The months: a creation time that is text, of the last six months' local days. A time whose
  // text begins with its day lies within two days of its local day (offsets and zones are under a
  // day), so those begun a week before the first month are all that can fall in it; any other
  // text is read and bucketed as it always was.
  {
    auto st = c.prepare(fmt::format(
        "SELECT json_extract(data, '$.created_at') FROM {} WHERE {} AND "
        "typeof(json_extract(data, '$.created_at')) = 'text' AND (json_extract(data, '$.created_at') >= ?2 OR "
        "json_extract(data, '$.created_at') NOT GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*')",
        customers, of_business));
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(1, business); !b) return std::unexpected(b.error());
    if (auto b = st->bind(2, add_days_to_date(range->first_day, -7)); !b) return std::unexpected(b.error());
    for (;;) {
      auto more = st->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto created = st->text(0);
      if (!created) return std::unexpected(created.error());
      count_in_month(out.months, *range, *created, zone);
    }
  }
  return out;
}

StoreResult<CatalogueSummary> query_catalogue_summary(Connection& c, std::string_view business_id,
                                                      std::string_view today, std::optional<std::string_view> zone,
                                                      ListRowsFrom from) {
  // While its kept rows are made in the background, the list reads the documents.
  if (auto ready = whole_rows_from(c, from, {"cloud_products"}); ready) {
    from = *ready;
  } else {
    return std::unexpected(ready.error());
  }
  auto range = list_month_range(today, 6);
  if (!range) return std::unexpected(range.error());
  CatalogueSummary out;
  out.months = empty_summary_months(*range);

  if (list_rows_source("cloud_products", from).kept) {
    if (auto r = kept_catalogue_summary(c, business_id, *range, zone, out); !r) return std::unexpected(r.error());
    out.stock_value = round_money(out.stock_value);
    return out;
  }
  // Only the four members the summary reads, in the products' id order: whether tracking is the
  // boolean true, the creation time when it is text, and the stock (the product's local figure when
  // it has one, as its document reads) and cost as their own JSON number texts, parsed here by the
  // documents' own parser. The kept product rows hold each of these under the same text.
  const auto number_member = [](std::string_view json, std::string_view path) {
    return fmt::format("CASE WHEN json_type({0}, '{1}') IN ('integer', 'real') THEN {0} -> '{1}' END", json, path);
  };
  const std::string documents_sql = fmt::format(
      "SELECT coalesce(json_type(data, '$.track_stock') = 'true', 0), CASE WHEN local_stock IS NULL THEN {} ELSE {} END, {}, "
      "CASE WHEN json_type(data, '$.created_at') = 'text' THEN json_extract(data, '$.created_at') END FROM {} "
      "WHERE business_id = ?1 AND coalesce(json_extract(data, '$.is_deleted'), 0) = 0 AND json_extract(data, "
      "'$.deleted_at') IS NULL ORDER BY id",
      number_member("data", "$.stock"), number_member("local_stock", "$"), number_member("data", "$.cost"),
      sql_identifier("cloud_products"));
  auto st = c.prepare(documents_sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, std::string(business_id)); !b) return std::unexpected(b.error());
  const auto number = [&](int column) { return summary_number(*st, column); };
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    ++out.total;
    auto tracking = st->int64(0);
    if (!tracking) return std::unexpected(tracking.error());
    if (*tracking == 1) {
      ++out.tracking;
      auto stock = number(1);
      if (!stock) return std::unexpected(stock.error());
      auto cost = number(2);
      if (!cost) return std::unexpected(cost.error());
      out.stock_value += product_stock_value(*stock, *cost);
    }
    auto created = st->opt_text(3);
    if (!created) return std::unexpected(created.error());
    if (*created) count_in_month(out.months, *range, std::string_view(**created), zone);
  }
  out.stock_value = round_money(out.stock_value);
  return out;
}

StoreResult<ProductFieldValues> query_product_field_values(Connection& c, std::string_view business_id) {
  // The distinct keys and values the products' triggers keep (only object elements with a text key
  // are features: the key of a plain text element would be read from that text as JSON).
  auto counts = product_feature_counts_sql(c);
  if (!counts) return std::unexpected(counts.error());
  auto st = c.prepare(fmt::format("SELECT key, value FROM ({}) ORDER BY key, value", *counts));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, std::string(business_id)); !b) return std::unexpected(b.error());
  ProductFieldValues out;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto key = st->text(0);
    if (!key) return std::unexpected(key.error());
    auto& values = out[std::move(*key)];
    // trim() renders a number value as its text, so the column is always text here.
    auto value = st->text(1);
    if (!value) return std::unexpected(value.error());
    if (!value->empty()) values.push_back(std::move(*value));
  }
  for (auto& [key, values] : out) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
  }
  return out;
}

}  // namespace pos
