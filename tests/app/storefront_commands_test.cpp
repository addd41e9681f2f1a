// The web shop's cloud commands against FakeCloud: the settings page's document, the save with
// its checks (a refused save writes nothing), the custom domain and the purge, store pictures and
// videos, pages, traffic figures, and the channel inboxes, each by the exact requests it makes.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/img/picked_files.hpp"
#include "cloud/storefront/storefront_rules.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

// Recorded requests carry this full path, while on_function below takes the bare function name, so
// a rename has to touch both spellings or purges() would count nothing.
constexpr const char* kPurge = "/functions/v1/zivavavede-storefront-purge-cache";
// Refusals are compared word for word, so the arrow is part of the sentence.
// RelayedActionsAskTheirRoleFirst builds the same sentence from a label; a change of wording has
// to be made there too.
constexpr const char* kStoreRole =
    "Your role does not have access to the online store. Ask the business owner to allow it on the web app "
    "(Settings \u2192 Team).";
// The answer for the area keyed "crm", which the mailbox, agent and social commands share.
constexpr const char* kCustomersRole =
    "Your role does not have access to customers. Ask the business owner to allow it on the web app "
    "(Settings \u2192 Team).";
// The area denied for this one is keyed "analytics"; the sentence calls it "reports".
constexpr const char* kReportsRole =
    "Your role does not have access to reports. Ask the business owner to allow it on the web app "
    "(Settings \u2192 Team).";

// Sets up business b1 with an owner, empty shop tables and a purge function that succeeds. A test
// shapes the cloud's rows, runs a command through ok_json, error_of or call, then reads back what
// cloud_ recorded. The request log keeps growing within a test, so counts and index lookups hold
// only from the last clear_requests.
class StorefrontCommands : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    // Adds no rows: a test that puts none of its own sees empty lists and zero counts, which
    // TheDocumentOfABareShop relies on.
    for (auto t : {"cloud_settings", "cloud_inventory_locations", "zivavavede_storefront_templates", "cloud_products",
                   "cloud_service_areas", "cloud_webshop_orders", "cloud_storefront_events", "cloud_payment_links",
                   "cloud_payment_link_payments"}) {
      cloud_.put_rows(t, {});
    }
    // The row has just these three fields, so members such as store_slug or store_theme are
    // absent, not null, until set_business adds them.
    cloud_.put_rows("businesses", {Json{{"id", "b1"}, {"name", "Coral"}, {"currency", "MVR"}}});
    // The default answer. A test that needs a failing purge registers the same name again, which
    // replaces this handler.
    cloud_.on_function("zivavavede-storefront-purge-cache", [](const FakeRequest&) { return FakeReply{200, Json{{"ok", true}}}; });
  }

  // The targets (path and query as sent) of the requests to `prefix`, oldest first.
  std::vector<std::string> targets(const std::string& prefix, const std::string& method = "") const {
    // An empty method means any method and picks the one-argument lookup. The lookup goes by
    // prefix, so "/rest/v1/" gathers reads and writes of every table, and a table whose name
    // begins another's would catch both.
    std::vector<std::string> out;
    for (const auto& r : method.empty() ? cloud_.requests_to(prefix) : cloud_.requests_to(prefix, method)) {
      out.push_back(r.target);
    }
    return out;
  }
  // The table holding exactly `rows` (put_rows adds to what it holds).
  void replace_rows(const std::string& table, std::vector<Json> rows) {
    // The new rows are moved in, so the old ones are gone when this returns and nothing from an
    // earlier step can match a filter.
    cloud_.edit_rows(table, [&](std::vector<Json>& held) { held = std::move(rows); });
  }
  // Counts the calls made, not the ones that worked: a purge answered with a 500 is counted as
  // well.
  std::size_t purges() const { return cloud_.requests_to(kPurge).size(); }
  // A copy of b1's row as the cloud holds it now, or a null value when there is none. Comparing a
  // copy taken before a command with one taken after shows whether any field changed.
  Json business() const {
    for (const auto& r : cloud_.rows("businesses")) {
      if (r.value("id", "") == "b1") return r;
    }
    return Json();
  }
  // Merges at the top level: named fields are overwritten, others stay, and a nested object such
  // as store_theme is replaced whole. Without a b1 row it changes nothing, so it has to come after
  // replace_rows, not before.
  void set_business(const Json& fields) {
    cloud_.edit_rows("businesses", [&](std::vector<Json>& rows) {
      for (auto& r : rows) {
        if (r.value("id", "") == "b1") r.update(fields);
      }
    });
  }
  // A member whose role is denied one area.
  void deny(const std::string& area) {
    // The denial is tied to the cashier role, so the user has to become a cashier first. Making
    // the user an owner again lifts it, though the permission row stays in place; several tests go
    // back that way.
    member("b1", user_, "cashier");
    permission_row("deny-" + area, "b1", "cashier", area, false);
  }
  // A member whose role is denied every area.
  void deny_everything() {
    member("b1", user_, "cashier");
    // The counter gives every permission row its own id, deny-1 to deny-18, one for each area in
    // the list.
    int n = 0;
    for (const char* key : {"pos", "products", "inventory", "purchase_orders", "expenses", "orders", "invoices",
                            "installments", "subscriptions", "payment_links", "crm", "fulfillment", "marketing",
                            "storefront", "delivery", "analytics", "accounting", "settings"}) {
      permission_row("deny-" + std::to_string(++n), "b1", "cashier", key, false);
    }
  }
};

// ---------------------------------------------------------------------------------------------
// The settings page

