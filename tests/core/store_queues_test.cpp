#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/store/jobs.hpp"
#include "core/store/meta.hpp"
#include "core/store/outbox.hpp"
#include "core/store/queue_counts.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/util/clock.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

class QueuesTest : public StoreTest {
 protected:
  ChangeContext ctx = make_change_context(std::nullopt, std::string("b1"));
  // Queues one outbox entry by hand and gives its id.
  std::int64_t entry(const std::string& table, const std::string& row, const std::string& op = "INSERT",
                     const std::string& status = "pending", SqlValue data = std::string("{}"), SqlValue error = {},
                     SqlValue business = std::string("b1")) {
    auto r = conn().execute(
        "INSERT INTO outbox (created_at, group_id, business_id, table_name, op, row_id, data, status, error) "
        "VALUES ('t', 'g', ?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        {business, table, op, row, data, status, error});
    EXPECT_TRUE(r.has_value()) << r.error().text;
    return conn().last_insert_rowid();
  }
  std::string status_of(std::int64_t id) {
    auto st = conn().prepare("SELECT status FROM outbox WHERE id = ?1");
    (void)st->bind(1, id);
    (void)*st->step();
    return *st->text(0);
  }
  std::vector<std::int64_t> ids(const std::vector<OutboxRow>& rows) {
    std::vector<std::int64_t> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  }
  std::vector<std::int64_t> ids(const std::vector<JobRow>& rows) {
    std::vector<std::int64_t> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  }
  // (pending, failed) of `table` counted from its rows.
  std::pair<std::int64_t, std::int64_t> counted(std::string_view table) {
    const std::string t(table);
    return {*conn().query_int("SELECT count(*) FROM " + t + " WHERE status = 'pending'"),
            *conn().query_int("SELECT count(*) FROM " + t + " WHERE status = 'failed'")};
  }
  // (pending, failed) of `queue` as the counts' table holds them.
  std::pair<std::int64_t, std::int64_t> kept_counts(std::string_view queue) {
    return {*conn().query_int(fmt::format("SELECT n FROM queue_counts WHERE queue = '{}' AND status = 'pending'", queue)),
            *conn().query_int(fmt::format("SELECT n FROM queue_counts WHERE queue = '{}' AND status = 'failed'", queue))};
  }
  // The sync status's counts are the rows' own.
  void same(std::string_view step) {
    EXPECT_EQ(UNWRAP(outbox_counts(conn())), counted("outbox")) << step;
    EXPECT_EQ(UNWRAP(job_counts(conn())), counted("jobs")) << step;
  }
};

// The counts and every trigger that keeps them gone: a store made before them.
constexpr const char* kCountsGone =
    "DROP TABLE queue_counts; DROP TRIGGER outbox_counts_insert; DROP TRIGGER outbox_counts_delete; "
    "DROP TRIGGER outbox_counts_status; DROP TRIGGER jobs_counts_insert; DROP TRIGGER jobs_counts_delete; "
    "DROP TRIGGER jobs_counts_status;";

TEST_F(QueuesTest, BatchesSkipFailedEntriesAndLocalOnlyBusinesses) {
  auto e1 = entry("cloud_taxes", "a");
  auto e2 = entry("cloud_taxes", "b", "INSERT", "failed");
  auto e3 = entry("cloud_taxes", "c");
  auto e4 = entry("cloud_taxes", "d", "INSERT", "pending", std::string("{}"), {}, std::string("local-biz"));
  auto e5 = entry("cloud_taxes", "e", "INSERT", "pending", std::string("{}"), {}, SqlValue{});
  (void)e2;
  ASSERT_TRUE(upsert_row(conn(), "businesses", Json{{"id", "local-biz"}, {"owner_id", "me"}}));
  // Without a local owner nothing is held back.
  EXPECT_EQ(ids(UNWRAP(pending_outbox_batch(conn(), 50))), (std::vector<std::int64_t>{e1, e3, e4, e5}));
  UNWRAP(meta_set(conn(), "local_owner", R"({"id":"me","name":"Till"})"));
  EXPECT_EQ(ids(UNWRAP(pending_outbox_batch(conn(), 50))), (std::vector<std::int64_t>{e1, e3, e5}));
  EXPECT_EQ(ids(UNWRAP(pending_outbox_batch(conn(), 2))), (std::vector<std::int64_t>{e1, e3}));
  // Moved online: the owner is a cloud user now.
  ASSERT_TRUE(upsert_row(conn(), "businesses", Json{{"id", "local-biz"}, {"owner_id", "cloud-user"}}));
  EXPECT_EQ(UNWRAP(pending_outbox_batch(conn(), 50)).size(), 4u);
}

TEST_F(QueuesTest, EntryOutcomes) {
  ManualClock clock(std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + std::chrono::hours(10));
  ScopedClock scoped(clock);
  auto e = entry("cloud_taxes", "a");
  UNWRAP(outbox_attempt_failed(conn(), e, "timeout one"));
  clock.advance(std::chrono::minutes(3));
  UNWRAP(outbox_attempt_failed(conn(), e, "timeout two"));
  auto row = UNWRAP(pending_outbox_batch(conn(), 1)).at(0);
  EXPECT_EQ(row.attempts, 2);
  EXPECT_EQ(row.error, "timeout two");
  EXPECT_EQ(row.status, "pending");
  // The run of retries keeps the time of its first.
  EXPECT_EQ(row.retries, 2);
  EXPECT_EQ(row.retry_since, "2024-05-01T10:00:00.000000+00:00");
  UNWRAP(mark_outbox_done(conn(), e));
  EXPECT_EQ(status_of(e), "done");
  auto st = conn().prepare(std::string("SELECT ") + std::string(kOutboxColumns) + " FROM outbox WHERE id = ?1");
  (void)st->bind(1, e);
  ASSERT_TRUE(*st->step());
  auto done = *read_outbox_row(*st);
  EXPECT_TRUE(done.pushed_at.has_value());
  EXPECT_FALSE(done.error.has_value());
  EXPECT_EQ(done.attempts, 2);
  EXPECT_EQ(done.retries, 0);
  EXPECT_FALSE(done.retry_since.has_value());

  // Given up, the run ends too, so a retry by hand starts a fresh one.
  auto f = entry("cloud_taxes", "b");
  UNWRAP(outbox_attempt_failed(conn(), f, "busy"));
  UNWRAP(mark_outbox_failed(conn(), f, "refused"));
  EXPECT_EQ(UNWRAP(outbox_counts(conn())), (std::pair<std::int64_t, std::int64_t>{0, 1}));
  auto failed = UNWRAP(failed_outbox_rows(conn()));
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].attempts, 2);
  EXPECT_EQ(failed[0].retries, 0);
  EXPECT_FALSE(failed[0].retry_since.has_value());
}

