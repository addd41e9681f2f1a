#pragma once
// Part of the kept figures' engine, which every figure's entry goes through (the way in:
// kept_tables.hpp, where a figure is declared).
//
// The kept figures of `Kind::rows_of_document`: a kept row (or rows) per source row, keyed by its
// rowid. Each write of a source row deletes what is kept of it and inserts its row again from its
// columns, so the rows are exact whichever writer wrote (a sale, a pull, a restore); the build's
// runs make the rows of the documents the store held before the table, in (from, to] by rowid.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/kept/kept_figure.hpp"

namespace pos::kept {

// `sql` over the source row named `row`: each "{row}" in it that row ("new", "old", an alias), or,
// for none, the source table's own columns ("{row}." left out).
std::string on_source_row(std::string_view sql, std::string_view row);

// The figure's triggers, each its name and its CREATE text (IF NOT EXISTS, ended by ";"): each
// side's insert, delete and update, then those of its own (`Own::triggers`).
std::vector<std::pair<std::string, std::string>> rows_triggers(const Figure& f);

// Whether the figure is kept in its form: its table (its CREATE text, with `Remake::shape`), the
// indexes of `Rows::objects` as they make them and its version value.
StoreResult<bool> rows_in_form(Connection& c, const Figure& f);
// Makes the figure where it is not in its form: in one transaction, the table of another form put
// away, the table, its indexes and triggers made again empty, each side's build started and the
// version set. Kept in form, a trigger of another text is made again, and a missing one made.
StoreResult<void> open_rows(Connection& c, const Figure& f);
// Makes again the rows of the side's source rows of rowids in (from, to], what was kept of them
// deleted first; run inside the build's transaction. A figure without `Rows::columns`, whose
// sides' parts are statements of their own, has no such run: its build's run is its own.
StoreResult<void> fill_rows(Connection& c, const Figure& f, const Side& s, std::int64_t from, std::int64_t to);

// The same of the declared figure of the kept table `name` (`declared_figure`).
StoreResult<void> open_rows(Connection& c, std::string_view name);

}  // namespace pos::kept
