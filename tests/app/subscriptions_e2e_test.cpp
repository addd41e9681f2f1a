// Customer subscriptions through the program's own headless shell with FakeCloud as the cloud:
// the business's rules saved and read back, a subscription created in the business's currency,
// listed, cancelled and read with its history, each request checked as the cloud received it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/app/headless_run.hpp"
#include "tests/app/shell_run.hpp"

namespace pos::test {
namespace {

// Drives the subscription commands through a running headless shell and checks both what each
// command answers and what the fake cloud received. The shop seeds one business, its owner and one
// customer, and leaves the subscription tables present but empty. The test then works in sequence
// on shared cloud rows: the two RPC handlers edit the same tables that the later list and detail
// commands read, so each step depends on the ones before it.
class SubscriptionShop : public CloudShop {
 public:
  explicit SubscriptionShop(FakeCloud& cloud) : CloudShop(cloud, "owner@reef.test") {
    add("businesses", {{"id", "b1"}, {"name", "Reef"}, {"currency", "MVR"}, {"owner_id", owner()}});
    add("business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", owner()}, {"role", "owner"}});
    add("cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"name", "Aisha Ali"}});
    for (auto t : {"cloud_subscription_settings", "cloud_subscriptions", "cloud_subscription_invoices",
                   "cloud_subscription_events", "cloud_invoices"}) {
      cloud_.put_rows(t, {});
    }
    cloud_.relate("cloud_subscription_invoices", "cloud_invoices", "invoice_id", "id", true);
    // Comes after the seeding, so that the business, membership and customer rows already exist
    // when b1 is copied.
    copy_to_store("b1");
  }
};

TEST(SubscriptionsEndToEnd, RulesThenASubscriptionFromCreationToCancellation) {
  RunEnvironment env;
  FakeCloud cloud;
  SubscriptionShop shop(cloud);
  // The cloud's side: a new subscription row and its first event; a cancel changes its state.
  cloud.on_rpc("subscription_create", [&](const FakeRequest& r) {
    const Json args = r.json();
    cloud.edit_rows("cloud_subscriptions", [&](std::vector<Json>& rows) {
      // The plan is stored exactly as it arrived in p_plan, so any tidying of the input has to
      // happen before the request is sent.
      rows.push_back(Json{{"id", "s-1"}, {"business_id", args["p_business_id"]}, {"customer_id", args["p_customer_id"]},
                          {"plan", args["p_plan"]}, {"status", "active"}, {"created_at", "2026-03-01T08:00:00+00:00"}});
    });
    cloud.edit_rows("cloud_subscription_events", [&](std::vector<Json>& rows) {
      rows.push_back(Json{{"id", "e1"}, {"subscription_id", "s-1"}, {"kind", "created"}, {"detail", nullptr},
                          {"created_at", "2026-03-01T08:00:00+00:00"}});
    });
    // The reply is the bare id, which create_subscription hands back as its own value further
    // down.
    return FakeReply{200, Json("s-1")};
  });
  cloud.on_rpc("subscription_cancel", [&](const FakeRequest& r) {
    const Json args = r.json();
    cloud.edit_rows("cloud_subscriptions", [&](std::vector<Json>& rows) {
      for (auto& row : rows) {
        // Only the status changes here; no event is added, which is why the history read at the
        // end still holds just the "created" one.
        if (row["id"] == args["p_subscription_id"]) row["status"] = "cancelled";
      }
    });
    return FakeReply{200, Json(nullptr)};
  });

  HeadlessRun run(shop.data(), cloud.range_url(), shop.credentials());
  ASSERT_TRUE(run.wait_online());

  // With no settings row yet, the answer is null rather than a set of defaults.
  EXPECT_EQ(run.value("subscription_settings"), Json(nullptr));
  // Equal values are refused: 5 grace days and cancelling after 5 leave no day past due, while the
  // 10 used next leaves five.
  EXPECT_EQ(run.error("save_subscription_settings", {{"settings", {{"grace_days", 5}, {"cancel_after_days", 5}}}}),
            "It has to be past due for at least a day before it is cancelled.");
  EXPECT_EQ(run.value("save_subscription_settings", {{"settings", {{"grace_days", 5}, {"cancel_after_days", 10}}}}),
            Json(nullptr));
  // Only two rules were sent; the other four come back filled in, such as 7 for
  // invoice_days_before.
  EXPECT_EQ(run.value("subscription_settings"),
            Json::parse(R"({"invoice_days_before":7,"grace_days":5,"cancel_after_days":10,"email_invoices":true,
                            "portal_allow_cancel":true,"portal_allow_pause":false})"));
  const auto saves = cloud.requests_to("/rest/v1/cloud_subscription_settings", "POST");
  // Two saves were tried but one POST arrived, so the refused one was stopped before reaching the
  // cloud. The assertion also guards the indexing below.
  ASSERT_EQ(saves.size(), 1u);
  // This header makes PostgREST update an existing row with the same key instead of failing on the
  // duplicate.
  EXPECT_EQ(saves[0].header("Prefer"), "resolution=merge-duplicates");
  EXPECT_EQ(saves[0].json()["business_id"], "b1");

  // Three inputs are untidy on purpose: a padded plan name, a blank currency and an interval count
  // of 40. The request must carry "Reef club", the business's MVR and 36.
  EXPECT_EQ(run.value("create_subscription", {{"input", {{"customerId", "c1"}, {"planName", " Reef club "},
                                                         {"billingInterval", "month"}, {"price", 150},
                                                         {"currency", "  "}, {"intervalCount", 40}}}}),
            Json("s-1"));
  const auto created = cloud.requests_to("/rest/v1/rpc/subscription_create");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].json()["p_plan"]["currency"], "MVR");
  EXPECT_EQ(created[0].json()["p_plan"]["plan_name"], "Reef club");
  EXPECT_EQ(created[0].json()["p_plan"]["interval_count"], 36);

  const Json list = run.value("subscriptions");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], "s-1");

  // Step names are case-sensitive: "Cancel" is refused without any RPC being made, and "cancel" is
  // accepted.
  EXPECT_EQ(run.error("subscription_step", {{"id", "s-1"}, {"step", "Cancel"}}),
            "A subscription cannot be asked to Cancel.");
  EXPECT_TRUE(cloud.requests_to("/rest/v1/rpc/subscription_cancel").empty());
  EXPECT_EQ(run.value("subscription_step", {{"id", "s-1"}, {"step", "cancel"}, {"reason", " moving away "}}),
            Json(nullptr));
  const auto cancels = cloud.requests_to("/rest/v1/rpc/subscription_cancel");
  ASSERT_EQ(cancels.size(), 1u);
  // Comparing the whole body also catches extra fields. The call gave no period-end choice, so
  // false is sent, and the reason arrives trimmed.
  EXPECT_EQ(cancels[0].json(),
            Json::parse(R"({"p_subscription_id":"s-1","p_at_period_end":false,"p_reason":"moving away"})"));

  const Json one = run.value("subscription", {{"id", "s-1"}});
  EXPECT_EQ(one["subscription"]["status"], "cancelled");
  // A subscription without invoices yields an empty array, not null.
  EXPECT_EQ(one["invoices"], Json::array());
  ASSERT_EQ(one["events"].size(), 1u);
  EXPECT_EQ(one["events"][0]["kind"], "created");
}

}  // namespace
}  // namespace pos::test
