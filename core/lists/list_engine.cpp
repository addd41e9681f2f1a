/*
 * Reads lists from one table at a time: a page of documents, the total of matches, sums and
 * grouped counts, each a SELECT built around the caller's `WhereClause`. A table name is checked
 * against the registry before it goes into SQL, except in `list_count` and `list_facet_counts`,
 * which take a name already quoted. `list_counted_page` chains the others: counts under the base
 * condition, then rows, total and sum under the base narrowed by the status. Values are bound by
 * position, so a status builder may only append to the clause's values. Where a function gives a
 * `StoreResult`, the first failed step ends it with that error.
 */
#include "core/lists/list_engine.hpp"

#include <algorithm>
#include <utility>

#include <fmt/core.h>

#include "core/store/document_indexes.hpp"
#include "core/store/product_stock.hpp"
#include "core/store/rows.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// Copies the values instead of moving them, because one clause serves several statements:
// `list_page_rows` binds the same `where` for the rows and again for the count. The order is kept,
// since a value's position is its placeholder number.
SqlParams list_bound_values(const WhereClause& where) {
  SqlParams out;
  out.reserve(where.params.size());
  for (const auto& p : where.params) out.emplace_back(p);
  return out;
}

// The registry check every engine call that names a table makes first; the quoted name after it.
StoreResult<std::string> checked_list_table(std::string_view table) {
  if (auto t = registered_table(table); !t) return std::unexpected(t.error());
  return sql_identifier(table);
}

// The checked table, read through `index` when one is named.
StoreResult<std::string> checked_list_source(Connection& c, std::string_view table, std::string_view index) {
  auto quoted = checked_list_table(table);
  // One return serves two cases: the registry's error goes back unchanged, and without an index
  // name the bare quoted table does.
  if (!quoted || index.empty()) return quoted;
  return fmt::format("{} {}", *quoted, indexed_by_when_made(c, index));
}

}  // namespace

std::int64_t list_window_limit(const PageWindow& window) {
  // A missing limit and a small one differ: none gives 50, while 0 or -5 is raised to 1. At the
  // other end 250000 is cut to 100000.
  if (!window.limit) return 50;
  return std::clamp<std::int64_t>(*window.limit, 1, 100000);
}

std::int64_t list_window_offset(const PageWindow& window) { return std::max<std::int64_t>(window.offset.value_or(0), 0); }

// An unknown key falls through to the first pair instead of failing, and the caller's key is only
// compared, never returned. `sorts` must hold at least one pair, since front() on an empty span is
// undefined.
std::string_view list_sort_order(SortTable sorts, const std::optional<std::string>& key) {
  if (key) {
    for (const auto& s : sorts) {
      if (s.key == *key) return s.order;
    }
  }
  return sorts.front().order;
}

StoreResult<std::vector<Json>> list_window_rows(Connection& c, std::string_view table, const WhereClause& where,
                                                SortTable sorts, const PageWindow& window, std::string_view index) {
  auto quoted = checked_list_source(c, table, index);
  if (!quoted) return std::unexpected(quoted.error());
  // The tie-break on id gives rows with equal sort values a fixed order; without it a row could
  // show on two pages or on none. Limit and offset are written as text because both are whole
  // numbers already held in range.
  const auto sql = fmt::format("SELECT {} FROM {} WHERE {} ORDER BY {}, id LIMIT {} OFFSET {}", row_document_sql(table),
                               *quoted, where.sql,
                               list_sort_order(sorts, window.sort), list_window_limit(window),
                               list_window_offset(window));
  std::vector<Json> rows;
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(list_bound_values(where)); !b) return std::unexpected(b.error());
  if (auto read = read_documents(*st, rows); !read) return std::unexpected(read.error());
  return rows;
}

StoreResult<ListRows> list_page_rows(Connection& c, std::string_view table, const WhereClause& where, SortTable sorts,
                                     const PageWindow& window) {
  // This call has to come first: it checks the table name, while the count below quotes the name
  // without checking it.
  auto rows = list_window_rows(c, table, where, sorts, window);
  if (!rows) return std::unexpected(rows.error());
  ListRows out;
  out.rows = std::move(*rows);
  // The total ignores the window, so with 120 matches and an offset of 200 the rows are empty and
  // the total is still 120.
  auto total = list_count(c, sql_identifier(table), where);
  if (!total) return std::unexpected(total.error());
  out.total = *total;
  return out;
}

