#include "core/kept/kept_put_away.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>

#include <fmt/core.h>
#include <sqlite3.h>

#include "core/kept/background_runs.hpp"
#include "core/store/progress_look.hpp"
#include "core/store/sqlite_setup.hpp"
#include "core/util/clock.hpp"
#include "core/util/log.hpp"

namespace pos {
namespace {

constexpr std::string_view kPutAwayLog = "kept_builds";

// The fewest rows a run takes.
constexpr std::int64_t kPutAwayLeastRun = 16;

std::atomic<std::int64_t> fewest_put_away_rows{kPutAwayFewestRows};

}  // namespace

// The statements that delete at most ?1 of a put-away table's first rows: by rowid, or for a table
// without one the range of its key up to the ?1-th row's key, given as values. An IN list of whole
// keys is searched by the key's first column alone, and so is a range up to a subquery's row, so
// either passes every row sharing that column (a ledger's rows of one account, every cash line of
// the one business) for each run.
StoreResult<PutAwayDelete> put_away_delete_sql(Connection& c, const std::string& table) {
  const std::string t = quoted_identifier(table);
  auto without_rowid = c.query_int("SELECT count(*) FROM pragma_table_list WHERE schema = 'main' AND name = ?1 AND wr",
                                   {table});
  if (!without_rowid) return std::unexpected(without_rowid.error());
  if (*without_rowid == 0) {
    return PutAwayDelete{"", fmt::format("DELETE FROM {0} WHERE rowid IN (SELECT rowid FROM {0} LIMIT ?1)", t)};
  }
  auto columns = c.query_texts("SELECT name FROM pragma_table_info(?1) WHERE pk > 0 ORDER BY pk", {table});
  if (!columns) return std::unexpected(columns.error());
  std::string key, values;
  for (const auto& column : *columns) {
    key += (key.empty() ? "" : ", ") + quoted_identifier(column);
    values += fmt::format("{}?{}", values.empty() ? "" : ", ", &column - columns->data() + 1);
  }
  // The range is the key's own order where the key is held ascending in the plain collation, as
  // the comparison and the ORDER BY take it.
  auto odd = c.query_int(
      "SELECT count(*) FROM pragma_index_list(?1) l, pragma_index_xinfo(l.name) x WHERE l.origin = 'pk' AND x.key "
      "AND (x.desc OR x.coll <> 'BINARY')",
      {table});
  if (!odd) return std::unexpected(odd.error());
  if (*odd > 0) return PutAwayDelete{"", fmt::format("DELETE FROM {0} WHERE ({1}) IN (SELECT {1} FROM {0} LIMIT ?1)", t, key)};
  return PutAwayDelete{fmt::format("SELECT {1} FROM {0} ORDER BY {1} LIMIT 1 OFFSET ?1 - 1", t, key),
                       fmt::format("DELETE FROM {0} WHERE ({1}) <= ({2})", t, key, values)};
}

bool is_put_away_table(std::string_view name) { return name.starts_with(kPutAwayPrefix); }

std::int64_t put_away_fewest_rows() { return fewest_put_away_rows.load(); }

PutAwayFewestRowsForTests::PutAwayFewestRowsForTests(std::int64_t rows) : before_(fewest_put_away_rows.exchange(rows)) {}
PutAwayFewestRowsForTests::~PutAwayFewestRowsForTests() { fewest_put_away_rows.store(before_); }

StoreResult<void> put_away_kept_tables(Connection& c, std::initializer_list<std::string_view> tables) {
  for (const std::string_view table : tables) {
    const std::string name(table);
    auto sql = c.query_texts("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1", {name});
    if (!sql) return std::unexpected(sql.error());
    if (sql->empty()) continue;
    // A search is dropped, never counted: one over another table's texts reads that table, which
    // may be put away before it (renamed aside, or in another form), and the count would fail.
    const bool dropped_whole = sql->front().starts_with("CREATE VIRTUAL");
    // Counted no further than the bound: a small table's walk is what the count reads.
    const std::int64_t fewest = put_away_fewest_rows();
    std::int64_t rows = 0;
    if (!dropped_whole) {
      auto counted = c.query_int(
          fmt::format("SELECT count(*) FROM (SELECT 1 FROM {} LIMIT ?1)", quoted_identifier(name)), {fewest});
      if (!counted) return std::unexpected(counted.error());
      rows = *counted;
    }
    if (dropped_whole || rows < fewest) {
      if (auto r = c.execute_batch(fmt::format("DROP TABLE {};", quoted_identifier(name))); !r) return r;
      continue;
    }
    // Its triggers would follow it under its new name and keep firing on it; its indexes' names
    // are the new form's. Dropping an index walks only the index's own pages.
    for (const auto type : {std::string_view("trigger"), std::string_view("index")}) {
      auto names = c.query_texts(
          "SELECT name FROM sqlite_master WHERE type = ?1 AND tbl_name = ?2 AND sql IS NOT NULL ORDER BY name",
          {std::string(type), name});
      if (!names) return std::unexpected(names.error());
      for (const auto& own : *names) {
        if (auto r = c.execute_batch(fmt::format("DROP {} {};", type == "trigger" ? "TRIGGER" : "INDEX",
                                                 quoted_identifier(own)));
            !r) {
          return r;
        }
      }
    }
    std::string put_away;
    for (std::int64_t n = 1;; ++n) {
      put_away = fmt::format("{}{}_{}", kPutAwayPrefix, n, name);
      auto taken = c.query_int("SELECT count(*) FROM sqlite_master WHERE name = ?1", {put_away});
      if (!taken) return std::unexpected(taken.error());
      if (*taken == 0) break;
    }
    // The older form of the rename: the other figures' triggers and views that name this table
    // keep naming it, and so reach the new form made in its place.
    auto legacy = c.query_int("PRAGMA legacy_alter_table");
    if (!legacy) return std::unexpected(legacy.error());
    if (auto r = c.execute_batch("PRAGMA legacy_alter_table = ON;"); !r) return r;
    auto renamed = c.execute_batch(
        fmt::format("ALTER TABLE {} RENAME TO {};", quoted_identifier(name), quoted_identifier(put_away)));
    auto restored = c.execute_batch(fmt::format("PRAGMA legacy_alter_table = {};", *legacy != 0 ? "ON" : "OFF"));
    if (!renamed) return renamed;
    if (!restored) return restored;
  }
  return {};
}

namespace {

// The shadow tables of a search (fts5) that hold its rows, by their names' ends: its segments,
// their first keys, its texts and their sizes. Its settings (`_config`, a row or two) go with it.
constexpr std::array<std::string_view, 4> kSearchRowTables = {"data", "idx", "content", "docsize"};

// Whether `sql` makes a search table of the fts5 module.
bool is_fts5_table(std::string_view sql) {
  std::string lower(sql);
  std::ranges::transform(lower, lower.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return lower.starts_with("create virtual table") && lower.find("using fts5") != std::string::npos;
}

}  // namespace

StoreResult<bool> put_away_search_table(Connection& c, std::string_view table) {
  const std::string name(table);
  auto sql = c.query_texts("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1", {name});
  if (!sql) return std::unexpected(sql.error());
  if (sql->empty()) return false;
  const auto drop = [&]() -> StoreResult<bool> {
    if (auto r = c.execute_batch(fmt::format("DROP TABLE {};", quoted_identifier(name))); !r) {
      return std::unexpected(r.error());
    }
    return true;
  };
  if (!is_fts5_table(sql->front())) return drop();
  std::vector<std::string> shadows;
  std::int64_t rows = 0;
  const std::int64_t fewest = put_away_fewest_rows();
  for (const std::string_view end : kSearchRowTables) {
    const std::string shadow = fmt::format("{}_{}", name, end);
    auto there = c.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", {shadow});
    if (!there) return std::unexpected(there.error());
    if (*there == 0) continue;
    shadows.push_back(shadow);
    // Its documents counted no further than the bound, as a plain table's rows are, from a table
    // of a row each (the segments' rows are pages: counting those read thousands of them).
    if (end != "content" && end != "docsize") continue;
    auto n = c.query_int(fmt::format("SELECT count(*) FROM (SELECT 1 FROM {} LIMIT ?1)", quoted_identifier(shadow)),
                         {fewest});
    if (!n) return std::unexpected(n.error());
    rows = std::max(rows, *n);
  }
  if (shadows.empty() || shadows.front() != name + "_data" || rows < fewest) return drop();
  // Its segments alone are put away, by far the most of its pages; its texts and their sizes go
  // with the search. Each rename reads the whole schema again (32 ms on the store's 650 objects):
  // four of them held the lock longer than freeing the other tables' pages takes.
  shadows.resize(1);
  std::string prefix;
  for (std::int64_t n = 1; prefix.empty(); ++n) {
    const std::string candidate = fmt::format("{}{}_", kPutAwayPrefix, n);
    auto taken = c.query_int("SELECT count(*) FROM sqlite_master WHERE substr(name, 1, ?2) = ?1",
                             {candidate + name, static_cast<std::int64_t>(candidate.size() + name.size())});
    if (!taken) return std::unexpected(taken.error());
    if (*taken == 0) prefix = candidate;
  }
  auto legacy = c.query_int("PRAGMA legacy_alter_table");
  if (!legacy) return std::unexpected(legacy.error());
  if (auto r = c.execute_batch("SAVEPOINT put_away_search; PRAGMA legacy_alter_table = ON;"); !r) {
    return std::unexpected(r.error());
  }
  StoreResult<void> moved;
  for (const std::string& shadow : shadows) {
    moved = c.execute_batch(
        fmt::format("ALTER TABLE {} RENAME TO {};", quoted_identifier(shadow), quoted_identifier(prefix + shadow)));
    if (!moved) break;
  }
  auto restored = c.execute_batch(fmt::format("PRAGMA legacy_alter_table = {};", *legacy != 0 ? "ON" : "OFF"));
  if (!moved) {
    // A connection that guards the shadow tables refuses the rename: the table goes whole.
    if (auto r = c.execute_batch("ROLLBACK TO put_away_search; RELEASE put_away_search;"); !r) {
      return std::unexpected(r.error());
    }
    if (!restored) return std::unexpected(restored.error());
    return drop();
  }
  if (!restored) return std::unexpected(restored.error());
  // Opening the search to drop it reads its settings and, from its segments' table, its averages
  // (record 1) and its structure (record 10): the stand-in holds those two alone, and the drop
  // frees its one page and the settings'.
  const std::string data = quoted_identifier(name + "_data");
  if (auto r = c.execute_batch(fmt::format(
          "CREATE TABLE {0} (id INTEGER PRIMARY KEY, block BLOB); INSERT INTO {0} (id, block) SELECT id, block FROM "
          "{1} WHERE id IN (1, 10); DROP TABLE {2}; RELEASE put_away_search;",
          data, quoted_identifier(prefix + name + "_data"), quoted_identifier(name)));
      !r) {
    (void)c.execute_batch("ROLLBACK TO put_away_search; RELEASE put_away_search;");
    return std::unexpected(r.error());
  }
  return true;
}

StoreResult<std::vector<std::string>> put_away_tables(Connection& c) {
  return c.query_texts(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND substr(name, 1, ?2) = ?1 ORDER BY name",
      {std::string(kPutAwayPrefix), static_cast<std::int64_t>(kPutAwayPrefix.size())});
}

StoreResult<PutAwayStep> put_away_step(Store& s, std::int64_t rows, std::string_view sized_for,
                                       std::chrono::microseconds cut_after) {
  auto conn = lock_db(s);
  const auto t0 = std::chrono::steady_clock::now();
  // Each take of the lock counted from here on waits for this run.
  WaitingCallLook look{s, s.lock_waits(), t0 + cut_after};
  Connection& c = *conn;
  const UnsyncedRun unsynced(c);
  auto tables = put_away_tables(c);
  if (!tables) return std::unexpected(tables.error());
  if (tables->empty()) return PutAwayStep{};
  PutAwayStep step;
  step.table = tables->front();
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  auto sql = put_away_delete_sql(c, step.table);
  if (!sql) return std::unexpected(sql.error());
  const std::int64_t most = std::max<std::int64_t>(
      sized_for.empty() || sized_for == step.table ? rows : std::min(rows, kPutAwayFirstRun), 1);
  const auto made = std::chrono::steady_clock::now();
  auto deleted = with_fast_secure_delete(c, [&]() -> StoreResult<std::int64_t> {
    // Only over the delete: the setting put back after it must not be stopped.
    const ProgressLook looking(c.handle(), kWaitingCallLookEvery,
                               cut_after.count() > 0 ? &stop_for_a_waiting_call : nullptr, &look);
    if (sql->bound.empty()) return c.execute(sql->del, {most});
    // The last row's key bound as its own values (a blob stays a blob), so the range is searched on
    // the whole key; none when fewer rows are left than a run: the rest at once.
    auto del = c.prepare(sql->del);
    if (!del) return std::unexpected(del.error());
    {
      auto bound = c.prepare(sql->bound);
      if (!bound) return std::unexpected(bound.error());
      if (auto b = bound->bind(1, most); !b) return std::unexpected(b.error());
      auto row = bound->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return c.execute(fmt::format("DELETE FROM {}", quoted_identifier(step.table)));
      // Bound as copies, so the read is over before the delete.
      const int columns = sqlite3_column_count(bound->raw());
      for (int k = 0; k < columns; ++k) {
        if (sqlite3_bind_value(del->raw(), k + 1, sqlite3_column_value(bound->raw(), k)) != SQLITE_OK) {
          return std::unexpected(c.last_error());
        }
      }
    }
    if (auto r = del->run(); !r) return std::unexpected(r.error());
    return c.changes();
  });
  // SQLite rolls an interrupted write back whole; the transaction's end finds nothing to undo.
  if (!deleted && look.stopped) {
    step.stopped = true;
    step.made = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - made);
    step.held = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    return step;
  }
  if (!deleted) return std::unexpected(deleted.error());
  step.made = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - made);
  step.rows = *deleted;
  // Fewer than asked: none is left, and the empty table is dropped at the cost of its one page.
  if (step.rows < most) {
    if (auto r = c.execute_batch(fmt::format("DROP TABLE {};", quoted_identifier(step.table))); !r) {
      return std::unexpected(r.error());
    }
    step.dropped = true;
  }
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  step.held = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  return step;
}

