#pragma once
// A till sale's kept figures worked out just after its commit, not inside it.
//
// The figures a sale's documents feed (its facts, list row, cash lines, keys, its movements' keys,
// texts and figures) are kept by the AFTER INSERT triggers of the documents' tables. Inside a sale
// they stand aside: the sale's transaction writes its documents and, for each, one row of
// `kept_later` naming it. Straight after the commit, and before anything else takes the store's
// lock, the triggers' work runs for those rows in a transaction of its own and the rows go. The
// work is the triggers' own to the letter, in their order: temporary copies of them, on the
// writer's connection, fire on an insert into a view of the document table.
//
// So no answer ever reads documents without their figures: every take of the store's lock does
// the work first, and a read on a reader whose snapshot still holds a row of `kept_later` waits
// for it and begins again. A crash between the two transactions leaves the rows: the next open
// does their work before anything else. The second commit does not wait for the disk (lost, its
// rows are still there; the till's next commit writes it out).
//
// A trigger is left in the sale's transaction when another part compares its whole text with a
// form of its own, and every insert trigger of a table stays there when one of them is not of the
// shape copied here.
//
// Of the update triggers, those named in `kKeptLaterUpdates` are left for later too: each a single
// UPDATE whose values come from the row's new state alone (no `old.`), so that doing it once with
// the row as it stands after the sale leaves what each of its firings in the sale left. Its
// condition is tested in the sale (it reads the row before and after); the note names the trigger.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/store/store.hpp"

struct sqlite3;

namespace pos {

// The document tables whose insert triggers a sale leaves for later.
inline constexpr std::string_view kKeptLaterTables[] = {"cloud_transactions", "cloud_stock_adjustments",
                                                        "cloud_product_inventory"};

// The update triggers left for later, on their tables, when of the shape above: the products' stock
// figures in their list rows, which every sale's stock write fires.
struct KeptLaterUpdate {
  std::string_view table;
  std::string_view trigger;
};
inline constexpr KeptLaterUpdate kKeptLaterUpdates[] = {{"cloud_products", "product_list_rows_stock"}};

// `pos_kept_later()`: 1 while this thread writes a sale whose kept work is left for later.
int register_kept_later_function(sqlite3* db);

// Leaves the kept work of what this thread writes for later, while it lives. Made under the store's
// lock (`c` its connection) before the write's transaction begins; the transaction must end (commit
// or roll back) before it goes. Writes as before, the triggers in the transaction, where the store
// cannot leave it (no table to note the rows in, or the work failed once).
class KeptWorkLater {
 public:
  KeptWorkLater(Store& s, Connection& c);
  ~KeptWorkLater();
  KeptWorkLater(const KeptWorkLater&) = delete;
  KeptWorkLater& operator=(const KeptWorkLater&) = delete;
  bool leaves_it() const { return on_; }

 private:
  Store* store_ = nullptr;
  bool on_ = false;
};

// One insert or update trigger as the store holds it, in parts (exposed for tests).
struct TriggerText {
  std::string name;
  std::string table;
  std::string when;  // the condition, empty for none
  std::string body;  // from BEGIN to the end
  std::string event = "INSERT";  // what it follows: "INSERT", or "UPDATE" with its OF list as written
};
// The parts of `sql` (a CREATE TRIGGER text as sqlite_master holds it) when it is an AFTER INSERT
// trigger of that plain shape; none otherwise.
std::optional<TriggerText> parse_insert_trigger(std::string_view sql);
// The same of an AFTER UPDATE trigger (with or without its OF list).
std::optional<TriggerText> parse_update_trigger(std::string_view sql);
// Whether an update trigger's body can be done later with the row as it is then: one UPDATE
// statement, nothing of the row before the write.
bool update_body_kept_later(std::string_view body);

// One set of copies: the insert triggers of a table, or one update trigger left for later.
struct KeptCopy {
  std::string text;     // the triggers' text they were made from
  std::string source;   // the document table the notes name rows of
  std::string view;     // the temporary view whose INSTEAD OF triggers they are
  std::string capture;  // the temporary trigger that notes the rows
};

// The gates and copies as made on the writer's connection.
struct KeptCopies {
  // The schema version they were made for (-1: none yet).
  std::int64_t made_for = -1;
  // By what a note of `kept_later` names (`tbl`): a document table for its insert triggers, an
  // update trigger's name for it.
  std::map<std::string, KeptCopy, std::less<>> copied;
};

// The store's side of it: the copies, and the thread that does the work once a sale gives the lock
// back.
class KeptLater {
 public:
  explicit KeptLater(Store& s);
  ~KeptLater();
  KeptLater(const KeptLater&) = delete;
  KeptLater& operator=(const KeptLater&) = delete;

  KeptCopies copies;  // used under the store's lock
  // The work failed at its last try: sales keep their figures in their own transactions, reads do
  // not wait for it, and every take of the lock tries it again.
  std::atomic<bool> failed{false};
  std::atomic<std::uint64_t> rounds{0};

  void poke();
  void wait_round(std::uint64_t before);
  void round_done();

 private:
  void run();
  Store& store_;
  const std::string log_;  // the write-ahead log's file
  std::mutex m_;
  std::condition_variable poked_, done_;
  bool stop_ = false;
  bool due_ = false;
  std::thread worker_;  // last: started once the rest is made
};

// Makes the gates of the insert triggers and their copies for the schema as it stands now (the
// lock held, no transaction open). Done again whenever the schema version moved.
StoreResult<void> make_kept_later_copies(Connection& c, KeptCopies& k);
// Does the work the rows of `kept_later` name and takes the rows away, in one transaction (the
// lock held, no transaction open, the table there). Gives the documents worked out.
StoreResult<std::int64_t> do_kept_work_left(Connection& c, KeptCopies& k);
// At open, before the schema is made: the work a sale left at a crash, with the triggers it was
// left by.
StoreResult<void> do_kept_work_at_open(Connection& c);

// For tests: documents noted and not yet worked out.
StoreResult<std::int64_t> kept_work_left(Connection& c);
// For tests: while one lives, the thread leaves the work to the next take of the lock.
class KeptLaterWorkerHeldForTests {
 public:
  KeptLaterWorkerHeldForTests();
  ~KeptLaterWorkerHeldForTests();
  KeptLaterWorkerHeldForTests(const KeptLaterWorkerHeldForTests&) = delete;
  KeptLaterWorkerHeldForTests& operator=(const KeptLaterWorkerHeldForTests&) = delete;
};
// For tests: how many times a read waited for the work, so far.
std::uint64_t kept_later_reads_waited_for_tests();

}  // namespace pos
