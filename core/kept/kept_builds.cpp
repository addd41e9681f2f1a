#include "core/kept/kept_builds.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

#include <fmt/core.h>
#include <fmt/ranges.h>
#include <sqlite3.h>

#include "core/kept/background_runs.hpp"
#include "core/kept/kept_engine.hpp"
#include "core/kept/kept_tables.hpp"
#include "core/kept/kept_put_away.hpp"
#include "core/store/checkpointer.hpp"
#include "core/store/document_indexes.hpp"
#include "core/store/next_document_index.hpp"
#include "core/store/progress_look.hpp"
#include "core/store/sqlite_setup.hpp"
#include "core/util/below_the_till.hpp"
#include "core/util/clock.hpp"
#include "core/util/log.hpp"

namespace pos {
namespace {

constexpr std::string_view kKeptBuildsLog = "kept_builds";

// The calling thread's processor time so far (its own, not the program's), so a build's log says
// what it cost apart from the time it waited for the disk or for other work on a busy machine.
std::chrono::microseconds thread_cpu_time() {
  rusage used{};
  if (getrusage(RUSAGE_THREAD, &used) != 0) return {};
  return std::chrono::seconds(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
         std::chrono::microseconds(used.ru_utime.tv_usec + used.ru_stime.tv_usec);
}

// An index is made in one statement, which holds the store's lock from its start to its end (some
// seconds over a year of a busy till's sales): it is begun once nobody else has taken the lock for
// `quiet` since `since` (the program's start and first answers, the till selling), waiting at most
// `at_most` (`kIndexWaitAtMost`) for that.
constexpr std::chrono::seconds kIndexWaitAtMost{10};
// The longest quiet an index that gave way to a call waits for before it is made again: within
// `kIndexWaitAtMost`, so the wait can still find it.
constexpr std::chrono::milliseconds kLongestIndexQuiet{5000};

enum class Quiet { quiet, waited_long, stopped };

Quiet wait_for_quiet_store(const Store& s, std::stop_token stop, std::chrono::steady_clock::time_point since,
                           std::uint64_t takes, std::chrono::milliseconds quiet,
                           std::chrono::steady_clock::duration at_most = kIndexWaitAtMost) {
  using Steady = std::chrono::steady_clock;
  const auto began = Steady::now();
  auto quiet_since = since;
  while (!stop.stop_requested()) {
    if (const std::uint64_t seen = s.lock_takes(); seen != takes) {
      takes = seen;
      quiet_since = Steady::now();
    }
    const auto now = Steady::now();
    if (now - quiet_since >= quiet) return Quiet::quiet;
    if (now - began >= at_most) return Quiet::waited_long;
    std::this_thread::sleep_for(std::min<Steady::duration>(quiet - (now - quiet_since), std::chrono::milliseconds(50)));
  }
  return Quiet::stopped;
}

}  // namespace

namespace {

// The share of a run its first slice takes when the run is cut by its time.
constexpr std::int64_t kFirstSliceShare = 32;
// While the till sells (the last pause let its calls go first), a run is this share of the rows
// sized for `step_time`: a sale that comes during one waits for the slice under way and then for
// the commit of what the run made so far, which grows with the run (2-3 ms after 20 ms of a million
// sales' facts, beside a sale of under 2 ms alone), so a shop's burst of sales meets short steps.
// Between bursts, the till quiet, the runs are whole again. At a quarter (with the slices below),
// a sale in a burst while the sales list's rows were made at a million sales took 1.8-2.0 ms; at
// an eighth 1.7 (a sixteenth no less), the work beside a till selling every 20 ms 123 s where it
// took 100.
constexpr std::int64_t kSellingRunShare = 8;
// A run is cut once it has taken this many times the time it was sized for: one at the pace its
// size was worked out from is never cut.
constexpr int kCutAfterTimes = 2;
// A slice after the first at most this share of the time a run is cut after, at the pace seen: the
// longest a sale that comes while a run goes waits for the slice under way (the pace a slice
// shows on a loaded machine stretches the next one no further than that share of it). While the
// till sells the runs follow each other, so most sales meet one: 0.6 ms slices, where at 5 ms the
// sale beside the work took twice its time alone (the runs' own time the same either way).
constexpr int kSliceShareOfCut = 64;
// While the till sells, a slice is this share again of that time (0.15 ms): at 0.6 ms the sale in
// a burst while the sales list's rows were made at a million sales took 2.4-2.6 ms, 2.0-2.3 times
// alone, at 0.15 ms 1.7-2.0, the work's time in bursts the same; at 80 us it took 2.1 again.
constexpr int kSellingSliceShare = 4;

}  // namespace

const std::vector<KeptBuild>& kept_builds() {
  static kept::KeptFiguresCached<std::vector<KeptBuild>> builds(kept::builds_in_turn);
  return builds.get();
}

std::size_t kept_builds_made_first() {
  static kept::KeptFiguresCached<std::size_t> first(kept::builds_made_first);
  return first.get();
}

StoreResult<void> create_kept_builds_table(Connection& c) {
  return c.execute_batch(
      "CREATE TABLE IF NOT EXISTS kept_builds (name TEXT PRIMARY KEY, mark INTEGER NOT NULL, whole INTEGER NOT "
      "NULL) WITHOUT ROWID;");
}

StoreResult<KeptBuildState> kept_build_state(Connection& c, std::string_view name) {
  auto st = c.prepare("SELECT mark, whole FROM kept_builds WHERE name = ?1");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, std::string(name)); !b) return std::unexpected(b.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return KeptBuildState{};
  auto mark = st->int64(0);
  if (!mark) return std::unexpected(mark.error());
  auto whole = st->int64(1);
  if (!whole) return std::unexpected(whole.error());
  return KeptBuildState{*mark, *whole != 0};
}

StoreResult<void> start_kept_build(Connection& c, std::string_view name) {
  // Over no rows (a new store) it is whole at once, and the reads take the kept rows from the start.
  std::int64_t whole = 0;
  for (const KeptBuild& build : kept_builds()) {
    if (build.name != name) continue;
    auto last = c.query_int(fmt::format("SELECT coalesce(max(rowid), 0) FROM \"{}\"", build.source));
    if (!last) return std::unexpected(last.error());
    whole = *last == 0 ? 1 : 0;
  }
  auto r = c.execute("INSERT OR REPLACE INTO kept_builds (name, mark, whole) VALUES (?1, 0, ?2)",
                     {std::string(name), whole});
  if (!r) return std::unexpected(r.error());
  return {};
}

namespace {

// A test's size of a chunk in rowids, 0 for each build's own (`KeptSortedRows::chunk_rowids`).
std::atomic<std::int64_t> g_sorted_chunk_rowids{0};
// A step's rows: about a millisecond, so a sale that comes waits little behind one.
std::atomic<std::size_t> g_sorted_step_rows{1'000};

enum : char { kPackedNull = 0, kPackedInteger = 1, kPackedReal = 2, kPackedText = 3, kPackedBlob = 4 };

void pack_bytes(std::string& out, char type, const void* p, std::size_t n) {
  out.push_back(type);
  const auto size = static_cast<std::uint32_t>(n);
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  if (n > 0) out.append(static_cast<const char*>(p), n);
}

void pack_column(std::string& out, sqlite3_stmt* q, int col) {
  switch (sqlite3_column_type(q, col)) {
    case SQLITE_INTEGER:
      kept_sorted_pack_integer(out, sqlite3_column_int64(q, col));
      break;
    case SQLITE_FLOAT: {
      const double v = sqlite3_column_double(q, col);
      out.push_back(kPackedReal);
      out.append(reinterpret_cast<const char*>(&v), sizeof v);
      break;
    }
    case SQLITE_TEXT: {
      const unsigned char* p = sqlite3_column_text(q, col);
      pack_bytes(out, kPackedText, p, static_cast<std::size_t>(sqlite3_column_bytes(q, col)));
      break;
    }
    case SQLITE_BLOB: {
      const void* p = sqlite3_column_blob(q, col);
      pack_bytes(out, kPackedBlob, p, static_cast<std::size_t>(sqlite3_column_bytes(q, col)));
      break;
    }
    default:
      out.push_back(kPackedNull);
  }
}

// Binds the packed row at `at` to ?1 .. ?columns of `q`, `at` moved past it.
void bind_packed_row(const std::string& packed, std::size_t& at, sqlite3_stmt* q, int columns) {
  for (int col = 1; col <= columns; ++col) {
    const char type = packed[at++];
    if (type == kPackedInteger) {
      sqlite3_int64 v = 0;
      std::memcpy(&v, packed.data() + at, sizeof v);
      sqlite3_bind_int64(q, col, v);
      at += sizeof v;
    } else if (type == kPackedReal) {
      double v = 0;
      std::memcpy(&v, packed.data() + at, sizeof v);
      sqlite3_bind_double(q, col, v);
      at += sizeof v;
    } else if (type == kPackedText || type == kPackedBlob) {
      std::uint32_t size = 0;
      std::memcpy(&size, packed.data() + at, sizeof size);
      at += sizeof size;
      const char* p = packed.data() + at;
      if (type == kPackedText) {
        sqlite3_bind_text(q, col, p, static_cast<int>(size), SQLITE_STATIC);
      } else {
        sqlite3_bind_blob(q, col, p, static_cast<int>(size), SQLITE_STATIC);
      }
      at += size;
    } else {
      sqlite3_bind_null(q, col);
    }
  }
}

struct SortedReach {
  std::int64_t reach = 0, changes = 0;
};

// The reach's row, none once the rows are made.
StoreResult<std::optional<SortedReach>> sorted_reach(Connection& c, const KeptSortedRows& sorted) {
  auto st = c.prepare(fmt::format("SELECT reach, changes FROM \"{}\"", sorted.reach_table));
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<SortedReach>();
  auto reach = st->int64(0);
  if (!reach) return std::unexpected(reach.error());
  auto changes = st->int64(1);
  if (!changes) return std::unexpected(changes.error());
  return std::optional<SortedReach>(SortedReach{*reach, *changes});
}

// The source's rowids of a chunk of `build`'s: no wider than its own, as the triggers move
// `changes` for the rowids of a chunk of that size.
std::int64_t sorted_chunk_rowids(const KeptBuild& build) {
  const std::int64_t test_rowids = g_sorted_chunk_rowids.load(std::memory_order_relaxed);
  const std::int64_t rowids = build.sorted->chunk_rowids;
  return test_rowids > 0 ? std::min(test_rowids, rowids) : rowids;
}

// Whether `build`'s next chunk past `at` may be read and written: its runs whole, or past the
// whole chunk (what the runs make of those rowids beside the rows is made, as the rows need).
bool sorted_chunk_ready(const KeptBuild& build, const KeptBuildState& state, const SortedReach& at) {
  return state.whole || state.mark >= at.reach + sorted_chunk_rowids(build);
}

bool holds(const KeptSortedChunk& chunk, const KeptBuild& build, const SortedReach& at) {
  return chunk.name == build.name && chunk.from == at.reach && chunk.changes == at.changes;
}

// Whether `chunk` or the chunk read after it is `build`'s next past `at`.
bool holds_next(const KeptSortedChunk& chunk, const KeptBuild& build, const SortedReach& at) {
  return holds(chunk, build, at) || (chunk.after && holds(*chunk.after, build, at));
}

// `chunk` when it is `build`'s next past `at`, or the chunk read after it, taken up in its place
// now its rows are written; none when neither is (read again ahead).
KeptSortedChunk* take_up(KeptSortedChunk* chunk, const KeptBuild& build, const SortedReach& at) {
  if (!chunk) return nullptr;
  if (holds(*chunk, build, at)) return chunk;
  if (!chunk->after || !holds(*chunk->after, build, at)) return nullptr;
  std::unique_ptr<KeptSortedChunk> next = std::move(chunk->after);
  std::string reading = std::move(chunk->reading);
  *chunk = std::move(*next);
  chunk->reading = std::move(reading);
  return chunk;
}

// The chunk past `at` of `build`'s sorted rows up to its `mark`, read on `c` in the moment `at`
// was read in.
StoreResult<void> read_sorted_chunk(Connection& c, const KeptBuild& build, std::int64_t mark, const SortedReach& at,
                                    KeptSortedChunk& out) {
  out = KeptSortedChunk{};
  out.name = std::string(build.name);
  out.from = at.reach;
  out.to = std::min(mark, at.reach + sorted_chunk_rowids(build));
  out.changes = at.changes;
  if (build.sorted->read_rows) {
    auto rows = build.sorted->read_rows(c, out.from, out.to, out.packed);
    if (!rows) return std::unexpected(rows.error());
    out.rows = *rows;
    return {};
  }
  auto st = c.prepare(build.sorted->read_sql());
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, out.from); !b) return b;
  if (auto b = st->bind(2, out.to); !b) return b;
  sqlite3_stmt* q = st->raw();
  const int columns = sqlite3_column_count(q);
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    for (int col = 0; col < columns; ++col) pack_column(out.packed, q, col);
    ++out.rows;
  }
  return {};
}

}  // namespace

