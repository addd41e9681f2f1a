// The store's read-only connections: a small pool on the store's own file, and the gate that keeps
// reads out while the file is replaced or emptied.
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/util/log.hpp"
#include "core/store/checkpointer.hpp"
#include "core/store/kept_later.hpp"
#include "core/store/sqlite_setup.hpp"
#include "core/store/store.hpp"

namespace pos {
namespace {

// The longest a new read is held back for the log to begin again (`Store::hold_back_reads`): the
// reads under way end in that time but for one that is itself held (an answer written as it is
// read), whose log no wait can free.
constexpr std::chrono::seconds kReadsHeldBackAtMost{5};

// A reader's own cache is smaller than the writer's 64 MiB: a back-office read walks an index or a
// period's rows once, and several readers may be open.
constexpr std::string_view kReaderPragmas =
    "PRAGMA query_only = ON;PRAGMA temp_store = MEMORY;PRAGMA cache_size = -16384;";

}  // namespace

class ReaderPool {
 public:
  explicit ReaderPool(std::filesystem::path path) : path_(std::move(path)) {}

  // Waits while a replace runs or is waiting, then counts one read in; with `may_be_held`, first
  // while new reads are held back (`hold_back`), at most `kReadsHeldBackAtMost`.
  void enter_read(bool may_be_held) {
    std::unique_lock lock(m_);
    if (may_be_held) gate_.wait_for(lock, kReadsHeldBackAtMost, [&] { return !held_back_; });
    gate_.wait(lock, [&] { return !replacing_; });
    ++reads_;
  }

  void hold_back(bool hold) {
    std::lock_guard lock(m_);
    held_back_ = hold;
    if (!hold) gate_.notify_all();
  }
  void leave_read() {
    std::lock_guard lock(m_);
    if (--reads_ == 0) gate_.notify_all();
  }

  // Closes the gate to new reads and waits for those running to end.
  void begin_replace() {
    std::unique_lock lock(m_);
    gate_.wait(lock, [&] { return !replacing_; });
    replacing_ = true;
    gate_.wait(lock, [&] { return reads_ == 0; });
    // The file may change under them: the idle readers are closed, later reads open new ones.
    idle_.clear();
    open_ = 0;
  }
  void end_replace() {
    std::lock_guard lock(m_);
    replacing_ = false;
    gate_.notify_all();
  }

  // An idle reader, a new one, or nullptr when none can be opened. Waits while the pool is full.
  std::unique_ptr<Connection> take() {
    std::unique_lock lock(m_);
    if (failed_) return nullptr;
    free_.wait(lock, [&] { return !idle_.empty() || open_ < kStoreReadersAtMost; });
    return take_free(lock);
  }

  // The same without waiting: nullptr when the pool is full.
  std::unique_ptr<Connection> try_take() {
    std::unique_lock lock(m_);
    if (failed_ || (idle_.empty() && open_ >= kStoreReadersAtMost)) return nullptr;
    return take_free(lock);
  }

  void give_back(std::unique_ptr<Connection> c) {
    std::lock_guard lock(m_);
    if (c) idle_.push_back(std::move(c));
    else --open_;
    free_.notify_one();
  }

 private:
  // An idle reader, else a new one (there is room for it); `lock` holds the pool.
  std::unique_ptr<Connection> take_free(std::unique_lock<std::mutex>& lock) {
    if (!idle_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      return c;
    }
    ++open_;
    lock.unlock();
    auto c = open_reader();
    if (!c) {
      lock.lock();
      --open_;
      failed_ = true;
      free_.notify_all();
    }
    return c;
  }

