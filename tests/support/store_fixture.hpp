#pragma once
// A real store file in a temporary data directory, opened fresh for each test.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/kept/kept_builds.hpp"
#include "core/store/store.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::test {

// Runs `work` on `c` in one "BEGIN IMMEDIATE" transaction, committed only when it succeeds: a
// test's own write of rows with their outbox entries, as a command makes one.
template <class F>
auto in_tx_on(Connection& c, F work) -> decltype(work(std::declval<Tx&>())) {
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  auto r = work(*tx);
  if (r) {
    if (auto done = tx->commit(); !done) return std::unexpected(done.error());
  }
  return r;
}

// The steps of SQLite's virtual machine `work` takes on `c` (the progress handler called at every
// step): what a read costs, told apart from what the rows beside it would make it cost.
template <class F>
std::int64_t sqlite_steps_of(Connection& c, F&& work) {
  std::int64_t steps = 0;
  sqlite3_progress_handler(
      c.handle(), 1,
      [](void* n) {
        ++*static_cast<std::int64_t*>(n);
        return 0;
      },
      &steps);
  work();
  sqlite3_progress_handler(c.handle(), 0, nullptr, nullptr);
  return steps;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = open_store(dir_.path());
    ASSERT_TRUE(s.has_value()) << s.error().text;
    store_ = std::move(*s);
  }
  Connection& conn() { return guard_ ? guard_->conn() : (guard_.emplace(*store_), guard_->conn()); }
  void unlock() { guard_.reset(); }
  // Closes the store and opens it again, as the program does at its next start.
  void reopen() {
    unlock();
    store_.reset();
    auto again = open_store(dir_.path());
    ASSERT_TRUE(again.has_value()) << again.error().text;
    store_ = std::move(*again);
  }
  // A chunk of sorted rows read ahead into `chunk` outside the store's lock, as the work's reading
  // thread reads it: whether one was read.
  bool read_sorted_chunk_ahead(KeptSortedChunk& chunk) {
    unlock();
    auto read = read_kept_sorted_chunk_ahead(*store_, chunk);
    EXPECT_TRUE(read.has_value()) << (read ? std::string() : read.error().text);
    return read && *read;
  }
  // Advances the kept figures' background builds by `runs` runs of `rows` source rows each (0: until
  // every build is whole), as the program's background work does, so a test can read a figure
  // part made.
  void advance_kept_builds_by(std::int64_t rows, int runs) {
    unlock();
    for (int n = 0; runs == 0 || n < runs; ++n) {
      auto step = advance_kept_builds(*store_, rows);
      ASSERT_TRUE(step.has_value()) << step.error().text;
      if (step->name.empty()) break;
    }
  }

  // Runs `work` in one "BEGIN IMMEDIATE" transaction, committed only when it succeeds, as a
  // command runs one store operation.
  template <class F>
  auto in_tx(F work) -> decltype(work(std::declval<Tx&>())) {
    return in_tx_on(conn(), std::move(work));
  }

  TempDir dir_;
  std::unique_ptr<Store> store_;
  std::optional<DbGuard> guard_;
};

}  // namespace pos::test

namespace pos::test {
template <class T, class E>
T unwrap_value(std::expected<T, E>&& r) {
  return std::move(*r);
}
template <class E>
void unwrap_value(std::expected<void, E>&&) {}
}  // namespace pos::test

// Unwraps a StoreResult in a test, failing the test with the error's text.
#define UNWRAP(expr)                                                        \
  ([&]() {                                                                  \
    auto unwrap_result_ = (expr);                                           \
    if (!unwrap_result_) {                                                  \
      ADD_FAILURE() << #expr << " failed: " << unwrap_result_.error().text; \
      throw std::runtime_error("unwrap");                                   \
    }                                                                       \
    return ::pos::test::unwrap_value(std::move(unwrap_result_));            \
  }())
