#include "core/store/rows.hpp"

#include <sqlite3.h>

#include <array>
#include <cctype>
#include <iterator>

#include <fmt/core.h>

#include "core/json/row_read.hpp"
#include "core/pickers/text_pickers.hpp"
#include "core/store/product_stock.hpp"
#include "core/store/row_statements.hpp"
#include "core/store/row_texts.hpp"
#include "core/store/sqlite_setup.hpp"
#include "core/time/list_bounds.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// The fixed statements of each registered table, built once: the hot row paths then neither
// format nor allocate their SQL text.
struct TableSql {
  std::string get;
  std::string upsert;
  std::string upsert_page;  // the upsert of every [id, business, updated_at, data] of a JSON array
  std::string rewrite;
  std::string remove;
  std::string upsert_head;  // the upsert's text before its VALUES rows
  std::string on_conflict;  // and after them
};

const TableSql& table_sql(const MirrorTable* t) {
  static const std::vector<TableSql> all = [] {
    std::vector<TableSql> out;
    for (const auto& e : mirror_tables()) {
      const auto q = sql_identifier(e.name);
      // A product's document is read with its local stock figure in it; writing the document
      // carries that figure (it came with the document the writer read), so the column is
      // cleared. A row is left alone when it already reads as the new document.
      const auto doc = row_document_sql(e.name, q);
      const std::string_view clear = e.name == kProductsTable ? ", local_stock = NULL" : "";
      const std::string on_conflict = fmt::format(
          "ON CONFLICT (id) DO UPDATE SET business_id = excluded.business_id, updated_at = excluded.updated_at, "
          "data = excluded.data{} WHERE {} IS NOT excluded.data",
          clear, doc);
      out.push_back(TableSql{
          fmt::format("SELECT {} FROM {} WHERE id = ?1", row_document_sql(e.name), q),
          fmt::format("INSERT INTO {} (id, business_id, updated_at, data) VALUES (?1, ?2, ?3, ?4) {}", q, on_conflict),
          // "WHERE 1" keeps ON CONFLICT from reading as a join's constraint.
          fmt::format("INSERT INTO {} (id, business_id, updated_at, data) SELECT value ->> 0, value ->> 1, "
                      "value ->> 2, value ->> 3 FROM json_each(?1) WHERE 1 {}",
                      q, on_conflict),
          // The row's business stays as it is, so the index on it is left alone; a row with
          // another business (or none here) goes through the upsert instead.
          fmt::format("UPDATE {0} SET updated_at = ?3, data = ?4{1} WHERE id = ?1 AND business_id IS ?2 "
                      "AND {2} IS NOT ?4",
                      q, clear, row_document_sql(e.name)),
          fmt::format("DELETE FROM {} WHERE id = ?1", q),
          fmt::format("INSERT INTO {} (id, business_id, updated_at, data) VALUES ", q), on_conflict});
    }
    return out;
  }();
  return all[static_cast<std::size_t>(t - mirror_tables().data())];
}

StoreResult<Json> parse_data(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return std::unexpected(json_error(parsed.error().message));
  return std::move(*parsed);
}

SqlParams to_params(const std::vector<std::string>& params) {
  SqlParams out;
  out.reserve(params.size());
  for (const auto& p : params) out.emplace_back(p);
  return out;
}

// A bound that is absent, blank or "all" leaves its side of a range open.
std::optional<std::string_view> open_bound(std::optional<std::string_view> b) {
  if (!b) return std::nullopt;
  auto t = trim_ws(*b);
  if (t.empty() || t == "all") return std::nullopt;
  return t;
}

bool is_plain_date(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

}  // namespace

StoreResult<void> read_documents(Stmt& st, std::vector<Json>& out, std::size_t most) {
  while (out.size() < most) {
    auto row = st.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto text = st.text(0);
    if (!text) return std::unexpected(text.error());
    auto doc = parse_data(*text);
    if (!doc) return std::unexpected(doc.error());
    out.push_back(std::move(*doc));
  }
  return {};
}