StoreResult<std::int64_t> list_count(Connection& c, std::string_view quoted_table, const WhereClause& where) {
  return c.query_int(fmt::format("SELECT count(*) FROM {} WHERE {}", quoted_table, where.sql),
                     list_bound_values(where));
}

StoreResult<double> list_sum(Connection& c, std::string_view table, const WhereClause& where, std::string_view expr) {
  auto quoted = checked_list_table(table);
  if (!quoted) return std::unexpected(quoted.error());
  auto st = c.prepare(fmt::format("SELECT coalesce(sum({}), 0) FROM {} WHERE {}", expr, *quoted, where.sql));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(list_bound_values(where)); !b) return std::unexpected(b.error());
  // An aggregate without GROUP BY gives one row even when nothing matches, so only a failed step
  // is handled here; the coalesce turns that row's NULL sum into 0.
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  return st->real(0);
}

StoreResult<ListCounts> list_facet_counts(Connection& c, std::string_view quoted_table, const WhereClause& where,
                                          std::string_view expr) {
  // Grouped by the value itself rather than by its coalesce, so an index that holds the value
  // gives the groups in its own order without sorting the rows; a missing value and an empty
  // text are then two groups, added up under the empty text below.
  auto st = c.prepare(fmt::format("SELECT coalesce({0}, ''), count(*) FROM {1} WHERE {2} GROUP BY {0}", expr,
                                  quoted_table, where.sql));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(list_bound_values(where)); !b) return std::unexpected(b.error());
  ListCounts out;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    auto value = st->text(0);
    if (!value) return std::unexpected(value.error());
    auto count = st->int64(1);
    if (!count) return std::unexpected(count.error());
    // Adds rather than assigns: three rows with a missing value and two with an empty text arrive
    // as two groups under the same key and end as 5.
    out[std::move(*value)] += *count;
  }
}

StoreResult<ListCounts> list_status_counts(Connection& c, std::string_view table, const WhereClause& where,
                                           std::span<const std::string_view> words, const StatusBuilder& builder) {
  // Without words this returns before the table name is checked; in `list_counted_page` the page
  // read that follows still checks it.
  if (words.empty()) return ListCounts{};
  auto figures = list_status_figures(c, table, where, words, builder, std::nullopt, std::nullopt);
  if (!figures) return std::unexpected(figures.error());
  return std::move(figures->counts);
}

