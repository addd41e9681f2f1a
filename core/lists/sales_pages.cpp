#include "core/lists/sales_pages.hpp"

#include <array>
#include <span>

#include <fmt/core.h>
#include <sqlite3.h>

#include "core/kept/kept_builds.hpp"
#include "core/kept/sales_figures_index.hpp"
#include "core/kept/sales_list_facts.hpp"
#include "core/kept/text_suffixes.hpp"
#include "core/lists/analytics_period.hpp"
#include "core/store/list_dates.hpp"
#include "core/lists/list_pieces.hpp"
#include "core/lists/order_figures.hpp"
#include "core/lists/status_filters.hpp"
#include "core/store/order_indexes.hpp"
#include "core/store/product_stock.hpp"
#include "core/store/trigram_search.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kListOrdersTable = "cloud_webshop_orders";

// The sales list's status words in the order of the kept states.
constexpr std::array<std::string_view, 4> kSaleStateWords = {"paid", "unpaid", "refunded", "voided"};
static_assert(kSaleStateWords[kSaleStatePaid] == "paid" && kSaleStateWords[kSaleStateUnpaid] == "unpaid" &&
              kSaleStateWords[kSaleStateRefunded] == "refunded" && kSaleStateWords[kSaleStateVoided] == "voided");

// The sorts of TRANSACTION_SORTS over the kept facts, under the same keys, the index that walks
// each in its order, and the kept rows' column that orders equal keys as their ids do (the ids
// themselves where the rows are being made: the rows worked out meanwhile hold no ties).
struct FactSort {
  std::string_view key;
  std::string_view order;
  std::string_view index;
  std::string_view tie;
};
constexpr std::array<FactSort, 6> kFactSorts = {{
    {"date_desc", "created DESC", "sale_list_rows_dates", "at_tie"},
    {"date_asc", "created ASC", "sale_list_rows_dates", "at_tie"},
    {"total_desc", "total DESC", "sale_list_rows_totals", "id"},
    {"total_asc", "total ASC", "sale_list_rows_totals", "id"},
    {"customer_asc", "coalesce(customer_name, 'zzzz') COLLATE NOCASE ASC", "sale_list_rows_names", "id"},
    {"number_desc", "number DESC", "sale_list_rows_numbers", "number_tie"},
}};
static_assert(kFactSorts.size() == TRANSACTION_SORTS.size());

const FactSort& fact_sort(const std::optional<std::string>& key) {
  if (key) {
    for (const auto& s : kFactSorts) {
      if (s.key == *key) return s;
    }
  }
  return kFactSorts.front();
}

// The orders' stage counts over a business's every order: each stage's condition (written over
// the status as the page writes it) tested once per distinct status of the status index, weighted
// by that status's orders. A status is grouped by its value and type, so each group tests as each
// of its orders would.
StoreResult<ListCounts> orders_stage_counts(Connection& c, std::string_view business_id,
                                            std::span<const std::string_view> stages) {
  std::vector<std::string> params{std::string(business_id)};
  std::string columns;
  for (const auto stage : stages) {
    auto cond = status_filter_condition("coalesce(status_value, 'pending')", order_status_groups(), stage, params);
    if (!columns.empty()) columns += ", ";
    columns += cond ? fmt::format("coalesce(sum(CASE WHEN {} THEN n ELSE 0 END), 0)", *cond) : "coalesce(sum(n), 0)";
  }
  auto st = c.prepare(fmt::format(
      "SELECT {} FROM (SELECT json_extract(data, '$.status') AS status_value, count(*) AS n FROM {} INDEXED BY {} "
      "WHERE business_id = ?1 GROUP BY 1)",
      columns, sql_identifier(kListOrdersTable), sql_identifier(kOrdersStatusIndex)));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(SqlParams(params.begin(), params.end())); !b) return std::unexpected(b.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  ListCounts out;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    auto n = st->int64(static_cast<int>(i));
    if (!n) return std::unexpected(n.error());
    out[std::string(stages[i])] = *n;
  }
  return out;
}

// The index that walks every order of a business in a sort's order (then the id); the list index
// for the sorts without one.
std::string_view orders_sort_index(const std::optional<std::string>& sort) {
  const std::string_view key = sort ? std::string_view(*sort) : std::string_view("date_desc");
  if (key == "customer_asc") return kOrdersByCustomerIndex;
  if (key == "total_asc") return kOrdersByTotalIndex;
  if (key == "total_desc") return kOrdersByTotalDescIndex;
  // Unknown sorts list newest first, as the list's first sort.
  for (const auto& s : std::span(TRANSACTION_SORTS).first(5)) {
    if (s.key == key && key != "date_desc") return kOrdersListIndex;
  }
  return kOrdersByDateIndex;
}

// Matches a search up to this many are read from the search index's candidates and sorted; more are
// found by walking the sort's own index.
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

// Matches a search up to this many kept suffixes are read from the texts they name; past it (a
// piece most sale numbers share, whose matches are most of the sales) reading every sale costs less.
constexpr std::int64_t kSuffixedMatches = 20000;

// Where a search's candidates come from: the kept suffixes of the sales' texts; while those or the
// rows they name are made, the trigram index of the release before them, where the store kept it
// (its phrase in `trigrams`); none when the text is too short for either, too many kept suffixes
// hold it, or neither is there. A search of three characters or more adds its figures up in the
// sales' own order whichever way its candidates are found (`in_sale_order`), so its sum's last bits
// do not follow the way taken.
struct SaleSearch {
  std::optional<SaleSuffixRanges> suffixes;
  std::optional<std::string> trigrams;
  bool in_sale_order = false;
  bool answers() const { return suffixes.has_value() || trigrams.has_value(); }
};

// The index a read of the kept list facts may name, none while they are made.
std::string indexed_by(const SaleListSource& src, std::string_view index) {
  return src.whole ? fmt::format("INDEXED BY {}", index) : std::string();
}

