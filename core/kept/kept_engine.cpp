/*
 * Goes through the declared figures to open them, run their builds over a range, check their
 * declarations and compile the SQL they lead to. Opening hands a figure to its own open or to its
 * kind's, and stops at the first error. A build is reached by name: `builds_in_turn` gives the
 * order, and `run_declared_build` finds the sides that name it. `entry_faults` looks at a
 * declaration alone, while `statement_faults` needs a connection to a store whose tables and
 * triggers are already made; both gather faults as texts rather than stop at the first.
 */
#include "core/kept/kept_engine.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include <sqlite3.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/kept/kept_counts.hpp"
#include "core/kept/kept_rows.hpp"
#include "core/kept/kept_sums.hpp"
#include "core/kept/kept_tables.hpp"
#include "core/store/sqlite_setup.hpp"
#include "core/util/log.hpp"

namespace pos::kept {
namespace {

// An entry's own open, else its kind's.
StoreResult<void> open_figure(Connection& c, const Figure& f) {
  // Tested before the kind, so an entry with its own open never reaches its kind's. A `Kind::own`
  // entry without one falls through to the error below.
  if (f.own.open) return f.own.open(c);
  if (f.kind == Kind::sums) return open_sums(c, f);
  if (f.kind == Kind::rows_of_document) return open_rows(c, f);
  if (f.kind == Kind::counts) return open_counts(c, f);
  return std::unexpected(other_error(fmt::format("the kept figure {} has no open", f.step)));
}

// Runs one entry's part of the opening, logging it when it took long enough to be seen (a figure
// made again from a large history).
StoreResult<void> open_timed(const Figure& f, Connection& c, const KeptStepWatch* watch) {
  // The watch hears of the step before the open (false) and after it succeeds (true). An error
  // from the first call keeps the figure from being opened; one from the second is returned
  // although the open itself went through. A failed open gets no second call.
  if (watch) {
    if (auto r = (*watch)(f.step, false); !r) return r;
  }
  const auto t0 = std::chrono::steady_clock::now();
  auto r = open_figure(c, f);
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Logged for a failed open as well, since the result is looked at afterwards.
  if (took >= 0.1) log_info("store", "store open: {} took {:.2f} s", f.step, took);
  if (r && watch) return (*watch)(f.step, true);
  return r;
}

}  // namespace

StoreResult<void> open_kept_figures(Connection& c, const KeptStepWatch* watch) {
  // A kept figure of an older form is put away here and emptied in the background
  // (kept_put_away.hpp); what the open still drops (a search table, an older table's indexes) is
  // dropped without SQLite's secure delete, which would write over every freed page of it (a
  // full-size journal's 400 MB took 22 s). Its rows are worked out from documents the store still
  // holds, so nothing is left behind that the store does not hold anyway; the documents' own
  // deletes keep the connection's setting.
  return with_fast_secure_delete(c, [&]() -> StoreResult<void> {
    // Opened in declared order. A counts figure reads its source table and puts triggers on it, so
    // the entry whose open creates that table has to stand earlier.
    for (const Figure& f : kept_figures()) {
      // Figures sharing a version are one step, opened with the first of them.
      if (f.kind == Kind::sums && !f.own.open && sums_group(f).front()->name != f.name) continue;
      if (auto made = open_timed(f, c, watch); !made) return made;
    }
    return {};
  });
}

// Gives a pointer to the entry itself, not a copy. A figure reached just through another's `with`
// is not found here.
StoreResult<const Figure*> declared_figure(std::string_view name) {
  for (const Figure& f : kept_figures()) {
    if (f.name == name) return &f;
  }
  return std::unexpected(other_error(fmt::format("the kept figure {} is not declared", name)));
}

// One build may fill several figures: every side naming it is run over the same `from` and `to`.
// No transaction is opened here, so when a later side fails, undoing what earlier sides wrote is
// left to the caller.
StoreResult<void> run_declared_build(Connection& c, std::string_view build, std::int64_t from, std::int64_t to) {
  bool named = false;
  for (const Figure& e : kept_figures()) {
    for (const Figure* f : {&e, e.with}) {
      if (!f) continue;
      for (const Side& s : f->sides) {
        if (s.build != build) continue;
        named = true;
        if (f->kind == Kind::sums) {
          if (auto r = run_sums_side(c, *f, s, from, to); !r) return r;
        } else if (f->kind == Kind::rows_of_document) {
          if (auto r = fill_rows(c, *f, s, from, to); !r) return r;
        } else {
          // Counts have no run because their triggers follow the rows a build writes to their
          // source.
          return std::unexpected(other_error(fmt::format("the kept figure {} has no run of its kind", f->step)));
        }
      }
    }
  }
  // Without this a misspelt build name would pass as a success that wrote nothing.
  if (!named) return std::unexpected(other_error(fmt::format("no kept figure's side names the build {}", build)));
  return {};
}

namespace {

// Whether the key is of one row an element of a list its source row gives.
bool of_elements(const Key& k) { return k.make == Make::local_periods || k.make == Make::each; }

// Whether the build `name` is declared by an entry of the table, or by `f` itself (a figure not in it).
bool build_declared(const Figure& f, std::string_view name) {
  const auto declares = [&](const Figure& e) { return std::ranges::find(e.builds, name, &KeptBuild::name) != e.builds.end(); };
  if (declares(f)) return true;
  return std::ranges::any_of(kept_figures(), declares);
}

void sums_faults(const Figure& f, std::vector<std::string>& out) {
  const auto fault = [&](std::string what) { out.push_back(fmt::format("{} ({}): {}", f.name, f.step, what)); };
  if (f.keys.empty() && !f.own.move) fault("sums need a key");
  // A sums figure adds up either integer columns or a blob through `fn`; naming any column chooses
  // the first, and the checks below follow that choice.
  const bool columns = !f.sums.columns.empty();
  if (!columns && f.sums.fn.empty()) fault("sums need a blob's functions (`Sums::fn`) or integer columns");
  for (const Key& k : f.keys) {
    if (k.column.empty()) fault("a key without its column");
    if (of_elements(k) && k.each.empty()) fault(fmt::format("the key {} of one row an element names no element", k.column));
    if (of_elements(k) && columns) {
      fault(fmt::format("the key {} is of one row an element, which column sums cannot make (their moves name no "
                        "element): sum a blob (`Sums::fn`) or key the row itself",
                        k.column));
    }
    if (k.make == Make::business_number && k.numbers.empty()) fault(fmt::format("the key {} names no numbers' table", k.column));
    if (k.make == Make::constant) {
      // The value comes from the side, not the key, so with two sides and one left empty there is
      // one fault, naming that side's table.
      for (const Side& s : f.sides) {
        if (s.constant.empty()) fault(fmt::format("the side on {} gives no value for the key {}", s.table, k.column));
      }
    }
  }
  if (f.sums.day_may_be_none && std::ranges::none_of(f.keys, [](const Key& k) { return k.make == Make::local_day; })) {
    fault("a day that may be none, and no key of a local day");
  }
  for (const Side& s : f.sides) {
    // A side that gives its own rows, or a figure that moves its sums itself, needs no parts.
    if (!s.rows.empty() || f.own.move) continue;
    if (columns && s.parts.size() != f.sums.columns.size()) {
      fault(fmt::format("the side on {} gives {} parts for {} columns", s.table, s.parts.size(), f.sums.columns.size()));
    }
    if (!columns && s.part.empty()) fault(fmt::format("the side on {} gives no part", s.table));
  }
  if ((f.remake & Remake::zone) && f.zone_triggers.empty()) fault("made again at a zone change, with no zone triggers' stem");
}

}  // namespace

std::vector<std::string> entry_faults(const Figure& f) {
  std::vector<std::string> out;
  const auto fault = [&](std::string what) { out.push_back(fmt::format("{} ({}): {}", f.name, f.step, what)); };
  if (f.step.empty()) fault("no step");
  // The two must be both set or both empty; comparing their emptiness catches either one standing
  // alone.
  if (f.version.key.empty() != f.version.value.empty()) fault("a version key without its value, or a value without its key");
  if (f.kind == Kind::own) {
    if (!f.own.open) fault("its own kind, and no open of its own");
    return out;
  }
  // Counts are let off the CREATE because `counts_objects` writes their table's text from the
  // keys.
  if (f.name.empty() || (f.kind != Kind::counts && f.table_sql.empty())) fault("a kind's figure names its table and its CREATE");
  if (f.sides.empty()) fault("no side to keep it from");
  for (const Figure* of : {&f, f.with}) {
    if (!of || of->kind == Kind::counts) continue;
    for (const Side& s : of->sides) {
      if (s.table.empty()) fault("a side without its source");
      if (of->own.open) continue;
      if (s.walks.empty() || s.doc.empty()) fault(fmt::format("the side on {} names no table its build walks, or no rowid", s.table));
      // Looked up from `f` even when the side belongs to `f.with`, so the carried figure may use a
      // build declared by its carrier.
      if (!build_declared(f, s.build)) fault(fmt::format("the side on {} names the build '{}', which no entry declares", s.table, s.build));
    }
  }
  if (f.kind == Kind::sums) {
    sums_faults(f, out);
    if (f.with) sums_faults(*f.with, out);
  }
  if (f.kind == Kind::rows_of_document) {
    for (const Side& s : f.sides) {
      if (s.part.empty()) fault(fmt::format("the side on {} gives no row", s.table));
    }
  }
  return out;
}

namespace {

// `sql` prepared (not run) on `c`: its error, or none.
std::optional<std::string> preparing_fault(Connection& c, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  const int rc = sqlite3_prepare_v2(c.handle(), sql.c_str(), -1, &st, nullptr);
  std::optional<std::string> out;
  // Copied into the string before the finalize, as SQLite's message buffer may change at the next
  // call. After a failed prepare `st` is null, which finalize accepts.
  if (rc != SQLITE_OK) out = sqlite3_errmsg(c.handle());
  sqlite3_finalize(st);
  return out;
}

}  // namespace

// A statement that does not compile or run goes into the list; an error is returned when the
// schema cannot be read or a savepoint fails.
StoreResult<std::vector<std::string>> statement_faults(Connection& c) {
  std::vector<std::string> out;
  // Each write of a watched table compiles every trigger on it.
  auto watched = c.query_texts(
      "SELECT DISTINCT t.tbl_name FROM sqlite_master t JOIN sqlite_master s ON s.name = t.tbl_name AND s.type = 'table' "
      "WHERE t.type = 'trigger' ORDER BY 1");
  if (!watched) return std::unexpected(watched.error());
  for (const std::string& table : *watched) {
    auto columns = c.query_texts("SELECT name FROM pragma_table_info(?1) ORDER BY cid", {table});
    if (!columns) return std::unexpected(columns.error());
    std::string names, set;
    for (const std::string& column : *columns) {
      names += fmt::format("{}\"{}\"", names.empty() ? "" : ", ", column);
      // Every column is set to itself so that triggers limited by `UPDATE OF` are compiled too:
      // SQLite leaves them out when none of their columns is written. Columns a and b give `"a" =
      // "a", "b" = "b"`.
      set += fmt::format("{}\"{}\" = \"{}\"", set.empty() ? "" : ", ", column, column);
    }
    for (const std::string& sql : {fmt::format("INSERT INTO \"{0}\" ({1}) SELECT {1} FROM \"{0}\" WHERE 0", table, names),
                                   fmt::format("UPDATE \"{}\" SET {} WHERE 0", table, set),
                                   fmt::format("DELETE FROM \"{}\" WHERE 0", table)}) {
      if (auto fault = preparing_fault(c, sql)) out.push_back(fmt::format("a write of {}: {}", table, *fault));
    }
  }
  // Every build's run, rolled back.
  for (const KeptBuild& b : builds_in_turn()) {
    if (auto r = c.execute_batch("SAVEPOINT kept_statements;"); !r) return std::unexpected(r.error());
    auto ran = b.run ? b.run(c, 0, 1) : run_declared_build(c, b.name, 0, 1);
    // Undone before `ran` is looked at, so a failed run leaves nothing either. ROLLBACK TO keeps
    // the savepoint open, hence the RELEASE.
    if (auto r = c.execute_batch("ROLLBACK TO kept_statements; RELEASE kept_statements;"); !r) {
      return std::unexpected(r.error());
    }
    if (!ran) out.push_back(fmt::format("the build {}'s run: {}", b.name, ran.error().text));
  }
  // Each sums figure's read while half made, stepped through.
  for (const Figure& f : kept_figures()) {
    if (f.kind != Kind::sums) continue;
    auto read = read_made(c, f, "true", {});
    std::optional<std::string> fault;
    if (!read) fault = read.error().text;
    // Stepping finds errors that appear only while running. A read that succeeds with no statement
    // is passed over without a fault.
    while (read && *read && !fault) {
      auto row = (*read)->step();
      if (!row) fault = row.error().text;
      if (!row || !*row) break;
    }
    if (fault) out.push_back(fmt::format("{}'s read while half made: {}", f.name, *fault));
  }
  return out;
}

// The builds named in `first`, then those in `after`, then the rest as declared. With A, B, C
// declared, `first` {C} and `after` {X, A}, the result is C, A, B.
std::vector<KeptBuild> builds_in_turn() {
  std::vector<KeptBuild> declared;
  for (const Figure& f : kept_figures()) declared.insert(declared.end(), f.builds.begin(), f.builds.end());
  std::vector<KeptBuild> out;
  std::vector<bool> taken(declared.size(), false);
  const BuildTurns turns = kept_build_turns();
  for (const auto& names : {turns.first, turns.after}) {
    for (const std::string_view name : names) {
      const auto it = std::ranges::find(declared, name, &KeptBuild::name);
      // A name no entry declares is skipped, and one standing in both lists is taken once.
      if (it == declared.end() || taken[it - declared.begin()]) continue;
      taken[it - declared.begin()] = true;
      out.push_back(*it);
    }
  }
  for (std::size_t i = 0; i < declared.size(); ++i) {
    if (!taken[i]) out.push_back(declared[i]);
  }
  return out;
}

// Counts declared builds, not the names in `first`, so an undeclared name adds nothing. With
// distinct build names, this is how many builds at the head of `builds_in_turn` come from `first`.
std::size_t builds_made_first() {
  std::size_t first = 0;
  const BuildTurns turns = kept_build_turns();
  for (const Figure& f : kept_figures()) {
    for (const KeptBuild& b : f.builds) first += std::ranges::find(turns.first, b.name) != turns.first.end() ? 1 : 0;
  }
  return first;
}

}  // namespace pos::kept

namespace pos {

// The names must be distinct: one given twice matches a single row, so 1 is compared with 2 and
// the answer is false. An empty list gives true. The object's type is not looked at.
StoreResult<bool> kept_objects_present(Connection& c, const std::vector<std::string>& names) {
  auto present = c.query_int("SELECT count(*) FROM sqlite_master WHERE name IN (SELECT value FROM json_each(?1))",
                             {nlohmann::json(names).dump()});
  if (!present) return std::unexpected(present.error());
  return *present == static_cast<std::int64_t>(names.size());
}

std::string drop_kept_objects_sql(const std::vector<std::string>& triggers, const std::vector<std::string>& tables) {
  std::string sql;
  // Triggers go first: dropping a table removes the triggers on it, but not those on other tables
  // that write to it, and these would make later writes there fail. Names are put in unquoted, so
  // they must be plain identifiers.
  for (const auto& t : triggers) sql += fmt::format("DROP TRIGGER IF EXISTS {};", t);
  for (const auto& t : tables) sql += fmt::format("DROP TABLE IF EXISTS {};", t);
  return sql;
}

}  // namespace pos