// The sync status counts the queues after every sale. Pushed entries and done jobs stay in their
// tables for good (years of a shop's changes): the counts read only the pending and failed ones,
// their work the same over a thousand done entries as over none.
TEST_F(QueuesTest, TheQueuesCountsReadOnlyTheEntriesNotDone) {
  // SQLite's virtual machine steps a count takes (the progress handler called at every step).
  const auto steps_of = [&](auto count) { return sqlite_steps_of(conn(), count); };
  const auto count_both = [&] {
    EXPECT_EQ(UNWRAP(outbox_counts(conn())), (std::pair<std::int64_t, std::int64_t>{2, 1}));
    EXPECT_EQ(UNWRAP(job_counts(conn())), (std::pair<std::int64_t, std::int64_t>{1, 0}));
  };
  // Whether anything waits, asked after every sale, is one look however many wait.
  const auto any_waiting = [&](bool expected) {
    return steps_of([&] { EXPECT_EQ(UNWRAP(outbox_has_pending(conn())), expected); });
  };
  EXPECT_GT(any_waiting(false), 0);
  const std::int64_t none_waiting = any_waiting(false);
  entry("cloud_taxes", "p1");
  entry("cloud_taxes", "p2");
  entry("cloud_taxes", "f1", "INSERT", "failed");
  ASSERT_TRUE(UNWRAP(enqueue_job(conn(), "b1", "k", Json::object(), {})).has_value());
  const std::int64_t few = steps_of(count_both);
  for (int n = 0; n < 1000; ++n) {
    entry("cloud_taxes", "d" + std::to_string(n), "INSERT", "done");
    ASSERT_TRUE(conn().execute("INSERT INTO jobs (business_id, kind, payload, status, attempts, created_at) "
                               "VALUES ('b1', 'k', '{}', 'done', 1, 't')"));
  }
  const std::int64_t many = steps_of(count_both);
  const std::int64_t one_of_many = any_waiting(true);
  for (int n = 0; n < 1000; ++n) {
    entry("cloud_taxes", "w" + std::to_string(n));
    ASSERT_TRUE(enqueue_job(conn(), "b1", "k", Json::object(), {}));
  }
  EXPECT_LE(any_waiting(true), one_of_many + 10) << "the look walked the waiting entries";
  EXPECT_LE(one_of_many, none_waiting + 10);
  EXPECT_LE(many, few + 10) << "the counts walked the done entries: " << few << " steps over none, " << many
                            << " over a thousand";
  // A shop long offline keeps every change waiting: the counts' work is the same over a thousand
  // more waiting entries and jobs.
  const std::int64_t waiting = steps_of([&] {
    EXPECT_EQ(UNWRAP(outbox_counts(conn())), (std::pair<std::int64_t, std::int64_t>{1002, 1}));
    EXPECT_EQ(UNWRAP(job_counts(conn())), (std::pair<std::int64_t, std::int64_t>{1001, 0}));
  });
  EXPECT_LE(waiting, few + 10) << "the counts walked the waiting entries: " << few << " steps over three, "
                               << waiting << " over a thousand more";
}