StoreResult<SaleSearch> sale_search(Connection& c, const SaleListSource& src, const std::optional<std::string>& search) {
  SaleSearch out;
  if (!search) return out;
  out.in_sale_order = trigram_phrase(*search).has_value();
  if (!out.in_sale_order) return out;
  // The kept texts hold every sale's once the rows they are kept from are whole and so are they.
  auto texts = kept_build_state(c, kSaleTextsBuild);
  if (!texts) return std::unexpected(texts.error());
  if (!src.whole || !texts->whole) {
    // The trigram index holds every sale's number and name as its documents do: its candidates
    // hold every sale the LIKE keeps (it folds case beyond ASCII, so more), unless the search holds
    // a NUL, which ends the LIKE's pattern early.
    auto kept = transaction_search_kept(c);
    if (!kept) return std::unexpected(kept.error());
    if (*kept && search_literal(*search).find('\0') == std::string::npos) out.trigrams = trigram_phrase(*search);
    return out;
  }
  if (auto range = suffix_range(*search)) {
    auto ranges = sale_suffix_ranges(c, *range);
    if (!ranges) return std::unexpected(ranges.error());
    auto n = suffixes_in_ranges(c, *ranges, kSuffixedMatches);
    if (!n) return std::unexpected(n.error());
    if (*n <= kSuffixedMatches) out.suffixes = std::move(*ranges);
  }
  return out;
}

// The period filter of `where_local_time_between` over the kept rows' time (`created`, or "+created"
// to keep its index out), which they hold as its shaped key: an instant's bound is compared as its
// key, which orders as the text does; a bound that is no instant reads the time itself. With
// `coarse`, for a walk that holds the time's first bytes alone (kSaleListCoarseTime), an instant's
// bound is decided by those where they differ from the bound's, the time read only where they do not.
void where_sale_time_between(WhereClause& w, std::string_view created, const LocalTimeSides& sides,
                             bool coarse = false) {
  const auto side = [&](const LocalTimeSide& s, bool upper) {
    const auto bound = add_param(w, s.text);
    const auto op = !upper ? ">=" : s.inclusive ? "<=" : "<";
    if (!s.instant) {
      w.sql += fmt::format(" AND substr(pos_time_value({}), 1, 10) {} {}", created, upper ? "<=" : ">=", bound);
    } else if (coarse) {
      w.sql += fmt::format(" AND CASE WHEN {0} > {6} THEN {2} WHEN {0} < {6} THEN {3} ELSE {4} {5} pos_time_key({1}) END",
                           kSaleListCoarseTime, bound, upper ? 0 : 1, upper ? 1 : 0, created, op,
                           sale_list_coarse_of(fmt::format("pos_time_key({})", bound)));
    } else {
      w.sql += fmt::format(" AND {} {} pos_time_key({})", created, op, bound);
    }
  };
  if (sides.from) side(*sides.from, false);
  if (sides.to) side(*sides.to, true);
}

// While the rows are made: the period filter of `where_sale_time_between` over the documents'
// stored time (`d.created_at` of `sale_rows_past_mark`), for their index of the business and the
// time. A time key compares with an instant's key as the texts do, numbers below every text and
// NULL with nothing, as the stored times themselves compare with the instant: the same rows. A
// bound that is no instant is left to the filter itself.
std::string documents_time_between(WhereClause& w, const LocalTimeSides& sides) {
  std::string out;
  if (sides.from && sides.from->instant) out += fmt::format(" AND d.created_at >= {}", add_param(w, sides.from->text));
  if (sides.to && sides.to->instant) {
    out += fmt::format(" AND d.created_at {} {}", sides.to->inclusive ? "<=" : "<", add_param(w, sides.to->text));
  }
  return out;
}

// While the rows are made: the rows of sale_list_rows' columns (but `base_amount` and `odd`) under
// `where`, the kept ones the build has passed and the others from their documents, those also
// under `docs` (conditions over `d`, the documents' rows, that `where` implies). With `by_sale` the
// documents are found from the candidates `where` names by their rowids, not from the business's
// indexes.
std::string building_rows(const SaleListSource& src, const std::string& where, std::string_view docs,
                          bool by_sale = false) {
  constexpr std::string_view kColumns = "sale, shop, id, created, method, state, source, total, customer_name, number";
  return fmt::format(
      "(SELECT {0}, base_amount FROM {1} WHERE sale <= {2} AND ({3}) UNION ALL SELECT {0}, base AS base_amount FROM {4} "
      "AS d WHERE ({3}){5})",
      kColumns, kSaleListRows, src.mark, where, sale_rows_past_mark(src.mark, !docs.empty(), by_sale), docs);
}

