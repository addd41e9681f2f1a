// One plan's people and papers through the headless shell, with the sync loop running against
// FakeCloud: the borrower and a guarantor named, an information request opened, the agreement's
// terms set and signed, a reminder logged and the report read, every change back in the local
// store.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/business/web_app.hpp"
#include "tests/app/headless_run.hpp"
#include "tests/app/shell_run.hpp"
#include "tests/support/fake_cloud_jobs.hpp"
#include "tests/support/fake_plan_cloud.hpp"
#include "tests/support/fake_signing.hpp"

namespace pos::test {
namespace {

// The shop this run works on, built in the cloud and then copied to the local store, so the shell
// starts with the plan on both sides. The plan is pending, with a customer and no guarantor, no
// agreement and no schedule.
class PlanPeopleShop : public CloudShop {
 public:
  explicit PlanPeopleShop(FakeCloud& cloud) : CloudShop(cloud, "owner@island-hardware.test") {
    // Comes before the rows and before the shell starts, so that the plan calls are answered from
    // the first request on.
    serve_instalment_plans(cloud);
    add("businesses", {{"id", "b1"}, {"name", "Island Hardware"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"},
                       {"owner_id", owner()}});
    add("business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", owner()}, {"role", "owner"}});
    add("cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"name", "Seaside Traders"}});
    // 21:30 UTC on 31 March is 02:30 on 1 April in the shop's zone. The report at the end of the
    // test counts the plan in April for this reason.
    add("cloud_installment_plans", {{"id", "plan-1"}, {"business_id", "b1"}, {"customer_id", "c1"}, {"status", "pending"},
                                    {"currency", "MVR"}, {"grand_total", 1344}, {"duration_months", 12},
                                    {"created_at", "2025-03-31T21:30:00+00:00"}});
    for (const char* table : {"cloud_products", "cloud_settings"}) cloud.put_rows(table, {});
    // Last in the constructor, after the rows it is to copy have been added.
    copy_to_store("b1");
  }
};

// The steps build on one another: the borrower and guarantor saved first become the parties of the
// signing link, and the report reads the plan the earlier steps changed.
TEST(PlanPeopleEndToEnd, APlansPeopleAndPapersThroughTheHeadlessShell) {
  RunEnvironment environment;
  // Set before the shell is started, since the request and signing links checked below are built
  // on this base.
  ScopedEnv web_base{"RADIDEV_WEB_APP_BASE", "http://127.0.0.1:9"};
  FakeCloud cloud;
  auto jobs = serve_sync_jobs(cloud);
  auto signing = serve_agreement_signing(cloud);
  PlanPeopleShop shop(cloud);
  // The objects that answer for the cloud are declared earlier and therefore outlive the shell,
  // which is destroyed before them.
  HeadlessRun run(shop.data(), cloud.range_url(), shop.credentials());
  // The commands below need the cloud, so the test stops here if the shell does not come online.
  ASSERT_TRUE(run.wait_online());

  EXPECT_EQ(run.value("save_plan_borrower", {{"planId", "plan-1"}, {"input", {{"fullName", " Ahmed Naseem "}}}}), nullptr);
  EXPECT_EQ(run.row("cloud_installment_plans", "plan-1")["borrower_full_name"], "Ahmed Naseem");
  // The part after the @ has no dot, nor has the part before it, and the address is refused.
  EXPECT_EQ(run.error("save_plan_borrower", {{"planId", "plan-1"}, {"input", {{"email", "ab@c"}}}}),
            "That email does not look right.");
  EXPECT_EQ(run.value("save_plan_guarantor", {{"planId", "plan-1"}, {"input", {{"fullName", "Reef Holdings"}}}}), nullptr);
  // Counted in the local store, which shows that the new row came back from the cloud. The first
  // guarantor of a plan gets place 0.
  EXPECT_EQ(run.count("SELECT count(*) FROM cloud_installment_guarantors WHERE json_extract(data, '$.plan_id') = ?1 "
                      "AND json_extract(data, '$.full_name') = 'Reef Holdings' AND json_extract(data, '$.sort_order') = 0",
                      {"plan-1"}),
            1);

  const Json request = run.value("create_plan_info_request", {{"planId", "plan-1"}, {"validDays", 14}, {"minGuarantors", 9}});
  // The nine guarantors asked for are cut to the most a request can ask for, five, and the request
  // is still made.
  EXPECT_EQ(request["min_guarantors"], 5);
  EXPECT_EQ(request["url"], "http://127.0.0.1:9/info/" + request["slug"].get<std::string>());

  EXPECT_EQ(run.value("save_plan_agreement", {{"planId", "plan-1"}, {"agreement", {{"sellerRepName", "Mariyam"}}}}), nullptr);
  // The plan had no agreement before, so the stored terms are just the key that was sent.
  EXPECT_EQ(run.row("cloud_installment_plans", "plan-1")["agreement"], (Json{{"sellerRepName", "Mariyam"}}));
  const Json signing_state = run.value("start_plan_signing", {{"planId", "plan-1"}});
  ASSERT_TRUE(signing_state["link"].is_object());
  const Json parties = signing_state["link"]["parties"];
  ASSERT_EQ(parties.size(), 2u);
  // The borrower is party 0 and has no id, as the name comes from the plan itself. Guarantors
  // follow from 1 and carry the id of their row.
  EXPECT_EQ(parties[0], Json::parse(R"({"index":0,"name":"Ahmed Naseem"})"));
  EXPECT_EQ(parties[1]["index"], 1);
  EXPECT_EQ(parties[1]["name"], "Reef Holdings");
  // The guarantor's own row, named by its id.
  ASSERT_TRUE(parties[1]["id"].is_string());
  EXPECT_EQ(run.count("SELECT count(*) FROM cloud_installment_guarantors WHERE id = ?1 "
                      "AND json_extract(data, '$.full_name') = 'Reef Holdings'",
                      {parties[1]["id"].get<std::string>()}),
            1);
  EXPECT_EQ(signing_state["link"]["url"], "http://127.0.0.1:9/sign/" + signing_state["link"]["token"].get<std::string>());
  EXPECT_EQ(run.value("withdraw_plan_signing", {{"planId", "plan-1"}}), nullptr);
  // After the withdrawal a read answers as it does for a plan that was never sent for signing.
  EXPECT_EQ(run.value("plan_signing", {{"planId", "plan-1"}}), Json::parse(R"({"link":null,"signatures":[]})"));

  EXPECT_EQ(run.value("log_installment_reminder",
                      {{"input", {{"planId", "plan-1"}, {"method", "call"}, {"status", "delivered"}, {"message", " Rang "}}}}),
            nullptr);
  // The message was trimmed, and the sender is the signed-in user although the input names none.
  EXPECT_EQ(run.count("SELECT count(*) FROM cloud_installment_reminders WHERE json_extract(data, '$.message') = 'Rang' "
                      "AND json_extract(data, '$.sent_by') = ?1",
                      {shop.owner()}),
            1);

  const Json report = run.value("plan_analytics", {{"from", "2025-04-01"}, {"to", "2025-04-30"}});
  EXPECT_EQ(report["created"], 1);
  EXPECT_EQ(report["createdValue"], 1344);
  // The plan is still pending: naming people, opening a link and logging a reminder do not change
  // its status.
  EXPECT_EQ(report["statuses"], Json::parse(R"([{"key":"pending","label":"pending","value":1344,"count":1}])"));
}

}  // namespace
}  // namespace pos::test
