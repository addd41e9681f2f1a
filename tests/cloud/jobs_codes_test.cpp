// Document codes kept locally and coupon redemptions: one redemption per sale, codes matched
// literally whatever their case.
#include "core/store/jobs.hpp"
#include "core/store/meta.hpp"
#include "tests/cloud/jobs_fixture.hpp"

namespace pos::test {
namespace {

using CodeJobs = JobsTest;

TEST_F(CodeJobs, AnIssuedCodeIsKeptUnderItsDocumentAndAnEmptyAnswerFails) {
  EXPECT_EQ(run("issue_code", Json{{"kind", "invoice"}, {"refId", "d1"}}), JobOutcome::done());
  EXPECT_EQ(run("issue_code", Json{{"kind", "invoice"}, {"refId", "d2"}}), JobOutcome::done());
  {
    auto g = lock_db(*store_);
    EXPECT_EQ(meta_get(*g, "doc_code:invoice:d1").value(), "INV-0001");
    EXPECT_EQ(meta_get(*g, "doc_code:invoice:d2").value(), "INV-0002");
  }
  for (const auto& [answer, shown] : std::vector<std::pair<std::string, std::string>>{
           {R"("")", R"("")"}, {R"({"code":"X"})", R"({"code":"X"})"}, {"", "null"}}) {
    cloud_.on_rpc("issue_document_code", [&](const FakeRequest&) { return FakeReply{200, Json(nullptr), answer}; });
    EXPECT_EQ(run("issue_code", Json{{"kind", "invoice"}, {"refId", "d3"}}),
              JobOutcome::failed("no code came back: " + shown));
  }
  auto g = lock_db(*store_);
  EXPECT_FALSE(meta_get(*g, "doc_code:invoice:d3").value().has_value());
}

class CouponJobs : public JobsTest {
 protected:
  void SetUp() override {
    JobsTest::SetUp();
    cloud_.put_rows("cloud_coupons", {Json{{"id", "c-summer"}, {"business_id", "b1"}, {"code", "Summer 10"}},
                                      Json{{"id", "c-other-biz"}, {"business_id", "b2"}, {"code", "WINTER"}},
                                      Json{{"id", "c-x"}, {"business_id", "b1"}, {"code", "AB_CD"}}});
  }
  Json sale(const std::string& code) {
    return Json{{"businessId", "b1"}, {"transactionId", "s1"}, {"code", code}, {"amount", 5}};
  }
};

TEST_F(CouponJobs, RedeemsOnceWithTheCustomerFieldsAndNeverAgainForTheSameSale) {
  Json payload = sale("summer 10");
  payload["customerEmail"] = "Ann@Example.COM";
  payload["customerPhone"] = "";
  payload["currency"] = "MVR";
  EXPECT_EQ(run("redeem_coupon", payload), JobOutcome::done());
  const auto posted = bodies("/rest/v1/rpc/redeem_coupon");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0], (Json{{"_business_id", "b1"},
                             {"_coupon_id", "c-summer"},
                             {"_order_id", "s1"},
                             {"_customer_id", nullptr},
                             {"_customer_email", "ann@example.com"},
                             {"_customer_phone", nullptr},
                             {"_currency", "MVR"},
                             {"_discount_amount", 5.0},
                             {"_base_currency_discount", 5.0},
                             {"_channel", "pos"}}));
  EXPECT_EQ(cloud_.rows("cloud_coupons").at(0)["used_count"], 1);

  cloud_.clear_requests();
  EXPECT_EQ(run("redeem_coupon", payload), JobOutcome::done());
  EXPECT_EQ(cloud_.requests().size(), 1u);  // the redemption lookup alone
  EXPECT_EQ(cloud_.rows("cloud_coupon_redemptions").size(), 1u);
}

TEST_F(CouponJobs, CodesMatchLiterallyWithinTheBusiness) {
  struct Case {
    std::string code;
    bool found;
  };
  for (const auto& c : std::vector<Case>{
           {"SUMMER 10", true},
           {"AB_CD", true},
           {"AB%", false},     // "%" is no wildcard
           {"ABxCD", false},   // nor is "_"
           {"Summer*", false},
           {"WINTER", false},  // another business's coupon
       }) {
    cloud_.edit_rows("cloud_coupon_redemptions", [](std::vector<Json>& rows) { rows.clear(); });
    const auto outcome = run("redeem_coupon", sale(c.code));
    if (c.found) {
      EXPECT_EQ(outcome, JobOutcome::done()) << c.code;
    } else {
      EXPECT_EQ(outcome, JobOutcome::failed("the coupon " + c.code + " is no longer there")) << c.code;
    }
  }
  // A payload without an amount redeems a discount of 0.
  cloud_.edit_rows("cloud_coupon_redemptions", [](std::vector<Json>& rows) { rows.clear(); });
  cloud_.clear_requests();
  EXPECT_EQ(run("redeem_coupon", Json{{"businessId", "b1"}, {"transactionId", "s2"}, {"code", "AB_CD"}}), JobOutcome::done());
  const auto posted = bodies("/rest/v1/rpc/redeem_coupon");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["_discount_amount"], 0.0);
  EXPECT_EQ(posted[0]["_base_currency_discount"], 0.0);
}

}  // namespace
}  // namespace pos::test
