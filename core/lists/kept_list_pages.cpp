#include "core/lists/kept_list_pages.hpp"

#include <algorithm>
#include <cctype>
#include <span>
#include <variant>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/store/product_stock.hpp"
#include "core/store/query_plans.hpp"
#include "core/store/rows.hpp"
#include "core/util/error.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

SqlParams bound_values(const WhereClause& where, const SqlParams& more = {}) {
  SqlParams out;
  out.reserve(where.params.size() + more.size());
  for (const auto& p : where.params) out.emplace_back(p);
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

// `sql` over the kept rows, prepared and bound; it fails before any SQL runs when a condition
// reads a member the table does not keep.
StoreResult<Stmt> kept_statement(Connection& c, const KeptListTable& t, std::string_view sql, const SqlParams& params) {
  auto text = kept_list_sql(t, sql);
  if (!text) return std::unexpected(store_error(fmt::format("The list of {} reads a member it does not keep.", t.mirror)));
  auto st = c.prepare(*text);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(params); !b) return std::unexpected(b.error());
  return st;
}

StoreResult<void> read_documents_of(Connection& c, std::string_view mirror, std::span<const std::int64_t> rowids,
                                    std::vector<Json>& out) {
  if (rowids.empty()) return {};
  Json docs = Json::array();
  for (const std::int64_t doc : rowids) docs.push_back(doc);
  auto st = c.prepare(fmt::format("SELECT {} FROM json_each(?1) j CROSS JOIN {} m ON m.rowid = j.value ORDER BY j.key",
                                  row_document_sql(mirror, "m"), sql_identifier(mirror)));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({docs.dump()}); !b) return std::unexpected(b.error());
  return read_documents(*st, out);
}

// The rows of a sort walked on its twin's index (kept_sort_twin) in its window: `key` the sort's
// value (over the documents; it sorts highest first, ties by id). The value at the window's first
// place comes from the index walked backward and the rows above it are counted; then each run of
// one value, from there down, is read forward by id until the window is full. Each step walks
// the twin alone from a value, so no run of ties is ever sorted (a catalogue of one price is one
// run). A value that is a BLOB (an order key) is bound back as one: it comes back as bytes.
StoreResult<std::vector<std::int64_t>> twin_walk_docs(Connection& c, const KeptListTable& t, std::string_view twin,
                                                      const WhereClause& where, std::string_view key,
                                                      std::int64_t limit, std::int64_t offset) {
  std::vector<std::int64_t> out;
  const std::string rows = fmt::format("{} INDEXED BY {}", t.kept, twin);
  struct Value {
    SqlValue v;
    bool blob = false;
  };
  const auto placeholder = [&](const Value& v) {
    const std::size_t at = where.params.size() + 1;
    return v.blob ? fmt::format("CAST(?{} AS BLOB)", at) : fmt::format("?{}", at);
  };
  // The value of a statement's one row (its first column; the second tells a BLOB); none without a row.
  const auto first_value = [&](const std::string& sql, const SqlParams& params) -> StoreResult<std::optional<Value>> {
    auto st = kept_statement(c, t, sql, params);
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<Value>();
    auto blob = st->int64(1);
    if (!blob) return std::unexpected(blob.error());
    return std::optional<Value>(Value{st->value(0), *blob != 0});
  };
  const auto with_value = [&](const Value& v) { return bound_values(where, {v.v}); };
  auto at = first_value(fmt::format("SELECT {1}, typeof({1}) = 'blob' FROM {0} WHERE {2} ORDER BY {1} DESC LIMIT 1 "
                                    "OFFSET {3}",
                                    rows, key, where.sql, offset),
                        bound_values(where));
  if (!at) return std::unexpected(at.error());
  if (!*at) return out;
  Value v = std::move(**at);
  // A null sorts last: every row with a value is above it.
  const bool null = std::holds_alternative<std::monostate>(v.v);
  auto above = first_value(
      fmt::format("SELECT count(*), 0 FROM {} WHERE {} AND {} {}", rows, where.sql, key,
                  null ? std::string("IS NOT NULL") : "> " + placeholder(v)),
      null ? bound_values(where) : with_value(v));
  if (!above) return std::unexpected(above.error());
  const auto* counted = *above ? std::get_if<std::int64_t>(&(*above)->v) : nullptr;
  if (!counted) return std::unexpected(store_error("A count gave no number."));
  std::int64_t skip = offset - *counted;
  for (;;) {
    auto st = kept_statement(c, t,
                             fmt::format("SELECT doc FROM {} WHERE {} AND {} IS {} ORDER BY id LIMIT {} OFFSET {}",
                                         rows, where.sql, key, placeholder(v),
                                         limit - static_cast<std::int64_t>(out.size()), skip),
                             with_value(v));
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto more = st->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto doc = st->int64(0);
      if (!doc) return std::unexpected(doc.error());
      out.push_back(*doc);
    }
    skip = 0;
    if (static_cast<std::int64_t>(out.size()) >= limit || std::holds_alternative<std::monostate>(v.v)) return out;
    auto below = first_value(fmt::format("SELECT {1}, typeof({1}) = 'blob' FROM {0} WHERE {2} AND {1} < {3} ORDER BY "
                                         "{1} DESC LIMIT 1",
                                         rows, key, where.sql, placeholder(v)),
                             with_value(v));
    if (!below) return std::unexpected(below.error());
    if (*below) {
      v = std::move(**below);
      continue;
    }
    auto nulls = first_value(fmt::format("SELECT 1, 0 FROM {} WHERE {} AND {} IS NULL LIMIT 1", rows, where.sql, key),
                             bound_values(where));
    if (!nulls) return std::unexpected(nulls.error());
    if (!*nulls) return out;
    v = Value{};
  }
}

