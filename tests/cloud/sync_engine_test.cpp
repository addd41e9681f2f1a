// The sync engine against FakeCloud over real HTTP: push outcomes and repairs, paged pulls with
// cursors, session renewal, the job runner's policy, connectivity and the loop.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "cloud/auth/session.hpp"
#include "cloud/sync/connectivity.hpp"
#include "cloud/sync/engine.hpp"
#include "cloud/sync/jobs.hpp"
#include "cloud/sync/pull.hpp"
#include "cloud/sync/push.hpp"
#include "core/documents/plan_mirror_rows.hpp"
#include "core/store/jobs.hpp"
#include "core/store/meta.hpp"
#include "core/store/outbox.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/store/set_aside_rows.hpp"
#include "core/till/device_id.hpp"
#include "core/util/clock.hpp"
#include "tests/support/cloud_test_client.hpp"
#include "tests/support/cut_off_http.hpp"
#include "tests/support/fake_cloud.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/silent_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos {
namespace {

using test::FakeCloud;

constexpr const char* kBusiness = "biz-1";

// A real store, a FakeCloud reached through its Range relay, a signed-in client and an engine.
class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = open_store(dir_.path());
    ASSERT_TRUE(s.has_value()) << s.error().text;
    store_ = std::shared_ptr<Store>(std::move(*s));
    client_ = test::test_client(cloud_.range_url());
    user_ = cloud_.add_user("a@example.com", "secret");
    ASSERT_TRUE(adopt_token_response(*client_, cloud_.issue_session(user_)).has_value());
    engine_ = make_sync_engine(store_, client_, dir_.path());
    for (auto t : {"cloud_products", "cloud_customers", "cloud_categories", "profiles", "businesses",
                   "business_members"}) {
      cloud_.put_rows(t, {});
    }
  }

  ChangeContext ctx() { return make_change_context(user_, std::string(kBusiness)); }

  std::int64_t insert(const std::string& table, Json row) {
    auto g = lock_db(*store_);
    EXPECT_TRUE(
        pos::test::in_tx_on(*g, [&](Tx& wtx) { return insert_row(wtx, ctx(), table, std::move(row)); }).has_value());
    return g->last_insert_rowid();
  }
  void update(const std::string& table, const std::string& id, Json patch) {
    auto g = lock_db(*store_);
    auto r = pos::test::in_tx_on(*g, [&](Tx& wtx) { return update_row(wtx, ctx(), table, id, std::move(patch)); });
    ASSERT_TRUE(r.has_value()) << r.error().text;
  }
  OutboxRow outbox_row(std::int64_t id) {
    auto g = lock_db(*store_);
    auto st = g->prepare("SELECT " + std::string(kOutboxColumns) + " FROM outbox WHERE id = ?1");
    EXPECT_TRUE(st && st->bind(1, id) && st->step().value_or(false));
    return read_outbox_row(*st).value();
  }
  std::vector<OutboxRow> all_outbox() {
    auto g = lock_db(*store_);
    auto st = g->prepare("SELECT " + std::string(kOutboxColumns) + " FROM outbox ORDER BY id");
    std::vector<OutboxRow> out;
    while (st->step().value_or(false)) out.push_back(read_outbox_row(*st).value());
    return out;
  }
  std::optional<Json> local(const std::string& table, const std::string& id) {
    auto g = lock_db(*store_);
    return get_row(*g, table, id).value();
  }
  std::optional<std::string> meta(const std::string& key) {
    auto g = lock_db(*store_);
    return meta_get(*g, key).value();
  }
  PushSummary push(const PushLimits& limits = {}) {
    auto r = push_outbox(*client_, *store_, client_->session.get()->access_token, limits);
    EXPECT_TRUE(r.has_value()) << r.error().text;
    return r.value_or(PushSummary{});
  }
  PullSummary pull(const PullScope& scope) {
    auto r = run_round_kind(*engine_, client_->session.get()->access_token, RoundKind::pull(scope));
    EXPECT_TRUE(r.has_value()) << r.error().text;
    return r ? std::get<PullSummary>(*r) : PullSummary{};
  }

  test::TempDir dir_;
  FakeCloud cloud_;
  std::shared_ptr<Store> store_;
  std::shared_ptr<CloudClient> client_;
  std::shared_ptr<SyncEngine> engine_;
  std::string user_;
};

Json product(const std::string& id, const std::string& name) {
  return Json{{"id", id}, {"business_id", kBusiness}, {"name", name}, {"price", 10.0}};
}

// ---- Push -------------------------------------------------------------------------------------

using SyncPush = SyncTest;

TEST_F(SyncPush, RetryLaterOnTheSecondEntryLeavesFirstDoneSecondPendingThirdUntouched) {
  const auto a = insert("cloud_products", product("p1", "Tea"));
  const auto b = insert("cloud_customers", Json{{"id", "c1"}, {"business_id", kBusiness}, {"name", "Ali"}});
  const auto c = insert("cloud_categories", Json{{"id", "k1"}, {"business_id", kBusiness}, {"name", "Drinks"}});
  cloud_.fail_next("/rest/v1/cloud_customers", 503, R"({"code":"PGRST000","message":"busy"})");

  const auto s = push();
  EXPECT_EQ(s.pushed, 1);
  EXPECT_EQ(s.failed, 0);
  EXPECT_FALSE(s.offline);
  EXPECT_EQ(outbox_row(a).status, "done");
  EXPECT_EQ(outbox_row(b).status, "pending");
  EXPECT_EQ(outbox_row(b).attempts, 1);
  EXPECT_EQ(outbox_row(b).error, "503: busy");
  EXPECT_EQ(outbox_row(c).status, "pending");
  EXPECT_EQ(outbox_row(c).attempts, 0);
  EXPECT_EQ(cloud_.rows("cloud_products").size(), 1u);
  EXPECT_TRUE(cloud_.rows("cloud_categories").empty());

  // The next push goes on in order from the entry that waited.
  const auto again = push();
  EXPECT_EQ(again.pushed, 2);
  const auto posts = cloud_.requests_to("/rest/v1/cloud_c");
  ASSERT_GE(posts.size(), 3u);
  EXPECT_EQ(posts[posts.size() - 2].path, "/rest/v1/cloud_customers");
  EXPECT_EQ(posts.back().path, "/rest/v1/cloud_categories");
}

TEST_F(SyncPush, AnswerDroppedAfterTheCloudAppliedStaysPendingAndTheResendLandsOnce) {
  const auto a = insert("cloud_products", product("p1", "Tea"));
  cloud_.drop_after_apply("/rest/v1/cloud_products");

  // The cloud was reached: a lost answer is tried again later, with what went wrong on the entry.
  const auto first = push();
  EXPECT_FALSE(first.offline);
  EXPECT_TRUE(first.retry_later);
  EXPECT_EQ(first.pushed, 0);
  EXPECT_EQ(outbox_row(a).status, "pending");
  EXPECT_EQ(outbox_row(a).attempts, 1);
  EXPECT_EQ(outbox_row(a).error, kCloudNotConfirmed);
  EXPECT_EQ(cloud_.rows("cloud_products").size(), 1u);

  const auto second = push();
  EXPECT_EQ(second.pushed, 1);
  EXPECT_EQ(outbox_row(a).status, "done");
  EXPECT_EQ(cloud_.rows("cloud_products").size(), 1u);
  const auto last = cloud_.requests_to("/rest/v1/cloud_products").back();
  EXPECT_EQ(last.param("on_conflict"), "id");
  EXPECT_NE(last.header("Prefer").find("resolution=merge-duplicates"), std::string::npos);
}