void kept_sorted_pack_integer(std::string& packed, std::int64_t value) {
  packed.push_back(kPackedInteger);
  packed.append(reinterpret_cast<const char*>(&value), sizeof value);
}
void kept_sorted_pack_text(std::string& packed, std::string_view value) {
  pack_bytes(packed, kPackedText, value.data(), value.size());
}
void kept_sorted_pack_blob(std::string& packed, std::string_view value) {
  pack_bytes(packed, kPackedBlob, value.data(), value.size());
}
void kept_sorted_pack_null(std::string& packed) { packed.push_back(kPackedNull); }

KeptSortedSizesForTests::KeptSortedSizesForTests(std::int64_t chunk_rowids, std::size_t step_rows) {
  g_sorted_chunk_rowids = chunk_rowids;
  g_sorted_step_rows = step_rows;
}
KeptSortedSizesForTests::~KeptSortedSizesForTests() {
  g_sorted_chunk_rowids = 0;
  g_sorted_step_rows = 1'000;
}

std::string kept_sorted_reach_schema(std::string_view reach_table) {
  return fmt::format("CREATE TABLE IF NOT EXISTS \"{}\" (reach INTEGER NOT NULL, changes INTEGER NOT NULL);",
                     reach_table);
}

std::string kept_sorted_begin_sql(std::string_view reach_table) {
  return fmt::format("DELETE FROM \"{0}\"; INSERT INTO \"{0}\" (reach, changes) VALUES (0, abs(random() / 2));",
                     reach_table);
}

StoreResult<void> begin_kept_sorted_rows(Connection& c, std::string_view name, std::string_view reach_table) {
  auto state = kept_build_state(c, name);
  if (!state) return std::unexpected(state.error());
  if (state->whole || state->mark != 0) return {};
  return c.execute_batch(kept_sorted_begin_sql(reach_table));
}

namespace {
std::string changed_head(std::string_view reach_table) {
  return fmt::format("UPDATE \"{}\" SET changes = changes + 1 WHERE ", reach_table);
}
// The chunk under way and the one read after it while its rows are written.
std::string changed_span(std::int64_t chunk_rowids) { return fmt::format(" <= reach + {})", 2 * chunk_rowids); }
}  // namespace

std::string kept_sorted_changed_sql(std::string_view reach_table, std::int64_t chunk_rowids,
                                    std::initializer_list<std::string_view> rowids) {
  std::string sql = changed_head(reach_table);
  bool first = true;
  for (const std::string_view rowid : rowids) {
    sql += fmt::format("{}({} > reach AND {}{}", first ? "" : " OR ", rowid, rowid, changed_span(chunk_rowids));
    first = false;
  }
  return sql + ";";
}