StoreResult<Stmt> stepped(StoreResult<Stmt> st) {
  if (!st) return st;
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(store_error("An aggregate gave no row."));
  return st;
}

// The key columns of index `name` of `table` as its CREATE text writes them, or those of the index
// SQLite makes for the table's primary key (which has no CREATE text: the documents' index by id);
// none when the text is not of that shape.
std::optional<std::vector<std::string>> index_keys(Connection& c, std::string_view table, std::string_view name) {
  auto st = c.prepare("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?1 AND tbl_name = ?2");
  if (!st || !st->bind_all({std::string(name), std::string(table)})) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  auto text = st->opt_text(0);
  if (!text) return std::nullopt;
  if (!*text) {
    // A column that is an expression has no name, and fails the read.
    auto columns = c.query_texts("SELECT name FROM pragma_index_info(?1) ORDER BY seqno", {std::string(name)});
    if (!columns || columns->empty()) return std::nullopt;
    return std::move(*columns);
  }
  const std::string& sql = **text;
  const auto on = sql.find(" ON ");
  if (on == std::string::npos) return std::nullopt;
  const auto open = sql.find('(', on);
  if (open == std::string::npos) return std::nullopt;
  std::vector<std::string> keys;
  std::string key;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = open + 1; i < sql.size(); ++i) {
    const char ch = sql[i];
    if (quoted) {
      quoted = ch != '\'';
    } else if (ch == '\'') {
      quoted = true;
    } else if (ch == '(') {
      ++depth;
    } else if (ch == ')' && depth == 0) {
      keys.emplace_back(trim_ws(key));
      return keys;
    } else if (ch == ')') {
      --depth;
    } else if (ch == ',' && depth == 0) {
      keys.emplace_back(trim_ws(key));
      key.clear();
      continue;
    }
    key += ch;
  }
  return std::nullopt;
}

