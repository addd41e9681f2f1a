#pragma once
// The local SQLite store: one writing connection behind one lock, reached through `lock_db`, and
// read-only connections for long reads, reached through `read_db` without that lock.
// Store functions take a `Connection&` (the locked one, or a reader's) and never lock or begin a
// transaction themselves.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/util/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace pos {

// A value bound to a numbered placeholder.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;
using SqlParams = std::vector<SqlValue>;

class Connection;
class ReadGuard;

// One prepared statement in use. Created by `Connection::prepare`; reset when dropped.
class Stmt {
 public:
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&&) = delete;
  Stmt(const Stmt&) = delete;
  ~Stmt();

  // Binds `v` to placeholder ?`index` (from 1).
  StoreResult<void> bind(int index, const SqlValue& v);
  StoreResult<void> bind_all(const SqlParams& params);
  // The same without copying the texts: `params` must outlive every step of this statement (a
  // call that binds, runs and drops the statement before it returns).
  StoreResult<void> bind_all_kept(const SqlParams& params);
  // Advances; true while a row is available.
  StoreResult<bool> step();
  // Runs a statement that returns no rows.
  StoreResult<void> run();

  bool is_null(int col) const;
  bool is_text(int col) const;
  // Strict readers: a column of another type is a store error.
  StoreResult<std::string> text(int col) const;
  StoreResult<std::optional<std::string>> opt_text(int col) const;
  StoreResult<std::int64_t> int64(int col) const;
  StoreResult<double> real(int col) const;
  // The column's value whatever its type (a blob as its bytes).
  SqlValue value(int col) const;
  // The bytes of a text or blob column (empty for NULL), valid until the next step or reset.
  std::string_view bytes(int col) const;
  // The statement itself: for a value bound to another statement as this one's column holds it.
  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Connection;
  // `in_use` is the cache's busy flag of this statement, or nullptr for a one-off statement.
  Stmt(sqlite3_stmt* s, bool* in_use, sqlite3* db) : stmt_(s), in_use_(in_use), db_(db) {}
  StoreError column_type_error(int col, const char* wanted) const;
  StoreResult<void> bind_value(int index, const SqlValue& v, bool copy);
  StoreResult<void> bind_values(const SqlParams& params, bool copy);
  sqlite3_stmt* stmt_;
  bool* in_use_;
  sqlite3* db_;
};

// The one SQLite connection of the store, with its statement cache.
class Connection {
 public:
  explicit Connection(sqlite3* db) : db_(db) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Prepares `sql`, reusing the cached statement of the same text when it is free.
  StoreResult<Stmt> prepare(std::string_view sql);
  // Runs `sql` with `params`, expecting no rows; gives the number of rows changed.
  StoreResult<std::int64_t> execute(std::string_view sql, const SqlParams& params = {});
  // Runs one or more statements without parameters, stopping at the first failure.
  StoreResult<void> execute_batch(std::string_view sql);
  // The single integer of a one-row, one-column query.
  StoreResult<std::int64_t> query_int(std::string_view sql, const SqlParams& params = {});
  // The first column of every row as text, in order.
  StoreResult<std::vector<std::string>> query_texts(std::string_view sql, const SqlParams& params = {});

  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  bool in_transaction() const;
  sqlite3* handle() const { return db_; }
  StoreError last_error() const;

  // A change of the schema (an index made, a table or trigger dropped, a temporary object made)
  // has SQLite prepare each cached statement again at its next step: a till's sale, its triggers'
  // programs inside it, some 10-28 ms after each. Background work that may have changed it calls
  // `note_schema` at the end of its hold of the lock (the versions looked at: a few microseconds);
  // once they moved, the statements used more than once are due to be prepared again, the latest
  // used first, and `prepare_again` does that, a slice of at most `at_most` at a time (at least
  // one statement), in the pauses between the work's runs, so the till's next sale finds them
  // ready. Gives the statements still due. A statement in use, or prepared again by its own step
  // meanwhile, is left as it is; one that no longer prepares (its table gone) fails at its step as
  // it did.
  void note_schema();
  std::size_t prepare_again(std::chrono::microseconds at_most);
  // Whether statements are due: read without the lock.
  bool statements_due() const { return due_left_.load(std::memory_order_relaxed); }
  // The times SQLite prepared the cached statements again at one of their steps, since each was
  // last prepared (tests).
  std::int64_t cached_steps_prepared_again() const;

