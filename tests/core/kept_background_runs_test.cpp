// The background work on the kept figures around its runs: a run's commit does not wait for the
// disk and the till's next one does again; the lock is left free between runs while another
// writer takes it, and not once none has for a while; the store's cache is wider while the work
// runs and given back when it ends.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "core/kept/background_runs.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/kept/customer_balances.hpp"
#include "core/kept/kept_put_away.hpp"
#include "core/kept/product_search.hpp"
#include "core/store/checkpointer.hpp"
#include "core/store/document_indexes.hpp"
#include "core/store/next_document_index.hpp"
#include "core/store/kept_later.hpp"
#include "core/kept/sale_day_figures.hpp"
#include "core/kept/sale_fact_products.hpp"
#include "core/kept/sale_fact_store.hpp"
#include "core/kept/sale_product_months.hpp"
#include "core/kept/tax_day_figures.hpp"
#include "core/kept/till_cash_lines.hpp"
#include "core/util/clock.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "tests/support/killed_child.hpp"
#include "tests/support/previous_release_store.hpp"
#include "tests/support/sorted_reach_triggers.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

class BackgroundRunsTest : public StoreTest {
 protected:
  // A run's write into the table `filler` (n, b): `rows` rows of 3,000 bytes, a page each, in one
  // transaction under the store's lock.
  void filler_run(int rows) {
    auto g = lock_db(*store_);
    auto tx = UNWRAP(Tx::begin(*g));
    UNWRAP(tx.execute("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < ?1) "
                      "INSERT INTO filler (b) SELECT randomblob(3000) FROM k",
                      {std::int64_t{rows}}));
    UNWRAP(tx.commit());
  }

  // `count` cash sales of business b1 over twenty April days, in one transaction; `with_lines`,
  // each of one line of one of three products.
  void put_cash_sales(int count, bool with_lines = false) {
    UNWRAP(in_tx([&](Tx& tx) -> StoreResult<void> {
      for (int i = 0; i < count; ++i) {
        Json sale{{"id", "s" + std::to_string(i)}, {"business_id", "b1"}, {"source", "pos"},
                  {"status", "completed"}, {"transaction_type", "sale"},
                  {"created_at", "2026-04-" + std::to_string(10 + i % 20) + "T08:30:00Z"},
                  {"total", 10 + i % 7},
                  {"payments", Json::array({{{"method", "cash"}, {"amount", 10 + i % 7}}})}};
        if (with_lines) {
          sale["items"] = Json::array({{{"productId", "p" + std::to_string(i % 3)}, {"name", "Tea"},
                                        {"quantity", 1}, {"price", 10 + i % 7}, {"total", 10 + i % 7}}});
        }
        auto r = upsert_row(tx, "cloud_transactions", sale);
        if (!r) return std::unexpected(r.error());
      }
      return {};
    }));
  }
  // The statements the store's own connection runs, in order, while `work` runs.
  template <class F>
  std::vector<std::string> statements_while(F work) {
    std::vector<std::string> seen;
    {
      auto g = lock_db(*store_);
      sqlite3_trace_v2(
          g->handle(), SQLITE_TRACE_STMT,
          [](unsigned, void* to, void*, void* sql) {
            static_cast<std::vector<std::string>*>(to)->emplace_back(static_cast<const char*>(sql));
            return 0;
          },
          &seen);
    }
    work();
    auto g = lock_db(*store_);
    sqlite3_trace_v2(g->handle(), 0, nullptr, nullptr);
    return seen;
  }
  std::int64_t synchronous() { return UNWRAP(conn().query_int("PRAGMA synchronous")); }
  // The till's day figures, a text per row.
  std::vector<std::string> figures() {
    return UNWRAP(conn().query_texts(
        "SELECT business_id || ' ' || day || ' ' || hour || ' ' || hex(figures) FROM till_day_figures ORDER BY 1"));
  }
  // `count` cash sales of b1 (in Indian/Maldives) whose day figures are then made again from the
  // start, as after a zone change, the lock given back; gives the figures the triggers made.
  std::vector<std::string> cash_sales_with_days_to_make(int count) {
    UNWRAP(upsert_row(conn(), "businesses", Json::parse(R"({"id": "b1", "timezone": "Indian/Maldives"})")));
    put_cash_sales(count);
    auto kept = figures();
    UNWRAP(conn().execute_batch(restart_kept_build_sql("till_day_figures", kTillDaysBuild, "cloud_transactions")));
    unlock();
    return kept;
  }
};

// Where each of `wanted` comes in `seen` (every one must, in this order).
void expect_in_order(const std::vector<std::string>& seen, const std::vector<std::string>& wanted) {
  std::size_t at = 0;
  for (const auto& w : wanted) {
    while (at < seen.size() && seen[at].find(w) == std::string::npos) ++at;
    ASSERT_LT(at, seen.size()) << "not seen in order: " << w;
    ++at;
  }
}

// A run that changed the schema (an index made, a table or a trigger dropped or made, a temporary
// table made) had SQLite prepare every statement of the writer again at its next step: the till's
// next sale, with its triggers' programs and the copies of them its kept work runs. The pause after
// the run prepares them again, so the sale needs none; without the pause it still needs them (the
// fixture reaches the fault). A trigger made on the sales' documents has the kept work's copies made
// again too, before the pause prepares the statements, not at the sale. A statement over a table
// the run dropped fails at its step as it did.
// A whole product search's merges wait for the summary's figures made after it: a year's summary
// read sale by sale until those are whole, and the merges of 100,000 products took 16 s beside a
// till. Once the figures are whole the merges go before the builds after them.
TEST_F(BackgroundRunsTest, AWholeSearchsMergesWaitForTheSummarysFiguresMadeAfterIt) {
  put_cash_sales(40);
  for (int k = 0; k < 1500; ++k) {
    UNWRAP(upsert_row(conn(), "cloud_products",
                      Json{{"id", fmt::format("r{:04}", k)}, {"business_id", "b1"},
                           {"name", fmt::format("{} tea {:04} of a long name", k % 2 == 0 ? "Green" : "black", (k * 37) % 1500)}}));
  }
  // The search made again in the background, as on a store made before it.
  UNWRAP(conn().execute_batch("DROP TABLE product_search; DROP TABLE product_short_search; DROP TABLE "
                              "product_search_entries; DROP TRIGGER product_search_insert; "
                              "DROP TRIGGER product_search_update; DROP TRIGGER product_search_delete;"));
  reopen();
  unlock();
  for (int run = 0; run < 200 && !UNWRAP(kept_build_state(*lock_db(*store_), kProductSearchBuild)).whole; ++run) {
    UNWRAP(advance_kept_builds(*store_, 50));
  }
  {
    auto g = lock_db(*store_);
    ASSERT_TRUE(UNWRAP(kept_build_state(*g, kProductSearchBuild)).whole);
    ASSERT_TRUE(UNWRAP(merge_product_search_left(*g, false))) << "no merge left to put off";
    UNWRAP(g->execute_batch(restart_kept_build_sql("till_day_figures", kTillDaysBuild, "cloud_transactions")));
  }
  std::vector<std::string> steps;
  for (int step = 0; step < 400; ++step) {
    const KeptBuildStep made = UNWRAP(advance_kept_builds(*store_, 16));
    if (made.name.empty()) break;
    steps.push_back(made.name + (made.dropped ? " (dropped)" : ""));
  }
  const auto days = std::ranges::find(steps, std::string(kTillDaysBuild));
  const auto merge = std::ranges::find(steps, std::string(kProductSearchBuild) + " (dropped)");
  ASSERT_NE(days, steps.end()) << fmt::format("{}", fmt::join(steps, ", "));
  ASSERT_NE(merge, steps.end()) << fmt::format("{}", fmt::join(steps, ", "));
  // The day figures' last run before the first merge, and each merge before the next builds' runs.
  const auto last_days = std::find(steps.rbegin(), steps.rend(), std::string(kTillDaysBuild)).base() - 1;
  EXPECT_LT(last_days - steps.begin(), merge - steps.begin()) << fmt::format("{}", fmt::join(steps, ", "));
  const auto after_merges =
      std::find_if(merge, steps.end(), [](const std::string& n) { return !n.ends_with(" (dropped)"); });
  EXPECT_TRUE(std::all_of(after_merges, steps.end(), [](const std::string& n) { return !n.ends_with(" (dropped)"); }))
      << fmt::format("{}", fmt::join(steps, ", "));
  EXPECT_TRUE(UNWRAP(sale_day_figures_whole(*lock_db(*store_))));
  EXPECT_FALSE(UNWRAP(merge_product_search_left(*lock_db(*store_), false)));
}

TEST_F(BackgroundRunsTest, ASalesStatementsArePreparedAgainInThePauseAfterARunChangedTheSchema) {
  struct Case {
    const char* name;
    const char* change;
  };
  const Case cases[] = {
      {"an index made", "CREATE INDEX side_n ON side (n);"},
      {"a table dropped", "DROP TABLE side;"},
      {"a trigger made on the sales' documents",
       "CREATE TRIGGER side_seen AFTER INSERT ON cloud_transactions BEGIN INSERT INTO side (n) VALUES (1); END;"},
      {"a trigger dropped", "DROP TRIGGER side_made;"},
      {"a temporary table made", "CREATE TEMP TABLE side_temp (n);"},
  };
  int sales = 0;
  const auto sell = [&] {
    {
      auto guard = lock_db(*store_);
      KeptWorkLater leave(*store_, *guard);
      ASSERT_TRUE(leave.leaves_it());
      const std::string id = "s" + std::to_string(++sales);
      UNWRAP(in_tx_on(*guard, [&](Tx& tx) {
        return upsert_row(tx, "cloud_transactions",
                          {{"id", id}, {"business_id", "b1"}, {"transaction_type", "sale"}, {"status", "completed"},
                           {"total", 4}, {"created_at", "2026-04-10T08:30:00Z"},
                           {"payments", Json::array({{{"method", "cash"}, {"amount", 4}}})}});
      }));
    }
    // The sale's kept work, done at the next take of the lock.
    auto guard = lock_db(*store_);
    EXPECT_EQ(UNWRAP(kept_work_left(*guard)), 0);
  };
  for (const Case& c : cases) {
    for (const bool paused : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (paused ? ", the pause after the run" : ", no pause"));
      unlock();
      {
        auto guard = lock_db(*store_);
        UNWRAP(guard->execute_batch(
            "DROP TABLE IF EXISTS side; DROP TABLE IF EXISTS temp.side_temp; DROP TRIGGER IF EXISTS side_seen; "
            "CREATE TABLE side (n INTEGER); CREATE TRIGGER side_made AFTER INSERT ON side BEGIN SELECT 1; END;"));
        for (int i = 0; i < 2; ++i) EXPECT_EQ(UNWRAP(guard->query_int("SELECT count(*) FROM side")), 0);
      }
      sell();
      sell();
      const auto began = std::chrono::steady_clock::now();
      {
        auto guard = lock_db(*store_);
        const UnsyncedRun run(*guard);
        UNWRAP(guard->execute_batch(c.change));
      }
      if (paused) {
        RunPacing pacing(*store_);
        pacing.pause_after(began);
        EXPECT_FALSE(store_->writer_statements_due());
      }
      const std::int64_t before = [&] { return lock_db(*store_)->cached_steps_prepared_again(); }();
      sell();
      const std::int64_t after = [&] { return lock_db(*store_)->cached_steps_prepared_again(); }();
      if (paused) {
        EXPECT_EQ(after, before);
      } else {
        EXPECT_GT(after, before);
      }
      auto guard = lock_db(*store_);
      EXPECT_EQ(UNWRAP(guard->query_int("SELECT count(*) FROM till_sale_facts")), sales);
      const auto side = guard->query_int("SELECT count(*) FROM side");
      if (std::string_view(c.change).starts_with("DROP TABLE")) {
        EXPECT_FALSE(side.has_value());
      } else {
        ASSERT_TRUE(side.has_value()) << side.error().text;
        EXPECT_EQ(*side, std::string_view(c.name).find("sales' documents") != std::string_view::npos ? 1 : 0);
      }
    }
  }
}