// The sales' facts of the business under every filter but the method and the status. A customer's
// sales come from the sales' own index on it, a search's candidates from the search index.
WhereClause sales_where(std::string_view business_id, const SalesQuery& q, const SaleSearch& index,
                        bool from_candidates, std::optional<std::string_view> zone,
                        std::string_view created = "created", bool coarse_time = false) {
  WhereClause w{fmt::format("shop = {}", kept::number_of_bound_sql(kSaleListShopNumbers)), {std::string(business_id)}};
  const bool narrowed = from_candidates && index.answers();
  // From the candidates or a customer's sales, the business's own indexes are kept out of the plan ("+"), so SQLite
  // starts from the candidates rather than walking every sale of the business.
  if (narrowed || list_filter_word(q.customer_id)) w.sql = "+" + w.sql;
  where_sale_time_between(w, created, local_time_sides(opt_view(q.from), opt_view(q.to), zone), coarse_time);
  where_search(w, {"number", "customer_name"}, opt_view(q.search));
  // An index narrows the sales the LIKE looks at; the LIKE still decides.
  if (narrowed && index.trigrams) {
    where_and(w, fmt::format("sale IN (SELECT rowid FROM transaction_search WHERE transaction_search MATCH {})",
                             add_param(w, *index.trigrams)));
  }
  if (narrowed && index.suffixes) {
    // The sales whose number or name is a kept text holding the search, each found through the
    // facts' own index on it (the name's under its collation, which finds more, never fewer).
    std::vector<std::pair<std::string, std::string>> bounds;
    for (const auto& range : index.suffixes->ranges) {
      bounds.emplace_back(add_param(w, range.from), add_param(w, range.before));
    }
    const auto prefixes =
        index.suffixes->prefixes.empty() ? std::string() : add_param(w, sale_range_prefixes(*index.suffixes));
    const auto texts = sale_texts_in_ranges_sql(bounds, prefixes);
    where_and(w, fmt::format("sale IN (SELECT r.sale FROM ({0}) AS f CROSS JOIN {1} AS r INDEXED BY "
                             "sale_list_rows_numbers WHERE r.shop = {3} AND r.number = f.text UNION ALL "
                             "SELECT r.sale FROM ({0}) AS f CROSS JOIN {1} AS r INDEXED BY sale_list_rows_names "
                             "WHERE r.shop = {3} AND {2} = f.text)",
                             texts, kSaleListRows, kSaleListNameKey, kept::number_of_bound_sql(kSaleListShopNumbers)));
  }
  if (const auto customer = list_filter_word(q.customer_id)) {
    where_and(w, fmt::format("sale IN (SELECT rowid FROM cloud_transactions WHERE business_id = ?1 AND "
                             "json_extract(data, '$.customer_id') = {})",
                             add_param(w, *customer)));
  }
  if (auto source = list_source_filter(opt_view(q.source))) {
    // The filter's own fixed word, compared with the kept source (a missing one, and "pos", kept as none).
    const auto word = trim_ws(*opt_view(q.source));
    where_and(w, sale_list_source_is("source", word));
  }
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

// Reads the groups of a statement whose columns are the method's name, whether the method filter
// keeps it (NULL for no), the state, the count and the sum times `scale`.
StoreResult<void> read_figure_groups(Stmt& st, double scale, std::vector<SaleFigureGroup>& out) {
  for (;;) {
    auto more = st.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    SaleFigureGroup g;
    auto name = st.text(0);
    if (!name) return std::unexpected(name.error());
    g.method = std::move(*name);
    if (st.is_null(1)) {
      g.method_listed = false;
    } else {
      auto listed = st.int64(1);
      if (!listed) return std::unexpected(listed.error());
      g.method_listed = *listed != 0;
    }
    auto state = st.int64(2);
    if (!state) return std::unexpected(state.error());
    g.state = *state;
    auto count = st.int64(3);
    if (!count) return std::unexpected(count.error());
    g.count = *count;
    if (g.count == 0) continue;
    auto sum = st.real(4);
    if (!sum) return std::unexpected(sum.error());
    g.sum = *sum / scale;
    out.push_back(std::move(g));
  }
}

// The method filter's column over `m`: 1 or 0, NULL for a missing method, as `m = ?` gives it.
std::string listed_column(WhereClause& w, std::string_view m, const std::optional<std::string>& method) {
  return method ? fmt::format("{} = {}", m, add_param(w, *method)) : std::string("1");
}

// The same over the rows' kept method (sale_list_method_is): a missing method gives 0, which
// leaves its sales out as NULL does.
std::string kept_listed_column(WhereClause& w, const std::optional<std::string>& method) {
  if (!method) return "1";
  if (*method == kSaleListCashMethod) return sale_list_method_is("method", *method, "");
  return sale_list_method_is("method", *method, add_param(w, *method));
}

// The order a walk of the kept rows named `index` passes them in (its columns, then the row), over
// rows that may hold no ties: those of the walks by date and number give way to the id, which
// orders the rows sharing a time (or a number) as their ties do.
std::string_view walk_order(std::string_view index) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kWalks = {{
      {"sale_list_rows_dates", "shop, created, method, state, source, total, id, sale"},
      {"sale_list_rows_totals", "shop, total, id, substr(created, 1, 6), method, state, source, sale"},
      {"sale_list_rows_names",
       "shop, coalesce(customer_name, 'zzzz') COLLATE NOCASE, id, substr(created, 1, 6), method, state, source, sale"},
      {"sale_list_rows_numbers", "shop, number, substr(created, 1, 6), method, state, source, id, sale"},
  }};
  for (const auto& [name, order] : kWalks) {
    if (name == index) return order;
  }
  return "sale";
}

// The order the statement `sql` over the kept rows passes them in, from its plan: the walk of the
// index it takes, or the rows' own order.
StoreResult<std::string> planned_order(Connection& c, const std::string& sql, const WhereClause& w) {
  auto st = c.prepare("EXPLAIN QUERY PLAN " + sql);
  if (!st) return std::unexpected(st.error());
  // The conditions on the documents' own times, kept for the rows of the documents while the rows
  // are made, bind the last parameters: the whole table's statement names none of them.
  const auto named =
      std::min<std::size_t>(w.params.size(), static_cast<std::size_t>(sqlite3_bind_parameter_count(st->raw())));
  if (auto b = st->bind_all(SqlParams(w.params.begin(), w.params.begin() + static_cast<std::ptrdiff_t>(named))); !b) {
    return std::unexpected(b.error());
  }
  const std::string walked = fmt::format("{} USING ", kSaleListRows);
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::string("sale");
    auto detail = st->text(3);
    if (!detail) return std::unexpected(detail.error());
    const auto at = detail->find(walked);
    if (at == std::string::npos) continue;
    const auto index = detail->find("INDEX ", at);
    if (index == std::string::npos) return std::string("sale");
    const auto name = detail->substr(index + 6, detail->find(' ', index + 6) - index - 6);
    return std::string(walk_order(name));
  }
}

