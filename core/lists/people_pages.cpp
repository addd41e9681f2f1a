#include "core/lists/people_pages.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <span>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/kept/customer_balances.hpp"
#include "core/kept/text_suffixes.hpp"
#include "core/lists/analytics_period.hpp"
#include "core/lists/kept_list_pages.hpp"
#include "core/store/list_dates.hpp"
#include "core/lists/list_filters.hpp"
#include "core/lists/list_pieces.hpp"
#include "core/store/document_indexes.hpp"
#include "core/store/query_plans.hpp"
#include "core/time/list_bounds.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kListCustomersTable = "cloud_customers";
constexpr std::string_view kListDocumentsTable = "cloud_invoices";

// The customers' sorts, the balance ones by the balance a read takes (`outstanding`). Built in
// place: the table names the two texts it holds.
class CustomerSorts {
 public:
  explicit CustomerSorts(const std::string& outstanding)
      : balance_desc_(outstanding + " DESC"),
        balance_asc_(outstanding + " ASC"),
        sorts_{{
            {"name_asc", "json_extract(data, '$.name') COLLATE NOCASE ASC"},
            {"name_desc", "json_extract(data, '$.name') COLLATE NOCASE DESC"},
            {"date_desc", "json_extract(data, '$.created_at') DESC"},
            {"date_asc", "json_extract(data, '$.created_at') ASC"},
            {"balance_desc", balance_desc_},
            {"balance_asc", balance_asc_},
        }} {}
  CustomerSorts(const CustomerSorts&) = delete;
  CustomerSorts& operator=(const CustomerSorts&) = delete;
  SortTable table() const { return sorts_; }

 private:
  std::string balance_desc_, balance_asc_;
  std::array<ListSort, 6> sorts_;
};

// Whether a customer's tags, as their JSON text, may hold an entry that LIKEs the pattern `p`: no
// tags, no entry. An entry's text appears in the whole text byte for byte (so the whole LIKEs the
// pattern too) unless it is written escaped ("\\"), is a number (whose text LIKE reads may differ
// from how it is written: 1e2 is read as 100.0) or is true or false (read as 1 and 0); a text
// holding any of those has its entries walked.
std::string customer_tags_may_match(std::string_view p) {
  const std::string tags = list_field("tags");
  return fmt::format("{0} IS NOT NULL AND ({0} LIKE {1} ESCAPE '\\' OR instr({0}, '\\') > 0 OR {0} GLOB "
                     "'*[0-9]*' OR instr({0}, 'true') > 0 OR instr({0}, 'false') > 0)",
                     tags, p);
}

// The kept invoice rows hold an index in each of these sorts' order.
SortTable document_sorts() {
  static const std::vector<ListSort> sorts = [] {
    std::vector<ListSort> out;
    for (const auto& sort : document_list_sorts()) out.push_back({sort.key, sort.order});
    return out;
  }();
  return sorts;
}

// A page of at most this many rows sorts them from its candidates; past it the page walks its
// sort's index to its window (testing each row), which reaches a page of many rows sooner.
constexpr std::int64_t kSortedDocumentCandidates = 4000;

// Candidates are read by their key when they are at most this share of the kind's documents (or
// this few); more cost less walked in the indexes that hold what the page tests.
constexpr std::int64_t kCandidateShare = 4;
constexpr std::int64_t kFewCandidates = 200;

// A search whose text more of the documents' kept suffixes begin with than this ("INV-") is left
// to the LIKE over the business's rows, which then reads fewer.
constexpr std::int64_t kDocumentSuffixMatches = 20000;

// The rowids one part of the candidates' statement gives, sorted and each once; none when it
// gives more than `cap`, a part that would narrow too little to be worth reading.
StoreResult<std::optional<std::vector<std::int64_t>>> read_candidate_part(Connection& c, const std::string& sql,
                                                                          const std::vector<std::string>& params,
                                                                          std::int64_t cap) {
  auto st = c.prepare(fmt::format("{} LIMIT {}", sql, cap + 1));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(SqlParams(params.begin(), params.end())); !b) return std::unexpected(b.error());
  std::vector<std::int64_t> docs;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto doc = st->int64(0);
    if (!doc) return std::unexpected(doc.error());
    if (static_cast<std::int64_t>(docs.size()) >= cap) return std::optional<std::vector<std::int64_t>>();
    docs.push_back(*doc);
  }
  std::sort(docs.begin(), docs.end());
  docs.erase(std::unique(docs.begin(), docs.end()), docs.end());
  return std::optional<std::vector<std::int64_t>>(std::move(docs));
}