// The kept counts follow every write of an entry or job, whichever statement makes it: each step
// compares them with a count of the rows. A store whose counts lost a part (made before them, or
// a trigger gone) counts its entries again at open.
TEST_F(QueuesTest, TheKeptCountsFollowEveryWriteOfTheQueues) {
  same("empty");
  const auto a = entry("cloud_taxes", "a");
  const auto b = entry("cloud_taxes", "b");
  entry("cloud_taxes", "c", "INSERT", "failed");
  entry("cloud_taxes", "d", "INSERT", "done");
  same("entries written");
  UNWRAP(outbox_attempt_failed(conn(), a, "busy"));
  same("an attempt failed");
  UNWRAP(mark_outbox_done(conn(), a));
  same("one pushed");
  UNWRAP(mark_outbox_failed(conn(), b, "refused"));
  same("one refused");
  ASSERT_TRUE(conn().execute("UPDATE outbox SET status = 'pending', error = NULL WHERE status = 'failed'"));
  same("failed ones put back in line together");
  ASSERT_TRUE(conn().execute("UPDATE outbox SET status = 'pending' WHERE status = 'pending'"));
  same("a write that leaves the status");
  ASSERT_TRUE(conn().execute("DELETE FROM outbox WHERE id = ?1", {b}));
  same("one discarded");
  const auto j1 = *UNWRAP(enqueue_job(conn(), "b1", "k", Json::object(), {}, {}, "key"));
  EXPECT_FALSE(UNWRAP(enqueue_job(conn(), "b1", "k", Json::object(), {}, {}, "key")).has_value());
  const auto j2 = *UNWRAP(enqueue_job(conn(), "b1", "k", Json::object(), {}));
  same("jobs queued, one merged");
  UNWRAP(mark_job_failed(conn(), j1, "gone"));
  UNWRAP(mark_job_done(conn(), j2));
  same("jobs ended");
  ASSERT_TRUE(conn().execute("DELETE FROM jobs WHERE status IN ('failed', 'pending')"));
  same("jobs discarded");
  {
    // A change rolled back takes its counts with it.
    auto tx = UNWRAP(Tx::begin(conn()));
    entry("cloud_taxes", "e");
    ASSERT_TRUE(enqueue_job(conn(), "b1", "k", Json::object(), {}));
  }
  same("rolled back");
  const auto before = UNWRAP(outbox_counts(conn()));
  // One trigger gone, and none of them there (a store made before the counts).
  for (const char* lost : {"DROP TRIGGER outbox_counts_insert", kCountsGone}) {
    ASSERT_TRUE(conn().execute_batch(lost));
    entry("cloud_taxes", std::string("after ") + lost);
    reopen();
    same(std::string("opened after ") + lost);
    entry("cloud_taxes", std::string("then ") + lost);
    same(std::string("written after ") + lost);
  }
  EXPECT_EQ(UNWRAP(outbox_counts(conn())).first, before.first + 4);
}

