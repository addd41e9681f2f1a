#pragma once
// Part of the kept figures' engine, which every figure's entry goes through (the way in:
// kept_tables.hpp, where a figure is declared).
//
// The kept figures of `Kind::sums`: rows by the figure's keys, each a BLOB of exact sums that a
// source row adds its part to (with sign 1) and takes it from again (with -1), a row going when no
// document is left in it. Their triggers leave alone the source rows past the build's reach, which
// the build's runs add once, grouped by key; a business's zone set, changed or gone starts the
// build again from the start.
#include <sqlite3.h>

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
// of the counted form, of several rows a source row or of moves of its own (`Own::move`), whose
// rows count by rules of their own.
StoreResult<std::optional<Stmt>> read_made(Connection& c, const Figure& f, std::string_view where,
                                           const SqlParams& args);

// The same of the declared figure of the kept table `name` (`declared_figure`).
StoreResult<bool> sums_whole(Connection& c, std::string_view name);
StoreResult<void> open_sums(Connection& c, std::string_view name);
StoreResult<std::optional<Stmt>> read_made(Connection& c, std::string_view name, std::string_view where,
                                           const SqlParams& args);

}  // namespace pos::kept

// The SQL functions of a kept figure held as a BLOB of exact sums: the part one document adds is
// added to (or taken from) its row by "<name>_add(kept, part, sign)", and a run of parts is summed
// by the aggregate "<name>_sum(part)". The till's hours, the other channels' hours and the tax days
// differ only in what their sums hold, so they share these.
namespace pos::kept_blob_sums {

// A BLOB argument as bytes (NULL and an empty BLOB alike: no bytes).
inline std::string_view blob_arg(sqlite3_value* v) {
  const void* data = sqlite3_value_blob(v);
  const int size = sqlite3_value_bytes(v);
  return data ? std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string_view();
}

// `Form` gives the figure's sums type and its bytes:
//   using Sums = ...;
//   static Sums read(std::string_view bytes);
//   static std::string bytes(const Sums& s);
//   static void add(Sums& into, const Sums& part, int sign);
template <class Form>
struct Functions {
  using Sums = typename Form::Sums;

  static void result(sqlite3_context* ctx, const Sums& s) {
    const std::string bytes = Form::bytes(s);
    sqlite3_result_blob(ctx, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  }

  static void add(sqlite3_context* ctx, int, sqlite3_value** argv) {
    try {
      Sums kept = Form::read(blob_arg(argv[0]));
      Form::add(kept, Form::read(blob_arg(argv[1])), sqlite3_value_int64(argv[2]) < 0 ? -1 : 1);
      result(ctx, kept);
    } catch (...) {
      sqlite3_result_error_nomem(ctx);
    }
  }

  // The running total is held on the heap, SQLite's room for it holding the pointer (zeroed at
  // first, before any total is made); the final call frees it.
  static void sum_step(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto** room = static_cast<Sums**>(sqlite3_aggregate_context(ctx, sizeof(Sums*)));
    if (!room) return;
    try {
      if (!*room) *room = new Sums();
      Form::add(**room, Form::read(blob_arg(argv[0])), 1);
    } catch (...) {
      sqlite3_result_error_nomem(ctx);
    }
  }

  static void sum_final(sqlite3_context* ctx) {
    auto** room = static_cast<Sums**>(sqlite3_aggregate_context(ctx, 0));
    Sums* total = room ? *room : nullptr;
    try {
      result(ctx, total ? *total : Sums());
    } catch (...) {
      sqlite3_result_error_nomem(ctx);
    }
    delete total;
  }

  // Registers the aggregate `name` (one argument) on `db`.
  static int create_sum(sqlite3* db, const char* name, int flags) {
    return sqlite3_create_function_v2(db, name, 1, flags, nullptr, nullptr, sum_step, sum_final, nullptr);
  }
};

}  // namespace pos::kept_blob_sums
