#include "core/lists/sales_pages.hpp"

#include <array>
#include <span>

#include <fmt/core.h>

#include "core/lists/analytics_period.hpp"
#include "core/lists/list_dates.hpp"
#include "core/lists/list_pieces.hpp"
#include "core/lists/status_filters.hpp"
#include "core/store/sales_figures_index.hpp"
#include "core/store/trigram_search.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kListSalesTable = "cloud_transactions";
constexpr std::string_view kListOrdersTable = "cloud_webshop_orders";

std::optional<std::string> transaction_status_word(std::string_view word, WhereClause&) {
  return list_transaction_status_filter(word);
}

// The sales list's status words in the order of the figures index's states.
constexpr std::array<std::string_view, 4> kSaleStateWords = {"paid", "unpaid", "refunded", "voided"};
static_assert(kSaleStateWords[kSaleStatePaid] == "paid" && kSaleStateWords[kSaleStateUnpaid] == "unpaid" &&
              kSaleStateWords[kSaleStateRefunded] == "refunded" && kSaleStateWords[kSaleStateVoided] == "voided");

// Matches a search up to this many are read from the search index's candidates and sorted; more are
// found by walking the dates.
constexpr std::int64_t kSortedMatches = 5000;

// The state a status filter lists, as the status filters take the word (trimmed; "all", blank and
// unknown words list every state).
std::optional<std::int64_t> sale_state_word(std::optional<std::string_view> status) {
  if (!status) return std::nullopt;
  const auto word = trim_ws(*status);
  for (std::size_t i = 0; i < kSaleStateWords.size(); ++i) {
    if (word == kSaleStateWords[i]) return static_cast<std::int64_t>(i);
  }
  return std::nullopt;
}

// The sales of the business under every filter but the method and the status. With search
// candidates and `from_candidates` the business's own indexes are kept out of the plan ("+"), so
// SQLite starts from the candidates rather than walking every sale of the business and testing
// each against them.
WhereClause sales_where(std::string_view business_id, const SalesQuery& q, const std::optional<std::string>& phrase,
                        bool from_candidates, std::optional<std::string_view> zone) {
  WhereClause w = where_business(business_id);
  if (phrase && from_candidates) w.sql = "+" + w.sql;
  where_local_time_between(w, list_field("created_at"), opt_view(q.from), opt_view(q.to), zone);
  where_search(w, {list_field("transaction_number"), list_field("customer_name")}, opt_view(q.search));
  // The trigram index narrows the sales the LIKE looks at; the LIKE still decides.
  if (phrase) {
    where_and(w, fmt::format("rowid IN (SELECT rowid FROM transaction_search WHERE transaction_search MATCH {})",
                             add_param(w, *phrase)));
  }
  where_equals(w, list_field("customer_id"), opt_view(q.customer_id));
  if (auto source = list_source_filter(opt_view(q.source))) where_and(w, *source);
  return w;
}

// One (method, state) pair of the sales under a condition.
struct SaleFigureGroup {
  std::string method;          // as the facets name it: a missing method is ""
  bool method_listed = true;   // whether the method filter keeps these sales
  std::int64_t state = 0;
  std::int64_t count = 0;
  double sum = 0;
};