// A string of rowids as a JSON array, for a source's candidates.
std::string rowid_array(const std::vector<std::int64_t>& docs) {
  std::string list = "[";
  for (std::size_t i = 0; i < docs.size(); ++i) {
    if (i) list += ',';
    list += std::to_string(docs[i]);
  }
  return list + "]";
}

// The counts of a business's documents of one kind filtered by a period alone (`base`): those
// with an issue date from the kept counts by issue day, and those without (which fall on their
// local day of creation) from their own kept rows, read by key. None when a bound of the period
// is a time (the issue date is then compared whole), or when more than `worth` documents have no
// issue date: the caller counts in one walk of the kind's rows.
StoreResult<std::optional<ListCounts>> period_class_counts(Connection& c, std::string_view business_id, bool quotes,
                                                           const DocumentsQuery& q, const WhereClause& base,
                                                           const ListRowsSource& source,
                                                           std::span<const std::string_view> words,
                                                           const StatusBuilder& builder, std::int64_t worth) {
  using Out = std::optional<ListCounts>;
  // The issue date's side of the period as the documents' condition writes it, over the counts'
  // issue day (the same first ten characters).
  WhereClause days{fmt::format("business_id = ?1 AND k_quote = {}", quotes ? 1 : 0), {std::string(business_id)}};
  const std::size_t bound = days.sql.size();
  where_date_between(days, "f_issue_date", opt_view(q.from), opt_view(q.to));
  constexpr std::string_view kPlainDays = "substr(f_issue_date, 1, 10) BETWEEN ";
  const auto at = days.sql.find(kPlainDays, bound);
  if (at == std::string::npos || days.sql.find("f_issue_date", at + kPlainDays.size()) != std::string::npos) {
    return Out{};
  }
  days.sql.replace(at, kPlainDays.size(), "k_issue_day BETWEEN ");
  auto undated = read_candidate_part(
      c,
      fmt::format("SELECT doc FROM invoice_list_rows INDEXED BY invoice_list_rows_undated WHERE business_id = ?1 AND "
                  "k_quote = {} AND f_deleted_at IS NULL AND f_issue_date IS NULL",
                  quotes ? 1 : 0),
      {std::string(business_id)}, worth);
  if (!undated) return std::unexpected(undated.error());
  if (!*undated) return Out{};
  auto counts = kept_class_counts(c, kept_invoice_counts(), days, words, builder);
  if (!counts) return std::unexpected(counts.error());
  if (!(*undated)->empty()) {
    ListRowsSource of_undated = source;
    of_undated.candidates = rowid_array(**undated);
    auto more = source_status_counts(c, of_undated, base, words, builder);
    if (!more) return std::unexpected(more.error());
    for (const auto& [w, n] : *more) (*counts)[w] += n;
  }
  return Out{std::move(*counts)};
}

// Each row of the page with what the customer owes, read again by its id.
StoreResult<void> add_customer_owed(Connection& c, std::string_view business_id, ListPageResult& page,
                                    const std::string& outstanding) {
  const std::string owed_sql = fmt::format("SELECT {} FROM {} WHERE business_id = ?1 AND id = ?2", outstanding,
                                           sql_identifier(kListCustomersTable));
  if (auto st = c.prepare(owed_sql); !st) return std::unexpected(st.error());
  for (auto& row : page.rows) {
    const auto id = json_string(row, "id");
    if (!id) continue;
    row["owed"] = finite_or_null(round_money(list_row_figure(c, owed_sql, business_id, *id).value_or(0)));
  }
  return {};
}