// The sales' facts under `where` grouped by method and state, read as `indexed` says ("INDEXED BY
// ...", "NOT INDEXED" for the rows' own order; as the plan takes them when empty). Each group sums its totals in floating point, so its last bits follow the order the
// rows are added in: while the rows are made, those worked out are added in the order the whole
// table's plan walks them.
StoreResult<void> row_figure_groups(Connection& c, const SaleListSource& src, WhereClause w,
                                    const std::optional<std::string>& method, std::string_view indexed,
                                    std::string_view docs, std::vector<SaleFigureGroup>& out, bool by_sale = false) {
  const auto listed = kept_listed_column(w, method);
  // Grouped by the method as its documents give it ("cash" kept as none), so the groups and their
  // order are the documents' own.
  const std::string named = sale_list_method_of("method");
  const auto statement = [&](std::string_view rows, std::string_view indexed) {
    return fmt::format(
        "SELECT CAST(coalesce({5}, '') AS TEXT), {0}, state, count(*), sum({1}) FROM {2} {3} WHERE {4} GROUP BY "
        "{5}, state",
        listed, kSaleListAmount, rows, indexed, w.sql, named);
  };
  std::string sql = statement(kSaleListRows, indexed);
  if (!src.whole) {
    auto order = planned_order(c, sql, w);
    if (!order) return std::unexpected(order.error());
    // The rows under the filter alone, each document parsed once, in the whole table's order.
    sql = statement(fmt::format("(SELECT * FROM {} ORDER BY {} LIMIT -1)", building_rows(src, w.sql, docs, by_sale),
                                *order),
                    "");
  }
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(SqlParams(w.params.begin(), w.params.end())); !b) return std::unexpected(b.error());
  return read_figure_groups(*st, 1.0, out);
}

// Which of the kept days a figure adds up: those of the business whose day (a text) is at or
// after the `from` parameter and before the `upper` one (each ?2 or ?3 where given), none at all
// with `none`; every day without a bound.
struct DayFilter {
  std::optional<int> from, upper;
  bool none = false;
  // The condition over the day `day` (empty for every day).
  std::string over(std::string_view day) const {
    if (!from && !upper && !none) return {};
    std::string out = fmt::format("typeof({0}) = 'text'", day);
    if (from) out += fmt::format(" AND {} >= ?{}", day, *from);
    if (upper) out += fmt::format(" AND {} < ?{}", day, *upper);
    if (none) out += " AND 0";
    return out;
  }
  // What it implies for a document's stored time `d.created_at`: a text at or after a day's first
  // ten characters is at or after them, one whose ten are before a day is before it.
  std::string documents() const {
    std::string out;
    if (from) out += fmt::format(" AND d.created_at >= ?{}", *from);
    if (upper) out += fmt::format(" AND d.created_at < ?{}", *upper);
    return out;
  }
};

// The text just after every text that begins with `prefix`'s ten characters; none when its last
// one cannot be stepped.
std::optional<std::string> after_day(std::string_view text) {
  if (text.size() <= 10) return std::nullopt;
  std::string day(text.substr(0, 10));
  if (static_cast<unsigned char>(day.back()) >= 0x7F) return std::nullopt;
  ++day.back();
  return day;
}

// The kept days' groups of the business whose days pass `days`, of the source. While they are made
// the kept days count the kept rows, those past the build's mark too: those are taken away again
// and the documents past the mark added (each in whole millionths, as the days hold them, so the
// sum is the whole days' to the last bit).
StoreResult<void> day_figure_groups(Connection& c, const SaleListSource& src, std::string_view business_id,
                                    const DayFilter& days,
                                    const std::vector<std::string>& day_params, const std::optional<std::string>& source,
                                    const std::optional<std::string>& method, std::vector<SaleFigureGroup>& out) {
  WhereClause w = where_business(business_id);
  for (const auto& p : day_params) w.params.push_back(p);
  const auto listed = listed_column(w, "m", method);
  // The days hold the source as its text, the rows (kept and past the mark) as they keep it.
  const auto filtered = [&](std::string_view day, std::string_view source_column, bool rows = false) {
    std::string out;
    if (const auto d = days.over(day); !d.empty()) out += " AND " + d;
    if (source) {
      out += " AND " + (rows ? sale_list_source_is(source_column, *source) : fmt::format("{} = '{}'", source_column, *source));
    }
    return out;
  };
  std::string sql;
  if (src.whole) {
    sql = fmt::format(
        "SELECT CAST(coalesce(m, '') AS TEXT), {}, state, sum(sales), total(amount) FROM (SELECT CASE WHEN "
        "typeof(method) = 'blob' THEN NULL ELSE method END AS m, state, sales, amount FROM {} WHERE {}{}) GROUP BY m, "
        "state",
        listed, src.days, w.sql, filtered("day", "source"));
  } else {
    const auto micro = [](std::string_view amount) {
      return fmt::format("CAST(round(({}) * {}) AS INTEGER)", amount, kKeptMoneyUnits);
    };
    // The documents past the mark are read for their figures: the release before's figures index
    // holds each sale's total in its own money, not the business's, so it cannot give the sum of
    // a shop that sells in another currency as well.
    const std::string documents = fmt::format(
        "SELECT {}, d.state, 1, {} FROM {} AS d WHERE 1{}{}", sale_list_method_of("d.method"),
        micro("CASE WHEN d.state = 3 THEN 0 ELSE coalesce(d.base, d.total) END"),
        sale_rows_past_mark(src.mark, !days.documents().empty()),
        filtered("CASE typeof(d.created_at) WHEN 'text' THEN substr(d.created_at, 1, 10) WHEN 'null' THEN X'' ELSE '' END",
                 "d.source", true),
        days.documents());
    sql = fmt::format(
        "SELECT CAST(coalesce(m, '') AS TEXT), {0}, state, sum(n), sum(a) FROM (SELECT CASE WHEN typeof(method) = "
        "'blob' THEN NULL ELSE method END AS m, state, sales AS n, amount AS a FROM {1} WHERE business_id = ?1{2} "
        "UNION ALL SELECT {9}, r.state, -1, -{3} FROM {4} AS r WHERE +r.shop = {5} AND r.sale > {6}{7} UNION ALL "
        "{8}) GROUP BY m, state",
        listed, kSaleListDays, filtered("day", "source"), micro(sale_list_amount_of("r")),
        kSaleListRows, kept::number_of_bound_sql(kSaleListShopNumbers), src.mark,
        filtered("CASE typeof(pos_time_value(r.created)) WHEN 'text' THEN substr(pos_time_value(r.created), 1, 10) "
                 "WHEN 'null' THEN X'' ELSE '' END",
                 "r.source", true),
        documents, sale_list_method_of("r.method"));
  }
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(SqlParams(w.params.begin(), w.params.end())); !b) return std::unexpected(b.error());
  return read_figure_groups(*st, kKeptMoneyUnits, out);
}