// The sales under `where` grouped by method and state. Unnarrowed (the business alone), SQLite
// walks the figures index in its own order and reads no document. Narrowed, the sales come from
// their documents: each one's method, state and amount are worked out once into a small table
// first, since grouping the rows themselves would copy each document into the sort and read it
// again there.
StoreResult<std::vector<SaleFigureGroup>> sale_figure_groups(Connection& c, const WhereClause& where,
                                                             const std::optional<std::string>& method, bool narrowed) {
  WhereClause w = where;
  const auto table = sql_identifier(kListSalesTable);
  // A method that is not text never equals the filter's text, as in the rows' own condition. The
  // facets name a method by its text; one stored as a number by its digits.
  const auto columns = [&w, &method](std::string_view m, std::string_view s, std::string_view a) {
    const std::string listed = method ? fmt::format("{} = {}", m, add_param(w, *method)) : std::string("1");
    return fmt::format("CAST(coalesce({0}, '') AS TEXT), {1}, {2}, count(*), sum({3})", m, listed, s, a);
  };
  std::string sql;
  if (narrowed) {
    const auto picked = columns("m", "s", "a");
    sql = fmt::format(
        "WITH sales AS MATERIALIZED (SELECT {} AS m, {} AS s, {} AS a FROM {} WHERE {}) SELECT {} FROM sales GROUP BY "
        "m, s",
        kSaleMethodExpr, kSaleStateExpr, kSaleAmountExpr, table, where.sql, picked);
  } else {
    const auto picked = columns(kSaleMethodExpr, kSaleStateExpr, kSaleAmountExpr);
    sql = fmt::format("SELECT {} FROM {} WHERE {} GROUP BY {}, {}", picked, table, where.sql, kSaleMethodExpr,
                      kSaleStateExpr);
  }
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(SqlParams(w.params.begin(), w.params.end())); !b) return std::unexpected(b.error());
  std::vector<SaleFigureGroup> out;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    SaleFigureGroup g;
    auto name = st->text(0);
    if (!name) return std::unexpected(name.error());
    g.method = std::move(*name);
    if (st->is_null(1)) {
      g.method_listed = false;
    } else {
      auto listed = st->int64(1);
      if (!listed) return std::unexpected(listed.error());
      g.method_listed = *listed != 0;
    }
    auto state = st->int64(2);
    if (!state) return std::unexpected(state.error());
    g.state = *state;
    auto count = st->int64(3);
    if (!count) return std::unexpected(count.error());
    g.count = *count;
    auto sum = st->real(4);
    if (!sum) return std::unexpected(sum.error());
    g.sum = *sum;
    out.push_back(std::move(g));
  }
}

}  // namespace

StoreResult<ListPageResult> query_transactions_page(Connection& c, std::string_view business_id, const SalesQuery& q) {
  const std::optional<std::string> phrase = q.search ? trigram_phrase(*q.search) : std::nullopt;
  const std::optional<std::string> method = list_filter_word(q.method);
  const std::optional<std::int64_t> listed = sale_state_word(opt_view(q.status));

  // The figures: one grouped pass gives every (method, state) pair's count and sum, from which
  // the facets (by method, under the status filter), the counts (by state, under the method
  // filter), the listed rows' total and their sum are added up.
  // A day in the filter is the business's own day, wherever its zone lies.
  const std::optional<std::string> zone = business_tz(c, business_id);
  const WhereClause where = sales_where(business_id, q, phrase, true, zone);
  auto groups = sale_figure_groups(c, where, method, where.sql != where_business(business_id).sql);
  if (!groups) return std::unexpected(groups.error());

  ListPageResult page;
  ListCounts facets;
  ListCounts counts = {{"all", 0}};
  for (const auto word : kSaleStateWords) counts[std::string(word)] = 0;
  double sum = 0;
  for (const auto& g : *groups) {
    const bool state_listed = !listed || g.state == *listed;
    if (state_listed) facets[g.method] += g.count;
    if (!g.method_listed) continue;
    counts["all"] += g.count;
    if (g.state >= 0 && g.state < static_cast<std::int64_t>(kSaleStateWords.size())) {
      counts[std::string(kSaleStateWords[static_cast<std::size_t>(g.state)])] += g.count;
    }
    if (state_listed) {
      page.total += g.count;
      sum += g.sum;
    }
  }
  page.facets = std::move(facets);
  page.counts = std::move(counts);
  page.sum = sum;

  // The page itself. With search candidates, few matches are read and sorted from the candidates;
  // many are found by walking the dates in order, which stops at a full page where sorting would
  // read every match.
  const auto order = list_sort_order(TRANSACTION_SORTS, q.window.sort);
  const bool by_date = order == TRANSACTION_SORTS[0].order || order == TRANSACTION_SORTS[1].order;
  WhereClause rows_where = sales_where(business_id, q, phrase, !(by_date && page.total > kSortedMatches), zone);
  where_equals(rows_where, kSaleMethodExpr, opt_view(q.method));
  auto rows = list_window_rows(c, kListSalesTable, list_with_status(rows_where, opt_view(q.status), transaction_status_word),
                               TRANSACTION_SORTS, q.window);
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
  where_local_time_between(base, list_field("created_at"), opt_view(q.from), opt_view(q.to), business_tz(c, business_id));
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
