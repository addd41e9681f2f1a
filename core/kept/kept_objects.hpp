#pragma once
// Part of the kept figures' engine, which every figure's entry goes through (the way in:
// kept_tables.hpp, where a figure is declared).
//
// What kept objects (tables, triggers, indexes, views of kept_tables.hpp) a store holds, and of
// which form, so a build can tell the ones it did not make.
//
// A kept object's triggers may call this program's own SQL functions. A build that opens a store
// holding the triggers of another build (a later version, or one where a figure changed) and
// does not register a function they call cannot write the store at all: every write of the rows
// they watch fails with "no such function". So the store records, in `kept_objects`, each kept
// object with the form the build that opened it makes of it (a digest of its CREATE text and of
// its figure's version values) and the version keys in meta of its figure. An open first puts
// away every recorded object whose name it does not make or whose form is not its own, before
// anything is written: the triggers first, then views, indexes and tables, the version keys
// named, and marks their rows put away, so the build that made them finds its figure gone and
// makes it again (in the background) when it opens the store again. An object of this build's own
// figure put away takes the rest of that figure's part with it (and what is kept on its tables),
// so the figure is made again whole; so does one of its objects whose row is marked put away by
// another build, as what that build wrote meanwhile the figure lacks, version key or not. A
// figure of an older version its part brings to this form in place (kept_in_place.hpp) is left to
// that part. Then it records its own objects, before its opening makes them.
//
// The record also names the program that wrote it last (its build id): a store that program
// opens again is not checked again, and what it makes need not be worked out.
//
// The record says which build's figure an object stands for: one this build keeps in an older
// form (its figure reads it the same, or its part decides when to make it again) is recorded in
// this build's form, so a build with the same figure accepts it as this one did.
//
// Only recorded objects are ever put away: a document table, the program's own tables and
// anything else the record does not name are left as they are, and a table of a document's shape
// or of the store's own is never dropped whatever the record says.
//
// What this build makes is read from its own schema made on an empty store, part by part, so the
// list cannot drift from the code that makes the figures.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/store.hpp"

namespace pos {

// One kept object as this build makes it.
struct KeptObjectForm {
  std::string type;   // "table", "trigger", "index" or "view"
  std::string table;  // the table it is on (itself for a table)
  std::string form;   // digest of its CREATE text and its figure's version keys
  std::string step;   // the part of the opening that makes it
  std::vector<std::string> keys;  // the meta keys of its figure's version, set by that part
  std::string sql;                // its CREATE text
};

// Every kept object this build makes, by name; with the names of every other object of its
// schema (the store's own, never put away).
struct KeptObjectForms {
  std::map<std::string, KeptObjectForm, std::less<>> objects;
  std::set<std::string, std::less<>> own_names;
};

// Makes the store's schema on `c`, an empty store, each kept figure's part seen apart: what this
// build makes.
StoreResult<KeptObjectForms> learn_kept_object_forms(Connection& c);

// This build's kept objects, worked out once (on a store in memory), and again once the table of
// kept figures changed (`KeptFiguresForTests`).
StoreResult<const KeptObjectForms*> kept_object_forms();

// The form of an object of `type` with CREATE text `sql` whose figure's version keys hold `keys`
// (key and value, by key).
std::string kept_object_form(std::string_view type, std::string_view sql,
                             const std::vector<std::pair<std::string, std::string>>& keys);

// On a new store (nothing in it yet) while this build's kept objects are not known: makes its
// schema, learning them from it as from the store in memory, and says so. Saves a program whose
// first store is new (a test's) making the schema twice; such a store records its objects after
// they are made.
StoreResult<bool> make_new_store_learning_kept_objects(Connection& c);

// Puts away every recorded kept object this build does not know (by name, or by form), with
// what depends on it, and records this build's objects ahead of making them. Before the rest of
// the opening writes anything.
StoreResult<void> put_away_unknown_kept_objects(Connection& c);

}  // namespace pos