// A transaction's entries are counted once, at its commit (a sale queues some twenty), whatever it
// does with them before: the counts read inside it, after it, after one rolled back, and on a store
// whose triggers were made in the form before are the rows' own.
TEST_F(QueuesTest, ATransactionsEntriesAreCountedAtItsCommit) {
  const auto older = entry("cloud_taxes", "older");
  const auto older_failed = entry("cloud_taxes", "older failed", "INSERT", "failed");
  ASSERT_TRUE(enqueue_job(conn(), "b1", "k", Json::object(), {}));
  same("before");
  const auto kept_before = kept_counts("outbox");
  {
    auto tx = UNWRAP(Tx::begin(conn()));
    const auto p = entry("cloud_taxes", "p");
    const auto f = entry("cloud_taxes", "f", "INSERT", "failed");
    const auto gone = entry("cloud_taxes", "gone");
    entry("cloud_taxes", "d", "INSERT", "done");
    entry("cloud_taxes", "q");
    ASSERT_TRUE(enqueue_job(conn(), "b1", "k", Json::object(), {}));
    same("written in the transaction");
    EXPECT_EQ(kept_counts("outbox"), kept_before) << "each entry was counted as it came";
    // Its own entries written again, and the older ones, before the commit.
    UNWRAP(mark_outbox_failed(conn(), p, "refused"));
    UNWRAP(mark_outbox_done(conn(), f));
    ASSERT_TRUE(conn().execute("DELETE FROM outbox WHERE id = ?1", {gone}));
    UNWRAP(mark_outbox_done(conn(), older));
    ASSERT_TRUE(conn().execute("UPDATE outbox SET status = 'pending' WHERE id = ?1", {older_failed}));
    same("written again in the transaction");
    UNWRAP(tx.commit());
  }
  same("committed");
  EXPECT_EQ(kept_counts("outbox"), counted("outbox"));
  EXPECT_EQ(kept_counts("jobs"), counted("jobs"));
  {
    auto tx = UNWRAP(Tx::begin(conn()));
    entry("cloud_taxes", "rolled back");
    ASSERT_TRUE(enqueue_job(conn(), "b1", "k", Json::object(), {}));
  }
  same("rolled back");
  // Written outside any transaction after one ended: counted as it comes.
  entry("cloud_taxes", "alone");
  EXPECT_EQ(kept_counts("outbox"), counted("outbox"));
  {
    // A transaction SQLite rolled back by itself (as on a full disk) while its Tx lives on: what is
    // written then stands alone, and is counted though the Tx never commits.
    auto tx = UNWRAP(Tx::begin(conn()));
    entry("cloud_taxes", "taken back");
    ASSERT_TRUE(conn().execute_batch("ROLLBACK"));
    entry("cloud_taxes", "after the rollback");
    ASSERT_TRUE(enqueue_job(conn(), "b1", "k", Json::object(), {}));
  }
  same("after a rollback under the transaction");
  EXPECT_EQ(kept_counts("outbox"), counted("outbox"));
  EXPECT_EQ(kept_counts("jobs"), counted("jobs"));

  // A transaction open on another store of the same thread meanwhile counts its own entries.
  TempDir other_dir;
  auto other = UNWRAP(open_store(other_dir.path()));
  {
    auto tx = UNWRAP(Tx::begin(conn()));
    entry("cloud_taxes", "outer");
    {
      auto og = lock_db(*other);
      auto inner = UNWRAP(Tx::begin(*og));
      ASSERT_TRUE(og->execute("INSERT INTO outbox (created_at, group_id, table_name, op, row_id) "
                              "VALUES ('t', 'g', 'cloud_taxes', 'INSERT', 'inner')"));
      UNWRAP(inner.commit());
      EXPECT_EQ(UNWRAP(outbox_counts(*og)), (std::pair<std::int64_t, std::int64_t>{1, 0}));
      EXPECT_EQ(*og->query_int("SELECT n FROM queue_counts WHERE queue = 'outbox' AND status = 'pending'"), 1);
    }
    same("beside the other store's");
    UNWRAP(tx.commit());
  }
  same("after the other store's");
  EXPECT_EQ(kept_counts("outbox"), counted("outbox"));

  // A store whose triggers count each entry as it comes (made before): kept, in the new form.
  std::string old_form;
  for (const char* queue : {"outbox", "jobs"}) {
    old_form += fmt::format(
        "DROP TRIGGER {0}_counts_insert; DROP TRIGGER {0}_counts_delete; DROP TRIGGER {0}_counts_status;"
        "CREATE TRIGGER {0}_counts_insert AFTER INSERT ON {0} WHEN new.status <> 'done' BEGIN "
        "UPDATE queue_counts SET n = n + 1 WHERE queue = '{0}' AND status = new.status; END;"
        "CREATE TRIGGER {0}_counts_delete AFTER DELETE ON {0} WHEN old.status <> 'done' BEGIN "
        "UPDATE queue_counts SET n = n - 1 WHERE queue = '{0}' AND status = old.status; END;"
        "CREATE TRIGGER {0}_counts_status AFTER UPDATE OF status ON {0} WHEN old.status IS NOT new.status BEGIN "
        "UPDATE queue_counts SET n = n - 1 WHERE queue = '{0}' AND status = old.status; "
        "UPDATE queue_counts SET n = n + 1 WHERE queue = '{0}' AND status = new.status; END;",
        queue);
  }
  ASSERT_TRUE(conn().execute_batch(old_form));
  {
    auto tx = UNWRAP(Tx::begin(conn()));
    entry("cloud_taxes", "by the older triggers");
    UNWRAP(tx.commit());
  }
  same("the older triggers");
  reopen();
  EXPECT_EQ(*conn().query_int("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE '%_counts_%' "
                              "AND instr(sql, 'pos_queue_later') > 0"),
            6);
  EXPECT_TRUE(UNWRAP(kept_build_state(conn(), kOutboxCountsBuild)).whole) << "the counts were made again";
  EXPECT_EQ(kept_counts("outbox"), counted("outbox"));
  {
    auto tx = UNWRAP(Tx::begin(conn()));
    entry("cloud_taxes", "after the open");
    UNWRAP(tx.commit());
  }
  EXPECT_EQ(kept_counts("outbox"), counted("outbox"));
}

