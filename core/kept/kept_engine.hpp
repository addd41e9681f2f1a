#pragma once
// Part of the kept figures' engine, which every figure's entry goes through (the way in:
// kept_tables.hpp, where a figure is declared).
//
// The kept figures kept from their declarations (kept_tables.hpp's `kept_figures()`): the open of
// each, and the list of their background builds.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_figure.hpp"
#include "core/store/store.hpp"

namespace pos::kept {

// Opens every kept figure in the table's order: each made where missing or of another version,
// its builds started (by its kind's open, or its own: `Own::open`). `watch`, when given, is told each entry's step before and after
// it; a step that takes long is logged.
StoreResult<void> open_kept_figures(Connection& c, const KeptStepWatch* watch);

// The entry of the kept table `name`; an error where the table holds none.
StoreResult<const Figure*> declared_figure(std::string_view name);
// `use` called with the entry of the kept table `name`, or the error that there is none: a kind's
// functions by the table's name.
template <typename Use>
auto on_declared_figure(std::string_view name, Use&& use) -> decltype(use(std::declval<const Figure&>())) {
  auto f = declared_figure(name);
  if (!f) return std::unexpected(f.error());
  return use(**f);
}

// A build declared without a run of its own (`KeptBuild::run` none): the sides that name it, of
// every entry and of the figure kept with one (`Figure::with`), made for the source rowids in
// (from, to] by their kind. An error where no side names it or its kind has no such run.
StoreResult<void> run_declared_build(Connection& c, std::string_view build, std::int64_t from, std::int64_t to);

// What the kinds cannot make of the entry `f`, a sentence a fault (none: it is one they make). The
// table's test reads it for every entry, so a wrong one fails there and never at a sale: a key of
// one row an element with column sums (whose moves name no element), a side's parts not one a
// column, a build no entry declares, a key's missing name.
std::vector<std::string> entry_faults(const Figure& f);

// On `c`, a store whose open made every entry, each statement the entries make prepared: every
// write of a table a kept trigger is on (SQLite compiles a trigger's body with the write it
// watches, where a body naming what is not there fails), every build's run over an empty range
// and every sums figure's half-made read. A sentence a statement that fails; none where all do.
StoreResult<std::vector<std::string>> statement_faults(Connection& c);

// Every entry's builds, in the order of `kept_build_turns()`; a build declared by an entry and
// missing from the turns comes after them, so it is still made.
std::vector<KeptBuild> builds_in_turn();
// How many of `builds_in_turn()` the turns' `first` names.
std::size_t builds_made_first();

}  // namespace pos::kept

namespace pos {

// A kept figure's objects by name, for the figures that check and drop theirs as one set: whether
// the store holds every one of `names` (tables, indexes and triggers alike).
StoreResult<bool> kept_objects_present(Connection& c, const std::vector<std::string>& names);

// Drops `triggers`, then `tables` (their indexes with them), each where it exists.
std::string drop_kept_objects_sql(const std::vector<std::string>& triggers, const std::vector<std::string>& tables);

}  // namespace pos