bool PutAwayRuns::next(Store& s, const Clock& clock, RunPacing& pacing) {
  using Steady = std::chrono::steady_clock;
  const auto t0 = Steady::now();
  // A run stopped for a waiting call kept nothing: the next is half as long, and may be stopped in
  // turn until it is as short as a run goes, which then runs to its end (the work never starves).
  // Unlike a build's rows, an older form's can cost a hundred times more from one run to the next
  // (the search's segments, read from the disk): a run after a stopped one let go on held 0.56 s.
  const bool may_stop = !(last_stopped_ && rows_ <= kPutAwayLeastRun);
  auto step = put_away_step(s, rows_, table_, may_stop ? cut_after_ : std::chrono::microseconds{});
  if (!step) {
    log_error(kPutAwayLog, "kept figures: putting away the older forms stopped ({}); the next start goes on",
              step.error().text);
    return false;
  }
  if (step->table.empty()) {
    left_ = false;
    if (runs_ > 0) {
      log_info(kPutAwayLog,
               "kept figures: older forms put away after {:.1f} s, {} runs, the longest {:.1f} ms ({} rows of {}, "
               "their delete {:.1f} ms), the longest delete {:.1f} ms",
               std::chrono::duration<double>(Steady::now() - all_began_).count(), runs_,
               static_cast<double>(longest_.held.count()) / 1000, longest_.rows, longest_.table,
               static_cast<double>(longest_.made.count()) / 1000, static_cast<double>(longest_made_.count()) / 1000);
    }
    return true;
  }
  last_stopped_ = step->stopped;
  if (step->stopped) {
    rows_ = std::max<std::int64_t>(rows_ / 2, kPutAwayLeastRun);
    if (const auto from = long_hold_logged_from(); from.count() > 0 && step->held >= from) {
      log_info(kPutAwayLog, "kept figures: a run putting away {} stopped for a waiting call, the lock held {:.1f} ms",
               step->table, static_cast<double>(step->held.count()) / 1000);
    }
    pacing.pause_after(t0);
    return true;
  }
  if (runs_++ == 0) all_began_ = t0;
  if (step->table != table_) {
    table_ = step->table;
    rows_ = std::min(rows_, kPutAwayFirstRun);
    began_ = t0;
    table_rows_ = 0;
    log_info(kPutAwayLog, "kept figures: {} put away in the background", table_);
    next_report_ = clock.now() + std::chrono::seconds(5);
  }
  table_rows_ += step->rows;
  if (const auto from = long_hold_logged_from(); from.count() > 0 && step->held >= from) {
    log_info(kPutAwayLog, "kept figures: a run putting away {} held the lock {:.1f} ms (its delete {:.1f} ms, {} rows)",
             table_, static_cast<double>(step->held.count()) / 1000, static_cast<double>(step->made.count()) / 1000,
             step->rows);
  }
  if (step->held > longest_.held) longest_ = *step;
  longest_made_ = std::max(longest_made_, step->made);
  if (step->dropped) {
    log_info(kPutAwayLog, "kept figures: {} gone, {} rows, after {:.1f} s", table_, table_rows_,
             std::chrono::duration<double>(Steady::now() - began_).count());
  } else if (clock.now() >= next_report_) {
    log_info(kPutAwayLog, "kept figures: {} put away, rows {} so far", table_, table_rows_);
    next_report_ = clock.now() + std::chrono::seconds(5);
  }
  // The next run's rows those this run's time per row asks for where that is fewer, else half way
  // to them, its commit counted: a delete by the key's range costs little a row, and the commit
  // that frees its pages then costs most of the run (at a million rows a run of 100,000 rows held
  // the lock 190 ms). A run that took longer than its time is cut to size at once.
  if (step->rows > 0) {
    const double per_row = static_cast<double>(step->held.count()) / static_cast<double>(step->rows);
    const double wanted = static_cast<double>(step_time_.count()) / std::max(per_row, 0.01);
    const double next = wanted < static_cast<double>(rows_) ? wanted : (static_cast<double>(rows_) + wanted) / 2;
    rows_ = std::clamp<std::int64_t>(static_cast<std::int64_t>(next), kPutAwayLeastRun, 100'000);
  }
  pacing.pause_after(t0);
  return true;
}

}  // namespace pos