// The order in which a plan's step `d` over the documents reads them: the key columns of the
// index it walks, then the rowid (an index holds its rows in that order), or the rowid alone for a
// walk of the whole table; as the kept rows' columns. None for any other step.
std::optional<std::string> scan_step_order(Connection& c, const KeptListTable& t, const std::string& d) {
  if (d == fmt::format("SCAN {}", t.mirror)) return "doc";
  std::string_view rest;
  for (const auto verb : {"SEARCH", "SCAN"}) {
    for (const auto kind : {"INDEX", "COVERING INDEX"}) {
      const std::string head = fmt::format("{} {} USING {} ", verb, t.mirror, kind);
      if (d.starts_with(head)) rest = std::string_view(d).substr(head.size());
    }
  }
  if (rest.empty()) return std::nullopt;
  const auto name = rest.substr(0, rest.find(' '));
  auto keys = index_keys(c, t.mirror, name);
  if (!keys) return std::nullopt;
  std::string order;
  for (const auto& key : *keys) {
    auto column = kept_list_sql(t, key);
    if (!column) return std::nullopt;
    order += *column + ", ";
  }
  return order + "doc";
}

// The order in which the documents' own statement `sql` reads its rows, when its plan is the one
// step `scan_step_order` names.
std::optional<std::string> documents_read_order(Connection& c, const KeptListTable& t, const std::string& sql) {
  const auto details = query_plan_steps(c, sql);
  if (!details || details->size() != 1) return std::nullopt;
  return scan_step_order(c, t, details->front());
}

// Whether SQLite's plan for `sql` (over the kept rows) is one walk of index `index` from the
// business's first entry, which reads the rows in that index's order.
bool walks_index_alone(Connection& c, const KeptListTable& t, const std::string& sql, std::string_view index) {
  const auto details = query_plan_steps(c, sql);
  if (!details || details->size() != 1) return false;
  for (const auto kind : {"INDEX", "COVERING INDEX"}) {
    if (details->front() == fmt::format("SEARCH {} USING {} {} (business_id=?)", t.kept, kind, index)) return true;
  }
  return false;
}

// The kept table's columns `sql` names (whole words), comma-separated: what a subquery of its rows
// need give an aggregate over them, so it may read an index alone.
std::string named_columns(const KeptListTable& t, std::string_view sql) {
  const auto named = [sql](std::string_view column) {
    const auto word_char = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; };
    for (auto at = sql.find(column); at != std::string_view::npos; at = sql.find(column, at + 1)) {
      const bool starts = at == 0 || !word_char(sql[at - 1]);
      const bool ends = at + column.size() == sql.size() || !word_char(sql[at + column.size()]);
      if (starts && ends) return true;
    }
    return false;
  };
  std::string out = "doc";
  for (const auto key : t.keys) {
    const std::string column = fmt::format("f_{}", key);
    if (named(column)) out += ", " + column;
  }
  for (const auto& f : t.figures) {
    if (named(f.column)) out += fmt::format(", {}", f.column);
  }
  return out;
}

// The rows a kept statement reads: the kept table, or only the source's candidates (bound at
// placeholder `param`, after every other value) looked up by their key. The candidates' own
// column has a name no kept table uses, so the statement's columns stay unambiguous.
std::string kept_rows_from(const ListRowsSource& s, std::size_t param) {
  if (!s.candidates) return std::string(s.kept->kept);
  return fmt::format("(SELECT value AS candidate_doc FROM json_each(?{0})) AS candidates CROSS JOIN {1} ON {1}.doc = "
                     "candidates.candidate_doc",
                     param, s.kept->kept);
}

// `params` with the source's candidates after them, when it has any.
SqlParams with_candidates(const ListRowsSource& s, SqlParams params) {
  if (s.candidates) params.emplace_back(*s.candidates);
  return params;
}