TEST_F(StorefrontCommands, TheDocumentHoldsEveryMemberReadInNineRequests) {
  // Nearly every field is odd in its own way: blanks around the email, a phone of blanks only, a
  // null template, an empty domain, texts where true or false belongs, a product listed twice and
  // a picture address that is not https. The expected document below shows what each becomes.
  set_business(Json::parse(R"({"email":"  shop@coral.mv  ","phone":"   ","store_enabled":true,"store_slug":"coral",
    "store_description":"Reef gear","storefront_template":null,"store_social_links":{"instagram":"https://ig.test/coral"},
    "custom_domain":"","custom_domain_verified":"yes",
    "store_theme":{"quoteRequests":true,"checkoutDisabled":"true","quoteContacts":["email","whatsapp"],
                   "popularProducts":[{"id":" p1 ","image":"https://cdn.test/p1.png"},{"id":"p1"},{"id":"p2","image":"http://x.test/a.png"}],
                   "banner":"keep"}})"));
  // The first value is a JSON text inside a text and comes out without its quotes. The boolean and
  // the number come out as the texts "true" and "12", the null is left out, the fifth row falls to
  // the key filter and the last to the business filter.
  cloud_.put_rows("cloud_settings", {
      Json{{"business_id", "b1"}, {"key", "hero_headline"}, {"value", "\"Dive in\""}},
      Json{{"business_id", "b1"}, {"key", "show_stock_counts"}, {"value", true}},
      Json{{"business_id", "b1"}, {"key", "stat_1_value"}, {"value", 12}},
      Json{{"business_id", "b1"}, {"key", "footer_text"}, {"value", nullptr}},
      Json{{"business_id", "b1"}, {"key", "not_a_shop_key"}, {"value", "x"}},
      Json{{"business_id", "b2"}, {"key", "about_text"}, {"value", "other shop"}},
  });
  // The default location is put second on purpose: it has to come out first through the order on
  // is_default, and the inactive one has to be missing.
  cloud_.put_rows("cloud_inventory_locations", {
      Json{{"id", "l1"}, {"business_id", "b1"}, {"name", "Back room"}, {"is_active", true}, {"is_default", false}},
      Json{{"id", "l2"}, {"business_id", "b1"}, {"name", "Shop"}, {"is_active", true}, {"is_default", true}},
      Json{{"id", "l3"}, {"business_id", "b1"}, {"name", "Closed"}, {"is_active", false}, {"is_default", false}},
  });
  // Four templates leave two: "retired" is inactive, and "solar-pro" is reserved for the shop
  // named in the environment variable set below, whose address is "sunny" while this shop's is
  // "coral". The sort numbers turn the other two round.
  cloud_.put_rows("zivavavede_storefront_templates", {
      Json{{"id", "modern"}, {"name", "Modern"}, {"description", "d"}, {"preview_image_url", nullptr}, {"is_active", true}, {"sort_order", 2}},
      Json{{"id", "classic"}, {"name", "Classic"}, {"description", "d"}, {"preview_image_url", nullptr}, {"is_active", true}, {"sort_order", 1}},
      Json{{"id", "solar-pro"}, {"name", "Solar"}, {"description", "d"}, {"preview_image_url", nullptr}, {"is_active", true}, {"sort_order", 3}},
      Json{{"id", "retired"}, {"name", "Old"}, {"description", "d"}, {"preview_image_url", nullptr}, {"is_active", false}, {"sort_order", 0}},
  });
  // The base product passes every listing filter and has a picture and a description, so each case
  // names just the field that makes it differ. update replaces whole top-level members, which is
  // how null and nested values get in.
  auto product = [](const std::string& id, Json extra) {
    Json p = {{"id", id}, {"business_id", "b1"}, {"is_active", true}, {"display_in_webshop", true}, {"is_deleted", false},
              {"not_for_sale", false}, {"parent_product_id", nullptr}, {"image", "https://cdn.test/x.png"},
              {"description", "fine"}};
    p.update(extra);
    return p;
  };
  // Listed are p1, p2 and p3, hence 3. Without a photo are p2 (empty text) and p3 (null), hence 2;
  // without a description is p3, hence 1. p3 has a visibility object that says nothing of the web
  // shop, which counts as visible.
  cloud_.put_rows("cloud_products", {
      product("p1", Json::object()),
      product("p2", {{"image", ""}, {"visibility", {{"webshop", true}}}}),
      product("p3", {{"image", nullptr}, {"description", ""}, {"visibility", {{"pos", false}}}}),
      product("p4", {{"visibility", {{"webshop", false}}}}),          // hidden from the shop
      product("p5", {{"parent_product_id", "p1"}, {"image", nullptr}}),  // a variant
      product("p6", {{"is_active", false}}),
      product("p7", {{"business_id", "b2"}}),
  });
  cloud_.put_rows("cloud_service_areas", {Json{{"id", "a1"}, {"business_id", "b1"}, {"is_active", true}},
                                          Json{{"id", "a2"}, {"business_id", "b1"}, {"is_active", false}}});
  std::vector<Json> orders;
  // Order i is dated the i-th of March and totals 10 * i, so the newest five are o7 down to o3 and
  // the first shows 70. The notes must not come back, since the read does not select them.
  for (int i = 1; i <= 7; ++i) {
    orders.push_back(Json{{"id", "o" + std::to_string(i)}, {"business_id", "b1"}, {"order_number", "W-" + std::to_string(i)},
                          {"customer_name", "C"}, {"total", 10 * i}, {"status", "new"},
                          {"created_at", "2026-03-0" + std::to_string(i) + "T10:00:00+00:00"}, {"notes", "not shown"}});
  }
  cloud_.put_rows("cloud_webshop_orders", orders);
  // Reserves the solar template for another address for as long as this object lives, here to the
  // end of the test.
  ScopedEnv solar("RADIDEV_SOLAR_PRO_SHOPS", "sunny");

  const Json doc = ok_json("storefront");
  // A null template reads as "classic". Only a real true counts as true, so "yes" and the text
  // "true" give false. The contact ways come back in a fixed order, whatsapp before email. " p1 "
  // is trimmed, which makes the second p1 a duplicate to drop, and p2 loses its http picture but
  // stays.
  EXPECT_EQ(doc["store"], Json::parse(R"({"name":"Coral","enabled":true,"slug":"coral","description":"Reef gear",
    "template":"classic","socialLinks":{"instagram":"https://ig.test/coral"},"customDomain":null,
    "customDomainVerified":false,"quoteRequests":true,"checkoutDisabled":false,"quoteContacts":["whatsapp","email"],
    "popularProducts":[{"id":"p1","image":"https://cdn.test/p1.png"},{"id":"p2"}],"email":"shop@coral.mv","phone":null})"));
  EXPECT_EQ(doc["settings"], Json::parse(R"({"hero_headline":"Dive in","show_stock_counts":"true","stat_1_value":"12"})"));
  EXPECT_EQ(doc["locations"], Json::parse(R"([{"id":"l2","name":"Shop"},{"id":"l1","name":"Back room"}])"));
  ASSERT_EQ(doc["templates"].size(), 2u) << doc["templates"].dump();
  EXPECT_EQ(doc["templates"][0]["id"], "classic");
  EXPECT_EQ(doc["templates"][1]["id"], "modern");
  EXPECT_EQ(doc["ready"], Json::parse(R"({"listed":3,"noPhoto":2,"noDescription":1,"areas":1})"));
  ASSERT_EQ(doc["recentOrders"].size(), 5u);
  EXPECT_EQ(doc["recentOrders"][0], Json::parse(R"({"id":"o7","order_number":"W-7","customer_name":"C","total":70,
    "status":"new","created_at":"2026-03-07T10:00:00+00:00"})"));
  EXPECT_EQ(doc["recentOrders"][4]["id"], "o3");

  // The nine reads, one after another, by their exact paths.
  std::vector<std::string> reads;
  // Requests outside the tables are left out, so the indexes below count table reads alone. They
  // fix the order too: a read added or moved in the command shifts every index after it.
  for (const auto& r : cloud_.requests()) {
    if (r.path.starts_with("/rest/v1/")) reads.push_back(r.target);
  }
  ASSERT_EQ(reads.size(), 9u);
  EXPECT_EQ(reads[0], "/rest/v1/businesses?id=eq.b1&select=name%2Cemail%2Cphone%2Cstore_enabled%2Cstore_slug%2C"
                      "store_social_links%2Ccustom_domain%2Ccustom_domain_verified%2Cstore_description%2Cstore_theme%2C"
                      "storefront_template%2Ccurrency&limit=1");
  // The key list is long, so just its start and its end are pinned. A key added in the middle
  // passes here; one added at either end does not.
  EXPECT_TRUE(reads[1].starts_with("/rest/v1/cloud_settings?business_id=eq.b1&select=key%2Cvalue&key=in.%28%22site_logo_url%22%2C%22businessLogo%22%2C"))
      << reads[1];
  EXPECT_TRUE(reads[1].ends_with("%22policy_shipping_restrictions%22%29")) << reads[1];
  EXPECT_EQ(reads[2], "/rest/v1/cloud_inventory_locations?business_id=eq.b1&is_active=eq.true&select=id%2Cname&order=is_default.desc");
  EXPECT_EQ(reads[3], "/rest/v1/zivavavede_storefront_templates?is_active=eq.true&select=id%2Cname%2Cdescription%2Cpreview_image_url&order=sort_order.asc");
  // The three product counts share these filters. The null parent keeps variants out, so a product
  // with ten variants counts once.
  const std::string listed = "/rest/v1/cloud_products?business_id=eq.b1&is_active=eq.true&display_in_webshop=eq.true"
                             "&is_deleted=eq.false&not_for_sale=eq.false&parent_product_id=is.null";
  // Comparing a null with "false" in SQL gives neither true nor false, so a product with no
  // visibility, or none for the web shop, would drop out without the two is.null arms. In this
  // form, without an equals sign, the group can be nested inside and=(...).
  const std::string visible = "or%28visibility.is.null%2Cvisibility-%3E%3Ewebshop.is.null%2Cvisibility-%3E%3Ewebshop.neq.%22false%22%29";
  // With one group of alternatives a plain or= is enough. The two counts after it need a second
  // group, for null or empty, and both groups must hold, so they are wrapped in and=(...).
  EXPECT_EQ(reads[4], listed + "&or=%28visibility.is.null%2Cvisibility-%3E%3Ewebshop.is.null%2Cvisibility-%3E%3Ewebshop.neq.%22false%22%29&select=id&limit=1");
  EXPECT_EQ(reads[5], listed + "&and=%28" + visible + "%2Cor%28image.is.null%2Cimage.eq.%22%22%29%29&select=id&limit=1");
  EXPECT_EQ(reads[6], listed + "&and=%28" + visible + "%2Cor%28description.is.null%2Cdescription.eq.%22%22%29%29&select=id&limit=1");
  EXPECT_EQ(reads[7], "/rest/v1/cloud_service_areas?business_id=eq.b1&is_active=eq.true&select=id&limit=1");
  EXPECT_EQ(reads[8], "/rest/v1/cloud_webshop_orders?business_id=eq.b1&select=id%2Corder_number%2Ccustomer_name%2Ctotal%2Cstatus%2Ccreated_at&order=created_at.desc&limit=5");
  // A count read fetches one id at most and gets its total from the exact count this header asks
  // for. Without it the limit of 1 would leave no way to learn that 3 products are listed.
  for (const char* counted : {"/rest/v1/cloud_products", "/rest/v1/cloud_service_areas"}) {
    for (const auto& r : cloud_.requests_to(counted)) EXPECT_EQ(r.header("Prefer"), "count=exact") << r.target;
  }
}

