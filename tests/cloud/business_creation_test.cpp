#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/business/create_business.hpp"
#include "core/time/rfc3339.hpp"
#include "tests/support/cloud_test_client.hpp"
#include "tests/support/fake_cloud_business.hpp"

namespace pos::test {
namespace {

NewBusiness basic_record() {
  NewBusiness b;
  b.name = " Coral Mart ";
  b.mode = "retail";
  b.currency = "MVR";
  b.phone = "+9607771234";
  b.email = "owner@coral.mv";
  b.store_slug = "coral-mart";
  b.accepted_policies = {"terms", "privacy", "acceptable-use", "refunds"};
  b.prices_include_tax = true;
  return b;
}

NewBusiness full_record() {
  NewBusiness b = basic_record();
  b.gst_registered = true;
  b.tin_number = "1000123GST001";
  b.tax_rate = 8;
  b.tax_rates = {{"Tourism", 12}, {" ", 3}};
  b.atoll = " Haa Alifu ";
  b.island = "Dhidhdhoo";
  b.bank = NewBankAccount{" BML ", "Coral Mart", "7730000123"};
  b.wallet = NewWallet{"BML Mobile", "7771234", std::nullopt};
  b.storefront_template = " ";
  b.primary_color = "#111111";
  DeliveryArea boat{"Boat / Vessel", {}, 50};
  DeliveryArea island{"Dhidhdhoo", {DeliveryOption{"Standard", false, "1 day", 24, 15},
                                    DeliveryOption{"Pickup", true, "", 0, 0}}, 10};
  b.delivery_areas = {boat, island};
  NewProduct tea;
  tea.name = " Tea ";
  tea.category = " Drinks ";
  tea.price = 12.5;
  tea.track_stock = true;
  tea.stock = 40;
  NewProduct fix;
  fix.name = "Repair";
  fix.type = "service";
  fix.description = " Same day ";
  fix.track_stock = true;
  fix.stock = 9;
  NewProduct blank;
  blank.name = "  ";
  b.products = {tea, blank, fix};
  return b;
}

class BusinessCreation : public ::testing::Test {
 protected:
  FakeCloud cloud;
  std::string tok = cloud.user_token();
  std::shared_ptr<BusinessCalls> calls = serve_business_creation(cloud);
  std::shared_ptr<RecordingHttpClient> http;  // before `client`, which sets it
  std::shared_ptr<CloudClient> client = recorded(test_client(cloud.url()));

  std::shared_ptr<CloudClient> recorded(std::shared_ptr<CloudClient> c) {
    http = std::make_shared<RecordingHttpClient>(c->http);
    c->http = http;
    return c;
  }

