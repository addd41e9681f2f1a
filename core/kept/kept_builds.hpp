#pragma once
// Part of the kept figures' engine, which every figure's entry goes through (the way in:
// kept_tables.hpp, where a figure is declared).
//
// Kept figures made in the background. A store opened with kept figures missing, of another
// version or from a restored backup must answer at once, so such a figure is not made while the
// store opens: its tables are made empty (their triggers on), it is registered here at mark 0, and
// a background loop fills it a run of its source table's rowids at a time, each run in one short
// write transaction that commits the run's kept rows with the new mark. Between runs the store's
// lock is given back, so the till sells meanwhile. A kill loses at most the run under way; the
// next start goes on from the committed mark.
//
// Exactly once: the figure's triggers keep every write from the moment the build begins, whatever
// its rowid. A run first deletes what is kept for its rowids, then makes those rows again from
// the documents as the triggers would, so a row written meanwhile is kept once whether the
// triggers or the run reached it last. A figure that sums rows (rather than one kept row per
// document) cannot be deleted by rowid and needs triggers that skip rows past the mark instead.
//
// Reads: while a figure is not whole, a reader takes the kept rows of source rowids up to the
// mark and works out the rest from the documents, as the figure's triggers would, so every answer
// is the one the whole figure gives. The state is read in the reader's own transaction, so the
// mark and the kept rows are of one moment.
//
// Registering a build: add its name and source table to its figure's `builds` in the table of
// core/kept/kept_tables.cpp (a run of its own only where the figure's kind does not make its rows:
// without one, the engine runs the sides that name the build), and its name to the builds' turns there: the till's quick ones
// first, then what the period reports read (before the documents' indexes a sale does not read),
// then the lists' and the rest.
// At open, where the figure used to be filled, empty its tables and call `start_kept_build` instead,
// in the transaction that sets the figure's version, so a later open finds that version and leaves
// the build to go on. Its readers ask `kept_build_state` and, while it is not whole, read as said
// above.
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/kept_seam.hpp"
#include "core/store/store.hpp"