std::string sql_identifier(std::string_view name) {
  std::string out = "\"";
  for (const char ch : name) {
    if (ch == '"') out.push_back('"');
    out.push_back(ch);
  }
  out.push_back('"');
  return out;
}

StoreResult<const MirrorTable*> registered_table(std::string_view table) {
  if (const auto* t = find_mirror_table(table)) return t;
  return std::unexpected(store_error(fmt::format("{} is not a table this app keeps", table)));
}

std::string row_upsert_sql(std::string_view table) {
  const auto* t = find_mirror_table(table);
  return t ? table_sql(t).upsert : std::string();
}

StoreResult<std::optional<Json>> get_row(Connection& c, std::string_view table, std::string_view id) {
  auto t = registered_table(table);
  if (!t) return std::unexpected(t.error());
  auto st = c.prepare(table_sql(*t).get);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, std::string(id)); !b) return std::unexpected(b.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<Json>{};
  auto text = st->text(0);
  if (!text) return std::unexpected(text.error());
  auto doc = parse_data(*text);
  if (!doc) return std::unexpected(doc.error());
  return std::optional<Json>(std::move(*doc));
}

StoreResult<bool> upsert_row(Connection& c, std::string_view table, const Json& doc) {
  return upsert_row_text(c, table, doc, doc.is_object() ? dump_json(doc) : std::string());
}

StoreResult<RowTextKeys> row_text_keys(std::string_view table, const Json& doc) {
  const auto id_it = doc.is_object() ? doc.find("id") : doc.end();
  if (!doc.is_object() || id_it == doc.end() || !id_it->is_string()) {
    return std::unexpected(store_error(fmt::format("a {} row without an id", table)));
  }
  RowTextKeys keys{id_it->get_ref<const std::string&>(), std::nullopt, std::nullopt};
  if (auto b = doc.find("business_id"); b != doc.end() && b->is_string()) keys.business_id = b->get_ref<const std::string&>();
  if (auto u = doc.find("updated_at"); u != doc.end() && u->is_string()) keys.updated_at = u->get_ref<const std::string&>();
  return keys;
}

namespace {

// The bound values of a row's write: id, business (for "businesses" the id itself), updated_at
// and the document's text.
SqlParams row_text_params(std::string_view table, const RowTextKeys& keys, const std::string& data_text) {
  SqlValue business;
  if (table == "businesses") business = std::string(keys.id);
  else if (keys.business_id) business = std::string(*keys.business_id);
  SqlValue updated;
  if (keys.updated_at) updated = std::string(*keys.updated_at);
  return SqlParams{std::string(keys.id), std::move(business), std::move(updated), data_text};
}

// Writes the row with the table's upsert; with `rewrite_first`, tries the plain rewrite of a row
// stored under the same business first. Whether a row changed.
StoreResult<bool> write_row_text(Connection& c, const MirrorTable* t, std::string_view table, const RowTextKeys& keys,
                                 const std::string& data_text, bool rewrite_first) {
  const SqlParams params = row_text_params(table, keys, data_text);
  if (rewrite_first) {
    auto rewritten = c.execute(table_sql(t).rewrite, params);
    if (!rewritten) return std::unexpected(rewritten.error());
    if (*rewritten != 0) return true;
    // Not stored under this business (or already holding this text): the upsert settles it.
  }
  auto changed = c.execute(table_sql(t).upsert, params);
  if (!changed) return std::unexpected(changed.error());
  return *changed != 0;
}

StoreResult<bool> write_row_text(Connection& c, std::string_view table, const Json& doc, const std::string& data_text,
                                 bool rewrite_first) {
  auto t = registered_table(table);
  if (!t) return std::unexpected(t.error());
  auto keys = row_text_keys(table, doc);
  if (!keys) return std::unexpected(keys.error());
  return write_row_text(c, *t, table, *keys, data_text, rewrite_first);
}

}  // namespace

StoreResult<bool> upsert_row_text(Connection& c, std::string_view table, const Json& doc, const std::string& data_text) {
  return write_row_text(c, table, doc, data_text, false);
}