StoreResult<ListFigures> list_status_figures(Connection& c, std::string_view table, const WhereClause& where,
                                             std::span<const std::string_view> words, const StatusBuilder& builder,
                                             std::optional<std::string_view> status,
                                             std::optional<std::string_view> sum_expr, std::string_view index) {
  auto quoted = checked_list_source(c, table, index);
  if (!quoted) return std::unexpected(quoted.error());
  // One pass for everything: each word's condition becomes a column, its values bound after those
  // of the words before it, so the counts equal one count(*) per word over a table read once; the
  // listed rows' count and sum are columns of the same pass under the status filter's condition.
  WhereClause all = where;
  // `all` only collects values: the statement keeps `where.sql`, so no word narrows another's
  // count. If `where` holds two values, a builder that binds through `bind_list_param` names its
  // first one ?3, and being numbered it may stand in the SELECT list, ahead of the WHERE that uses
  // ?1 and ?2.
  std::string columns;
  for (const auto word : words) {
    auto cond = builder(word, all);
    // A sum over no rows is NULL, hence the coalesce. The trailing comma is right for the last
    // word too, because the total's column always follows.
    columns += cond ? fmt::format("coalesce(sum(CASE WHEN {} THEN 1 ELSE 0 END), 0), ", *cond) : "count(*), ";
  }
  std::optional<std::string> listed;
  if (status) {
    const auto word = trim_ws(*status);
    // The same test as in `list_with_status`, so that the total equals the rows that function lets
    // through. The builder runs again even for a word counted above, and any value it binds is
    // then added a second time under its own number.
    if (!word.empty() && word != "all") listed = builder(word, all);
  }
  if (listed) {
    columns += fmt::format("coalesce(sum(CASE WHEN {} THEN 1 ELSE 0 END), 0)", *listed);
    // Without an ELSE, a row the filter leaves out gives NULL, which sum skips.
    if (sum_expr) columns += fmt::format(", coalesce(sum(CASE WHEN {} THEN ({}) END), 0)", *listed, *sum_expr);
  } else {
    columns += "count(*)";
    if (sum_expr) columns += fmt::format(", coalesce(sum({}), 0)", *sum_expr);
  }
  auto st = c.prepare(fmt::format("SELECT {} FROM {} WHERE {}", columns, *quoted, where.sql));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(list_bound_values(all)); !b) return std::unexpected(b.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  ListFigures out;
  // Columns are read back in the order they were added: three words fill columns 0 to 2, the total
  // is column 3 and the sum column 4.
  const int n = static_cast<int>(words.size());
  for (int i = 0; i < n; ++i) {
    auto count = st->int64(i);
    if (!count) return std::unexpected(count.error());
    out.counts[std::string(words[static_cast<std::size_t>(i)])] = *count;
  }
  auto total = st->int64(n);
  if (!total) return std::unexpected(total.error());
  out.total = *total;
  if (sum_expr) {
    auto sum = st->real(n + 1);
    if (!sum) return std::unexpected(sum.error());
    out.sum = *sum;
  }
  return out;
}

std::optional<std::string> list_filter_word(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto t = trim_ws(*text);
  // Compared exactly after trimming: " all " gives none, but "All" is kept as a filter word.
  if (t.empty() || t == "all") return std::nullopt;
  return std::string(t);
}

std::optional<double> list_row_figure(Connection& c, const std::string& sql, std::string_view business_id,
                                      std::string_view id) {
  auto st = c.prepare(sql);
  if (!st) return std::nullopt;
  if (!st->bind_all({std::string(business_id), std::string(id)})) return std::nullopt;
  auto row = st->step();
  // The null test comes before the read because SQLite turns a NULL read as a number into 0, and a
  // missing figure would then look like a real 0.
  if (!row || !*row || st->is_null(0)) return std::nullopt;
  auto v = st->real(0);
  if (!v) return std::nullopt;
  return *v;
}

WhereClause list_with_status(const WhereClause& where, std::optional<std::string_view> status,
                             const StatusBuilder& builder) {
  WhereClause w = where;
  if (!status) return w;
  const auto word = trim_ws(*status);
  if (word.empty() || word == "all") return w;
  // When the builder gives none, the list stays as wide as `where`. The builder appends its values
  // to the copy, so the placeholder numbers it wrote fit the clause that is returned.
  if (auto cond = builder(word, w)) where_and(w, *cond);
  return w;
}

StoreResult<ListPageResult> list_counted_page(Connection& c, std::string_view table, const WhereClause& base,
                                              std::span<const std::string_view> words, const StatusBuilder& builder,
                                              std::optional<std::string_view> status, SortTable sorts,
                                              const PageWindow& window, std::optional<std::string_view> sum_expr) {
  ListPageResult page;
  // Counted under `base`, so picking a status changes the rows and the total but not the figures
  // beside the other statuses. With no words the page holds an empty map of counts, not a missing
  // one.
  auto counts = list_status_counts(c, table, base, words, builder);
  if (!counts) return std::unexpected(counts.error());
  page.counts = std::move(*counts);
  const WhereClause rows_where = list_with_status(base, status, builder);
  auto rows = list_page_rows(c, table, rows_where, sorts, window);
  if (!rows) return std::unexpected(rows.error());
  page.rows = std::move(rows->rows);
  page.total = rows->total;
  // The sum covers all rows under the narrowed condition, not just those on the page.
  if (sum_expr) {
    auto sum = list_sum(c, table, rows_where, *sum_expr);
    if (!sum) return std::unexpected(sum.error());
    page.sum = *sum;
  }
  return page;
}

}  // namespace pos