// The members the row lacks must come back as definite values, such as false, an empty list or
// null, so the page has no missing member to deal with.
TEST_F(StorefrontCommands, TheDocumentOfABareShop) {
  // An empty template stays empty, unlike the null one in the test above, which reads as
  // "classic".
  set_business(Json{{"storefront_template", ""}, {"custom_domain", "shop.coral.mv"}, {"custom_domain_verified", true}});
  // Just one of the three survives: "kids-fashion" is reserved and the last has a number for an
  // id. The survivor has no name, description or picture, and those come back as null instead of
  // being left out.
  cloud_.put_rows("zivavavede_storefront_templates",
                  {Json{{"id", "classic"}, {"is_active", true}, {"sort_order", 1}},
                   Json{{"id", "kids-fashion"}, {"is_active", true}, {"sort_order", 2}},
                   Json{{"id", 7}, {"is_active", true}, {"sort_order", 3}}});
  // A count the cloud refuses is 0; the rest of the document still comes.
  cloud_.fail_next("/rest/v1/cloud_service_areas", 500, R"({"code":"XX000","message":"boom"})");
  const Json doc = ok_json("storefront");
  EXPECT_EQ(doc["store"]["template"], "");
  EXPECT_EQ(doc["store"]["slug"], nullptr);
  EXPECT_EQ(doc["store"]["enabled"], false);
  EXPECT_EQ(doc["store"]["description"], "");
  EXPECT_EQ(doc["store"]["customDomain"], "shop.coral.mv");
  EXPECT_EQ(doc["store"]["customDomainVerified"], true);
  EXPECT_EQ(doc["store"]["quoteRequests"], false);
  EXPECT_EQ(doc["store"]["checkoutDisabled"], false);
  EXPECT_EQ(doc["store"]["quoteContacts"], Json::array());
  EXPECT_EQ(doc["store"]["popularProducts"], Json::array());
  EXPECT_EQ(doc["store"]["socialLinks"], Json::object());
  EXPECT_EQ(doc["settings"], Json::object());
  EXPECT_EQ(doc["locations"], Json::array());
  EXPECT_EQ(doc["templates"], Json::parse(R"([{"id":"classic","name":null,"description":null,"preview_image_url":null}])"));  // a shop without an address sees no reserved one
  EXPECT_EQ(doc["ready"], Json::parse(R"({"listed":0,"noPhoto":0,"noDescription":0,"areas":0})"));
  EXPECT_EQ(doc["recentOrders"], Json::array());
}

TEST_F(StorefrontCommands, TheDocumentNeedsTheBusinessRowAndEveryListRead) {
  // The business row is read first, and without it the command stops after that one request.
  replace_rows("businesses", {});
  EXPECT_EQ(error_of("storefront"), "This business is not in the cloud.");
  EXPECT_EQ(cloud_.requests_to("/rest/v1/").size(), 1u);  // nothing further is read

  // A list read differs from a count here: when the locations fail, the whole document fails with
  // the cloud's words, and the templates, next in line, are not asked for.
  replace_rows("businesses", {Json{{"id", "b1"}}});
  cloud_.clear_requests();
  cloud_.fail_next("/rest/v1/cloud_inventory_locations", 503, R"({"code":"XX000","message":"Service unavailable"})");
  EXPECT_EQ(error_of("storefront"), "Service unavailable");
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/zivavavede_storefront_templates").empty());
}

TEST_F(StorefrontCommands, TheGatesComeBeforeAnyRead) {
  // The role is decided without a single request. The other arguments are either fine or would
  // fail later, such as a path that was never picked, so the role's sentence also shows that the
  // role is looked at before them.
  deny("storefront");
  for (const char* cmd : {"storefront", "purge_storefront", "remove_store_domain"}) {
    EXPECT_EQ(error_of(cmd), kStoreRole) << cmd;
  }
  EXPECT_EQ(error_of("check_store_domain", {{"domain", "shop.coral.mv"}}), kStoreRole);
  EXPECT_EQ(error_of("save_storefront", {{"store", {{"enabled", true}}}}), kStoreRole);
  EXPECT_EQ(error_of("upload_store_image", {{"slot", "logo"}, {"path", "/nowhere.png"}}), kStoreRole);
  EXPECT_TRUE(cloud_.requests().empty());

  // With the owner's role back, the connection is what stops the command. The flag and the probe
  // both say offline, and no table is read.
  member("b1", user_, "owner");
  sync_->online = false;
  sync_->probe_finds_cloud = false;
  EXPECT_EQ(error_of("storefront"), "This needs an internet connection.");
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/").empty());
}

TEST_F(StorefrontCommands, AHostileBusinessIdStaysOneValue) {
  // Pasted unescaped into a query, this id would add a second filter naming b2, whose row is the
  // one held here. Escaped, "&" becomes %26 and "=" becomes %3D, and the whole text matches no
  // row.
  const std::string hostile = "b1&id=eq.b2";
  open_business(hostile);
  member(hostile, user_, "owner");
  replace_rows("businesses", {Json{{"id", "b2"}, {"name", "Other"}}});
  EXPECT_EQ(error_of("storefront"), "This business is not in the cloud.");
  EXPECT_TRUE(targets("/rest/v1/businesses").at(0).starts_with("/rest/v1/businesses?id=eq.b1%26id%3Deq.b2&select="));
  // The switch alone needs no read of the row, so the save goes straight to its PATCH. That PATCH
  // matches no row and still counts as done, so the last check looks at b2's row itself.
  ASSERT_TRUE(call("save_storefront", {{"store", {{"enabled", true}}}}).has_value());
  EXPECT_EQ(targets("/rest/v1/businesses", "PATCH"), std::vector<std::string>{"/rest/v1/businesses?id=eq.b1%26id%3Deq.b2"});
  EXPECT_FALSE(cloud_.rows("businesses")[0].contains("store_enabled"));  // b2 untouched
}

// ---------------------------------------------------------------------------------------------
// The save

TEST_F(StorefrontCommands, OnlySwitchAndDescriptionMakeOnePatchAndNoRead) {
  // "colour" is not a known member and is dropped without a refusal. The switch and the
  // description do not depend on what is stored, so no GET comes first.
  ASSERT_TRUE(call("save_storefront", {{"store", {{"enabled", true}, {"description", "Reef gear"}, {"colour", "red"}}}}).has_value());
  const auto patches = cloud_.requests_to("/rest/v1/businesses", "PATCH");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].target, "/rest/v1/businesses?id=eq.b1");
  EXPECT_EQ(patches[0].json(), Json::parse(R"({"store_enabled":true,"store_description":"Reef gear"})"));
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/businesses", "GET").empty());
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_settings").empty());
  EXPECT_EQ(purges(), 1u);
  EXPECT_EQ(cloud_.requests_to(kPurge)[0].json(), Json::parse(R"({"businessId":"b1"})"));

  // Neither half: only the purge.
  cloud_.clear_requests();
  // With neither half given there is nothing to write, yet the purge is still sent: the one
  // request counted here.
  EXPECT_EQ(ok_json("save_storefront"), Json(nullptr));
  EXPECT_EQ(cloud_.requests().size(), 1u);
  EXPECT_EQ(purges(), 1u);
  // A "store" that is not an object changes nothing.
  cloud_.clear_requests();
  EXPECT_EQ(ok_json("save_storefront", {{"store", "enabled"}}), Json(nullptr));
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/").empty());
}

