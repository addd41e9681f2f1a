#pragma once
// A kept figure's own code, beside its entry in kept_tables.cpp (the way in: kept_tables.hpp).
//
// The stock movements by what they name, kept in a narrow table beside the documents in place of
// the documents' indexes of "reference_id" and "reference": movement_reference_keys, per movement
// with a business, each of the two it holds (a sale's or a return's id and number, a purchase
// order's id, the till that counted) as a 32-bit hash of the value the documents hold (its type
// in it, so a text never meets the number of its digits) and its rowid, keyed in that order. The
// keys find candidates: a reader tests the value and the business with its own key on each
// document it is handed (the values of one business's sale, order or till are all but never
// another's, and two values of one hash are few).
//
// Read by a sale's links to its movements, a purchase order's receipts, the stock count's settle
// and the movements list's search (a sale movement found by its reference among the kept texts).
// An index on the documents is made in one statement that reads every movement, which held the
// store's lock for one to two seconds a piece at 100,000 movements, with the till waiting behind
// it. A store without the table gets it empty with its triggers on, filled in the background
// (kept_builds.hpp): its runs pass the movements, and the keys are written after them in their own
// order, a chunk of the movements at a time read outside the store's lock (`KeptSortedRows`), as
// the hashed keys written in rowid order each fell on a page of their own. Until they are whole the
// readers take the keys and every movement past the keys' reach (`movement_reference_docs_sql`),
// with the same answers.
//
// The movements list's index of every movement newest first with its filters' keys is gone with
// them: the list's counts come from its kept figures (movement_figures.hpp), its search from the
// movements' search indexes, and its pages walk the index by time, which a store of the previous
// release holds. A store of the release that made that list index keeps it in that index's place
// (`movement_index_standing_in`): made again, the index by time would hold the lock as long.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/store.hpp"

struct sqlite3;
struct sqlite3_value;

namespace pos {

struct KeptSortedRows;

inline constexpr std::string_view kMovementReferenceKeysBuild = "movement reference keys";
inline constexpr std::string_view kMovementReferenceKeys = "movement_reference_keys";
inline constexpr std::string_view kMovementReferenceKeysReach = "movement_reference_keys_reach";
// The movements a chunk of the sorted keys reads (`movement_reference_keys_sorted`): two keys a
// movement at most.
inline constexpr std::int64_t kReferenceKeysChunk = 500'000;

// The keys' open: keys of the form before (held as their text) dropped, then the engine's open of
// their declared rows (kept_tables.cpp; the table made again where it or a trigger is missing,
// the build begun over the movements already here), and, where a store still has the documents'
// indexes they replace, the keys not yet whole read off them (where it has both), whole at once,
// and those indexes dropped.
StoreResult<void> create_movement_reference_keys(Connection& c);

// The keys' triggers' parts, over the movement named {row}: `add` its keys, each where it holds
// it; `take` them away; `changed`, over old and new, when an update rewrites them.
struct MovementReferenceForm {
  std::string add, take, changed;
};
const MovementReferenceForm& movement_reference_form();

// The build's run: the keys of the movements of rowids in (from, to], unless they are left to the
// sorted keys after the runs (a build begun with their reach).
StoreResult<void> run_movement_reference_keys_build(Connection& c, std::int64_t from, std::int64_t to);
// The keys written in their order after the build's runs.
const KeptSortedRows& movement_reference_keys_sorted();

// The rowids of the movements that may name one of `values` (an SQL list of plain values, none
// holding a comma, e.g. "?2" or "?, ?") in "reference_id" or "reference", as a SELECT for
// "rowid IN (...)": the keys holding one of them, and every movement past the keys' reach. A
// caller keeps its own test of the key and the business beside it.
std::string movement_reference_docs_sql(std::string_view values);
// The table's key of the value `value` (an SQL expression), for a reader that joins the keys itself.
std::string movement_reference_key_sql(std::string_view value);

// The key of a value: none for NULL; numbers equal in SQLite (an integer and a real) hash alike.
std::optional<std::int32_t> movement_reference_hash(sqlite3_value* value);
// pos_reference_key(v): that key, as the table's triggers and readers write it.
int register_movement_reference_functions(sqlite3* db);

// Whether the documents' index `name` is one the keys replace: left at the open for
// `create_movement_reference_keys`, which reads the keys off it before it drops it.
bool movement_index_before_keys(std::string_view name);

// Whether the documents' index `name`, made as `made` (its text in the schema), serves as it is:
// the movements' index by product in the previous release's shape (without the time), which
// finds the same rows. Made again in today's shape, it would hold the lock as long as the others.
bool movement_index_shape_kept(std::string_view name, std::string_view made);

// The index a store may hold in place of the documents' index `name` (the list index that began
// with its key, in the release that made it), else empty: `name` counts as made while it stands,
// and it stays while `name` is not made.
std::string_view movement_index_standing_in(std::string_view name);

}  // namespace pos