// Every way an answer says nothing of a push's outcome after the cloud applied it: the entry
// stays to be sent again, never failed, and the resend (the row's own id, merged) lands once.
TEST_F(SyncPush, AnAnswerWithNoVerdictAfterTheWriteIsSentAgainAndLandsOnce) {
  auto late = std::make_shared<test::CutOffHttp>(client_->http);
  client_->http = late;
  using Cut = FakeCloud::AnswerCut;
  const struct {
    const char* name;
    std::function<void()> cut;
  } ways[] = {
      {"dropped", [&] { cloud_.cut_answer("/rest/v1/cloud_products", Cut::Dropped); }},
      {"a 504 page", [&] { cloud_.cut_answer("/rest/v1/cloud_products", Cut::GatewayPage); }},
      {"a 500", [&] { cloud_.cut_answer("/rest/v1/cloud_products", Cut::ServerError); }},
      {"timed out", [&] { late->time_out_after_send("/rest/v1/cloud_products"); }},
  };
  int n = 0;
  for (const auto& w : ways) {
    SCOPED_TRACE(w.name);
    const std::string id = "p" + std::to_string(++n);
    const auto entry = insert("cloud_products", product(id, "Tea"));
    w.cut();
    const auto first = push();
    EXPECT_EQ(first.pushed, 0);
    EXPECT_EQ(outbox_row(entry).status, "pending");
    EXPECT_EQ(outbox_row(entry).error.value_or("").find("<html"), std::string::npos);
    const auto second = push();
    EXPECT_EQ(second.pushed, 1);
    EXPECT_EQ(outbox_row(entry).status, "done");
    std::size_t held = 0;
    for (const auto& row : cloud_.rows("cloud_products")) held += row.value("id", std::string()) == id ? 1 : 0;
    EXPECT_EQ(held, 1u);
  }
}

// A till's own two quick edits of one row: the second, queued on another thread while the first's
// answer is being written down, goes on the version the first landed with, not refused as another
// till's.
TEST_F(SyncPush, AnEditQueuedWhileTheLastOnesAnswerIsWrittenDownGoesOnItsVersion) {
  const Json pulled = {{"id", "e1"}, {"business_id", kBusiness}, {"description", "Rent"}, {"total", 500},
                       {"updated_at", "2025-01-31T08:00:00+00:00"}};
  cloud_.put_rows("cloud_expenses", {pulled});
  {
    auto g = lock_db(*store_);
    ASSERT_TRUE(upsert_row(*g, "cloud_expenses", pulled).has_value());
  }
  auto edit = [&](const std::string& description) {
    auto g = lock_db(*store_);
    auto r = pos::test::in_tx_on(*g, [&](Tx& wtx) -> StoreResult<void> {
      auto held = get_row(*g, "cloud_expenses", "e1");
      if (!held) return std::unexpected(held.error());
      if (auto u = update_row(wtx, ctx(), "cloud_expenses", "e1", Json{{"description", description}}); !u) {
        return std::unexpected(u.error());
      }
      return push_if_unchanged(*g, "cloud_expenses", "e1", (**held)["updated_at"], "changed elsewhere");
    });
    ASSERT_TRUE(r.has_value()) << r.error().text;
  };
  edit("Rent, January");
  PushLimits limits;
  int answers = 0;
  limits.answer_read = [&](const OutboxRow&) {
    if (++answers == 1) edit("Rent, February");
  };
  auto first = push(limits);
  EXPECT_EQ(first.refused, 0);
  push();
  for (const auto& row : all_outbox()) EXPECT_EQ(row.status, "done") << row.id << ": " << row.error.value_or("");
  const auto held = cloud_.rows("cloud_expenses");
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0]["description"], "Rent, February");
}

TEST_F(SyncPush, UpdateSendsOnlyChangedColumnsAndAPatchThatMatchedNoRowIsNotDone) {
  insert("cloud_products", product("p1", "Tea"));
  insert("cloud_products", product("p2", "Cake"));
  ASSERT_EQ(push().pushed, 2);
  update("cloud_products", "p1", Json{{"name", "Green tea"}});

  ASSERT_EQ(push().pushed, 1);
  const auto patch = cloud_.requests_to("/rest/v1/cloud_products").back();
  EXPECT_EQ(patch.method, "PATCH");
  EXPECT_EQ(patch.param("id"), "eq.p1");
  EXPECT_EQ(patch.json()["name"], "Green tea");
  EXPECT_FALSE(patch.json().contains("price"));
  EXPECT_EQ(cloud_.rows("cloud_products")[0]["name"], "Green tea");

  // Another till removed p2 in the cloud: the PATCH matches nothing and must not count as pushed.
  {
    auto g = lock_db(*store_);
    ASSERT_TRUE(g->execute("UPDATE outbox SET status = 'done'").has_value());
  }
  {
    CloudClient direct;
    direct.base_url = cloud_.url();
    direct.anon_key = FakeCloud::anon_key();
    direct.http = client_->http;
    auto del = cloud_request(direct, "DELETE", "/rest/v1/cloud_products?id=eq.p2", cloud_.user_token()).send();
    ASSERT_TRUE(del.has_value()) << del.error().text;
  }
  update("cloud_products", "p2", Json{{"name", "Lemon cake"}});
  const auto s = push();
  EXPECT_EQ(s.pushed, 0);
  EXPECT_EQ(s.failed, 1);
  const auto rows = all_outbox();
  EXPECT_EQ(rows.back().status, "failed");
  EXPECT_EQ(rows.back().error, std::string(kNoCloudRowMessage));
}

TEST_F(SyncPush, RepairsWholeNumbersAndMissingColumnsThenFailsOtherRefusals) {
  const auto a = insert("cloud_products", Json{{"id", "p1"}, {"business_id", kBusiness}, {"qty", 2.0},
                                               {"legacy", "x"}, {"lines", Json::array({Json{{"n", 3.0}}})},
                                               {"rate", 0.5}, {"slug", "tea"}});
  cloud_.fail_next("/rest/v1/cloud_products", 400, R"({"message":"invalid input syntax for type integer: \"2.0\""})");
  cloud_.fail_next("/rest/v1/cloud_products", 400,
                   R"({"message":"Could not find the 'legacy' column of 'cloud_products' in the schema cache"})");
  const auto s = push();
  EXPECT_EQ(s.pushed, 1);
  EXPECT_EQ(outbox_row(a).status, "done");
  const auto sent = cloud_.requests_to("/rest/v1/cloud_products");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(sent[0].json()["qty"].is_number_float());
  const Json last = sent[2].json();
  EXPECT_TRUE(last["qty"].is_number_integer());
  EXPECT_TRUE(last["lines"][0]["n"].is_number_integer());
  EXPECT_EQ(last["rate"], 0.5);
  EXPECT_FALSE(last.contains("legacy"));
  EXPECT_FALSE(last.contains("slug"));  // never sent to cloud_products

  const auto b = insert("cloud_customers", Json{{"id", "c1"}, {"business_id", kBusiness}});
  const auto after = insert("cloud_categories", Json{{"id", "k1"}, {"business_id", kBusiness}});
  cloud_.fail_next("/rest/v1/cloud_customers", 403, R"({"message":"permission denied"})");
  const auto refused = push();
  EXPECT_EQ(refused.failed, 1);
  EXPECT_EQ(outbox_row(b).status, "failed");
  EXPECT_EQ(outbox_row(b).error, "403: permission denied");
  EXPECT_EQ(outbox_row(after).status, "pending");  // waits for the next call
}