TEST_F(StorefrontCommands, StoreFieldsAreCheckedAndShaped) {
  ScopedEnv solar("RADIDEV_SOLAR_PRO_SHOPS", "sunny");
  // A case has one of three outcomes: a refusal with no write and no purge; a PATCH with exactly
  // this body and one purge; or, with both left null, success with a purge and no PATCH. Refusals
  // need their full sentence.
  const struct {
    // What is held decides several cases. A theme of banner and quoteRequests, saved with
    // quoteRequests false, loses that key and keeps the banner, because the theme is written back
    // whole. The reserved template goes by the address already stored: sending "sunny" along in
    // the same save does not unlock it.
    const char* held;   // the business row's fields before the save
    const char* store;  // what the page sends
    // Shows the shaping too: "  Coral-Reef " is stored as "coral-reef", contact ways go in a fixed
    // order, and eight popular products with "1" twice become seven. A popular list with no usable
    // id removes the key instead of storing an empty list.
    const char* patch;  // the PATCH body; none when refused
    const char* refusal;
  } cases[] = {
      {R"({})", R"({"socialLinks":{"facebook":"  ","instagram":"https://ig.test/c","x":7}})",
       R"({"store_social_links":{"instagram":"https://ig.test/c"}})", nullptr},
      {R"({})", R"({"socialLinks":{"facebook":"  "}})", R"({"store_social_links":null})", nullptr},
      {R"({})", R"({"socialLinks":"https://ig.test"})", R"({"store_social_links":"https://ig.test"})", nullptr},
      {R"({})", R"({"template":null})", R"({"storefront_template":null})", nullptr},
      {R"({"store_slug":"sunny"})", R"({"template":"solar-pro"})", R"({"storefront_template":"solar-pro"})", nullptr},
      {R"({})", R"({"template":"solar-pro","slug":"sunny"})", nullptr, "That template was made for another shop."},
      {R"({"store_slug":"coral"})", R"({"slug":"coral"})", nullptr, "The shop's address is set and cannot be changed here."},
      {R"({"store_slug":"coral"})", R"({"slug":"reef"})", nullptr, "The shop's address is set and cannot be changed here."},
      {R"({"store_slug":""})", R"({"slug":"  Coral-Reef "})", R"({"store_slug":"coral-reef"})", nullptr},
      {R"({})", R"({"slug":"ab"})", nullptr, "Use at least 3 characters."},
      {R"({})", R"({"slug":"admin"})", nullptr, "That address is kept for the platform. Choose another."},
      {R"({})", R"({"slug":7})", nullptr, nullptr},  // not a text: ignored, nothing to write
      {R"({"store_theme":{"banner":"keep","quoteRequests":true}})", R"({"quoteRequests":false,"checkoutDisabled":true})",
       R"({"store_theme":{"banner":"keep","checkoutDisabled":true}})", nullptr},
      {R"({"store_theme":{"banner":"keep"}})", R"({"quoteRequests":false})", R"({"store_theme":{"banner":"keep"}})", nullptr},
      {R"({"store_theme":"odd"})", R"({"quoteRequests":"yes"})", R"({"store_theme":{}})", nullptr},
      {R"({})", R"({"quoteContacts":["email","whatsapp"]})", R"({"store_theme":{"quoteContacts":["whatsapp","email"]}})", nullptr},
      {R"({})", R"({"quoteContacts":["phone"]})", R"({"store_theme":{"quoteContacts":["phone"]}})", nullptr},
      {R"({})", R"({"quoteContacts":["email","whatsapp","phone"]})", nullptr, "Choose one or two ways for customers to reach you."},
      {R"({})", R"({"quoteContacts":["fax"]})", nullptr, "Choose one or two ways for customers to reach you."},
      {R"({})", R"({"quoteContacts":["email","email"]})", nullptr, "Choose one or two ways for customers to reach you."},
      {R"({})", R"({"quoteContacts":[]})", nullptr, "Choose one or two ways for customers to reach you."},
      {R"({})", R"({"quoteContacts":"email"})", nullptr, "Choose one or two ways for customers to reach you."},
      {R"({})", R"({"popularProducts":[{"id":"1"},{"id":"2"},{"id":"3"},{"id":"4"},{"id":"5"},{"id":"6"},{"id":"7"},{"id":"8"},{"id":"9"}]})",
       nullptr, "The Popular row holds up to 8 products."},
      {R"({})", R"({"popularProducts":[{"id":"1"},{"id":"2"},{"id":"3"},{"id":"4"},{"id":"5"},{"id":"6"},{"id":"7"},{"id":"1"}]})",
       R"({"store_theme":{"popularProducts":[{"id":"1"},{"id":"2"},{"id":"3"},{"id":"4"},{"id":"5"},{"id":"6"},{"id":"7"}]}})", nullptr},
      {R"({"store_theme":{"popularProducts":[{"id":"old"}],"banner":"keep"}})", R"({"popularProducts":[{"name":"x"}]})",
       R"({"store_theme":{"banner":"keep"}})", nullptr},
  };
  for (const auto& c : cases) {
    // Start from a bare row each time. set_business merges, so a slug or theme left by the case
    // before would change this one: any new slug would be refused as already set.
    replace_rows("businesses", {Json{{"id", "b1"}}});
    set_business(Json::parse(c.held));
    const Json before = business();
    // purges() and the PATCH list are read per case, so the log has to be empty before the save.
    cloud_.clear_requests();
    auto done = call("save_storefront", {{"store", Json::parse(c.store)}});
    const auto patches = cloud_.requests_to("/rest/v1/businesses", "PATCH");
    if (c.refusal) {
      // error() is asked for only when the call failed; a save that wrongly went through shows up
      // as "saved" in the failure message.
      EXPECT_EQ(done.has_value() ? std::string("saved") : done.error(), c.refusal) << c.store;
      EXPECT_TRUE(patches.empty()) << c.store;
      EXPECT_EQ(business(), before) << c.store;
      EXPECT_EQ(purges(), 0u) << c.store;
      continue;
    }
    ASSERT_TRUE(done.has_value()) << c.store << ": " << done.error();
    EXPECT_EQ(purges(), 1u) << c.store;
    // Nothing to write, as with a slug that is a number, is still a successful save, and its purge
    // was checked just above.
    if (!c.patch) {
      EXPECT_TRUE(patches.empty()) << c.store;
      continue;
    }
    // Stops here when the count is wrong, since the next line reads the first element.
    ASSERT_EQ(patches.size(), 1u) << c.store;
    EXPECT_EQ(patches[0].json(), Json::parse(c.patch)) << c.store;
  }
  // The current row is read by its exact path, only for the members that need it.
  cloud_.clear_requests();
  ASSERT_TRUE(call("save_storefront", {{"store", {{"quoteRequests", true}}}}).has_value());
  // One read covers both uses: the slug for the address and template rules, the theme because it
  // has to be merged with what is held before it is written back.
  EXPECT_EQ(targets("/rest/v1/businesses", "GET"),
            std::vector<std::string>{"/rest/v1/businesses?id=eq.b1&select=store_slug%2Cstore_theme&limit=1"});
}

TEST_F(StorefrontCommands, SettingsAreTrimmedNulledAndMirrored) {
  // Texts are trimmed; blanks, numbers, booleans and null are all written as null, so a switch has
  // to be sent as a text to be kept. A new logo is copied to businessLogo unless the save names
  // that key itself.
  const struct {
    const char* settings;
    // The order of rows matters in the comparison. The JSON library keeps object keys sorted, so
    // businessLogo comes before site_logo_url when both are sent, while the copied one is appended
    // after the key it came from.
    const char* rows;  // the upsert's body; none when no upsert is made
  } cases[] = {
      {R"({"hero_headline":"  Dive in  "})", R"([{"business_id":"b1","key":"hero_headline","value":"Dive in"}])"},
      {R"({"hero_headline":"   ","show_stock_counts":true,"stat_1_value":12,"faq_title":null})",
       R"([{"business_id":"b1","key":"faq_title","value":null},{"business_id":"b1","key":"hero_headline","value":null},
           {"business_id":"b1","key":"show_stock_counts","value":null},{"business_id":"b1","key":"stat_1_value","value":null}])"},
      {R"({"site_logo_url":"https://cdn.test/logo.png"})",
       R"([{"business_id":"b1","key":"site_logo_url","value":"https://cdn.test/logo.png"},
           {"business_id":"b1","key":"businessLogo","value":"https://cdn.test/logo.png"}])"},
      {R"({"site_logo_url":"https://cdn.test/a.png","businessLogo":"https://cdn.test/b.png"})",
       R"([{"business_id":"b1","key":"businessLogo","value":"https://cdn.test/b.png"},
           {"business_id":"b1","key":"site_logo_url","value":"https://cdn.test/a.png"}])"},
      {R"({"store_meta_pixel_id":""})", R"([{"business_id":"b1","key":"store_meta_pixel_id","value":null}])"},
      {R"({"store_meta_pixel_id":" 123456789012 "})", R"([{"business_id":"b1","key":"store_meta_pixel_id","value":"123456789012"}])"},
      {R"({})", nullptr},
  };
  for (const auto& c : cases) {
    cloud_.clear_requests();
    auto done = call("save_storefront", {{"settings", Json::parse(c.settings)}});
    ASSERT_TRUE(done.has_value()) << c.settings << ": " << done.error();
    const auto upserts = cloud_.requests_to("/rest/v1/cloud_settings", "POST");
    EXPECT_EQ(purges(), 1u) << c.settings;
    // An empty settings object makes no upsert, though the purge counted above still goes out.
    if (!c.rows) {
      EXPECT_TRUE(upserts.empty()) << c.settings;
      continue;
    }
    ASSERT_EQ(upserts.size(), 1u) << c.settings;
    // The conflict columns and the Prefer header work as a pair: together they make the POST
    // overwrite the row with the same business and key.
    EXPECT_EQ(upserts[0].target, "/rest/v1/cloud_settings?on_conflict=business_id%2Ckey");
    EXPECT_EQ(upserts[0].header("Prefer"), "resolution=merge-duplicates");
    EXPECT_EQ(upserts[0].json(), Json::parse(c.rows)) << c.settings;
  }
  // The upsert overwrites the business's row of the same key, and a null clears it.
  ASSERT_TRUE(call("save_storefront", {{"settings", {{"hero_headline", "First"}}}}).has_value());
  ASSERT_TRUE(call("save_storefront", {{"settings", {{"hero_headline", "Second"}}}}).has_value());
  // Collects every row of that key, not the first, so a second save that inserted a new row would
  // show as two values.
  std::vector<Json> headlines;
  for (const auto& r : cloud_.rows("cloud_settings")) {
    if (r.value("key", "") == "hero_headline") headlines.push_back(r["value"]);
  }
  EXPECT_EQ(headlines, std::vector<Json>{Json("Second")});
}