// The figures of the sales under the date and source filters alone, from the kept days: the
// whole UTC days inside the period from `sale_list_days`, the part days at its ends from the sales'
// facts. Days are texts: a sale falls in a day when its stored time begins with it, so a whole
// day is one that every text beginning with it passes the filter in. None when a bound is not an
// instant (the caller reads the facts instead).
StoreResult<std::optional<std::vector<SaleFigureGroup>>> kept_figure_groups(
    Connection& c, const SaleListSource& src, std::string_view business_id, const WhereClause& parts_where,
    const LocalTimeSides& sides,
    const std::optional<std::string>& source, const std::optional<std::string>& method) {
  using Out = std::optional<std::vector<SaleFigureGroup>>;
  std::vector<SaleFigureGroup> groups;
  DayFilter days;
  std::vector<std::string> day_params;
  // The part days, each a range of stored times.
  std::vector<std::pair<std::string, std::string>> parts;
  std::optional<std::string> lower_end, upper_start;
  if (sides.from) {
    if (!sides.from->instant) return Out{};
    lower_end = after_day(sides.from->text);
    if (!lower_end) return Out{};
  }
  if (sides.to) {
    if (!sides.to->instant || sides.to->text.size() <= 10) return Out{};
    upper_start = sides.to->text.substr(0, 10);
  }
  if (sides.from) {
    day_params.push_back(sides.from->text);
    days.from = static_cast<int>(day_params.size()) + 1;
  }
  if (sides.to) {
    day_params.push_back(*upper_start);
    days.upper = static_cast<int>(day_params.size()) + 1;
  }
  if (lower_end && upper_start && *lower_end > *upper_start) {
    // Within one day: no whole day, the period itself is the part.
    parts.emplace_back(sides.from->text, after_day(sides.to->text).value_or(std::string()));
    days.none = true;
  } else {
    if (lower_end) parts.emplace_back(sides.from->text, *lower_end);
    if (upper_start) parts.emplace_back(*upper_start, std::string());
  }
  if (auto r = day_figure_groups(c, src, business_id, days, day_params, source, method, groups); !r) {
    return std::unexpected(r.error());
  }
  for (const auto& [from, before] : parts) {
    WhereClause w = parts_where;
    // The same range over the documents' own times (their keys compare as they do).
    std::string docs;
    if (!from.empty()) {
      const auto p = add_param(w, from);
      where_and(w, fmt::format("created >= pos_time_key({})", p));
      docs += fmt::format(" AND d.created_at >= {}", p);
    }
    if (!before.empty()) {
      const auto p = add_param(w, before);
      where_and(w, fmt::format("created < pos_time_key({})", p));
      docs += fmt::format(" AND d.created_at < {}", p);
    }
    if (auto r = row_figure_groups(c, src, std::move(w), method, "INDEXED BY sale_list_rows_dates", docs, groups); !r) {
      return std::unexpected(r.error());
    }
  }
  return Out(std::move(groups));
}

// Appends the first column of every row of `sql` (bound to `params`) to `out`.
StoreResult<void> read_sale_ids(Connection& c, const std::string& sql, const SqlParams& params,
                                std::vector<std::int64_t>& out) {
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(params); !b) return std::unexpected(b.error());
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    auto sale = st->int64(0);
    if (!sale) return std::unexpected(sale.error());
    out.push_back(*sale);
  }
}

// The window of the sales under `where` largest total first, equal totals in the ids' order, over
// the walk by total (which holds each run of equal totals in that order). No one walk gives that
// order, so the runs come from the walk taken backwards, only as far as the window's end, and each
// run the window reaches is read forwards from its start: a run of a price most sales share is
// never sorted, and no more entries are passed than the window's end.
StoreResult<std::vector<std::int64_t>> largest_totals_first(Connection& c, const SaleListSource& src,
                                                            const WhereClause& where, std::string_view indexed,
                                                            const PageWindow& window) {
  const std::int64_t offset = list_window_offset(window);
  const std::int64_t end = offset + list_window_limit(window);
  const SqlParams params(where.params.begin(), where.params.end());
  // Each run's total and its first position in the window's order.
  std::vector<std::pair<double, std::int64_t>> runs;
  {
    auto st = c.prepare(fmt::format("SELECT total FROM {} {} WHERE {} ORDER BY total DESC", src.rows, indexed, where.sql));
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(params); !b) return std::unexpected(b.error());
    for (std::int64_t at = 0; at < end; ++at) {
      auto more = st->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto total = st->real(0);
      if (!total) return std::unexpected(total.error());
      // Totals are numbers (a missing one is 0), equal as SQLite compares them.
      if (runs.empty() || runs.back().first != *total) runs.emplace_back(*total, at);
    }
  }
  std::vector<std::int64_t> sales;
  WhereClause run = where;
  const auto bound = add_param(run, std::string());
  const std::string sql = fmt::format("SELECT sale FROM {} {} WHERE {} AND total = {} ORDER BY id LIMIT ?{} OFFSET ?{}",
                                      src.rows, indexed, run.sql, bound, run.params.size() + 1, run.params.size() + 2);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::int64_t first = runs[i].second;
    const std::int64_t after = i + 1 < runs.size() ? runs[i + 1].second : end;
    if (after <= offset) continue;
    const std::int64_t skip = std::max<std::int64_t>(offset - first, 0);
    SqlParams p(run.params.begin(), run.params.end());
    p.back() = runs[i].first;
    p.emplace_back(std::min(after, end) - first - skip);
    p.emplace_back(skip);
    if (auto r = read_sale_ids(c, sql, p, sales); !r) return std::unexpected(r.error());
  }
  return sales;
}