// Each word's count over the rows of kept table `t` under `where`, a row counting `weight` (1 for
// a row, a class's number of rows): each word's condition a column of one pass, its values bound
// after those of the words before.
StoreResult<ListCounts> weighed_counts(Connection& c, const KeptListTable& t, const WhereClause& where,
                                       std::span<const std::string_view> words, const StatusBuilder& builder,
                                       std::string_view weight, const ListRowsSource* from = nullptr) {
  if (words.empty()) return ListCounts{};
  WhereClause all = where;
  std::string columns;
  for (const auto word : words) {
    auto cond = builder(word, all);
    if (!columns.empty()) columns += ", ";
    // A filtered aggregate tests the condition alone per row, where a CASE also builds its value.
    columns += cond ? fmt::format("coalesce(sum({}) FILTER (WHERE {}), 0)", weight, *cond)
                    : fmt::format("coalesce(sum({}), 0)", weight);
  }
  const std::string rows = from ? kept_rows_from(*from, all.params.size() + 1) : std::string(t.kept);
  auto st = stepped(kept_statement(c, t, fmt::format("SELECT {} FROM {} WHERE {}", columns, rows, where.sql),
                                   from ? with_candidates(*from, bound_values(all)) : bound_values(all)));
  if (!st) return std::unexpected(st.error());
  ListCounts out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    auto count = st->int64(static_cast<int>(i));
    if (!count) return std::unexpected(count.error());
    out[std::string(words[i])] = *count;
  }
  return out;
}

}  // namespace

ListRowsSource list_rows_source(std::string_view mirror, ListRowsFrom from) {
  return ListRowsSource{mirror, from == ListRowsFrom::kept_rows ? kept_list_table(mirror) : nullptr};
}

StoreResult<ListRowsFrom> whole_rows_from(Connection& c, ListRowsFrom from,
                                          std::initializer_list<std::string_view> mirrors) {
  if (from == ListRowsFrom::documents) return from;
  auto whole = kept_list_rows_whole(c, mirrors);
  if (!whole) return std::unexpected(whole.error());
  return *whole ? from : ListRowsFrom::documents;
}

StoreResult<ListCounts> source_status_counts(Connection& c, const ListRowsSource& s, const WhereClause& where,
                                             std::span<const std::string_view> words, const StatusBuilder& builder) {
  if (!s.kept) return list_status_counts(c, s.mirror, where, words, builder);
  return weighed_counts(c, *s.kept, where, words, builder, "1", &s);
}

StoreResult<std::optional<CountsAndSum>> source_counts_and_sum(Connection& c, const ListRowsSource& s,
                                                               const WhereClause& where,
                                                               std::span<const std::string_view> words,
                                                               const StatusBuilder& builder, std::string_view word,
                                                               std::string_view expr) {
  using Out = std::optional<CountsAndSum>;
  if (!s.kept || s.candidates || std::ranges::find(words, word) == words.end()) return Out{};
  const KeptListTable& t = *s.kept;
  const auto narrow = kept_narrow_walk(t);
  if (!narrow) return Out{};
  const std::string step = fmt::format("SEARCH {} USING COVERING INDEX {} {}", t.kept, narrow->index, narrow->plan);
  // The sum `source_sum` makes of the word's rows: only when it walks the narrow index alone.
  WhereClause summed = where;
  if (auto cond = builder(word, summed)) where_and(summed, *cond);
  const std::string sum = fmt::format("coalesce(sum({}), 0)", expr);
  const auto order =
      documents_read_order(c, t, fmt::format("SELECT {} FROM {} WHERE {}", sum, sql_identifier(s.mirror), summed.sql));
  if (!order || *order != kept_documents_walk(t).order) return Out{};
  const auto alone =
      kept_list_sql(t, fmt::format("SELECT {} FROM {} INDEXED BY {} WHERE {}", sum, t.kept, narrow->index, summed.sql));
  if (!alone || !query_plan_is(c, *alone, step)) return Out{};
  // The counts' walk, the word's sum beside them: its rows come in the same walk's order.
  WhereClause all = where;
  std::string columns;
  std::string sum_column;
  for (const auto w : words) {
    auto cond = builder(w, all);
    if (!columns.empty()) columns += ", ";
    columns += cond ? fmt::format("coalesce(sum(1) FILTER (WHERE {}), 0)", *cond) : "coalesce(sum(1), 0)";
    if (w == word) {
      sum_column = cond ? fmt::format("coalesce(sum({}) FILTER (WHERE {}), 0)", expr, *cond) : sum;
    }
  }
  const std::string fused =
      fmt::format("SELECT {}, {} FROM {} INDEXED BY {} WHERE {}", columns, sum_column, t.kept, narrow->index, where.sql);
  const auto text = kept_list_sql(t, fused);
  if (!text || !query_plan_is(c, *text, step)) return Out{};
  auto st = stepped(kept_statement(c, t, fused, bound_values(all)));
  if (!st) return std::unexpected(st.error());
  CountsAndSum out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    auto count = st->int64(static_cast<int>(i));
    if (!count) return std::unexpected(count.error());
    out.counts[std::string(words[i])] = *count;
  }
  auto total = st->real(static_cast<int>(words.size()));
  if (!total) return std::unexpected(total.error());
  out.sum = *total;
  return Out{std::move(out)};
}