 private:
  sqlite3* db_;
  struct Cached {
    sqlite3_stmt* stmt;
    bool in_use;
    std::uint64_t uses = 0;
    std::uint64_t last_use = 0;
  };
  std::unordered_map<std::string, Cached> cache_;
  std::uint64_t uses_ = 0;
  // The schema versions (main, temp) last noted, {-1, -1} before the first note.
  std::pair<std::int64_t, std::int64_t> schema_noted_{-1, -1};
  // The statements due, the latest used last, each with SQLite's count of its own preparations
  // again when it fell due.
  std::vector<std::pair<std::string, int>> due_;
  std::atomic<bool> due_left_{false};
};

class ReaderPool;
class Checkpointer;
class KeptLater;

// The local database handle: the file's path, the writing connection behind its lock, and the
// pool of read-only connections on the same file.
class Store {
 public:
  Store(std::filesystem::path path, sqlite3* db);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // How many takes of the lock found it held, so far: background work that gives the lock back
  // between its runs learns from it whether anyone else writes now.
  std::uint64_t lock_waits() const { return lock_waits_.load(std::memory_order_relaxed); }
  // How many takes of the lock there were, so far: work that cannot give the lock back part way
  // (an index made in one statement) waits until nobody else has taken it for a while.
  std::uint64_t lock_takes() const { return lock_takes_.load(std::memory_order_relaxed); }
  // Whether a take waits for the lock now, and whether a `DbGuard` holds it now: background work
  // that gave the lock back to a waiting call goes on once the call is through.
  bool lock_wanted() const { return lock_waiting_.load(std::memory_order_relaxed) > 0; }
  bool lock_held() const { return lock_held_.load(std::memory_order_relaxed); }
  // The write-ahead log's checkpoints on a thread and connection of their own from now on
  // (core/store/checkpointer.hpp); where that cannot start, the writer keeps SQLite's automatic
  // checkpoint. Called once, while no other thread uses the store.
  void start_checkpointer();
  // Null until started, or when it could not start.
  Checkpointer* checkpointer() const { return checkpointer_.get(); }
  // New long reads (`read_db_long`) wait (true) while the checkpointer waits for the log a read
  // holds, or go on (false).
  void hold_back_reads(bool hold);
  // A sale's kept work left for later (core/store/kept_later.hpp) from now on: does what a store
  // left at a crash, makes the triggers' copies and starts the thread that does each sale's work
  // once its lock is given back. Called once at open, with the lock not held.
  StoreResult<void> start_kept_later();
  // Whether the open read's snapshot on `reader` holds every figure of its documents; `done_before`
  // is `kept_later_rounds()` read before the read began.
  bool read_sees_kept_work(Connection& reader, std::uint64_t done_before);
  std::uint64_t kept_later_rounds() const;
  // Waits until the kept work left for later has been done once since `done_before`.
  void wait_kept_later(std::uint64_t done_before);
  // Whether a schema change left writer's statements due to be prepared again
  // (`Connection::note_schema`), read without the lock; and a slice of them prepared again under
  // the lock (at most `at_most`), the kept work's copies of the triggers made for the schema first:
  // made at the next sale instead, they would change the schema once more. Gives those still due.
  bool writer_statements_due() const { return conn_.statements_due(); }
  std::size_t prepare_writer_statements_again(std::chrono::microseconds at_most);

 private:
  friend class DbGuard;
  friend class ReadGuard;
  friend class ReplaceGuard;
  friend class KeptWorkLater;
  friend std::optional<std::pair<ReadGuard, ReadGuard>> read_db_pair(Store& s);
  std::filesystem::path path_;
  std::mutex mutex_;
  std::atomic<std::uint64_t> lock_waits_{0};
  std::atomic<std::uint64_t> lock_takes_{0};
  std::atomic<int> lock_waiting_{0};
  std::atomic<bool> lock_held_{false};
  Connection conn_;
  // The read-only connections, and the gate that a replace of the file closes to new reads.
  std::unique_ptr<ReaderPool> readers_;
  // Stopped and closed before the readers and the writer close.
  std::unique_ptr<Checkpointer> checkpointer_;
  // A sale's kept work waits for the next take of the lock (set before the sale's commit). Its
  // thread is stopped first, before the checkpointer.
  std::atomic<bool> kept_later_due_{false};
  std::unique_ptr<KeptLater> kept_later_;
  // Does the work left for later; the lock is held.
  void work_kept_later();
};

namespace store_detail {
// Reads on readers that this thread holds now: taking the store's lock then is refused, since a
// replace holding the lock waits for every reader to end.
inline thread_local int t_reads_held = 0;
// The store whose lock this thread holds (the innermost), for a read that must fall back on the
// store's own connection.
inline thread_local const Store* t_locked_store = nullptr;
[[noreturn]] void lock_while_reading();
}  // namespace store_detail