// The page of the business's customers (of the period they joined in, when `where` has one), its
// total and the sum of what they owe, read from the entries of the summary's index, which holds
// every member those reads test and sort by: no customer's document is read but the page's. The
// sum adds the same customers in the order its own statement walks them (the index its plan takes,
// checked), reading only their entries there. None when a customer has no id (the index leaves it
// out) or the sum's plan is not that one walk: the caller reads as before.
StoreResult<std::optional<ListPageResult>> customers_from_summary(Connection& c, std::string_view business_id,
                                                                 const WhereClause& where, const PageWindow& window,
                                                                 const std::string& outstanding) {
  using Out = std::optional<ListPageResult>;
  // An older store's summary index may not be made yet: the page is read from the documents.
  if (indexed_by_when_made(c, "cloud_customers_summary").empty()) return Out{};
  const std::string table = sql_identifier(kListCustomersTable);
  auto unnamed = c.query_int(fmt::format("SELECT count(*) FROM (SELECT 1 FROM {} WHERE id IS NULL LIMIT 1)", table));
  if (!unnamed) return std::unexpected(unnamed.error());
  if (*unnamed > 0) return Out{};
  const auto steps = query_plan_steps(c, fmt::format("SELECT coalesce(sum({}), 0) FROM {} WHERE {}", outstanding,
                                                        table, where.sql));
  if (!steps || steps->empty()) return Out{};
  std::string walked;
  for (const auto kind : {"INDEX ", "COVERING INDEX "}) {
    const std::string head = fmt::format("SEARCH cloud_customers USING {}", kind);
    const std::string& first = steps->front();
    if (first.starts_with(head) && first.ends_with(" (business_id=?)")) {
      walked = first.substr(head.size(), first.size() - head.size() - std::string_view(" (business_id=?)").size());
    }
  }
  if (walked.empty() || walked.find(' ') != std::string::npos) return Out{};
  const std::string found = fmt::format("SELECT rowid FROM {} INDEXED BY cloud_customers_summary WHERE {} AND id IS NOT NULL",
                                        table, where.sql);
  const std::string sum_sql = fmt::format(
      "SELECT coalesce(sum({}), 0) FROM {} INDEXED BY {} WHERE business_id = ?1 AND +rowid IN ({})", outstanding,
      table, sql_identifier(walked), found);
  const auto sum_steps = query_plan_steps(c, sum_sql);
  if (!sum_steps || sum_steps->empty() ||
      (sum_steps->front() != fmt::format("SEARCH cloud_customers USING INDEX {} (business_id=?)", walked) &&
       sum_steps->front() != fmt::format("SEARCH cloud_customers USING COVERING INDEX {} (business_id=?)", walked))) {
    return Out{};
  }
  const SqlParams params(where.params.begin(), where.params.end());
  ListPageResult page;
  auto sum = c.prepare(sum_sql);
  if (!sum) return std::unexpected(sum.error());
  if (auto b = sum->bind_all(params); !b) return std::unexpected(b.error());
  if (auto row = sum->step(); !row) return std::unexpected(row.error());
  auto summed = sum->real(0);
  if (!summed) return std::unexpected(summed.error());
  page.sum = *summed;
  auto total = c.query_int(fmt::format("SELECT count(*) FROM ({})", found), params);
  if (!total) return std::unexpected(total.error());
  page.total = *total;
  auto ids = c.prepare(fmt::format("SELECT rowid FROM {} INDEXED BY cloud_customers_summary WHERE {} AND id IS NOT NULL "
                                   "ORDER BY {}, id LIMIT {} OFFSET {}",
                                   table, where.sql, list_sort_order(CustomerSorts(outstanding).table(), window.sort),
                                   list_window_limit(window), list_window_offset(window)));
  if (!ids) return std::unexpected(ids.error());
  if (auto b = ids->bind_all(params); !b) return std::unexpected(b.error());
  if (auto read = read_kept_documents(c, kListCustomersTable, *ids, page.rows); !read) return std::unexpected(read.error());
  return Out{std::move(page)};
}

}  // namespace