TEST_F(StorefrontCommands, ARefusedSaveWritesNothing) {
  // The first two cases join a valid store half with a bad setting, so a command that wrote the
  // first half before checking the second would be caught. Keys are matched by exact case, and the
  // Pixel ID tried has 7 digits, one short of the least allowed.
  const struct {
    Json args;
    const char* refusal;
  } cases[] = {
      {Json{{"store", {{"enabled", true}}}, {"settings", {{"hero_headline", "Hi"}, {"store_theme", "x"}}}},
       "store_theme is not one of the store's settings."},
      {Json{{"store", {{"description", "New"}}}, {"settings", {{"store_meta_pixel_id", "1234567"}}}},
       "A Pixel ID is 8 to 20 digits: copy it from Events Manager, or leave it empty."},
      {Json{{"settings", {{"Hero_Headline", "Hi"}}}}, "Hero_Headline is not one of the store's settings."},
      // The business-row message comes before the settings' own.
      {Json{{"store", {{"slug", "ab"}}}, {"settings", {{"bogus", "x"}}}}, "Use at least 3 characters."},
  };
  for (const auto& c : cases) {
    cloud_.clear_requests();
    const Json before = business();
    EXPECT_EQ(error_of("save_storefront", c.args), c.refusal) << c.args.dump();
    EXPECT_TRUE(cloud_.requests_to("/rest/v1/businesses", "PATCH").empty()) << c.args.dump();
    EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_settings", "POST").empty()) << c.args.dump();
    EXPECT_EQ(purges(), 0u) << c.args.dump();
    // Compares the whole row, so a change to any field fails, not just to the ones the case sent.
    EXPECT_EQ(business(), before);
  }
  // Looks at the table once all the cases have run: none of them left a settings row behind.
  EXPECT_TRUE(cloud_.rows("cloud_settings").empty());
}

TEST_F(StorefrontCommands, AFailedWriteEndsTheSaveAndAFailedPurgeDoesNot) {
  // The switch is not checked for its type before sending, so the cloud refuses "yes" and its
  // words are passed on. The business row is written before the settings, so this failure leaves
  // the settings unsent and the purge uncalled.
  cloud_.fail_next_of("PATCH", "/rest/v1/businesses", 400, R"({"message":"column store_enabled is boolean"})");
  EXPECT_EQ(error_of("save_storefront", {{"store", {{"enabled", "yes"}}}, {"settings", {{"hero_headline", "Hi"}}}}),
            "column store_enabled is boolean");
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_settings").empty());
  EXPECT_EQ(purges(), 0u);

  // By the time the purge runs the data is saved, so a purge that fails must not turn the save
  // into an error. The two purges counted are one from the save and one from the command itself.
  cloud_.on_function("zivavavede-storefront-purge-cache",
                     [](const FakeRequest&) { return FakeReply{500, Json{{"error", "cache down"}}}; });
  EXPECT_EQ(ok_json("save_storefront", {{"settings", {{"hero_headline", "Hi"}}}}), Json(nullptr));
  EXPECT_EQ(ok_json("purge_storefront"), Json(nullptr));
  EXPECT_EQ(purges(), 2u);
}

// ---------------------------------------------------------------------------------------------
// The custom domain

TEST_F(StorefrontCommands, TheDomainIsCheckedNormalised) {
  // The cloud's handler reads the answer while a command runs and the test changes it between
  // commands, so both take this lock. The handler refers to these locals; the last step replaces
  // it with one that does not, before they go out of scope.
  std::mutex m;
  Json answer;
  cloud_.on_function("retail-verify-custom-domain", [&](const FakeRequest&) {
    std::lock_guard lock(m);
    return FakeReply{200, answer};
  });
  auto answering = [&](Json a) {
    std::lock_guard lock(m);
    answer = std::move(a);
  };
  // Only a real true verifies the domain. The message is handed on in whatever form it has, even a
  // list, and an "error" that is not a text does not refuse. An answer that is no object reads as
  // unverified with nothing to tell.
  const struct {
    const char* answer;
    const char* result;
  } cases[] = {
      {R"({"verified":true,"message":"Live","companion":{"name":"www"}})",
       R"({"domain":"shop.coral.mv","verified":true,"message":"Live","companion":{"name":"www"}})"},
      {R"({"verified":"true"})", R"({"domain":"shop.coral.mv","verified":false,"message":null,"companion":null})"},
      {R"({"error":7,"verified":false,"message":["a"]})", R"({"domain":"shop.coral.mv","verified":false,"message":["a"],"companion":null})"},
      {R"(null)", R"({"domain":"shop.coral.mv","verified":false,"message":null,"companion":null})"},
      {R"([1,2])", R"({"domain":"shop.coral.mv","verified":false,"message":null,"companion":null})"},
  };
  for (const auto& c : cases) {
    answering(Json::parse(c.answer));
    cloud_.clear_requests();
    // The typed text is cut down to the host before it is sent: the blanks, the scheme, the path
    // with its query and the capitals all go. The result repeats the cut-down form, so the page
    // can show what was really checked.
    EXPECT_EQ(ok_json("check_store_domain", {{"domain", "  HTTPS://Shop.Coral.MV/products?x=1 "}}), Json::parse(c.result)) << c.answer;
    const auto sent = cloud_.requests_to("/functions/v1/retail-verify-custom-domain");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json(), Json::parse(R"({"businessId":"b1","domain":"shop.coral.mv"})"));
    // The purge follows any answer without a refusal, including one that says the domain is not
    // verified yet.
    EXPECT_EQ(purges(), 1u) << c.answer;
  }
  // An "error" text refuses, even an empty one; no purge follows.
  for (const char* error : {"Domain not pointed at us yet.", ""}) {
    // The refusal wins although "verified" is true. This command takes an empty error text as a
    // refusal as well, unlike the relayed actions further down, which hand such an answer back as
    // it came.
    answering(Json{{"error", error}, {"verified", true}});
    cloud_.clear_requests();
    EXPECT_EQ(error_of("check_store_domain", {{"domain", "shop.coral.mv"}}), error);
    EXPECT_EQ(purges(), 0u);
  }
  // On an error status the function's "message" is used as the refusal.
  cloud_.on_function("retail-verify-custom-domain",
                     [](const FakeRequest&) { return FakeReply{409, Json{{"message", "Taken by another shop"}}}; });
  EXPECT_EQ(error_of("check_store_domain", {{"domain", "shop.coral.mv"}}), "Taken by another shop");
}

TEST_F(StorefrontCommands, ABadDomainIsRefusedBeforeAnyRequest) {
  // The platform's own domains come from this comma-separated variable. A domain on the list is
  // refused itself and so is anything under it, in capitals or not.
  ScopedEnv ours("RADIDEV_PLATFORM_DOMAINS", "radidev.shop,vrim.store");
  const struct {
    const char* typed;
    const char* refusal;
  } cases[] = {
      {"coral", "That is not a domain: something like shop.yourdomain.com."},
      {"https://", "That is not a domain: something like shop.yourdomain.com."},
      {"shop.-coral.mv", "That is not a domain: something like shop.yourdomain.com."},
      {"coral.radidev.shop", "Use a domain you own, not one of ours."},
      {"VRIM.STORE", "Use a domain you own, not one of ours."},
  };
  // The first three have no dot, no host after the scheme, and a part that starts with a hyphen.
  // The last two are well formed and fall to the platform's list.
  for (const auto& c : cases) EXPECT_EQ(error_of("check_store_domain", {{"domain", c.typed}}), c.refusal) << c.typed;
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(StorefrontCommands, TheDomainIsRemovedThenPurged) {
  // All three columns have to be reset together, or a domain added later would start out with the
  // old one's verified mark and date.
  set_business(Json{{"custom_domain", "shop.coral.mv"}, {"custom_domain_verified", true}, {"custom_domain_verified_at", "2026-01-01"}});
  EXPECT_EQ(ok_json("remove_store_domain"), Json(nullptr));
  const auto patches = cloud_.requests_to("/rest/v1/businesses", "PATCH");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].target, "/rest/v1/businesses?id=eq.b1");
  // No Prefer header: the command has no use for the changed row and does not ask for it back.
  EXPECT_EQ(patches[0].header("Prefer"), "");
  EXPECT_EQ(patches[0].json(), Json::parse(R"({"custom_domain":null,"custom_domain_verified":false,"custom_domain_verified_at":null})"));
  EXPECT_EQ(business()["custom_domain"], nullptr);
  EXPECT_EQ(purges(), 1u);

  cloud_.clear_requests();
  // When the row was not changed the shop still answers on its domain, so the error is passed on
  // and nothing is purged.
  cloud_.fail_next_of("PATCH", "/rest/v1/businesses", 403, R"({"message":"permission denied for table businesses"})");
  EXPECT_EQ(error_of("remove_store_domain"), "permission denied for table businesses");
  EXPECT_EQ(purges(), 0u);
}

TEST_F(StorefrontCommands, APurgeAnswersNullWhateverTheCacheSays) {
  // Three kinds of cache trouble follow a first good purge or stand in for it: the answer stays
  // null for a 502 and for a cloud that cannot be reached. The role gate still applies, as
  // TheGatesComeBeforeAnyRead shows.
  EXPECT_EQ(ok_json("purge_storefront"), Json(nullptr));
  EXPECT_EQ(cloud_.requests_to(kPurge).at(0).json(), Json::parse(R"({"businessId":"b1"})"));
  cloud_.fail_next(kPurge, 502, "bad gateway");
  EXPECT_EQ(ok_json("purge_storefront"), Json(nullptr));
  app_->cloud->base_url = FakeCloud::closed_port_url();
  // Marked online so the command gets past the connection gate and meets the closed port itself.
  sync_->online = true;
  EXPECT_EQ(ok_json("purge_storefront"), Json(nullptr));
}