StoreResult<bool> upsert_row_text(Connection& c, std::string_view table, const RowTextKeys& keys,
                                  const std::string& data_text) {
  auto t = registered_table(table);
  if (!t) return std::unexpected(t.error());
  if (keys.id.empty()) return std::unexpected(store_error(fmt::format("a {} row without an id", table)));
  return write_row_text(c, *t, table, keys, data_text, false);
}

StoreResult<bool> rewrite_row_text(Connection& c, std::string_view table, const Json& doc, const std::string& data_text) {
  return write_row_text(c, table, doc, data_text, true);
}

namespace {

// Rows of an upsert of texts bound one by one, at most; more go as one page (a pull's rows by the
// thousand would make a statement of their own for each count).
constexpr std::size_t kRowTextsBoundAtMost = 32;

// The page of rows as the page statements read it, [id, business, updated_at, text] a row, written
// straight to text: the documents' texts are most of it, and a tree of them would be copied twice.
std::string row_texts_page(std::string_view table, std::span<const RowTextKeys> keys,
                           std::span<const std::string> texts) {
  std::size_t size = 2;
  for (const auto& text : texts) size += text.size() + 96;
  std::string page;
  page.reserve(size);
  page.push_back('[');
  const auto put = [&page](const SqlValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      append_json_string(page, *text);
    } else {
      page += "null";
    }
  };
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const SqlParams params = row_text_params(table, keys[i], std::string());
    if (i != 0) page.push_back(',');
    page.push_back('[');
    put(params[0]);
    page.push_back(',');
    put(params[1]);
    page.push_back(',');
    put(params[2]);
    page.push_back(',');
    append_json_string(page, texts[i]);
    page.push_back(']');
  }
  page.push_back(']');
  return page;
}

}  // namespace

StoreResult<std::int64_t> upsert_row_texts(Connection& c, std::string_view table, std::span<const RowTextKeys> keys,
                                           std::span<const std::string> texts) {
  auto t = registered_table(table);
  if (!t) return std::unexpected(t.error());
  if (keys.size() != texts.size()) return std::unexpected(store_error("every row's text needs its keys"));
  if (keys.empty()) return 0;
  const TableSql& sql = table_sql(*t);
  if (keys.size() > kRowTextsBoundAtMost) return c.execute(sql.upsert_page, {row_texts_page(table, keys, texts)});
  // A few rows (a sale's movements) bound as they are, in one statement all the same: their texts
  // neither escaped into a page nor parsed out of it, and the table's triggers set up once for
  // them all rather than once a row.
  std::string text = sql.upsert_head;
  SqlParams params;
  params.reserve(keys.size() * 4);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    text += i == 0 ? "(?, ?, ?, ?)" : ", (?, ?, ?, ?)";
    SqlParams row = row_text_params(table, keys[i], texts[i]);
    std::move(row.begin(), row.end(), std::back_inserter(params));
  }
  text += ' ';
  text += sql.on_conflict;
  return c.execute(text, params);
}