StoreResult<ListPageResult> query_customers_page(Connection& c, std::string_view business_id,
                                                 const CustomersQuery& q, ListRowsFrom from) {
  auto balance = customer_balance_expr(c);
  if (!balance) return std::unexpected(balance.error());
  const std::string outstanding = std::move(*balance);
  const CustomerSorts sorts(outstanding);
  WhereClause base = where_business(business_id);
  if (q.search) {
    const auto text = trim_ws(*q.search);
    if (!text.empty()) {
      const auto p = add_param(base, list_search_pattern(text));
      // A tag matches when any element of the "tags" array does. Walking a customer's tags costs
      // more than the rest of the row, so they are walked only when the tags' JSON text could hold
      // a match (see customer_tags_may_match).
      where_and(base, fmt::format("({0} LIKE {1} ESCAPE '\\' OR {2} LIKE {1} ESCAPE '\\' OR {3} LIKE {1} ESCAPE '\\' "
                                  "OR ({4} AND EXISTS (SELECT 1 FROM json_each(data, '$.tags') t WHERE t.value LIKE {1} "
                                  "ESCAPE '\\')))",
                                  list_field("name"), p, list_field("mobile"), list_field("email"),
                                  customer_tags_may_match(p)));
    }
  }
  where_equals(base, list_field("customer_group"), opt_view(q.group));
  where_equals(base, fmt::format("coalesce({}, 'individual')", list_field("type")), opt_view(q.kind));
  if (auto tag = list_filter_word(q.tag)) {
    const auto p = add_param(base, std::move(*tag));
    where_and(base, fmt::format("EXISTS (SELECT 1 FROM json_each(data, '$.tags') t WHERE t.value = {})", p));
  }
  if (q.balance) {
    const auto balance = trim_ws(*q.balance);
    if (balance == "owing") where_and(base, fmt::format("{} > 0.005", outstanding));
    if (balance == "credit") where_and(base, fmt::format("coalesce({}, 0) = 1", list_field("credit_allowed")));
  }
  // Only the business and the period it joined in: the summary's index holds all the page reads.
  const bool business_only = base.sql == where_business(business_id).sql;
  if (auto from = list_filter_word(q.joined_from)) {
    const auto p = add_param(base, std::move(*from));
    where_and(base, fmt::format("julianday({}) >= julianday({})", list_field("created_at"), p));
  }
  if (auto to = list_filter_word(q.joined_to)) {
    const auto p = add_param(base, std::move(*to));
    where_and(base, fmt::format("julianday({}) < julianday({})", list_field("created_at"), p));
  }

  // A search is tested once here; the page, its count and its sum then test it only on the
  // customers found, which every index of the table holds (so a customer not found is passed over
  // before its document is read), while their own plans, and so the order the sum adds in, stay as
  // they were.
  if (q.search && !trim_ws(*q.search).empty()) {
    auto found = c.query_texts(fmt::format("SELECT json_group_array(rowid) FROM {} WHERE {}",
                                           sql_identifier(kListCustomersTable), base.sql),
                               SqlParams(base.params.begin(), base.params.end()));
    if (!found) return std::unexpected(found.error());
    const auto p = add_param(base, found->empty() ? std::string("[]") : std::move(found->front()));
    base.sql = fmt::format("+{}.rowid IN (SELECT value FROM json_each({})) AND {}",
                           sql_identifier(kListCustomersTable), p, base.sql);
  }

  const bool by_name = list_sort_order(sorts.table(), q.window.sort).starts_with("json_extract(data, '$.name')");
  const bool joined = base.sql != where_business(business_id).sql;
  if (from == ListRowsFrom::kept_rows && business_only && (joined || !by_name) && !(q.search && !trim_ws(*q.search).empty())) {
    auto summed = customers_from_summary(c, business_id, base, q.window, outstanding);
    if (!summed) return std::unexpected(summed.error());
    if (*summed) {
      ListPageResult page = std::move(**summed);
      if (auto r = add_customer_owed(c, business_id, page, outstanding); !r) return std::unexpected(r.error());
      return page;
    }
  }

  auto rows = list_page_rows(c, kListCustomersTable, base, sorts.table(), q.window);
  if (!rows) return std::unexpected(rows.error());
  ListPageResult page;
  page.rows = std::move(rows->rows);
  page.total = rows->total;

  if (auto r = add_customer_owed(c, business_id, page, outstanding); !r) return std::unexpected(r.error());
  auto sum = list_sum(c, kListCustomersTable, base, outstanding);
  if (!sum) return std::unexpected(sum.error());
  page.sum = *sum;
  return page;
}