  CloudResult<CreatedBusiness> create(const NewBusiness& record, std::optional<std::string> email = "owner@coral.mv",
                                      std::optional<Picture> logo = std::nullopt) {
    return create_cloud_business(*client, tok, "user-1", email, record, logo);
  }
  std::vector<std::string> trail() const {
    std::vector<std::string> out;
    for (const auto& r : cloud.requests()) out.push_back(r.method + " " + r.path);
    return out;
  }
};

TEST_F(BusinessCreation, EveryStepRunsInOrderWithItsRows) {
  const Picture logo{"\x89PNG-bytes", "PNG", "image/png"};
  auto made = create(full_record(), "owner@coral.mv", logo);
  ASSERT_TRUE(made.has_value()) << made.error().text;
  EXPECT_EQ(made->business_id, "biz-1");
  EXPECT_TRUE(made->warnings.empty()) << made->warnings[0];

  EXPECT_EQ(trail(), (std::vector<std::string>{
                         "POST /rest/v1/rpc/create_business_with_owner",
                         "POST /functions/v1/zivavavede-upload-to-r2",
                         "POST /rest/v1/cloud_settings",  // logo addresses
                         "PATCH /rest/v1/businesses",     // banner
                         "POST /rest/v1/cloud_bank_accounts",
                         "POST /rest/v1/cloud_mobile_wallets",
                         "POST /rest/v1/cloud_settings",  // atoll and island
                         "POST /rest/v1/cloud_settings",  // policies
                         "POST /rest/v1/cloud_inventory_locations",
                         "POST /rest/v1/cloud_service_areas",
                         "POST /rest/v1/cloud_shipping_profiles",
                         "POST /rest/v1/cloud_delivery_options",
                         "PATCH /rest/v1/businesses",  // storefront
                         "POST /rest/v1/rpc/seed_default_coa",
                         "POST /rest/v1/cloud_categories",
                         "POST /rest/v1/cloud_taxes",
                         "POST /rest/v1/cloud_products",
                         "POST /rest/v1/rpc/seed_demo_products",
                         "POST /rest/v1/cloud_taxes",
                         "POST /functions/v1/retail-notify-new-business",
                         "POST /functions/v1/retail-send-notification-email",
                     }));
  for (const auto& r : cloud.requests()) EXPECT_EQ(r.header("Authorization"), "Bearer " + tok) << r.path;

  ASSERT_EQ(calls->created.size(), 1u);
  EXPECT_EQ(calls->created[0]["owner_id"], "user-1");
  EXPECT_EQ(calls->created[0]["name"], "Coral Mart");
  EXPECT_EQ(calls->created[0]["address"], "Dhidhdhoo, Haa Alifu");

  // The business row after the banner and the storefront settings.
  const auto business = cloud.rows("businesses").at(0);
  EXPECT_EQ(business["store_banner_url"], "https://cdn.test/upload-1");
  const auto form = read_multipart(http->sent_to("/functions/v1/zivavavede-upload-to-r2").at(0));
  ASSERT_TRUE(form.has_value());
  ASSERT_EQ(form->size(), 3u);
  EXPECT_EQ((*form)[0].file_name, "logo.png");
  EXPECT_EQ((*form)[0].value, "\x89PNG-bytes");
  EXPECT_TRUE((*form)[1].value.starts_with("business-assets/biz-1/logo-") && (*form)[1].value.ends_with(".png"))
      << (*form)[1].value;
  EXPECT_EQ(business["storefront_template"], "quessin");
  EXPECT_EQ(business["store_theme"],
            (Json{{"primaryColor", "#111111"}, {"accentColor", "#10B981"}, {"businessHours", {{"always_open", true}}}}));
  EXPECT_EQ(business["store_slug"], "coral-mart");

  const auto bank = cloud.rows("cloud_bank_accounts").at(0);
  EXPECT_EQ(bank["bank_name"], "BML");
  EXPECT_EQ(bank["business_id"], "biz-1");
  EXPECT_EQ(bank["currency"], "MVR");
  EXPECT_EQ(cloud.rows("cloud_mobile_wallets").at(0)["business_id"], "biz-1");

  std::map<std::string, Json> settings;
  for (const auto& s : cloud.rows("cloud_settings")) settings[s["key"].get<std::string>()] = s["value"];
  EXPECT_EQ(settings["business_atoll"], "Haa Alifu");
  EXPECT_EQ(settings["business_island"], "Dhidhdhoo");
  EXPECT_EQ(settings["businessLogo"], settings["site_logo_url"]);
  const Json& policy = settings["policy_acceptance"];
  EXPECT_EQ(policy["policies"].size(), 4u);
  EXPECT_EQ(policy["policies"][3], (Json{{"key", "refunds"}, {"path", "/refund-policy"}, {"accepted", true}}));
  EXPECT_TRUE(policy["acceptedAt"].get<std::string>().ends_with("+00:00"));

  EXPECT_EQ(cloud.rows("cloud_inventory_locations").at(0)["name"], "Main");

  // Shipping: island areas take the business's own atoll, a vessel none.
  const auto areas = cloud.rows("cloud_service_areas");
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_EQ(areas[0]["type"], "boat_vessel");
  EXPECT_EQ(areas[0]["atoll"], nullptr);
  EXPECT_EQ(areas[1]["type"], "city_island");
  EXPECT_EQ(areas[1]["atoll"], "Haa Alifu");
  const auto profiles = cloud.rows("cloud_shipping_profiles");
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[1]["service_area_id"], areas[1]["id"]);
  EXPECT_EQ(profiles[1]["base_rate"], 10.0);
  EXPECT_EQ(profiles[1]["base_threshold_du"], 100);
  const auto options = cloud.rows("cloud_delivery_options");
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0]["profile_id"], profiles[1]["id"]);
  EXPECT_EQ(options[0]["service_area_id"], areas[1]["id"]);
  EXPECT_EQ(options[0]["max_delivery_hours"], 24);
  EXPECT_EQ(options[1]["sort_order"], 1);
  EXPECT_EQ(options[1]["is_free"], true);

  // Starter catalogue: the category and default tax link into the products.
  const auto categories = cloud.rows("cloud_categories");
  ASSERT_EQ(categories.size(), 1u);
  EXPECT_EQ(categories[0]["name"], "Drinks");
  const auto taxes = cloud.rows("cloud_taxes");
  ASSERT_EQ(taxes.size(), 2u);
  EXPECT_EQ(taxes[0]["name"], "Tax 8%");
  EXPECT_EQ(taxes[0]["is_default"], true);
  EXPECT_EQ(taxes[1]["name"], "Tourism");
  EXPECT_EQ(taxes[1]["business_id"], "biz-1");
  const auto products = cloud.rows("cloud_products");
  ASSERT_EQ(products.size(), 2u);
  EXPECT_EQ(products[0]["name"], "Tea");
  EXPECT_EQ(products[0]["category_id"], categories[0]["id"]);
  EXPECT_EQ(products[0]["tax_id"], taxes[0]["id"]);
  EXPECT_EQ(products[0]["stock"], 40.0);
  EXPECT_EQ(products[0]["sku"], nullptr);
  EXPECT_EQ(products[1]["product_type"], "service");
  EXPECT_EQ(products[1]["track_stock"], false);
  EXPECT_EQ(products[1]["stock"], 0);
  EXPECT_EQ(products[1]["category_id"], nullptr);
  // An empty description goes as null; any other as it was written.
  EXPECT_EQ(products[0]["description"], nullptr);
  EXPECT_EQ(products[1]["description"], " Same day ");

  EXPECT_EQ(calls->seeded, (std::vector<std::string>{"seed_default_coa:biz-1", "seed_demo_products:biz-1"}));
  EXPECT_EQ(calls->notified, (std::vector<Json>{Json{{"businessId", "biz-1"}}}));
  ASSERT_EQ(calls->emails.size(), 1u);
  EXPECT_EQ(calls->emails[0], (Json{{"type", "onboarding_success"},
                                    {"to", "owner@coral.mv"},
                                    {"data",
                                     {{"businessName", "Coral Mart"},
                                      {"userEmail", "owner@coral.mv"},
                                      {"dashboardUrl", BusinessCreationSettings{}.web_app_url + "/"}}}}));
}