StoreResult<std::vector<std::pair<std::int64_t, std::string>>> rewrite_row_texts_without_triggers(
    Connection& c, std::string_view table, std::span<const RowTextKeys> keys, std::span<const std::string> texts,
    bool moves_stock, std::span<const std::int64_t> rowids) {
  auto t = registered_table(table);
  if (!t) return std::unexpected(t.error());
  if (keys.size() != texts.size()) return std::unexpected(store_error("every row's text needs its keys"));
  if (!rowids.empty() && rowids.size() != keys.size()) return std::unexpected(store_error("every row's text needs its rowid"));
  std::vector<std::pair<std::int64_t, std::string>> out;
  if (keys.empty()) return out;
  // The row's plain rewrite, as a write of its document makes it (a product's stock figure then
  // leaves its column); without `moves_stock`, a product whose figure waits in that column is left
  // to the caller's other writes. A statement run once for each row: a page of every row's text in
  // one JSON value cost more, its texts escaped, parsed and copied out again, than the statement's
  // steps.
  // With the rowids known, a row written is told by the count of rows changed: RETURNING gathers
  // its rows in a table of their own first, which took a third of each row's write.
  const bool by_rowid = !rowids.empty();
  const std::string sql =
      (table == kProductsTable && !moves_stock
           ? fmt::format("UPDATE {0} SET updated_at = ?3, data = ?4 WHERE id = ?1 AND business_id IS ?2 AND "
                         "local_stock IS NULL AND data IS NOT ?4",
                         sql_identifier(table))
           : table_sql(*t).rewrite) +
      (by_rowid ? " AND rowid = ?5" : " RETURNING rowid");
  sqlite3* db = c.handle();
  int was = 1;
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, -1, &was);
  // Prepared and run while the triggers are off, so without them (turning them on again expires
  // every statement of the connection, this one too, which would prepare again with them). The
  // connection's other statements prepare again, with their triggers, when next run.
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr);
  const auto bind = [st](int index, const SqlValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      return sqlite3_bind_text(st, index, text->data(), static_cast<int>(text->size()), SQLITE_STATIC);
    }
    return sqlite3_bind_null(st, index);
  };
  for (std::size_t i = 0; i < keys.size() && rc == SQLITE_OK; ++i) {
    SqlParams params = row_text_params(table, keys[i], std::string());
    for (int p = 0; p < 3 && rc == SQLITE_OK; ++p) rc = bind(p + 1, params[static_cast<std::size_t>(p)]);
    if (rc == SQLITE_OK) {
      rc = sqlite3_bind_text(st, 4, texts[i].data(), static_cast<int>(texts[i].size()), SQLITE_STATIC);
    }
    if (rc == SQLITE_OK && by_rowid) rc = sqlite3_bind_int64(st, 5, rowids[i]);
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
      rc = sqlite3_step(st);
      if (rc == SQLITE_ROW) out.emplace_back(sqlite3_column_int64(st, 0), std::string(keys[i].id));
      if (rc == SQLITE_DONE && by_rowid && sqlite3_changes(db) == 1) out.emplace_back(rowids[i], std::string(keys[i].id));
    }
    if (rc == SQLITE_DONE) rc = sqlite3_reset(st);
  }
  const std::string fault = rc == SQLITE_OK ? std::string() : std::string(sqlite3_errmsg(db));
  sqlite3_finalize(st);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, was, nullptr);
  if (!fault.empty()) return std::unexpected(store_error(fault));
  return out;
}

StoreResult<std::vector<std::string>> set_document_indexes_aside(Connection& c, std::string_view table,
                                                                 std::size_t rows) {
  auto t = registered_table(table);
  if (!t) return std::unexpected(t.error());
  constexpr std::array<std::string_view, 1> kDocuments = {"data"};
  return set_column_indexes_aside(c, table, kDocuments, rows);
}

StoreResult<std::vector<std::string>> set_column_indexes_aside(Connection& c, std::string_view table,
                                                               std::span<const std::string_view> columns,
                                                               std::size_t rows) {
  std::vector<std::string> out;
  constexpr std::size_t kFewest = 5000;
  if (rows < kFewest || columns.empty()) return out;
  auto stored = c.query_int(fmt::format("SELECT count(*) FROM {}", sql_identifier(table)));
  if (!stored) return std::unexpected(stored.error());
  if (static_cast<std::size_t>(*stored) > 2 * rows) return out;
  // The planner's figures of an index go with it: a store that has them keeps its indexes.
  auto figures = c.query_int("SELECT count(*) FROM sqlite_master WHERE name LIKE 'sqlite_stat%'");
  if (!figures) return std::unexpected(figures.error());
  if (*figures > 0) return out;
  std::vector<std::string> names;
  {
    // In the order they were made, and so made again in it: among indexes it costs alike SQLite's
    // planner takes the one made last, and a read after the write walks the index it walked before
    // (the products' sums their name order, which their kept rows follow).
    auto st = c.prepare("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ?1 AND sql IS NOT NULL "
                        "ORDER BY rowid");
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all({std::string(table)}); !b) return std::unexpected(b.error());
    for (;;) {
      auto more = st->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto sql = st->text(1);
      if (!sql) return std::unexpected(sql.error());
      // One of the columns named as a word of the index's text.
      const auto word = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; };
      bool reads = false;
      for (const std::string_view column : columns) {
        for (std::size_t at = sql->find(column); at != std::string::npos && !reads; at = sql->find(column, at + 1)) {
          reads = (at == 0 || !word((*sql)[at - 1])) && (at + column.size() == sql->size() || !word((*sql)[at + column.size()]));
        }
      }
      if (!reads) continue;
      auto name = st->text(0);
      if (!name) return std::unexpected(name.error());
      names.push_back(std::move(*name));
      out.push_back(std::move(*sql));
    }
  }
  for (const auto& name : names) {
    if (auto r = c.execute(fmt::format("DROP INDEX {}", sql_identifier(name))); !r) return std::unexpected(r.error());
  }
  return out;
}