// A line's money as the page shows it: in cents. A stored line keeps its tax unrounded (the share
// the sale's tax was added from, a return's part of it), which binary arithmetic leaves with a
// residue in its last digits; its prices keep their own places.
void lines_money_in_cents(Json& sale) {
  const auto items = sale.find("items");
  if (items == sale.end() || !items->is_array()) return;
  for (Json& item : *items) {
    if (!item.is_object()) continue;
    for (const char* key : {"tax_amount", "total", "lineTotal", "discount_amount", "discountAmount"}) {
      const auto it = item.find(key);
      if (it != item.end() && it->is_number_float()) *it = round_money(it->get<double>());
    }
  }
}

// The page's sales in the sort, by their facts' ids first, then their documents.
StoreResult<std::vector<Json>> listed_sales(Connection& c, const SaleListSource& src, const WhereClause& where,
                                            std::string_view indexed, const FactSort& sort, const PageWindow& window,
                                            std::string_view docs, bool by_sale) {
  std::vector<std::int64_t> sales;
  if (!src.whole) {
    // While the rows are made: the window's end in the sort from the kept rows the build has passed
    // and from the documents past its mark apart, each parsed once for the columns the sort and the
    // filters read (by date or number, in their index of the time or the number, as far as the
    // window's end), then the window of both.
    const std::int64_t end = list_window_offset(window) + list_window_limit(window);
    const std::string order = fmt::format("{}, id", sort.order);
    const bool by_date = sort.index == kFactSorts[0].index;
    const bool by_number = sort.index == kFactSorts[5].index;
    const std::string docs_order =
        by_date ? fmt::format("created_at {}, id", sort.order.ends_with("DESC") ? "DESC" : "ASC") : order;
    constexpr std::string_view kColumns = "sale, id, created, total, customer_name, number";
    const std::string sql = fmt::format(
        "SELECT sale FROM (SELECT * FROM (SELECT {0} FROM {1} WHERE sale <= {2} AND ({3}) ORDER BY {4} LIMIT {5}) "
        "UNION ALL SELECT * FROM (SELECT {0} FROM {6} AS d WHERE ({3}){7} ORDER BY {8} LIMIT {5})) ORDER BY {4} "
        "LIMIT {9} OFFSET {10}",
        kColumns, kSaleListRows, src.mark, where.sql, order, end,
        sale_rows_past_mark(src.mark, !by_sale && (by_date || by_number || !docs.empty()), by_sale), docs, docs_order,
        list_window_limit(window), list_window_offset(window));
    if (auto r = read_sale_ids(c, sql, SqlParams(where.params.begin(), where.params.end()), sales); !r) {
      return std::unexpected(r.error());
    }
  } else if (sort.key == kFactSorts[2].key && indexed == indexed_by(src, kFactSorts[2].index) && !indexed.empty()) {
    auto found = largest_totals_first(c, src, where, indexed, window);
    if (!found) return std::unexpected(found.error());
    sales = std::move(*found);
  } else if (auto r = read_sale_ids(c,
                                    fmt::format("SELECT sale FROM {} {} WHERE {} ORDER BY {}, {} LIMIT {} OFFSET {}",
                                                src.rows, indexed, where.sql, sort.order,
                                                src.whole ? sort.tie : "id", list_window_limit(window),
                                                list_window_offset(window)),
                                    SqlParams(where.params.begin(), where.params.end()), sales);
             !r) {
    return std::unexpected(r.error());
  }
  std::vector<Json> rows;
  rows.reserve(sales.size());
  const auto sql = fmt::format("SELECT {} FROM cloud_transactions WHERE rowid = ?1", row_document_sql("cloud_transactions"));
  for (const auto sale : sales) {
    auto doc = c.prepare(sql);
    if (!doc) return std::unexpected(doc.error());
    if (auto b = doc->bind(1, sale); !b) return std::unexpected(b.error());
    if (auto read = read_documents(*doc, rows, rows.size() + 1); !read) return std::unexpected(read.error());
  }
  for (Json& row : rows) lines_money_in_cents(row);
  return rows;
}

// The number of sales of the business, from the kept days (while they are made, less the kept rows
// past the build's mark, which the documents past it count instead).
StoreResult<std::int64_t> business_sales(Connection& c, const SaleListSource& src, std::string_view business_id) {
  if (src.whole) {
    return c.query_int(fmt::format("SELECT coalesce(sum(sales), 0) FROM {} WHERE business_id = ?1", src.days),
                       {std::string(business_id)});
  }
  return c.query_int(fmt::format("SELECT (SELECT coalesce(sum(sales), 0) FROM {0} WHERE business_id = ?1) - (SELECT "
                                 "count(*) FROM {1} WHERE +shop = {2} AND sale > {3}) + (SELECT count(*) FROM "
                                 "cloud_transactions WHERE business_id = ?1 AND rowid > {3})",
                                 kSaleListDays, kSaleListRows, kept::number_of_bound_sql(kSaleListShopNumbers),
                                 src.mark),
                     {std::string(business_id)});
}

// Matches a search up to this many kept suffixes, then up to this many orders, are read from the
// orders those name; past either (a run of characters every order number shares) the list index's walk costs less.
constexpr std::int64_t kOrderSuffixMatches = 20000;
constexpr std::int64_t kOrderCandidates = 5000;