// The allowance of "retry later" answers counts from the first of them, not from when the change
// was made: changes made hours before, offline, get all of it once the cloud is reached.
TEST_F(SyncPush, RetryLaterAnswersAreBoundedByCountAndTimeFromTheFirstOfThem) {
  ManualClock mc(std::chrono::system_clock::now() - std::chrono::hours(2));
  ScopedClock scoped(mc);
  struct Case {
    int answers;
    std::chrono::seconds apart;
  };
  int n = 0;
  for (const auto& c : std::vector<Case>{
           {20, std::chrono::seconds(2)},    // the loop's rhythm: 20 answers in under a minute
           {5, std::chrono::seconds(1800)},  // two hours, but only a few answers
       }) {
    const std::string id = "p" + std::to_string(++n);
    const auto entry = insert("cloud_products", product(id, "Tea"));  // queued two hours before
    mc.advance(std::chrono::hours(2));
    cloud_.fail_next("/rest/v1/cloud_products", 503, R"({"message":"busy"})", c.answers);
    for (int i = 0; i < c.answers; ++i) {
      EXPECT_EQ(push().failed, 0) << id << " answer " << i;
      mc.advance(c.apart);
    }
    EXPECT_EQ(outbox_row(entry).status, "pending") << id;
    EXPECT_EQ(outbox_row(entry).attempts, c.answers) << id;
    // The cloud answers again: the change lands and its run of retries ends.
    EXPECT_EQ(push().pushed, 1) << id;
    EXPECT_EQ(outbox_row(entry).status, "done") << id;
    EXPECT_EQ(outbox_row(entry).retries, 0) << id;
    EXPECT_FALSE(outbox_row(entry).retry_since.has_value()) << id;
  }
  EXPECT_EQ(cloud_.rows("cloud_products").size(), 2u);
}

TEST_F(SyncPush, AnEntryRefusedForOverAnHourIsGivenUpWithTheLaterChangesOfItsRow) {
  ManualClock mc(std::chrono::system_clock::now());
  ScopedClock scoped(mc);
  const auto a = insert("cloud_products", product("p1", "Tea"));
  update("cloud_products", "p1", Json{{"name", "Green tea"}});
  const auto a2 = a + 1;
  const auto other = insert("cloud_customers", Json{{"id", "c1"}, {"business_id", kBusiness}});

  // 503 on every attempt: twenty answers in 38 minutes are not enough to give up.
  cloud_.fail_next("/rest/v1/cloud_products", 503, R"({"code":"PGRST000","message":"busy"})", 21);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(push().failed, 0) << i;
    mc.advance(std::chrono::minutes(2));
  }
  EXPECT_EQ(outbox_row(a).status, "pending");
  EXPECT_EQ(outbox_row(a).retries, 20);

  // Past the hour, the next answer gives it up, and the row's later change with it.
  mc.advance(std::chrono::minutes(25));
  const auto given_up = push();
  EXPECT_EQ(given_up.failed, 2);
  EXPECT_FALSE(given_up.retry_later);
  EXPECT_EQ(outbox_row(a).status, "failed");
  EXPECT_EQ(outbox_row(a).error, "503: busy (given up after 21 tries)");
  EXPECT_EQ(outbox_row(a2).status, "failed");
  EXPECT_EQ(outbox_row(other).status, "pending");

  // The queue behind it moves; the row's later change never reached the cloud ahead of it.
  EXPECT_EQ(push().pushed, 1);
  EXPECT_EQ(outbox_row(other).status, "done");
  EXPECT_TRUE(cloud_.rows("cloud_products").empty());
  EXPECT_EQ(local("cloud_products", "p1")->at("name"), "Green tea");

  // Retried by hand, the entries start a new run: one more 503 does not give them up again.
  {
    auto g = lock_db(*store_);
    ASSERT_TRUE(g->execute("UPDATE outbox SET status = 'pending', error = NULL WHERE status = 'failed'"));
  }
  cloud_.fail_next("/rest/v1/cloud_products", 503, R"({"message":"busy"})");
  EXPECT_EQ(push().failed, 0);
  EXPECT_EQ(outbox_row(a).status, "pending");
  EXPECT_EQ(outbox_row(a).retries, 1);
  EXPECT_EQ(push().pushed, 2);
  EXPECT_EQ(cloud_.rows("cloud_products").at(0)["name"], "Green tea");
}

// A peer that was reached but closed without a word is no lost connection: the push and the jobs
// keep its text and try again later, and the computer stays online.
TEST_F(SyncPush, APeerThatClosesWithoutAnsweringIsRetriedLaterNotTakenForOffline) {
  test::SilentServer silent;
  client_->base_url = silent.url();
  set_connectivity(*engine_->connectivity, true);
  const auto a = insert("cloud_products", product("p1", "Tea"));
  {
    auto g = lock_db(*store_);
    ASSERT_TRUE(enqueue_job(*g, std::string(kBusiness), "sync_test_silent", Json::object(), {}, std::nullopt,
                            std::nullopt));
  }
  register_job_handler("sync_test_silent", [](const JobContext& ctx, const JobRow&) {
    auto r = job_request(cloud_request(ctx.client, "POST", "/functions/v1/sync-test", ctx.access_token));
    return std::holds_alternative<Json>(r) ? JobOutcome::done() : std::get<JobOutcome>(r);
  });

  auto round = run_sync_cycle(*engine_, false);
  ASSERT_TRUE(round.has_value()) << round.error().text;
  const auto entry = outbox_row(a);
  EXPECT_EQ(entry.status, "pending");
  EXPECT_EQ(entry.attempts, 1);
  // The push went out and got nothing back: it may have landed, never the client's own text.
  EXPECT_EQ(entry.error, kCloudNotConfirmed);
  auto g = lock_db(*store_);
  const auto jobs = jobs_by_status(*g, "pending").value();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].attempts, 1);
  EXPECT_EQ(jobs[0].error, entry.error);  // the same sentence
  EXPECT_TRUE(engine_->status->get().online);
  EXPECT_EQ(engine_->push_retry_streak.load(), 1);  // the loop waits longer before the next try
  EXPECT_EQ(silent.requests(), 2);
}

TEST_F(SyncPush, HelpersFindTheMissingColumnAndFixOnlyWholeNumbers) {
  struct Case {
    std::string message;
    std::optional<std::string> column;
  };
  for (const auto& c : std::vector<Case>{
           {"Could not find the 'legacy' column of 'cloud_products' in the schema cache", "legacy"},
           {"Could not find the '' column of 'x'", std::nullopt},
           {"Could not find the 'legacy' table", std::nullopt},
           {"permission denied", std::nullopt},
       }) {
    EXPECT_EQ(missing_column_name(c.message), c.column) << c.message;
  }
  Json v = Json{{"a", 9e15}, {"b", -4.0}, {"c", 1.5}, {"d", "2.0"}};
  EXPECT_TRUE(whole_number_fix(v));
  EXPECT_TRUE(v["a"].is_number_float());
  EXPECT_EQ(v["b"], -4);
  EXPECT_TRUE(v["b"].is_number_integer());
  EXPECT_EQ(v["c"], 1.5);
  EXPECT_FALSE(whole_number_fix(v));
}

// ---- Pull -------------------------------------------------------------------------------------

using SyncPull = SyncTest;

std::vector<Json> products(int n, const std::string& updated_at = "2024-05-01T09:00:00.000000+00:00") {
  std::vector<Json> out;
  for (int i = 0; i < n; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "p%05d", i);
    out.push_back(Json{{"id", id}, {"business_id", kBusiness}, {"name", "n" + std::to_string(i)},
                       {"updated_at", updated_at}});
  }
  return out;
}