StoreResult<void> make_indexes_again(Connection& c, const std::vector<std::string>& made_by) {
  for (const auto& sql : made_by) {
    if (auto r = c.execute(sql); !r) return std::unexpected(r.error());
  }
  return {};
}

StoreResult<std::int64_t> upsert_rows(Connection& c, std::string_view table, const std::vector<const Json*>& docs) {
  std::vector<RowTextKeys> keys;
  std::vector<std::string> texts;
  keys.reserve(docs.size());
  texts.reserve(docs.size());
  for (const Json* doc : docs) {
    auto k = row_text_keys(table, *doc);
    if (!k) return std::unexpected(k.error());
    keys.push_back(*k);
    texts.push_back(dump_json(*doc));
  }
  return upsert_row_texts(c, table, keys, texts);
}

StoreResult<void> delete_row_tx(Connection& c, std::string_view table, std::string_view id) {
  auto t = registered_table(table);
  if (!t) return std::unexpected(t.error());
  auto r = c.execute(table_sql(*t).remove, {std::string(id)});
  if (!r) return std::unexpected(r.error());
  return {};
}

namespace {

// The statement of select_rows and select_row_texts, reading `column`.
std::string select_rows_sql(std::string_view column, std::string_view table, std::string_view condition,
                            std::string_view order, std::uint64_t limit, std::uint64_t offset) {
  const std::string_view cond = is_blank(condition) ? std::string_view("1=1") : condition;
  return offset != 0 ? fmt::format("SELECT {} FROM {} WHERE {} ORDER BY {}, id LIMIT {} OFFSET {}", column,
                                   sql_identifier(table), cond, order, limit, offset)
                     : fmt::format("SELECT {} FROM {} WHERE {} ORDER BY {} LIMIT {}", column, sql_identifier(table), cond,
                                   order, limit);
}

// Steps through the selected rows' `column` texts, handing each to `each`.
template <class Each>
StoreResult<void> each_selected_text(Connection& c, std::string_view column, std::string_view table,
                                     std::string_view condition, const std::vector<std::string>& params,
                                     std::string_view order, std::uint64_t limit, std::uint64_t offset, Each each) {
  if (auto t = registered_table(table); !t) return std::unexpected(t.error());
  auto st = c.prepare(select_rows_sql(column, table, condition, order, limit, offset));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(to_params(params)); !b) return std::unexpected(b.error());
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    auto text = st->text(0);
    if (!text) return std::unexpected(text.error());
    if (auto done = each(*text); !done) return std::unexpected(done.error());
  }
}

}  // namespace

StoreResult<std::vector<Json>> select_rows(Connection& c, std::string_view table, std::string_view condition,
                                           const std::vector<std::string>& params, std::string_view order,
                                           std::uint64_t limit, std::uint64_t offset) {
  std::vector<Json> out;
  auto read = each_selected_text(c, row_document_sql(table), table, condition, params, order, limit, offset,
                                 [&](std::string_view text) -> StoreResult<void> {
                                   auto doc = parse_data(text);
                                   if (!doc) return std::unexpected(doc.error());
                                   out.push_back(std::move(*doc));
                                   return {};
                                 });
  if (!read) return std::unexpected(read.error());
  return out;
}

