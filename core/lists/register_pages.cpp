#include "core/lists/register_pages.hpp"

#include <algorithm>
#include <map>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/kept/list_rows.hpp"
#include "core/kept/text_suffixes.hpp"
#include "core/lists/list_filters.hpp"
#include "core/lists/list_pieces.hpp"
#include "core/lists/status_filters.hpp"
#include "core/store/query_plans.hpp"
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

// What the owed sort's subquery gives each supplier (keyed by the text its bills' supplier id is
// compared as), added as that subquery adds it: the business's bills in the order its plan walks
// them, by bill number then rowid (checked on the page's own statement, not assumed), each amount
// added as SQLite's sum() adds a number. The kept bill rows hold that order in an index with every
// member an amount reads, so one pass sums every supplier where the subquery walked every bill
// once per supplier. None when the plan walks the bills some other way.
StoreResult<std::optional<std::map<std::string, double>>> supplier_owed_sums(Connection& c,
                                                                            std::string_view business_id,
                                                                            const std::string& page_sql) {
  using Out = std::optional<std::map<std::string, double>>;
  const KeptListTable* kept = kept_list_table("cloud_supplier_bills");
  if (!kept) return Out{};
  const auto steps = query_plan_steps(c, page_sql);
  if (!steps) return Out{};
  int walks = 0;
  bool by_number = false;
  for (const auto& step : *steps) {
    if (step.starts_with("SEARCH b ") || step.starts_with("SCAN b")) {
      ++walks;
      by_number = step == "SEARCH b USING INDEX cloud_supplier_bills_x3 (business_id=?)";
    }
  }
  if (walks != 1 || !by_number) return Out{};
  const auto owed = kept_list_sql(*kept, list_balance_expr());
  if (!owed) return Out{};
  auto st = c.prepare(fmt::format("SELECT CAST(f_supplier_id AS TEXT), {0} FROM {1} INDEXED BY {1}_owed WHERE "
                                  "business_id = ?1 ORDER BY f_bill_number, doc",
                                  *owed, kept->kept));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({std::string(business_id)}); !b) return std::unexpected(b.error());
  std::map<std::string, double> sums;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return Out{std::move(sums)};
    // A bill without a supplier matches none; an amount that is null adds nothing.
    if (st->is_null(0)) continue;
    const auto amount = kept_number(*st, 1);
    if (!amount) continue;
    sums[std::string(st->bytes(0))] += *amount;
  }
}

// The window of the listed suppliers in the owed sort (most owed first, ties by id) with their
// count, from the sums above; none when a listed supplier has no id (the sort's own SQL then
// places it).
StoreResult<std::optional<ListRows>> suppliers_by_owed(Connection& c, const WhereClause& where,
                                                      const std::map<std::string, double>& sums,
                                                      const PageWindow& window) {
  struct Listed {
    double owed;
    std::string id;
    std::int64_t doc;
  };
  auto st = c.prepare(fmt::format("SELECT rowid, id FROM {} WHERE {}", sql_identifier(kListSuppliersTable), where.sql));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(SqlParams(where.params.begin(), where.params.end())); !b) return std::unexpected(b.error());
  std::vector<Listed> listed;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    if (!st->is_text(1)) return std::optional<ListRows>();
    auto doc = st->int64(0);
    if (!doc) return std::unexpected(doc.error());
    std::string id(st->bytes(1));
    const auto it = sums.find(id);
    listed.push_back({it == sums.end() ? 0.0 : it->second, std::move(id), *doc});
  }
  // Ids are the key: no two tie on both. Texts compare byte for byte, as SQL's own order does.
  std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    if (a.owed != b.owed) return a.owed > b.owed;
    return a.id < b.id;
  });
  ListRows out;
  out.total = static_cast<std::int64_t>(listed.size());
  const auto first = std::min<std::size_t>(static_cast<std::size_t>(list_window_offset(window)), listed.size());
  const auto last = std::min<std::size_t>(first + static_cast<std::size_t>(list_window_limit(window)), listed.size());
  Json docs = Json::array();
  for (std::size_t i = first; i < last; ++i) docs.push_back(listed[i].doc);
  auto ids = c.prepare("SELECT value FROM json_each(?1)");
  if (!ids) return std::unexpected(ids.error());
  if (auto b = ids->bind_all({docs.dump()}); !b) return std::unexpected(b.error());
  if (auto read = read_kept_documents(c, kListSuppliersTable, *ids, out.rows); !read) return std::unexpected(read.error());
  return std::optional<ListRows>(std::move(out));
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
  // While its kept rows are made in the background, the list reads the documents.
  if (auto ready = whole_rows_from(c, from, {"cloud_expenses"}); ready) {
    from = *ready;
  } else {
    return std::unexpected(ready.error());
  }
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

StoreResult<ListPageResult> query_suppliers_page(Connection& c, std::string_view business_id, const SuppliersQuery& q,
                                                 ListRowsFrom from) {
  // While its kept rows are made in the background, the list reads the documents.
  if (auto ready = whole_rows_from(c, from, {"cloud_supplier_bills"}); ready) {
    from = *ready;
  } else {
    return std::unexpected(ready.error());
  }
  static constexpr std::array<std::string_view, 4> kWords = {"active", "inactive", "local", "overseas"};
  const StatusBuilder builder = [](std::string_view word, WhereClause&) { return suppliers_filter(word); };

  WhereClause base = where_business(business_id);
  where_search(base,
               {list_field("name"), list_field("contact_person"), list_field("phone"), list_field("email"),
                list_field("website"), list_field("registration_number")},
               opt_view(q.search));

  auto page = [&]() -> StoreResult<ListPageResult> {
    if (from == ListRowsFrom::kept_rows && q.window.sort == "owed_desc") {
      const WhereClause rows_where = list_with_status(base, opt_view(q.status), builder);
      auto sums = supplier_owed_sums(c, business_id,
                                     fmt::format("SELECT data FROM {} WHERE {} ORDER BY {}, id",
                                                 sql_identifier(kListSuppliersTable), rows_where.sql,
                                                 supplier_owed_sort()));
      if (!sums) return std::unexpected(sums.error());
      std::optional<ListRows> rows;
      if (*sums) {
        auto sorted = suppliers_by_owed(c, rows_where, **sums, q.window);
        if (!sorted) return std::unexpected(sorted.error());
        rows = std::move(*sorted);
      }
      if (rows) {
        ListPageResult out;
        auto counts = list_status_counts(c, kListSuppliersTable, base, kWords, builder);
        if (!counts) return std::unexpected(counts.error());
        out.counts = std::move(*counts);
        out.rows = std::move(rows->rows);
        out.total = rows->total;
        return out;
      }
    }
    return list_counted_page(c, kListSuppliersTable, base, kWords, builder, opt_view(q.status), supplier_sorts(),
                             q.window, std::nullopt);
  }();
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
