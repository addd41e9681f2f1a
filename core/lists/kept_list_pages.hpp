#pragma once
// The list engine's reads (counts by status, a page of rows with its total, a sum) over a mirror
// table's kept list rows (core/kept/list_rows.hpp) instead of its documents: the same conditions,
// sorts and sums, written over `json_extract(data, '$.key')` as every list writes them, read from
// the kept columns, so the answers are those of the documents without a document parsed per row.
// Only the page's own rows are read from the documents. A sum adds its rows in the order the
// documents' own statement would (the order of the index SQLite's plan for that statement walks),
// so it comes out the same to the last bit. A condition that reads a member the table does not
// keep fails rather than reading the documents.
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/kept/list_rows.hpp"
#include "core/lists/list_engine.hpp"

namespace pos {

// Where a list reads its counts, filters, sums and sorts: the kept list rows, or the documents
// themselves (the reads the kept rows stand in for; the tests compare the two).
enum class ListRowsFrom { kept_rows, documents };

struct ListRowsSource {
  std::string_view mirror;
  const KeptListTable* kept = nullptr;  // null: the documents
  // Over the kept rows: when set, a JSON array of the rowids ("doc") of rows that hold every row
  // the condition keeps (more do no harm: the condition still decides), read by their key instead
  // of walking the business's rows. The documents ignore it.
  std::optional<std::string> candidates;
  // Whether the page's rows come from the candidates too; else from the walk in the sort's order,
  // which stops once the page is full (less than reading many candidates and sorting them).
  bool rows_from_candidates = true;
};

// The source of `mirror`'s list; its documents when it keeps no rows.
ListRowsSource list_rows_source(std::string_view mirror, ListRowsFrom from);

// `from`, but the documents while the kept rows of any of `mirrors` are still made in the
// background (they do not hold every document yet). A read asks once, in its own transaction.
StoreResult<ListRowsFrom> whole_rows_from(Connection& c, ListRowsFrom from,
                                          std::initializer_list<std::string_view> mirrors);

// As `list_status_counts`.
StoreResult<ListCounts> source_status_counts(Connection& c, const ListRowsSource& s, const WhereClause& where,
                                             std::span<const std::string_view> words, const StatusBuilder& builder);

// `source_status_counts` and `source_sum(c, s, where and word's condition, expr)` in one walk of
// the kept rows: the counts' walk of the narrow index (kept_narrow_walk) holds the word's rows in
// the order that sum adds them. None where that sum would not walk that index alone, or the plan
// of the one walk is not that (checked): the caller counts and sums apart.
struct CountsAndSum {
  ListCounts counts;
  double sum = 0;
};
StoreResult<std::optional<CountsAndSum>> source_counts_and_sum(Connection& c, const ListRowsSource& s,
                                                               const WhereClause& where,
                                                               std::span<const std::string_view> words,
                                                               const StatusBuilder& builder, std::string_view word,
                                                               std::string_view expr);

// As `source_status_counts` over a table of kept counts (`counts`: one row per class with its
// count `n`; its keys the members the words' conditions may read), `where` a condition on its
// columns: each word's count is the sum of its classes'.
StoreResult<ListCounts> kept_class_counts(Connection& c, const KeptListTable& counts, const WhereClause& where,
                                          std::span<const std::string_view> words, const StatusBuilder& builder);

// As `list_page_rows`: the window's documents in the sort, ties by id, and the count of all
// matching rows (`total` when the caller has counted them already; the documents count their own).
StoreResult<ListRows> source_page_rows(Connection& c, const ListRowsSource& s, const WhereClause& where,
                                       SortTable sorts, const PageWindow& window,
                                       std::optional<std::int64_t> total = std::nullopt);

// `SELECT {columns} FROM {mirror} WHERE {where}` for aggregate `columns` (their placeholders
// numbered after the clause's), over the kept rows in the order that statement reads the
// documents; the values bound are `where`'s then `more`. The statement is stepped to its one row.
StoreResult<Stmt> source_aggregate(Connection& c, const ListRowsSource& s, std::string_view columns,
                                   const WhereClause& where, const SqlParams& more = {});

// The sum of `expr` alone over the kept rows of `where`, read from the walk index alone in its
// order, where the documents' own `SELECT {columns} FROM {mirror} WHERE {where}` (an aggregate
// that sums `expr` among its columns) reads its rows in that order, so the sum adds as that
// statement's does. None when the documents are read in another order or SQLite's plan is not
// that one walk (checked): the caller reads `columns` as before. Not for a source with candidates.
StoreResult<std::optional<double>> kept_walk_sum(Connection& c, const ListRowsSource& s, std::string_view columns,
                                                 const WhereClause& where, std::string_view expr);

// As `list_sum`.
StoreResult<double> source_sum(Connection& c, const ListRowsSource& s, const WhereClause& where,
                               std::string_view expr);

// Steps `doc_ids` (prepared and bound; its first column a document's rowid in `mirror`) to its end
// and adds those documents to `out` in the order the statement gave them.
StoreResult<void> read_kept_documents(Connection& c, std::string_view mirror, Stmt& doc_ids, std::vector<Json>& out);

// As `select_row_texts(c, mirror, where, order, limit, 0)`: the documents' texts in `order` (an
// ORDER BY text over the documents), sorted on the kept rows and only the rows returned read from
// the documents; rows that sort the same come in the order the documents' statement meets them.
StoreResult<std::vector<std::string>> source_row_texts(Connection& c, const ListRowsSource& s, const WhereClause& where,
                                                       std::string_view order, std::uint64_t limit);

// A kept column read as the document readers read its member: a number only when it is one, a
// text only when it is one (`json_f64`, `json_string`).
std::optional<double> kept_number(const Stmt& st, int col);
std::optional<std::string> kept_text(const Stmt& st, int col);

// As `list_counted_page`.
StoreResult<ListPageResult> source_counted_page(Connection& c, const ListRowsSource& s, const WhereClause& base,
                                                std::span<const std::string_view> words, const StatusBuilder& builder,
                                                std::optional<std::string_view> status, SortTable sorts,
                                                const PageWindow& window, std::optional<std::string_view> sum_expr);

}  // namespace pos