TEST_F(SyncPull, PagesByKeyAndWritesTheCursorFromTheServersDate) {
  cloud_.put_rows("cloud_products", products(1000));
  cloud_.set_date_header("Wed, 01 May 2024 10:00:00 GMT");

  const auto s = pull(PullScope::changes(kBusiness));
  EXPECT_EQ(s.tables, 10u);
  const auto gets = cloud_.requests_to("/rest/v1/cloud_products");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[0].param("limit"), "1000");
  EXPECT_EQ(gets[0].param("id"), "");
  EXPECT_EQ(gets[1].param("id"), "gt.p00999");
  EXPECT_EQ(gets[1].header("X-Range"), "");
  EXPECT_EQ(gets[0].param("business_id"), std::string("eq.") + kBusiness);
  EXPECT_EQ(gets[0].param("order"), "id.asc");
  EXPECT_EQ(s.rows, 1000u);
  EXPECT_EQ(s.written, 1000u);
  EXPECT_NE(std::find(s.changed.begin(), s.changed.end(), "cloud_products"), s.changed.end());
  EXPECT_TRUE(local("cloud_products", "p00999").has_value());
  const std::string key = std::string("cursor:cloud_products@") + kBusiness;
  EXPECT_EQ(meta(key), "2024-05-01T09:55:00+00:00");

  // The next pull reads from the cursor; unchanged rows cost no writes.
  cloud_.clear_requests();
  const auto again = pull(PullScope::changes(kBusiness));
  const auto next = cloud_.requests_to("/rest/v1/cloud_products");
  ASSERT_FALSE(next.empty());
  EXPECT_NE(next[0].target.find("updated_at=gte.2024-05-01T09:55:00%2B00:00"), std::string::npos);
  EXPECT_EQ(again.written, 0u);
}

TEST_F(SyncPull, AServiceWithASmallerRowCapIsReadPageAfterPageToTheEnd) {
  // Each page asks for 1,000 rows and gets 300; the next one asks for the ids after the last row
  // received, and only the empty page ends the read.
  cloud_.set_max_rows(300);
  cloud_.put_rows("cloud_products", products(700));
  const auto s = pull(PullScope::business(kBusiness));
  EXPECT_EQ(s.rows, 700u);
  EXPECT_TRUE(s.failures.empty());
  EXPECT_TRUE(local("cloud_products", "p00299").has_value());
  EXPECT_TRUE(local("cloud_products", "p00699").has_value());
  std::vector<std::string> after;
  for (const auto& r : cloud_.requests_to("/rest/v1/cloud_products")) after.push_back(r.param("id"));
  EXPECT_EQ(after, (std::vector<std::string>{"", "gt.p00299", "gt.p00599", "gt.p00699"}));
}

// Another till's delete reaches this one at a whole pull, from a table read by its cursor too: the
// ids the cloud still has are read alone, page after page by key, and the rows it no longer has go
// here, but for one with a change of this till's still waiting.
TEST_F(SyncPull, ARowTheCloudNoLongerHasGoesAtAWholePullFromItsIdsAlone) {
  const std::string stamp = "2024-05-01T09:00:00.000000+00:00";
  const auto customer = [&](const std::string& id) {
    return Json{{"id", id}, {"business_id", kBusiness}, {"name", "Customer " + id}, {"updated_at", stamp}};
  };
  cloud_.set_max_rows(2);
  cloud_.put_rows("cloud_customers", {customer("c1"), customer("c2"), customer("c3"), customer("c4"),
                                      customer("c5")});
  pull(PullScope::business(kBusiness));
  for (const char* id : {"c1", "c2", "c3", "c4", "c5"}) ASSERT_TRUE(local("cloud_customers", id).has_value()) << id;
  ASSERT_TRUE(meta(std::string("cursor:cloud_customers@") + kBusiness).has_value());
  update("cloud_customers", "c4", Json{{"mobile", "7771234"}});

  // Deleted on the other till: a changes pull takes nothing out, a whole one does.
  cloud_.edit_rows("cloud_customers", [](std::vector<Json>& rows) {
    std::erase_if(rows, [](const Json& r) { return r.value("id", "") != "c1" && r.value("id", "") != "c3"; });
  });
  pull(PullScope::changes(kBusiness));
  EXPECT_TRUE(local("cloud_customers", "c2").has_value());
  cloud_.clear_requests();
  const auto s = pull(PullScope::business(kBusiness));
  EXPECT_TRUE(s.failures.empty());
  EXPECT_TRUE(local("cloud_customers", "c1").has_value());
  EXPECT_TRUE(local("cloud_customers", "c3").has_value());
  EXPECT_FALSE(local("cloud_customers", "c2").has_value());
  EXPECT_FALSE(local("cloud_customers", "c5").has_value());
  ASSERT_TRUE(local("cloud_customers", "c4").has_value());
  EXPECT_EQ(local("cloud_customers", "c4")->value("mobile", ""), "7771234");

  std::vector<std::string> id_pages;
  for (const auto& r : cloud_.requests_to("/rest/v1/cloud_customers")) {
    EXPECT_EQ(r.param("offset"), "");
    if (r.param("select") == "id") {
      EXPECT_EQ(r.param("updated_at"), "");
      id_pages.push_back(r.param("id"));
    } else {
      EXPECT_NE(r.param("updated_at"), "");  // the rows themselves are read from the cursor
    }
  }
  EXPECT_EQ(id_pages, (std::vector<std::string>{"", "gt.c3"}));
}

// A row leaving or arriving in the cloud between two pages shifts no page: every other row is
// stored, none is read twice, the new one is read once or not at all.
TEST_F(SyncPull, ARowLeavingOrArrivingBetweenPagesNeitherSkipsNorRepeatsARow) {
  const struct {
    const char* why;
    std::string prefix;    // of this case's ids, so the rows of an earlier case tell nothing
    bool remove;           // the first row leaves, or `arriving` arrives
    std::string arriving;  // after the prefix
    std::uint64_t read;
    std::string stored;  // a row that must be stored
  } cases[] = {
      {"a row of the first page leaves", "a", true, "", 1500, "a01000"},
      {"a row arrives inside the first page", "b", false, "00000x", 1500, "b01499"},
      {"a row arrives past the first page", "c", false, "01000x", 1501, "c01000x"},
  };
  for (const auto& c : cases) {
    // Stamped now, so the cursor an earlier case left lets them through.
    const std::string now = cloud_.stamp();
    std::vector<Json> rows;
    for (int i = 0; i < 1500; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "%s%05d", c.prefix.c_str(), i);
      rows.push_back(Json{{"id", id}, {"business_id", kBusiness}, {"name", id}, {"updated_at", now}});
    }
    cloud_.edit_rows("cloud_products", [&](std::vector<Json>& table) { table = rows; });
    cloud_.clear_requests();
    // The second page waits, and the row leaves or arrives while it does.
    cloud_.delay_next("/rest/v1/cloud_products", std::chrono::milliseconds(400), 1, 1);
    std::thread other_till([&] {
      // Bounded, so a read that stops after its first page fails the test rather than hanging it.
      for (int waited = 0; waited < 1000 && cloud_.requests_to("/rest/v1/cloud_products").size() < 2; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      cloud_.edit_rows("cloud_products", [&](std::vector<Json>& table) {
        if (c.remove) {
          table.erase(table.begin());
        } else {
          const std::string id = c.prefix + c.arriving;
          table.push_back(Json{{"id", id}, {"business_id", kBusiness}, {"name", id}, {"updated_at", now}});
        }
      });
    });
    const auto s = pull(PullScope::business(kBusiness));
    other_till.join();
    EXPECT_TRUE(s.failures.empty()) << c.why;
    EXPECT_EQ(s.rows, c.read) << c.why;
    EXPECT_TRUE(local("cloud_products", c.stored).has_value()) << c.why;
    EXPECT_TRUE(local("cloud_products", c.prefix + "00999").has_value()) << c.why;
  }
}