// The rowids (a JSON array) of the business's orders whose number, customer's name, phone or
// e-mail is a kept text holding the search, each text's orders found through its own index; none
// when the search is too short for the suffixes, too many texts or orders hold it, or one of them
// has no time. They hold every order the search's LIKE keeps (and more, which the LIKE still drops).
StoreResult<std::optional<std::string>> order_search_candidates(Connection& c, std::string_view business_id,
                                                                const std::optional<std::string>& search) {
  if (!search || is_blank(*search)) return std::nullopt;
  auto range = suffix_range(*search);
  if (!range) return std::nullopt;
  // While the texts are made in the background they do not name every order yet.
  auto texts_made = kept_build_state(c, kOrderTextSuffixes);
  if (!texts_made) return std::unexpected(texts_made.error());
  if (!texts_made->whole) return std::nullopt;
  auto n = suffixes_in_range(c, *range, kOrderSuffixMatches, kOrderTextSuffixes);
  if (!n) return std::unexpected(n.error());
  if (*n > kOrderSuffixMatches) return std::nullopt;
  const auto texts = suffixed_texts_sql("?2", "?3", kOrderTextSuffixes);
  const auto by_text = [&](std::string_view index, std::string_view key) {
    return fmt::format("SELECT r.rowid AS doc, json_extract(r.data, '$.created_at') IS NULL AS untimed FROM ({0}) "
                       "AS f CROSS JOIN {1} AS r INDEXED BY {2} WHERE json_extract(r.data, '{3}') = f.text AND "
                       "r.business_id = ?1",
                       texts, sql_identifier(kListOrdersTable), index, key);
  };
  auto st = c.prepare(fmt::format("SELECT doc, untimed FROM ({} UNION {} UNION {} UNION {}) LIMIT ?4",
                                  by_text("cloud_webshop_orders_x2", "$.order_number"),
                                  by_text("cloud_webshop_orders_name_text", "$.customer_name"),
                                  by_text("cloud_webshop_orders_phone_text", "$.customer_phone"),
                                  by_text("cloud_webshop_orders_email_text", "$.customer_email")));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({std::string(business_id), range->from, range->before, kOrderCandidates + 1}); !b) {
    return std::unexpected(b.error());
  }
  std::string docs = "[";
  std::int64_t found = 0;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto doc = st->int64(0);
    if (!doc) return std::unexpected(doc.error());
    auto untimed = st->int64(1);
    if (!untimed) return std::unexpected(untimed.error());
    // An order without a time is in no time's entries of the list index.
    if (++found > kOrderCandidates || *untimed != 0) return std::nullopt;
    if (found > 1) docs += ',';
    docs += std::to_string(*doc);
  }
  return docs + "]";
}

}  // namespace