// A shop long offline keeps millions of entries waiting: a store without the counts opens without
// counting them (the first answer would wait for it) and counts them in the background, a run of
// ids at a time. Meanwhile every write of either queue, on either side of a build's mark, leaves
// the sync status's counts the rows' own, and once whole the kept counts are.
TEST_F(QueuesTest, AStoreWithoutTheCountsCountsItsEntriesInTheBackground) {
  const char* const kinds[] = {"pending", "failed", "done"};
  for (int n = 0; n < 300; ++n) {
    entry("cloud_taxes", "e" + std::to_string(n), "INSERT", kinds[n % 7 == 0 ? 1 : n % 3 == 0 ? 2 : 0]);
    if (n % 2 == 0) {
      ASSERT_TRUE(conn().execute("INSERT INTO jobs (business_id, kind, payload, status, attempts, created_at) "
                                 "VALUES ('b1', 'k', '{}', ?1, 0, 't')",
                                 {std::string(kinds[n % 5 == 0 ? 1 : n % 4 == 0 ? 2 : 0])}));
    }
  }
  ASSERT_TRUE(conn().execute_batch(kCountsGone));
  reopen();
  EXPECT_EQ(*conn().query_int("SELECT sum(n) FROM queue_counts"), 0) << "the open counted the entries";
  EXPECT_FALSE(UNWRAP(kept_build_state(conn(), kOutboxCountsBuild)).whole);
  EXPECT_FALSE(UNWRAP(kept_build_state(conn(), kJobCountsBuild)).whole);
  same("opened");
  const auto flip = [&](std::string_view table, std::int64_t id) {
    ASSERT_TRUE(conn().execute(fmt::format("UPDATE {} SET status = CASE status WHEN 'pending' THEN 'failed' ELSE "
                                           "'pending' END WHERE id = ?1",
                                           table),
                               {id}));
  };
  int runs = 0;
  for (;; ++runs) {
    ASSERT_LT(runs, 100) << "the counts never became whole";
    const auto outbox = UNWRAP(kept_build_state(conn(), kOutboxCountsBuild));
    const auto jobs = UNWRAP(kept_build_state(conn(), kJobCountsBuild));
    if (outbox.whole && jobs.whole) break;
    // Either side of each mark: an entry counted, one not yet, one not yet discarded, one new.
    for (const auto& [table, state] : {std::pair{"outbox", outbox}, std::pair{"jobs", jobs}}) {
      flip(table, state.mark - 3);
      flip(table, state.mark + 7);
      ASSERT_TRUE(conn().execute(fmt::format("DELETE FROM {} WHERE id = ?1", table), {state.mark + 11}));
    }
    entry("cloud_taxes", "new" + std::to_string(runs), "INSERT", runs % 2 ? "failed" : "pending");
    ASSERT_TRUE(enqueue_job(conn(), "b1", "k", Json::object(), {}));
    same(fmt::format("after run {}", runs));
    advance_kept_builds_by(40, 1);
    same(fmt::format("run {}", runs));
  }
  EXPECT_GT(runs, 3);
  const auto kept = [&](std::string_view queue) {
    return std::pair{*conn().query_int(fmt::format(
                         "SELECT n FROM queue_counts WHERE queue = '{}' AND status = 'pending'", queue)),
                     *conn().query_int(fmt::format(
                         "SELECT n FROM queue_counts WHERE queue = '{}' AND status = 'failed'", queue))};
  };
  EXPECT_EQ(kept("outbox"), counted("outbox"));
  EXPECT_EQ(kept("jobs"), counted("jobs"));
  UNWRAP(mark_outbox_done(conn(), entry("cloud_taxes", "last")));
  flip("outbox", 1);
  same("whole, then written");
  EXPECT_EQ(kept("outbox"), counted("outbox"));
}

