#pragma once
// A kept figure's own code, beside its entry in kept_tables.cpp (the way in: kept_tables.hpp).
//
// The kept list rows of the documents, expenses, supplier bills and invoice payments: per mirror table, a table of
// our own with one row per document (its rowid, business and id) and the members the back
// office's lists and figures test, count, sum and sort on, each as `json_extract(data, '$.key')`
// gives it. The columns are untyped, so a member keeps the type its document gave it and the
// lists' own SQL, with each `json_extract` read from its column instead, answers exactly as it
// does over the documents, without parsing a document per row. Triggers on the mirror table keep
// the rows, so every writer (a sale, a pull, a rebuild's emptying, a restore) keeps them.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/store/kept_seam.hpp"
#include "core/store/store.hpp"

namespace pos {
namespace kept {
struct Figure;
struct Key;
}  // namespace kept

// A figure worked out once per row when the row is kept: `column` holds what `documents_sql`
// (written over `json_extract(data, '$.key')` exactly as the lists write it) gives for the
// document, so a read that writes that text reads the column instead of working it out per row.
struct KeptFigure {
  std::string_view column;
  std::string_view documents_sql;
  // Declared REAL: a figure whose every value sums as a real, so a whole value (0.0, the most
  // common) is kept in the few bytes of an integer and read back as the same real.
  bool real = false;
  // Declared TIME_KEY BLOB: a figure that is a time's shaped key (order_keys.hpp). The declaration
  // tells a table of this form from one that held the text itself or another key, made again.
  bool order_key = false;
  // A flag held two bits of the integer column `held_in` from `shift` on (0 its usual value,
  // `usual`; 1 the other; 2 null): no column of its own, read by `kept_figure_read`.
  std::string_view held_in = {};
  int shift = 0;
  int usual = 0;
  // Whether its text can give null (held as 2); a flag that cannot is read from its low bit alone.
  bool nullable = false;
  // Held as null where it is what `given_as` (a format of one value) makes of the figure `given_by`
  // of the same row, its own null then as an empty BLOB, which no value of it is: the bytes of a
  // value most rows repeat from another column. Read back by `kept_figure_read`.
  std::string_view given_by = {};
  std::string_view given_as = "{0}";
  // Not a flag but a text held in `held_in` as the element `shift` of a JSON array (the column
  // null where every text it holds is).
  bool text_held = false;
};

// How a read takes figure `f` of the kept row `alias` (empty: the table's own row in the
// statement): its column, or the flag out of the column that holds it, the same value or null.
std::string kept_figure_read(const KeptFigure& f, std::string_view alias = {});
// The same for `t`'s figure named `column` (the column itself for any other).
struct KeptListTable;
std::string kept_column_read(const KeptListTable& t, std::string_view column, std::string_view alias = {});

struct KeptListTable {
  std::string_view mirror;  // the registry's table
  std::string_view kept;    // our table beside it
  std::span<const std::string_view> keys;  // the top-level members kept, each in column "f_" + key
  std::span<const KeptFigure> figures = {};
  // The row's id held as its shaped key (order_keys.hpp, declared ID_KEY BLOB): it sorts as the id's text, so the ties of
  // every sort and walk come as before, in fewer bytes where each of the table's indexes repeats it.
  // `kept_list_sql` reads the text where a list reads the id as a value; `kept_row_id_sql` gives it.
  bool id_order_key = false;
};

std::span<const KeptListTable> kept_list_tables();

// The id's text of the kept row `alias` of `t` (empty for the table's own row in the statement).
std::string kept_row_id_sql(const KeptListTable& t, std::string_view alias = {});

// The products' id, name or SKU (`member`) as the JSON text the document gives it, from the kept
// row `alias`: a JSON text that is the row's id or the member's text in quotes is kept in that
// column alone (the empty text where the member is missing).
std::string kept_member_json_sql(std::string_view member, std::string_view alias);

// The text of `t`'s kept figure `column` (written over the documents), for the reads that write
// it; empty for a column `t` does not keep.
std::string_view kept_figure_text(const KeptListTable& t, std::string_view column);

// The invoices' kept counts, "invoice_status_counts": per business, kind (`k_quote`, the documents
// page's kind figure) and class of the invoices' kept rows not deleted, `n` rows. A class is the
// values of the keys of this table's description (status, payment status, archive time, due date),
// the archive time kept only as null or 1, so a status condition written over those members (and
// testing the archive time only for null) reads the same from a class as from each of its rows;
// and the issue day `k_issue_day`, the first ten characters of the issue date (null without one),
// so a period of plain days over the issue date reads its classes alone.
const KeptListTable& kept_invoice_counts();

// The products' kept counts, "product_class_counts": per business and class of the products' kept
// rows (deleted ones too), `n` rows. A class is the values of the flags of this table's
// description (the products page's live, shown, for-sale, type and stock conditions, and the
// summary's tracking), so a condition written over those flags reads the same from a class as from
// each of its rows.
const KeptListTable& kept_product_counts();

// The condition of "product_list_rows_costed", a partial index of the products' kept rows in id
// order (then doc) holding `k_stock_number` and `k_cost_number` of the live tracked rows whose stock
// times cost, as parsed, can be other than +0 or -0; a read names it word for word to walk it.
std::string_view kept_costed_products_condition();

// The products' sort by creation time whose index ("product_list_rows_sort_created_asc": business,
// the creation member's shaped key `k_created`, id) holds the live flag besides, so the catalogue
// summary's months walk it alone for the live products created near them.
inline constexpr std::string_view kProductCreatedSort = "created_asc";
inline constexpr std::string_view kProductCreatedIndex = "product_list_rows_sort_created_asc";

// The index each kept table holds in the order its documents are read for a sum over a business
// (`order`, as an ORDER BY text over the kept columns), with the columns those sums read besides.
struct KeptWalk {
  std::string index;
  std::string order;
};
KeptWalk kept_documents_walk(const KeptListTable& t);

// A narrower walk in the same order: an index whose entries under equalities on its leading
// columns (`plan`, as SQLite's plan names them: the business and the invoices' kind) come in
// `kept_documents_walk`'s order, holding every member the documents page tests, for a sum over one
// kind. None for a table without one.
struct KeptNarrowWalk {
  std::string index;
  std::string plan;
};
std::optional<KeptNarrowWalk> kept_narrow_walk(const KeptListTable& t);

// The documents page's sorts, each an ORDER BY text over the documents; the kept invoice rows hold
// an index in each one's order (then the id) over a business's documents of one kind.
struct KeptSort {
  std::string_view key;
  std::string_view order;
};
std::span<const KeptSort> document_list_sorts();
// A sort of `t`'s kept rows that has no index of its own (`sort_key` a key of the list's sort
// table): the index of its twin, the same order the other way, walked backward, each run of one
// value read forward so ties still come by id. Empty for a sort with its own index (or none).
// The products' descending price, stock and creation sorts (8.1 MB of 100,000 products' rows).
std::string_view kept_sort_twin(const KeptListTable& t, std::string_view sort_key);

// A sort's ORDER BY text (over the documents) as the kept rows of `t` walk it: the same, but for
// the products' price and stock, each a real, read as a whole number where it is one (the same
// value, so the same order): their indexes then hold 10 in a byte where the real took eight.
std::string kept_sort_order(const KeptListTable& t, std::string_view order);

// The kept table beside `mirror`; null for a table without one.
const KeptListTable* kept_list_table(std::string_view mirror);

// A products' write with their triggers off (`product_write_without_triggers`,
// `set_product_list_times`): core/store/kept_seam.hpp, the store's row writes call them.
// The products' list rows' indexes of their time figures, set aside for a write of `rows` products
// as set_document_indexes_aside sets aside the products' own (each written product's time moves,
// and with it its entry in each): made again after it by `make_indexes_again`.
StoreResult<std::vector<std::string>> set_product_time_indexes_aside(Connection& c, std::size_t rows);

// `sql` with the row's id read as its text where it is a value (`id IN (...)`, `|| id`) in a table
// holding its ids as keys, every kept figure's text read from its column, then every `json_extract(data, '$.key')` and `json_extract("{mirror}".data, '$.key')` of
// a kept key read from that key's column of `alias` (the kept table's name in the statement; empty
// for none); none when the text still reads the mirror's document after that (a member not kept),
// so a list never quietly reads a column that is not there.
std::optional<std::string> kept_list_sql(const KeptListTable& t, std::string_view sql, std::string_view alias = {});

// Over a table's kept rows: the first ten characters of the text a row counts its day from (the
// column `first`, else `second`, each only when it is text) when that text begins with a day
// ("YYYY-MM-DD"), else '' for any other text, and null with neither. The text of the indexes the
// invoice analytics read invoices and payments near their period by; they write it exactly so.
std::string kept_day_key_sql(std::string_view first, std::string_view second);

// The texts of `t`'s kept rows as their declaration (kept_tables.cpp) gives them to the engine
// (kept_rows.hpp): the table, its columns and their values over the document row named {row}, its
// indexes, and the update trigger's WHEN where only some writes rewrite the row (the products').
// Each table missing, or made with other keys, is made again empty and filled from the documents
// the store already holds in the background: one build of core/kept/kept_builds.hpp per table,
// named as the table.
struct KeptListForm {
  std::string table, columns, values, objects, update_when;
};
const KeptListForm& kept_list_form(const KeptListTable& t);
// The products' triggers of their own beside the rows' insert, delete and update: the time
// figures' and the stock figures' (`Own::triggers`).
std::string product_list_rows_triggers(const kept::Figure& f);

// The keys of the products' kept counts (`kept_product_counts`, kept_tables.cpp declares them):
// the business and each of its flags, each the products' kept row's column of its name; and those
// columns, ", " between them (what a row's move from one class to another is an update of).
std::span<const kept::Key> product_class_count_keys();
std::string_view product_class_count_columns();

// Those builds, in the order of `kept_list_tables`.
struct KeptBuild;
std::span<const KeptBuild> kept_list_rows_builds();

// Whether the kept rows of every one of `mirrors` (those without kept rows aside) hold every
// document: false while one is still made in the background, when its lists read the documents.
StoreResult<bool> kept_list_rows_whole(Connection& c, std::initializer_list<std::string_view> mirrors);

}  // namespace pos
