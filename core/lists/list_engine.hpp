#pragma once
// The engine of the back office's paged lists: one mirror table, one condition with its bound
// values, a fixed sort table, and the caller's window. It reads a page with its total, and on
// request a sum, per-status counts and facet counts, each in one SQL statement. Only the program's
// own texts (sort expressions, status lists, whole-number limits) reach the SQL text; every value
// from outside is bound through the `WhereClause`.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"

namespace pos {

// The part of a list the caller asks for.
struct PageWindow {
  std::optional<std::string> sort;
  std::optional<std::int64_t> offset;
  std::optional<std::int64_t> limit;
};

// One pair of a list's sort table; the first pair of a table is the list's default.
struct ListSort {
  std::string_view key;
  std::string_view order;  // ORDER BY expression
};
using SortTable = std::span<const ListSort>;

// Counts and facets: keys come in byte order.
using ListCounts = std::map<std::string, std::int64_t>;

// What a list query gives its command: rows and total always; counts, facets and sum where the
// list has them.
struct ListPageResult {
  std::vector<Json> rows;
  std::int64_t total = 0;
  std::optional<ListCounts> counts;
  std::optional<ListCounts> facets;
  std::optional<double> sum;
};

struct ListRows {
  std::vector<Json> rows;
  std::int64_t total = 0;
};

// Turns one status word into its condition, binding into the clause it is given when it needs a
// value; none adds nothing.
using StatusBuilder = std::function<std::optional<std::string>(std::string_view word, WhereClause& w)>;

// The window's row count: 50 when missing, held to 1..100000.
std::int64_t list_window_limit(const PageWindow& window);
// The window's first row: 0 when missing or negative.
std::int64_t list_window_offset(const PageWindow& window);
// The ORDER BY expression of the window's sort key (exact match), else the table's first.
std::string_view list_sort_order(SortTable sorts, const std::optional<std::string>& key);

// One page of documents in the window's sort, ties by row id; read through the named index of the
// table when one is given (a program constant).
StoreResult<std::vector<Json>> list_window_rows(Connection& c, std::string_view table, const WhereClause& where,
                                                SortTable sorts, const PageWindow& window,
                                                std::string_view index = {});

// One page of documents in the window's sort, ties by row id, and the count of all matching rows.
// Fails before any SQL for a table outside the registry.
StoreResult<ListRows> list_page_rows(Connection& c, std::string_view table, const WhereClause& where, SortTable sorts,
                                     const PageWindow& window);

// The number of matching rows; `quoted_table` is already checked and quoted.
StoreResult<std::int64_t> list_count(Connection& c, std::string_view quoted_table, const WhereClause& where);

// The sum of `expr` over the matching rows, 0 when none match.
StoreResult<double> list_sum(Connection& c, std::string_view table, const WhereClause& where, std::string_view expr);

// The matching rows per value of `expr`; a missing value counts under "".
StoreResult<ListCounts> list_facet_counts(Connection& c, std::string_view quoted_table, const WhereClause& where,
                                          std::string_view expr);

// For each word, the number of rows matching `where` and the word's condition (none: `where` as
// it is), all counted in one pass over the table.
StoreResult<ListCounts> list_status_counts(Connection& c, std::string_view table, const WhereClause& where,
                                           std::span<const std::string_view> words, const StatusBuilder& builder);

// The counts of `list_status_counts`, and in the same pass the number of rows the status filter
// lists (its condition as `list_with_status` adds it) and the sum of `sum_expr` over them (0 when
// none, or when there is no sum); read through the named index of the table when one is given.
struct ListFigures {
  ListCounts counts;
  std::int64_t total = 0;
  double sum = 0;
};
StoreResult<ListFigures> list_status_figures(Connection& c, std::string_view table, const WhereClause& where,
                                             std::span<const std::string_view> words, const StatusBuilder& builder,
                                             std::optional<std::string_view> status,
                                             std::optional<std::string_view> sum_expr, std::string_view index = {});

// A filter's trimmed text; none when it is missing, blank or "all".
std::optional<std::string> list_filter_word(const std::optional<std::string>& text);

// The one number a per-row statement of a page gives for the row's id (?2) in the business (?1);
// none when it cannot be prepared, bound, run or read, or gives no row or a null.
std::optional<double> list_row_figure(Connection& c, const std::string& sql, std::string_view business_id,
                                      std::string_view id);

// A copy of `where` with the condition of the trimmed status, unless it is missing, blank or "all".
WhereClause list_with_status(const WhereClause& where, std::optional<std::string_view> status,
                             const StatusBuilder& builder);

// A list page with per-status counts, as most lists assemble it: the counts of `words` over
// `base`, then the rows and total of `base` narrowed by `status`, and over those rows the sum of
// `sum_expr` when the list has a sum figure.
StoreResult<ListPageResult> list_counted_page(Connection& c, std::string_view table, const WhereClause& base,
                                              std::span<const std::string_view> words, const StatusBuilder& builder,
                                              std::optional<std::string_view> status, SortTable sorts,
                                              const PageWindow& window, std::optional<std::string_view> sum_expr);

}  // namespace pos