// A store made before the outbox kept its runs of retries gets the columns when it opens, and
// its queued entries start with no run.
TEST_F(QueuesTest, AnOlderStoreGainsTheRetryColumnsOnOpening) {
  auto e = entry("cloud_taxes", "a");
  ASSERT_TRUE(conn().execute_batch("ALTER TABLE outbox DROP COLUMN retries; ALTER TABLE outbox DROP COLUMN retry_since;"));
  unlock();
  store_.reset();
  auto reopened = open_store(dir_.path());
  ASSERT_TRUE(reopened.has_value()) << reopened.error().text;
  store_ = std::move(*reopened);
  auto row = UNWRAP(pending_outbox_batch(conn(), 1)).at(0);
  EXPECT_EQ(row.id, e);
  EXPECT_EQ(row.retries, 0);
  EXPECT_FALSE(row.retry_since.has_value());
  UNWRAP(outbox_attempt_failed(conn(), e, "busy"));
  EXPECT_EQ(UNWRAP(pending_outbox_batch(conn(), 1)).at(0).retries, 1);
}

TEST_F(QueuesTest, DamagedEntryTextsReadAsAbsent) {
  entry("cloud_taxes", "a", "UPDATE", "pending", std::string("{not json"));
  ASSERT_TRUE(conn().execute("UPDATE outbox SET changed = '[1,2]'").has_value());
  // The CHECK keeps odd ops out of the table; a file written by other means might still hold one.
  ASSERT_TRUE(conn().execute_batch("PRAGMA ignore_check_constraints = ON").has_value());
  entry("cloud_taxes", "b", "SOMETHING", "pending");
  auto rows = UNWRAP(pending_outbox_batch(conn(), 50));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FALSE(rows[0].data.has_value());
  EXPECT_FALSE(rows[0].changed.has_value());
  EXPECT_EQ(rows[0].op, OutboxOp::Update);
  EXPECT_EQ(rows[1].op, OutboxOp::Delete);

  ASSERT_TRUE(conn().execute("UPDATE outbox SET attempts = 'many'").has_value());
  auto bad = pending_outbox_batch(conn(), 50);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, StoreError::Kind::Sqlite);
}

TEST_F(QueuesTest, RepairPutsKnownBillRefusalsBackInLine) {
  const std::string balance = R"(cannot insert a non-DEFAULT value into column "balance_due")";
  auto bill = entry("cloud_supplier_bills", "bill1", "INSERT", "failed", std::string("{}"), balance);
  auto item = entry("cloud_supplier_bill_items", "item1", "INSERT", "failed",
                    std::string(R"({"bill_id":"bill1","item_type":"product"})"),
                    std::string("violates cloud_supplier_bill_items_bill_id_fkey"));
  auto pay = entry("cloud_supplier_bill_payments", "pay1", "INSERT", "failed", std::string(R"({"bill_id":"bill1"})"),
                   std::string("cloud_supplier_bill_payments_bill_id_fkey"));
  auto item_deleted_later = entry("cloud_supplier_bill_items", "item2", "INSERT", "failed",
                                  std::string(R"({"bill_id":"bill1"})"),
                                  std::string("cloud_supplier_bill_items_item_type_check"));
  entry("cloud_supplier_bill_items", "item2", "DELETE", "pending", SqlValue{});
  auto unrelated = entry("cloud_taxes", "t", "INSERT", "failed", std::string("{}"), std::string("balance_due"));
  auto pending_product = entry("cloud_supplier_bill_items", "item3", "UPDATE", "pending",
                               std::string(R"({"bill_id":"x","item_type":"product"})"));

  EXPECT_EQ(UNWRAP(repair_outbox(conn())), 3);
  EXPECT_EQ(status_of(bill), "pending");
  EXPECT_EQ(status_of(item), "pending");
  EXPECT_EQ(status_of(pay), "pending");
  EXPECT_EQ(status_of(item_deleted_later), "failed");
  EXPECT_EQ(status_of(unrelated), "failed");
  auto rows = UNWRAP(pending_outbox_batch(conn(), 50));
  for (const auto& r : rows) {
    if (r.id == item || r.id == pending_product) {
      EXPECT_EQ((*r.data)["item_type"], "inventory");
    }
  }
  EXPECT_EQ(UNWRAP(repair_outbox(conn())), 0);
}

