// The marketing commands and the requests for quotation through the program's own setup hook and
// headless shell: a coupon saved, switched off and refused for deleting once used, a marketing
// setting saved and read back, a partner added and opened, a payout recorded, a request updated,
// each by its exact requests; nothing kept on this computer; and the same commands offline.
#include "tests/app/shell_run.hpp"

namespace pos::test {
namespace {

// One business, b1, in MVR, with the signed-in owner as its member. Both shell runs of the test
// take their data directory and credentials from this one shop, so the second starts from what the
// first left.
class MarketingShop : public CloudShop {
 public:
  explicit MarketingShop(FakeCloud& cloud) : CloudShop(cloud, "owner@reef.test") {
    add("businesses", {{"id", "b1"}, {"name", "Reef"}, {"currency", "MVR"}, {"owner_id", owner()}, {"store_slug", "reef"}});
    add("business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", owner()}, {"role", "owner"}});
    // These tables start with no rows, so the coupon and the partner read back later can only come
    // from the test's own commands.
    for (auto t : {"cloud_settings", "cloud_coupons", "cloud_coupon_redemptions", "cloud_affiliates",
                   "cloud_affiliate_codes", "cloud_affiliate_commissions", "cloud_affiliate_payouts",
                   "cloud_affiliate_clicks", "cloud_affiliate_attributions", "cloud_rfqs", "cloud_invoices"}) {
      cloud_.put_rows(t, {});
    }
    cloud_.put_rows("cloud_rfqs", {Json{{"id", "r1"}, {"business_id", "b1"}, {"status", "new"}, {"created_at", "2026-04-01"}}});
    cloud_.relate("cloud_rfqs", "cloud_invoices", "quote_id", "id", true);
    copy_to_store("b1");
  }
};

// Gives each target whole, path and query together. Comparing the full list checks the number of
// requests as well as their filters: a second PATCH, or one without its business filter, fails the
// test.
std::vector<std::string> marketing_targets(const FakeCloud& cloud, const std::string& prefix, const std::string& method) {
  std::vector<std::string> out;
  for (const auto& r : cloud.requests_to(prefix, method)) out.push_back(r.target);
  return out;
}