StoreResult<ListCounts> kept_class_counts(Connection& c, const KeptListTable& counts, const WhereClause& where,
                                          std::span<const std::string_view> words, const StatusBuilder& builder) {
  return weighed_counts(c, counts, where, words, builder, "n");
}

StoreResult<ListRows> source_page_rows(Connection& c, const ListRowsSource& s, const WhereClause& where,
                                       SortTable sorts, const PageWindow& window, std::optional<std::int64_t> total) {
  if (!s.kept) return list_page_rows(c, s.mirror, where, sorts, window);
  const KeptListTable& t = *s.kept;
  ListRows out;
  const std::string rows = kept_rows_from(s, where.params.size() + 1);
  const std::string order = kept_sort_order(t, list_sort_order(sorts, window.sort));
  const std::string_view twin = !s.candidates && window.sort ? kept_sort_twin(t, *window.sort) : std::string_view();
  if (!twin.empty() && order.ends_with(" DESC")) {
    auto docs = twin_walk_docs(c, t, twin, where, order.substr(0, order.size() - 5), list_window_limit(window),
                               list_window_offset(window));
    if (!docs) return std::unexpected(docs.error());
    if (auto read = read_documents_of(c, t.mirror, *docs, out.rows); !read) return std::unexpected(read.error());
  } else {
    auto st = kept_statement(c, t,
                             fmt::format("SELECT doc FROM {} WHERE {} ORDER BY {}, id LIMIT {} OFFSET {}", rows,
                                         where.sql, order, list_window_limit(window), list_window_offset(window)),
                             with_candidates(s, bound_values(where)));
    if (!st) return std::unexpected(st.error());
    if (auto read = read_kept_documents(c, t.mirror, *st, out.rows); !read) return std::unexpected(read.error());
  }
  if (total) {
    out.total = *total;
    return out;
  }
  auto counted = stepped(kept_statement(c, t, fmt::format("SELECT count(*) FROM {} WHERE {}", rows, where.sql),
                                        with_candidates(s, bound_values(where))));
  if (!counted) return std::unexpected(counted.error());
  auto n = counted->int64(0);
  if (!n) return std::unexpected(n.error());
  out.total = *n;
  return out;
}

