#pragma once
// The till sales list worked out by plain statements over every sale of the
// business, as the list engine runs them: the reference the indexed plans are
// held to.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/list_dates.hpp"
#include "core/lists/list_pieces.hpp"
#include "core/lists/sales_pages.hpp"
#include "core/util/text.hpp"
#include "tests/core/lists_fixture.hpp"

namespace pos::test {

using OptText = std::optional<std::string>;

// A query of the sales list under these filters, a long page of the default sort.
inline SalesQuery sales_query(OptText method, OptText status, OptText search = {},
                              OptText from = {}, OptText to = {},
                              OptText customer = {}, OptText source = {}) {
  SalesQuery q;
  q.method = std::move(method);
  q.status = std::move(status);
  q.search = std::move(search);
  q.from = std::move(from);
  q.to = std::move(to);
  q.customer_id = std::move(customer);
  q.source = std::move(source);
  q.window.limit = 1000;
  return q;
}

// The facets under the status filter, the counts under the method filter, rows,
// total and sum under both.
// With a zone, the dates are the zone's local days as the list reads them.
inline ListPageResult plain_transactions_page(
    Connection &c, const SalesQuery &q,
    std::optional<std::string_view> zone = std::nullopt,
    std::string_view business = test::kListShop) {
  static constexpr std::array<std::string_view, 5> kWords = {
      "all", "paid", "unpaid", "refunded", "voided"};
  const StatusBuilder builder = [](std::string_view word, WhereClause &) {
    return list_transaction_status_filter(word);
  };
  WhereClause base = where_business(business);
  if (zone) {
    where_local_time_between(base, list_field("created_at"), opt_view(q.from),
                             opt_view(q.to), zone);
  } else {
    where_date_between(base, list_field("created_at"), opt_view(q.from),
                       opt_view(q.to));
  }
  where_search(base,
               {list_field("transaction_number"), list_field("customer_name")},
               opt_view(q.search));
  where_equals(base, list_field("customer_id"), opt_view(q.customer_id));
  if (auto source = list_source_filter(opt_view(q.source)))
    where_and(base, *source);
  ListPageResult out;
  out.facets = UNWRAP(
      list_facet_counts(c, sql_identifier("cloud_transactions"),
                        list_with_status(base, opt_view(q.status), builder),
                        // A method stored as a number is named by its digits.
                        "CAST(" + list_field("payment_method") + " AS TEXT)"));
  where_equals(base, list_field("payment_method"), opt_view(q.method));
  out.counts = UNWRAP(
      list_status_counts(c, "cloud_transactions", base, kWords, builder));
  const auto listed = list_with_status(base, opt_view(q.status), builder);
  const auto rows = UNWRAP(list_page_rows(c, "cloud_transactions", listed,
                                          TRANSACTION_SORTS, q.window));
  out.rows = rows.rows;
  out.total = rows.total;
  out.sum = UNWRAP(list_sum(
      c, "cloud_transactions", listed,
      "CASE WHEN json_extract(data, '$.status') = 'cancelled' THEN 0 ELSE "
      "pos_sale_base_total(coalesce(data -> '$.total', 'null'), coalesce(data -> '$.base_currency_total', 'null'), "
      "coalesce(data -> '$.exchange_rate', 'null')) END"));
  return out;
}

// The list's page of `q` against the plain statements': the same rows in the same order, total,
// counts and facets, and a sum within `sum_within` (0: the same number).
inline void expect_plain_page(Connection &c, const SalesQuery &q,
                              std::optional<std::string_view> zone,
                              double sum_within) {
  const auto ids = [](const std::vector<Json> &rows) {
    std::vector<std::string> out;
    for (const auto &r : rows)
      out.push_back(r.value("id", std::string("?")));
    return out;
  };
  const auto want = plain_transactions_page(c, q, zone);
  const auto got = UNWRAP(query_transactions_page(c, test::kListShop, q));
  EXPECT_EQ(ids(got.rows), ids(want.rows));
  EXPECT_EQ(got.total, want.total);
  EXPECT_EQ(got.counts, want.counts);
  EXPECT_EQ(got.facets, want.facets);
  ASSERT_TRUE(got.sum && want.sum);
  EXPECT_NEAR(*got.sum, *want.sum, sum_within);
}

} // namespace pos::test