int sql_order_compare(const SqlValue& a, const SqlValue& b) {
  const auto rank = [](const SqlValue& v) { return v.index() == 0 ? 0 : v.index() == 3 ? 2 : 1; };
  if (rank(a) != rank(b)) return rank(a) < rank(b) ? -1 : 1;
  if (const auto* x = std::get_if<std::string>(&a)) return x->compare(std::get<std::string>(b));
  if (a.index() == 0) return 0;
  if (const auto* x = std::get_if<std::int64_t>(&a); x && std::holds_alternative<std::int64_t>(b)) {
    const auto y = std::get<std::int64_t>(b);
    return *x < y ? -1 : *x > y ? 1 : 0;
  }
  const auto number = [](const SqlValue& v) {
    return std::holds_alternative<double>(v) ? std::get<double>(v) : static_cast<double>(std::get<std::int64_t>(v));
  };
  const double x = number(a), y = number(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

StoreResult<std::optional<Json>> first_row_by(Connection& c, std::string_view table, std::string_view condition,
                                              const SqlParams& params, std::string_view order, bool descending) {
  if (auto t = registered_table(table); !t) return std::unexpected(t.error());
  std::string sql = "SELECT ";
  sql += order;
  sql += ", ";
  sql += row_document_sql(table);
  sql += " FROM ";
  sql += sql_identifier(table);
  sql += " WHERE ";
  sql += is_blank(condition) ? std::string_view("1=1") : condition;
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all_kept(params); !b) return std::unexpected(b.error());
  // Of rows ranked the same the first one read is kept, as the sort under a LIMIT keeps it.
  bool found = false;
  SqlValue best;
  std::string text;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    SqlValue key = st->value(0);
    if (found) {
      const int o = sql_order_compare(key, best);
      if (descending ? o <= 0 : o >= 0) continue;
    }
    auto data = st->text(1);
    if (!data) return std::unexpected(data.error());
    found = true;
    best = std::move(key);
    text = std::move(*data);
  }
  if (!found) return std::optional<Json>{};
  auto doc = parse_data(text);
  if (!doc) return std::unexpected(doc.error());
  return std::optional<Json>(std::move(*doc));
}

StoreResult<std::optional<Json>> first_row_by_id(Connection& c, std::string_view table, std::string_view condition,
                                                 const SqlParams& params) {
  return first_row_by(c, table, condition, params, "id", false);
}

StoreResult<std::vector<std::string>> select_row_texts(Connection& c, std::string_view table, std::string_view condition,
                                                       const std::vector<std::string>& params, std::string_view order,
                                                       std::uint64_t limit, std::uint64_t offset) {
  std::vector<std::string> out;
  // json() fails the statement on a document that is not JSON, as select_rows fails on it: a
  // damaged row stops the read rather than dropping out of a list or a report unseen.
  auto read = each_selected_text(c, fmt::format("json({})", row_document_sql(table)), table, condition, params,
                                 order, limit, offset,
                                 [&](std::string_view text) -> StoreResult<void> {
                                   out.emplace_back(text);
                                   return {};
                                 });
  if (!read) return std::unexpected(read.error());
  return out;
}

StoreResult<void> each_row_text(Connection& c, std::string_view table, std::string_view condition,
                                const std::vector<std::string>& params, std::string_view order,
                                const std::function<bool(std::string_view)>& each) {
  return each_selected_text(c, row_document_sql(table), table, condition, params, order, kEveryRow, 0,
                            [&](std::string_view text) -> StoreResult<void> {
                              if (each(text)) return {};
                              auto doc = parse_data(text);
                              if (!doc) return std::unexpected(doc.error());
                              return std::unexpected(json_error("a stored document did not read"));
                            });
}

StoreResult<std::int64_t> count_rows(Connection& c, std::string_view table, std::string_view condition,
                                     const std::vector<std::string>& params) {
  if (auto t = registered_table(table); !t) return std::unexpected(t.error());
  const std::string_view cond = is_blank(condition) ? std::string_view("1=1") : condition;
  return c.query_int(fmt::format("SELECT count(*) FROM {} WHERE {}", sql_identifier(table), cond), to_params(params));
}