StoreResult<ListPageResult> query_transactions_page(Connection& c, std::string_view business_id, const SalesQuery& q) {
  auto facts = sale_list_source(c);
  if (!facts) return std::unexpected(facts.error());
  const SaleListSource& src = *facts;
  auto index = sale_search(c, src, q.search);
  if (!index) return std::unexpected(index.error());
  const std::optional<std::string> method = list_filter_word(q.method);
  const std::optional<std::int64_t> listed = sale_state_word(opt_view(q.status));
  const bool searched = q.search && !is_blank(*q.search);
  const bool one_customer = list_filter_word(q.customer_id).has_value();
  std::optional<std::string> source;
  if (list_source_filter(opt_view(q.source))) source = std::string(trim_ws(*q.source));

  // The figures: every (method, state) pair's count and sum, from which the facets (by method,
  // under the status filter), the counts (by state, under the method filter), the listed rows'
  // total and their sum are added up. A day in the filter is the business's own day, wherever its
  // zone lies.
  const std::optional<std::string> zone = business_tz(c, business_id);
  const LocalTimeSides sides = local_time_sides(opt_view(q.from), opt_view(q.to), zone);
  WhereClause where = sales_where(business_id, q, *index, true, zone);
  // The trigram index's candidates name the documents past the mark by their rowids: read from
  // those, not from the period's walk of the business's documents.
  const bool by_trigrams = index->trigrams.has_value();
  const std::string where_docs = src.whole || by_trigrams ? std::string() : documents_time_between(where, sides);
  std::vector<SaleFigureGroup> groups;
  bool kept = false;
  if (!searched && !one_customer) {
    // A part day's own range is the one its index walk takes; the period's ("+") is only tested.
    const WhereClause parts_where = sales_where(business_id, q, *index, true, zone, "+created");
    auto from_days = kept_figure_groups(c, src, business_id, parts_where, sides, source, method);
    if (!from_days) return std::unexpected(from_days.error());
    if (*from_days) {
      groups = std::move(**from_days);
      kept = true;
    }
  }
  if (!kept) {
    // A search without candidates reads the business's every sale in their own order, as its
    // candidates would be read (a customer's sales are read in that order already).
    const bool every_sale = index->in_sale_order && !index->answers() && !one_customer;
    if (auto r = row_figure_groups(c, src, where, method, every_sale ? "NOT INDEXED" : "", where_docs, groups,
                                   by_trigrams);
        !r) {
      return std::unexpected(r.error());
    }
  }

  ListPageResult page;
  ListCounts facets;
  ListCounts counts = {{"all", 0}};
  for (const auto word : kSaleStateWords) counts[std::string(word)] = 0;
  double sum = 0;
  std::int64_t in_period = 0;
  for (const auto& g : groups) {
    in_period += g.count;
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
  if (list_window_offset(q.window) >= page.total) return page;

  // The page itself: its sales' ids from the facts' indexes, then their documents. A search with
  // few matches is read from its candidates and sorted; so is a customer's history. Otherwise the
  // sort's own index is walked, each entry tested on the filters it holds, unless the period holds
  // so few sales that sorting them costs less than the walk past the ones the filters leave out.
  const FactSort& sort = fact_sort(q.window.sort);
  const bool by_date = sort.index == kFactSorts[0].index;
  const bool candidates = one_customer || (searched && page.total <= kSortedMatches);
  std::string indexed;
  // Whether the page walks its sort's own index (rather than the period's sales sorted).
  bool walks_sort = !candidates;
  if (!candidates) {
    indexed = indexed_by(src, sort.index);
    if (!by_date && (q.from || q.to)) {
      // The walk passes about (offset + limit) * all / listed entries; sorting reads the period's.
      auto all = business_sales(c, src, business_id);
      if (!all) return std::unexpected(all.error());
      const double walk = static_cast<double>(list_window_offset(q.window) + list_window_limit(q.window)) *
                          static_cast<double>(*all) / static_cast<double>(page.total);
      // Sorting reads each sale's facts as well as its index entry: the walk by date holds no ids.
      const double gather = static_cast<double>(in_period) * 3.0;
      if (gather < walk) {
        indexed = indexed_by(src, "sale_list_rows_dates");
        walks_sort = false;
      }
    }
  }
  // The walks by total, name and number hold the time's first bytes alone.
  const bool coarse_time = !indexed.empty() && indexed != indexed_by(src, kFactSorts[0].index);
  WhereClause rows_where = sales_where(business_id, q, *index, candidates, zone, "created", coarse_time);
  if (method) {
    // The filter's word against the kept method ("cash" kept as none).
    const std::string param = *method == kSaleListCashMethod ? std::string() : add_param(rows_where, *method);
    where_and(rows_where, sale_list_method_is("method", *method, param));
  }
  if (listed) where_and(rows_where, fmt::format("state = {}", *listed));
  // While the rows are made the documents are read by their time in the period, but by number
  // where the kept rows would walk the numbers: their index of the number walks them as far as the
  // window's end, the period tested on each.
  const bool number_walk = walks_sort && sort.index == kFactSorts[5].index;
  const bool rows_by_trigrams = candidates && by_trigrams;
  const std::string rows_docs =
      src.whole || number_walk || rows_by_trigrams ? std::string() : documents_time_between(rows_where, sides);
  auto rows = listed_sales(c, src, rows_where, indexed, sort, q.window, rows_docs, rows_by_trigrams);
  if (!rows) return std::unexpected(rows.error());
  page.rows = std::move(*rows);
  return page;
}

StoreResult<ListPageResult> query_orders_page(Connection& c, std::string_view business_id, const OrdersQuery& q,
                                              ListRowsFrom from) {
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
  const std::string business_and_period = base.sql;
  // The orders not paid yet are read from their own index (in the list index's order) whatever
  // else filters them.
  std::string_view walked = kOrdersListIndex;
  if (q.payment) {
    const auto payment = trim_ws(*q.payment);
    if (payment == "paid") {
      where_and(base, fmt::format("{} = 'paid'", list_field("payment_status")));
    } else if (payment == "unpaid") {
      where_and(base, std::string(kUnpaidOrderTerm));
      if (from == ListRowsFrom::kept_rows) walked = kOrdersUnpaidIndex;
    }
  }

  // Without a search, a period or a payment filter the stages are counted from the status index's
  // groups (one test per distinct status, not five per order) and the list index's walk keeps
  // only the listed count and sum, in the order it has always added them.
  const bool whole = base.sql == where_business(business_id).sql;
  // A search reads only the list index's entries of the times of the orders its kept texts name:
  // the index's walk over those times alone, in its order (SQLite takes an IN's values in the
  // index's order), so the sum adds them as the walk of every order did.
  if (from == ListRowsFrom::kept_rows) {
    auto candidates = order_search_candidates(c, business_id, q.search);
    if (!candidates) return std::unexpected(candidates.error());
    if (*candidates) {
      const auto param = add_param(base, std::move(**candidates));
      where_and(base, fmt::format("{0} IN (SELECT json_extract(o.data, '$.created_at') FROM {1} AS o NOT INDEXED "
                                  "WHERE o.rowid IN (SELECT value FROM json_each({2})))",
                                  list_field("created_at"), sql_identifier(kListOrdersTable), param));
    }
  }
  const WhereClause listed = list_with_status(base, opt_view(q.status), builder);
  ListPageResult page;
  if (whole) {
    auto counts = orders_stage_counts(c, business_id, kStages);
    if (!counts) return std::unexpected(counts.error());
    page.counts = std::move(*counts);
  }
  auto figures = list_status_figures(c, kListOrdersTable, base, whole ? std::span<const std::string_view>() : kStages,
                                     builder, opt_view(q.status), list_money("total"), walked);
  if (!figures) return std::unexpected(figures.error());
  if (!whole) page.counts = std::move(figures->counts);
  page.total = figures->total;
  page.sum = figures->sum;
  // Every order listed: the newest first and by customer walk an index in the sort's order, the id
  // included, so a deep page passes index entries instead of reading each order's id.
  // (Every order has an id: the writers store the document's.)
  std::string_view rows_index = walked;
  WhereClause rows_where = listed;
  if (listed.sql == base.sql && whole) {
    rows_index = orders_sort_index(q.window.sort);
    if (rows_index != kOrdersListIndex) where_and(rows_where, "id IS NOT NULL");
  } else if (listed.sql == base.sql && base.sql == business_and_period && page.total > 0) {
    // A period's orders by total or by customer: the sort's index holds the time, so its walk tests
    // the period on its entries and passes about (offset + limit) * all / listed of them, against
    // every listed order read and sorted.
    const std::string_view index = orders_sort_index(q.window.sort);
    if (index != kOrdersListIndex && index != kOrdersByDateIndex) {
      auto all = c.query_int("SELECT count(*) FROM cloud_webshop_orders WHERE business_id = ?1",
                             {std::string(business_id)});
      if (!all) return std::unexpected(all.error());
      const double walk = static_cast<double>(list_window_offset(q.window) + list_window_limit(q.window)) *
                          static_cast<double>(*all) / static_cast<double>(page.total);
      if (walk < 20.0 * static_cast<double>(page.total)) {
        rows_index = index;
        where_and(rows_where, "id IS NOT NULL");
      }
    }
  }
  auto rows = list_window_rows(c, kListOrdersTable, rows_where, std::span(TRANSACTION_SORTS).first(5), q.window,
                               rows_index);
  if (!rows) return std::unexpected(rows.error());
  page.rows = std::move(*rows);
  return page;
}

}  // namespace pos