StoreResult<DocumentCandidates> documents_page_candidates(Connection& c, std::string_view business_id,
                                                         const DocumentsQuery& q,
                                                         const std::optional<std::string>& zone) {
  const bool quotes = q.kind == "quote";
  const std::string head = fmt::format(
      "SELECT r.doc FROM invoice_list_rows AS r WHERE r.business_id = ?1 AND r.k_quote = {} AND r.f_deleted_at IS NULL",
      quotes ? 1 : 0);
  DocumentCandidates out;
  // A customer's documents, from their own index.
  if (const auto customer = list_filter_word(q.customer_id)) {
    WhereClause w = where_business(business_id);
    const auto p = add_param(w, *customer);
    std::string sql = head;
    sql.replace(sql.find(" WHERE "), 7, " INDEXED BY invoice_list_rows_customer WHERE ");
    out.parts.push_back({fmt::format("{} AND r.f_customer_id = {}", sql, p), std::move(w.params)});
  }
  // As `where_day_or_local_time_between` writes it over the documents, read from the kept columns.
  WhereClause day = where_business(business_id);
  const std::size_t bound = day.sql.size();
  where_date_between(day, "r.f_issue_date", opt_view(q.from), opt_view(q.to));
  if (day.sql.size() > bound) {
    WhereClause created{"", std::move(day.params)};
    where_local_time_between(created, "r.f_created_at", opt_view(q.from), opt_view(q.to), opt_view(zone));
    out.parts.push_back({fmt::format("{0} AND r.f_issue_date IS NOT NULL{1} UNION ALL {0} AND r.f_issue_date IS "
                                     "NULL{2}",
                                     head, day.sql.substr(bound), created.sql),
                         std::move(created.params)});
  }
  // Blank is no search; any other text is one ("all" too), as the LIKE takes it.
  if (q.search && !is_blank(*q.search)) {
    if (auto range = suffix_range(*q.search)) {
      auto n = suffixes_in_range(c, *range, kDocumentSuffixMatches, kDocumentTextSuffixes);
      if (!n) return std::unexpected(n.error());
      if (*n <= kDocumentSuffixMatches) {
        WhereClause w = where_business(business_id);
        const auto from = add_param(w, std::move(range->from));
        const auto before = add_param(w, std::move(range->before));
        const auto texts = suffixed_texts_sql(from, before, kDocumentTextSuffixes);
        // Each text's documents through the index of the sort by number, and of the sort by name
        // (under its collation and null stand-in, which find more, never fewer).
        const auto found = [&](std::string_view index, std::string_view column) {
          return fmt::format(
              "SELECT r.doc FROM ({0}) AS f CROSS JOIN invoice_list_rows AS r INDEXED BY {1} WHERE r.business_id = "
              "?1 AND r.k_quote = {2} AND r.f_deleted_at IS NULL AND {3} = f.text",
              texts, index, quotes ? 1 : 0, column);
        };
        out.parts.push_back({fmt::format("{} UNION ALL {}", found("invoice_list_rows_sort_number_asc", "r.f_invoice_number"),
                                         found("invoice_list_rows_sort_customer_asc",
                                               "coalesce(r.f_customer_name, 'zzzz') COLLATE NOCASE")),
                             std::move(w.params)});
      }
    }
  }
  return out;
}