TEST_F(SyncPull, ALaterPageFailureOrAMissingDateLeavesTheCursorWhereItWas) {
  const std::string key = std::string("cursor:cloud_products@") + kBusiness;
  {
    auto g = lock_db(*store_);
    ASSERT_TRUE(meta_set(*g, key, "2024-01-01T00:00:00+00:00").has_value());
  }
  cloud_.put_rows("cloud_products", products(1500, "2024-05-01T09:00:00.000000+00:00"));
  cloud_.set_date_header("Wed, 01 May 2024 10:00:00 GMT");
  cloud_.fail_next("/rest/v1/cloud_products", 500, R"({"code":"XX000","message":"page two broke"})", 1, 1);

  const auto failed = pull(PullScope::changes(kBusiness));
  ASSERT_EQ(failed.failures.size(), 1u);
  EXPECT_EQ(failed.failures[0].first, "cloud_products");
  EXPECT_EQ(failed.failures[0].second, "page two broke");
  EXPECT_EQ(meta(key), "2024-01-01T00:00:00+00:00");
  EXPECT_TRUE(local("cloud_products", "p00999").has_value());  // the first page stays stored
  EXPECT_FALSE(local("cloud_products", "p01000").has_value());

  // Two pages of rows and the empty one after them, none dated.
  cloud_.omit_date_next("/rest/v1/cloud_products", 3);
  const auto undated = pull(PullScope::changes(kBusiness));
  EXPECT_TRUE(undated.failures.empty());
  EXPECT_TRUE(local("cloud_products", "p01499").has_value());
  EXPECT_EQ(meta(key), "2024-01-01T00:00:00+00:00");
}

// A row this program cannot read (its attributes nest deeper than the reader goes) is set aside
// with its table and id, where needs attention shows it; every other row of its page is taken, on a
// new till and on one that has the catalogue, and the row comes once the cloud's copy reads.
TEST_F(SyncPull, ARowThatCannotBeReadIsSetAsideAndTheRestOfItsPageIsTaken) {
  Json deep = Json::array();
  for (int i = 0; i < 129; ++i) deep = Json::array({std::move(deep)});
  auto rows = products(4, "2024-05-01T09:00:00.000000+00:00");
  for (auto& r : rows) r["price"] = 10.0;
  rows[2]["attributes"] = deep;
  cloud_.put_rows("cloud_products", rows);
  cloud_.set_date_header("Wed, 01 May 2024 10:00:00 GMT");
  const auto set_aside = [&] {
    auto g = lock_db(*store_);
    return cloud_rows_set_aside(*g, std::string(kBusiness)).value();
  };

  const auto first = pull(PullScope::business(kBusiness));
  EXPECT_TRUE(first.failures.empty());
  for (const char* id : {"p00000", "p00001", "p00003"}) EXPECT_TRUE(local("cloud_products", id).has_value()) << id;
  EXPECT_FALSE(local("cloud_products", "p00002").has_value());
  auto aside = set_aside();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside[0].table, "cloud_products");
  EXPECT_EQ(aside[0].id, "p00002");
  EXPECT_NE(aside[0].reason.find("recursion limit"), std::string::npos) << aside[0].reason;

  // The cloud changes a price beside it, and the deep row is last on its page: both pulls go on.
  cloud_.edit_rows("cloud_products", [](std::vector<Json>& all) {
    all[1]["price"] = 12.5;
    all[1]["updated_at"] = "2024-05-02T09:00:00.000000+00:00";
    all[3]["attributes"] = all[2]["attributes"];
    all[3]["updated_at"] = "2024-05-02T09:00:00.000000+00:00";
  });
  const auto changes = pull(PullScope::changes(kBusiness));
  EXPECT_TRUE(changes.failures.empty());
  EXPECT_EQ(local("cloud_products", "p00001")->value("price", 0.0), 12.5);
  EXPECT_EQ(set_aside().size(), 2u);
  // The whole pull after it keeps the till's own copy of a row it could not read.
  pull(PullScope::business(kBusiness));
  EXPECT_TRUE(local("cloud_products", "p00003").has_value());

  // Put right in the cloud, the rows come and are no longer set aside.
  cloud_.edit_rows("cloud_products", [](std::vector<Json>& all) {
    for (auto& r : all) {
      r["attributes"] = Json::object();
      r["updated_at"] = "2024-05-03T09:00:00.000000+00:00";
    }
  });
  pull(PullScope::changes(kBusiness));
  EXPECT_TRUE(local("cloud_products", "p00002").has_value());
  EXPECT_TRUE(set_aside().empty());
}

TEST_F(SyncPull, ARowWithAnUnpushedChangeIsNeverOverwrittenAlsoWhenWrittenDuringThePull) {
  insert("cloud_products", product("p00000", "Local name"));
  auto cloud_rows = products(1500);
  cloud_.put_rows("cloud_products", cloud_rows);
  // The second page waits; meanwhile a command changes a row that is on it.
  cloud_.delay_next("/rest/v1/cloud_products", std::chrono::milliseconds(400), 1, 1);
  {
    auto g = lock_db(*store_);
    ASSERT_TRUE(apply_cloud_row(*g, "cloud_products", cloud_rows[1200]).has_value());
  }
  std::thread command([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    update("cloud_products", "p01200", Json{{"name", "Edited during the pull"}});
  });
  const auto s = pull(PullScope::business(kBusiness));
  command.join();

  EXPECT_EQ(local("cloud_products", "p00000")->at("name"), "Local name");
  EXPECT_EQ(local("cloud_products", "p01200")->at("name"), "Edited during the pull");
  EXPECT_EQ(local("cloud_products", "p00001")->at("name"), "n1");
  EXPECT_EQ(s.rows, 1500u);
}

