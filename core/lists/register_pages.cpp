#include "core/lists/register_pages.hpp"

#include <algorithm>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/lists/list_filters.hpp"
#include "core/lists/list_pieces.hpp"
#include "core/lists/status_filters.hpp"
#include "core/store/text_suffixes.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kListExpensesTable = "cloud_expenses";
constexpr std::string_view kListSuppliersTable = "cloud_suppliers";

// What the supplier is owed on the business's own bills, as each row's "owed" shows it.
const std::string& supplier_owed_sort() {
  static const std::string order = fmt::format(
      "(SELECT coalesce(sum(max(0, coalesce(CAST(json_extract(b.data, '$.balance_due') AS REAL), "
      "coalesce(CAST(json_extract(b.data, '$.total') AS REAL), 0) - coalesce(CAST(json_extract(b.data, "
      "'$.amount_paid') AS REAL), 0)))), 0) FROM {0} b WHERE b.business_id = {1}.business_id AND "
      "json_extract(b.data, '$.supplier_id') = {1}.id) DESC",
      sql_identifier("cloud_supplier_bills"), sql_identifier(kListSuppliersTable));
  return order;
}

SortTable supplier_sorts() {
  static const std::array<ListSort, 4> sorts = {{
      {"name_asc", "json_extract(data, '$.name') COLLATE NOCASE ASC"},
      {"name_desc", "json_extract(data, '$.name') COLLATE NOCASE DESC"},
      {"date_desc", "json_extract(data, '$.created_at') DESC"},
      {"owed_desc", supplier_owed_sort()},
  }};
  return sorts;
}

// Matches a search up to this many kept suffixes, then up to this many expenses, are read from the
// kept rows those name; past either the business's kept rows are walked.
constexpr std::int64_t kExpenseSuffixMatches = 20000;
constexpr std::int64_t kExpenseCandidates = 50000;
// Up to this many candidates the page's rows are read from them too.
constexpr std::int64_t kExpenseRowCandidates = 1000;

// The kept rows (a JSON array of their docs) of the business's expenses whose description, number
// or reference is a kept text holding the search, each text's rows found through its own index;
// none when the search is too short for the suffixes or too many texts or rows hold it. They hold
// every expense the search's LIKE keeps (and more, which the LIKE still drops).
StoreResult<std::optional<std::string>> expense_search_candidates(Connection& c, std::string_view business_id,
                                                                  const std::optional<std::string>& search) {
  if (!search || is_blank(*search)) return std::nullopt;
  auto range = suffix_range(*search);
  if (!range) return std::nullopt;
  auto n = suffixes_in_range(c, *range, kExpenseSuffixMatches, kExpenseTextSuffixes);
  if (!n) return std::unexpected(n.error());
  if (*n > kExpenseSuffixMatches) return std::nullopt;
  const auto texts = suffixed_texts_sql("?2", "?3", kExpenseTextSuffixes);
  const auto by_text = [&](std::string_view column) {
    return fmt::format("SELECT r.doc FROM ({0}) AS f CROSS JOIN expense_list_rows AS r INDEXED BY "
                       "expense_list_rows_{1} WHERE r.f_{2} = f.text AND r.business_id = ?1",
                       texts, column == "expense_number" ? "number" : column == "reference_number" ? "reference" : column,
                       column);
  };
  auto docs = c.query_texts(fmt::format("SELECT json_group_array(doc) FROM (SELECT doc FROM ({} UNION {} UNION {}) "
                                       "LIMIT ?4)",
                                       by_text("description"), by_text("expense_number"), by_text("reference_number")),
                           {std::string(business_id), range->from, range->before, kExpenseCandidates + 1});
  if (!docs) return std::unexpected(docs.error());
  if (docs->empty()) return std::nullopt;
  const std::string& list = docs->front();
  if (std::count(list.begin(), list.end(), ',') + 1 > kExpenseCandidates) return std::nullopt;
  return list;
}

}  // namespace

StoreResult<ListPageResult> query_expenses_page(Connection& c, std::string_view business_id, std::string_view today,
                                                const ExpensesQuery& q, ListRowsFrom from) {
  static constexpr std::array<std::string_view, 5> kWords = {"all", "unpaid", "partial", "paid", "overdue"};
  const StatusBuilder builder = [today](std::string_view word, WhereClause& w) {
    return payment_status_filter_condition(today, word, w.params);
  };

  WhereClause base = where_business(business_id);
  where_equals(base, list_field("category_id"), opt_view(q.category_id));
  where_equals(base, list_field("supplier_id"), opt_view(q.supplier_id));
  where_date_between(base, list_field("expense_date"), opt_view(q.from), opt_view(q.to));
  where_search(base, {list_field("description"), list_field("expense_number"), list_field("reference_number")},
               opt_view(q.search));

  ListRowsSource source = list_rows_source(kListExpensesTable, from);
  // A search reads only the kept rows its kept texts name.
  if (source.kept) {
    auto candidates = expense_search_candidates(c, business_id, q.search);
    if (!candidates) return std::unexpected(candidates.error());
    source.candidates = std::move(*candidates);
    source.rows_from_candidates =
        source.candidates && std::count(source.candidates->begin(), source.candidates->end(), ',') < kExpenseRowCandidates;
  }
  return source_counted_page(c, source, base, kWords, builder, opt_view(q.status), EXPENSE_SORTS, q.window,
                             list_money("total"));
}

StoreResult<ListPageResult> query_suppliers_page(Connection& c, std::string_view business_id,
                                                 const SuppliersQuery& q) {
  static constexpr std::array<std::string_view, 4> kWords = {"active", "inactive", "local", "overseas"};
  const StatusBuilder builder = [](std::string_view word, WhereClause&) { return suppliers_filter(word); };

  WhereClause base = where_business(business_id);
  where_search(base,
               {list_field("name"), list_field("contact_person"), list_field("phone"), list_field("email"),
                list_field("website"), list_field("registration_number")},
               opt_view(q.search));

  auto page = list_counted_page(c, kListSuppliersTable, base, kWords, builder, opt_view(q.status), supplier_sorts(),
                                q.window, std::nullopt);
  if (!page) return page;

  const std::string owed_sql =
      fmt::format("SELECT coalesce(sum({}), 0) FROM {} WHERE business_id = ?1 AND json_extract(data, "
                  "'$.supplier_id') = ?2",
                  list_balance_expr(), sql_identifier("cloud_supplier_bills"));
  const std::string open_sql = fmt::format(
      "SELECT count(*) FROM {} WHERE business_id = ?1 AND json_extract(data, '$.supplier_id') = ?2 AND {} AND "
      "json_extract(data, '$.status') NOT IN ('draft', 'received', 'cancelled')",
      sql_identifier("cloud_purchase_orders"),
      "coalesce(json_extract(data, '$.status'), '') <> 'enquiry' AND json_extract(data, '$.import_goods_of') IS NULL");
  // Both statements must at least prepare; a failure for one row only zeroes that row's figures.
  for (const auto& sql : {owed_sql, open_sql}) {
    if (auto st = c.prepare(sql); !st) return std::unexpected(st.error());
  }
  for (auto& row : page->rows) {
    const auto id = json_string(row, "id");
    if (!id) continue;
    row["owed"] = finite_or_null(round_money(list_row_figure(c, owed_sql, business_id, *id).value_or(0)));
    row["open_orders"] = static_cast<std::int64_t>(list_row_figure(c, open_sql, business_id, *id).value_or(0));
  }
  return page;
}

}  // namespace pos