WhereClause where_business(std::string_view business_id) {
  return WhereClause{"business_id = ?1", {std::string(business_id)}};
}

void where_and(WhereClause& w, std::string_view condition) {
  w.sql += " AND ";
  w.sql += condition;
}

std::string add_param(WhereClause& w, std::string value) {
  w.params.push_back(std::move(value));
  return fmt::format("?{}", w.params.size());
}

void where_equals(WhereClause& w, std::string_view column, std::optional<std::string_view> value) {
  auto v = open_bound(value);
  if (!v) return;
  auto p = add_param(w, std::string(*v));
  where_and(w, fmt::format("{} = {}", column, p));
}

void where_date_between(WhereClause& w, std::string_view column, std::optional<std::string_view> from,
                        std::optional<std::string_view> to) {
  auto f = open_bound(from);
  auto t = open_bound(to);
  if (!f && !t) return;
  auto lower = list_timestamp(f, "0000");
  auto upper = list_timestamp(t, "9999");
  const bool plain = !lower.is_time && !upper.is_time;
  if (!plain && !upper.is_time && is_plain_date(upper.text)) {
    // Against full time stamps a bare end date would stop at that day's first instant and leave
    // the day out; the end of the day keeps it in.
    upper.text += "T23:59:59.999999+00:00";
  }
  const std::string left = plain ? fmt::format("substr({}, 1, 10)", column) : std::string(column);
  auto pl = add_param(w, std::move(lower.text));
  auto pu = add_param(w, std::move(upper.text));
  where_and(w, fmt::format("{} BETWEEN {} AND {}", left, pl, pu));
}

void where_search(WhereClause& w, const std::vector<std::string_view>& columns,
                  std::optional<std::string_view> query) {
  if (!query || is_blank(*query) || columns.empty()) return;
  auto p = add_param(w, list_search_pattern(trim_ws(*query)));
  std::string terms;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) terms += " OR ";
    terms += fmt::format("{} LIKE {} ESCAPE '\\'", columns[i], p);
  }
  where_and(w, fmt::format("({})", terms));
}

std::string indexed_json_equals(std::string_view table, std::string_view path, std::string_view param,
                                std::string_view alias) {
  const std::string t = sql_identifier(table);
  return fmt::format(
      "{3}{4}rowid IN (SELECT rowid FROM {0} WHERE business_id IS NULL AND json_extract(data, '{1}') = {2} UNION ALL "
      "SELECT k.rowid FROM (WITH RECURSIVE b(id) AS (SELECT min(business_id) FROM {0} WHERE business_id >= '' "
      "UNION ALL SELECT (SELECT min(business_id) FROM {0} WHERE business_id > b.id) FROM b WHERE b.id IS NOT NULL) "
      "SELECT id FROM b WHERE id IS NOT NULL) b JOIN {0} k ON k.business_id = b.id AND json_extract(k.data, '{1}') = "
      "{2})",
      t, path, param, alias, alias.empty() ? "" : ".");
}

std::string sql_quoted_list(const std::vector<std::string>& items) {
  std::string out = "(";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += quoted_text(items[i]);
  }
  out += ')';
  return out;
}

std::vector<std::string> row_ids(const std::vector<Json>& values) { return collect(link_row_ids(values)); }

PurchaseOrderBrief purchase_order_brief(const Json& value) {
  PurchaseOrderBrief b;
  b.status = "draft";
  if (!value.is_object()) return b;
  b.id = json_string(value, "id").value_or("");
  b.order_number = json_string(value, "order_number").value_or("");
  if (auto s = json_str(value, "status")) b.status = *s;
  if (auto s = json_str(value, "supplier_id")) b.has_supplier = !s->empty();
  if (auto it = value.find("items"); it != value.end() && it->is_array()) b.has_items = !it->empty();
  return b;
}

}  // namespace pos