TEST_F(BusinessCreation, OptionalStepsStayQuietWhenTheirDataIsMissing) {
  NewBusiness b = basic_record();
  b.bank = NewBankAccount{"BML", "Coral", "  "};
  b.tax_rates = {{"Tourism", 12}};  // not GST-registered
  b.mode = "service";
  b.delivery_areas = {DeliveryArea{"Male", {}, 10}};
  NewProduct blank;
  blank.name = " ";
  b.products = {blank};
  auto made = create(b, std::nullopt);
  ASSERT_TRUE(made.has_value());
  EXPECT_TRUE(made->warnings.empty());
  EXPECT_EQ(trail(), (std::vector<std::string>{
                         "POST /rest/v1/rpc/create_business_with_owner",
                         "POST /rest/v1/cloud_settings",
                         "POST /rest/v1/cloud_inventory_locations",
                         "PATCH /rest/v1/businesses",
                         "POST /rest/v1/rpc/seed_default_coa",
                         "POST /rest/v1/rpc/seed_demo_products",
                         "POST /functions/v1/retail-notify-new-business",
                     }));

  // Any mode without delivery areas sends no shipping either; areas without options still get
  // profiles and an empty options post.
  cloud.clear_requests();
  NewBusiness no_options = basic_record();
  no_options.delivery_areas = {DeliveryArea{"Male", {}, 10}};
  ASSERT_TRUE(create(no_options, std::nullopt).has_value());
  auto posted = cloud.requests_to("/rest/v1/cloud_delivery_options");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].json(), Json::array());
  EXPECT_EQ(cloud.rows("cloud_service_areas").at(0)["atoll"], nullptr);  // no atoll of its own
}