TEST_F(QueuesTest, RepairLeavesABillWithALaterDelete) {
  auto bill = entry("cloud_supplier_bills", "bill1", "INSERT", "failed", std::string("{}"),
                    std::string(R"(cannot insert a non-DEFAULT value into column "balance_due")"));
  auto item = entry("cloud_supplier_bill_items", "item1", "INSERT", "failed", std::string(R"({"bill_id":"bill1"})"),
                    std::string("cloud_supplier_bill_items_bill_id_fkey"));
  entry("cloud_supplier_bills", "bill1", "DELETE", "pending", SqlValue{});
  EXPECT_EQ(UNWRAP(repair_outbox(conn())), 0);
  EXPECT_EQ(status_of(bill), "failed");
  EXPECT_EQ(status_of(item), "failed");
}

// An earlier run left the program's own paid figures refused in needs attention with no sentence;
// a person's refused change, with its sentence, stays there to be seen.
TEST_F(QueuesTest, RepairForgetsRefusedWorkingOutWithoutASentence) {
  auto figures = entry("cloud_invoices", "inv1", "UPDATE", "failed", std::string("{}"), std::string(""));
  auto edit = entry("cloud_invoices", "inv2", "UPDATE", "failed", std::string("{}"), std::string("Changed elsewhere."));
  for (const auto& [id, refusal] : {std::pair{figures, ""}, std::pair{edit, "Changed elsewhere."}}) {
    ASSERT_TRUE(conn()
                    .execute("INSERT INTO outbox_conditions (entry_id, kind, column_name, value, refusal, refused) "
                             "VALUES (?1, 'version', 'updated_at', 't', ?2, 1)",
                             {id, std::string(refusal)})
                    .has_value());
  }
  UNWRAP(repair_outbox(conn()));
  EXPECT_EQ(*conn().query_int("SELECT count(*) FROM outbox WHERE id = ?1", {figures}), 0);
  EXPECT_EQ(*conn().query_int("SELECT count(*) FROM outbox_conditions WHERE entry_id = ?1", {figures}), 0);
  EXPECT_EQ(status_of(edit), "failed");
  EXPECT_EQ(*conn().query_int("SELECT count(*) FROM outbox_conditions WHERE entry_id = ?1", {edit}), 1);
}

TEST_F(QueuesTest, JobsDedupeAndFreeTheirKey) {
  auto first = UNWRAP(enqueue_job(conn(), "b1", "redeem_coupon", Json{{"code", "X"}}, {}, "Coupon", "coupon:1"));
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(UNWRAP(enqueue_job(conn(), "b1", "redeem_coupon", Json{{"code", "X"}}, {}, "Coupon", "coupon:1")));
  EXPECT_EQ(*conn().query_int("SELECT count(*) FROM jobs"), 1);
  UNWRAP(mark_job_done(conn(), *first));
  auto again = UNWRAP(enqueue_job(conn(), "b1", "redeem_coupon", Json{{"code", "X"}}, {}, "Coupon", "coupon:1"));
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(*again, *first);
  UNWRAP(mark_job_failed(conn(), *again, "gone"));
  EXPECT_TRUE(UNWRAP(enqueue_job(conn(), "b1", "redeem_coupon", Json::object(), {}, {}, "coupon:1")).has_value());
  // Without a key nothing is merged.
  EXPECT_TRUE(UNWRAP(enqueue_job(conn(), {}, "k", Json::object(), {})).has_value());
  EXPECT_TRUE(UNWRAP(enqueue_job(conn(), {}, "k", Json::object(), {})).has_value());
  EXPECT_EQ(UNWRAP(job_counts(conn())), (std::pair<std::int64_t, std::int64_t>{3, 1}));
  auto failed = UNWRAP(jobs_by_status(conn(), "failed"));
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].error, "gone");
  EXPECT_EQ(failed[0].attempts, 1);
}

