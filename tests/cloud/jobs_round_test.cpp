// The job step of a sync round with the real kinds: jobs wait for the rows they depend on, one
// whose row the cloud refused stays in sight, a lost answer waits for the next round, and losing
// the cloud ends the round without writing on its job.
#include <algorithm>
#include <chrono>
#include <thread>

#include "cloud/sync/engine.hpp"
#include "cloud/sync/push.hpp"
#include "core/books/expense_payments.hpp"
#include "core/store/jobs.hpp"
#include "core/store/meta.hpp"
#include "core/store/outbox.hpp"
#include "tests/cloud/jobs_fixture.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

class JobRoundTest : public JobsTest {
 protected:
  void SetUp() override {
    JobsTest::SetUp();
    engine_ = make_sync_engine(store_, client_, dir_.path());
    cloud_.put_rows("cloud_transactions", {});
  }
  std::int64_t queue(const std::string& kind, const Json& payload, std::vector<JobDependency> deps = {},
                     std::optional<std::string> dedupe = std::nullopt) {
    auto g = lock_db(*store_);
    auto id = enqueue_job(*g, std::string("b1"), kind, payload, deps, std::nullopt, dedupe);
    EXPECT_TRUE(id.has_value());
    return id && *id ? **id : 0;
  }
  JobsSummary jobs_round() {
    auto r = run_round_kind(*engine_, client_->session.get()->access_token, RoundKind::jobs());
    EXPECT_TRUE(r.has_value());
    return r ? std::get<JobsSummary>(*r) : JobsSummary{};
  }
  std::map<std::int64_t, JobRow> jobs() {
    auto g = lock_db(*store_);
    std::map<std::int64_t, JobRow> out;
    for (auto status : {"pending", "failed", "done"}) {
      auto listed = jobs_by_status(*g, status);
      EXPECT_TRUE(listed.has_value());
      for (auto& j : listed.value_or(std::vector<JobRow>{})) out[j.id] = j;
    }
    return out;
  }
  std::shared_ptr<SyncEngine> engine_;
};

TEST_F(JobRoundTest, AJobWaitsForItsRowAndOneWhoseRowWasRefusedStaysPending) {
  {
    auto g = lock_db(*store_);
    ASSERT_TRUE(pos::test::in_tx_on(*g, [&](Tx& wtx) {
      return insert_row(wtx, make_change_context(std::nullopt, std::string("b1")), "cloud_transactions",
                        Json{{"id", "s1"}, {"business_id", "b1"}, {"total", 10}});
    }));
    ASSERT_TRUE(pos::test::in_tx_on(*g, [&](Tx& wtx) {
      return insert_row(wtx, make_change_context(std::nullopt, std::string("b1")), "cloud_transactions",
                        Json{{"id", "s2"}, {"business_id", "b1"}, {"total", 20}});
    }));
  }
  const auto code = queue("issue_code", Json{{"kind", "sale"}, {"refId", "s1"}}, {{"cloud_transactions", "s1"}});
  const auto refused = queue("issue_code", Json{{"kind", "sale"}, {"refId", "s2"}}, {{"cloud_transactions", "s2"}});

  EXPECT_EQ(jobs_round().done, 0);
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/rpc/").empty());

  // The cloud takes s1 and refuses s2 for good.
  cloud_.fail_next("/rest/v1/cloud_transactions", 400, R"({"message":"bad total"})", 1, 1);
  auto pushed = push_outbox(*client_, *store_, client_->session.get()->access_token, PushLimits{});
  ASSERT_TRUE(pushed.has_value());
  EXPECT_EQ(jobs_round().done, 1);
  auto all = jobs();
  EXPECT_EQ(all[code].status, "done");
  EXPECT_EQ(all[refused].status, "pending");
  EXPECT_EQ(all[refused].attempts, 0);
  auto g = lock_db(*store_);
  EXPECT_EQ(meta_get(*g, "doc_code:sale:s1").value(), "SAL-0001");
  EXPECT_FALSE(meta_get(*g, "doc_code:sale:s2").value().has_value());
  // Still counted, so the front end shows it.
  EXPECT_EQ(job_counts(*g).value().first, 1);
}