StoreResult<bool> kept_sorted_reach_kept(Connection& c, std::string_view reach_table, std::int64_t chunk_rowids,
                                         std::initializer_list<std::string_view> moving) {
  std::string names;
  for (const std::string_view name : moving) names += fmt::format("{}'{}'", names.empty() ? "" : ", ", name);
  auto n = c.query_int(fmt::format("SELECT (SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1) + "
                                   "(SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name IN ({}) AND "
                                   "instr(sql, ?2) > 0 AND instr(sql, ?3) > 0)",
                                   names),
                       {std::string(reach_table), changed_head(reach_table), changed_span(chunk_rowids)});
  if (!n) return std::unexpected(n.error());
  return *n == static_cast<std::int64_t>(moving.size()) + 1;
}

StoreResult<bool> kept_sorted_rows_left(Connection& c, const KeptSortedRows& sorted) {
  auto at = sorted_reach(c, sorted);
  if (!at) return std::unexpected(at.error());
  return at->has_value();
}

StoreResult<KeptBuildState> kept_rows_state(Connection& c, std::string_view name) {
  auto state = kept_build_state(c, name);
  if (!state) return std::unexpected(state.error());
  for (const KeptBuild& build : kept_builds()) {
    if (build.name != name || !build.sorted) continue;
    auto at = sorted_reach(c, *build.sorted);
    if (!at) return std::unexpected(at.error());
    if (*at) return KeptBuildState{std::min(state->mark, (*at)->reach), false};
  }
  return state;
}

std::string kept_rows_reach_sql(std::string_view name, std::string_view reach_table) {
  return fmt::format("min({}, coalesce((SELECT reach FROM \"{}\"), 9223372036854775807))", kept_build_reach_sql(name),
                     reach_table);
}

namespace {

struct SortedDue {
  const KeptBuild* build = nullptr;
  std::int64_t mark = 0;
  SortedReach at;
};

// The first build of `builds` with sorted rows left whose runs have passed its next chunk (or are
// whole), where neither `chunk` nor the chunk after it holds that chunk.
StoreResult<std::optional<SortedDue>> sorted_chunk_due(Connection& c, std::span<const KeptBuild> builds,
                                                       const KeptSortedChunk& chunk) {
  for (const KeptBuild& build : builds) {
    if (!build.sorted) continue;
    auto state = kept_build_state(c, build.name);
    if (!state) return std::unexpected(state.error());
    auto at = sorted_reach(c, *build.sorted);
    if (!at) return std::unexpected(at.error());
    if (!*at || !sorted_chunk_ready(build, *state, **at)) continue;
    if (holds_next(chunk, build, **at)) {
      return std::optional<SortedDue>();
    }
    return std::optional<SortedDue>(SortedDue{&build, state->mark, **at});
  }
  return std::optional<SortedDue>();
}

// `read_sorted_chunk` until `stop`: a chunk takes seconds at a million sales, so the program's quit
// stops it where it is and what it read so far is let go (`out` emptied, none read).
StoreResult<bool> read_sorted_chunk_until(Connection& c, const KeptBuild& build, std::int64_t mark,
                                          const SortedReach& at, KeptSortedChunk& out, std::stop_token stop) {
  const auto stopped = [](void* token) { return static_cast<std::stop_token*>(token)->stop_requested() ? 1 : 0; };
  auto read = [&] {
    const ProgressLook looking(c.handle(), kWaitingCallLookEvery, stopped, &stop);
    return read_sorted_chunk(c, build, mark, at, out);
  }();
  if (!read || stop.stop_requested()) {
    out = KeptSortedChunk{};
    if (stop.stop_requested()) return false;
    return std::unexpected(read.error());
  }
  return true;
}

std::span<const KeptBuild> builds_among(std::size_t among) {
  return std::span(kept_builds()).first(std::min(among, kept_builds().size()));
}

}  // namespace


StoreResult<bool> read_kept_sorted_chunk_ahead(Store& s, KeptSortedChunk& chunk, std::stop_token stop,
                                               std::size_t among) {
  const std::span<const KeptBuild> builds = builds_among(among);
  if (std::ranges::none_of(builds, [](const KeptBuild& b) { return b.sorted != nullptr; })) return false;
  if (stop.stop_requested()) return false;
  // The reach and the rows of one moment (a read's snapshot, or the store's lock where no reader
  // serves): a write after it moves the reach's changes.
  auto reader = read_db(s);
  Connection& c = *reader;
  auto due = sorted_chunk_due(c, builds, chunk);
  if (!due) return std::unexpected(due.error());
  if (!*due) return false;
  return read_sorted_chunk_until(c, *(*due)->build, (*due)->mark, (*due)->at, chunk, stop);
}

namespace {

struct SortedAfter {
  const KeptBuild* build = nullptr;
  std::int64_t mark = 0;
  SortedReach next;  // the reach the chunk after `held` begins at, beside the changes of now
};

// Where `held` is its build's next chunk and the chunk after it may be read now.
StoreResult<std::optional<SortedAfter>> sorted_after_ready(Connection& c, const KeptSortedChunk& held) {
  const auto found = std::ranges::find_if(kept_builds(), [&](const KeptBuild& b) { return b.name == held.name; });
  if (found == kept_builds().end() || !found->sorted) return std::optional<SortedAfter>();
  const KeptBuild& build = *found;
  auto state = kept_build_state(c, build.name);
  if (!state) return std::unexpected(state.error());
  auto at = sorted_reach(c, *build.sorted);
  if (!at) return std::unexpected(at.error());
  if (!*at || !holds(held, build, **at)) return std::optional<SortedAfter>();
  // Read beside the same changes: a write among these rowids after this moment moves them too.
  const SortedReach next{held.to, (*at)->changes};
  if (next.reach >= state->mark || !sorted_chunk_ready(build, *state, next)) return std::optional<SortedAfter>();
  return std::optional<SortedAfter>(SortedAfter{&build, state->mark, next});
}

}  // namespace

StoreResult<KeptSortedLook> kept_sorted_chunk_look(Store& s, const KeptSortedChunk& chunk, std::size_t among) {
  const std::span<const KeptBuild> builds = builds_among(among);
  if (std::ranges::none_of(builds, [](const KeptBuild& b) { return b.sorted != nullptr; })) return KeptSortedLook{};
  auto reader = read_db(s);
  auto due = sorted_chunk_due(*reader, builds, chunk);
  if (!due) return std::unexpected(due.error());
  KeptSortedLook look;
  look.due = *due ? (*due)->build : nullptr;
  if (!look.due && !chunk.name.empty() && !chunk.after && !chunk.after_asked) {
    auto ready = sorted_after_ready(*reader, chunk);
    if (!ready) return std::unexpected(ready.error());
    look.after_ready = ready->has_value();
  }
  return look;
}

StoreResult<const KeptBuild*> kept_sorted_chunk_due(Store& s, const KeptSortedChunk& chunk, std::size_t among) {
  auto look = kept_sorted_chunk_look(s, chunk, among);
  if (!look) return std::unexpected(look.error());
  return look->due;
}

StoreResult<bool> read_kept_sorted_chunk_after(Store& s, const KeptSortedChunk& held, KeptSortedChunk& out,
                                               std::stop_token stop) {
  if (stop.stop_requested()) return false;
  auto reader = read_db(s);
  Connection& c = *reader;
  auto ready = sorted_after_ready(c, held);
  if (!ready) return std::unexpected(ready.error());
  if (!*ready) return false;
  return read_sorted_chunk_until(c, *(*ready)->build, (*ready)->mark, (*ready)->next, out, stop);
}

