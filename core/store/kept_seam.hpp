#pragma once
// The store's one seam to the kept figures (core/kept/, which stands above the store): what the
// store asks of the kept engine, declared here and answered there (core/kept/kept_seam.cpp and the
// engine's files), so the store includes no header of core/kept/ and names no figure. What a figure
// needs of the store goes through this seam or through the store's own interface, never through a
// store file that knows the figure.
//
// Its parts: the open (the kept objects put away and recorded, every figure made where missing or
// of another form), the SQL functions every connection carries (the engine's own and each entry's
// `Figure::functions`), the work after a commit (kept_later.hpp), and what the store's own
// machinery must know of the engine's tables: the document indexes a figure replaces, the tables a
// backup leaves out, the builds' marks (the queue counts), and the products' write with their
// triggers off (the kept list rows).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/store/store.hpp"

struct sqlite3;

namespace pos {

// ---- the open ---------------------------------------------------------------------------------

// Before the store's own tables at its open: every recorded kept object this build does not know
// put away, this build's recorded (core/kept/kept_objects.hpp). True where it made the whole schema
// itself (a new store while this build's objects were not known yet: learned from it as made).
StoreResult<bool> kept_objects_at_open(Connection& c);

// After the store's own tables: the builds' marks' table, then every kept figure made where
// missing or of another form, its builds started, in the table's order (core/kept/kept_tables.hpp).
// `watch`, when given, is told each entry's step before and after it.
StoreResult<void> open_kept(Connection& c, const KeptStepWatch* watch);

// ---- the functions ----------------------------------------------------------------------------

// Registers on `db` the SQL functions the kept figures' triggers and reads call: the engine's own
// (local days and periods, order keys, packed ids, the builds' runs) and each entry's
// (`Figure::functions`). SQLITE_OK or the first failure's code. Every connection `open_database`
// opens carries them, since a trigger calling one fails on a connection without it.
int register_kept_functions(sqlite3* db);

// ---- the work after a commit ------------------------------------------------------------------

// What the kept figures of `table` (a document table whose insert triggers a sale left for later,
// kept_later.hpp) finish once their copies have run for a run of its rows, in that transaction, as
// each writer of the table does at its end.
StoreResult<void> finish_kept_work_of(Connection& c, std::string_view table);

// ---- the document indexes a figure replaces ---------------------------------------------------

// Whether the documents' index `index` is one a kept figure reads its keys off before it drops it:
// the store's sweep of indexes the registry no longer lists leaves it.
bool index_kept_figure_drops(std::string_view index);
// The index a store may hold in place of the documents' index `index` (empty: none): `index`
// counts as made while it stands, and it stays while `index` is not made.
std::string_view index_standing_in(std::string_view index);
// Whether `index`, made as `made` (its text in the schema), serves as it is in the shape of a
// release before.
bool index_shape_kept(std::string_view index, std::string_view made);

// ---- a copy of the store ----------------------------------------------------------------------

// Whether `table` is a kept table (or an older form put away), which a copy of the store leaves out
// and the copy's open makes again (core/kept/kept_left_out.hpp).
bool is_kept_table(std::string_view table);
// What a copy whose movements are emptied forgets with them, in the caller's transaction: the
// marks the kept opens hold of places among the movements (the stock counts' settles and the
// movements they look at again), which the rows that come down again take places below.
StoreResult<void> forget_kept_marks_of_movements(Connection& c);
// The meta keys of the kept figures' versions, as an SQL condition on `key`.
inline constexpr std::string_view kKeptMetaKeys = "key LIKE '%\\_version' ESCAPE '\\'";

// ---- the builds' marks ------------------------------------------------------------------------

// Starts build `name` over at mark 0 (whole at once when its source has no rows). The caller has
// emptied its tables (core/kept/kept_builds.hpp).
StoreResult<void> start_kept_build(Connection& c, std::string_view name);
// For a trigger's SQL: the last source rowid the kept rows of build `name` hold (every one when it
// is whole or was never started), so a trigger keeps what the build has passed and leaves the
// rest to it.
std::string kept_build_reach_sql(std::string_view name);

// ---- a products' write with their triggers off ------------------------------------------------

// Whether a write of the products that changes only the document members `members` and the time
// it stamps (business, id and stock column as they were) may go with the products' triggers off,
// followed by `set_product_list_times`: every update trigger on the products is one this build
// makes, and each but the list rows' time trigger tests, before it does anything, members and
// columns none of which such a write changes. A trigger of another build, or a member one of them
// tests, and the write goes through the triggers. With `moves_stock` the write also carries a
// stock figure from the stock column into the document, the same JSON text, clearing the column:
// every figure this build keeps reads the stock through the column too, so the list rows' own
// triggers (this build's) would set what they hold again and no other trigger tests the stock.
StoreResult<bool> product_write_without_triggers(Connection& c, std::span<const std::string> members,
                                                 bool moves_stock);

// Sets the kept list rows' time figures of products just written with the triggers off, each from
// the document and the time column its write gave it, as the products' time trigger sets them on a
// write (a row not kept yet is left to the background build).
struct ProductWritten {
  std::int64_t rowid = 0;
  std::string_view data;
  std::optional<std::string_view> updated_at;
};
StoreResult<void> set_product_list_times(Connection& c, std::span<const ProductWritten> rows);

}  // namespace pos
