// The web shop's settings through the program's own setup hook and headless shell: the page's
// document, a refused save that leaves the cloud as it was, a save that the next load shows, an
// inbox relay, nothing kept on this computer, and the same commands offline.
#include "tests/app/shell_run.hpp"

namespace pos::test {
namespace {

class StorefrontShop : public CloudShop {
 public:
  explicit StorefrontShop(FakeCloud& cloud) : CloudShop(cloud, "owner@reef.test") {
    add("businesses", {{"id", "b1"}, {"name", "Reef"}, {"currency", "MVR"}, {"owner_id", owner()}, {"store_slug", "reef"}});
    add("business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", owner()}, {"role", "owner"}});
    for (auto t : {"cloud_settings", "cloud_inventory_locations", "zivavavede_storefront_templates", "cloud_products",
                   "cloud_service_areas", "cloud_webshop_orders"}) {
      cloud_.put_rows(t, {});
    }
    cloud_.on_function("zivavavede-storefront-purge-cache", [](const FakeRequest&) { return FakeReply{200, Json::object()}; });
    cloud_.on_function("mailbox", [](const FakeRequest& r) { return FakeReply{200, Json{{"threads", Json::array()}, {"asked", r.json()}}}; });
    copy_to_store("b1");
  }
};

std::int64_t storefront_outbox_count(HeadlessRun& run) { return run.count("SELECT count(*) FROM outbox"); }

TEST(StorefrontEndToEnd, SettingsAreLoadedSavedAndRefusedWhole) {
  RunEnvironment env;
  FakeCloud cloud;
  StorefrontShop shop(cloud);
  {
    HeadlessRun run(shop.data(), cloud.url(), shop.credentials());
    ASSERT_TRUE(run.wait_online());
    const std::int64_t queued = storefront_outbox_count(run);
    EXPECT_EQ(run.value("storefront")["store"]["slug"], "reef");

    // A refused save changes nothing, also the business row's half of it.
    EXPECT_EQ(run.error("save_storefront", {{"store", {{"enabled", true}}}, {"settings", {{"hero_headline", "Hi"}, {"owner_id", "x"}}}}),
              "owner_id is not one of the store's settings.");
    EXPECT_FALSE(cloud.rows("businesses")[0].contains("store_enabled"));
    EXPECT_TRUE(cloud.rows("cloud_settings").empty());

    EXPECT_EQ(run.value("save_storefront", {{"store", {{"enabled", true}, {"quoteContacts", {"phone", "email"}}}},
                                            {"settings", {{"hero_headline", "  Dive in "}, {"site_logo_url", "https://cdn.test/l.png"}}}}),
              Json(nullptr));
    const Json doc = run.value("storefront");
    EXPECT_EQ(doc["store"]["enabled"], true);
    EXPECT_EQ(doc["store"]["quoteContacts"], Json::parse(R"(["email","phone"])"));
    EXPECT_EQ(doc["settings"], Json::parse(R"({"hero_headline":"Dive in","site_logo_url":"https://cdn.test/l.png",
                                               "businessLogo":"https://cdn.test/l.png"})"));

    const Json mail = run.value("mailbox", {{"action", "threads"}, {"input", {{"folder", "inbox"}}}});
    EXPECT_EQ(mail["asked"], Json::parse(R"({"folder":"inbox","action":"threads","businessId":"b1"})"));
    EXPECT_EQ(run.error("mailbox", {{"action", "Threads"}}), "Unknown action.");
    // These commands keep nothing here.
    EXPECT_EQ(storefront_outbox_count(run), queued);
  }
  {
    HeadlessRun run(shop.data(), FakeCloud::closed_port_url(), shop.credentials());
    for (const char* cmd : {"storefront", "purge_storefront"}) {
      EXPECT_EQ(run.error(cmd), "This needs an internet connection.") << cmd;
    }
    EXPECT_EQ(run.error("mailbox", {{"action", "no-such"}}), "This needs an internet connection.");
  }
}

}  // namespace
}  // namespace pos::test