// ---------------------------------------------------------------------------------------------
// Pictures and videos

class StoreImages : public StorefrontCommands {
 protected:
  // Adds an upload function that keeps what it is sent. It insists on the three form parts, stores
  // the file under the path it was given and answers with an address made from that path, so a
  // test can compare the command's result with the request.
  void SetUp() override {
    StorefrontCommands::SetUp();
    cloud_.on_function("zivavavede-upload-to-r2", [this](const FakeRequest& r) {
      const auto* file = r.part("file");
      const auto* path = r.part("path");
      const auto* type = r.part("contentType");
      if (!file || !path || !type) return FakeReply{400, Json{{"error", "file, path and contentType are required"}}};
      cloud_.put_object(path->value, StoredObject{file->value, file->content_type, {}});
      return FakeReply{200, Json{{"publicUrl", "https://cdn.test/" + path->value}}};
    });
  }
  // Writes a file of the given size filled with "x", so no picture here is a real one and the kind
  // can come only from the name. Files count as picked unless told otherwise, because the command
  // turns down a path that was not.
  std::string file(const std::string& name, std::size_t bytes, bool picked = true) {
    const auto path = dir_.path() / name;
    // The stream is a temporary and closes at the end of this statement, so the file has its full
    // size on disk before it is marked as picked.
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
    if (picked) remember_picked_file(path);
    return path.string();
  }
  Json upload(const std::string& slot, const std::string& path) {
    return ok_json("upload_store_image", {{"slot", slot}, {"path", path}});
  }
};

TEST_F(StoreImages, KindsAreTakenByTheirExtension) {
  // The extension is read without regard to case and from the last dot, so "a.b.webp" is a WebP.
  // "JPEG" is stored as jpg; the others keep their own name in small letters.
  const struct {
    const char* name;
    const char* stored;
    const char* mime;
  } cases[] = {
      {"hero.JPEG", "jpg", "image/jpeg"}, {"logo.png", "png", "image/png"},  {"icon.ico", "ico", "image/x-icon"},
      {"mark.svg", "svg", "image/svg+xml"}, {"a.b.webp", "webp", "image/webp"}, {"clip.MOV", "mov", "video/quicktime"},
      {"clip.mp4", "mp4", "video/mp4"},   {"clip.webm", "webm", "video/webm"},
  };
  for (const auto& c : cases) {
    cloud_.clear_requests();
    const Json url = upload("hero", file(c.name, 10));
    const auto sent = cloud_.requests_to("/functions/v1/zivavavede-upload-to-r2");
    ASSERT_EQ(sent.size(), 1u) << c.name;
    // The stored path is built from the business, the slot and the extension. The name of the
    // picked file appears nowhere in it, so two files with odd names cannot disturb it.
    const std::string path = sent[0].part("path")->value;
    EXPECT_TRUE(path.starts_with("business-assets/b1/storefront/hero-")) << path;
    EXPECT_TRUE(path.ends_with(std::string(".") + c.stored)) << path;
    EXPECT_EQ(sent[0].part("file")->file_name, std::string("storefront/hero.") + c.stored);
    EXPECT_EQ(sent[0].part("file")->content_type, c.mime);
    EXPECT_EQ(sent[0].part("contentType")->value, c.mime);
    EXPECT_EQ(url, "https://cdn.test/" + path);
  }
  // The slot keeps only letters, digits, "-" and "_": one of blanks and punctuation leaves nothing.
  cloud_.clear_requests();
  // Blanks, dots and slashes are dropped rather than refused. "../../other/x" becomes "otherx" and
  // so stays inside the business's own storefront folder, and a slot with nothing left gives a
  // name that starts with the hyphen.
  upload("  !?./.. ", file("a.png", 10));
  upload("Hero Image!", file("b.png", 10));
  upload("../../other/x", file("c.png", 10));
  const auto sent = cloud_.requests_to("/functions/v1/zivavavede-upload-to-r2");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(sent[0].part("path")->value.starts_with("business-assets/b1/storefront/-")) << sent[0].part("path")->value;
  EXPECT_EQ(sent[0].part("file")->file_name, "storefront/.png");
  EXPECT_TRUE(sent[1].part("path")->value.starts_with("business-assets/b1/storefront/HeroImage-"));
  EXPECT_TRUE(sent[2].part("path")->value.starts_with("business-assets/b1/storefront/otherx-"));
}

TEST_F(StoreImages, FilesAreRefusedBeforeAnythingIsSent) {
  const std::string kind = "A PNG, JPEG, WebP or SVG picture, or an MP4 or WebM video.";
  // The array makes its files as it is built, before the first command runs. The size cases are
  // one byte over: 5,242,881 for a picture and 52,428,801 for a video. ".png" is refused because a
  // name that only starts with a dot has no extension.
  const struct {
    std::string path;
    std::string refusal;
  } cases[] = {
      {file("never-picked.png", 10, false), "Choose the file again: only a file picked or dropped here can be used."},
      {file(".png", 10), kind},
      {file("photo.gif", 10), kind},
      {file("noextension", 10), kind},
      {file("trailing.", 10), kind},
      {file("doc.pdf", 10), kind},
      {file("big.png", 5 * 1024 * 1024 + 1), "That file is over 5 MB. Use a smaller one."},
      {file("big.mp4", 50 * 1024 * 1024 + 1), "That file is over 50 MB. Use a smaller one."},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of("upload_store_image", {{"slot", "hero"}, {"path", c.path}}), c.refusal) << c.path;
  // A file far larger than memory is refused from its size, never read.
  const std::string huge = file("huge.webm", 1);
  // Grown to 64 GiB after it was picked, so the size has to be taken at the upload and not
  // remembered from the pick. On most Linux file systems the added part takes no disk space.
  std::filesystem::resize_file(huge, std::uintmax_t{64} << 30);
  EXPECT_EQ(error_of("upload_store_image", {{"slot", "hero"}, {"path", huge}}), "That file is over 50 MB. Use a smaller one.");
  // A picked file that is gone is reported as the system describes it.
  const std::string gone = file("gone.png", 10);
  // The pick is still remembered when the file is gone, so the refusal comes from opening it and
  // not from the pick check.
  std::filesystem::remove(gone);
  EXPECT_EQ(error_of("upload_store_image", {{"slot", "hero"}, {"path", gone}}), "No such file or directory (os error 2)");
  // A picked pipe that nothing writes to is answered at once, as the system describes it.
  const auto pipe = dir_.path() / "feed.png";
  // Opening a pipe for reading normally waits until someone opens it for writing. Nobody does
  // here, so a plain open would hang the command and the test with it.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  remember_picked_file(pipe);
  EXPECT_EQ(error_of("upload_store_image", {{"slot", "hero"}, {"path", pipe.string()}}),
            "Operation not supported (os error 95)");
  // Covers every refusal above at once: no upload and no purge went out for any of them.
  EXPECT_TRUE(cloud_.requests_to("/functions/v1/").empty());

  // The limits themselves are allowed.
  upload("hero", file("exact.png", 5 * 1024 * 1024));
  // Both sizes are exactly at the limit, so the comparison has to be "over", not "at or over".
  upload("hero", file("exact.mov", 50 * 1024 * 1024));
  EXPECT_EQ(cloud_.requests_to("/functions/v1/zivavavede-upload-to-r2").size(), 2u);
}

TEST_F(StoreImages, EveryUploadIsANewObject) {
  const std::string picture = file("logo.png", 10);
  upload("logo", picture);
  // Slot, file and extension are the same both times, so just the part between them can tell the
  // two names apart. The pause keeps the uploads from falling in the same millisecond.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  upload("logo", picture);
  const auto keys = cloud_.object_keys();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_NE(keys[0], keys[1]);

  // A 2xx answer without publicUrl is a failure: the page would have no address to save.
  cloud_.on_function("zivavavede-upload-to-r2", [](const FakeRequest&) { return FakeReply{200, Json{{"ok", true}}}; });
  EXPECT_EQ(error_of("upload_store_image", {{"slot", "logo"}, {"path", picture}}), "The upload gave no address.");
}

// ---------------------------------------------------------------------------------------------
// Pages and channels: one family of relayed actions

struct RelayCase {
  const char* command;
  const char* function;
  std::vector<std::string> actions;
  const char* unknown;
  const char* area;  // the role's area; none for the mailbox before this system gated it
};

// Three tests run over this one table, so an action added here is at once expected to go out, to
// be refused when misspelt and to be kept behind the role. The list is built on first use and
// handed out by reference.
const std::vector<RelayCase>& relay_cases() {
  static const std::vector<RelayCase> cases = {
      {"storefront_page", "storefront-page", {"get", "save", "publish", "restore", "unpublish"}, "Unknown action.", "storefront"},
      {"mailbox", "mailbox",
       {"get", "send", "move", "mark", "check", "thread", "connect", "threads", "add_alias", "disconnect", "save_alias",
        "attachment", "remove_alias"},
       "Unknown action.", "crm"},
      {"agent", "agent-reply", {"state", "suggest", "dismiss", "override", "settings-get", "settings-save"}, "Unknown action.", "crm"},
      {"social", "meta-messages", {"list", "send", "read", "link", "messages", "send-file"}, "Unknown action.", "crm"},
      {"meta_connect", "meta-connect", {"get", "set", "choose", "sync", "disconnect", "messaging-on"},
       "Connect Facebook on the web app.", "settings"},
      {"meta_conversions", "meta-conversions", {"get", "save", "check"}, "Unknown action.", "storefront"},
  };
  return cases;
}

