#pragma once
// The kept figures of `Kind::sums`: rows by the figure's keys, each a BLOB of exact sums that a
// source row adds its part to (with sign 1) and takes it from again (with -1), a row going when no
// document is left in it. Their triggers leave alone the source rows past the build's reach, which
// the build's runs add once, grouped by key; a business's zone set, changed or gone starts the
// build again from the start.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/kept/kept_figure.hpp"

namespace pos::kept {

// The figures made and checked with `f`: the table's entries of sums sharing its version key, in the
// table's order (`f` in place of its own entry), or `f` alone.
std::vector<const Figure*> sums_group(const Figure& f);

// The SQL that adds (`sign` 1) or takes away (-1) the part of the source row named `row` (the
// trigger's "new" or "old") of one side.
std::string sums_move_sql(const Figure& f, const Side& s, std::string_view row, int sign);
// A side's several rows a source row (`Side::rows`) of the row named `row`, `from` and `passed` in
// their places.
std::string sums_rows_sql(const Side& s, std::string_view row, std::string_view from, std::string_view passed);
// The statement of a build's run of such a side: its documents in (?1, ?2], summed by key and added.
std::string sums_rows_run_sql(const Figure& f, const Side& s);
// The statements of every side of the figure for the source row `row`, then those of the figure
// kept with it (`Figure::with`), for one trigger body of theirs.
std::string sums_moves_sql(const Figure& f, std::string_view row, int sign);
// A build's run of (from, to] of every side of the figure and of the figure kept with it.
StoreResult<void> run_sums_sides(Connection& c, const Figure& f, std::int64_t from, std::int64_t to);
// The tables of the figure's group, their triggers on each side (and their own hooks') and on the
// businesses' zones.
std::string sums_schema_sql(const Figure& f);
// The names of the group's triggers: each side's insert, update and delete and its hooks', figure
// by figure, then the zones'.
std::vector<std::string> sums_trigger_names(const Figure& f);

// Whether the figure is kept in this version: its version value in `meta` and every object of its
// group.
StoreResult<bool> sums_whole(Connection& c, const Figure& f);
// Makes the figure's group where it is not whole: in one transaction, the tables of another form
// put away, the tables and their triggers made again empty, each side's build started and the
// version set once.
StoreResult<void> open_sums(Connection& c, const Figure& f);
// Adds the parts of the side's source rows of documents in (from, to] that count, summed by key;
// one statement, run inside the build's transaction.
StoreResult<void> run_sums_side(Connection& c, const Figure& f, const Side& s, std::int64_t from, std::int64_t to);

// The figure's rows under `where` (SQL over its key columns, its parameters `args` from ?1) as they
// are once it is whole, while its builds are under way: the kept rows, and the parts of each side's
// source rows past its build's mark summed by key as its build would add them, in one statement
// over each source's index by document. Its rows are the keys then the sums (the `figures` blob,
// or the columns), in key order. None where it is not kept in this version, or a side's source is
// a kept figure still being made (its rows past the mark not all there yet), and none of a figure
// of the counted form or of several rows a source row, whose rows count by rules of their own.
StoreResult<std::optional<Stmt>> read_made(Connection& c, const Figure& f, std::string_view where,
                                           const SqlParams& args);

// The same of the declared figure of the kept table `name` (`declared_figure`), its side `side`.
StoreResult<bool> sums_whole(Connection& c, std::string_view name);
StoreResult<void> open_sums(Connection& c, std::string_view name);
StoreResult<void> run_sums_side(Connection& c, std::string_view name, std::size_t side, std::int64_t from,
                                std::int64_t to);
StoreResult<std::optional<Stmt>> read_made(Connection& c, std::string_view name, std::string_view where,
                                           const SqlParams& args);

}  // namespace pos::kept