TEST(MarketingEndToEnd, CouponsPartnersPayoutsAndRequestsRunThroughTheShell) {
  RunEnvironment env;
  FakeCloud cloud;
  MarketingShop shop(cloud);
  // The answer is canned and writes no payout row, so the payout is checked by the request body
  // and by the reply handed back.
  cloud.on_rpc("record_affiliate_payout", [](const FakeRequest&) { return FakeReply{200, Json{{"payout_id", "p1"}}}; });
  {
    // The inner block ends this shell before the second one opens the same data directory.
    HeadlessRun run(shop.data(), cloud.url(), shop.credentials());
    ASSERT_TRUE(run.wait_online());
    // A baseline taken once online, not an assumed zero: whatever start-up queued is not held
    // against the commands below.
    const std::int64_t queued = run.count("SELECT count(*) FROM outbox");

    EXPECT_EQ(run.value("save_marketing_setting", {{"key", "coupons_enabled"}, {"value", " true "}}), Json(nullptr));
    EXPECT_EQ(run.value("marketing_settings")["rows"], Json::parse(R"([{"key":"coupons_enabled","value":"true"}])"));

    // The code is trimmed and put in capitals, " reef5 " to REEF5, and the currency, which the
    // input leaves out, comes from the business.
    const Json id = run.value("save_coupon", {{"input", {{"fields", {{"code", " reef5 "}, {"discount_type", "fixed"},
                                                                     {"discount_value", 5}}}}}});
    ASSERT_TRUE(id.is_string());
    const Json list = run.value("coupons");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["code"], "REEF5");
    EXPECT_EQ(list[0]["currency"], "MVR");
    // "Reef5" becomes REEF5 before the comparison, so a different letter case still collides, and
    // the message shows the stored form.
    EXPECT_EQ(run.error("save_coupon", {{"input", {{"fields", {{"code", "Reef5"}, {"discount_value", 1}}}}}}),
              "Another coupon already uses the code REEF5.");
    EXPECT_EQ(run.value("set_coupon_active", {{"id", id}, {"active", false}}), Json(nullptr));
    // This row, naming the coupon, is what turns the delete into a refusal. It is put straight
    // into the cloud, since no command here redeems a coupon.
    cloud.put_rows("cloud_coupon_redemptions", {Json{{"id", "u1"}, {"business_id", "b1"}, {"coupon_id", id}}});
    EXPECT_EQ(run.error("delete_coupon", {{"id", id}}),
              "This coupon has been used, so it stays on record. Switch it off instead.");
    EXPECT_EQ(cloud.rows("cloud_coupons").at(0)["is_active"], false);
    // One PATCH in all, from the switching off: neither creating the coupon nor the two refusals
    // sent another.
    EXPECT_EQ(marketing_targets(cloud, "/rest/v1/cloud_coupons", "PATCH"),
              std::vector<std::string>{"/rest/v1/cloud_coupons?business_id=eq.b1&id=eq." + id.get<std::string>() + "&select=id"});

    const Json partner = run.value("save_affiliate", {{"input", {{"fields", {{"name", "Aisha"}, {"email", " Aisha@Reef.mv"}}},
                                                                 {"status", "active"}}}});
    const Json opened = run.value("affiliate", {{"id", partner}});
    EXPECT_EQ(opened["affiliate"]["email"], "aisha@reef.mv");
    EXPECT_EQ(opened["affiliate"]["status"], "active");
    // The input gives no approval time; a partner saved as active gets one.
    EXPECT_TRUE(opened["affiliate"]["approved_at"].is_string());
    EXPECT_EQ(opened["clicks_30"], 0);
    EXPECT_EQ(run.value("record_affiliate_payout",
                        {{"input", {{"affiliateId", partner}, {"commissionIds", {"m1"}}, {"bankAccountId", "acc"},
                                    {"paidAt", "2026-06-01T00:00:00+00:00"}}}}),
              (Json{{"payout_id", "p1"}}));
    // Read through the double's lock: its thread recorded them.
    const auto payouts = cloud.requests_to("/rest/v1/rpc/record_affiliate_payout");
    ASSERT_EQ(payouts.size(), 1u);
    // The input names neither the business nor the method, yet the request must carry both.
    EXPECT_EQ(payouts[0].json()["p_business_id"], "b1");
    EXPECT_EQ(payouts[0].json()["p_method"], "bank_transfer");

    EXPECT_EQ(run.value("update_rfq", {{"id", "r1"}, {"patch", {{"status", "in_progress"}, {"message", "x"}}}}), Json(nullptr));
    EXPECT_EQ(run.value("rfq", {{"id", "r1"}})["status"], "in_progress");
    EXPECT_EQ(run.value("rfqs").size(), 1u);
    EXPECT_EQ(marketing_targets(cloud, "/rest/v1/cloud_rfqs", "PATCH"),
              std::vector<std::string>{"/rest/v1/cloud_rfqs?id=eq.r1&business_id=eq.b1"});
    // These commands keep nothing here.
    EXPECT_EQ(run.count("SELECT count(*) FROM outbox"), queued);
  }
  {
    // Nothing listens at this address. The run does not wait to be online, which would never
    // happen.
    HeadlessRun run(shop.data(), FakeCloud::closed_port_url(), shop.credentials());
    for (const char* cmd : {"coupons", "marketing_settings", "affiliate_programme", "rfqs"}) {
      EXPECT_EQ(run.error(cmd), "This needs an internet connection.") << cmd;
    }
    // The checks that need no cloud still answer.
    EXPECT_EQ(run.error("save_coupon", {{"input", {{"fields", {{"code", ""}}}}}}), "Give the coupon a code.");
    // Standings are matched by exact case: "active" was accepted above, "ACTIVE" is not. The
    // refusal comes before the connection is needed.
    EXPECT_EQ(run.error("set_affiliate_status", {{"id", "a"}, {"status", "ACTIVE"}}), "That is not a partner's standing.");
    EXPECT_EQ(run.error("approve_affiliate_commissions", {{"ids", Json::array()}}), "Pick the commissions to approve.");
    EXPECT_EQ(run.error("update_rfq", {{"id", "r1"}, {"patch", {{"status", "Closed"}}}}), "A request cannot be Closed.");
  }
}

}  // namespace
}  // namespace pos::test
