#include "core/lists/sales_pages.hpp"

#include <span>

#include <fmt/core.h>

#include "core/lists/list_pieces.hpp"
#include "core/lists/status_filters.hpp"
#include "core/store/trigram_search.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kListSalesTable = "cloud_transactions";
constexpr std::string_view kListOrdersTable = "cloud_webshop_orders";

std::optional<std::string> transaction_status_word(std::string_view word, WhereClause&) {
  return list_transaction_status_filter(word);
}

}  // namespace

StoreResult<ListPageResult> query_transactions_page(Connection& c, std::string_view business_id, const SalesQuery& q) {
  static constexpr std::array<std::string_view, 5> kWords = {"all", "paid", "unpaid", "refunded", "voided"};
  const StatusBuilder builder = transaction_status_word;
  const auto created = list_field("created_at");

  WhereClause base = where_business(business_id);
  where_date_between(base, created, opt_view(q.from), opt_view(q.to));
  where_search(base, {list_field("transaction_number"), list_field("customer_name")}, opt_view(q.search));
  // The trigram index narrows the sales the LIKE looks at; the LIKE still decides.
  if (q.search) {
    if (auto phrase = trigram_phrase(*q.search)) {
      where_and(base, fmt::format("rowid IN (SELECT rowid FROM transaction_search WHERE transaction_search MATCH {})",
                                  add_param(base, *phrase)));
    }
  }
  where_equals(base, list_field("customer_id"), opt_view(q.customer_id));
  if (auto source = list_source_filter(opt_view(q.source))) where_and(base, *source);

  ListPageResult page;
  const auto quoted = sql_identifier(kListSalesTable);
  {
    const WhereClause with_status = list_with_status(base, opt_view(q.status), builder);
    auto facets = list_facet_counts(c, quoted, with_status, list_field("payment_method"));
    if (!facets) return std::unexpected(facets.error());
    page.facets = std::move(*facets);
  }
  where_equals(base, list_field("payment_method"), opt_view(q.method));
  // The counts, the listed rows' total and their sum in one pass. Voided sales count 0; returns
  // count with their stored (negative) total.
  auto figures = list_status_figures(
      c, kListSalesTable, base, kWords, builder, opt_view(q.status),
      fmt::format("CASE WHEN {} = 'cancelled' THEN 0 ELSE {} END", list_field("status"), list_money("total")));
  if (!figures) return std::unexpected(figures.error());
  page.counts = std::move(figures->counts);
  page.total = figures->total;
  page.sum = figures->sum;

  const WhereClause rows_where = list_with_status(base, opt_view(q.status), builder);
  auto rows = list_window_rows(c, kListSalesTable, rows_where, TRANSACTION_SORTS, q.window);
  if (!rows) return std::unexpected(rows.error());
  page.rows = std::move(*rows);
  return page;
}

StoreResult<ListPageResult> query_orders_page(Connection& c, std::string_view business_id, const OrdersQuery& q) {
  static constexpr std::array<std::string_view, 5> kStages = {"new", "confirmed", "ready", "done", "cancelled"};
  const auto status_column = fmt::format("coalesce({}, 'pending')", list_field("status"));
  const StatusBuilder builder = [&status_column](std::string_view word, WhereClause& w) {
    return status_filter_condition(status_column, order_status_groups(), word, w.params);
  };

  WhereClause base = where_business(business_id);
  where_search(base,
               {list_field("order_number"), list_field("customer_name"), list_field("customer_phone"),
                list_field("customer_email")},
               opt_view(q.search));
  where_date_between(base, list_field("created_at"), opt_view(q.from), opt_view(q.to));
  if (q.payment) {
    const auto payment = trim_ws(*q.payment);
    if (payment == "paid") {
      where_and(base, fmt::format("{} = 'paid'", list_field("payment_status")));
    } else if (payment == "unpaid") {
      where_and(base, fmt::format("coalesce({}, 'unpaid') NOT IN ('paid', 'refunded')", list_field("payment_status")));
    }
  }

  return list_counted_page(c, kListOrdersTable, base, kStages, builder, opt_view(q.status),
                           std::span(TRANSACTION_SORTS).first(5), q.window, list_money("total"));
}

}  // namespace pos
