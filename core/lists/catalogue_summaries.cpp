#include "core/lists/catalogue_summaries.hpp"

#include <algorithm>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/json/json.hpp"
#include "core/json/row_read.hpp"
#include "core/lists/customer_balances.hpp"
#include "core/lists/kept_list_pages.hpp"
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

  auto st = c.prepare(fmt::format(
      "SELECT json_extract(data, '$.type'), json_extract(data, '$.created_at'), round({}, 2) FROM {} WHERE "
      "business_id = ?1",
      kept_customer_balance_expr(), sql_identifier("cloud_customers")));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, std::string(business_id)); !b) return std::unexpected(b.error());
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    ++out.total;
    // A type or creation time that is not text counts as missing.
    if (auto type = st->text(0); type && *type == "business") ++out.businesses;
    double balance = 0;
    if (!st->is_null(2)) {
      auto v = st->real(2);
      if (!v) return std::unexpected(v.error());
      balance = *v;
    }
    if (balance > 0.005) {
      ++out.owing;
      out.owed += balance;
    }
    if (auto created = st->text(1)) count_in_month(out.months, *range, *created, zone);
  }
  out.owed = round_money(out.owed);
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