StoreResult<Stmt> source_aggregate(Connection& c, const ListRowsSource& s, std::string_view columns,
                                   const WhereClause& where, const SqlParams& more) {
  const std::string documents_sql =
      fmt::format("SELECT {} FROM {} WHERE {}", columns, sql_identifier(s.mirror), where.sql);
  const auto order = s.kept ? documents_read_order(c, *s.kept, documents_sql) : std::nullopt;
  if (!order) {
    // The documents themselves: asked to, or read in an order the kept rows cannot follow.
    if (s.kept) {
      if (auto registered = registered_table(s.mirror); !registered) return std::unexpected(registered.error());
    }
    auto st = c.prepare(documents_sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(bound_values(where, more)); !b) return std::unexpected(b.error());
    return stepped(std::move(st));
  }
  // Floating-point sums depend on the order of adding: the rows come in the documents' order.
  const KeptListTable& t = *s.kept;
  // In the order of the kept rows' own walk index: the aggregate reads that index alone, in its
  // order, when SQLite's plan for it is that one walk (checked, not assumed).
  if (const KeptWalk walk = kept_documents_walk(t); !s.candidates && *order == walk.order) {
    // Over one kind of the rows, the narrower walk in the same order, when it holds all the sum reads.
    if (const auto narrow = kept_narrow_walk(t)) {
      const std::string flat = fmt::format("SELECT {} FROM {} INDEXED BY {} WHERE {}", columns, t.kept,
                                           narrow->index, where.sql);
      if (auto text = kept_list_sql(t, flat);
          text && query_plan_is(c, *text, fmt::format("SEARCH {} USING COVERING INDEX {} {}", t.kept,
                                                         narrow->index, narrow->plan))) {
        return stepped(kept_statement(c, t, flat, bound_values(where, more)));
      }
    }
    const std::string flat = fmt::format("SELECT {} FROM {} INDEXED BY {} WHERE {}", columns, t.kept, walk.index,
                                         where.sql);
    if (auto text = kept_list_sql(t, flat); text && walks_index_alone(c, t, *text, walk.index)) {
      return stepped(kept_statement(c, t, flat, bound_values(where, more)));
    }
  }
  const auto kept_columns = kept_list_sql(t, columns);
  if (!kept_columns) return std::unexpected(store_error(fmt::format("The list of {} reads a member it does not keep.", t.mirror)));
  return stepped(kept_statement(
      c, t,
      fmt::format("SELECT {} FROM (SELECT {} FROM {} WHERE {} ORDER BY {}) AS {}", columns,
                  named_columns(t, *kept_columns), kept_rows_from(s, where.params.size() + more.size() + 1),
                  where.sql, *order, t.kept),
      with_candidates(s, bound_values(where, more))));
}

StoreResult<std::optional<double>> kept_walk_sum(Connection& c, const ListRowsSource& s, std::string_view columns,
                                                 const WhereClause& where, std::string_view expr) {
  using Out = std::optional<double>;
  if (!s.kept || s.candidates) return Out{};
  const KeptListTable& t = *s.kept;
  const KeptWalk walk = kept_documents_walk(t);
  const auto order = documents_read_order(
      c, t, fmt::format("SELECT {} FROM {} WHERE {}", columns, sql_identifier(s.mirror), where.sql));
  if (!order || *order != walk.order) return Out{};
  const std::string flat =
      fmt::format("SELECT coalesce(sum({}), 0) FROM {} INDEXED BY {} WHERE {}", expr, t.kept, walk.index, where.sql);
  const auto text = kept_list_sql(t, flat);
  if (!text || !walks_index_alone(c, t, *text, walk.index)) return Out{};
  auto st = stepped(kept_statement(c, t, flat, bound_values(where)));
  if (!st) return std::unexpected(st.error());
  auto sum = st->real(0);
  if (!sum) return std::unexpected(sum.error());
  return Out{*sum};
}

StoreResult<double> source_sum(Connection& c, const ListRowsSource& s, const WhereClause& where,
                               std::string_view expr) {
  if (!s.kept) return list_sum(c, s.mirror, where, expr);
  auto st = source_aggregate(c, s, fmt::format("coalesce(sum({}), 0)", expr), where);
  if (!st) return std::unexpected(st.error());
  return st->real(0);
}

StoreResult<void> read_kept_documents(Connection& c, std::string_view mirror, Stmt& doc_ids, std::vector<Json>& out) {
  std::vector<std::int64_t> docs;
  for (;;) {
    auto more = doc_ids.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto doc = doc_ids.int64(0);
    if (!doc) return std::unexpected(doc.error());
    docs.push_back(*doc);
  }
  return read_documents_of(c, mirror, docs, out);
}