namespace pos {

class Clock;

// A build's state as the store holds it. A figure never registered reads as whole.
struct KeptBuildState {
  std::int64_t mark = 0;  // every source rowid up to this is kept
  bool whole = true;
};

// Which builds of one source take turns (see `advance_kept_builds`). A build goes in a pass only
// with the builds of its source in the same one, and a pass starts once every build listed before
// it is whole.
enum class KeptPass : std::uint8_t {
  // In runs of its own: what every sale's commit reads, whose runs beside others' would come later.
  alone,
  // What a period's summary reads (the sales' facts and the hours summed from them): whole before
  // the rest of their source's builds start, so those do not put off the reports' kept figures.
  summary,
  // With the other builds of its source, after the summary's pass.
  shared,
};

// One kept figure that can be made in the background.
// Rows a build leaves out of its runs and makes after them, a chunk of the documents at a time
// once the runs have passed it (beside the runs still to come) and the rest once they are whole,
// in their table's own key order (`KeptBuild::sorted`). A run goes through the documents in rowid order, and rows keyed in
// another order (a movement's keys by its change and id) fall each on a page of its own: at a
// million sales every row cost a page read and written again into the log at its run's commit.
// Read sorted outside the store's lock, a chunk of the documents at a time, and written in that
// order a slice a step, a page takes the rows of a chunk together.
//
// The rows must be worked out from their document alone, as the build's triggers write them on
// every write (INSERT OR IGNORE, whatever the build's state), and a delete or update must take
// them out by what the document held: a row the triggers wrote is then written again the same, and
// one a chunk read before its document changed is never written, as `changes` tells.
struct KeptSortedRows {
  // A table of the build's own, made with its rows (`kept_sorted_reach_schema`): while it holds
  // its one row (`kept_sorted_begin_sql`) the rows are still to be made, those of the source's
  // rowids past `reach`;
  // `changes` moves at each delete or update of the source's rowids in the chunk under way
  // (`kept_sorted_changed_sql` in those triggers), so a chunk read before one is read again.
  std::string_view reach_table;
  // The rows of the source's rowids in (?1, ?2], in the table's key order, each row's columns as
  // `write_sql` binds them (?1 onwards).
  std::string (*read_sql)() = nullptr;
  // Writes one row: INSERT OR IGNORE or OR REPLACE (a trigger may have written it, the same).
  std::string (*write_sql)() = nullptr;
  // In place of `read_sql`, for rows worked out in code: appends the rows of the source's rowids in
  // (from, to] to `packed` in the table's key order (`kept_sorted_pack_*`), giving their number.
  StoreResult<std::size_t> (*read_rows)(Connection& c, std::int64_t from, std::int64_t to,
                                        std::string& packed) = nullptr;
  // The source's rowids a chunk reads: its rows are held in memory until written. The triggers'
  // `kept_sorted_changed_sql` takes the same.
  std::int64_t chunk_rowids = 500'000;
  // The builds after it in its pass read these rows (the product months a product's sales among
  // the till's fact products): they go no further than the rows written, its runs whole or not.
  bool pass_reads = false;
};

// A row's values for `KeptSortedRows::read_rows`, in the order `write_sql` binds them.
void kept_sorted_pack_integer(std::string& packed, std::int64_t value);
void kept_sorted_pack_text(std::string& packed, std::string_view value);
void kept_sorted_pack_blob(std::string& packed, std::string_view value);
void kept_sorted_pack_null(std::string& packed);

// The reach table's schema ("CREATE TABLE IF NOT EXISTS"), for the build's tables' batch.
std::string kept_sorted_reach_schema(std::string_view reach_table);
// For the open that begins the build over rows it emptied: its sorted rows left to the steps after
// its runs. A build begun without (over rows of a form before, written again in place by its runs)
// writes them in its runs.
std::string kept_sorted_begin_sql(std::string_view reach_table);
// Begins build `name`'s sorted rows where its open has just begun it (at mark 0, not whole).
StoreResult<void> begin_kept_sorted_rows(Connection& c, std::string_view name, std::string_view reach_table);
// For the source's delete and update triggers: the reach's `changes` moved where one of `rowids`
// (the trigger's "old.rowid", "new.rowid") falls in the chunk under way or the one read after it,
// within twice `chunk_rowids` past the reach (no row: nothing). A write behind the reach or past the chunk leaves a chunk read: a till
// paying on its sales while the rows are made would otherwise have every chunk read again.
std::string kept_sorted_changed_sql(std::string_view reach_table, std::int64_t chunk_rowids,
                                    std::initializer_list<std::string_view> rowids);
// Whether the store has the reach table and the triggers `moving` move it as
// `kept_sorted_changed_sql` does for chunks of `chunk_rowids`: where not, an open makes them again
// in place, the rows kept.
StoreResult<bool> kept_sorted_reach_kept(Connection& c, std::string_view reach_table, std::int64_t chunk_rowids,
                                         std::initializer_list<std::string_view> moving);
// Whether the rows are still to be made: the runs leave them out meanwhile.
StoreResult<bool> kept_sorted_rows_left(Connection& c, const KeptSortedRows& sorted);
// How far build `name`'s rows are kept: its state, where its sorted rows are left not whole and
// its mark no further than their reach (the rows of the rowids up to it are written).
StoreResult<KeptBuildState> kept_rows_state(Connection& c, std::string_view name);
// `kept_rows_state` as SQL for a reader: the last source rowid the rows of build `name` hold, its
// `kept_build_reach_sql` no further than the reach of its sorted rows in `reach_table` where they
// are left.
std::string kept_rows_reach_sql(std::string_view name, std::string_view reach_table);

// A chunk of sorted rows read ahead outside the lock (`run_kept_builds` keeps one): the rows of
// build `name` over rowids (from, to], read beside the reach's `changes`, packed; `next` written.
struct KeptSortedChunk {
  std::string name;
  std::int64_t from = 0, to = 0, changes = 0;
  std::string packed;
  std::size_t rows = 0, next = 0, next_at = 0;  // rows, rows written, the packed bytes written
  // The build a chunk is being read for meanwhile, on a thread of the work's own: while named, a
  // whole build whose next chunk neither this one nor `after` is waits and `advance_kept_builds`
  // goes on with the others.
  std::string reading;
  // The chunk after this one (its `from` this one's `to`), read while this one's rows are written:
  // taken up in its place once they are, when nothing changed meanwhile (`changes` the same).
  std::unique_ptr<KeptSortedChunk> after;
  bool after_asked = false;  // the chunk after it is being read, or was
};

// Chunks and steps of these sizes (of rowids, of rows) for a test while one lives.
class KeptSortedSizesForTests {
 public:
  KeptSortedSizesForTests(std::int64_t chunk_rowids, std::size_t step_rows);
  ~KeptSortedSizesForTests();
  KeptSortedSizesForTests(const KeptSortedSizesForTests&) = delete;
  KeptSortedSizesForTests& operator=(const KeptSortedSizesForTests&) = delete;
};

// Reads, on a reader outside the store's lock, the next chunk of the first build with sorted rows
// left whose runs have passed that chunk (or are whole), where neither `chunk` nor the chunk after
// it holds it already; whether it read one (nothing to read: `chunk` left as it is). On `stop` it reads none, or lets go of the one under way (`chunk` emptied). With
// `among`, of the first `among` builds alone, as `advance_kept_builds` takes them.
StoreResult<bool> read_kept_sorted_chunk_ahead(Store& s, KeptSortedChunk& chunk, std::stop_token stop = {},
                                               std::size_t among = std::numeric_limits<std::size_t>::max());
// Reads into `out`, on a reader outside the lock, the chunk after `held` (the next chunk of its
// build, its rows still being written): whether it read one (none when `held` is not its build's
// next chunk any more, when the build has no rows past it, or past it its runs have not gone a
// whole chunk yet).
StoreResult<bool> read_kept_sorted_chunk_after(Store& s, const KeptSortedChunk& held, KeptSortedChunk& out,
                                               std::stop_token stop = {});
struct KeptBuild;
// Looked up on one reader: the build whose chunk `read_kept_sorted_chunk_ahead` would read now (none
// when `chunk` holds it or no sorted rows are left), and, where none is due, whether the chunk after
// `chunk` may be read now (`chunk` its build's next, the runs a chunk past the one after or whole,
// and none asked after it yet).
struct KeptSortedLook {
  const KeptBuild* due = nullptr;
  bool after_ready = false;
};
StoreResult<KeptSortedLook> kept_sorted_chunk_look(Store& s, const KeptSortedChunk& chunk,
                                                   std::size_t among = std::numeric_limits<std::size_t>::max());
// `kept_sorted_chunk_look`'s build due.
StoreResult<const KeptBuild*> kept_sorted_chunk_due(Store& s, const KeptSortedChunk& chunk,
                                                    std::size_t among = std::numeric_limits<std::size_t>::max());

struct KeptBuild {
  std::string_view name;
  std::string_view source;  // the table whose rowids the build walks
  // Makes the kept rows of the source rowids in (from, to], having deleted what is kept for them.
  // Runs inside the step's transaction. None: the sides of the kept figures that name this build,
  // made by their kind (kept_engine.hpp's `run_declared_build`).
  StoreResult<void> (*run)(Connection& c, std::int64_t from, std::int64_t to) = nullptr;
  // Where what has served is dropped after the last run (`left_to_drop`: a drop walks every page it
  // frees, under the store's lock): reads those pages on a reader before it, outside the lock, so
  // the drop finds them in the disk's cache. Called once, when the next run may be the last.
  void (*before_last)(Store& s) = nullptr;
  // What the rows, once whole, leave to drop (what served the reads while they were made), or to
  // make of the rows themselves (the product months' years from their months), in steps of their
  // own after the last run, so no one hold of the lock has both: with `drop` false whether anything
  // is left, with `drop` true the next part of it done (the steps go on while anything is left).
  StoreResult<bool> (*left_to_drop)(Connection& c, bool drop) = nullptr;
  // Which pass of its source it goes in (see `advance_kept_builds`).
  KeptPass pass = KeptPass::shared;
  // Rows made in their key's order after the runs (`KeptSortedRows`), in steps of their own as what
  // is left to drop is: a chunk's once the runs passed it, the last once they are whole.
  const KeptSortedRows* sorted = nullptr;
};

// Every kept figure built in the background, in the order they are made.
const std::vector<KeptBuild>& kept_builds();
// How many of `kept_builds()` come before the documents' indexes a sale's commit does not read:
// the till's product look-ups and what the period reports read.
std::size_t kept_builds_made_first();

// Creates the builds' table where missing.
StoreResult<void> create_kept_builds_table(Connection& c);

// The state of `name`; whole when it was never started.
StoreResult<KeptBuildState> kept_build_state(Connection& c, std::string_view name);

// `start_kept_build` and `kept_build_reach_sql`: core/store/kept_seam.hpp (the store's queue
// counts read them too).
// For a trigger's SQL: `table` emptied and build `name` started over at mark 0 from rows of
// `source` (whole at once when it has none), in the trigger's own write.
std::string restart_kept_build_sql(std::string_view table, std::string_view name, std::string_view source);

// What one call of `advance_kept_builds` did.
struct KeptBuildStep {
  std::string name;                   // the build it advanced, empty when none was left
  std::int64_t mark = 0;              // its mark after the step
  std::int64_t last = 0;              // the source's last rowid when the step ran
  bool whole = false;                 // it became whole in this step
  std::int64_t rows = 0;              // rowids covered by the step
  std::chrono::microseconds made{0};  // the time the run's rows took, without the commit
  std::chrono::microseconds held{0};  // the store's lock held, from its take to the commit's end
  bool dropped = false;               // the step dropped what the whole build left (`left_to_drop`)
  int slices = 0;                     // the slices its rows were made in
  bool gave_way = false;              // a call waited for the lock within the run's time: it ended
                                      // after the slice under way, or with `stopped` at once
  bool stopped = false;               // stopped part way for a waiting call (a drop step: past a
                                      // slice's time), rolled back: nothing kept
};

// The rowids of the next run of each build named (the others' `rows`).
using KeptRunSizes = std::vector<std::pair<std::string, std::int64_t>>;

// How far (in rowids) a build may stand from the first build of its source that is not whole and
// still go in its pass (see `advance_kept_builds`): the documents of the pass's last runs stay in
// the connection's cache (WiderCache) for the others; one far behind (started over) waits.
inline constexpr std::int64_t kKeptPassReach = 100'000;

// Advances a build that is not whole by one run of at most `rows` rowids, in one write
// transaction under the store's lock. `name` is empty when every build is whole; with `among`, of
// the first `among` builds alone. The builds of one source go in a pass, each in runs of its own
// from its own mark: the first one that is not whole (unless `KeptPass::alone`) and the later ones
// of its source in the same pass within `kKeptPassReach` of its mark. Of those the run goes to the
// one furthest behind, never past the mark of one before it (a build summed from another's kept
// rows comes after it), so they go on a few runs apart, and a slice of documents read from the
// disk's cache by the first is in the connection's cache for the rest. A later one goes only once
// the builds before it are a run of its own size ahead (or the first is at the source's end), so
// a cheap build behind a dear one runs seldom and long. `sizes` gives a build's own `rows`. With `cut_after`, the run goes in slices and ends after the
// slice that passes that time (its mark where the slice ended): a run over documents the disk has
// not cached yet can cost a hundred times its rows' usual time, and a sale waits behind it. Each
// slice after the first is sized at the pace seen to a small share of that time, and once another
// take of the lock waits (a sale) the run ends after the slice under way: the sale waits for that
// slice and the commit of what the run made so far, not for the whole run. With `may_stop` (and
// `cut_after`), the run is stopped where it is once a call waits and its transaction rolled back,
// its mark unmoved (`stopped`; `gave_way` too when it was still within `cut_after`): the sale waits
// for the next look and the rollback alone. The caller's next run of the build should not be
// stoppable, so the build goes on.
// A step that drops what a whole build left (`dropped`) has no slices: with `may_stop` and
// `cut_after`, a call that waits once it has held the lock a slice's time stops it, rolled back.
// With `slice_time`, each slice after the first is sized to at most that at the pace seen, in place
// of the share of `cut_after` (a till selling waits for less of one).
// A whole build's sorted rows go a step of a slice at a time from `chunk` when it holds their next
// chunk (read ahead by `read_kept_sorted_chunk_ahead`; a step finding it does not writes nothing);
// without `chunk` a step reads its chunk itself, under the lock, and writes all of it. A chunk held
// of a build whose runs go on a chunk past it is written first, a slice a step, before any run;
// `chunk->after`, once `chunk`'s rows are written, is taken up in its place.
StoreResult<KeptBuildStep> advance_kept_builds(Store& s, std::int64_t rows,
                                               std::size_t among = std::numeric_limits<std::size_t>::max(),
                                               std::chrono::microseconds cut_after = std::chrono::microseconds::zero(),
                                               const KeptRunSizes& sizes = {}, bool may_stop = false,
                                               std::chrono::microseconds slice_time = std::chrono::microseconds::zero(),
                                               KeptSortedChunk* chunk = nullptr);

// The rowids of a build's first run in `run_kept_builds`, before what its rows cost is known.
inline constexpr std::int64_t kFirstKeptRun = 500;

// Runs the builds to the end, a run at a time, logging when the work starts, how far it is every
// few seconds and when it ends (each build with its longest hold of the lock). Each run is sized so
// its rows take about `step_time` (the commit comes on top): long enough that what every run pays
// once (its statements' start, its commit's pages, the marks read and written) is a small part of
// it, short enough that a sale waiting behind one still answers in well under 100 ms; between runs
// the lock is left free as `RunPacing` says. The documents' indexes an
// older store lacks (core/store/document_indexes.hpp), each begun once nobody else has taken the
// store's lock for `index_quiet`: first the one a sale's commit reads, then the builds made first
// (`kept_builds_made_first`), then the other indexes, then the other builds. An index over a large
// table (`index_at_once_rows`, core/kept/background_runs.hpp) is made only on a quiet store: found
// busy, it and those after it wait until the other builds are whole. `made_whole`, when
// given, is told the name of each index made and each build become whole, as it happens. Returns
// when every build is whole, on `stop`, or after a store error (logged; the next start goes on).
void run_kept_builds(Store& s, const Clock& clock, std::stop_token stop,
                     std::chrono::microseconds step_time = std::chrono::milliseconds(20),
                     std::chrono::milliseconds index_quiet = std::chrono::milliseconds(1000),
                     const std::function<void(std::string_view)>& made_whole = {});

// The program's background loop: `run_kept_builds`, then again every `every` until `stop`, so a
// figure started over while the program runs (a business's zone changed) is made again too.
void watch_kept_builds(Store& s, const Clock& clock, std::stop_token stop,
                       std::chrono::milliseconds every = std::chrono::seconds(2));

}  // namespace pos