TEST_F(StorefrontCommands, RelayedActionsGoOutWithTheirInput) {
  for (const auto& c : relay_cases()) {
    // Sends back the body it received, so the answer alone shows what went out. The empty error is
    // there to be passed through.
    cloud_.on_function(c.function, [](const FakeRequest& r) { return FakeReply{200, Json{{"echo", r.json()}, {"error", ""}}}; });
    for (const auto& action : c.actions) {
      cloud_.clear_requests();
      // The input also carries an action and a business of its own. The command's values must win
      // over both, or a page could reach another business through its input.
      const Json answer = ok_json(c.command, {{"action", action}, {"input", {{"threadId", "t1"}, {"action", "x"}, {"businessId", "b9"}}}});
      const Json sent = Json{{"threadId", "t1"}, {"action", action}, {"businessId", "b1"}};
      // An empty "error" with a 2xx status is no refusal: the answer comes back as it came.
      EXPECT_EQ(answer, (Json{{"echo", sent}, {"error", ""}})) << c.command << " " << action;
      const auto requests = cloud_.requests_to(std::string("/functions/v1/") + c.function);
      ASSERT_EQ(requests.size(), 1u) << c.command;
      EXPECT_EQ(requests[0].method, "POST");
    }
    // An input that is not an object is dropped.
    for (const Json& input : {Json::array({1, 2}), Json("text"), Json(5), Json(nullptr)}) {
      cloud_.clear_requests();
      ok_json(c.command, {{"action", c.actions.front()}, {"input", input}});
      // A list, a text, a number and null all lead to the same body, with just the action and the
      // business.
      EXPECT_EQ(cloud_.requests_to("/functions/v1/").at(0).json(), (Json{{"action", c.actions.front()}, {"businessId", "b1"}}))
          << c.command << " " << input.dump();
    }
  }
}