TEST_F(JobRoundTest, ALostAnswerWaitsForTheNextRoundButLosingTheCloudEndsTheRound) {
  const auto first = queue("email_invoice", Json{{"invoiceId", "i1"}, {"businessId", "b1"}});
  const auto second = queue("release_files", Json{{"businessId", "b1"}, {"urls", Json::array({"u"})}});
  // A kind that looks for its work first, so it runs again after a lost answer.
  cloud_.put_rows("cloud_coupons", {Json{{"id", "c1"}, {"business_id", "b1"}, {"code", "TEN"}}});
  const auto third =
      queue("redeem_coupon", Json{{"businessId", "b1"}, {"transactionId", "s1"}, {"code", "TEN"}, {"amount", 10}});
  const auto fourth = queue("email_invoice", Json{{"invoiceId", "i2"}, {"businessId", "b1"}});
  cloud_.drop_after_apply("/rest/v1/rpc/redeem_coupon");

  // The cloud was reached: the third job keeps what went wrong and the round goes on.
  const auto summary = jobs_round();
  EXPECT_FALSE(summary.offline);
  EXPECT_EQ(summary.done, 3);
  auto all = jobs();
  EXPECT_EQ(all[first].status, "done");
  EXPECT_EQ(all[second].status, "done");
  EXPECT_EQ(all[third].status, "pending");
  EXPECT_EQ(all[third].attempts, 1);
  EXPECT_EQ(all[third].error, lost_answer().text);
  EXPECT_EQ(all[fourth].status, "done");

  // Out of reach, the round ends at its first job and writes nothing on it.
  const std::string online = client_->base_url;
  client_->base_url = FakeCloud::closed_port_url();
  const auto lost = jobs_round();
  EXPECT_TRUE(lost.offline);
  EXPECT_EQ(lost.done, 0);
  EXPECT_EQ(jobs()[third].attempts, 1);

  // Back online the job runs again, finds the redemption the lost answer made, and makes none.
  client_->base_url = online;
  EXPECT_EQ(jobs_round().done, 1);
  EXPECT_EQ(cloud_.rows("cloud_coupon_redemptions").size(), 1u);
}

TEST_F(JobRoundTest, ADedupeKeyQueuesOneRedemptionPerSale) {
  cloud_.put_rows("cloud_coupons", {Json{{"id", "c1"}, {"business_id", "b1"}, {"code", "TEN"}}});
  const Json payload{{"businessId", "b1"}, {"transactionId", "s9"}, {"code", "TEN"}, {"amount", 10}};
  queue("redeem_coupon", payload, {}, "coupon:s9");
  {
    auto g = lock_db(*store_);
    EXPECT_FALSE(enqueue_job(*g, std::string("b1"), "redeem_coupon", payload, {}, std::nullopt, std::string("coupon:s9"))
                     .value()
                     .has_value());
  }
  EXPECT_EQ(jobs_round().done, 1);
  EXPECT_EQ(cloud_.rows("cloud_coupon_redemptions").size(), 1u);
  EXPECT_EQ(cloud_.rows("cloud_coupons").at(0)["used_count"], 1);
}