// A command changes a row in the cloud and stores the answer while a page holding the row's older
// copy (or not yet holding a new row) is on its way: the page must neither put the old copy back
// nor drop the new row as gone from the cloud.
TEST_F(SyncPull, RowsACommandStoredFromTheCloudWhileAPageWasOnItsWayStay) {
  const std::string plans = "cloud_installment_plans";
  cloud_.put_rows("cloud_products", products(10));
  cloud_.put_rows(plans, {Json{{"id", "plan-1"}, {"business_id", kBusiness}, {"status", "active"},
                               {"updated_at", "2024-05-01T09:00:00.000000+00:00"}}});
  for (const std::string& table : {std::string("cloud_products"), plans}) {
    cloud_.hold_answer_next("/rest/v1/" + table, std::chrono::milliseconds(400));
  }
  const Json renamed = {{"id", "p00003"}, {"business_id", kBusiness}, {"name", "Renamed in the cloud"},
                        {"updated_at", "2024-05-01T09:30:00.000000+00:00"}};
  // Before the first in the pages' id order: the next page, asked for after it was made, starts
  // past it.
  const Json new_plan = {{"id", "plan-0"}, {"business_id", kBusiness}, {"status", "active"},
                         {"updated_at", "2024-05-01T09:30:00.000000+00:00"}};
  cloud_.clear_requests();
  // One command per table: the pull may reach either first.
  const auto command = [&](const std::string& table, const Json& row) {
    return std::thread([&, table, row] {
      // Once the table's page has been made and is held back.
      while (cloud_.requests_to("/rest/v1/" + table).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      cloud_.edit_rows(table, [&](std::vector<Json>& rows) {
        std::erase_if(rows, [&](const Json& r) { return r["id"] == row["id"]; });
        rows.push_back(row);
      });
      auto g = lock_db(*store_);
      EXPECT_TRUE(apply_cloud_row(*g, table, row).has_value());
    });
  };
  std::thread rename = command("cloud_products", renamed);
  std::thread add_plan = command(plans, new_plan);
  const auto s = pull(PullScope::business(kBusiness));
  rename.join();
  add_plan.join();
  EXPECT_TRUE(s.failures.empty());

  EXPECT_EQ(local("cloud_products", "p00003")->at("name"), "Renamed in the cloud");
  EXPECT_EQ(local("cloud_products", "p00004")->at("name"), "n4");
  EXPECT_TRUE(local(plans, "plan-1").has_value());
  EXPECT_TRUE(local(plans, "plan-0").has_value());

  // The marks hold only for the pull that was on its way: the next one writes what the cloud has.
  const std::string now = cloud_.stamp();
  cloud_.edit_rows("cloud_products", [&](std::vector<Json>& rows) {
    for (auto& r : rows) {
      if (r["id"] != "p00003") continue;
      r["name"] = "Renamed on another till";
      r["updated_at"] = now;
    }
  });
  pull(PullScope::business(kBusiness));
  EXPECT_EQ(local("cloud_products", "p00003")->at("name"), "Renamed on another till");
}

// A plan's refresh finds the plan and one of its instalments gone from the cloud while a pull's
// pages holding them are on their way: they stay gone.
TEST_F(SyncPull, RowsARefreshRemovedWhileAPageWasOnItsWayAreNotBroughtBack) {
  const std::string plans = "cloud_installment_plans";
  const std::string schedules = "cloud_installment_schedules";
  const Json plan = {{"id", "plan-9"}, {"business_id", kBusiness}, {"status", "active"},
                     {"updated_at", "2024-05-01T09:00:00.000000+00:00"}};
  const Json due = {{"id", "due-1"}, {"business_id", kBusiness}, {"plan_id", "plan-9"},
                    {"updated_at", "2024-05-01T09:00:00.000000+00:00"}};
  cloud_.put_rows(plans, {plan});
  cloud_.put_rows(schedules, {due});
  pull(PullScope::business(kBusiness));
  ASSERT_TRUE(local(plans, "plan-9").has_value());
  ASSERT_TRUE(local(schedules, "due-1").has_value());

  for (const std::string& table : {plans, schedules}) {
    cloud_.hold_answer_next("/rest/v1/" + table, std::chrono::milliseconds(400));
  }
  cloud_.clear_requests();
  std::thread refresh([&] {
    // Once both pages have been made and are held back.
    for (const std::string& table : {plans, schedules}) {
      while (cloud_.requests_to("/rest/v1/" + table).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cloud_.put_rows(plans, {});
    cloud_.put_rows(schedules, {});
    auto g = lock_db(*store_);
    auto done = pos::test::in_tx_on(*g, [&](Tx& tx) { return mirror_plan_rows(tx, "plan-9", Json::array(), {}); });
    EXPECT_TRUE(done.has_value());
  });
  const auto s = pull(PullScope::business(kBusiness));
  refresh.join();
  EXPECT_TRUE(s.failures.empty());
  EXPECT_FALSE(local(plans, "plan-9").has_value());
  EXPECT_FALSE(local(schedules, "due-1").has_value());
}

// A pull whose settle of the stock counts never ran (the program stopped between the two): the next
// pull, though it brings no movement, puts right the count that movement came too late for.
TEST_F(SyncPull, AMovementWhoseSettleNeverRanIsPutRightByTheNextPull) {
  const std::string stamp = "2024-05-01T09:00:00.000000+00:00";
  cloud_.put_rows("cloud_inventory_locations", {Json{{"id", "shop"}, {"business_id", kBusiness}, {"name", "Shop"},
                                                     {"is_default", true}, {"updated_at", stamp}}});
  cloud_.put_rows("cloud_products", {Json{{"id", "p1"}, {"business_id", kBusiness}, {"name", "Tea"}, {"stock", 30},
                                          {"updated_at", stamp}}});
  cloud_.put_rows("cloud_stock_adjustments", {});
  pull(PullScope::business(kBusiness));
  {
    // This till counted 30, not knowing of the other till's sale of 5 an hour before.
    auto g = lock_db(*store_);
    const auto till = device_id(*g).value();
    ASSERT_TRUE(upsert_row(*g, "cloud_stock_adjustments",
                           Json{{"id", "count-1"}, {"business_id", kBusiness}, {"product_id", "p1"},
                                {"adjustment_type", "count"}, {"quantity_change", 0.0},
                                {"reference_type", "stock_count"}, {"reference_id", till},
                                {"created_at", "2024-05-01T10:00:00.000000+00:00"}})
                    .has_value());
  }
  cloud_.put_rows("cloud_stock_adjustments",
                  {Json{{"id", "sale-b"}, {"business_id", kBusiness}, {"product_id", "p1"},
                        {"adjustment_type", "sale"}, {"quantity_change", -5.0}, {"reference_type", "transaction"},
                        {"reference_id", "S-B1"}, {"created_at", "2024-05-01T09:00:00.000000+00:00"},
                        {"updated_at", "2024-05-01T10:30:00.000000+00:00"}}});
  const auto target = pull_target(*find_mirror_table("cloud_stock_adjustments"), PullScope::business(kBusiness));
  ASSERT_TRUE(target.has_value());
  std::atomic<bool> lost{false};
  const auto alone = pull_table(*target, PullScope::business(kBusiness), lost, *store_, *client_,
                                client_->session.get()->access_token);
  ASSERT_EQ(alone.kind, TablePullOutcome::Kind::Pulled);
  ASSERT_EQ(alone.written, 1u);

  const auto s = pull(PullScope::business(kBusiness));
  EXPECT_EQ(s.failures.size(), 0u);
  auto g = lock_db(*store_);
  const auto put_right = select_rows(*g, "cloud_stock_adjustments",
                                     "json_extract(data, '$.reference_type') = 'count_correction'", {}, "rowid",
                                     kEveryRow, 0)
                             .value();
  ASSERT_EQ(put_right.size(), 1u);
  EXPECT_EQ(put_right[0]["reference_id"], "sale-b");
  EXPECT_EQ(put_right[0]["quantity_change"], 5.0);
}

TEST_F(SyncPull, TargetsFollowTheScope) {
  const auto* members = find_mirror_table("business_members");
  const auto* products_table = find_mirror_table("cloud_products");
  const auto* taxes = find_mirror_table("cloud_taxes");
  const auto* lines = find_mirror_table("cloud_journal_lines");
  ASSERT_TRUE(members && products_table && taxes && lines);

  EXPECT_EQ(pull_target(*members, PullScope::first("u1"))->filter, "user_id=eq.u1");
  EXPECT_FALSE(pull_target(*products_table, PullScope::first("u1")).has_value());
  EXPECT_EQ(pull_target(*find_mirror_table("cloud_settings"), PullScope::first("u1"))->filter,
            "key=in.(businessLogo,site_logo_url)");
  EXPECT_FALSE(pull_target(*taxes, PullScope::changes("b")).has_value());
  EXPECT_EQ(pull_target(*taxes, PullScope::business("b"))->filter, "business_id=eq.b");
  EXPECT_EQ(pull_target(*lines, PullScope::business("b"))->filter,
            "select=*,p:cloud_journal_entries!journal_entry_id!inner(business_id)&p.business_id=eq.b");
  // An id that is not program-made cannot add a filter.
  EXPECT_EQ(pull_target(*taxes, PullScope::business("b&id=neq.x"))->filter, "business_id=eq.b%26id%3Dneq.x");
  EXPECT_EQ(cursor_key("businesses", std::nullopt), "cursor:businesses");
}

TEST_F(SyncPull, HttpDatesInTheirThreeForms) {
  using namespace std::chrono;
  const auto expected = sys_days(year(1994) / 11 / 6) + hours(8) + minutes(49) + seconds(37);
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), expected);
  EXPECT_EQ(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT"), expected);
  EXPECT_EQ(parse_http_date("Sun Nov  6 08:49:37 1994"), expected);
  EXPECT_FALSE(parse_http_date("06 Nov 1994").has_value());
  EXPECT_FALSE(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT\x01").has_value());
  EXPECT_EQ(cursor_from_server_time(floor<seconds>(sys_days(year(2024) / 5 / 1) + hours(10))),
            "2024-05-01T09:55:00+00:00");
}

// ---- Rounds, session and loop ----------------------------------------------------------------

using SyncRound = SyncTest;

TEST_F(SyncRound, ARefusedTokenIsRenewedOnceAndTheStepRepeated) {
  auto t = *client_->session.get();
  t.access_token = "stale";
  client_->session.put(t);
  const auto a = insert("cloud_products", product("p1", "Tea"));

  auto r = sync_with_token(*engine_, RoundKind::push());
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(std::get<PushSummary>(*r).pushed, 1);
  EXPECT_EQ(cloud_.refreshes_granted(), 1);
  EXPECT_EQ(outbox_row(a).status, "done");
}

TEST_F(SyncRound, ARevokedSessionEndsTheRoundWithoutLosingTheOutbox) {
  auto t = *client_->session.get();
  t.access_token = "stale";
  t.refresh_token = "revoked";
  client_->session.put(t);
  insert("cloud_products", product("p1", "Tea"));
  insert("cloud_products", product("p2", "Cake"));

  auto r = run_sync_cycle(*engine_, true);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, CloudError::Kind::SessionEnded);
  EXPECT_FALSE(has_session(*client_));
  const auto st = engine_->status->get();
  EXPECT_FALSE(st.signed_in);
  EXPECT_FALSE(st.syncing);
  EXPECT_EQ(st.pending, 2);
  EXPECT_EQ(st.last_error, "The session has ended; sign in again");
  for (const auto& row : all_outbox()) EXPECT_EQ(row.status, "pending");

  // Signed out, a round does nothing and publishes nothing.
  const auto version = engine_->status->version();
  EXPECT_TRUE(run_sync_cycle(*engine_, true).has_value());
  EXPECT_EQ(engine_->status->version(), version);
}

TEST_F(SyncRound, ATableFailureIsListedButLosingTheCloudEndsTheRoundSilently) {
  refresh_sync_status(*engine_, std::string(kBusiness));
  Broadcast<std::vector<std::string>>::Receiver changes(engine_->data_changed);
  insert("cloud_products", product("p1", "Tea"));
  // The business pull of cloud_products answers with something that is not a list of rows.
  cloud_.fail_next("/rest/v1/cloud_products", 200, "not json", 1, 1);  // the pull's read, after the push
  test::LogCapture log;
  cloud_.put_rows("cloud_settings", {});
  auto r = run_sync_cycle(*engine_, false);
  ASSERT_TRUE(r.has_value()) << r.error().text;  // a table's failure is listed, not the round's
  std::stop_source stop;
  stop.request_stop();
  auto got = changes.recv(stop.get_token());
  ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(got));
  const auto& tables = std::get<std::vector<std::string>>(got);
  EXPECT_EQ(tables, std::vector<std::string>{"outbox"});
  EXPECT_TRUE(log.contains("pull failed:"));
  EXPECT_EQ(cloud_.rows("cloud_products").size(), 1u);
  EXPECT_EQ(engine_->status->get().last_error, std::nullopt);
  EXPECT_TRUE(engine_->status->get().last_synced_at.has_value());

  // A round that loses the cloud leaves lastError and lastSyncedAt alone and announces nothing.
  const auto synced = engine_->status->get().last_synced_at;
  insert("cloud_products", product("p2", "Cake"));
  client_->base_url = FakeCloud::closed_port_url();
  auto lost = run_sync_cycle(*engine_, false);
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().kind, CloudError::Kind::Unreachable);
  EXPECT_EQ(engine_->status->get().last_synced_at, synced);
  EXPECT_FALSE(engine_->status->get().online);
  EXPECT_TRUE(std::holds_alternative<Broadcast<std::vector<std::string>>::Closed>(changes.recv(stop.get_token())));
}