// A fresh process's writer has none of the till's sale's statements: its first sale prepared its
// document's upsert (with its triggers' programs) and its outbox entry's insert at its steps. The
// background prepares them before its runs, so the sale runs the very statements prepared ahead,
// not prepared again; a change of the schema between has them prepared again in the pause after
// it, not at the sale.
TEST_F(BackgroundRunsTest, ASalesStatementsArePreparedAheadInAFreshProcess) {
  // The writer's statement of each text given, or none.
  const auto statements_of = [&](const std::vector<std::string>& texts) {
    std::vector<sqlite3_stmt*> found(texts.size(), nullptr);
    sqlite3* db = conn().handle();
    for (sqlite3_stmt* st = sqlite3_next_stmt(db, nullptr); st; st = sqlite3_next_stmt(db, st)) {
      for (std::size_t i = 0; i < texts.size(); ++i) {
        if (texts[i] == sqlite3_sql(st)) found[i] = st;
      }
    }
    return found;
  };
  const std::vector<std::string> texts = sale_statements_ahead();
  ASSERT_EQ(texts.size(), 2u);
  for (const std::string& t : texts) ASSERT_FALSE(t.empty());
  int sales = 0;
  const auto sell = [&] {
    UNWRAP(in_tx([&](Tx& tx) -> StoreResult<void> {
      auto r = insert_row(tx, ChangeContext{"g1", std::nullopt, std::string("b1")}, "cloud_transactions",
                          Json{{"id", "s" + std::to_string(++sales)}, {"business_id", "b1"},
                               {"transaction_type", "sale"}, {"status", "completed"}, {"total", 4},
                               {"created_at", "2026-04-10T08:30:00Z"},
                               {"payments", Json::array({{{"method", "cash"}, {"amount", 4}}})}});
      if (!r) return std::unexpected(r.error());
      return {};
    }));
  };
  for (const bool schema_changed : {false, true}) {
    SCOPED_TRACE(schema_changed ? "a run changed the schema before the sale" : "the sale first");
    ASSERT_NO_FATAL_FAILURE(reopen());
    EXPECT_EQ(statements_of(texts), std::vector<sqlite3_stmt*>(texts.size(), nullptr));
    unlock();
    EXPECT_EQ(prepare_sale_statements_ahead(*store_, std::stop_token{}), static_cast<int>(texts.size()));
    const std::vector<sqlite3_stmt*> ahead = statements_of(texts);
    for (sqlite3_stmt* st : ahead) ASSERT_NE(st, nullptr);
    if (schema_changed) {
      unlock();
      const auto began = std::chrono::steady_clock::now();
      {
        auto guard = lock_db(*store_);
        const UnsyncedRun run(*guard);
        UNWRAP(guard->execute_batch(
            "CREATE TABLE IF NOT EXISTS side (n); CREATE INDEX IF NOT EXISTS side_n ON side (n); DROP INDEX side_n;"));
      }
      RunPacing pacing(*store_);
      pacing.pause_after(began);
      EXPECT_FALSE(store_->writer_statements_due());
    }
    const std::vector<sqlite3_stmt*> before = statements_of(texts);
    sell();
    // The sale ran them: no other statement of theirs, and none prepared again at its steps.
    EXPECT_EQ(statements_of(texts), before);
    if (!schema_changed) EXPECT_EQ(before, ahead);
    for (sqlite3_stmt* st : before) {
      EXPECT_EQ(sqlite3_stmt_status(st, SQLITE_STMTSTATUS_REPREPARE, 0), 0);
      EXPECT_GT(sqlite3_stmt_status(st, SQLITE_STMTSTATUS_RUN, 0), 0);
    }
    EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM cloud_transactions")), sales);
    EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM outbox WHERE table_name = 'cloud_transactions'")), sales);
  }
}

// A run holding the store's lock while a sale's take of it waits (counted); both ended on return.
void sale_waits_behind_a_run(Store& s) {
  const auto waits = s.lock_waits();
  std::optional<DbGuard> run(std::in_place, s);
  std::thread till([&] { auto sale = lock_db(s); });
  while (s.lock_waits() == waits) std::this_thread::yield();
  run.reset();
  till.join();
}