// Holds the store's lock; the connection is usable while the guard lives. Not movable: it stands
// for this thread's hold.
class DbGuard {
 public:
  explicit DbGuard(Store& s) : lock_(take(s)), store_(&s), conn_(&s.conn_), outer_(store_detail::t_locked_store) {
    store_detail::t_locked_store = &s;
    // Whoever takes the lock after a sale does the sale's kept work first.
    if (s.kept_later_due_.load()) s.work_kept_later();
  }
  ~DbGuard() {
    store_detail::t_locked_store = outer_;
    store_->lock_held_.store(false, std::memory_order_relaxed);
  }
  DbGuard(const DbGuard&) = delete;
  DbGuard& operator=(const DbGuard&) = delete;
  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_; }
  Connection& conn() const { return *conn_; }

 private:
  static std::mutex& unheld_mutex(Store& s) {
    if (store_detail::t_reads_held != 0) store_detail::lock_while_reading();
    return s.mutex_;
  }
  static std::unique_lock<std::mutex> take(Store& s) {
    s.lock_takes_.fetch_add(1, std::memory_order_relaxed);
    std::unique_lock lock(unheld_mutex(s), std::try_to_lock);
    if (!lock.owns_lock()) {
      s.lock_waits_.fetch_add(1, std::memory_order_relaxed);
      s.lock_waiting_.fetch_add(1, std::memory_order_relaxed);
      lock.lock();
      // Held before it stops waiting, so a look in between never finds the lock free.
      s.lock_held_.store(true, std::memory_order_relaxed);
      s.lock_waiting_.fetch_sub(1, std::memory_order_relaxed);
    } else {
      s.lock_held_.store(true, std::memory_order_relaxed);
    }
    return lock;
  }
  std::unique_lock<std::mutex> lock_;
  Store* store_;
  Connection* conn_;
  const Store* outer_;
};

// Waits for the store's lock. Not re-entrant: never call it while holding a guard, nor while this
// thread holds a `ReadGuard` (refused with a logic error).
inline DbGuard lock_db(Store& s) { return DbGuard(s); }

// One read that writes nothing, on a read-only connection of its own inside one read transaction:
// it sees one committed state of the store whole, and neither waits for the store's lock nor
// holds it, so sales, pushes, pulls and backups go on beside it. While it lives, the thread must
// not take the store's lock. When no reader can be opened the store's own connection serves the
// read under the lock, as before readers existed (or under this thread's own hold of it).
class ReadGuard {
 public:
  ReadGuard(ReadGuard&& other) noexcept;
  ReadGuard& operator=(ReadGuard&&) = delete;
  ~ReadGuard();
  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_; }
  Connection& conn() const { return *conn_; }
  // False when the store's own connection serves the read (no reader could be opened).
  bool on_reader() const { return reader_ != nullptr; }

 private:
  friend ReadGuard read_db(Store& s);
  friend ReadGuard read_db_long(Store& s);
  friend std::optional<std::pair<ReadGuard, ReadGuard>> read_db_pair(Store& s);
  // `long_read`: may be held back for the log (`read_db_long`).
  ReadGuard(Store& s, bool long_read);
  // A read already counted in and begun on `reader`.
  ReadGuard(Store& s, std::unique_ptr<Connection> reader);
  Store* store_;
  std::unique_ptr<Connection> reader_;
  std::unique_lock<std::mutex> writer_;
  Connection* conn_ = nullptr;
};

// The readers a store keeps open at the most; a read that finds every one of them busy waits.
inline constexpr std::size_t kStoreReadersAtMost = 6;

// Starts one read on a reader (see `ReadGuard`). Waits only while the file is being replaced or
// emptied, or while every reader of the pool is in use.
ReadGuard read_db(Store& s);

// The same for a read over a period's history, which can take seconds (a year's sales read one by
// one while their kept figures are made after an upgrade): while the background work waits for the
// log such reads hold (`Checkpointer::wait_for_log_room`), it waits first, at most a few seconds,
// until the log has begun again. Reads back to back otherwise never leave the log free. Never for
// the till's reads (the checks of who asks, a sale's own look-ups), which a sale waits for.
ReadGuard read_db_long(Store& s);