StoreResult<ListPageResult> query_documents_page(Connection& c, std::string_view business_id, std::string_view today,
                                                 const DocumentsQuery& q, ListRowsFrom from) {
  // While its kept rows are made in the background, the list reads the documents.
  if (auto ready = whole_rows_from(c, from, {"cloud_invoices"}); ready) {
    from = *ready;
  } else {
    return std::unexpected(ready.error());
  }
  static constexpr std::array<std::string_view, 8> kInvoiceWords = {"all",  "draft",   "unpaid",    "partial",
                                                                    "paid", "overdue", "cancelled", "archived"};
  static constexpr std::array<std::string_view, 6> kQuoteWords = {"all",       "draft",     "quoted",
                                                                  "converted", "cancelled", "archived"};
  const bool quotes = q.kind == "quote";
  const std::span<const std::string_view> words = quotes ? std::span<const std::string_view>(kQuoteWords)
                                                         : std::span<const std::string_view>(kInvoiceWords);
  const StatusBuilder builder = [today](std::string_view word, WhereClause& w) -> std::optional<std::string> {
    return documents_status_filter(word, today, w.params);
  };

  WhereClause base = where_business(business_id);
  where_and(base, list_field("deleted_at") + " IS NULL");
  // The kind and the sums are written as the kept rows' figures, so the kept rows read those.
  const KeptListTable& kept = *kept_list_table(kListDocumentsTable);
  where_and(base, fmt::format("{} = {}", kept_figure_text(kept, "k_quote"), quotes ? 1 : 0));
  const std::string business_and_kind = base.sql;
  WhereClause in_period = base;
  where_search(base, {list_field("invoice_number"), list_field("customer_name")}, opt_view(q.search));
  where_equals(base, list_field("customer_id"), opt_view(q.customer_id));
  // The issue date is a plain day; a document without one falls on its local day of creation.
  const std::optional<std::string> zone = business_tz(c, business_id);
  for (WhereClause* w : {&base, &in_period}) {
    where_day_or_local_time_between(*w, list_field("issue_date"), list_field("created_at"), opt_view(q.from),
                                    opt_view(q.to), opt_view(zone));
  }
  // Filtered by nothing but a period.
  const bool period_alone = base.sql != business_and_kind && base.sql == in_period.sql;

  ListRowsSource source = list_rows_source(kListDocumentsTable, from);
  // A customer, a period or a search reads its counts, sum and (a short list of rows) its page from
  // the rows it can come from alone, by their key. Rows that are a good share of the kind's
  // documents (a long period, a search most documents hold) are read by walking the kind's
  // documents in the indexes that hold every member the page tests, at less cost than one look-up
  // each.
  std::int64_t worth = kFewCandidates;
  if (source.kept) {
    auto parts = documents_page_candidates(c, business_id, q, zone);
    if (!parts) return std::unexpected(parts.error());
    std::int64_t of_kind = 0;
    if (!parts->parts.empty() || period_alone) {
      // The kind's documents not deleted, from their kept counts.
      auto n = c.query_int(
          "SELECT coalesce(sum(n), 0) FROM invoice_status_counts WHERE business_id = ?1 AND k_quote = ?2",
          {std::string(business_id), std::int64_t{quotes ? 1 : 0}});
      if (!n) return std::unexpected(n.error());
      of_kind = *n;
    }
    worth = std::max<std::int64_t>(of_kind / kCandidateShare, kFewCandidates);
    std::optional<std::vector<std::int64_t>> docs;
    for (const auto& part : parts->parts) {
      // A part that finds too many stops reading: a long period, or a search most documents hold.
      auto found = read_candidate_part(c, part.sql, part.params, worth);
      if (!found) return std::unexpected(found.error());
      if (!*found) continue;
      if (!docs) {
        docs = std::move(*found);
        continue;
      }
      std::vector<std::int64_t> both;
      std::set_intersection(docs->begin(), docs->end(), (*found)->begin(), (*found)->end(), std::back_inserter(both));
      docs = std::move(both);
    }
    if (docs && static_cast<std::int64_t>(docs->size()) <= worth) source.candidates = rowid_array(*docs);
  }
  ListPageResult page;
  const std::string word = list_filter_word(q.status).value_or("all");
  const std::string sum_expr(quotes ? kept_figure_text(kept, "k_total") : kept_figure_text(kept, "k_owed"));
  // A business's documents of one kind, filtered no further or by a period alone, are counted from
  // the kept counts. Filtered further (a search most documents hold, a customer), they are counted
  // in one walk of the kind's documents, with the sum beside the counts where it adds in that
  // walk's order.
  std::optional<double> summed;
  if (source.kept && base.sql == business_and_kind) {
    auto counts = kept_class_counts(
        c, kept_invoice_counts(),
        WhereClause{fmt::format("business_id = ?1 AND k_quote = {}", quotes ? 1 : 0), {std::string(business_id)}},
        words, builder);
    if (!counts) return std::unexpected(counts.error());
    page.counts = std::move(*counts);
  }
  if (source.kept && period_alone && !page.counts) {
    auto counts = period_class_counts(c, business_id, quotes, q, base, source, words, builder, worth);
    if (!counts) return std::unexpected(counts.error());
    page.counts = std::move(*counts);
  }
  if (!page.counts) {
    auto both = source_counts_and_sum(c, source, base, words, builder, word, sum_expr);
    if (!both) return std::unexpected(both.error());
    if (*both) {
      page.counts = std::move((*both)->counts);
      summed = (*both)->sum;
    } else {
      auto counts = source_status_counts(c, source, base, words, builder);
      if (!counts) return std::unexpected(counts.error());
      page.counts = std::move(*counts);
    }
  }

  // "all" is a condition of its own here: it leaves archived documents out.
  WhereClause where = base;
  if (auto cond = builder(word, where)) where_and(where, *cond);
  // A word counted above has its rows counted already, under the same conditions.
  std::optional<std::int64_t> counted;
  if (const auto it = page.counts->find(word); it != page.counts->end()) counted = it->second;
  ListRowsSource rows_source = source;
  if (!counted || *counted > kSortedDocumentCandidates) rows_source.candidates.reset();
  auto rows = source_page_rows(c, rows_source, where, document_sorts(), q.window, counted);
  if (!rows) return std::unexpected(rows.error());
  page.rows = std::move(rows->rows);
  page.total = rows->total;
  if (summed) {
    page.sum = *summed;
    return page;
  }
  auto sum = source_sum(c, source, where, sum_expr);
  if (!sum) return std::unexpected(sum.error());
  page.sum = *sum;
  return page;
}

}  // namespace pos