TEST_F(BackgroundRunsTest, ARunCommitsWithoutWaitingForTheDiskAndTheTillsCommitsWaitAgain) {
  // A sale whose day figures are made again from the start, as after a zone change.
  UNWRAP(upsert_row(conn(), "businesses", Json::parse(R"({"id": "b1", "timezone": "Indian/Maldives"})")));
  UNWRAP(upsert_row(conn(), "cloud_transactions", Json::parse(R"({"id": "s1", "business_id": "b1", "source": "pos",
    "status": "completed", "transaction_type": "sale", "created_at": "2026-04-30T18:30:00Z", "total": 10,
    "payments": [{"method": "cash", "amount": 10}]})")));
  UNWRAP(conn().execute_batch(restart_kept_build_sql("till_day_figures", kTillDaysBuild, "cloud_transactions")));
  ASSERT_EQ(synchronous(), 2);
  unlock();
  const auto build = statements_while([&] {
    auto step = UNWRAP(advance_kept_builds(*store_, 100));
    EXPECT_EQ(step.name, kTillDaysBuild);
    EXPECT_TRUE(step.whole);
  });
  expect_in_order(build, {"PRAGMA synchronous = NORMAL", "COMMIT", "PRAGMA synchronous = 2"});
  EXPECT_EQ(synchronous(), 2);
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM till_day_figures")), 1);

  // An older form's table put away: its runs the same.
  UNWRAP(conn().execute_batch("CREATE TABLE kept_put_away_1_rows (n INTEGER);"
                              "INSERT INTO kept_put_away_1_rows VALUES (1), (2), (3);"));
  unlock();
  const auto put_away = statements_while([&] { EXPECT_EQ(UNWRAP(put_away_step(*store_, 2)).rows, 2); });
  expect_in_order(put_away, {"PRAGMA synchronous = NORMAL", "COMMIT", "PRAGMA synchronous = 2"});
  EXPECT_EQ(synchronous(), 2);

  // A store set not to wait for the disk keeps its own level.
  UNWRAP(conn().execute_batch("PRAGMA synchronous = OFF;"));
  unlock();
  const auto off = statements_while([&] { UNWRAP(put_away_step(*store_, 2)); });
  for (const auto& sql : off) EXPECT_EQ(sql.find("PRAGMA synchronous ="), std::string::npos) << sql;
  EXPECT_EQ(synchronous(), 0);
}

// The runs' log is written out beside the runs: an ask never waits for a write under way, the asks
// made meanwhile are written out by one write after it, and one made while the end comes is
// written out before the writer is gone.
TEST(RunsLogWriterTest, AsksWaitForNoWriteAndTheLastIsWrittenOutBeforeTheEnd) {
  std::mutex m;
  std::condition_variable cv;
  int begun = 0, let_through = 0;
  bool ending = false;
  std::thread release;
  {
    RunsLogWriter writer([&] {
      std::unique_lock l(m);
      const int n = ++begun;
      cv.notify_all();
      cv.wait(l, [&] { return let_through >= n; });
    });
    const auto wait_for_begun = [&](int n) {
      std::unique_lock l(m);
      cv.wait(l, [&] { return begun == n; });
    };
    writer.ask();
    wait_for_begun(1);
    // The first write held: these return, and wait for one write after it.
    writer.ask();
    writer.ask();
    writer.ask();
    EXPECT_EQ(writer.syncs(), 1U);
    {
      const std::lock_guard l(m);
      let_through = 1;
    }
    cv.notify_all();
    wait_for_begun(2);
    EXPECT_EQ(writer.syncs(), 2U);
    // An ask while the second write is held, then the end: the second write is let through once the
    // end has begun (a moment after), every later one at once.
    writer.ask();
    release = std::thread([&] {
      {
        std::unique_lock l(m);
        cv.wait(l, [&] { return ending; });
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const std::lock_guard l(m);
      let_through = 100;
      cv.notify_all();
    });
    {
      const std::lock_guard l(m);
      ending = true;
    }
    cv.notify_all();
  }
  release.join();
  const std::lock_guard l(m);
  EXPECT_EQ(begun, 3);
}

TEST_F(BackgroundRunsTest, TheLockIsLeftFreeBetweenRunsWhileAnotherWriterTakesIt) {
  using namespace std::chrono_literals;
  unlock();
  RunPacing pacing(*store_, 50ms);
  // Nobody else writes: the next run at once.
  pacing.pause_after(std::chrono::steady_clock::now());
  EXPECT_FALSE(pacing.yielded());

  // A sale's take finds the run holding the lock: it is counted, and the runs give way after it.
  const auto waits = store_->lock_waits();
  sale_waits_behind_a_run(*store_);
  EXPECT_EQ(store_->lock_waits(), waits + 1);
  const auto began = std::chrono::steady_clock::now();
  pacing.pause_after(began);
  EXPECT_TRUE(pacing.yielded());
  // Still so right after, though no take met the lock held since ...
  pacing.pause_after(std::chrono::steady_clock::now());
  EXPECT_TRUE(pacing.yielded());
  // ... until none has for the quiet time.
  std::this_thread::sleep_for(60ms);
  pacing.pause_after(std::chrono::steady_clock::now());
  EXPECT_FALSE(pacing.yielded());

  // A run whose time counts a stop of the program (here an hour) pauses no longer than the longest
  // pause, the lock taken meanwhile again.
  sale_waits_behind_a_run(*store_);
  const auto before_pause = std::chrono::steady_clock::now();
  pacing.pause_after(before_pause - std::chrono::hours(1));
  EXPECT_TRUE(pacing.yielded());
  EXPECT_LT(std::chrono::steady_clock::now() - before_pause, RunPacing::kLongestPause * 10);

  // A take that finds the lock free is no wait.
  { auto sale = lock_db(*store_); }
  EXPECT_EQ(store_->lock_waits(), waits + 2);
}

// While the till sells, the pause lets the calls that waited for the run through and ends once
// the lock stands free again, not after as long as the run held it: the lock sat idle for the rest
// of that time, and the work beside a till selling all day took twice its runs' time.
TEST_F(BackgroundRunsTest, ThePauseEndsOnceTheCallsThatWaitedAreThrough) {
  using namespace std::chrono_literals;
  unlock();
  RunPacing pacing(*store_, 1h);
  std::atomic<bool> through{false};
  std::optional<DbGuard> run(std::in_place, *store_);
  const auto waits = store_->lock_waits();
  std::thread till([&] {
    auto sale = lock_db(*store_);
    std::this_thread::sleep_for(20ms);
    through = true;
  });
  // Its take counted as a wait, and waiting now.
  while (store_->lock_waits() == waits || !store_->lock_wanted()) std::this_thread::yield();
  run.reset();
  // A run that held the lock an hour (a stop of the program): the longest pause at most.
  const auto before_pause = std::chrono::steady_clock::now();
  pacing.pause_after(before_pause - 1h);
  const auto paused = std::chrono::steady_clock::now() - before_pause;
  EXPECT_TRUE(pacing.yielded());
  EXPECT_TRUE(through.load()) << "the next run would have begun while the sale held the lock";
  EXPECT_LT(paused, RunPacing::kLongestPause);
  till.join();
  EXPECT_FALSE(store_->lock_wanted());
  EXPECT_FALSE(store_->lock_held());
}

// The runs' pages are written out beside the pause; while the till sells, the next run begins only
// once they are (a sale's sync then never finds more than one run's), and with no sale it waits
// only for those of the run before. The writes here are slow, as a loaded disk's syncs are.
TEST_F(BackgroundRunsTest, TheNextRunWaitsForTheRunsBeforeToBeWrittenOut) {
  using namespace std::chrono_literals;
  unlock();
  for (const bool selling : {true, false}) {
    SCOPED_TRACE(selling ? "the till selling" : "no sale");
    RunPacing pacing(*store_, selling ? 1h : 0ms);
    // A sync writes out every run asked before it began, so one may cover several: each counts
    // the last run begun before it, and what the ended syncs cover is the most of those.
    std::mutex m;
    int run = 0, covered = 0;
    pacing.write_log_with([&] {
      const int begun = [&] {
        const std::lock_guard l(m);
        return run;
      }();
      std::this_thread::sleep_for(30ms);
      const std::lock_guard l(m);
      covered = std::max(covered, begun);
    });
    if (selling) {
      sale_waits_behind_a_run(*store_);
    }
    for (int runs = 1; runs <= 3; ++runs) {
      {
        const std::lock_guard l(m);
        run = runs;
      }
      pacing.pause_after(std::chrono::steady_clock::now());
      EXPECT_EQ(pacing.yielded(), selling);
      const std::lock_guard l(m);
      EXPECT_GE(covered, selling ? runs : runs - 1) << "after run " << runs;
    }
  }
}

// A short step while the till sells (a run cut to a share of its rows) waits only for the pages of
// the step before it, never for its own: no write here ends until the test lets it, one more after
// each step, and each step's pause returns (the first with no write let through at all).
TEST_F(BackgroundRunsTest, AShortStepWaitsOnlyForTheStepBeforeToBeWrittenOut) {
  using namespace std::chrono_literals;
  unlock();
  std::mutex m;
  std::condition_variable cv;
  int allowed = 0, ended = 0;  // the writes let through, and those ended
  const auto allow = [&](int writes) {
    const std::lock_guard l(m);
    allowed = writes;
    cv.notify_all();
  };
  RunPacing pacing(*store_, 1h);
  pacing.write_log_with([&] {
    std::unique_lock l(m);
    cv.wait(l, [&] { return ended < allowed; });
    ++ended;
  });
  sale_waits_behind_a_run(*store_);
  for (int step = 1; step <= 3; ++step) {
    auto paused = std::async(std::launch::async, [&] { pacing.pause_after(std::chrono::steady_clock::now(), true); });
    if (paused.wait_for(60s) != std::future_status::ready) {
      allow(1000);  // so that the pause, and the test, end
      FAIL() << "step " << step << " waited for its own pages";
    }
    EXPECT_TRUE(pacing.yielded());
    // A write more may end now: the next step's pause waits for the one that covers this step.
    allow(step);
  }
  allow(1000);
}

// Reads that never pause (one begins before the one before it ends, as a back office pages
// through a year while another report runs) beside runs that never pause: a read that began with
// the log whole holds every checkpoint back, one that began after a run holds the log's start
// again back, so without a wait for the log the runs grew it by their whole size (gigabytes at a
// million sales). Past its room the runs wait until a checkpoint has put it back whole and begun it
// again from its start: the file stays near that size, and no commit (a till's beside the runs)
// is left the log's checkpoint to run itself.
TEST_F(BackgroundRunsTest, RunsBesideReadsThatNeverPauseKeepTheLogNearItsLimit) {
  UNWRAP(conn().execute_batch("CREATE TABLE filler (n INTEGER PRIMARY KEY, b BLOB NOT NULL);"
                              "PRAGMA wal_checkpoint(TRUNCATE);"));
  const std::int64_t page = UNWRAP(conn().query_int("PRAGMA page_size"));
  unlock();
  ASSERT_NE(store_->checkpointer(), nullptr);
  // Smaller than the store's, so the test writes tens of megabytes, not hundreds. Beside the reads
  // the runs go on to twice the commits' limit, then wait.
  constexpr int kLimit = 8 * kCheckpointPages;
  constexpr int kBesideReads = 2 * kLimit;
  store_->checkpointer()->set_log_limits({kLimit / 2, kLimit, kBesideReads});
  const auto log_file = dir_.path() / (std::string(kStoreFileName) + "-wal");

  // Two readers in turn, each read ending only once the other's next has begun.
  std::mutex m;
  std::condition_variable cv;
  std::int64_t begun = 0;
  bool done = false, reads_whole = true;
  const auto reader = [&] {
    std::unique_lock lock(m);
    while (!done) {
      lock.unlock();
      auto read = read_db(*store_);
      auto rows = read->query_int("SELECT count(*) FROM filler");
      lock.lock();
      if (!rows || !read.on_reader()) reads_whole = false;
      const std::int64_t mine = ++begun;
      cv.notify_all();
      cv.wait(lock, [&] { return done || begun > mine; });
      lock.unlock();
      { auto end = std::move(read); }
      lock.lock();
    }
  };
  std::thread first(reader), second(reader);
  const std::uint64_t by_commits = store_->checkpointer()->runs().by_commits;

  constexpr int kRunRows = 400;  // a page each
  constexpr int kRuns = 6 * kBesideReads / kRunRows;
  RunPacing pacing(*store_);
  std::uintmax_t largest = 0;
  for (int i = 0; i < kRuns; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    filler_run(kRunRows);
    largest = std::max(largest, std::filesystem::file_size(log_file));
    pacing.pause_after(t0);
  }
  {
    std::lock_guard lock(m);
    done = true;
  }
  cv.notify_all();
  first.join();
  second.join();
  EXPECT_TRUE(reads_whole);
  EXPECT_GT(begun, 2);
  // Six times the bound was written; the file holds at most the bound and the run past it.
  EXPECT_LE(static_cast<std::int64_t>(largest), (kBesideReads + 2 * kRunRows) * page) << "largest log " << largest;
  EXPECT_EQ(store_->checkpointer()->runs().by_commits, by_commits);
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM filler")), std::int64_t{kRuns} * kRunRows);
  // The pauses say how long they waited for the log, which a build's log line then tells apart
  // from its own work.
  EXPECT_GT(pacing.log_waited().count(), 0);
}

// One read held open (a year's report read past the kept figures' mark, seconds long) beside
// runs that write past the log's room: the runs do not wait for the read to end, which no run of
// the checkpointer can hasten (reads waiting for those runs' figures stay slow meanwhile), but go
// on up to the log's bound beside reads; no commit past the commits' own limit checkpoints the
// log itself meanwhile (under the store's lock, with nothing the read lets go). A document index,
// one transaction of any size, still waits for the log begun again.
TEST_F(BackgroundRunsTest, RunsBesideAReadHoldingTheLogGoOnUpToTheLogsBoundBesideReads) {
  using namespace std::chrono_literals;
  UNWRAP(conn().execute_batch("CREATE TABLE filler (n INTEGER PRIMARY KEY, b BLOB NOT NULL);"
                              "PRAGMA wal_checkpoint(TRUNCATE);"));
  const std::int64_t page = UNWRAP(conn().query_int("PRAGMA page_size"));
  unlock();
  Checkpointer* checkpointer = store_->checkpointer();
  ASSERT_NE(checkpointer, nullptr);
  constexpr int kRoom = 2 * kCheckpointPages, kCommits = 4 * kCheckpointPages, kBesideReads = 12 * kCheckpointPages;
  checkpointer->set_log_limits({kRoom, kCommits, kBesideReads});
  const auto log_file = dir_.path() / (std::string(kStoreFileName) + "-wal");
  constexpr int kRunRows = 400;  // a page each
  const auto run = [&] { filler_run(kRunRows); };
  run();  // the read's snapshot holds this run's pages and every one after

  auto read = read_db(*store_);
  ASSERT_TRUE(read.on_reader());
  ASSERT_EQ(UNWRAP(read->query_int("SELECT count(*) FROM filler")), kRunRows);
  const std::uint64_t by_commits = checkpointer->runs().by_commits;

  // Runs to twice the commits' limit, well under the bound beside reads: all of them end while the
  // read is held. Where they waited for it, the read is ended after a while so the test ends.
  constexpr int kRuns = 2 * kCommits / kRunRows;
  std::mutex m;
  std::condition_variable cv;
  bool runs_done = false;
  std::uintmax_t largest = 0;
  std::thread runs([&] {
    RunPacing pacing(*store_);
    for (int i = 0; i < kRuns; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      run();
      largest = std::max(largest, std::filesystem::file_size(log_file));
      pacing.pause_after(t0);
    }
    const std::lock_guard l(m);
    runs_done = true;
    cv.notify_all();
  });
  bool done_while_read = false;
  {
    std::unique_lock l(m);
    done_while_read = cv.wait_for(l, 120s, [&] { return runs_done; });
  }
  // What the read sees is still its snapshot: the first run alone.
  EXPECT_EQ(UNWRAP(read->query_int("SELECT count(*) FROM filler")), kRunRows);
  { auto end = std::move(read); }
  runs.join();
  EXPECT_TRUE(done_while_read) << "the runs waited for the read";
  EXPECT_GT(static_cast<std::int64_t>(largest), kCommits * page) << "the log grew past the commits' limit";
  EXPECT_LE(static_cast<std::int64_t>(largest), (kBesideReads + kRunRows) * page);
  EXPECT_GT(checkpointer->runs().beside_reads, 0u);
  EXPECT_EQ(checkpointer->runs().by_commits, by_commits) << "a commit checkpointed the held log itself";

  // The read gone, the log is put back whole and begun again at the next wait for its room.
  EXPECT_TRUE(checkpointer->wait_for_log_room(std::stop_token{}));
  EXPECT_LT(checkpointer->log_pages(), kRoom);
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM filler")), std::int64_t{kRuns + 1} * kRunRows);
}

// Long reads back to back beside a till that sells meanwhile (two back offices asking a year's
// summary while the figures it reads are made): at every moment a read is under way, and each holds
// the log as the till's last sale left it. The runs go on beside them up to the log's bound, where the
// log must begin again; the reads under way end, new ones are held back until it has, and the runs
// go on. Without that the log began again only if no sale came between two reads, and the runs
// waited at the bound for as long as the reads went on.
TEST_F(BackgroundRunsTest, RunsBesideReadsBackToBackAndATillSellingGetTheLogBegunAgainAtItsBound) {
  using namespace std::chrono_literals;
  UNWRAP(conn().execute_batch("CREATE TABLE filler (n INTEGER PRIMARY KEY, b BLOB NOT NULL);"
                              "CREATE TABLE till (n INTEGER PRIMARY KEY, b BLOB NOT NULL);"
                              "PRAGMA wal_checkpoint(TRUNCATE);"));
  const std::int64_t page = UNWRAP(conn().query_int("PRAGMA page_size"));
  unlock();
  Checkpointer* checkpointer = store_->checkpointer();
  ASSERT_NE(checkpointer, nullptr);
  constexpr int kRoom = 2 * kCheckpointPages, kCommits = 4 * kCheckpointPages, kBesideReads = 6 * kCheckpointPages;
  checkpointer->set_log_limits({kRoom, kCommits, kBesideReads});
  const auto log_file = dir_.path() / (std::string(kStoreFileName) + "-wal");

  std::mutex m;
  std::condition_variable cv;
  bool done = false, reads_whole = true;
  std::int64_t sales = 0, begun = 0;
  // The till: a small sale about every millisecond until the runs are done.
  std::thread till([&] {
    std::unique_lock lock(m);
    while (!done) {
      lock.unlock();
      {
        // As a sale checks who asks on a reader first: never held back.
        auto check = read_db(*store_);
        UNWRAP(check->query_int("SELECT count(*) FROM filler WHERE n = 1"));
      }
      {
        auto g = lock_db(*store_);
        UNWRAP(g->execute("INSERT INTO till (b) VALUES (randomblob(200))", {}));
      }
      lock.lock();
      ++sales;
      cv.notify_all();
      cv.wait_for(lock, 1ms, [&] { return done; });
    }
  });
  // Two readers, each read ended once two sales have come after it began and the next begun at
  // once, the second a sale after the first: when one ends, the other's holds the log as the sale
  // before the last left it.
  const auto reader = [&] {
    std::unique_lock lock(m);
    while (!done) {
      lock.unlock();
      auto read = read_db_long(*store_);
      auto rows = read->query_int("SELECT count(*) FROM till");
      lock.lock();
      if (!rows || !read.on_reader()) reads_whole = false;
      ++begun;
      const std::int64_t sold = sales;
      cv.wait(lock, [&] { return done || sales >= sold + 2; });
      lock.unlock();
      { auto end = std::move(read); }
      lock.lock();
    }
  };
  std::thread first(reader);
  {
    std::unique_lock lock(m);
    const std::int64_t sold = sales;
    cv.wait(lock, [&] { return begun > 0 && sales > sold; });
  }
  std::thread second(reader);

  // Three times the bound beside reads, each run paced as the work's are.
  constexpr int kRunRows = 400;  // a page each
  constexpr int kRuns = 3 * kBesideReads / kRunRows;
  std::stop_source stop;
  std::uintmax_t largest = 0;
  std::atomic<int> runs_made{0};
  std::thread runs([&] {
    RunPacing pacing(*store_, stop.get_token());
    for (; runs_made < kRuns && !stop.stop_requested(); ++runs_made) {
      const auto t0 = std::chrono::steady_clock::now();
      filler_run(kRunRows);
      largest = std::max(largest, std::filesystem::file_size(log_file));
      pacing.pause_after(t0);
    }
    const std::lock_guard l(m);
    cv.notify_all();
  });
  bool runs_done = false;
  {
    std::unique_lock l(m);
    // Long past what the runs take on a loaded machine: where they wait at the bound, the test
    // ends rather than waiting for ever.
    runs_done = cv.wait_for(l, 120s, [&] { return runs_made == kRuns; });
  }
  stop.request_stop();
  runs.join();
  {
    std::lock_guard l(m);
    done = true;
  }
  cv.notify_all();
  first.join();
  second.join();
  till.join();
  EXPECT_TRUE(runs_done) << "the runs waited at the log's bound beside reads, after " << runs_made.load() << " of "
                         << kRuns;
  EXPECT_TRUE(reads_whole);
  EXPECT_GT(begun, 2);
  EXPECT_GT(checkpointer->runs().reads_held_back, 0u);
  // The log grew past the commits' limit beside the reads, and never much past its bound.
  EXPECT_GT(static_cast<std::int64_t>(largest), kCommits * page);
  EXPECT_LE(static_cast<std::int64_t>(largest), (kBesideReads + 2 * kRunRows) * page) << "largest log " << largest;
}

}  // namespace
// Each build's runs are sized by what its own rows cost. Two builds over the same sales, the first
// given all the time it likes, so its runs grow as large as they may: the second still starts
// with a first-sized run, where it took its whole source in one run under the store's lock (the
// till's sale then waits for all of it). Both end with the figures the triggers made.
TEST_F(BackgroundRunsTest, EachBuildStartsWithAShortRunWhateverTheBuildBeforeItGrewTo) {
  UNWRAP(upsert_row(conn(), "businesses", Json::parse(R"({"id": "b1", "timezone": "Indian/Maldives"})")));
  const int sales = static_cast<int>(kFirstKeptRun) + 200;
  put_cash_sales(sales);
  const auto figures = [&] {
    return UNWRAP(conn().query_texts(
        "SELECT business_id || ' ' || day || ' ' || hour || ' ' || hex(figures) FROM till_day_figures UNION ALL "
        "SELECT sale_rowid || ' ' || n || ' ' || coalesce(method, '') || ' ' || amount FROM till_cash_lines ORDER BY 1"));
  };
  const auto kept = figures();
  ASSERT_FALSE(kept.empty());
  UNWRAP(conn().execute_batch(restart_kept_build_sql("till_day_figures", kTillDaysBuild, "cloud_transactions") +
                              restart_kept_build_sql("till_cash_lines", kTillCashLinesBuild, "cloud_transactions")));
  // Every run's mark as the builds commit it.
  UNWRAP(conn().execute_batch(
      "CREATE TEMP TABLE run_marks (name TEXT, from_mark INTEGER, to_mark INTEGER);"
      "CREATE TEMP TRIGGER run_marked AFTER UPDATE OF mark ON main.kept_builds WHEN new.mark > old.mark BEGIN "
      "INSERT INTO run_marks VALUES (new.name, old.mark, new.mark); END;"));
  unlock();
  run_kept_builds(*store_, SystemClock{}, std::stop_token{}, std::chrono::seconds(30));
  const auto first_runs = UNWRAP(conn().query_texts(
      "SELECT name || ' ' || (to_mark - from_mark) FROM run_marks WHERE from_mark = 0 ORDER BY rowid"));
  EXPECT_EQ(first_runs, (std::vector<std::string>{std::string(kTillDaysBuild) + " " + std::to_string(kFirstKeptRun),
                                                  std::string(kTillCashLinesBuild) + " " + std::to_string(kFirstKeptRun)}));
  EXPECT_EQ(figures(), kept);
}

// A run cut by its time ends after the slice that passed it, its mark where that slice ended,
// and the runs after it go on from there; one given time enough covers all its rows, its first
// slice and the rest in one, or, given a slice time (the till selling), the rest in slices sized to
// that at the pace seen, at least 8 rows each. The figures end as the triggers made them. (Times
// no slice or row can keep within: neither depends on the machine's speed.)
TEST_F(BackgroundRunsTest, ARunPastItsTimeEndsAtTheSliceThatPassedIt) {
  const auto kept = cash_sales_with_days_to_make(1100);
  ASSERT_FALSE(kept.empty());
  const auto all = std::numeric_limits<std::size_t>::max();
  using std::chrono::microseconds;
  struct Case {
    const char* name;
    microseconds cut_after;
    microseconds slice_time;
    std::int64_t rows;  // the rowids the run covers
    int slices;
  };
  std::int64_t mark = 0;
  for (const Case& c :
       {Case{"cut at once: the first slice alone", microseconds(1), microseconds::zero(), 320 / 32, 1},
        Case{"again from its mark", microseconds(1), microseconds::zero(), 320 / 32, 1},
        Case{"time enough", std::chrono::hours(1), microseconds::zero(), 320, 2},
        Case{"time enough, slices of a microsecond", std::chrono::hours(1), microseconds(1), 320, 1 + (310 + 7) / 8},
        Case{"not cut", microseconds::zero(), microseconds::zero(), 320, 1}}) {
    SCOPED_TRACE(c.name);
    const auto step = UNWRAP(advance_kept_builds(*store_, 320, all, c.cut_after, {}, false, c.slice_time));
    EXPECT_EQ(step.name, kTillDaysBuild);
    EXPECT_EQ(step.rows, c.rows);
    EXPECT_EQ(step.slices, c.slices);
    mark += c.rows;
    EXPECT_EQ(step.mark, mark);
    EXPECT_EQ(UNWRAP(kept_build_state(conn(), kTillDaysBuild)).mark, mark);
    unlock();
  }
  // The rest in runs cut at once, each at least a slice long.
  for (int runs = 0; !UNWRAP(kept_build_state(conn(), kTillDaysBuild)).whole; ++runs) {
    ASSERT_LT(runs, 100);
    unlock();
    UNWRAP(advance_kept_builds(*store_, 320, all, std::chrono::microseconds(1)));
  }
  EXPECT_EQ(figures(), kept);
}

// Calls `at` on the run's own thread, under the store's lock, as each slice of the day figures'
// build begins (its statement's start on the store's connection), with the slice's count.
class AtEachSlice {
 public:
  AtEachSlice(Store& s, std::function<void(int)> at) : s_(s), at_(std::move(at)) {
    auto g = lock_db(s_);
    sqlite3_trace_v2(g->handle(), SQLITE_TRACE_STMT, &AtEachSlice::seen, this);
  }
  ~AtEachSlice() {
    auto g = lock_db(s_);
    sqlite3_trace_v2(g->handle(), 0, nullptr, nullptr);
  }
  AtEachSlice(const AtEachSlice&) = delete;
  AtEachSlice& operator=(const AtEachSlice&) = delete;

 private:
  static int seen(unsigned, void* self, void*, void* sql) {
    auto* me = static_cast<AtEachSlice*>(self);
    if (std::string_view(static_cast<const char*>(sql)).starts_with("INSERT INTO till_day_figures")) me->at_(++me->slices_);
    return 0;
  }
  Store& s_;
  std::function<void(int)> at_;
  int slices_ = 0;
};

// A sale's take of the lock, begun on a thread of its own while this thread holds the lock; back
// once it waits.
std::thread sale_waiting(Store& s) {
  const std::uint64_t waits = s.lock_waits();
  std::thread till([&s] { auto sale = lock_db(s); });
  while (s.lock_waits() == waits) std::this_thread::yield();
  return till;
}

// A sale that comes while a run goes waits for the slice under way only: the run commits what it
// made so far and ends, however much time it had left (it would otherwise go on to its end, and
// the sale wait for all of it). The runs after it go on from its mark, and the figures end as the
// triggers made them.
TEST_F(BackgroundRunsTest, ARunEndsAtTheSliceUnderWayWhenASaleWaits) {
  // Its slice ends first however slow the machine: a wait it cannot reach.
  const LongestWaitBehindARunForTests out_of_reach(std::chrono::hours(1));
  const auto kept = cash_sales_with_days_to_make(700);
  ASSERT_FALSE(kept.empty());
  const auto all = std::numeric_limits<std::size_t>::max();
  struct Case {
    const char* name;
    int sale_at;        // the slice at whose start a sale comes, 0 for none
    std::int64_t rows;  // the rowids the run covers
  };
  std::int64_t mark = 0;
  // A run of 320 rows: a first slice of a 32nd of them, then slices sized to the time.
  for (const Case& c : {Case{"a sale at its first slice: that slice alone", 1, 320 / 32},
                        Case{"none: the whole run", 0, 320}, Case{"again from its mark", 1, 320 / 32}}) {
    SCOPED_TRACE(c.name);
    std::optional<std::thread> till;
    int slices = 0;
    {
      const AtEachSlice watch(*store_, [&](int slice) {
        slices = slice;
        if (slice == c.sale_at) till.emplace(sale_waiting(*store_));
      });
      const auto step = UNWRAP(advance_kept_builds(*store_, 320, all, std::chrono::hours(1)));
      EXPECT_EQ(step.name, kTillDaysBuild);
      EXPECT_EQ(step.rows, c.rows);
      if (c.sale_at != 0) {
        EXPECT_EQ(slices, c.sale_at) << "a sale waited, the run went on";
      }
      mark += step.rows;
      EXPECT_EQ(step.mark, mark);
      if (till) till->join();
    }
    EXPECT_EQ(UNWRAP(kept_build_state(conn(), kTillDaysBuild)).mark, mark);
    unlock();
  }
  while (!UNWRAP(advance_kept_builds(*store_, 320, all, std::chrono::hours(1))).name.empty()) {
  }
  EXPECT_EQ(figures(), kept);
}

// A run that may stop is stopped where it is once a sale waits, however much of its time it had
// left (an hour here): it keeps nothing, its mark stays, and the lock is the sale's, which waits
// for no commit of the run's pages. One still within its time gave way (its build's runs keep
// their size), one past it (rows the disk holds up) did not. A run told it may not be stopped (the
// one after) goes on: past its time it keeps its first slice, within it the slice under way, so
// the build still ends; the figures end as the triggers made them.
TEST_F(BackgroundRunsTest, ARunThatMayStopIsStoppedOnceASaleWaitsAndKeepsNothing) {
  const auto kept = cash_sales_with_days_to_make(3200);
  ASSERT_FALSE(kept.empty());
  const auto all = std::numeric_limits<std::size_t>::max();
  using std::chrono::microseconds;
  const microseconds hour = std::chrono::hours(1);
  struct Case {
    const char* name;
    microseconds cut_after;
    bool may_stop;
    bool stopped;  // else it keeps its first slice, a 32nd of the rows left
    bool gave_way;
  };
  std::int64_t mark = 0;
  for (const Case& c : {Case{"past its time: stopped in its first slice", microseconds(1), true, true, false},
                        Case{"not to be stopped, past its time: its first slice", microseconds(1), false, false, false},
                        Case{"within its time: stopped all the same", hour, true, true, true},
                        Case{"not to be stopped, within its time: its slice", hour, false, false, true},
                        Case{"past its time again from its mark: stopped", microseconds(1), true, true, false}}) {
    SCOPED_TRACE(c.name);
    std::optional<std::thread> till;
    {
      const AtEachSlice watch(*store_, [&](int slice) {
        if (slice == 1) till.emplace(sale_waiting(*store_));
      });
      const auto step = UNWRAP(advance_kept_builds(*store_, 3200, all, c.cut_after, {}, c.may_stop));
      if (till) till->join();
      EXPECT_EQ(step.name, kTillDaysBuild);
      EXPECT_EQ(step.stopped, c.stopped);
      EXPECT_EQ(step.gave_way, c.gave_way);
      const std::int64_t rows = c.stopped ? 0 : (3200 - mark) / 32;
      EXPECT_EQ(step.rows, rows);
      mark += rows;
      EXPECT_EQ(step.mark, mark);
    }
    EXPECT_EQ(UNWRAP(kept_build_state(conn(), kTillDaysBuild)).mark, mark);
    EXPECT_FALSE(conn().in_transaction());
    unlock();
  }
  while (!UNWRAP(advance_kept_builds(*store_, 3200, all, std::chrono::hours(1))).name.empty()) {
  }
  EXPECT_EQ(figures(), kept);
}

// Calls `at` as each statement of the store's writer that begins with `sql` starts.
class AtStatement {
 public:
  AtStatement(Store& s, std::string sql, std::function<void()> at) : s_(s), sql_(std::move(sql)), at_(std::move(at)) {
    auto g = lock_db(s_);
    sqlite3_trace_v2(g->handle(), SQLITE_TRACE_STMT, &AtStatement::seen, this);
  }
  ~AtStatement() {
    auto g = lock_db(s_);
    sqlite3_trace_v2(g->handle(), 0, nullptr, nullptr);
  }
  AtStatement(const AtStatement&) = delete;
  AtStatement& operator=(const AtStatement&) = delete;

 private:
  static int seen(unsigned, void* self, void*, void* sql) {
    auto* me = static_cast<AtStatement*>(self);
    if (std::string_view(static_cast<const char*>(sql)).starts_with(me->sql_)) me->at_();
    return 0;
  }
  Store& s_;
  std::string sql_;
  std::function<void()> at_;
};

// A put-away run whose delete goes on past its time while a sale waits (pages the disk holds up),
// or that the sale has waited behind the longest wait whatever its time left, is stopped where it
// is: it keeps nothing, and the lock is the sale's. One no sale waits for goes on to its end, and
// so does the runs' next after a stopped one, with half its rows.
TEST_F(BackgroundRunsTest, APutAwayRunPastItsTimeWhileASaleWaitsIsStoppedAndKeepsNothing) {
  UNWRAP(conn().execute_batch(
      "CREATE TABLE kept_put_away_1_rows (n INTEGER);"
      "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 3000) "
      "INSERT INTO kept_put_away_1_rows SELECT n FROM k;"));
  unlock();
  const std::string del = R"(DELETE FROM "kept_put_away_1_rows")";
  const auto left = [&] {
    const auto n = UNWRAP(conn().query_int("SELECT count(*) FROM kept_put_away_1_rows"));
    EXPECT_FALSE(conn().in_transaction());
    unlock();
    return n;
  };
  using std::chrono::microseconds;
  const microseconds hour = std::chrono::hours(1);
  struct Case {
    const char* name;
    bool sale;
    microseconds cut_after;
    microseconds wait;  // the longest wait behind a run
    bool stopped;
    std::int64_t rows;
  };
  for (const Case& c : {Case{"a sale waits past its time: stopped", true, microseconds(1), hour, true, 0},
                        Case{"a sale waited past the longest wait: stopped", true, hour, microseconds(0), true, 0},
                        Case{"none waits: to its end", false, microseconds(1), hour, false, 1000}}) {
    SCOPED_TRACE(c.name);
    const LongestWaitBehindARunForTests wait(c.wait);
    std::optional<std::thread> till;
    {
      const AtStatement watch(*store_, del, [&] {
        if (c.sale && !till) till.emplace(sale_waiting(*store_));
      });
      const auto step = UNWRAP(put_away_step(*store_, 1000, {}, c.cut_after));
      if (till) till->join();
      EXPECT_EQ(step.table, "kept_put_away_1_rows");
      EXPECT_EQ(step.stopped, c.stopped);
      EXPECT_EQ(step.rows, c.rows);
    }
  }
  EXPECT_EQ(left(), 2000);

  // The runs, a sale waiting at each: the first stopped, each after it half as long until one
  // goes to its end, at the latest the shortest run.
  PutAwayRuns runs(std::chrono::milliseconds(20), std::chrono::microseconds(1));
  RunPacing pacing(*store_);
  std::int64_t rows = kPutAwayFirstRun;
  int stopped = 0;
  for (; stopped < 8; ++stopped) {
    std::optional<std::thread> till;
    {
      const AtStatement watch(*store_, del, [&] {
        if (!till) till.emplace(sale_waiting(*store_));
      });
      EXPECT_TRUE(runs.next(*store_, SystemClock{}, pacing));
      if (till) till->join();
    }
    if (left() != 2000) break;
    rows = std::max<std::int64_t>(rows / 2, 16);
  }
  EXPECT_GE(stopped, 1) << "the first run went on with a sale waiting";
  EXPECT_LT(stopped, 8) << "the runs starve";
  EXPECT_EQ(2000 - left(), rows);
}

// The till's products' rows of a run are written a statement a row: a sale that comes while they
// are written, the run past its time, stops the run among its rows, and none of them is kept (its
// mark stays). The runs after it, with a sale of the same products and an edit of a sale of the run
// written between them, end with the rows the facts' triggers keep.
TEST_F(BackgroundRunsTest, AFactProductsRunStoppedAmongItsRowsKeepsNone) {
  const auto product = [](int k) { return fmt::format("5a1e00{:02}-0001-4001-a007-00009e3779b1", k); };
  const auto sale = [&](int i, int lines) {
    Json items = Json::array();
    for (int k = 0; k < lines; ++k) {
      items.push_back({{"product_id", product((i + k) % 5)}, {"name", "Tea"}, {"quantity", 1 + k}, {"price", 3},
                       {"total", 3 * (1 + k)}});
    }
    return Json{{"id", fmt::format("s{}", i)}, {"business_id", "b1"}, {"source", "pos"}, {"status", "completed"},
                {"transaction_type", "sale"}, {"transaction_number", fmt::format("T-{}", i)},
                {"created_at", fmt::format("2026-04-{:02}T08:30:00Z", 1 + i % 28)}, {"total", 10},
                {"payments", Json::array({{{"method", "cash"}, {"amount", 10}}})}, {"items", items}};
  };
  UNWRAP(in_tx([&](Tx& tx) -> StoreResult<void> {
    for (int i = 0; i < 1000; ++i) {
      if (auto r = upsert_row(tx, "cloud_transactions", sale(i, 3)); !r) return std::unexpected(r.error());
    }
    return {};
  }));
  const auto rows = [&] {
    return UNWRAP(conn().query_texts(
        "SELECT business_id || ' ' || hex(product_id) || ' ' || doc || ' ' || at || ' ' || coalesce(hex(sale), '-') "
        "FROM sale_fact_products WHERE kind = 0 ORDER BY 1"));
  };
  ASSERT_EQ(rows().size(), 3000u);
  const auto all = std::numeric_limits<std::size_t>::max();
  // A build begun before its rows were made after its runs (no reach) writes them in its runs; one
  // begun with the reach in the steps after them, in their order. Either way a step
  // stopped among its rows keeps none, and the rows end as the facts' triggers write them.
  for (const bool begun_before : {true, false}) {
    SCOPED_TRACE(begun_before ? "in the runs" : "in their order after the runs");
    UNWRAP(conn().execute_batch(
        std::string("DELETE FROM sale_fact_products WHERE kind = 0;"
                    "UPDATE kept_builds SET mark = 0, whole = 0 WHERE name = 'till_fact_products';") +
        (begun_before ? "DELETE FROM till_fact_products_reach;" : kept_sorted_begin_sql("till_fact_products_reach"))));
    if (!begun_before) {
      // The runs: none of the rows.
      while (!UNWRAP(kept_build_state(conn(), kTillFactProductsBuild)).whole) {
        unlock();
        ASSERT_EQ(UNWRAP(advance_kept_builds(*store_, 200, all, std::chrono::hours(1))).name, kTillFactProductsBuild);
      }
      EXPECT_TRUE(rows().empty());
      EXPECT_FALSE(UNWRAP(kept_rows_state(conn(), kTillFactProductsBuild)).whole);
      EXPECT_EQ(UNWRAP(kept_rows_state(conn(), kTillFactProductsBuild)).mark, 0);
    }
    unlock();
    std::optional<std::thread> till;
    int written = 0;
    {
      const AtStatement watch(*store_, "INSERT OR REPLACE INTO sale_fact_products(business_id, product_id, kind, doc",
                              [&] {
                                if (++written == 3) till.emplace(sale_waiting(*store_));
                              });
      const auto step = UNWRAP(advance_kept_builds(*store_, 1000, all, std::chrono::microseconds(1), {}, true));
      if (till) till->join();
      EXPECT_EQ(step.name, kTillFactProductsBuild);
      EXPECT_TRUE(step.stopped);
      EXPECT_EQ(step.rows, 0);
      EXPECT_GT(written, 3) << "stopped before the rows it had written";
    }
    EXPECT_FALSE(conn().in_transaction());
    EXPECT_EQ(UNWRAP(kept_rows_state(conn(), kTillFactProductsBuild)).mark, 0);
    EXPECT_TRUE(rows().empty());

    // Written between steps: a sale past the mark and an edit of one the next step covers.
    UNWRAP(upsert_row(conn(), "cloud_transactions", sale(1000, 4)));
    UNWRAP(upsert_row(conn(), "cloud_transactions", sale(5, 1)));
    unlock();
    while (!UNWRAP(kept_rows_state(conn(), kTillFactProductsBuild)).whole) {
      unlock();
      ASSERT_EQ(UNWRAP(advance_kept_builds(*store_, 200, all, std::chrono::hours(1))).name, kTillFactProductsBuild);
    }
    const auto built = rows();
    EXPECT_EQ(built.size(), 3000u - 2u + 4u);
    // As the facts' triggers write them.
    UNWRAP(conn().execute_batch(
        "DELETE FROM sale_fact_products WHERE kind = 0; UPDATE till_sale_facts SET facts = facts;"));
    EXPECT_EQ(built, rows());
    // The next round's sales as at first.
    UNWRAP(upsert_row(conn(), "cloud_transactions", sale(5, 3)));
    UNWRAP(conn().execute("DELETE FROM cloud_transactions WHERE id = 's1000'"));
    ASSERT_EQ(rows().size(), 3000u);
  }

  // In their order from chunks read ahead, as the background work reads them: a chunk read before
  // an edit of one of its sales, and a sale of it gone, is read again, so neither leaves the rows
  // its facts gave before.
  const KeptSortedSizesForTests sizes(400, 250);
  UNWRAP(conn().execute_batch("DELETE FROM sale_fact_products WHERE kind = 0;"
                              "UPDATE kept_builds SET mark = 0, whole = 0 WHERE name = 'till_fact_products';" +
                              kept_sorted_begin_sql("till_fact_products_reach")));
  KeptSortedChunk chunk;
  const auto step = [&] {
    unlock();
    (void)UNWRAP(read_kept_sorted_chunk_ahead(*store_, chunk));
    return UNWRAP(advance_kept_builds(*store_, 200, all, std::chrono::hours(1), {}, false,
                                      std::chrono::microseconds::zero(), &chunk));
  };
  // The runs first, no chunk read beside them.
  while (!UNWRAP(kept_build_state(conn(), kTillFactProductsBuild)).whole) {
    unlock();
    UNWRAP(advance_kept_builds(*store_, 200, all, std::chrono::hours(1), {}, false, std::chrono::microseconds::zero(),
                               &chunk));
  }
  step();
  ASSERT_EQ(chunk.to, 400);
  EXPECT_EQ(rows().size(), 250u);
  UNWRAP(upsert_row(conn(), "cloud_transactions", sale(300, 1)));
  UNWRAP(conn().execute("DELETE FROM cloud_transactions WHERE id = 's350'"));
  const auto after_edits = rows();
  unlock();
  UNWRAP(advance_kept_builds(*store_, 200, all, std::chrono::hours(1), {}, false, std::chrono::microseconds::zero(),
                             &chunk));
  EXPECT_EQ(rows(), after_edits) << "the chunk read before the edits wrote nothing";
  // While the till sells (a slice's time given), a step's rows end once they took its share of the
  // cut: 32 rows (the first look) take more than 4 us on any machine. (The chunk read again begins
  // with rows the first step wrote: the same again.)
  unlock();
  ASSERT_TRUE(UNWRAP(read_kept_sorted_chunk_ahead(*store_, chunk)));
  UNWRAP(advance_kept_builds(*store_, 200, all, std::chrono::hours(1), {}, false, std::chrono::microseconds(1),
                             &chunk));
  EXPECT_EQ(chunk.next, 32u) << "of a step of 250 rows";
  for (int n = 0; n < 100 && !UNWRAP(kept_rows_state(conn(), kTillFactProductsBuild)).whole; ++n) step();
  ASSERT_TRUE(UNWRAP(kept_rows_state(conn(), kTillFactProductsBuild)).whole);
  const auto sorted = rows();
  EXPECT_EQ(sorted.size(), 3000u - 2u - 3u);
  UNWRAP(conn().execute_batch("DELETE FROM sale_fact_products WHERE kind = 0; UPDATE till_sale_facts SET facts = facts;"));
  EXPECT_EQ(sorted, rows());
}

// The product months' voids and returns look a product's sales up among the till's fact products
// up to the months' mark, so the months (and the builds after them in their pass) never pass the
// fact products' written rows: not while those rows' runs race through writing none, nor while
// they are written in their order after.
TEST_F(BackgroundRunsTest, TheProductMonthsWaitForTheFactProductsRowsWrittenInTheirOrder) {
  for (int i = 0; i < 600; ++i) {
    UNWRAP(upsert_row(conn(), "cloud_transactions",
                      Json{{"id", fmt::format("s{}", i)}, {"business_id", "b1"}, {"source", "pos"},
                           {"status", "completed"}, {"transaction_type", "sale"},
                           {"transaction_number", fmt::format("T-{}", i)},
                           {"created_at", fmt::format("2026-04-{:02}T08:30:00Z", 1 + i % 28)}, {"total", 6},
                           {"payments", Json::array({{{"method", "cash"}, {"amount", 6}}})},
                           {"items", Json::array({{{"product_id", fmt::format("p{}", i % 7)}, {"name", "Tea"},
                                                   {"quantity", 2}, {"price", 3}, {"total", 6}}})}}));
  }
  const KeptSortedSizesForTests sizes(100, 1000);
  UNWRAP(conn().execute_batch("DELETE FROM sale_fact_products WHERE kind = 0;"
                              "UPDATE kept_builds SET mark = 0, whole = 0 WHERE name = 'till_fact_products';" +
                              kept_sorted_begin_sql("till_fact_products_reach") +
                              restart_kept_build_sql("till_product_months", kTillProductMonthsBuild,
                                                     "cloud_transactions")));
  const auto all = std::numeric_limits<std::size_t>::max();
  int steps = 0;
  for (; steps < 1000 && !(UNWRAP(kept_rows_state(conn(), kTillFactProductsBuild)).whole &&
                           UNWRAP(kept_build_state(conn(), kTillProductMonthsBuild)).whole);
       ++steps) {
    const KeptBuildState products = UNWRAP(kept_rows_state(conn(), kTillFactProductsBuild));
    if (!products.whole) {
      EXPECT_LE(UNWRAP(kept_build_state(conn(), kTillProductMonthsBuild)).mark, products.mark) << "step " << steps;
    }
    unlock();
    ASSERT_FALSE(UNWRAP(advance_kept_builds(*store_, 50, all, std::chrono::hours(1))).name.empty());
  }
  EXPECT_LT(steps, 1000);
}

// A store whose fact products' triggers were made before the till's rows were made in their order
// (no reach to move) has them made again at open, its rows kept and its build whole; an edit and a
// void after keep the rows as the triggers write them.
TEST_F(BackgroundRunsTest, FactProductsTriggersOfTheFormBeforeAreMadeAgainInPlace) {
  for (int i = 0; i < 20; ++i) {
    UNWRAP(upsert_row(conn(), "cloud_transactions",
                      Json{{"id", fmt::format("s{}", i)}, {"business_id", "b1"}, {"source", "pos"},
                           {"status", "completed"}, {"transaction_type", "sale"},
                           {"transaction_number", fmt::format("T-{}", i)}, {"created_at", "2026-04-02T08:30:00Z"},
                           {"total", 6},
                           {"payments", Json::array({{{"method", "cash"}, {"amount", 6}}})},
                           {"items", Json::array({{{"product_id", fmt::format("p{}", i % 3)}, {"name", "Tea"},
                                                   {"quantity", 2}, {"price", 3}, {"total", 6}}})}}));
  }
  const auto rows = [&] {
    return UNWRAP(conn().query_texts("SELECT business_id || ' ' || hex(product_id) || ' ' || doc || ' ' || "
                                     "coalesce(hex(sale), '-') FROM sale_fact_products WHERE kind = 0 ORDER BY 1"));
  };
  // Moving the reach only for the sales of the chunk under way.
  const auto moving_triggers = [&] {
    return UNWRAP(conn().query_int("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
                                   "('till_sale_facts_products_update', 'till_sale_facts_products_delete') AND "
                                   "instr(sql, 'till_fact_products_reach') > 0 AND instr(sql, 'reach + 200000') > 0"));
  };
  const auto kept = rows();
  ASSERT_EQ(kept.size(), 20u);
  ASSERT_EQ(moving_triggers(), 2);
  const std::initializer_list<std::string_view> till = {"till_sale_facts_products_update",
                                                        "till_sale_facts_products_delete"};
  {
    SCOPED_TRACE("triggers moving no reach");
    remake_triggers_moving_reach_as(conn(), "till_fact_products_reach", till, "");
    UNWRAP(conn().execute_batch("DROP TABLE till_fact_products_reach"));
    reopen();
    EXPECT_EQ(moving_triggers(), 2);
    EXPECT_EQ(rows(), kept);
    EXPECT_TRUE(UNWRAP(kept_rows_state(conn(), kTillFactProductsBuild)).whole);
    Json edited = UNWRAP(get_row(conn(), "cloud_transactions", "s4")).value();
    edited["items"][0]["quantity"] = 5;
    UNWRAP(upsert_row(conn(), "cloud_transactions", edited));
    UNWRAP(conn().execute("DELETE FROM cloud_transactions WHERE id = 's7'"));
    const auto after = rows();
    EXPECT_EQ(after.size(), 19u);
    EXPECT_NE(after, kept);
    UNWRAP(conn().execute_batch("DELETE FROM sale_fact_products WHERE kind = 0; UPDATE till_sale_facts SET facts = facts;"));
    EXPECT_EQ(rows(), after);
  }
  {
    SCOPED_TRACE("triggers moving the reach at every write, the rows under way");
    const auto after = rows();
    remake_triggers_moving_reach_as(conn(), "till_fact_products_reach", till,
                                    "UPDATE \"till_fact_products_reach\" SET changes = changes + 1;");
    // As the runs leave them: whole to the last sale, none of the rows.
    UNWRAP(conn().execute_batch(
        "DELETE FROM sale_fact_products WHERE kind = 0; INSERT INTO till_fact_products_reach (reach, changes) VALUES "
        "(0, 7); UPDATE kept_builds SET mark = (SELECT max(rowid) FROM cloud_transactions) WHERE name = "
        "'till_fact_products';"));
    reopen();
    EXPECT_EQ(moving_triggers(), 2);
    EXPECT_FALSE(UNWRAP(kept_rows_state(conn(), kTillFactProductsBuild)).whole) << "the reach kept";
    advance_kept_builds_by(100, 0);
    EXPECT_TRUE(UNWRAP(kept_rows_state(conn(), kTillFactProductsBuild)).whole);
    EXPECT_EQ(rows(), after);
  }
}

// A chunk of the till's fact products read ahead is read again only for a write among its own
// sales: an edit or a delete of today's sales far past it, or of those behind the reach (written
// already), leaves it, so a till at work does not hold the rows back; a chunk asked larger than
// the build's own is cut to it, as the triggers watch no further.
TEST_F(BackgroundRunsTest, AFactProductsChunkIsReadAgainOnlyForAWriteAmongItsSales) {
  const auto sale = [](int i, int quantity) {
    Json items = Json::array();
    for (int k = 0; k < 3; ++k) {
      items.push_back({{"product_id", fmt::format("p{}", (i + k) % 5)}, {"name", "Tea"}, {"quantity", quantity + k},
                       {"price", 3}, {"total", 3 * (quantity + k)}});
    }
    return Json{{"id", fmt::format("s{}", i)}, {"business_id", "b1"}, {"source", "pos"}, {"status", "completed"},
                {"transaction_type", "sale"}, {"transaction_number", fmt::format("T-{}", i)},
                {"created_at", fmt::format("2026-04-{:02}T08:30:00Z", 1 + i % 28)}, {"total", 10},
                {"payments", Json::array({{{"method", "cash"}, {"amount", 10}}})}, {"items", items}};
  };
  for (int i = 0; i < 20; ++i) UNWRAP(upsert_row(conn(), "cloud_transactions", sale(i, 1)));
  // Today's sales, far past the chunks of the year's.
  UNWRAP(conn().execute("INSERT INTO cloud_transactions (rowid, id, business_id, data) VALUES (250000, 's20', 'b1', ?1)",
                        {sale(20, 1).dump()}));
  for (int i = 21; i < 30; ++i) UNWRAP(upsert_row(conn(), "cloud_transactions", sale(i, 1)));
  const auto rows = [&] {
    return UNWRAP(conn().query_texts(
        "SELECT business_id || ' ' || hex(product_id) || ' ' || doc || ' ' || at || ' ' || coalesce(hex(sale), '-') "
        "FROM sale_fact_products WHERE kind = 0 ORDER BY 1"));
  };
  ASSERT_EQ(rows().size(), 90u);
  const auto reach = [&] { return UNWRAP(conn().query_int("SELECT reach FROM till_fact_products_reach")); };
  const auto all = std::numeric_limits<std::size_t>::max();
  UNWRAP(conn().execute_batch("DELETE FROM sale_fact_products WHERE kind = 0;"
                              "UPDATE kept_builds SET mark = 0, whole = 0 WHERE name = 'till_fact_products';" +
                              kept_sorted_begin_sql("till_fact_products_reach")));
  const KeptSortedSizesForTests sizes(1'000'000, 5);
  KeptSortedChunk chunk;
  const auto read_ahead = [&] { return read_sorted_chunk_ahead(chunk); };
  const auto step = [&] {
    unlock();
    return UNWRAP(advance_kept_builds(*store_, 1'000'000, all, std::chrono::hours(1), {}, false,
                                      std::chrono::microseconds::zero(), &chunk));
  };
  for (int n = 0; n < 100 && !UNWRAP(kept_build_state(conn(), kTillFactProductsBuild)).whole; ++n) step();
  ASSERT_TRUE(UNWRAP(kept_build_state(conn(), kTillFactProductsBuild)).whole);
  ASSERT_TRUE(rows().empty());

  ASSERT_TRUE(read_ahead());
  EXPECT_EQ(chunk.to, 100'000) << "no wider than the build's own";
  step();
  EXPECT_EQ(rows().size(), 5u);
  UNWRAP(upsert_row(conn(), "cloud_transactions", sale(24, 4)));
  UNWRAP(conn().execute("DELETE FROM cloud_transactions WHERE id = 's25'"));
  EXPECT_FALSE(read_ahead()) << "today's sales past the chunk edited and deleted";
  step();
  EXPECT_EQ(rows().size(), 5u + 3u + 5u) << "the chunk read went on, beside the edited sale's rows by its trigger";
  UNWRAP(upsert_row(conn(), "cloud_transactions", sale(12, 6)));
  EXPECT_TRUE(read_ahead()) << "a sale of the chunk edited";

  // On to the chunk of today's sales.
  for (int n = 0; n < 100 && reach() < 200'000; ++n) {
    read_ahead();
    step();
  }
  ASSERT_EQ(reach(), 200'000);
  ASSERT_TRUE(read_ahead());
  ASSERT_EQ(chunk.to, 250'009);
  step();
  UNWRAP(upsert_row(conn(), "cloud_transactions", sale(3, 7)));
  UNWRAP(conn().execute("DELETE FROM cloud_transactions WHERE id = 's4'"));
  EXPECT_FALSE(read_ahead()) << "sales behind the reach edited and deleted";
  UNWRAP(upsert_row(conn(), "cloud_transactions", sale(27, 2)));
  EXPECT_TRUE(read_ahead()) << "a sale of the chunk edited";
  for (int n = 0; n < 100 && !UNWRAP(kept_rows_state(conn(), kTillFactProductsBuild)).whole; ++n) {
    read_ahead();
    step();
  }
  ASSERT_TRUE(UNWRAP(kept_rows_state(conn(), kTillFactProductsBuild)).whole);
  const auto made = rows();
  EXPECT_EQ(made.size(), 90u - 2u * 3u);
  UNWRAP(conn().execute_batch("DELETE FROM sale_fact_products WHERE kind = 0; UPDATE till_sale_facts SET facts = facts;"));
  EXPECT_EQ(rows(), made);
}

// A step that drops what a whole build left (the product search's moves of its entries to close
// keys) has no slices to end at: a sale that waits once it has held the lock a slice's time stops
// it, and it keeps nothing. One told it may not be stopped (the next after a stopped one) goes on,
// and so does one no sale waits for; the moves end with the entries in their order.
TEST_F(BackgroundRunsTest, ADropStepWhileASaleWaitsIsStoppedAndKeepsNothing) {
  for (int k = 0; k < 200; ++k) {
    UNWRAP(upsert_row(conn(), "cloud_products",
                      Json{{"id", fmt::format("p{:03}", k)}, {"business_id", "b1"},
                           {"name", fmt::format("Tea {:03}", 199 - k)}}));
  }
  // Made again by the build, whose runs leave every entry at a wide key.
  UNWRAP(conn().execute_batch(
      "DROP TABLE product_search; DROP TABLE product_short_search; DROP TABLE product_search_entries; "
      "DROP TRIGGER product_search_insert; DROP TRIGGER product_search_update; DROP TRIGGER product_search_delete;"));
  reopen();
  const auto all = std::numeric_limits<std::size_t>::max();
  while (!UNWRAP(kept_build_state(conn(), kProductSearchBuild)).whole) {
    unlock();
    UNWRAP(advance_kept_builds(*store_, 100000, all));
  }
  const auto order = [&] {
    return UNWRAP(conn().query_texts("SELECT p.id FROM product_search_entries e JOIN cloud_products p ON p.rowid = "
                                     "e.product_rowid ORDER BY e.key"));
  };
  const auto wide = [&] {
    return UNWRAP(conn().query_int("SELECT count(*) FROM product_search_entries WHERE key >= ?1",
                                   {std::int64_t{1} << 40}));
  };
  const auto in_order = order();
  ASSERT_EQ(in_order.size(), 200u);
  ASSERT_EQ(wide(), 200);
  unlock();
  struct Case {
    const char* name;
    bool sale;
    bool may_stop;
    bool stopped;
    std::int64_t moved;
  };
  std::int64_t left = 200;
  for (const Case& c : {Case{"a sale waits: stopped", true, true, true, 0},
                        Case{"not to be stopped: to its end", true, false, false, 32},
                        Case{"none waits: to its end", false, true, false, 32}}) {
    SCOPED_TRACE(c.name);
    std::optional<std::thread> till;
    {
      const AtStatement watch(*store_, "UPDATE product_search_entries SET key = -key", [&] {
        if (c.sale && !till) till.emplace(sale_waiting(*store_));
      });
      const auto step =
          UNWRAP(advance_kept_builds(*store_, 100000, all, std::chrono::microseconds(1), {}, c.may_stop));
      if (till) till->join();
      EXPECT_EQ(step.name, kProductSearchBuild);
      EXPECT_TRUE(step.dropped);
      EXPECT_EQ(step.stopped, c.stopped);
    }
    left -= c.moved;
    EXPECT_EQ(wide(), left);
    EXPECT_FALSE(conn().in_transaction());
    unlock();
  }
  while (!UNWRAP(advance_kept_builds(*store_, 100000, all)).name.empty()) {
  }
  EXPECT_EQ(wide(), 0);
  EXPECT_EQ(order(), in_order);
}

// Killed in a run's second slice, after a run that gave way to a sale: the next start finds the
// mark that run committed, and its runs end with the figures the triggers made.
TEST_F(BackgroundRunsTest, AStartKilledInASliceAfterARunGaveWayEndsWholeAtTheNext) {
  const LongestWaitBehindARunForTests out_of_reach(std::chrono::hours(1));
  const auto kept = cash_sales_with_days_to_make(700);
  ASSERT_FALSE(kept.empty());
  store_.reset();
  const auto all = std::numeric_limits<std::size_t>::max();
  std::unique_ptr<Store> s;
  std::optional<AtEachSlice> watch;
  std::mutex m;
  std::condition_variable cv;
  bool second = false, hung = false;
  const auto said = run_killed_after_report(
      [&]() -> char {
        auto opened = open_store(dir_.path());
        if (!opened) _exit(2);
        s = std::move(*opened);
        std::optional<std::thread> till;
        watch.emplace(*s, [&](int slice) {
          if (slice == 1) till.emplace(sale_waiting(*s));
          // The second run's second slice: left there, the first one's rows written, not committed.
          if (second && slice == 3) {
            {
              std::lock_guard lock(m);
              hung = true;
            }
            cv.notify_all();
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
          }
        });
        auto step = advance_kept_builds(*s, 320, all, std::chrono::hours(1));
        if (till) till->join();
        if (!step || step->rows != 320 / 32) return 'n';
        second = true;
        std::thread(
            [&] {
              (void)advance_kept_builds(*s, 320, all, std::chrono::hours(1));
              _exit(5);  // the second run ended without its second slice
            })
            .detach();
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return hung; });
        return 'y';
      },
      [] {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      });
  ASSERT_TRUE(said.has_value()) << "the first start did not run";
  EXPECT_EQ(*said, 'y') << "the first run did not give way after its first slice";
  reopen();
  EXPECT_EQ(UNWRAP(kept_build_state(conn(), kTillDaysBuild)).mark, 320 / 32);
  unlock();
  run_kept_builds(*store_, SystemClock{}, std::stop_token{});
  EXPECT_TRUE(UNWRAP(kept_build_state(conn(), kTillDaysBuild)).whole);
  EXPECT_EQ(figures(), kept);
}

// An index over a large table is made in one statement, and a sale that comes meanwhile waits for
// all of it: found busy (a till selling), it is left until the store is quiet, and the builds after
// it go on meanwhile. The loop's next round, on a quiet store, makes it and the products' name
// order after it.
TEST_F(BackgroundRunsTest, AnIndexOverALargeTableWaitsWhileTheTillSellsAndTheBuildsAfterItGoOn) {
  using namespace std::chrono_literals;
  for (int i = 0; i < 3; ++i) {
    UNWRAP(upsert_row(conn(), "cloud_products",
                      Json{{"id", "p" + std::to_string(i)}, {"business_id", "b1"}, {"name", "P" + std::to_string(i)}}));
    UNWRAP(upsert_row(conn(), "cloud_customers",
                      Json{{"id", "c" + std::to_string(i)}, {"business_id", "b1"}, {"name", "C" + std::to_string(i)}}));
  }
  const auto balances = [&] { return UNWRAP(conn().query_texts("SELECT customer_rowid || ' ' || quote(balance) FROM customer_balances ORDER BY 1")); };
  const auto kept = balances();
  ASSERT_EQ(kept.size(), 3u);
  // The products' index as an older store lacks it, and a build that comes after the indexes.
  UNWRAP(conn().execute_batch("DROP INDEX cloud_products_l0;" +
                              restart_kept_build_sql("customer_balances", kCustomerBalancesBuild, "cloud_customers")));
  ASSERT_EQ(UNWRAP(document_indexes_left(conn())),
            (std::vector<std::string>{"cloud_products_l0", std::string(kProductsNameOrderIndex)}));
  unlock();
  const IndexAtOnceRowsForTests large(2);

  std::atomic<bool> selling{true};
  std::thread till([&] {
    while (selling) {
      { auto sale = lock_db(*store_); }
      std::this_thread::sleep_for(100us);
    }
  });
  std::mutex m;
  std::vector<std::string> made;
  std::stop_source stop;
  // The till never quiet for an hour: the index is left, the build made; the work stopped then.
  run_kept_builds(*store_, SystemClock{}, stop.get_token(), 20ms, 1h, [&](std::string_view name) {
    std::lock_guard lock(m);
    made.emplace_back(name);
    if (name == kCustomerBalancesBuild) stop.request_stop();
  });
  selling = false;
  till.join();
  EXPECT_EQ(made, std::vector<std::string>{std::string(kCustomerBalancesBuild)});
  EXPECT_EQ(UNWRAP(document_indexes_left(conn())).size(), 2u);
  EXPECT_EQ(balances(), kept);
  unlock();

  // The next round, nobody selling.
  made.clear();
  run_kept_builds(*store_, SystemClock{}, std::stop_token{}, 20ms, 0ms,
                  [&](std::string_view name) { made.emplace_back(name); });
  EXPECT_EQ(made, (std::vector<std::string>{"cloud_products_l0", std::string(kProductsNameOrderIndex)}));
  EXPECT_EQ(UNWRAP(document_indexes_left(conn())), std::vector<std::string>());
}

// An index over a large table is one statement that holds the lock to its end (a third of a second
// at 100,000 products): a sale that comes while it is made stops it, its transaction rolled back and
// nothing of it kept, and the sale goes first; made with nobody waiting, it is whole. The background
// work makes it again after the quiet it waits for, whatever came in the middle of the first try.
TEST_F(BackgroundRunsTest, ALargeIndexGivesWayToASaleThatComesWhileItIsMade) {
  using namespace std::chrono_literals;
  // Enough rows that the index's statement looks for a waiting call many times over.
  UNWRAP(in_tx([&](Tx& tx) -> StoreResult<void> {
    for (int i = 0; i < 2000; ++i) {
      auto r = upsert_row(tx, "cloud_products",
                          Json{{"id", fmt::format("p{:04}", i)}, {"business_id", "b1"}, {"name", fmt::format("P{}", i)}});
      if (!r) return std::unexpected(r.error());
    }
    return {};
  }));
  const std::vector<std::string> lacking{"cloud_products_l0", std::string(kProductsNameOrderIndex)};
  const auto drop_index = [&] {
    UNWRAP(conn().execute_batch("DROP INDEX IF EXISTS cloud_products_l0;"));
    ASSERT_EQ(UNWRAP(document_indexes_left(conn())), lacking);
    unlock();
  };
  const std::string create = R"(CREATE INDEX IF NOT EXISTS "cloud_products_l0")";
  struct Case {
    const char* name;
    bool sale;
  };
  for (const Case& c : {Case{"a sale waits: given way, nothing kept", true}, Case{"none waits: made", false}}) {
    SCOPED_TRACE(c.name);
    drop_index();
    std::optional<std::thread> till;
    IndexesMade made;
    {
      const AtStatement watch(*store_, create, [&] {
        if (c.sale && !till) till.emplace(sale_waiting(*store_));
      });
      made = UNWRAP(make_next_document_index_giving_way(*store_));
    }
    if (till) till->join();
    EXPECT_EQ(made.gave_way, c.sale);
    EXPECT_EQ(made.names, c.sale ? std::vector<std::string>() : std::vector<std::string>{"cloud_products_l0"});
    EXPECT_FALSE(conn().in_transaction());
    EXPECT_EQ(UNWRAP(document_indexes_left(conn())),
              c.sale ? lacking : std::vector<std::string>{std::string(kProductsNameOrderIndex)});
    unlock();
  }

  // The background work: its first try meets a sale, its next one makes it, then the name order.
  drop_index();
  const IndexAtOnceRowsForTests large(2);
  std::optional<std::thread> till;
  int tries = 0;
  std::vector<std::string> made;
  {
    const AtStatement watch(*store_, create, [&] {
      if (++tries == 1) till.emplace(sale_waiting(*store_));
    });
    run_kept_builds(*store_, SystemClock{}, std::stop_token{}, 20ms, 0ms,
                    [&](std::string_view name) { made.emplace_back(name); });
  }
  if (till) till->join();
  EXPECT_EQ(tries, 2);
  EXPECT_EQ(made, lacking);
  EXPECT_EQ(UNWRAP(document_indexes_left(conn())), std::vector<std::string>());
}

// An index over a small table takes about a run's time: it is made while the till sells, paced as a
// run, not left waiting for a quiet store a till selling all day never gives. The till here stops
// the work after its 20,000th sale, long before the ten seconds each index once waited.
TEST_F(BackgroundRunsTest, AnIndexOverASmallTableIsMadeWhileTheTillSells) {
  using namespace std::chrono_literals;
  for (int i = 0; i < 3; ++i) {
    UNWRAP(upsert_row(conn(), "cloud_products",
                      Json{{"id", "p" + std::to_string(i)}, {"business_id", "b1"}, {"name", "P" + std::to_string(i)}}));
  }
  UNWRAP(conn().execute_batch("DROP INDEX cloud_products_l0;"));
  const std::vector<std::string> lacking{"cloud_products_l0", std::string(kProductsNameOrderIndex)};
  ASSERT_EQ(UNWRAP(document_indexes_left(conn())), lacking);
  unlock();

  std::stop_source stop;
  std::atomic<bool> selling{true};
  std::thread till([&] {
    for (int sales = 0; selling; ++sales) {
      { auto sale = lock_db(*store_); }
      if (sales == 20'000) stop.request_stop();
      std::this_thread::sleep_for(100us);
    }
  });
  std::mutex m;
  std::vector<std::string> made;
  run_kept_builds(*store_, SystemClock{}, stop.get_token(), 20ms, 1h, [&](std::string_view name) {
    std::lock_guard lock(m);
    made.emplace_back(name);
    if (made.size() == lacking.size()) stop.request_stop();
  });
  selling = false;
  till.join();
  EXPECT_EQ(made, lacking);
  EXPECT_EQ(UNWRAP(document_indexes_left(conn())), std::vector<std::string>());
}

// Small indexes that come together are made in one transaction while their rows keep within the
// time given (each apart changed the schema once, and the writer's statements were prepared again
// after each); a table past the rows given ends the step before its index, which the next step
// makes, as does a step given no time. The older key indexes each replaces go as it is made, and
// the products' name order, made again once their indexes are whole, keeps a step of its own.
TEST_F(BackgroundRunsTest, SmallDocumentIndexesThatComeTogetherAreMadeInOneStep) {
  using namespace std::chrono_literals;
  for (int i = 0; i < 3; ++i) {
    UNWRAP(upsert_row(conn(), "cloud_products",
                      Json{{"id", "p" + std::to_string(i)}, {"business_id", "b1"}, {"name", "P" + std::to_string(i)}}));
  }
  for (int i = 0; i < 6; ++i) {
    UNWRAP(upsert_row(conn(), "cloud_customers",
                      Json{{"id", "c" + std::to_string(i)}, {"business_id", "b1"}, {"name", "C" + std::to_string(i)}}));
  }
  // The two tables' document indexes as an older store lacks them, with the table of each: those
  // the background makes again once dropped (the rest made again here as they stood).
  std::map<std::string, std::pair<std::string, std::string>> found;
  for (const std::string& row : UNWRAP(conn().query_texts(
           "SELECT name || ' ' || tbl_name || ' ' || sql FROM sqlite_master WHERE type = 'index' AND "
           "tbl_name IN ('cloud_products', 'cloud_customers') AND sql IS NOT NULL AND name <> ?1",
           {std::string(kProductsNameOrderIndex)}))) {
    const auto one = row.find(' '), two = row.find(' ', one + 1);
    found.emplace(row.substr(0, one), std::pair{row.substr(one + 1, two - one - 1), row.substr(two + 1)});
  }
  for (const auto& [name, ix] : found) UNWRAP(conn().execute_batch("DROP INDEX " + name + ";"));
  std::vector<std::string> lacking = UNWRAP(document_indexes_left(conn()));
  std::map<std::string, std::string> table_of;
  for (const auto& [name, ix] : found) {
    if (std::ranges::count(lacking, name) == 0) {
      UNWRAP(conn().execute_batch(ix.second + ";"));
    } else {
      table_of.emplace(name, ix.first);
    }
  }
  const auto drop_them = [&] {
    for (const auto& [name, table] : table_of) UNWRAP(conn().execute_batch("DROP INDEX IF EXISTS " + name + ";"));
  };
  const auto schema = [&] { return UNWRAP(conn().query_int("PRAGMA schema_version")); };
  ASSERT_EQ(lacking.back(), kProductsNameOrderIndex);
  lacking.pop_back();
  ASSERT_EQ(lacking.size(), table_of.size());
  ASSERT_GE(lacking.size(), 2u);
  ASSERT_NE(table_of.at(lacking.front()), table_of.at(lacking.back())) << "the fixture needs both tables";
  unlock();

  // Every table small enough, time for all: one step makes them in their order, one change of the
  // schema (the indexes and the drops in one transaction), then the name order alone.
  std::int64_t before = schema();
  unlock();
  EXPECT_EQ(UNWRAP(make_next_document_indexes(*store_, 100, 1h)), lacking);
  EXPECT_EQ(UNWRAP(document_indexes_left(conn())), std::vector<std::string>{std::string(kProductsNameOrderIndex)});
  EXPECT_GT(schema(), before);
  unlock();
  EXPECT_EQ(UNWRAP(make_next_document_indexes(*store_, 100, 1h)),
            std::vector<std::string>{std::string(kProductsNameOrderIndex)});
  EXPECT_EQ(UNWRAP(make_next_document_indexes(*store_, 100, 1h)), std::vector<std::string>());
  EXPECT_EQ(UNWRAP(document_indexes_left(conn())), std::vector<std::string>());

  // The second table past the rows given: its indexes wait for the steps after, the first of them
  // made whatever its rows, the rest beside it.
  struct Case {
    const char* name;
    std::int64_t rows_at_most;
    std::chrono::microseconds within;
  };
  const std::size_t first_table = static_cast<std::size_t>(std::ranges::count_if(
      lacking, [&](const std::string& n) { return table_of.at(n) == table_of.at(lacking.front()); }));
  ASSERT_TRUE(std::all_of(lacking.begin(), lacking.begin() + static_cast<std::ptrdiff_t>(first_table),
                          [&](const std::string& n) { return table_of.at(n) == table_of.at(lacking.front()); }))
      << "the fixture's indexes come a table at a time";
  // The second table grown to ten rows, past the bound; the first has at most six.
  const std::string second = table_of.at(lacking.back());
  for (int i = 0; UNWRAP(conn().query_int("SELECT max(rowid) FROM " + second)) < 10; ++i) {
    UNWRAP(upsert_row(conn(), second, Json{{"id", "x" + std::to_string(i)}, {"business_id", "b1"}, {"name", "X"}}));
  }
  unlock();
  constexpr std::int64_t between = 7;
  for (const Case& c : {Case{"rows past the bound", between, 1h}, Case{"no time", 100, 0us}}) {
    SCOPED_TRACE(c.name);
    drop_them();
    unlock();
    std::vector<std::string> made;
    for (int steps = 0; steps < 2 * static_cast<int>(lacking.size()) + 2; ++steps) {
      const auto step = UNWRAP(make_next_document_indexes(*store_, c.rows_at_most, c.within));
      if (step.empty()) break;
      if (c.within.count() == 0) {
        EXPECT_EQ(step.size(), 1u);
      } else if (made.empty()) {
        EXPECT_EQ(step, std::vector<std::string>(lacking.begin(),
                                                 lacking.begin() + static_cast<std::ptrdiff_t>(first_table)));
      } else if (made.size() == first_table) {
        // The second table's first index, made whatever its rows; the next past the bound too.
        EXPECT_EQ(step, std::vector<std::string>{lacking[first_table]});
      }
      made.insert(made.end(), step.begin(), step.end());
    }
    if (!made.empty() && made.back() == kProductsNameOrderIndex) made.pop_back();
    EXPECT_EQ(made, lacking);
    EXPECT_EQ(UNWRAP(document_indexes_left(conn())), std::vector<std::string>());
    unlock();
  }
}

namespace {

// Every mark a run commits on `c`, in order: "name from to".
void record_runs(Connection& c) {
  UNWRAP(c.execute_batch(
      "CREATE TEMP TABLE run_marks (run TEXT);"
      "CREATE TEMP TRIGGER run_marked AFTER UPDATE OF mark ON main.kept_builds WHEN new.mark > old.mark BEGIN "
      "INSERT INTO run_marks VALUES (new.name || ' ' || old.mark || ' ' || new.mark); END;"));
}
std::vector<std::string> recorded_runs(Connection& c) {
  return UNWRAP(c.query_texts("SELECT run FROM run_marks ORDER BY rowid"));
}

// The cash lines and the product months, both of the sales, both started over (the facts they
// are made from whole), each as its own run marks them, and what they hold.
class BuildPassTest : public BackgroundRunsTest {
 protected:
  void SetUp() override {
    BackgroundRunsTest::SetUp();
    UNWRAP(upsert_row(conn(), "businesses", Json::parse(R"({"id": "b1", "timezone": "Indian/Maldives"})")));
    put_cash_sales(300, true);
    kept_ = figures();
    ASSERT_FALSE(kept_.empty());
    UNWRAP(conn().execute_batch(lines_ + months_));
    record_runs(conn());
  }
  std::vector<std::string> runs() { return recorded_runs(conn()); }
  std::vector<std::string> figures() {
    return UNWRAP(conn().query_texts(
        "SELECT s.business_id || ' ' || m.period || ' ' || quote(m.product) || ' ' || hex(m.figures) FROM "
        "till_product_months m JOIN till_product_shops s USING (shop) "
        "UNION ALL SELECT sale_rowid || ' ' || n || ' ' || coalesce(method, '') || ' ' || amount FROM "
        "till_cash_lines ORDER BY 1"));
  }
  static std::string lines(std::int64_t from, std::int64_t to) {
    return fmt::format("{} {} {}", kTillCashLinesBuild, from, to);
  }
  static std::string months(std::int64_t from, std::int64_t to) {
    return fmt::format("{} {} {}", kTillProductMonthsBuild, from, to);
  }
  const std::string lines_ = restart_kept_build_sql("till_cash_lines", kTillCashLinesBuild, "cloud_transactions");
  const std::string months_ =
      restart_kept_build_sql("till_product_months", kTillProductMonthsBuild, "cloud_transactions");
  std::vector<std::string> kept_;
};

// The two go in one pass, each run moving its own build's mark alone, from that mark: the one
// furthest behind runs next, never past the mark of the one before it, and only once the one
// before is a run of its own size ahead (or whole). Given runs as long as the cash lines' (100
// rowids), the product months go turn about with them; one started over part way catches up from
// 0 while the other waits at its mark. Given runs of 250, the months wait until the cash lines are
// whole and then take theirs, rather than a run of 100 rowids behind each of the lines' runs. The
// figures end as the triggers made them (the months add a run's lines to what they hold: a run
// from another's mark would count some twice).
TEST_F(BuildPassTest, TheBuildsOfOneSourceTakeTurnsEachFromItsOwnMark) {
  const auto advance = [&](std::int64_t months_rows, const char* restart_after) {
    const KeptRunSizes sizes = {{std::string(kTillProductMonthsBuild), months_rows}};
    for (int n = 0;; ++n) {
      EXPECT_LT(n, 20);
      if (n >= 20) return;
      const auto before = runs().size();
      unlock();
      const auto step = UNWRAP(advance_kept_builds(*store_, 100, std::numeric_limits<std::size_t>::max(),
                                                   std::chrono::microseconds::zero(), sizes));
      if (step.name.empty()) return;
      // The product months' year rows, made from their months once those are whole, move no mark.
      if (step.dropped) {
        EXPECT_EQ(runs().size(), before);
        continue;
      }
      // One mark moved, the step's own, by the step's rows.
      const auto now = runs();
      EXPECT_EQ(now.size(), before + 1);
      EXPECT_EQ(now.back(), fmt::format("{} {} {}", step.name, step.mark - step.rows, step.mark));
      if (restart_after && now.back() == restart_after) {
        UNWRAP(conn().execute_batch(months_));
        restart_after = nullptr;
      }
    }
  };
  const auto again = [&] { UNWRAP(conn().execute_batch("DELETE FROM run_marks;" + lines_ + months_)); };
  advance(100, nullptr);
  EXPECT_EQ(runs(), (std::vector<std::string>{lines(0, 100), months(0, 100), lines(100, 200), months(100, 200),
                                              lines(200, 300), months(200, 300)}));
  EXPECT_EQ(figures(), kept_);

  again();
  const std::string restart_at = lines(100, 200);
  advance(100, restart_at.c_str());
  EXPECT_EQ(runs(), (std::vector<std::string>{lines(0, 100), months(0, 100), lines(100, 200), months(0, 100),
                                              months(100, 200), lines(200, 300), months(200, 300)}));
  EXPECT_EQ(figures(), kept_);

  again();
  advance(250, nullptr);
  EXPECT_EQ(runs(), (std::vector<std::string>{lines(0, 100), lines(100, 200), lines(200, 300), months(0, 250),
                                              months(250, 300)}));
  EXPECT_EQ(figures(), kept_);
}

// A start killed part way through a pass, in the product months' run (the cash lines one run
// ahead, the months' rows of that run made, not committed): each build stands at the mark of its
// own last committed run, and the next start makes both whole from there.
TEST_F(BuildPassTest, AStartKilledPartWayThroughAPassEndsWholeAtTheNext) {
  unlock();
  store_.reset();
  const auto said = test::run_killed_after_report(
      [&] {
        auto opened = open_store(dir_.path());
        if (!opened) return 'o';
        for (int n = 0; n < 3; ++n) {
          auto step = advance_kept_builds(**opened, 100);
          if (!step || step->name.empty()) return 'n';
        }
        auto g = lock_db(**opened);
        if (!g->execute_batch("BEGIN IMMEDIATE;")) return 'b';
        for (const KeptBuild& build : kept_builds()) {
          if (build.name == kTillProductMonthsBuild && !build.run(*g, 100, 200)) return 'r';
        }
        return 'y';
      },
      [] {
        for (;;) pause();
      });
  ASSERT_EQ(said, 'y');
  ASSERT_NO_FATAL_FAILURE(reopen());
  EXPECT_EQ(UNWRAP(kept_build_state(conn(), kTillCashLinesBuild)).mark, 200);
  EXPECT_EQ(UNWRAP(kept_build_state(conn(), kTillProductMonthsBuild)).mark, 100);
  EXPECT_EQ(UNWRAP(conn().query_texts("PRAGMA integrity_check")), std::vector<std::string>{"ok"});
  record_runs(conn());
  unlock();
  std::vector<std::string> made;
  // Runs sized for seconds: the first run's 100 rows are never cut short for time, however slow
  // the machine (a run cut at 20 ms ends part way on a loaded one, or under the race checker).
  run_kept_builds(*store_, SystemClock{}, std::stop_token{}, std::chrono::seconds(30), std::chrono::milliseconds(0),
                  [&](std::string_view name) { made.emplace_back(name); });
  EXPECT_EQ(made, (std::vector<std::string>{std::string(kTillCashLinesBuild), std::string(kTillProductMonthsBuild)}));
  // Each from its own last committed mark: the months, only a run behind, wait for the lines.
  EXPECT_EQ(runs(), (std::vector<std::string>{lines(200, 300), months(100, 300)}));
  EXPECT_TRUE(UNWRAP(kept_build_state(conn(), kTillCashLinesBuild)).whole);
  EXPECT_TRUE(UNWRAP(kept_build_state(conn(), kTillProductMonthsBuild)).whole);
  EXPECT_EQ(figures(), kept_);
}

// The first start on a store the previous release left, every kept figure to make: the sales'
// facts and the hours summed from them take turns, and are whole (a year's summary reads its
// kept hours) before any other build of the sales has run; every run of every build goes on
// from that build's own last mark.
TEST(BuildPassUpgraded, WhatTheSummaryReadsIsWholeBeforeTheOtherSalesBuildsStart) {
  TempDir dir;
  ASSERT_TRUE(previous_release::make_previous_store(dir.path(), {.sales = 900, .products = 3}));
  auto store = UNWRAP(open_store(dir.path()));
  const auto pass_of = [](std::string_view name) {
    for (const KeptBuild& build : kept_builds()) {
      if (build.name == name) return std::pair{build.source, build.pass};
    }
    ADD_FAILURE() << "no build " << name;
    return std::pair{std::string_view(), KeptPass::alone};
  };
  {
    auto g = lock_db(*store);
    record_runs(*g);
    for (const std::string_view build : {kTillFactsBuild, kTillDaysBuild, kTillCashLinesBuild, kTillProductMonthsBuild}) {
      EXPECT_FALSE(UNWRAP(kept_build_state(*g, build)).whole) << build;
    }
  }
  std::vector<std::string> others_started_after;
  for (int n = 0;; ++n) {
    ASSERT_LT(n, 1000);
    const auto step = UNWRAP(advance_kept_builds(*store, 100, kept_builds_made_first()));
    if (step.name.empty()) break;
    const auto [source, pass] = pass_of(step.name);
    if (source != "cloud_transactions" || pass != KeptPass::shared || !others_started_after.empty()) continue;
    // The first run of the sales' other builds: what the summary reads was whole before it.
    others_started_after.push_back(step.name);
    auto g = lock_db(*store);
    EXPECT_TRUE(UNWRAP(kept_build_state(*g, kTillFactsBuild)).whole);
    EXPECT_TRUE(UNWRAP(kept_build_state(*g, kTillDaysBuild)).whole);
    EXPECT_TRUE(UNWRAP(read_till_hours(*g, "b1", "2025-01-01", "2025-12-31", TillHourParts::period_sums)).has_value());
  }
  ASSERT_FALSE(others_started_after.empty());
  auto g = lock_db(*store);
  std::map<std::string, std::int64_t, std::less<>> marks;
  std::int64_t days_first = -1, facts_last = -1, at = 0;
  for (const std::string& run : recorded_runs(*g)) {
    const auto first_space = run.rfind(' ', run.rfind(' ') - 1);
    const std::string name = run.substr(0, first_space);
    const auto second_space = run.rfind(' ');
    const std::int64_t from = std::stoll(run.substr(first_space + 1, second_space - first_space - 1));
    const std::int64_t to = std::stoll(run.substr(second_space + 1));
    EXPECT_EQ(from, marks[name]) << run;
    marks[name] = to;
    if (name == kTillDaysBuild && days_first < 0) days_first = at;
    if (name == kTillFactsBuild) facts_last = at;
    ++at;
  }
  // The days ran beside the facts, not after them.
  EXPECT_GE(days_first, 0);
  EXPECT_LT(days_first, facts_last);
  for (const std::string_view build : {kTillFactsBuild, kTillDaysBuild, kTillCashLinesBuild, kTillProductMonthsBuild,
                                       std::string_view("tax till days")}) {
    EXPECT_TRUE(UNWRAP(kept_build_state(*g, build)).whole) << build;
    EXPECT_EQ(marks[std::string(build)], 900) << build;
  }
}

}  // namespace

// The wider cache's memory is touched a large page at a time: all of it asked for on a quiet store,
// rounded up to whole pieces, none once the work is stopped.
TEST_F(BackgroundRunsTest, FreshMemoryIsTouchedInWholePiecesUntilStopped) {
  unlock();
  constexpr std::size_t kMb = std::size_t{1} << 20;
  struct Case {
    std::size_t bytes;
    bool stopped;
    int pieces;
  };
  for (const Case& c : {Case{1, false, 1}, Case{2 * kMb, false, 1}, Case{5 * kMb, false, 3}, Case{8 * kMb, true, 0}}) {
    std::stop_source stop;
    if (c.stopped) stop.request_stop();
    const FreshMemoryTouched t = touch_fresh_memory(*store_, c.bytes, stop.get_token());
    EXPECT_EQ(t.pieces, c.pieces) << c.bytes;
    EXPECT_EQ(t.bytes, static_cast<std::size_t>(c.pieces) * 2 * kMb) << c.bytes;
    EXPECT_LE(t.touching, t.all) << c.bytes;
  }
}


TEST_F(BackgroundRunsTest, TheStoresCacheIsWiderWhileTheWorkRunsAndGivenBackAfter) {
  UNWRAP(upsert_row(conn(), "businesses", Json::parse(R"({"id": "b1", "timezone": "Indian/Maldives"})")));
  // Two runs' sales: the cache is widened after the first run, so a loop with one short run of
  // nothing much (or none) never changes it.
  UNWRAP(in_tx([&](Tx& tx) -> StoreResult<void> {
    for (int i = 0; i < static_cast<int>(kFirstKeptRun) + 10; ++i) {
      auto r = upsert_row(tx, "cloud_transactions",
                          Json{{"id", "s" + std::to_string(i)}, {"business_id", "b1"}, {"source", "pos"},
                               {"status", "completed"}, {"transaction_type", "sale"},
                               {"created_at", "2026-04-10T08:30:00Z"}, {"total", 10}});
      if (!r) return std::unexpected(r.error());
    }
    return {};
  }));
  const std::int64_t own = UNWRAP(conn().query_int("PRAGMA cache_size"));
  ASSERT_LT(own, 0);
  ASSERT_LT(-own, WiderCache::kKibibytes);
  UNWRAP(conn().execute_batch(restart_kept_build_sql("till_day_figures", kTillDaysBuild, "cloud_transactions")));
  unlock();
  const auto work = statements_while([&] { run_kept_builds(*store_, SystemClock{}, std::stop_token{}); });
  expect_in_order(work, {"COMMIT", "PRAGMA cache_size = -" + std::to_string(WiderCache::kKibibytes), "COMMIT",
                         "PRAGMA cache_size = " + std::to_string(own)});
  EXPECT_EQ(UNWRAP(conn().query_int("PRAGMA cache_size")), own);
  EXPECT_EQ(UNWRAP(kept_build_state(conn(), kTillDaysBuild)).whole, true);

  // Nothing left to do: the cache is left as it is.
  unlock();
  const auto idle = statements_while([&] { run_kept_builds(*store_, SystemClock{}, std::stop_token{}); });
  for (const auto& sql : idle) EXPECT_EQ(sql.find("PRAGMA cache_size ="), std::string::npos) << sql;
  EXPECT_EQ(UNWRAP(conn().query_int("PRAGMA cache_size")), own);
}

}  // namespace pos::test