// A round with nothing to push learns nothing of the cloud: an offline till with no business to
// pull stays offline through it (it used to come out online, the empty push taken for a reply).
TEST_F(SyncRound, AnEmptyPushLeavesAnOfflineTillOffline) {
  refresh_sync_status(*engine_, std::nullopt);
  client_->base_url = FakeCloud::closed_port_url();
  set_connectivity(*engine_->connectivity, false);
  (void)run_sync_cycle(*engine_, false);
  EXPECT_FALSE(connectivity_snapshot(*engine_->connectivity).online);

  // A push that reaches the cloud still tells the till it is online.
  client_->base_url = cloud_.url();
  insert("cloud_products", product("p1", "Tea"));
  (void)run_sync_cycle(*engine_, false);
  EXPECT_TRUE(connectivity_snapshot(*engine_->connectivity).online);
}

TEST_F(SyncRound, BusinessListHoldsTheUsersOwnByNameAndSkipsRowsWithoutATextId) {
  // Owned, joined through a member row, and another person's business kept on this computer.
  cloud_.put_rows("businesses", {Json{{"id", "b-beta"}, {"name", "Beta"}, {"owner_id", user_}},
                                 Json{{"id", "b-alpha"}, {"name", "Alpha"}, {"owner_id", "someone"}},
                                 Json{{"id", "b-aaa"}, {"name", "Aaa"}, {"owner_id", "someone"}}});
  cloud_.put_rows("business_members",
                  {Json{{"id", "m1"}, {"business_id", "b-alpha"}, {"user_id", user_}, {"role", "cashier"}},
                   Json{{"id", "m2"}, {"business_id", "b-aaa"}, {"user_id", "someone"}, {"role", "owner"}}});
  {
    auto g = lock_db(*store_);
    ASSERT_TRUE(g->execute("INSERT INTO businesses (id, data) VALUES ('odd', json_object('name', 'Aa', 'id', 7, "
                           "'owner_id', ?1))",
                           {user_})
                    .has_value());
    ASSERT_TRUE(g->execute("INSERT INTO businesses (id, data) VALUES ('b-kept', '{\"id\":\"b-kept\",\"name\":\"A\"}')")
                    .has_value());
  }
  auto ids = pull_business_list(*engine_);
  ASSERT_TRUE(ids.has_value()) << ids.error().text;
  EXPECT_EQ(*ids, (std::vector<std::string>{"b-alpha", "b-beta"}));
  EXPECT_TRUE(engine_->status->get().last_synced_at.has_value());

  sign_out_cloud(*client_);
  auto signed_out = pull_business_list(*engine_);
  ASSERT_FALSE(signed_out.has_value());
  EXPECT_EQ(signed_out.error().kind, CloudError::Kind::SessionEnded);
}