std::string kept_build_reach_sql(std::string_view name) {
  return fmt::format(
      "coalesce((SELECT CASE WHEN k.whole THEN 9223372036854775807 ELSE k.mark END FROM kept_builds k "
      "WHERE k.name = '{}'), 9223372036854775807)",
      name);
}

std::string restart_kept_build_sql(std::string_view table, std::string_view name, std::string_view source) {
  return fmt::format(
      "DELETE FROM {1};"
      "UPDATE kept_builds SET mark = 0, whole = NOT EXISTS (SELECT 1 FROM {2}) WHERE name = '{0}';"
      "INSERT INTO kept_builds(name, mark, whole) SELECT '{0}', 0, NOT EXISTS (SELECT 1 FROM {2}) "
      "WHERE NOT EXISTS (SELECT 1 FROM kept_builds WHERE name = '{0}');",
      name, table, source);
}

namespace {

// `advance_kept_builds` on the connection it took, at `taken`.
StoreResult<KeptBuildStep> advance_taken(Store& s, Connection& c, std::chrono::steady_clock::time_point taken,
                                         std::uint64_t waits_at_take, std::int64_t rows, std::size_t among,
                                         std::chrono::microseconds cut_after, const KeptRunSizes& sizes,
                                         bool may_stop, std::chrono::microseconds slice_time,
                                         KeptSortedChunk* chunk) {
  const std::vector<KeptBuild>& builds = kept_builds();
  const std::span<const KeptBuild> considered = std::span(builds).first(std::min(among, builds.size()));
  // One step of what a whole build left to drop.
  const auto drop_step = [&](const KeptBuild& build, std::int64_t mark,
                             bool whole = true) -> StoreResult<KeptBuildStep> {
    auto tx = Tx::begin(c);
    if (!tx) return std::unexpected(tx.error());
    const auto t0 = std::chrono::steady_clock::now();
    KeptBuildStep step;
    step.name = std::string(build.name);
    step.mark = step.last = mark;
    step.dropped = true;
    // A drop step has no slices to end at, as a run does: a call that waits once it has held the
    // lock a slice's time stops it, rolled back, so a sale waits no longer behind it than behind a
    // run's slice. The product search's 3,200 moves at 100,000 products held it over half the time
    // while the till sold (1-2 ms a step on a loaded machine, the longest 28 ms): most sales met one.
    const bool stoppable = may_stop && cut_after.count() > 0;
    WaitingCallLook look{s, waits_at_take, taken + cut_after / kSliceShareOfCut};
    // Taken away before the commit, which no look may stop, and on every way out before it.
    std::optional<ProgressLook> looking(std::in_place, c.handle(), kWaitingCallLookEvery,
                                        stoppable ? &stop_for_a_waiting_call : nullptr, &look);
    // Sorted rows before anything left to drop: a slice of the chunk, counted written once the
    // step commits.
    KeptSortedChunk own_chunk;
    std::size_t written_to = 0, written_at = 0;
    bool wrote_chunk = false;
    const auto write_sorted = [&](const SortedReach& at) -> StoreResult<bool> {
      KeptSortedChunk* from = chunk;
      if (!from) {
        if (auto r = read_sorted_chunk(c, build, mark, at, own_chunk); !r) return std::unexpected(r.error());
        from = &own_chunk;
      } else if (!take_up(from, build, at)) {
        // Read before a delete or an update of the documents, or not read yet: read again ahead.
        return true;
      }
      std::size_t end = chunk ? std::min(from->rows, from->next + g_sorted_step_rows.load()) : from->rows;
      auto st = c.prepare(build.sorted->write_sql());
      if (!st) return std::unexpected(st.error());
      sqlite3_stmt* q = st->raw();
      const int columns = sqlite3_bind_parameter_count(q);
      std::size_t at_byte = from->next_at;
      // While the till sells, a step's rows end after a slice's share of the cut (the step after one
      // a sale stopped is not stopped again: the next sale waits for all of it).
      const auto rows_began = std::chrono::steady_clock::now();
      for (std::size_t row = from->next; row < end; ++row) {
        bind_packed_row(from->packed, at_byte, q, columns);
        const int rc = sqlite3_step(q);
        sqlite3_reset(q);
        if (rc != SQLITE_DONE) {
          sqlite3_clear_bindings(q);
          return std::unexpected(c.last_error());
        }
        if (chunk && slice_time.count() > 0 && (row - from->next) % 32 == 31 &&
            std::chrono::steady_clock::now() - rows_began >= slice_time * kSellingSliceShare) {
          end = row + 1;
        }
      }
      sqlite3_clear_bindings(q);
      wrote_chunk = chunk != nullptr;
      written_to = end;
      written_at = at_byte;
      if (end < from->rows) return true;
      // The chunk written: the reach past it, or gone with the last.
      const bool last = whole && from->to >= mark;
      if (auto r = c.execute(last ? fmt::format("DELETE FROM \"{}\"", build.sorted->reach_table)
                                  : fmt::format("UPDATE \"{}\" SET reach = ?1", build.sorted->reach_table),
                             last ? SqlParams{} : SqlParams{from->to});
          !r) {
        return std::unexpected(r.error());
      }
      return true;
    };
    // The reach's read stopped for a waiting call is a stop as any other, not a failure.
    auto sorted_at = build.sorted ? sorted_reach(c, *build.sorted) : StoreResult<std::optional<SortedReach>>();
    auto dropped = !sorted_at             ? StoreResult<bool>(std::unexpected(sorted_at.error()))
                   : *sorted_at           ? write_sorted(**sorted_at)
                   : build.left_to_drop ? build.left_to_drop(c, true)
                                        : StoreResult<bool>(false);
    looking.reset();
    step.made = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    if (!dropped && look.stopped) {
      // Rolled back as the step returns, the transaction left open by a read stopped so.
      step.stopped = true;
      step.held = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - taken);
      return step;
    }
    if (!dropped) return std::unexpected(dropped.error());
    const auto committing = std::chrono::steady_clock::now();
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    if (wrote_chunk) {
      chunk->next = written_to;
      chunk->next_at = written_at;
    }
    step.held = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - taken);
    if (const auto from = long_hold_logged_from(); from.count() > 0 && step.held >= from) {
      log_info(kKeptBuildsLog,
               "kept figure {}: a step apart from its runs held the lock {:.1f} ms (its work {:.1f} ms, its commit "
               "{:.1f} ms)",
               step.name, std::chrono::duration<double, std::milli>(step.held).count(),
               std::chrono::duration<double, std::milli>(step.made).count(),
               std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - committing).count());
    }
    return step;
  };
  // Whether a build of the summary's pass after `at` is not whole yet.
  const auto summary_left_after = [&](const KeptBuild& at) -> StoreResult<bool> {
    for (std::size_t i = static_cast<std::size_t>(&at - considered.data()) + 1; i < considered.size(); ++i) {
      if (considered[i].pass != KeptPass::summary) continue;
      auto later = kept_build_state(c, considered[i].name);
      if (!later) return std::unexpected(later.error());
      if (!later->whole) return true;
    }
    return false;
  };
  // A chunk held of the sorted rows of a build whose runs go on, a chunk past it: written first, a
  // slice a step, so its reading and writing go beside the runs of its pass rather than after
  // them all (the movements' change keys took 26 s once their pass's runs were whole), and the
  // chunk after it can be read meanwhile.
  if (chunk && !chunk->name.empty()) {
    for (const KeptBuild& build : considered) {
      if (build.name != chunk->name || !build.sorted) continue;
      auto state = kept_build_state(c, build.name);
      if (!state) return std::unexpected(state.error());
      auto at = sorted_reach(c, *build.sorted);
      if (!at) return std::unexpected(at.error());
      if (!state->whole && *at && take_up(chunk, build, **at) && chunk->to + sorted_chunk_rowids(build) <= state->mark) {
        return drop_step(build, state->mark, false);
      }
    }
  }
  // A whole build's drops put off for the summary's figures: done once those are whole, or now when
  // no run is left.
  const KeptBuild* put_off = nullptr;
  std::int64_t put_off_mark = 0;
  for (const KeptBuild& first : considered) {
    auto state = kept_build_state(c, first.name);
    if (!state) return std::unexpected(state.error());
    const KeptBuild* chosen = &first;
    if (state->whole) {
      const KeptBuild& build = first;
      if (!build.left_to_drop && !build.sorted) continue;
      // While a chunk is read, a build whose chunk is not held waits for it and the others go on
      // (what it leaves to drop comes after its rows).
      if (build.sorted && chunk && !chunk->reading.empty()) {
        auto at = sorted_reach(c, *build.sorted);
        if (!at) return std::unexpected(at.error());
        if (*at && !holds_next(*chunk, build, **at)) continue;
      }
      auto left = build.sorted ? kept_sorted_rows_left(c, *build.sorted) : StoreResult<bool>(false);
      if (!left) return std::unexpected(left.error());
      if (!*left && build.left_to_drop) left = build.left_to_drop(c, false);
      if (!left) return std::unexpected(left.error());
      if (!*left) continue;
      // The product search's merges after its last run took 16 s beside a till selling every 20 ms,
      // and the summary's figures after it waited for all of them (a year's summary read sale by
      // sale meanwhile, 3 s a time): its drops go after those, which read none of what it left.
      auto summary_left = summary_left_after(build);
      if (!summary_left) return std::unexpected(summary_left.error());
      // Sorted rows are not put off: the builds after them in their pass wait for them.
      if (!*summary_left || build.sorted) return drop_step(build, state->mark);
      if (!put_off) {
        put_off = &build;
        put_off_mark = state->mark;
      }
      continue;
    }
    auto tx = Tx::begin(c);
    if (!tx) return std::unexpected(tx.error());
    // Read inside the transaction: nothing else moves a mark, but the last rowid is of now.
    auto last = c.query_int(fmt::format("SELECT coalesce(max(rowid), 0) FROM \"{}\"", first.source));
    if (!last) return std::unexpected(last.error());
    // Its pass: the run goes to the one furthest behind (the first of those on a tie), each up to
    // the least mark of those before it in the pass.
    std::int64_t cap = *last;
    // The rowids a build of the pass would take in a run of its own (kept within the pass's reach,
    // so one that waits for a run's worth never falls out of the pass for it).
    const auto run_worth = [&](std::string_view name) {
      std::int64_t size = rows;
      for (const auto& [n, wanted] : sizes) {
        if (n == name) size = wanted;
      }
      return std::clamp<std::int64_t>(size, 1, kKeptPassReach / 4);
    };
    if (first.pass != KeptPass::alone) {
      const std::int64_t lead = state->mark;
      // How far a build before others in the pass has its rows, for them: the builds after one
      // whose rows are made after its runs in their order, and read by those after it, go no
      // further than the rows written (`KeptSortedRows::pass_reads`).
      const auto rows_mark = [&](const KeptBuild& b, const KeptBuildState& at) -> StoreResult<std::int64_t> {
        if (!b.sorted || !b.sorted->pass_reads) return at.mark;
        auto rows_at = kept_rows_state(c, b.name);
        if (!rows_at) return std::unexpected(rows_at.error());
        return rows_at->mark;
      };
      // The least mark of the pass so far: one under it is behind every build before it, so
      // the furthest behind yet, and may go up to it.
      auto first_rows = rows_mark(first, *state);
      if (!first_rows) return std::unexpected(first_rows.error());
      std::int64_t ceiling = *first_rows;
      for (std::size_t i = static_cast<std::size_t>(&first - considered.data()) + 1; i < considered.size(); ++i) {
        const KeptBuild& other = considered[i];
        if (other.source != first.source || other.pass != first.pass) continue;
        auto at = kept_build_state(c, other.name);
        if (!at) return std::unexpected(at.error());
        if (at->whole || at->mark < lead - kKeptPassReach || at->mark > lead + kKeptPassReach) continue;
        // One close behind waits until a run of its own size is left to it (or the lead is at the
        // end): a run pays its commit, its pause and the sync of its pages whatever its rows, and a
        // cheap build that followed every run of a dear one (the tax days behind the product
        // months: 7,446 runs of 1 ms at a million sales) paid those costs for a few rows each time.
        if (at->mark < ceiling && (ceiling - at->mark >= run_worth(other.name) || lead >= *last)) {
          chosen = &other;
          state = at;
          cap = ceiling;
        }
        auto other_rows = rows_mark(other, *at);
        if (!other_rows) return std::unexpected(other_rows.error());
        ceiling = std::min(ceiling, *other_rows);
      }
    }
    const KeptBuild& build = *chosen;
    for (const auto& [name, size] : sizes) {
      if (name == build.name) rows = size;
    }
    KeptBuildStep step;
    step.name = std::string(build.name);
    step.last = *last;
    const std::int64_t to = std::min(state->mark + std::max<std::int64_t>(rows, 1), cap);
    std::int64_t reached = state->mark;
    if (to > state->mark) {
      // Begun again from its first document (emptied): its sorted rows from the first again, with
      // changes no chunk read before was read beside.
      if (build.sorted && state->mark == 0) {
        if (auto r = c.execute(fmt::format("UPDATE \"{}\" SET reach = 0, changes = abs(random() / 2)",
                                           build.sorted->reach_table));
            !r) {
          return std::unexpected(r.error());
        }
      }
      const auto t0 = std::chrono::steady_clock::now();
      // A first slice small enough that even at a hundred times the usual cost a row it stays
      // near the time; then, at the pace it showed, half of what the time left allows, so a run at
      // the usual pace takes two slices and a slow one ends once past its time.
      std::int64_t slice = cut_after.count() > 0 ? std::max<std::int64_t>((to - reached) / kFirstSliceShare, 8)
                                                 : to - reached;
      // A stopped statement rolls the whole transaction back (SQLite's rule for an interrupted write).
      // A run that may stop gives the lock back as soon as a call waits, its rows rolled back: the
      // sale then waits for a look and the rollback, not for the slice under way and the commit of
      // the run so far, which writes every page the run touched into the log (at 100,000 sales a
      // sale in the till's product months' phase waited 0.46-0.49 ms for the lock, given back so
      // 0.16-0.17 ms; the work beside a sale every 20 ms took up to a tenth longer, 72.7-80.8 s
      // against 69.6-74.3 s). The next run, which may not stop, keeps its rows, so the build goes on
      // whatever the till does.
      WaitingCallLook look{s, waits_at_take, taken};
      // Within its time, the run was of the right size: it gave way.
      const auto stop_here = [&] {
        step.mark = state->mark;
        step.stopped = true;
        step.made = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
        step.gave_way = step.made < cut_after;
        step.held = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - taken);
        if (const auto from = long_hold_logged_from(); from.count() > 0 && step.held >= from) {
          log_info(kKeptBuildsLog, "kept figure {}: a run stopped for a waiting call, the lock held {:.1f} ms",
                   step.name, std::chrono::duration<double, std::milli>(step.held).count());
        }
        return step;
      };
      while (reached < to) {
        const std::int64_t next = std::min(reached + slice, to);
        auto ran = [&] {
          const ProgressLook looking(c.handle(), kWaitingCallLookEvery,
                                     may_stop && cut_after.count() > 0 ? &stop_for_a_waiting_call : nullptr, &look);
          return build.run ? build.run(c, reached, next) : kept::run_declared_build(c, build.name, reached, next);
        }();
        // A read stopped so leaves the transaction open: it is rolled back as the step returns.
        if (!ran && look.stopped) return stop_here();
        if (!ran) return std::unexpected(ran.error());
        reached = next;
        ++step.slices;
        step.made = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
        if (step.made >= cut_after) break;
        // A sale waits (come since the last look): a run that may stop gives its rows back, one that
        // may not commits what it made so far; either way the sale goes first.
        if (s.lock_waits() != waits_at_take) {
          if (may_stop && cut_after.count() > 0) return stop_here();
          step.gave_way = true;
          break;
        }
        const double per_row = static_cast<double>(std::max<std::int64_t>(step.made.count(), 1)) /
                               static_cast<double>(reached - state->mark);
        const double affordable = static_cast<double>((cut_after - step.made).count()) / per_row;
        const double share =
            static_cast<double>(slice_time.count() > 0 ? slice_time.count() : cut_after.count() / kSliceShareOfCut) /
            per_row;
        slice = std::max<std::int64_t>(static_cast<std::int64_t>(std::min(affordable / 2, share)), 8);
      }
    }
    step.mark = std::max(reached, state->mark);
    step.rows = step.mark - state->mark;
    // Rows written after this step are kept by the triggers alone.
    step.whole = step.mark >= *last;
    if (auto r = c.execute("UPDATE kept_builds SET mark = ?2, whole = ?3 WHERE name = ?1",
                           {step.name, step.mark, static_cast<std::int64_t>(step.whole)});
        !r) {
      return std::unexpected(r.error());
    }
    const auto committing = std::chrono::steady_clock::now();
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    step.held = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - taken);
    if (const auto from = long_hold_logged_from(); from.count() > 0 && step.held >= from) {
      log_info(kKeptBuildsLog,
               "kept figure {}: a run held the lock {:.1f} ms (its rows {:.1f} ms in {} slices, {} rows{}; its commit "
               "{:.1f} ms)",
               step.name, std::chrono::duration<double, std::milli>(step.held).count(),
               std::chrono::duration<double, std::milli>(step.made).count(), step.slices, step.rows,
               step.gave_way ? ", given way to a call" : "",
               std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - committing).count());
    }
    return step;
  }
  if (put_off) return drop_step(*put_off, put_off_mark);
  return KeptBuildStep{};
}

}  // namespace