TEST_F(QueuesTest, JobsWaitForTheirRowsToBePushed) {
  auto a = entry("cloud_transactions", "A");
  auto b = entry("cloud_transactions", "B");
  auto job = *UNWRAP(enqueue_job(conn(), "b1", "transaction_email", Json::object(),
                                 {{"cloud_transactions", "A"}, {"cloud_transactions", "B"}}));
  auto free_job = *UNWRAP(enqueue_job(conn(), "b1", "k", Json::object(), {}));
  UNWRAP(mark_outbox_done(conn(), a));
  EXPECT_EQ(ids(UNWRAP(pending_jobs(conn(), 20))), std::vector<std::int64_t>{free_job});
  UNWRAP(mark_outbox_failed(conn(), b, "refused"));
  EXPECT_EQ(ids(UNWRAP(pending_jobs(conn(), 20))), std::vector<std::int64_t>{free_job});
  UNWRAP(mark_outbox_done(conn(), b));
  EXPECT_EQ(ids(UNWRAP(pending_jobs(conn(), 20))), (std::vector<std::int64_t>{job, free_job}));
  auto read = UNWRAP(pending_jobs(conn(), 1)).at(0);
  EXPECT_EQ(read.depends_on, (std::vector<JobDependency>{{"cloud_transactions", "A"}, {"cloud_transactions", "B"}}));
  EXPECT_EQ(read.kind, "transaction_email");
}

TEST_F(QueuesTest, RunnableJobsAreFoundBehindManyWaitingOnes) {
  auto blocked = entry("cloud_transactions", "stuck", "INSERT", "failed");
  (void)blocked;
  for (int i = 0; i < 250; ++i) {
    ASSERT_TRUE(UNWRAP(enqueue_job(conn(), "b1", "k", Json::object(), {{"cloud_transactions", "stuck"}})));
  }
  std::vector<std::int64_t> runnable;
  for (int i = 0; i < 30; ++i) runnable.push_back(*UNWRAP(enqueue_job(conn(), "b1", "k", Json::object(), {})));
  auto got = ids(UNWRAP(pending_jobs(conn(), 20)));
  EXPECT_EQ(got, std::vector<std::int64_t>(runnable.begin(), runnable.begin() + 20));
}

TEST_F(QueuesTest, DamagedJobTextsDoNotBlock) {
  ASSERT_TRUE(conn().execute("INSERT INTO jobs (created_at, kind, payload, depends_on) VALUES "
                             "('t', 'a', 'nope', 'also nope'), ('t', 'b', '{}', '[]')")
                  .has_value());
  auto jobs = UNWRAP(pending_jobs(conn(), 20));
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_TRUE(jobs[0].payload.is_null());
  EXPECT_TRUE(jobs[0].depends_on.empty());
}

TEST_F(QueuesTest, DocumentCodesAreAskedForOnce) {
  EXPECT_EQ(doc_code_key("sale", "s1"), "doc_code:sale:s1");
  UNWRAP(issue_doc_code(conn(), "b1", "sale", "cloud_transactions", "s1"));
  UNWRAP(issue_doc_code(conn(), "b1", "sale", "cloud_transactions", "s1"));
  auto jobs = UNWRAP(jobs_by_status(conn(), "pending"));
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].kind, "issue_code");
  EXPECT_EQ(jobs[0].payload, (Json{{"kind", "sale"}, {"refId", "s1"}}));
  EXPECT_EQ(jobs[0].depends_on, (std::vector<JobDependency>{{"cloud_transactions", "s1"}}));
  EXPECT_FALSE(jobs[0].label.has_value());

  UNWRAP(store_doc_code(conn(), "sale", "s2", "AB12"));
  UNWRAP(issue_doc_code(conn(), "b1", "sale", "cloud_transactions", "s2"));
  EXPECT_EQ(UNWRAP(jobs_by_status(conn(), "pending")).size(), 1u);
  EXPECT_EQ(UNWRAP(stored_doc_code(conn(), "sale", "s2")), "AB12");
  UNWRAP(store_doc_code(conn(), "sale", "s2", "CD34"));
  EXPECT_EQ(UNWRAP(meta_get(conn(), "doc_code:sale:s2")), "CD34");
  EXPECT_FALSE(UNWRAP(stored_doc_code(conn(), "sale", "s1")).has_value());
}

}  // namespace
}  // namespace pos::test