TEST_F(BusinessCreation, FailedStepsBecomeWarningsInStepOrder) {
  LogCapture log;
  cloud.fail_next("/functions/v1/zivavavede-upload-to-r2", 413, R"({"message":"bucket full"})");
  cloud.fail_next("/rest/v1/cloud_inventory_locations", 409, R"({"message":"location exists"})");
  cloud.on_rpc("seed_default_coa", [](const FakeRequest&) { return FakeReply{400, Json{{"message", "no template"}}}; });
  NewBusiness b = full_record();
  auto made = create(b, "owner@coral.mv", Picture{"img", "png", "image/png"});
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->warnings, (std::vector<std::string>{"Logo: bucket full", "Main stock location: location exists",
                                                      "Chart of accounts: no template"}));
  // The log keeps the status where the step's error still has it (the upload hands its error on
  // without one).
  EXPECT_TRUE(log.contains("onboarding: Main stock location failed: 409: location exists business=biz-1"));
  EXPECT_TRUE(log.contains("onboarding: Logo failed: bucket full business=biz-1"));
  // Later steps still ran.
  EXPECT_EQ(calls->emails.size(), 1u);
  EXPECT_EQ(cloud.rows("cloud_products").size(), 2u);
}

TEST_F(BusinessCreation, ShippingStopsAtItsFirstFailure) {
  cloud.fail_next("/rest/v1/cloud_shipping_profiles", 400, R"({"message":"bad rate"})");
  auto made = create(full_record());
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->warnings, (std::vector<std::string>{"Shipping: bad rate"}));
  EXPECT_EQ(cloud.rows("cloud_service_areas").size(), 2u);
  EXPECT_TRUE(cloud.requests_to("/rest/v1/cloud_delivery_options").empty());
}

TEST_F(BusinessCreation, MissingProcedureFallsBackToDirectInsert) {
  cloud.on_rpc("create_business_with_owner", [](const FakeRequest&) {
    return FakeReply{404, Json{{"code", "PGRST202"}, {"message", "Could not find the function"}}};
  });
  auto made = create(basic_record());
  ASSERT_TRUE(made.has_value()) << made.error().text;
  const auto businesses = cloud.rows("businesses");
  ASSERT_EQ(businesses.size(), 1u);
  EXPECT_EQ(made->business_id, businesses[0]["id"]);
  EXPECT_EQ(businesses[0]["owner_id"], "user-1");
  // What the program wrote; the cloud adds the row's id and stamp.
  ASSERT_EQ(cloud.rows("business_members").size(), 1u);
  EXPECT_EQ(cloud.requests_to("/rest/v1/business_members").at(0).json(),
            (Json{{"business_id", made->business_id}, {"user_id", "user-1"}, {"role", "owner"}}));
  EXPECT_EQ(cloud.requests_to("/rest/v1/businesses")[0].param("select"), "id");
}

TEST_F(BusinessCreation, RefusedOwnerRemovesTheBusiness) {
  cloud.on_rpc("create_business_with_owner", [](const FakeRequest&) {
    return FakeReply{404, Json{{"message", "function create_business_with_owner not found"}}};
  });
  cloud.fail_next("/rest/v1/business_members", 403, R"({"message":"row-level security"})");
  auto made = create(basic_record());
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), CloudError::api("You could not be added as the business's owner, so it was not made: "
                                          "row-level security"));
  EXPECT_TRUE(cloud.rows("businesses").empty());
  auto deletes = cloud.requests_to("/rest/v1/businesses");
  ASSERT_EQ(deletes.size(), 2u);
  EXPECT_EQ(deletes[1].method, "DELETE");
  EXPECT_TRUE(cloud.requests_to("/rest/v1/cloud_settings").empty());

}

TEST_F(BusinessCreation, CreationRefusalsEndTheOperation) {
  const struct {
    FakeReply reply;
    CloudError error;
  } cases[] = {
      {FakeReply{200, Json{{"id", "biz-9"}}}, CloudError::api("The cloud did not say which business it made.")},
      {FakeReply{200, Json::array({"biz-9"})}, CloudError::api("The cloud did not say which business it made.")},
      {FakeReply{200, Json(nullptr), std::string("biz-9")}, CloudError::api("The cloud did not say which business it made.")},
      {FakeReply{404, Json{{"message", "no such tenant"}}}, CloudError::api("no such tenant")},
      {FakeReply{400, Json{{"message", "PHONE_NOT_VERIFIED: business phone"}}},
       CloudError::api("Verify the business's phone number first.")},
      {FakeReply{409, Json{{"message", "duplicate key value"}}}, CloudError::api("duplicate key value")},
  };
  for (const auto& c : cases) {
    cloud.clear_requests();
    cloud.on_rpc("create_business_with_owner", [&](const FakeRequest&) { return c.reply; });
    auto made = create(basic_record());
    ASSERT_FALSE(made.has_value()) << c.error.text;
    EXPECT_EQ(made.error(), c.error);
    EXPECT_EQ(cloud.requests().size(), 1u) << c.error.text;
  }

  cloud.clear_requests();
  NewBusiness unticked = basic_record();
  unticked.accepted_policies = {"terms"};
  EXPECT_EQ(create(unticked).error(), CloudError::api("Accept every policy first (privacy is not ticked)."));
  EXPECT_TRUE(cloud.requests().empty());

  auto offline = test_client(FakeCloud::closed_port_url());
  EXPECT_EQ(create_cloud_business(*offline, tok, "user-1", std::nullopt, basic_record(), std::nullopt).error().kind,
            CloudError::Kind::Unreachable);
}