StoreResult<KeptBuildStep> advance_kept_builds(Store& s, std::int64_t rows, std::size_t among,
                                               std::chrono::microseconds cut_after, const KeptRunSizes& sizes,
                                               bool may_stop, std::chrono::microseconds slice_time,
                                               KeptSortedChunk* chunk) {
  auto conn = lock_db(s);
  const auto taken = std::chrono::steady_clock::now();
  // Each take of the lock counted from here on waits for this run.
  const std::uint64_t waits_at_take = s.lock_waits();
  Connection& c = *conn;
  const UnsyncedRun unsynced(c);
  // A step deletes and drops only rows worked out from documents the store still holds: without
  // SQLite's secure delete, which wrote over every page a drop freed (the documents' figures index,
  // 7,250 pages at a million sales, held the lock 176 ms where 36 ms read them).
  return with_fast_secure_delete(c, [&] {
    return advance_taken(s, c, taken, waits_at_take, rows, among, cut_after, sizes, may_stop, slice_time, chunk);
  });
}

void run_kept_builds(Store& s, const Clock& clock, std::stop_token stop, std::chrono::microseconds step_time,
                     std::chrono::milliseconds index_quiet, const std::function<void(std::string_view)>& made_whole) {
  using Steady = std::chrono::steady_clock;
  // What is logged of each build under way, from its first run on: the builds of a pass take turns.
  struct BuildLog {
    Steady::time_point began;
    std::chrono::microseconds processor{0};  // its own runs'
    std::chrono::microseconds runs_time{0};  // its own runs' holds of the lock
    std::chrono::microseconds longest{0};    // its longest hold of the lock: what a sale beside it waits at most
    std::chrono::microseconds log_waited{0};
    std::int64_t runs = 0;
    std::int64_t rows = kFirstKeptRun;  // its next run's rowids
    TimePoint next_report;
    bool read_before_last = false;  // its last run's drops read beforehand
  };
  std::map<std::string, BuildLog, std::less<>> under_way;
  KeptSortedChunk sorted_chunk;
  // A chunk being read: the reading thread's own until it is done.
  struct ChunkRead {
    KeptSortedChunk chunk;
    bool after = false;  // the chunk after the one held
    Steady::time_point began = Steady::now();
    std::future<StoreResult<bool>> done;
  };
  std::unique_ptr<ChunkRead> reading;
  // `read` started on a thread of its own for `name`'s chunk; false when no thread was to be had.
  // The thread runs below the till's (a sale beside a chunk read took 5.3 ms at the median where
  // 3.6 ms beside the work alone), and goes when the chunk is read.
  const auto read_apart = [&](auto read, std::string_view name) {
    try {
      reading->done = std::async(std::launch::async, [read = std::move(read)]() mutable {
        below_the_till();
        return read();
      });
    } catch (const std::system_error&) {
      return false;
    }
    sorted_chunk.reading = std::string(name);
    return true;
  };
  // The chunk after the one held read on a thread of its own while its rows are written.
  const auto start_after = [&] {
    sorted_chunk.after_asked = true;
    reading = std::make_unique<ChunkRead>();
    reading->after = true;
    KeptSortedChunk held;
    held.name = sorted_chunk.name;
    held.from = sorted_chunk.from;
    held.to = sorted_chunk.to;
    held.changes = sorted_chunk.changes;
    auto read = [&s, &r = *reading, held = std::move(held), stop] {
      return read_kept_sorted_chunk_after(s, held, r.chunk, stop);
    };
    if (!read_apart(std::move(read), sorted_chunk.name)) reading.reset();  // no thread: read once this one is written
  };
  // The chunk read taken as the one to write, or as the one after it (none read: the one held
  // stays); false after an error.
  const auto take_read = [&] {
    auto read = reading->done.get();
    const std::unique_ptr<ChunkRead> r = std::move(reading);
    sorted_chunk.reading.clear();
    if (!read) {
      log_error(kKeptBuildsLog, "kept figures: the background work stopped ({}); the next start goes on",
                read.error().text);
      return false;
    }
    if (!*read) return true;
    if (r->after && (r->chunk.name != sorted_chunk.name || r->chunk.from != sorted_chunk.to)) return true;
    log_info(kKeptBuildsLog,
             "kept figure {}: rows of rowids {} to {} read in their order{}, {} rows in {:.2f} s ({:.1f} MB)",
             r->chunk.name, r->chunk.from + 1, r->chunk.to, r->after ? " while those before were written" : "",
             r->chunk.rows, std::chrono::duration<double>(Steady::now() - r->began).count(),
             static_cast<double>(r->chunk.packed.size()) / 1e6);
    if (r->after) {
      sorted_chunk.after = std::make_unique<KeptSortedChunk>(std::move(r->chunk));
    } else {
      sorted_chunk = std::move(r->chunk);
    }
    return true;
  };
  auto all_began = Steady::now();
  std::int64_t steps = 0;
  // The older forms' rows put away a run at a time beside the builds' runs, so the pages they free
  // take the builds' rows.
  PutAwayRuns put_away(step_time, kCutAfterTimes * step_time);
  RunPacing pacing(s, stop);
  // The documents' indexes an older store lacks, one to a transaction (core/store/document_indexes.hpp),
  // once the figures the period reports read are made (the reads the kept figures leave to the
  // documents meanwhile walk them).
  auto lacking = [&] { return document_indexes_left(*lock_db(s)); }();
  if (!lacking) {
    log_error(kKeptBuildsLog, "document indexes: the background work stopped ({}); the next start goes on",
              lacking.error().text);
    return;
  }
  // Taken at the first index or after the first run (a loop with nothing to do takes none).
  std::optional<WiderCache> wider;
  // The work's first run: the wider cache, and the log's file grown ahead to its limit, which the
  // work's runs reach within seconds on a large store.
  auto work_begins = [&] {
    if (wider) return;
    wider.emplace(s, stop);
    if (Checkpointer* c = s.checkpointer()) c->grow_ahead_to_limit();
  };
  auto built_at = Steady::now();
  std::uint64_t takes = s.lock_takes();
  std::size_t next_index = 0;
  // The quiet a large index waits for, longer after each time it gave way to a call.
  std::chrono::milliseconds wanted_quiet = index_quiet;
  // Makes the lacking indexes in order; false on `stop` or an error. One over a large table
  // (`index_at_once_rows`) is made only once nobody else has taken the lock for `index_quiet`: a
  // sale that came while it is made would wait for all of it. While builds are left (`builds_whole`
  // false) and the store is not quiet now, it and the indexes after it wait until the builds are
  // whole, which go on meanwhile; then it waits for the quiet `kIndexWaitAtMost` at a time, and is
  // left to the loop's next round when none came. One over a smaller table takes about a run's
  // time: it waits no longer for a quiet than a run is cut after (a till selling all day never
  // gives one, and each such index cost the work ten seconds), is made whether the quiet came or
  // not, and is paced as a run is.
  const auto make_indexes = [&](bool builds_whole) {
    if (builds_whole) {
      // The runs' own takes are no one else's.
      built_at = Steady::now();
      takes = s.lock_takes();
    }
    for (; next_index < lacking->size() && !stop.stop_requested(); ++next_index) {
      const std::uint64_t takes_before_look = s.lock_takes();
      auto next = [&] { return next_document_index(*lock_db(s)); }();
      if (!next) {
        log_error(kKeptBuildsLog, "document indexes: the background work stopped ({}); the next start goes on",
                  next.error().text);
        return false;
      }
      if (!*next) {
        next_index = lacking->size();
        return true;
      }
      if (s.lock_takes() == takes_before_look + 1 && takes == takes_before_look) takes = s.lock_takes();
      const bool large = (*next)->rows > index_at_once_rows();
      Quiet quiet = Quiet::quiet;
      for (;;) {
        const Steady::duration at_most = !large             ? Steady::duration(kCutAfterTimes * step_time)
                                         : builds_whole     ? Steady::duration(kIndexWaitAtMost)
                                                            : Steady::duration::zero();
        quiet = wait_for_quiet_store(s, stop, built_at, takes, large ? wanted_quiet : index_quiet, at_most);
        if (quiet != Quiet::quiet || !large) break;
        // No new take for a while is no quiet store while one take still holds the lock (a sale
        // whose commit the disk holds up): a take of its own finds that out.
        const std::uint64_t waits = s.lock_waits();
        { const auto look = lock_db(s); }
        if (s.lock_waits() == waits) {
          takes = s.lock_takes();
          break;
        }
        built_at = Steady::now();
        takes = s.lock_takes();
      }
      if (quiet == Quiet::waited_long && large && !builds_whole) {
        log_info(kKeptBuildsLog, "document index {}: left for an idle till after the figures ({} rows)", (*next)->name,
                 (*next)->rows);
        return true;
      }
      if (quiet == Quiet::stopped) return false;
      if (quiet == Quiet::waited_long && large) return true;
      if (!wider) {
        work_begins();
        takes = s.lock_takes();  // its own take of the lock is no one else's
      }
      // An index is one transaction: its pages go into the log whole, so it begins on a log put back.
      const auto waiting = Steady::now();
      if (Checkpointer* c = s.checkpointer(); c && !c->wait_for_log_room(stop)) return false;
      const auto t0 = Steady::now();
      const std::uint64_t takes_before = s.lock_takes();
      // A large one gives way to a sale that comes while it is made (the quiet was no promise of
      // the till's next call): rolled back, it waits for a longer quiet, so a till that sells in
      // bursts leaves it for its idle time. Small ones that come together go in one transaction
      // while their time keeps within a run's: one change of the schema, one preparing again of
      // the writer's statements after it.
      StoreResult<std::vector<std::string>> made = std::vector<std::string>();
      if (large) {
        auto tried = make_next_document_index_giving_way(s);
        if (tried && tried->gave_way) {
          wanted_quiet = std::min(2 * wanted_quiet, kLongestIndexQuiet);
          log_info(kKeptBuildsLog,
                   "document index {}: given way to a call after {:.1f} ms, made again after {:.1f} s of quiet",
                   (*next)->name, std::chrono::duration<double, std::milli>(Steady::now() - t0).count(),
                   std::chrono::duration<double>(wanted_quiet).count());
          built_at = Steady::now();
          takes = s.lock_takes();
          --next_index;  // the same index again
          continue;
        }
        made = tried ? StoreResult<std::vector<std::string>>(std::move(tried->names))
                     : std::unexpected(tried.error());
        wanted_quiet = index_quiet;
      } else {
        made = make_next_document_indexes(s, index_at_once_rows(), step_time);
      }
      if (!made) {
        log_error(kKeptBuildsLog, "document indexes: the background work stopped ({}); the next start goes on",
                  made.error().text);
        return false;
      }
      if (made->empty()) {
        next_index = lacking->size();
        return true;
      }
      const auto now = Steady::now();
      if (made->size() == 1) {
        log_info(kKeptBuildsLog,
                 "document index {}: made in the background in {:.1f} s ({:.1f} s waiting for the log before)",
                 made->front(), std::chrono::duration<double>(now - t0).count(),
                 std::chrono::duration<double>(t0 - waiting).count());
      } else {
        log_info(kKeptBuildsLog,
                 "document indexes {}: made in the background in one step of {:.1f} s ({:.1f} s waiting for the log "
                 "before)",
                 fmt::join(*made, ", "), std::chrono::duration<double>(now - t0).count(),
                 std::chrono::duration<double>(t0 - waiting).count());
      }
      // Nobody else took the lock while the index was made (only this one take of it): the store
      // is as quiet as it was before, and the next index waits for no new quiet time.
      if (const std::uint64_t seen = s.lock_takes(); seen != takes_before + 1 || seen != takes + 1) built_at = now;
      takes = s.lock_takes();
      for (const std::string& name : *made) {
        if (made_whole) made_whole(name);
      }
      // The loop's step counts the first.
      next_index += made->size() - 1;
      if (!large) {
        pacing.pause_after(t0);
      } else {
        const std::uint64_t before = s.lock_takes();
        const int own = prepare_statements_in_pause(s, stop);
        // Its own takes of the lock are no one else's.
        if (takes == before && s.lock_takes() == before + static_cast<std::uint64_t>(own)) takes = s.lock_takes();
      }
    }
    return !stop.stop_requested();
  };
  // A whole build's drops of what served while it was made, one line for the steps they took.
  struct Drops {
    std::string name;
    int steps = 0;
    int stopped = 0;  // steps stopped for a waiting call, kept nothing
    std::chrono::microseconds longest{0}, held{0};
  } drops;
  const auto log_drops = [&] {
    if (drops.steps == 0) return;
    log_info(kKeptBuildsLog,
             "kept figure {}: its steps apart from its runs (what served while it was made dropped, or its rows "
             "made from its others or in their own order) in {} step{}, the lock held at most {:.1f} ms "
             "({:.1f} ms in all; {} stopped for a waiting call)",
             drops.name, drops.steps, drops.steps == 1 ? "" : "s",
             std::chrono::duration<double, std::milli>(drops.longest).count(),
             std::chrono::duration<double, std::milli>(drops.held).count(), drops.stopped);
    drops = Drops{};
  };
  // Runs the first `among` builds to the end (and the older forms' put-away with them when
  // `with_put_away`); false on `stop` or an error.
  const auto run_builds = [&](std::size_t among, bool with_put_away) {
    bool builds_left = true;
    bool last_stopped = false;
    while (!stop.stop_requested() && (builds_left || (with_put_away && put_away.left()))) {
      if (with_put_away && put_away.left() && !put_away.next(s, clock, pacing)) return false;
      if (!builds_left) continue;
      KeptRunSizes sizes;
      const bool selling = pacing.yielded();
      for (const auto& [name, log] : under_way) {
        sizes.emplace_back(name, selling ? std::max<std::int64_t>(log.rows / kSellingRunShare, 16) : log.rows);
      }
      // A build's next chunk of sorted rows, read outside the lock: on a thread of its own while the
      // work goes on with the other builds, or here for one the builds after it in its pass wait
      // for (`pass_reads`: nothing else would go on). A chunk takes 1-3 s at a million sales, and
      // the movements' texts and search waited for ten of them. The chunk after the one held is
      // read while its rows are written, so the next is there once they are.
      if (reading && reading->done.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
          !take_read()) {
        return false;
      }
      // What is due, and whether the chunk after the one held may be read, from one read.
      auto look = kept_sorted_chunk_look(s, sorted_chunk, among);
      if (!look) {
        log_error(kKeptBuildsLog, "kept figures: the background work stopped ({}); the next start goes on",
                  look.error().text);
        return false;
      }
      const KeptBuild* const due = look->due;
      if (due && reading && due->sorted->pass_reads) {
        // Its chunk is being read: the builds after it wait for its rows, and so does this.
        reading->done.wait();
        if (!take_read()) return false;
        continue;
      }
      if (due && !reading) {
        sorted_chunk.after.reset();
        reading = std::make_unique<ChunkRead>();
        const auto read = [&s, &r = *reading, stop, among] { return read_kept_sorted_chunk_ahead(s, r.chunk, stop, among); };
        bool apart = !due->sorted->pass_reads;
        if (apart && !read_apart(read, due->name)) apart = false;
        if (!apart) {
          reading->done = std::async(std::launch::deferred, read);
          if (!take_read()) return false;
        }
      } else if (!reading && look->after_ready) {
        // Once the runs are a chunk past the one after (it is read once, whatever it finds).
        start_after();
      }
      const auto t0 = Steady::now();
      const auto cpu0 = thread_cpu_time();
      const std::chrono::microseconds cut_after = kCutAfterTimes * step_time;
      auto step = advance_kept_builds(s, selling ? kFirstKeptRun / kSellingRunShare : kFirstKeptRun, among, cut_after,
                                      sizes, !last_stopped,
                                      selling ? cut_after / kSliceShareOfCut / kSellingSliceShare
                                              : std::chrono::microseconds::zero(),
                                      &sorted_chunk);
      if (!step) {
        log_error(kKeptBuildsLog, "kept figures: the background work stopped ({}); the next start goes on",
                  step.error().text);
        return false;
      }
      if (step->name.empty()) {
        // Nothing else to go on with while a chunk is read: its rows are all that is left.
        if (reading) {
          reading->done.wait();
          continue;
        }
        builds_left = false;
        continue;
      }
      ++steps;
      work_begins();
      if (Checkpointer* c = s.checkpointer()) c->write_out_log();
      last_stopped = step->stopped;
      if (step->dropped) {
        // What it dropped may have been put away.
        put_away.look_again();
        if (drops.name != step->name) log_drops();
        drops.name = step->name;
        ++drops.steps;
        drops.longest = std::max(drops.longest, step->held);
        drops.held += step->held;
        if (step->stopped) ++drops.stopped;
        pacing.pause_after(t0);
        continue;
      }
      log_drops();
      auto found = under_way.find(step->name);
      if (found == under_way.end()) {
        found = under_way.emplace(step->name, BuildLog{}).first;
        found->second.began = t0;
        found->second.next_report = clock.now() + std::chrono::seconds(5);
        log_info(kKeptBuildsLog, "kept figure {}: made in the background, rows {} of {}", step->name,
                 step->mark - step->rows, step->last);
      }
      BuildLog& log = found->second;
      log.processor += thread_cpu_time() - cpu0;
      log.runs_time += step->held;
      log.longest = std::max(log.longest, step->held);
      ++log.runs;
      // A run stopped for a waiting sale kept nothing: the build's next runs to its end, smaller
      // when this one had gone on past its time (rows the disk held up); one that gave the lock
      // back within its time was of the right size.
      if (step->stopped) {
        if (!step->gave_way) log.rows = std::max<std::int64_t>(log.rows / 2, 16);
        pacing.pause_after(t0);
        continue;
      }
      // Each run's rows about `step_time` long, whatever a row costs: the till waits at most one run.
      // A run that took longer is cut to size at once, one that took less grows halfway. Each build
      // sizes its own: a build starts from the first run's size, never from the size another's
      // (perhaps far cheaper) rows grew to.
      if (!step->whole && step->rows > 0) {
        const double per_row = static_cast<double>(step->made.count()) / static_cast<double>(step->rows);
        const double wanted = static_cast<double>(step_time.count()) / std::max(per_row, 0.01);
        const double next =
            wanted < static_cast<double>(log.rows) ? wanted : (static_cast<double>(log.rows) + wanted) / 2;
        log.rows = std::clamp<std::int64_t>(static_cast<std::int64_t>(next), 16, 100'000);
      }
      if (!step->whole && step->last - step->mark <= log.rows && !log.read_before_last) {
        log.read_before_last = true;
        for (const KeptBuild& build : kept_builds()) {
          if (build.name == step->name && build.before_last) build.before_last(s);
        }
      }
      const auto log_waited = pacing.log_waited();
      pacing.pause_after(t0, selling);
      log.log_waited += pacing.log_waited() - log_waited;
      if (step->whole) {
        put_away.look_again();
        log_info(kKeptBuildsLog,
                 "kept figure {}: whole, rows {} of {}, after {:.1f} s (processor {:.1f} s) in {} runs, the longest {:.1f} ms, "
                 "{:.1f} s waiting for the log; its own runs {:.1f} s",
                 step->name, step->mark, step->last, std::chrono::duration<double>(Steady::now() - log.began).count(),
                 std::chrono::duration<double>(log.processor).count(), log.runs,
                 std::chrono::duration<double, std::milli>(log.longest).count(),
                 std::chrono::duration<double>(log.log_waited).count(),
                 std::chrono::duration<double>(log.runs_time).count());
        under_way.erase(found);
        if (made_whole) made_whole(step->name);
      } else if (clock.now() >= log.next_report) {
        log_info(kKeptBuildsLog, "kept figure {}: rows {} of {}", step->name, step->mark, step->last);
        log.next_report = clock.now() + std::chrono::seconds(5);
      }
    }
    return !stop.stop_requested();
  };
  const bool ran = run_builds(kept_builds_made_first(), false) && make_indexes(false) &&
                   run_builds(kept_builds().size(), true) && make_indexes(true);
  log_drops();
  if (!ran) return;
  if (steps > 0) {
    log_info(kKeptBuildsLog, "kept figures: all whole after {:.1f} s (the lock left to others {:.1f} s, {:.1f} s waiting "
             "for the runs' pages, {:.1f} s for the log){}",
             std::chrono::duration<double>(Steady::now() - all_began).count(),
             std::chrono::duration<double>(pacing.let_through()).count(),
             std::chrono::duration<double>(pacing.pages_waited()).count(),
             std::chrono::duration<double>(pacing.log_waited()).count(),
             next_index < lacking->size() ? ", the documents' indexes left for a quiet store" : "");
  }
}

void watch_kept_builds(Store& s, const Clock& clock, std::stop_token stop, std::chrono::milliseconds every) {
  std::mutex m;
  std::condition_variable_any woken;
  // A fresh process: the till's first sale would prepare them at its steps.
  (void)prepare_sale_statements_ahead(s, stop);
  while (!stop.stop_requested()) {
    run_kept_builds(s, clock, stop);
    std::unique_lock lock(m);
    woken.wait_for(lock, stop, every, [] { return false; });
  }
}

}  // namespace pos