TEST_F(StorefrontCommands, UnknownActionsAreRefusedUnsent) {
  for (const auto& c : relay_cases()) {
    // Matching is exact: capitals, an empty text and blanks at either end are all refused.
    std::vector<std::string> wrong = {"Get", "", " get", "connect-facebook"};
    for (const auto& a : c.actions) {
      // Swaps hyphens and underscores, so "settings-get" is tried as "settings_get" and
      // "add_alias" as "add-alias". A name with neither comes out unchanged and is skipped, since
      // it is a valid action.
      std::string swapped = a;
      for (auto& ch : swapped) ch = ch == '-' ? '_' : ch == '_' ? '-' : ch;
      if (swapped != a) wrong.push_back(swapped);
      wrong.push_back(a + " ");
    }
    // "connect" is a valid mailbox action, so it can be tried as a wrong one for this command
    // alone.
    if (std::string(c.command) == "meta_connect") wrong.push_back("connect");
    for (const auto& action : wrong) {
      EXPECT_EQ(error_of(c.command, {{"action", action}}), c.unknown) << c.command << " '" << action << "'";
    }
  }
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(StorefrontCommands, RelayedActionsAskTheirRoleFirst) {
  // The unknown action is sent first on purpose: getting the role's sentence for it shows that the
  // role is checked before the action. The offline part below puts the connection between the two.
  for (const auto& c : relay_cases()) {
    deny(c.area);
    const std::string label = std::string(c.area) == "crm" ? "customers"
                              : std::string(c.area) == "settings" ? "this till's setup"
                                                                   : "the online store";
    const std::string sentence = "Your role does not have access to " + label +
                                 ". Ask the business owner to allow it on the web app (Settings \u2192 Team).";
    EXPECT_EQ(error_of(c.command, {{"action", "no-such-action"}}), sentence) << c.command;
    EXPECT_EQ(error_of(c.command, {{"action", c.actions.front()}}), sentence) << c.command;
    // Back to owner before the next row, so that its own deny is what refuses it, and so that the
    // offline part starts with a role that is allowed.
    member("b1", user_, "owner");
  }
  // Offline, the connection is reported before the action is looked at.
  sync_->online = false;
  sync_->probe_finds_cloud = false;
  for (const auto& c : relay_cases()) {
    EXPECT_EQ(error_of(c.command, {{"action", "no-such-action"}}), "This needs an internet connection.") << c.command;
  }
  EXPECT_TRUE(cloud_.requests_to("/functions/v1/").empty());
}

TEST_F(StorefrontCommands, ABusinessOpenedDuringTheTokensRenewalGetsNoRequest) {
  // The user owns b1 and is a cashier kept from the online store in b2.
  member("b2", user_, "cashier");
  permission_row("deny-b2", "b2", "cashier", "storefront", false);
  // Shows first that this user really is refused in b2. Without that, the b1 request at the end
  // would say little about which business the gate had judged.
  open_business("b2");
  EXPECT_EQ(error_of("storefront_page", {{"action", "save"}}), kStoreRole);
  open_business("b1");
  cloud_.on_function("storefront-page", [](const FakeRequest& r) { return FakeReply{200, Json{{"echo", r.json()}}}; });
  // A session about to end: the gate renews it, a round trip held here while another window opens b2.
  cloud_.set_token_lifetime(5);
  auto session = read_tokens(cloud_.issue_session(user_));
  ASSERT_TRUE(session.has_value());
  set_session(*app_->cloud, *session);
  cloud_.clear_requests();
  // Holds the renewal for a second and a half, long enough for the main thread to notice it and
  // open b2 while it is still waiting.
  cloud_.delay_next("/auth/v1/token", std::chrono::milliseconds(1500));
  std::thread page([&] { (void)call("storefront_page", {{"action", "save"}, {"input", {{"title", "Home"}}}}); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits until the renewal has reached the cloud: opening b2 earlier would come before the gate
  // and test something else. The deadline turns a renewal that does not happen into a failed check
  // below instead of an endless loop.
  while (cloud_.requests_to("/auth/v1/token").empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  open_business("b2");
  // The request log is complete only once the command has ended, so the join has to come before
  // the checks.
  page.join();
  ASSERT_EQ(cloud_.requests_to("/auth/v1/token").size(), 1u) << "the token was not renewed";
  const auto sent = cloud_.requests_to("/functions/v1/storefront-page");
  ASSERT_EQ(sent.size(), 1u);
  // The save goes to b1, where the role was checked, although b2 is the open business by now.
  // Taking the business afresh after the renewal would write to a shop where this user is refused.
  EXPECT_EQ(sent[0].json(), (Json{{"action", "save"}, {"title", "Home"}, {"businessId", "b1"}}));
}

TEST_F(StorefrontCommands, TheMailboxIsGatedLikeTheOtherInboxes) {
  deny_everything();
  // "get" is an action of the mailbox but not of the other two. It makes no difference, because
  // the role answers before the action is looked at.
  for (const char* cmd : {"mailbox", "agent", "social"}) {
    EXPECT_EQ(error_of(cmd, {{"action", "get"}}), kCustomersRole) << cmd;
  }
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(StorefrontCommands, RelayedRefusalsKeepTheCloudsWords) {
  // A 2xx status does not make an answer a success: a non-empty error text is the refusal, in the
  // function's own words.
  cloud_.on_function("mailbox", [](const FakeRequest&) { return FakeReply{200, Json{{"error", "Mailbox not connected"}}}; });
  EXPECT_EQ(error_of("mailbox", {{"action", "threads"}}), "Mailbox not connected");
  cloud_.on_function("agent-reply", [](const FakeRequest&) { return FakeReply{502, Json{{"message", "upstream"}}}; });
  // A gateway's words for its upstream are no answer of the function: never shown.
  EXPECT_EQ(error_of("agent", {{"action", "state"}}), kCloudUnreachable);
  // The third member replaces the JSON body with raw text. A successful answer that cannot be read
  // as JSON gives null, not an error.
  cloud_.on_function("storefront-page", [](const FakeRequest&) { return FakeReply{200, Json(), std::string("not json")}; });
  EXPECT_EQ(ok_json("storefront_page", {{"action", "get"}}), Json(nullptr));
}

// ---------------------------------------------------------------------------------------------
// Traffic figures

TEST_F(StorefrontCommands, TrafficDaysAreBounded) {
  cloud_.on_function("retail-track-storefront-analytics",
                     [](const FakeRequest& r) { return FakeReply{200, Json{{"visits", 3}, {"asked", r.json()}}}; });
  // Days are held between 1 and 365: 0 goes out as 1 and 400 as 365. The last value is the largest
  // a 32-bit unsigned number holds; it must be cut before it is narrowed, or it could turn
  // negative.
  for (const auto& [days, sent] : std::vector<std::pair<std::uint32_t, int>>{{0, 1}, {1, 1}, {30, 30}, {365, 365}, {400, 365}, {4294967295u, 365}}) {
    const Json answer = ok_json("storefront_traffic", {{"days", days}});
    EXPECT_EQ(answer["asked"], (Json{{"action", "summary"}, {"businessId", "b1"}, {"days", sent}})) << days;
  }
  // A refusal inside a 200 answer is reported here in the same way as for the relayed actions.
  cloud_.on_function("retail-track-storefront-analytics", [](const FakeRequest&) { return FakeReply{200, Json{{"error", "No data yet"}}}; });
  EXPECT_EQ(error_of("storefront_traffic", {{"days", 7}}), "No data yet");
}

TEST_F(StorefrontCommands, LiveEventsAreTheNewestThousandInOneRead) {
  std::vector<Json> events;
  // One event a second from 10:00:00 to 10:19:59. The newest is number 1199, and 1199 % 7 is 2,
  // hence visitor v2 in the first row below.
  for (int i = 0; i < 1200; ++i) {
    char at[40];
    std::snprintf(at, sizeof at, "2026-03-01T10:%02d:%02d+05:00", i / 60, i % 60);
    events.push_back(Json{{"id", "e" + std::to_string(i)}, {"business_id", "b1"}, {"visitor_id", "v" + std::to_string(i % 7)},
                          {"created_at", at}, {"event_type", "page_view"}});
  }
  // Newer than all the others but from another business, so it would be the first row if the
  // business filter were lost.
  events.push_back(Json{{"id", "x"}, {"business_id", "b2"}, {"visitor_id", "v"}, {"created_at", "2026-03-01T11:00:00+05:00"}});
  cloud_.put_rows("cloud_storefront_events", events);
  const Json rows = ok_json("storefront_live", {{"since", "2026-03-01T10:00:00+05:00"}});
  ASSERT_EQ(rows.size(), 1000u);
  EXPECT_EQ(rows[0], Json::parse(R"({"visitor_id":"v2","created_at":"2026-03-01T10:19:59+05:00"})"));
  // One target means the command does not page on for the 200 older events. The plus sign of the
  // time zone has to go out as %2B, since a bare plus in a query is commonly read as a blank.
  EXPECT_EQ(targets("/rest/v1/cloud_storefront_events"),
            std::vector<std::string>{"/rest/v1/cloud_storefront_events?select=visitor_id%2Ccreated_at&business_id=eq.b1"
                                     "&created_at=gte.2026-03-01T10%3A00%3A00%2B05%3A00&order=created_at.desc&limit=1000"});
  // A time that tries to add a filter stays one value.
  cloud_.clear_requests();
  EXPECT_EQ(ok_json("storefront_live", {{"since", "2027&business_id=eq.b2"}}), Json::array());
  // The "&" at the end of the searched text shows where the value stops: the added filter is
  // inside it, escaped, and the real ones go on after it.
  EXPECT_NE(targets("/rest/v1/cloud_storefront_events").at(0).find("&created_at=gte.2027%26business_id%3Deq.b2&"), std::string::npos);
}

TEST_F(StorefrontCommands, LinkReportHoldsEveryLinkAndThePaymentsSince) {
  // Links are not limited by time: k1 and k2 are far older than the report's start and still
  // belong in it. k3 is deleted and k4 is another business's. k1 has no deleted_at at all and is
  // treated like k2's null.
  cloud_.put_rows("cloud_payment_links", {
      Json{{"id", "k2"}, {"business_id", "b1"}, {"title", "Old"}, {"created_at", "2025-01-01T00:00:00+00:00"}, {"deleted_at", nullptr}, {"secret", "s"}},
      Json{{"id", "k1"}, {"business_id", "b1"}, {"title", "Older"}, {"created_at", "2025-01-01T00:00:00+00:00"}},
      Json{{"id", "k3"}, {"business_id", "b1"}, {"title", "Gone"}, {"created_at", "2026-01-01T00:00:00+00:00"}, {"deleted_at", "2026-02-01"}},
      Json{{"id", "k4"}, {"business_id", "b2"}, {"title", "Theirs"}, {"created_at", "2026-01-01T00:00:00+00:00"}},
  });
  // y1 hangs on the deleted link k3 and is after the start, so it is in the report; y0 is on a
  // living link but from the month before, so it is not.
  cloud_.put_rows("cloud_payment_link_payments", {
      Json{{"id", "y1"}, {"business_id", "b1"}, {"link_id", "k3"}, {"amount", 5}, {"created_at", "2026-03-02T00:00:00+00:00"}},
      Json{{"id", "y0"}, {"business_id", "b1"}, {"link_id", "k2"}, {"amount", 9}, {"created_at", "2026-02-01T00:00:00+00:00"}},
  });
  const Json report = ok_json("link_report_rows", {{"since", "2026-03-01T00:00:00+00:00"}});
  ASSERT_EQ(report["links"].size(), 2u);
  // k2 was put in first and k1 comes out first: the order is by id, which the paging depends on.
  EXPECT_EQ(report["links"][0]["id"], "k1");
  EXPECT_EQ(report["links"][1]["id"], "k2");
  EXPECT_FALSE(report["links"][1].contains("secret"));
  ASSERT_EQ(report["payments"].size(), 1u);
  EXPECT_EQ(report["payments"][0]["id"], "y1");  // its link was deleted; the payment still counts
  EXPECT_EQ(targets("/rest/v1/cloud_payment_links").at(0),
            "/rest/v1/cloud_payment_links?select=id%2Ctitle%2Cdescription%2Clink_type%2Ccreated_at%2Cis_active%2Cstatus%2C"
            "invoice_id%2Cinstallment_plan_id&business_id=eq.b1&deleted_at=is.null&order=id.asc&limit=1000");
  EXPECT_EQ(targets("/rest/v1/cloud_payment_link_payments").at(0),
            "/rest/v1/cloud_payment_link_payments?select=id%2Clink_id%2Camount%2Cbase_amount%2Cexchange_rate%2Cstatus%2C"
            "payment_method%2Cpaid_at%2Ccreated_at&business_id=eq.b1&created_at=gte.2026-03-01T00%3A00%3A00%2B00%3A00"
            "&order=id.asc&limit=1000");

  replace_rows("cloud_payment_links", {});
  replace_rows("cloud_payment_link_payments", {});
  EXPECT_EQ(ok_json("link_report_rows", {{"since", "2026-03-01"}}), Json::parse(R"({"links":[],"payments":[]})"));
}

TEST_F(StorefrontCommands, LinkReportPagesAndFailsWhole) {
  std::vector<Json> payments;
  // Exactly one full page, so the command cannot know it is finished and has to ask again, hence
  // two reads. The ids y1000 to y1999 are all the same length, so their order as text is their
  // order as numbers.
  for (int i = 0; i < 1000; ++i) {
    payments.push_back(Json{{"id", "y" + std::to_string(1000 + i)}, {"business_id", "b1"}, {"link_id", "k"},
                            {"created_at", "2026-03-02T00:00:00+00:00"}});
  }
  cloud_.put_rows("cloud_payment_link_payments", payments);
  EXPECT_EQ(ok_json("link_report_rows", {{"since", "2026-03-01"}})["payments"].size(), 1000u);
  const auto pages = targets("/rest/v1/cloud_payment_link_payments");
  ASSERT_EQ(pages.size(), 2u);
  // The next page starts after the last id seen, not at an offset, so rows added or removed
  // between two reads do not shift the pages.
  EXPECT_NE(pages[1].find("&order=id.asc&limit=1000&id=gt."), std::string::npos) << pages[1];

  // A failed page fails the report: no partial rows. The links' failure stops before the payments.
  cloud_.clear_requests();
  cloud_.fail_next("/rest/v1/cloud_payment_link_payments", 500, R"({"code":"XX000","message":"timeout"})", 1, 1);
  EXPECT_EQ(error_of("link_report_rows", {{"since", "2026-03-01"}}), "timeout");
  cloud_.clear_requests();
  // The links are read first, and their failure ends the report before any payment is asked for.
  cloud_.fail_next("/rest/v1/cloud_payment_links", 500, R"({"code":"XX000","message":"down"})");
  EXPECT_EQ(error_of("link_report_rows", {{"since", "2026-03-01"}}), "down");
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_payment_link_payments").empty());
}

TEST_F(StorefrontCommands, InsightsAskForReports) {
  // One area, "analytics", guards all three figures commands, and the role refuses them before a
  // request of any kind goes out.
  deny("analytics");
  EXPECT_EQ(error_of("storefront_traffic", {{"days", 7}}), kReportsRole);
  EXPECT_EQ(error_of("storefront_live", {{"since", "2026-01-01"}}), kReportsRole);
  EXPECT_EQ(error_of("link_report_rows", {{"since", "2026-01-01"}}), kReportsRole);
  EXPECT_TRUE(cloud_.requests().empty());
}

}  // namespace
}  // namespace pos::test
