#include "core/lists/catalogue_summaries.hpp"

#include <algorithm>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/json/json.hpp"
#include "core/json/row_read.hpp"
#include "core/lists/customer_balances.hpp"
#include "core/lists/kept_list_pages.hpp"
#include "core/lists/list_dates.hpp"
#include "core/lists/list_pieces.hpp"
#include "core/store/product_pick_lists.hpp"
#include "core/store/rows.hpp"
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
  const std::string customers = fmt::format("{} INDEXED BY cloud_customers_summary", table);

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
    auto st = c.prepare(fmt::format("SELECT round(b.balance, 2) FROM {} CROSS JOIN {} AS b ON b.customer_rowid = "
                                    "{}.rowid AND b.balance > 0.004 WHERE {}",
                                    customers, kCustomerBalancesTable, table, of_business));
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
  auto range = list_month_range(today, 6);
  if (!range) return std::unexpected(range.error());
  CatalogueSummary out;
  out.months = empty_summary_months(*range);

  // Only the four members the summary reads, in the products' id order as the documents were
  // read: whether tracking is the boolean true, the creation time when it is text, and the stock
  // (the product's local figure when it has one, as its document reads) and cost as their own JSON
  // number texts, parsed here by the documents' own parser, so each figure and the sum's order of
  // adding are as they were without parsing every document.
  const auto number_member = [](std::string_view json, std::string_view path) {
    return fmt::format("CASE WHEN json_type({0}, '{1}') IN ('integer', 'real') THEN {0} -> '{1}' END", json, path);
  };
  // The kept product rows hold each of these as worked out once per write, under the same text.
  const std::string documents_sql = fmt::format(
      "SELECT coalesce(json_type(data, '$.track_stock') = 'true', 0), CASE WHEN local_stock IS NULL THEN {} ELSE {} END, {}, "
      "CASE WHEN json_type(data, '$.created_at') = 'text' THEN json_extract(data, '$.created_at') END FROM {} "
      "WHERE business_id = ?1 AND coalesce(json_extract(data, '$.is_deleted'), 0) = 0 AND json_extract(data, "
      "'$.deleted_at') IS NULL ORDER BY id",
      number_member("data", "$.stock"), number_member("local_stock", "$"), number_member("data", "$.cost"),
      "{}");
  std::string sql;
  if (const auto source = list_rows_source("cloud_products", from); source.kept) {
    auto kept = kept_list_sql(*source.kept, fmt::format(fmt::runtime(documents_sql), source.kept->kept));
    if (!kept) return std::unexpected(store_error("The catalogue summary reads a member the kept rows do not hold."));
    sql = std::move(*kept);
  } else {
    sql = fmt::format(fmt::runtime(documents_sql), sql_identifier("cloud_products"));
  }
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, std::string(business_id)); !b) return std::unexpected(b.error());
  const auto number = [&](int column) -> StoreResult<std::optional<double>> {
    auto text = st->opt_text(column);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::optional<double>();
    auto value = parse_json(**text);
    if (!value) return std::unexpected(json_error(value.error().message));
    return value->is_number() ? std::optional(value->get<double>()) : std::nullopt;
  };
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
      out.stock_value += std::max(stock->value_or(0), 0.0) * cost->value_or(0);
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
  auto st = c.prepare(fmt::format(
      "SELECT key, value FROM {} WHERE business_id = ?1 AND n > 0 ORDER BY key, value LIMIT 20000",
      kProductFeatureCounts));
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