// Two reads on two readers that see the same committed state, for one long read whose parts run
// side by side on two threads (each connection used by one thread at a time), held back first as
// `read_db_long`. Both are begun while no write
// can commit, so the store's lock is taken for that moment if it comes free within a millisecond or
// two; none when it does not, when no two readers are free, or when this thread holds the lock or
// a read: the parts are then read in turn on one `read_db`.
std::optional<std::pair<ReadGuard, ReadGuard>> read_db_pair(Store& s);

// The store's lock with no read running: waits for every read on a reader to end and keeps new
// ones waiting until it is dropped. For whatever replaces or empties the store.
class ReplaceGuard {
 public:
  ReplaceGuard(const ReplaceGuard&) = delete;
  ReplaceGuard& operator=(const ReplaceGuard&) = delete;
  ~ReplaceGuard();
  Connection& operator*() const { return guard_.conn(); }
  Connection* operator->() const { return &guard_.conn(); }
  Connection& conn() const { return guard_.conn(); }

 private:
  friend ReplaceGuard replace_db(Store& s);
  explicit ReplaceGuard(Store& s);
  DbGuard guard_;
  Store* store_;
};

// Takes the store's lock, then waits for the readers (writes wait from the first step, reads from
// the second): see `ReplaceGuard`.
ReplaceGuard replace_db(Store& s);

// "BEGIN IMMEDIATE" for the life of the object; rolled back unless committed. The writers that
// queue an outbox entry take a `Tx&`, so a row and its entry can only be written inside one; the
// transaction stands for its connection wherever a read takes one.
class Tx {
 public:
  static StoreResult<Tx> begin(Connection& c);
  Tx(Tx&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
  Tx& operator=(Tx&&) = delete;
  ~Tx();
  StoreResult<void> commit();
  Connection& conn() const { return *conn_; }
  operator Connection&() const { return *conn_; }  // NOLINT: a transaction is its connection for reads

  // The connection's statements, run inside the transaction.
  StoreResult<Stmt> prepare(std::string_view sql) const { return conn_->prepare(sql); }
  StoreResult<std::int64_t> execute(std::string_view sql, const SqlParams& params = {}) const {
    return conn_->execute(sql, params);
  }
  StoreResult<void> execute_batch(std::string_view sql) const { return conn_->execute_batch(sql); }
  StoreResult<std::int64_t> query_int(std::string_view sql, const SqlParams& params = {}) const {
    return conn_->query_int(sql, params);
  }
  StoreResult<std::vector<std::string>> query_texts(std::string_view sql, const SqlParams& params = {}) const {
    return conn_->query_texts(sql, params);
  }
  std::int64_t last_insert_rowid() const { return conn_->last_insert_rowid(); }
  std::int64_t changes() const { return conn_->changes(); }
  bool in_transaction() const { return conn_->in_transaction(); }

 private:
  explicit Tx(Connection& c) : conn_(&c) {}
  Connection* conn_;
};

// Moves a column's value into `out`; the column's error instead when it has one. Lets a row
// reader list its columns in one expression.
template <class T>
std::optional<StoreError> take_column(StoreResult<T>&& column, T& out) {
  if (!column) return std::move(column.error());
  out = std::move(*column);
  return std::nullopt;
}

// Reads every row of `st` into a `T` with `read` (a function of the stepped statement).
template <class T, class F>
StoreResult<std::vector<T>> collect_rows(Stmt& st, F read) {
  std::vector<T> out;
  for (;;) {
    auto row = st.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    auto item = read(st);
    if (!item) return std::unexpected(item.error());
    out.push_back(std::move(*item));
  }
}

// For statements run for their effect: the count of changed rows is dropped.
inline StoreResult<void> without_count(StoreResult<std::int64_t> r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// The data directory: RADIDEV_POS_DATA, else "com.radidev.pos" under the user's data folder
// ($XDG_DATA_HOME, else ~/.local/share), else under the current folder. Touches no file.
std::filesystem::path data_dir();

// Opens or creates "pos.sqlite" in `dir` with its pragmas, fixed tables and mirror tables.
StoreResult<std::unique_ptr<Store>> open_store(const std::filesystem::path& dir);

// Told the name of each part of the opening that makes kept figures, before it (`made` false) and
// after it.
using KeptStepWatch = std::function<StoreResult<void>(std::string_view step, bool made)>;
// Makes the whole schema of a store on `c` (an empty store in memory), telling `watch` of each
// kept figure's part: what this build makes (core/kept/kept_objects.hpp).
StoreResult<void> make_store_schema(Connection& c, const KeptStepWatch& watch);

// The file name of the store inside the data directory.
inline constexpr std::string_view kStoreFileName = "pos.sqlite";

}  // namespace pos