// Expenses paid and deleted on this computer while their postings go to the cloud.
class PostingReversalRound : public JobRoundTest {
 protected:
  void SetUp() override {
    JobRoundTest::SetUp();
    for (const char* table : {"cloud_expenses", "cloud_expense_payments"}) cloud_.put_rows(table, {});
    cloud_.put_rows("cloud_chart_of_accounts",
                    {Json{{"id", "a5900"}, {"business_id", "b1"}, {"account_code", "5900"}, {"normal_balance", "debit"}},
                     Json{{"id", "a1010"}, {"business_id", "b1"}, {"account_code", "1010"}, {"normal_balance", "debit"}}});
  }
  void expense(const std::string& id) {
    auto g = lock_db(*store_);
    ASSERT_TRUE(pos::test::in_tx_on(*g, [&](Tx& tx) {
      return insert_row(tx, group_, "cloud_expenses",
                        Json{{"id", id}, {"business_id", "b1"}, {"expense_number", "EXP-" + id}, {"description", id},
                             {"expense_date", "2025-04-01"}, {"subtotal", 100}, {"tax_amount", 0}, {"total", 100},
                             {"amount_paid", 0}, {"balance_due", 100}, {"payment_status", "unpaid"}});
    }).has_value());
  }
  // The new payment's id.
  std::string pay(const std::string& expense_id, double amount) {
    auto g = lock_db(*store_);
    auto tx = Tx::begin(*g);
    EXPECT_TRUE(tx.has_value());
    ExpensePaymentInput in;
    in.expense_id = expense_id;
    in.amount = amount;
    in.method = "cash";
    in.payment_date = "2025-04-02";
    EXPECT_TRUE(pay_expense_row(*tx, "b1", in).has_value());
    EXPECT_TRUE(tx->commit().has_value());
    auto ids = g->query_texts(
        "SELECT id FROM cloud_expense_payments WHERE json_extract(data, '$.expense_id') = ?1 AND "
        "json_extract(data, '$.amount') = ?2",
        {expense_id, amount});
    return ids && ids->size() == 1 ? ids->front() : std::string();
  }
  void push() {
    auto pushed = push_outbox(*client_, *store_, client_->session.get()->access_token, PushLimits{});
    ASSERT_TRUE(pushed.has_value());
    ASSERT_EQ(pushed->failed, 0);
  }
  void delete_expense(const std::string& id) {
    auto g = lock_db(*store_);
    auto tx = Tx::begin(*g);
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(delete_expense_row(*tx, group_, id).has_value());
    ASSERT_TRUE(tx->commit().has_value());
  }
  // The ids the reversal of `reference` names, in its order.
  Json reversed_ids(const std::string& reference) {
    auto g = lock_db(*store_);
    auto payloads = g->query_texts(
        "SELECT payload FROM jobs WHERE kind = 'reverse_payment_postings' AND json_extract(payload, '$.reference') = ?1",
        {reference});
    EXPECT_TRUE(payloads && payloads->size() == 1u);
    return payloads && payloads->size() == 1u ? Json::parse(payloads->front())["paymentIds"] : Json();
  }
  std::int64_t posting_jobs_of(const std::vector<std::string>& payment_ids) {
    auto g = lock_db(*store_);
    std::int64_t n = 0;
    for (const auto& id : payment_ids) {
      n += g->query_int("SELECT count(*) FROM jobs WHERE kind = 'post_expense_payment' AND "
                        "json_extract(payload, '$.paymentId') = ?1",
                        {id})
               .value_or(-1);
    }
    return n;
  }
  // The source ids of the cloud's entries of one source type.
  std::vector<std::string> cloud_sources(const std::string& type) {
    std::vector<std::string> out;
    for (const auto& e : cloud_.rows("cloud_journal_entries")) {
      if (e.value("source_type", std::string()) == type) out.push_back(e.value("source_id", std::string()));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  const ChangeContext group_ = make_change_context(std::nullopt, std::string("b1"));
  static constexpr const char* kCreate = "/rest/v1/rpc/create_auto_journal_entry";
};

TEST_F(PostingReversalRound, APostingTriedOnceIsReversedAndWithdrawn) {
  expense("ea");
  const std::string lost = pay("ea", 10);
  const std::string refused = pay("ea", 5);
  push();
  // The first posting lands but its answer is lost; the cloud refuses the second for good.
  cloud_.drop_after_apply(kCreate);
  cloud_.fail_next(kCreate, 400, R"({"message":"no such account"})");
  jobs_round();
  ASSERT_EQ(cloud_sources("expense_payment"), std::vector<std::string>{lost});
  const std::string waiting = pay("ea", 20);  // never handed to the runner

  delete_expense("ea");
  // Both tried postings are named (the entry of one is in the cloud), the untried one is not.
  Json want = Json(sorted({lost, refused}));
  want.push_back("ea");
  EXPECT_EQ(reversed_ids("EXP-ea"), want);
  // Until the delete reaches the cloud, which may refuse it, nothing runs: neither the postings it
  // holds back nor its reversal.
  jobs_round();
  EXPECT_TRUE(cloud_sources("reversal").empty());
  EXPECT_EQ(cloud_sources("expense_payment"), std::vector<std::string>{lost});
  // Landed, it leaves no posting job to run or to be retried after its reversal.
  push();
  EXPECT_EQ(posting_jobs_of({lost, refused, waiting}), 0);

  jobs_round();
  EXPECT_EQ(cloud_sources("reversal"), std::vector<std::string>{lost});
  EXPECT_EQ(cloud_sources("expense_payment"), std::vector<std::string>{lost});
}

TEST_F(PostingReversalRound, APostingInFlightIsPostedOnceAndTheRunnerSendsNoWithheldOne) {
  expense("eb");
  const std::string sending = pay("eb", 10);
  const std::string next = pay("eb", 20);
  push();
  // The first posting is held in the cloud while the expense is deleted here.
  cloud_.delay_next(kCreate, std::chrono::milliseconds(1500));
  std::thread round([&] { jobs_round(); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (cloud_.requests_to(kCreate).empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const bool in_flight = !cloud_.requests_to(kCreate).empty();
  if (in_flight) delete_expense("eb");
  round.join();
  ASSERT_TRUE(in_flight);
  ASSERT_EQ(cloud_.requests_to(kCreate)[0].json()["p_source_id"], sending);

  EXPECT_EQ(reversed_ids("EXP-eb"), (Json{sending, "eb"}));
  // The second was held back before its turn: it never reached the cloud.
  EXPECT_EQ(cloud_.requests_to(kCreate).size(), 1u);
  EXPECT_EQ(cloud_sources("expense_payment"), std::vector<std::string>{sending});

  // The first posting's link moved the cloud's expense on after the delete read it, so the cloud
  // refuses the delete and it is undone: its reversal is never sent, and the payment it held back
  // is posted after all, each payment once.
  auto pushed = push_outbox(*client_, *store_, client_->session.get()->access_token, PushLimits{});
  ASSERT_TRUE(pushed.has_value());
  EXPECT_EQ(pushed->refused, 1);
  jobs_round();
  EXPECT_TRUE(cloud_sources("reversal").empty());
  EXPECT_EQ(cloud_sources("expense_payment"), sorted({sending, next}));
}

}  // namespace
}  // namespace pos::test
