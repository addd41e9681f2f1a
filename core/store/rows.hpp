#pragma once
// Generic access to mirror rows: every table name is checked against the registry before it
// reaches SQL text, and every value is bound.
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json.hpp"
#include "core/store/registry.hpp"
#include "core/store/store.hpp"

namespace pos {

// `name` quoted as an SQL identifier (inner double quotes doubled), for registry names in SQL text.
std::string sql_identifier(std::string_view name);

// The registry entry of `table`, or the refusal "{table} is not a table this app keeps".
StoreResult<const MirrorTable*> registered_table(std::string_view table);

// The row's document, or none when no row has that id.
StoreResult<std::optional<Json>> get_row(Connection& c, std::string_view table, std::string_view id);

// Stores `doc` (an object with a text `id`); true when the stored row was inserted or changed.
// A row that already holds exactly this document is left untouched.
StoreResult<bool> upsert_row(Connection& c, std::string_view table, const Json& doc);
// The same with the document's text already written (`data_text` must be `dump_json(doc)`), for
// writers that need the text again for the outbox.
StoreResult<bool> upsert_row_text(Connection& c, std::string_view table, const Json& doc, const std::string& data_text);
// The columns a row's write takes from its document, given apart for a document written straight
// to text: its id, business (for "businesses" the id itself) and updated_at, as the text holds them.
struct RowTextKeys {
  std::string_view id;
  std::optional<std::string_view> business_id;
  std::optional<std::string_view> updated_at;
};
StoreResult<bool> upsert_row_text(Connection& c, std::string_view table, const RowTextKeys& keys,
                                  const std::string& data_text);
// The keys of `doc`'s row as its write takes them; "a {table} row without an id" when it has no
// text `id`.
StoreResult<RowTextKeys> row_text_keys(std::string_view table, const Json& doc);
// The same result as upsert_row_text, cheaper for a row known to be stored under the document's
// business (one read in the same transaction): its business column, and so the index on it, is not
// rewritten.
StoreResult<bool> rewrite_row_text(Connection& c, std::string_view table, const Json& doc, const std::string& data_text);

// Stores every document of `docs` as upsert_row does, in their order (a later one with the same id
// winning), in one statement; how many rows were inserted or changed. One statement lets the
// search indexes the rows' triggers write keep their entries pending to the end, where a
// statement each writes them out every row.
StoreResult<std::int64_t> upsert_rows(Connection& c, std::string_view table, const std::vector<const Json*>& docs);

// The same for documents already written as text (`texts[i]`, with the columns `keys[i]` gives
// from it); the keys and texts must be as many.
StoreResult<std::int64_t> upsert_row_texts(Connection& c, std::string_view table, std::span<const RowTextKeys> keys,
                                           std::span<const std::string> texts);

// Rewrites, with the triggers off, each row of `keys` and `texts` stored under the same business
// whose document differs (a product only with no stock figure in its stock column, unless
// `moves_stock`: then the figure goes with the text, as any write of the document takes it); the
// rowid and id of each row written. For a write the kept figures' triggers would leave as they are: the caller sets
// what they would have set, and writes the other rows as usual.
// With `rowids` (as many as the keys), each row is found by its rowid as the caller read it in
// this transaction, its id still checked.
StoreResult<std::vector<std::pair<std::int64_t, std::string>>> rewrite_row_texts_without_triggers(
    Connection& c, std::string_view table, std::span<const RowTextKeys> keys, std::span<const std::string> texts,
    bool moves_stock, std::span<const std::int64_t> rowids = {});

// The indexes of `table` that read its documents, set aside (dropped) for a write of most of its
// rows' documents, and made again, each as it was, by `make_indexes_again` after the write: one
// build of each over the table costs less than every row's entries taken out and put back. None
// when the table holds more than twice `rows`, when fewer than a few thousand rows are written, or
// when the store keeps the planner's figures (they go with an index). Requires: a transaction open
// on `c`, which a failure rolls back, indexes and all.
StoreResult<std::vector<std::string>> set_document_indexes_aside(Connection& c, std::string_view table,
                                                                 std::size_t rows);
// The same for the indexes of `table` naming any of `columns`, for a table of this program's own
// (its name is not checked against the registry) whose columns most of a write changes.
StoreResult<std::vector<std::string>> set_column_indexes_aside(Connection& c, std::string_view table,
                                                               std::span<const std::string_view> columns,
                                                               std::size_t rows);
StoreResult<void> make_indexes_again(Connection& c, const std::vector<std::string>& made_by);

// Removes the local row only; nothing is queued for the cloud.
StoreResult<void> delete_row_tx(Connection& c, std::string_view table, std::string_view id);

// Steps `st` (prepared and bound) to its end, or until `out` holds `most` entries, adding the
// first column of each row read as a JSON document.
StoreResult<void> read_documents(Stmt& st, std::vector<Json>& out,
                                 std::size_t most = std::numeric_limits<std::size_t>::max());

// The limit of a read that must see every matching row (a report, a figure over a period): rows
// past any smaller limit would be left out of the answer without a word.
inline constexpr std::uint64_t kEveryRow = std::numeric_limits<std::int64_t>::max();

// Documents of the rows matching `condition` (blank: every row), in `order`.
// With an offset the row id breaks ties after `order`.
StoreResult<std::vector<Json>> select_rows(Connection& c, std::string_view table, std::string_view condition,
                                           const std::vector<std::string>& params, std::string_view order,
                                           std::uint64_t limit, std::uint64_t offset);

// Below 0 when `a` sorts before `b` under ORDER BY, 0 when they rank the same: NULL first, then
// numbers by value, then texts byte by byte (the binary collation every table here sorts by).
int sql_order_compare(const SqlValue& a, const SqlValue& b);

// The document select_rows(c, table, condition, params, "id", 1, 0) gives: of the rows matching
// `condition`, the one with the lowest id; none when no row matches. For a condition that matches
// a handful of rows (a setting by its key, a member by user): they are stepped through and the
// lowest id kept, where ORDER BY under a LIMIT has SQLite build a temporary b-tree on every call.
StoreResult<std::optional<Json>> first_row_by_id(Connection& c, std::string_view table, std::string_view condition,
                                                 const SqlParams& params);
// The same by the SQL expression `order` (ascending, or descending), as select_rows(..., order
// [+ " DESC"], 1, 0) picks it: NULL first ascending and last descending, numbers before texts,
// texts byte by byte; of rows ranked the same, the first the scan meets.
StoreResult<std::optional<Json>> first_row_by(Connection& c, std::string_view table, std::string_view condition,
                                              const SqlParams& params, std::string_view order, bool descending);

// The same rows as select_rows, each document as its JSON text (checked, and minified by the
// store), for answers that pass the documents on unread and readers that take a few members of
// very many rows (the sales report) without building a tree of each.
StoreResult<std::vector<std::string>> select_row_texts(Connection& c, std::string_view table,
                                                       std::string_view condition,
                                                       const std::vector<std::string>& params, std::string_view order,
                                                       std::uint64_t limit, std::uint64_t offset);

StoreResult<std::int64_t> count_rows(Connection& c, std::string_view table, std::string_view condition,
                                     const std::vector<std::string>& params);

// The condition of a list query under construction; placeholders are ?1..?n over `params`.
struct WhereClause {
  std::string sql;
  std::vector<std::string> params;
};

WhereClause where_business(std::string_view business_id);
void where_and(WhereClause& w, std::string_view condition);
std::string add_param(WhereClause& w, std::string value);
// Adds "{column} = ?n" unless the value is absent, blank or "all".
void where_equals(WhereClause& w, std::string_view column, std::optional<std::string_view> value);
// Adds "{column} BETWEEN ?n AND ?m" over the bounds; absent, blank or "all" bounds are open.
void where_date_between(WhereClause& w, std::string_view column, std::optional<std::string_view> from,
                        std::optional<std::string_view> to);
// Adds "(c1 LIKE ?n ESCAPE '\' OR ...)" for a non-blank query.
void where_search(WhereClause& w, const std::vector<std::string_view>& columns, std::optional<std::string_view> query);

// A condition for rows of the registry table `table` whose JSON `path` ("$.key") equals the
// placeholder `param`, written so that the table's JSON index serves it. The index leads with
// business_id, which the rows of a child table do not carry: rows without a business and rows
// with one are looked up apart ("rowid IN (... UNION ALL ...)"), so every row still counts. The
// businesses are stepped through one by one (each a seek on the business index), since a range
// over business_id would walk the whole index instead of seeking to the key under each business.
// `alias` names the table in the caller's query, when it has one.
std::string indexed_json_equals(std::string_view table, std::string_view path, std::string_view param,
                                std::string_view alias = {});

// "('a', 'b''c')" for values made by the program itself; "()" when empty.
std::string sql_quoted_list(const std::vector<std::string>& items);

// The text ids of the objects in `values`, others skipped.
std::vector<std::string> row_ids(const std::vector<Json>& values);

struct PurchaseOrderBrief {
  std::string id;
  std::string order_number;
  std::string status;
  bool has_supplier = false;
  bool has_items = false;
};
PurchaseOrderBrief purchase_order_brief(const Json& value);

}  // namespace pos