TEST_F(BusinessCreation, StarterCatalogueSharesCategoriesAndSkipsTaxWithoutGst) {
  NewBusiness b = basic_record();
  b.gst_registered = false;
  b.tax_rate = 8;
  NewProduct bread, bun, milk, delivery;
  bread.name = "Bread";
  bread.category = " Bakery";
  bun.name = "Bun";
  bun.category = "Bakery";
  milk.name = "Milk";
  milk.category = "Dairy";
  milk.cost = 3;
  delivery.name = "Delivery";
  delivery.type = "service";
  delivery.track_stock = true;
  delivery.stock = 5;
  ASSERT_TRUE(create_starter_products(*client, tok, "biz-9", b, {bread, bun, milk, delivery}).has_value());

  const auto categories = cloud.rows("cloud_categories");
  ASSERT_EQ(categories.size(), 2u);
  EXPECT_EQ(categories[0]["name"], "Bakery");
  EXPECT_EQ(categories[0]["sort_order"], 0);
  EXPECT_EQ(categories[1]["name"], "Dairy");
  EXPECT_EQ(categories[1]["sort_order"], 1);
  EXPECT_TRUE(cloud.rows("cloud_taxes").empty());
  const auto products = cloud.rows("cloud_products");
  ASSERT_EQ(products.size(), 4u);
  EXPECT_EQ(products[0]["category_id"], categories[0]["id"]);
  EXPECT_EQ(products[1]["category_id"], categories[0]["id"]);
  EXPECT_EQ(products[2]["category_id"], categories[1]["id"]);
  for (const auto& p : products) {
    EXPECT_EQ(p["tax_id"], nullptr) << p["name"];
    EXPECT_EQ(p["description"], nullptr) << p["name"];
    EXPECT_EQ(p["business_id"], "biz-9");
  }
  EXPECT_EQ(products[0]["cost"], nullptr);
  EXPECT_EQ(products[2]["cost"], 3.0);
  EXPECT_EQ(products[3]["track_stock"], false);
  EXPECT_EQ(products[3]["stock"], 0);
  EXPECT_EQ(products[3]["product_type"], "service");
}

TEST(BusinessCreationParts, RowIdByNameAndTimeStamps) {
  const Json answer = Json::array({5, Json{{"name", "Male"}, {"id", 7}}, Json{{"name", "Hulhumale"}, {"id", "a2"}},
                                   Json{{"name", "Hulhumale"}, {"id", "a3"}}});
  EXPECT_EQ(row_id_by_name(answer, "Hulhumale"), "a2");
  EXPECT_EQ(row_id_by_name(answer, "Male"), std::nullopt);
  EXPECT_EQ(row_id_by_name(answer, "hulhumale"), std::nullopt);
  EXPECT_EQ(row_id_by_name(Json{{"name", "Male"}, {"id", "x"}}, "Male"), std::nullopt);

  using namespace std::chrono;
  const system_clock::time_point base{seconds(1'714'557'600)};  // 2024-05-01T10:00:00Z
  EXPECT_EQ(rfc3339_utc(base), "2024-05-01T10:00:00+00:00");
  EXPECT_EQ(rfc3339_utc(base + milliseconds(120)), "2024-05-01T10:00:00.120+00:00");
  EXPECT_EQ(rfc3339_utc(base + microseconds(5)), "2024-05-01T10:00:00.000005+00:00");
  EXPECT_EQ(rfc3339_utc(base + nanoseconds(7)), "2024-05-01T10:00:00.000000007+00:00");
}

}  // namespace
}  // namespace pos::test