TEST_F(SyncRound, OfflineChangesArePushedInOrderWhenTheProbeFindsTheCloud) {
  insert("cloud_products", product("p1", "Tea"));
  insert("cloud_products", product("p2", "Cake"));
  insert("cloud_products", product("p3", "Bun"));

  std::mutex m;
  std::vector<SyncStatus> seen;
  std::jthread recorder([&, rx = Watch<SyncStatus>::Receiver(engine_->status)](std::stop_token stop) mutable {
    while (auto s = rx.changed(stop)) {
      std::lock_guard lock(m);
      seen.push_back(*s);
    }
  });
  std::jthread loop([engine = engine_](std::stop_token stop) { run_sync_loop(engine, std::nullopt, nullptr, stop); });

  auto wait_for = [&](auto pred) {
    for (int i = 0; i < 500 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pred();
  };
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(m);
    return !seen.empty() && seen.back().pending == 3 && !seen.back().online;
  }));
  EXPECT_TRUE(cloud_.rows("cloud_products").empty());

  EXPECT_TRUE(probe_cloud_health(*engine_->connectivity));
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(m);
    return !seen.empty() && seen.back().online && seen.back().pending == 0 && !seen.back().syncing &&
           seen.back().last_synced_at.has_value();
  }));
  const auto rows = cloud_.rows("cloud_products");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["id"], "p1");
  EXPECT_EQ(rows[1]["id"], "p2");
  EXPECT_EQ(rows[2]["id"], "p3");
  loop.request_stop();
  loop.join();
  recorder.request_stop();
}

TEST(SyncConnectivity, ProbeStatusesAndIntervals) {
  FakeCloud cloud;
  auto watch = new_connectivity_watch(cloud.url(), FakeCloud::anon_key(), make_http_client());
  for (auto [status, online] : std::vector<std::pair<int, bool>>{{401, true}, {404, true}, {499, true},
                                                                  {500, false}, {503, false}}) {
    cloud.fail_next("/auth/v1/health", status, "");
    EXPECT_EQ(probe_cloud_health(*watch), online) << status;
  }
  // Two offline probes keep the first offline time; coming online clears it.
  cloud.fail_next("/auth/v1/health", 503, "", 2);
  probe_cloud_health(*watch);
  const auto since = connectivity_snapshot(*watch).offline_since;
  const auto flips = watch->flips->version();
  probe_cloud_health(*watch);
  EXPECT_EQ(connectivity_snapshot(*watch).offline_since, since);
  EXPECT_EQ(watch->flips->version(), flips);  // the same state wakes nobody
  EXPECT_TRUE(probe_cloud_health(*watch));
  EXPECT_FALSE(connectivity_snapshot(*watch).offline_since.has_value());
  EXPECT_TRUE(connectivity_snapshot(*watch).last_online_at.has_value());

  using std::chrono::seconds;
  EXPECT_EQ(probe_interval(true, 0), seconds(15));
  EXPECT_EQ(probe_interval(false, 59), seconds(15));
  EXPECT_EQ(probe_interval(false, 150), seconds(45));
  EXPECT_EQ(probe_interval(false, 600), seconds(60));
  struct Wait {
    bool online;
    std::int64_t pending;
    int retry_streak;
    seconds wait;
  };
  for (const auto& w : std::vector<Wait>{
           {true, 3, 0, seconds(2)},
           {true, 0, 0, seconds(15)},
           {false, 3, 0, seconds(30)},
           // Each round in a row that the cloud asked to come back later doubles the wait.
           {true, 3, 1, seconds(4)},
           {true, 3, 4, seconds(32)},
           {true, 3, 5, seconds(60)},
           {true, 3, 40, seconds(60)},
           {true, 0, 3, seconds(15)},
           {false, 3, 3, seconds(30)},
       }) {
    EXPECT_EQ(sync_wait(w.online, w.pending, w.retry_streak), w.wait) << w.pending << " " << w.retry_streak;
  }
}

// ---- Jobs -------------------------------------------------------------------------------------

using SyncJobs = SyncTest;

TEST_F(SyncJobs, OneOutcomePolicyForEveryAnswerAndUnknownKindsFail) {
  register_job_handler("sync_test_call", [](const JobContext& ctx, const JobRow&) {
    auto r = job_request(cloud_request(ctx.client, "POST", "/functions/v1/sync-test", ctx.access_token));
    return std::holds_alternative<Json>(r) ? JobOutcome::done() : std::get<JobOutcome>(r);
  });
  struct Case {
    int status;
    std::string body;
    JobOutcome expected;
  };
  for (const auto& c : std::vector<Case>{
           {200, "", JobOutcome::done()},
           {429, R"({"message":"slow down"})", JobOutcome::retry("429: slow down")},
           // A function's 5xx leaves the call's outcome unknown: these kinds look first when
           // tried again.
           {503, "", JobOutcome::retry(std::string(kCloudNotConfirmed))},
           {404, R"({"error":"no such invoice"})", JobOutcome::failed("404: no such invoice")},
           {401, "", JobOutcome::signed_out()},
       }) {
    cloud_.on_function("sync-test", [&](const test::FakeRequest&) {
      return test::FakeReply{c.status, Json(nullptr), c.body};
    });
    JobRow job;
    job.kind = "sync_test_call";
    EXPECT_EQ(run_job(*client_, *store_, client_->session.get()->access_token, job), c.expected) << c.status;
  }

  cloud_.clear_requests();
  JobRow unknown;
  unknown.kind = "Issue_code ";
  EXPECT_EQ(run_job(*client_, *store_, "t", unknown), JobOutcome::failed("unknown job Issue_code "));
  EXPECT_TRUE(cloud_.requests().empty());

  // The job step writes each outcome back.
  cloud_.on_function("sync-test", [](const test::FakeRequest&) {
    return test::FakeReply{503, Json{{"message", "later"}}};
  });
  {
    auto g = lock_db(*store_);
    ASSERT_TRUE(enqueue_job(*g, std::string(kBusiness), "no_such_kind", Json::object(), {}, std::nullopt,
                            std::string("d1")).has_value());
    ASSERT_TRUE(enqueue_job(*g, std::string(kBusiness), "sync_test_call", Json::object(), {}, std::nullopt,
                            std::string("d2")).has_value());
  }
  auto r = run_round_kind(*engine_, client_->session.get()->access_token, RoundKind::jobs());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(std::get<JobsSummary>(*r).failed, 1);
  EXPECT_EQ(std::get<JobsSummary>(*r).done, 0);
  auto g = lock_db(*store_);
  auto failed = jobs_by_status(*g, "failed").value();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].error, "unknown job no_such_kind");
  auto pending = jobs_by_status(*g, "pending").value();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].attempts, 1);
  EXPECT_EQ(pending[0].error, kCloudNotConfirmed);
}

TEST(SyncJobText, FilterTextEncoding) {
  EXPECT_EQ(encode_filter_text("a-Z.9"), "a-Z.9");
  EXPECT_EQ(encode_filter_text("a_b c~%"), "a%5Fb%20c%7E%25");
  EXPECT_EQ(encode_filter_text("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(payload_str(Json{{"invoiceId", 42}}, "invoiceId"), "");
  EXPECT_EQ(payload_str(Json{{"invoiceId", "i1"}}, "invoiceId"), "i1");
}

}  // namespace
}  // namespace pos
