#pragma once
// Part of the kept figures' engine, which every figure's entry goes through (the way in:
// kept_tables.hpp, where a figure is declared).
//
// Kept tables of an older form, put away in the background. Dropping a big table walks every one
// of its pages under the store's lock, so the open that makes a kept figure again no longer drops
// its older table: it renames it out of the way (its triggers dropped, since they would follow it,
// and its own indexes dropped, as the new form takes their names), and the new form is made beside
// it. Nothing reads a put-away table. The background builds' runner then deletes its rows a
// bounded run at a time, each run one short write transaction, and drops it once it is empty. A
// kill loses at most the run under way; the next start finds the table by its name and goes on.
// Until then a check of the whole file walks its pages, as it does not walk a dropped table's.
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/store.hpp"

namespace pos {

class Clock;
class RunPacing;

// The name every put-away table begins with; a backup leaves such tables out.
inline constexpr std::string_view kPutAwayPrefix = "kept_put_away_";

// A table of fewer rows than this is dropped at once rather than put away.
inline constexpr std::int64_t kPutAwayFewestRows = 10'000;

// The bound in force: `kPutAwayFewestRows` but while a `PutAwayFewestRowsForTests` lives.
std::int64_t put_away_fewest_rows();

// Sets the bound for a test's small fixture, so its tables are put away as a big shop's are;
// the bound before comes back when it ends.
class PutAwayFewestRowsForTests {
 public:
  explicit PutAwayFewestRowsForTests(std::int64_t rows);
  ~PutAwayFewestRowsForTests();
  PutAwayFewestRowsForTests(const PutAwayFewestRowsForTests&) = delete;
  PutAwayFewestRowsForTests& operator=(const PutAwayFewestRowsForTests&) = delete;

 private:
  std::int64_t before_;
};

bool is_put_away_table(std::string_view name);

// Puts each of `tables` that exists out of the way, in the caller's transaction, so the caller can
// make its new form at once. A table of few rows is dropped (its walk costs less than a rename,
// which reads the whole schema again), and so is a search table (fts5): its rows cannot be taken
// out a run at a time.
StoreResult<void> put_away_kept_tables(Connection& c, std::initializer_list<std::string_view> tables);

// Puts a search table (fts5) out of the way, in the caller's transaction: the shadow table of its
// index's segments, most of its pages, is renamed to a put-away table, which loses its rows a run
// at a time as the others do, and the search itself is dropped with its other tables (its texts,
// their sizes, the segments' keys) over a stand-in of its segments' table holding only the records
// its opening reads (a DROP of the whole index frees every one of its pages under the store's lock:
// seconds at a million sales). A search of few rows, one whose shadow tables cannot be renamed (a connection
// that guards them) or of another module is dropped at once. False when there is no such table.
StoreResult<bool> put_away_search_table(Connection& c, std::string_view table);

// The put-away tables still in the store, in the order they are emptied.
StoreResult<std::vector<std::string>> put_away_tables(Connection& c);

// How a run deletes a put-away table's first ?1 rows: `bound`, where not empty, gives the last of
// them (its key), whose values `del` takes as ?1, ?2, ...; without it `del` takes ?1 as the count.
struct PutAwayDelete {
  std::string bound;
  std::string del;
};
StoreResult<PutAwayDelete> put_away_delete_sql(Connection& c, const std::string& table);

// What one call of `put_away_step` did.
struct PutAwayStep {
  std::string table;                  // the table it worked on, empty when none was left
  std::int64_t rows = 0;              // rows deleted
  bool dropped = false;               // the table was empty and is gone
  bool stopped = false;               // stopped for a waiting call past its time: nothing kept
  std::chrono::microseconds made{0};  // the time the rows' delete took, without the commit
  std::chrono::microseconds held{0};  // the time the transaction held the lock, its commit included
};

// Deletes at most `rows` rows of the first put-away table, or drops it when it is empty, in one
// write transaction under the store's lock. With `sized_for` named, `rows` is for that table: on
// another one (its rows may cost far more each) the run takes at most `kPutAwayFirstRun`. With
// `cut_after`, a delete still going that long after the lock was taken, while a call waits for the
// lock, is stopped and the run rolled back (`stopped`): a row's cost can grow many times over from
// one run to the next (its pages no longer in the cache), and the sale would wait for all of it.
StoreResult<PutAwayStep> put_away_step(Store& s, std::int64_t rows, std::string_view sized_for = {},
                                       std::chrono::microseconds cut_after = {});

// The rows of a table's first run in the background, before its runs are sized by their time.
inline constexpr std::int64_t kPutAwayFirstRun = 100;

// The background builds' runner's share of the put-away: runs sized so each takes about
// `step_time`, paced as the builds' runs (`RunPacing`), and the log's lines (when a
// table's work starts, how far it is every few seconds, when it is gone, and at the end the
// longest run).
class PutAwayRuns {
 public:
  // A run past `cut_after` while a call waits is stopped (`put_away_step`); none when zero.
  explicit PutAwayRuns(std::chrono::microseconds step_time, std::chrono::microseconds cut_after = {})
      : step_time_(step_time), cut_after_(cut_after) {}
  // Whether a put-away table may be left (until a run finds none).
  bool left() const { return left_; }
  // Tables may have been put away since a run found none (a build's last run puts away what it
  // replaces): the next call looks again.
  void look_again() { left_ = true; }
  // One run and the pause after it. False after a store error (logged; the next start goes on).
  bool next(Store& s, const Clock& clock, RunPacing& pacing);

 private:
  std::chrono::microseconds step_time_;
  std::chrono::microseconds cut_after_;
  bool left_ = true;
  bool last_stopped_ = false;
  std::int64_t rows_ = kPutAwayFirstRun;
  std::int64_t runs_ = 0;
  std::string table_;
  std::int64_t table_rows_ = 0;
  PutAwayStep longest_;
  std::chrono::microseconds longest_made_{0};
  std::chrono::steady_clock::time_point all_began_, began_;
  std::chrono::system_clock::time_point next_report_;
};

}  // namespace pos