  std::unique_ptr<Connection> open_reader() {
    auto db = open_database(path_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    if (!db) {
      log_warn("store", "a reader could not be opened ({}); reads take the store's lock", db.error().text);
      return nullptr;
    }
    auto c = std::make_unique<Connection>(*db);
    if (auto r = c->execute_batch(kReaderPragmas); !r) {
      log_warn("store", "a reader could not be set up ({}); reads take the store's lock", r.error().text);
      return nullptr;
    }
    return c;
  }

  std::filesystem::path path_;
  std::mutex m_;
  std::condition_variable gate_, free_;
  std::size_t reads_ = 0;
  bool replacing_ = false;
  bool held_back_ = false;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t open_ = 0;
  // A reader could not be opened once (a file only the writer can reach): reads take the lock.
  bool failed_ = false;
};

Store::Store(std::filesystem::path path, sqlite3* db)
    : path_(std::move(path)), conn_(db), readers_(std::make_unique<ReaderPool>(path_)) {}

Store::~Store() = default;

[[noreturn]] void store_detail::lock_while_reading() {
  throw std::logic_error("the store's lock was asked for while this thread holds a read");
}

namespace {

// The read's snapshot starts at its first step: what commits after this is not in it. The step
// reads the file's header alone: a reader's cache is emptied by every commit, and a count of the
// schema's rows read its every page again (some 85 of them, 2-3 ms a sale's checks).
bool begin_read(Connection& c) {
  if (c.execute("BEGIN", {}).has_value() && c.query_int("PRAGMA schema_version").has_value()) return true;
  if (c.in_transaction()) (void)c.execute("ROLLBACK", {});
  return false;
}

}  // namespace

void Store::hold_back_reads(bool hold) { readers_->hold_back(hold); }

ReadGuard::ReadGuard(Store& s, bool long_read) : store_(&s) {
  // A thread that holds a read already, or the store's lock, is never held back: the log waits for
  // that read too, and the till for the lock.
  s.readers_->enter_read(long_read && store_detail::t_reads_held == 0 && store_detail::t_locked_store == nullptr);
  reader_ = s.readers_->take();
  if (reader_) {
    bool begun = false;
    for (;;) {
      const std::uint64_t before = s.kept_later_rounds();
      if (!begin_read(*reader_)) break;
      // A snapshot between a sale's commit and its kept work reads again once the work is done.
      if (s.read_sees_kept_work(*reader_, before)) {
        begun = true;
        break;
      }
      if (!reader_->execute("ROLLBACK", {})) break;
      s.wait_kept_later(before);
    }
    if (begun) {
      conn_ = reader_.get();
    } else {
      s.readers_->give_back(nullptr);
      reader_.reset();
    }
  }
  if (!reader_) {
    // A thread that holds the lock already reads through its own hold.
    if (store_detail::t_locked_store != &s) {
      writer_ = std::unique_lock(s.mutex_);
      if (s.kept_later_due_.load()) s.work_kept_later();
    }
    conn_ = &s.conn_;
  }
  ++store_detail::t_reads_held;
}

ReadGuard::ReadGuard(Store& s, std::unique_ptr<Connection> reader) : store_(&s), reader_(std::move(reader)) {
  conn_ = reader_.get();
  ++store_detail::t_reads_held;
}

std::optional<std::pair<ReadGuard, ReadGuard>> read_db_pair(Store& s) {
  if (store_detail::t_locked_store == &s || store_detail::t_reads_held != 0) return std::nullopt;
  ReaderPool& pool = *s.readers_;
  // Both reads are counted in first, as every read is, so a replace of the file waits for them;
  // then the readers are taken (or opened), so the lock below is held only while they begin.
  pool.enter_read(true);
  pool.enter_read(false);
  const auto refuse = [&](std::unique_ptr<Connection> first, std::unique_ptr<Connection> second) {
    if (first) pool.give_back(std::move(first));
    if (second) pool.give_back(std::move(second));
    pool.leave_read();
    pool.leave_read();
    return std::nullopt;
  };
  auto first = pool.try_take();
  if (!first) return refuse(nullptr, nullptr);
  auto second = pool.try_take();
  if (!second) return refuse(std::move(first), nullptr);
  // Every commit is made under the store's lock: two reads begun while it is held see one state.
  // A sale's write takes a few milliseconds; longer writes are not waited for (nor a replace,
  // which holds the lock while it waits for these reads to end).
  std::unique_lock writes(s.mutex_, std::try_to_lock);
  for (int tries = 0; !writes.owns_lock() && tries < 20; ++tries) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    (void)writes.try_lock();
  }
  if (!writes.owns_lock()) return refuse(std::move(first), std::move(second));
  // Held as a take of the lock: a sale's kept work left for later is done first.
  if (s.kept_later_due_.load()) s.work_kept_later();
  const bool first_begun = begin_read(*first);
  const bool second_begun = first_begun && begin_read(*second);
  writes.unlock();
  if (!second_begun) {
    if (first_begun) (void)first->execute("ROLLBACK", {});
    // Readers that could not begin a read are closed, not kept.
    first.reset();
    second.reset();
    pool.give_back(nullptr);
    pool.give_back(nullptr);
    return refuse(nullptr, nullptr);
  }
  return std::pair<ReadGuard, ReadGuard>{ReadGuard(s, std::move(first)), ReadGuard(s, std::move(second))};
}

ReadGuard::ReadGuard(ReadGuard&& other) noexcept
    : store_(other.store_), reader_(std::move(other.reader_)), writer_(std::move(other.writer_)), conn_(other.conn_) {
  other.store_ = nullptr;
  other.conn_ = nullptr;
}

ReadGuard::~ReadGuard() {
  if (!store_) return;
  --store_detail::t_reads_held;
  if (reader_) {
    // A reader whose read cannot be ended cleanly is closed rather than kept.
    if (reader_->in_transaction() && !reader_->execute("COMMIT", {})) reader_.reset();
    store_->readers_->give_back(std::move(reader_));
  }
  writer_ = {};
  store_->readers_->leave_read();
}

ReadGuard read_db(Store& s) { return ReadGuard(s, false); }

ReadGuard read_db_long(Store& s) { return ReadGuard(s, true); }

ReplaceGuard::ReplaceGuard(Store& s) : guard_(s), store_(&s) { s.readers_->begin_replace(); }

ReplaceGuard::~ReplaceGuard() { store_->readers_->end_replace(); }

ReplaceGuard replace_db(Store& s) { return ReplaceGuard(s); }

}  // namespace pos
