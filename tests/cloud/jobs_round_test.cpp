// The job step of a sync round with the real kinds: jobs wait for the rows they depend on, one
// whose row the cloud refused stays in sight, a lost answer waits for the next round, and losing
// the cloud ends the round without writing on its job.
#include "cloud/sync/engine.hpp"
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
  const auto third = queue("issue_code", Json{{"kind", "invoice"}, {"refId", "i1"}});
  const auto fourth = queue("email_invoice", Json{{"invoiceId", "i2"}, {"businessId", "b1"}});
  cloud_.drop_after_apply("/rest/v1/rpc/issue_document_code");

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

  // Back online the job runs again; the code kept is the one that came back.
  client_->base_url = online;
  EXPECT_EQ(jobs_round().done, 1);
  auto g = lock_db(*store_);
  EXPECT_EQ(meta_get(*g, "doc_code:invoice:i1").value(), "INV-0002");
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

}  // namespace
}  // namespace pos::test