StoreResult<std::vector<std::string>> source_row_texts(Connection& c, const ListRowsSource& s, const WhereClause& where,
                                                       std::string_view order, std::uint64_t limit) {
  const auto documents = [&] { return select_row_texts(c, s.mirror, where.sql, where.params, order, limit, 0); };
  if (!s.kept || s.candidates) return documents();
  const KeptListTable& t = *s.kept;
  // The documents' statement sorts the rows one walk meets, and rows that sort the same stay in the
  // order it met them: the kept rows are sorted the same, then by that walk's order (checked on the
  // statement's own plan, not assumed). Any other plan reads the documents.
  const auto steps = query_plan_steps(c, fmt::format("SELECT {} FROM {} WHERE {} ORDER BY {} LIMIT {}",
                                               row_document_sql(s.mirror), sql_identifier(s.mirror), where.sql, order,
                                               limit));
  if (!steps || steps->size() != 2 || (*steps)[1] != "USE TEMP B-TREE FOR ORDER BY") return documents();
  const auto walk = scan_step_order(c, t, steps->front());
  if (!walk) return documents();
  const auto kept = kept_list_sql(
      t, fmt::format("SELECT doc FROM {} WHERE {} ORDER BY {}, {} LIMIT {}", t.kept, where.sql, order, *walk, limit));
  if (!kept) return documents();
  auto ids = c.prepare(*kept);
  if (!ids) return std::unexpected(ids.error());
  if (auto b = ids->bind_all(bound_values(where)); !b) return std::unexpected(b.error());
  Json docs = Json::array();
  for (;;) {
    auto more = ids->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto doc = ids->int64(0);
    if (!doc) return std::unexpected(doc.error());
    docs.push_back(*doc);
  }
  std::vector<std::string> out;
  if (docs.empty()) return out;
  // json() fails on a document that is not JSON, as the documents' own read does.
  auto st = c.prepare(
      fmt::format("SELECT json({}) FROM json_each(?1) j CROSS JOIN {} m ON m.rowid = j.value ORDER BY j.key",
                  row_document_sql(s.mirror, "m"), sql_identifier(s.mirror)));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({docs.dump()}); !b) return std::unexpected(b.error());
  out.reserve(docs.size());
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    out.emplace_back(st->bytes(0));
  }
  return out;
}

std::optional<double> kept_number(const Stmt& st, int col) {
  const SqlValue v = st.value(col);
  if (const auto* n = std::get_if<std::int64_t>(&v)) return static_cast<double>(*n);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  return std::nullopt;
}

std::optional<std::string> kept_text(const Stmt& st, int col) {
  if (!st.is_text(col)) return std::nullopt;
  return std::string(st.bytes(col));
}

StoreResult<ListPageResult> source_counted_page(Connection& c, const ListRowsSource& s, const WhereClause& base,
                                                std::span<const std::string_view> words, const StatusBuilder& builder,
                                                std::optional<std::string_view> status, SortTable sorts,
                                                const PageWindow& window, std::optional<std::string_view> sum_expr) {
  ListPageResult page;
  auto counts = source_status_counts(c, s, base, words, builder);
  if (!counts) return std::unexpected(counts.error());
  page.counts = std::move(*counts);
  const WhereClause rows_where = list_with_status(base, status, builder);
  // The listed rows are those of a word counted above, under the same conditions: their number is
  // known already.
  // ("all" lists every row, so its count serves only when it too counted every row.)
  std::optional<std::int64_t> counted;
  const std::string word(status && !trim_ws(*status).empty() ? trim_ws(*status) : std::string_view("all"));
  WhereClause scratch = base;
  if (const auto it = page.counts->find(word);
      it != page.counts->end() && (word != "all" || !builder(word, scratch))) {
    counted = it->second;
  }
  ListRowsSource rows_source = s;
  if (!s.rows_from_candidates) rows_source.candidates.reset();
  auto rows = source_page_rows(c, rows_source, rows_where, sorts, window, counted);
  if (!rows) return std::unexpected(rows.error());
  page.rows = std::move(rows->rows);
  page.total = rows->total;
  if (sum_expr) {
    auto sum = source_sum(c, s, rows_where, *sum_expr);
    if (!sum) return std::unexpected(sum.error());
    page.sum = *sum;
  }
  return page;
}

}  // namespace pos
