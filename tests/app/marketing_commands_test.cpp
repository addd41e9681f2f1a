// The marketing commands against FakeCloud, each by the exact requests it makes: the marketing
// settings, coupons with their code check, partners, commissions and payouts. Checks that need no
// cloud answer offline too; everything else needs the connection and keeps nothing here.
#include <cstdio>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/country/country_defaults.hpp"
#include "core/util/clock.hpp"
#include "tests/app/support_app_fixture.hpp"
#include "tests/support/made_ids.hpp"

namespace pos::test {
namespace {

// Compared whole with the answer of each command that gets as far as needing the cloud. In the
// offline tests it also marks the point where a command's own checks end.
constexpr const char* kMarketingOffline = "This needs an internet connection.";

// The shared ground of these tests: the user is an owner, business "b1" has a row both in the
// cloud and on this computer, and "b2" exists in the cloud so that a read or write reaching past
// the business shows up. The helpers read back what the fake cloud was asked and what it now
// holds, so a test can check the request and its effect apart.
class MarketingCommands : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    // The tables start out present and empty, so a test puts in just the rows it is about and the
    // counts it checks afterwards are its own.
    for (auto t : {"cloud_settings", "cloud_coupons", "cloud_coupon_redemptions", "cloud_affiliates",
                   "cloud_affiliate_codes", "cloud_affiliate_commissions", "cloud_affiliate_payouts",
                   "cloud_affiliate_clicks", "cloud_affiliate_attributions"}) {
      cloud_.put_rows(t, {});
    }
    // The "phone" of b1 is there to be left out: the settings read must give the four columns it
    // asks for and no others. The row of b2 is sparse because it just has to be another business.
    cloud_.put_rows("businesses", {Json{{"id", "b1"}, {"name", "Coral"}, {"currency", "MVR"}, {"store_slug", "coral"},
                                        {"custom_domain", nullptr}, {"custom_domain_verified", false}, {"phone", "x"}},
                                   Json{{"id", "b2"}, {"name", "Other"}, {"currency", "USD"}}});
    // The local row gives the currency a fixed coupon takes when it names none.
    put_row("businesses", {{"id", "b1"}, {"name", "Coral"}, {"currency", "MVR"}});
  }

  // Both must be off: the link says it is offline, and a fresh probe doesn't find the cloud
  // either. With the first alone, a command that looks again could still go ahead.
  void go_offline() {
    sync_->online = false;
    sync_->probe_finds_cloud = false;
  }
  // The targets (path and raw query) of the requests to `prefix` of one method, oldest first.
  std::vector<std::string> targets(const std::string& prefix, const std::string& method) const {
    // The raw target is kept, with its percent signs, because the tests compare the encoding too:
    // a comma must arrive as %2C and an "&" inside a value as %26.
    std::vector<std::string> out;
    for (const auto& r : cloud_.requests_to(prefix, method)) out.push_back(r.target);
    return out;
  }
  std::vector<Json> bodies(const std::string& prefix, const std::string& method) const {
    std::vector<Json> out;
    // Reads each body as JSON, so this is for methods that send one; for reads and deletes the
    // targets are what to compare.
    for (const auto& r : cloud_.requests_to(prefix, method)) out.push_back(r.json());
    return out;
  }
  // A missing row comes back as JSON null and not as a failure, which lets a test ask for either
  // case with is_null or is_object.
  Json row_of(const std::string& table, const std::string& id) const {
    for (const auto& r : cloud_.rows(table)) {
      if (r.value("id", "") == id) return r;
    }
    return Json();
  }
  // The stored coupon of `id` without the cloud's own stamp.
  Json coupon_row(const Json& id) const {
    Json r = row_of("cloud_coupons", id.get<std::string>());
    // Erasing a member of a null value would throw, so a coupon that is not there is passed on as
    // null. The stamp is dropped because the cloud sets it and a test can't know it.
    if (r.is_object()) r.erase("updated_at");
    return r;
  }
  // An owner has to become a cashier first, as the permission row is written for that role. The
  // row's id carries the area, so denials of two areas don't overwrite each other.
  void deny(const std::string& area) {
    member("b1", user_, "cashier");
    permission_row("deny-" + area, "b1", "cashier", area, false);
  }
};

// ---------------------------------------------------------------------------------------------
// Marketing settings

TEST_F(MarketingCommands, SettingsAreSavedTrimmedAsTextOneRowPerKey) {
  // The order of the rows matters: the commission key is saved twice and the later value must win.
  // Spaces, tabs and line ends around a value go, an empty value is a value of its own, and "true"
  // and "12.5" stay texts.
  const struct {
    const char* key;
    const char* value;
    const char* stored;
  } saves[] = {
      {"coupons_enabled", " true ", "true"},
      {"affiliates_payout_currency", "", ""},
      {"affiliates_default_commission_pct", "15", "15"},
      {"affiliates_default_commission_pct", "\t12.5\n", "12.5"},
  };
  for (const auto& s : saves) {
    EXPECT_EQ(ok_json("save_marketing_setting", {{"key", s.key}, {"value", s.value}}), Json(nullptr)) << s.key;
  }
  const auto posts = cloud_.requests_to("/rest/v1/cloud_settings", "POST");
  ASSERT_EQ(posts.size(), 4u);
  // Naming the two columns business_id and key, together with the merge preference below, makes
  // the POST replace a row that already has the pair. Without either of them the second save of a
  // key would clash or leave two rows.
  EXPECT_EQ(posts[0].target, "/rest/v1/cloud_settings?on_conflict=business_id%2Ckey");
  EXPECT_EQ(posts[0].header("Prefer"), "resolution=merge-duplicates");
  EXPECT_EQ(posts[0].json(), Json::parse(R"({"business_id":"b1","key":"coupons_enabled","value":"true"})"));

  // Gathered by hand so that a second row of one key is noticed. Filling the map alone would let
  // the later row cover the earlier one and hide it.
  std::map<std::string, Json> stored;
  for (const auto& r : cloud_.rows("cloud_settings")) {
    EXPECT_EQ(r["business_id"], "b1");
    const std::string key = r["key"].get<std::string>();
    EXPECT_FALSE(stored.contains(key)) << "two rows of " << key;
    stored[key] = r["value"];
  }
  // The second save of a key replaced the first; a number stays a text.
  EXPECT_EQ(Json(stored), Json::parse(R"({"coupons_enabled":"true","affiliates_payout_currency":"",
                                         "affiliates_default_commission_pct":"12.5"})"));
}

TEST_F(MarketingCommands, OnlyMarketingKeysAreSavedAndTheConnectionComesBeforeTheKeyCheck) {
  // Keys are matched exactly, in case and in spaces, although values are trimmed. "store_enabled"
  // is a setting the cloud may hold, but not one of Marketing's, so it is refused like a misspelt
  // one.
  for (const char* key : {"Coupons_enabled", " coupons_enabled", "coupons_enabled ", "store_enabled", ""}) {
    EXPECT_EQ(error_of("save_marketing_setting", {{"key", key}, {"value", "true"}}),
              "That is not one of Marketing's settings.")
        << key;
  }
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_settings", "POST").empty());
  go_offline();
  // The same wrong key now gets the sentence about the connection, which shows the order:
  // connection first, then the key. A change of that order would alter what an offline user reads.
  EXPECT_EQ(error_of("save_marketing_setting", {{"key", "store_enabled"}, {"value", "true"}}), kMarketingOffline);
  EXPECT_EQ(error_of("marketing_settings"), kMarketingOffline);
}

TEST_F(MarketingCommands, SettingsReadShowsOnlyTheMarketingRowsOfTheBusiness) {
  // Two rows belong in the answer. The other two are each wrong in one way: "store_enabled" is no
  // marketing key, and the last row is of business b2.
  cloud_.put_rows("cloud_settings", {
      Json{{"business_id", "b1"}, {"key", "coupons_enabled"}, {"value", "true"}},
      Json{{"business_id", "b1"}, {"key", "store_enabled"}, {"value", "true"}},
      Json{{"business_id", "b1"}, {"key", "affiliates_holdback_days"}, {"value", "14"}},
      Json{{"business_id", "b2"}, {"key", "affiliates_enabled"}, {"value", "true"}},
  });
  const Json doc = ok_json("marketing_settings");
  // The rows carry key and value alone; the business they were read for is not repeated in them.
  EXPECT_EQ(doc["rows"], Json::parse(R"([{"key":"coupons_enabled","value":"true"},
                                          {"key":"affiliates_holdback_days","value":"14"}])"));
  EXPECT_EQ(doc["business"], Json::parse(R"({"store_slug":"coral","custom_domain":null,
                                              "custom_domain_verified":false,"currency":"MVR"})"));
  // Decoded, the filter reads key=in.("coupons_enabled", and so on) with nine keys. The cloud does
  // the sorting out, so other settings of the business are not fetched at all. A new marketing key
  // has to be added to this list as well.
  EXPECT_EQ(targets("/rest/v1/cloud_settings", "GET"),
            std::vector<std::string>{
                "/rest/v1/cloud_settings?select=key%2Cvalue&business_id=eq.b1&key=in.%28%22coupons_enabled%22%2C"
                "%22affiliates_enabled%22%2C%22affiliates_default_commission_pct%22%2C%22affiliates_cookie_window_days"
                "%22%2C%22affiliates_holdback_days%22%2C%22affiliates_min_payout_amount%22%2C%22affiliates_payout_"
                "currency%22%2C%22affiliates_signup_open%22%2C%22affiliates_auto_approve_signups%22%29"});
  EXPECT_EQ(targets("/rest/v1/businesses", "GET"),
            std::vector<std::string>{"/rest/v1/businesses?select=store_slug%2Ccustom_domain%2Ccustom_domain_verified"
                                     "%2Ccurrency&id=eq.b1&limit=1"});
  // With the business's row gone from the cloud the answer carries null in its place; the settings
  // themselves can still be read.
  cloud_.edit_rows("businesses", [](std::vector<Json>& rows) { rows.clear(); });
  EXPECT_EQ(ok_json("marketing_settings")["business"], Json(nullptr));
}

TEST_F(MarketingCommands, ARoleThatMayUseMarketingButNotTheSetupReadsButCannotSave) {
  // The user becomes a cashier who is denied the setup but, by the next row, allowed marketing.
  // Reading asks for marketing alone; saving needs the setup as well.
  deny("settings");
  permission_row("marketing", "b1", "cashier", "marketing", true);
  EXPECT_TRUE(ok_json("marketing_settings").contains("rows"));
  EXPECT_EQ(error_of("save_marketing_setting", {{"key", "coupons_enabled"}, {"value", "true"}}),
            "Your role does not have access to this till's setup. Ask the business owner to allow it on the web app "
            "(Settings \u2192 Team).");
  // The row of the same id now says no, and the read that worked a moment ago is refused with the
  // sentence for marketing, not the one for the setup.
  permission_row("marketing", "b1", "cashier", "marketing", false);
  EXPECT_EQ(error_of("marketing_settings"),
            "Your role does not have access to coupons and affiliates. Ask the business owner to allow it on the web "
            "app (Settings \u2192 Team).");
  // Refused before anything was sent: a role is not left for the cloud to turn down.
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_settings", "POST").empty());
}

// ---------------------------------------------------------------------------------------------
// Coupons

TEST_F(MarketingCommands, ACouponIsSavedWithItsOwnKeysOnlyAndItsCodeInCapitals) {
  // The fields mix what a coupon may set with what it may not: an id, a business and a creation
  // date of the caller's choosing. The product list is a coupon's own field, but with no
  // "applies_to" beside it the list has no meaning.
  const Json fields = Json::parse(R"({"code":" summer10 ","discount_type":"percentage","discount_value":10,
      "id":"forged","business_id":"b2","created_at":"2020-01-01","applies_to_ids":["p1"],"is_active":true})");
  const Json id = ok_json("save_coupon", {{"input", {{"id", ""}, {"fields", fields}}}});
  ASSERT_TRUE(id.is_string());
  // The id comes from the program. If the caller's were taken, a new coupon could land on the row
  // of an existing one.
  EXPECT_NE(id, "forged");

  const auto posts = cloud_.requests_to("/rest/v1/cloud_coupons", "POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].target, "/rest/v1/cloud_coupons?select=id");
  EXPECT_EQ(posts[0].header("Prefer"), "return=representation");
  // Taking the made id out allows a comparison of the whole body, so an extra member would fail as
  // surely as a missing one. The products are emptied, the currency is null because a percentage
  // has none, and the business is the open one and not "b2".
  EXPECT_EQ(without_made_id(posts[0].json()), Json::parse(R"({"code":"SUMMER10","discount_type":"percentage","discount_value":10,
      "applies_to_ids":[],"is_active":true,"currency":null,"business_id":"b1"})"));
  // The code check before it: the exact code, every page of it.
  EXPECT_EQ(targets("/rest/v1/cloud_coupons", "GET"),
            std::vector<std::string>{"/rest/v1/cloud_coupons?select=id%2Ccode&business_id=eq.b1&code=ilike.SUMMER10"
                                     "&order=id.asc&limit=1000"});

  // Edited with its own unchanged code: the same id, a PATCH of the business's row.
  const Json edit = Json::parse(R"({"code":"Summer10","discount_type":"fixed","discount_value":"5"})");
  // "Summer10" in capitals is the code the coupon already has. The look for clashes must leave out
  // the coupon being edited, or no coupon could be saved again under its own code.
  EXPECT_EQ(ok_json("save_coupon", {{"input", {{"id", id}, {"fields", edit}}}}), id);
  EXPECT_EQ(targets("/rest/v1/cloud_coupons", "PATCH"),
            std::vector<std::string>{"/rest/v1/cloud_coupons?business_id=eq.b1&id=eq." + id.get<std::string>() +
                                     "&select=id"});
  Json stored = coupon_row(id);
  EXPECT_EQ(stored["code"], "SUMMER10");
  // The edit made the coupon a fixed one and named no currency, so it went from null to that of
  // the business on this computer.
  EXPECT_EQ(stored["currency"], "MVR");
  EXPECT_EQ(stored["business_id"], "b1");
  EXPECT_EQ(cloud_.rows("cloud_coupons").size(), 1u);
}

TEST_F(MarketingCommands, ACodeIsTakenOnlyByAnotherCouponWithTheSameCodeIgnoringCase) {
  // The rows are picked for a pattern search: "AB1" fits the pattern A_1 and "10XOFF" fits 10%OFF,
  // though neither is the same code. "WINTER" belongs to another business.
  cloud_.put_rows("cloud_coupons", {
      Json{{"id", "c1"}, {"business_id", "b1"}, {"code", "SUMMER10"}},
      Json{{"id", "c2"}, {"business_id", "b1"}, {"code", "AB1"}},
      Json{{"id", "c3"}, {"business_id", "b1"}, {"code", "10XOFF"}},
      Json{{"id", "c4"}, {"business_id", "b2"}, {"code", "WINTER"}},
  });
  // Uses call and not ok_json, since some of the saves are meant to be refused. A null id stands
  // for a new coupon.
  auto save = [&](const Json& id, const std::string& code) {
    return call("save_coupon", {{"input", {{"id", id}, {"fields", {{"code", code}, {"discount_value", 5}}}}}});
  };
  const struct {
    Json id;
    const char* code;
    const char* refusal;  // empty: saved
  } cases[] = {
      {nullptr, "summer10", "Another coupon already uses the code SUMMER10."},
      {"c2", " Summer10", "Another coupon already uses the code SUMMER10."},
      {"c1", "summer10", ""},      // its own code
      {nullptr, "A_1", ""},        // "_" is no wildcard: "AB1" does not clash
      {nullptr, "10%OFF", ""},     // nor is "%": "10XOFF" does not clash
      {nullptr, "a_1", "Another coupon already uses the code A_1."},
      {nullptr, "winter", ""},     // another business's code
  };
  // The cases share one set of rows, so their order counts: the fourth saves "A_1", and that very
  // coupon makes the sixth, "a_1", a clash. Moved before it, the sixth would be saved.
  for (const auto& c : cases) {
    auto r = save(c.id, c.code);
    if (*c.refusal) {
      ASSERT_FALSE(r.has_value()) << c.code;
      EXPECT_EQ(r.error(), c.refusal);
    } else {
      EXPECT_TRUE(r.has_value()) << c.code << ": " << (r ? "" : r.error());
    }
  }
  EXPECT_EQ(coupon_row("c2")["code"], "AB1");  // a refused code leaves the coupon as it was
}

TEST_F(MarketingCommands, AStarInACodeNeitherClashesByWildcardNorHidesTheRealClash) {
  // The cloud reads "*" in an ilike value as a wildcard, so "A*1" matches "AB1" and "AC1" too.
  cloud_.put_rows("cloud_coupons", {Json{{"id", "c1"}, {"business_id", "b1"}, {"code", "AB1"}}});
  // The star is part of the code here. It must neither be refused nor be treated as "anything".
  const Json fields = {{"code", "A*1"}, {"discount_value", 5}};
  // The cloud answers with "AB1", which fits the pattern. The save goes through because the codes
  // that come back are compared once more, letter for letter apart from case.
  const Json first = ok_json("save_coupon", {{"input", {{"fields", fields}}}});
  EXPECT_EQ(coupon_row(first)["code"], "A*1");
  EXPECT_EQ(targets("/rest/v1/cloud_coupons", "GET").at(0),
            "/rest/v1/cloud_coupons?select=id%2Ccode&business_id=eq.b1&code=ilike.A%2A1&order=id.asc&limit=1000");

  // Three rows match the pattern; the one that really clashes sorts last.
  cloud_.edit_rows("cloud_coupons", [](std::vector<Json>& rows) {
    // Sorted by id, "AB1" and "AC1" come before the real clash "a*1". A check that asked for one
    // row, or judged by the first, would miss it.
    rows = {Json{{"id", "c1"}, {"business_id", "b1"}, {"code", "AB1"}},
            Json{{"id", "c2"}, {"business_id", "b1"}, {"code", "AC1"}},
            Json{{"id", "c3"}, {"business_id", "b1"}, {"code", "a*1"}}};
  });
  EXPECT_EQ(error_of("save_coupon", {{"input", {{"fields", fields}}}}), "Another coupon already uses the code A*1.");
  // Still the three rows put in above: the refused coupon was not stored.
  EXPECT_EQ(cloud_.rows("cloud_coupons").size(), 3u);
}

TEST_F(MarketingCommands, TheCurrencyAndTheProductsACouponIsForAreSetByItsKind) {
  // Currency: a fixed coupon takes its own, trimmed and in capitals (" usd " becomes "USD"), or
  // else that of the business; a coupon with no kind gets null, as a percentage does. Products:
  // the ids are kept when "applies_to" is "products" and emptied otherwise, so P2 loses "p1" and
  // P3 keeps it.
  const struct {
    const char* fields;
    Json currency;
    Json ids;
  } cases[] = {
      {R"({"code":"F1","discount_type":"fixed","discount_value":5})", "MVR", Json::array()},
      {R"({"code":"F2","discount_type":"fixed","discount_value":5,"currency":" usd "})", "USD", Json::array()},
      {R"({"code":"P1","discount_value":5})", nullptr, Json::array()},
      {R"({"code":"P2","discount_value":5,"applies_to":"all","applies_to_ids":["p1"]})", nullptr, Json::array()},
      {R"({"code":"P3","discount_value":5,"applies_to":"products","applies_to_ids":["p1"]})", nullptr,
       Json::array({"p1"})},
  };
  // The codes differ from case to case, so no save trips over the one before it.
  for (const auto& c : cases) {
    const Json id = ok_json("save_coupon", {{"input", {{"fields", Json::parse(c.fields)}}}});
    const Json row = coupon_row(id);
    EXPECT_EQ(row["currency"], c.currency) << c.fields;
    EXPECT_EQ(row["applies_to_ids"], c.ids) << c.fields;
  }
  // Without the business on this computer a fixed coupon takes this computer's default currency.
  open_business("b9");
  // The membership makes the user an owner in b9, so a missing role can't be what decides the
  // result. No business row is put in for it.
  member("b9", user_, "owner");
  const Json id = ok_json("save_coupon", {{"input", {{"fields", Json::parse(R"({"code":"F9","discount_type":"fixed","discount_value":1})")}}}});
  EXPECT_EQ(coupon_row(id)["currency"], default_currency());
}

TEST_F(MarketingCommands, AWrongCouponIsRefusedBeforeTheConnection) {
  // Being offline shows which checks come first: a sentence about the coupon means it was refused
  // before the connection was looked at.
  go_offline();
  // A code of spaces alone counts as none, because it is trimmed before it is checked.
  EXPECT_EQ(error_of("save_coupon", {{"input", {{"fields", {{"code", "  "}}}}}}), "Give the coupon a code.");
  EXPECT_EQ(error_of("save_coupon", {{"input", {{"fields", {{"code", "X"}, {"discount_value", -1}}}}}}),
            "The discount can't be negative.");
  // The counterpart: with nothing wrong in the coupon the same call gets as far as the connection.
  // Without it the two refusals above would not prove an order.
  EXPECT_EQ(error_of("save_coupon", {{"input", {{"fields", {{"code", "X"}, {"discount_value", 5}}}}}}), kMarketingOffline);
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_coupons").empty());
  // A wrong input is the argument reader's.
  EXPECT_EQ(error_of("save_coupon", {{"input", {{"id", 5}}}}),
            "invalid args `input` for command `save_coupon`: invalid type: integer `5`, expected a string");
}

TEST_F(MarketingCommands, SwitchingACouponSendsOnlyItsStateAndAGoneCouponIsSaid) {
  // Both coupons are active at first, so an unchanged c2 at the end shows that the call for it had
  // no effect.
  cloud_.put_rows("cloud_coupons", {Json{{"id", "c1"}, {"business_id", "b1"}, {"code", "A"}, {"is_active", true}},
                                    Json{{"id", "c2"}, {"business_id", "b2"}, {"code", "B"}, {"is_active", true}}});
  EXPECT_EQ(ok_json("set_coupon_active", {{"id", "c1"}, {"active", false}}), Json(nullptr));
  EXPECT_EQ(coupon_row("c1")["is_active"], false);
  // The body is the one member. Sending the whole coupon back would overwrite changes made
  // elsewhere since it was read.
  EXPECT_EQ(bodies("/rest/v1/cloud_coupons", "PATCH"), (std::vector<Json>{Json{{"is_active", false}}}));
  // An id that doesn't exist and one that belongs to another business get the same sentence, so
  // the answer doesn't give away that c2 exists.
  for (const char* id : {"nope", "c2"}) {
    EXPECT_EQ(error_of("set_coupon_active", {{"id", id}, {"active", false}}), "That coupon is gone.") << id;
  }
  EXPECT_EQ(coupon_row("c2")["is_active"], true);
  // No code was looked up.
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_coupons", "GET").empty());
}

TEST_F(MarketingCommands, OnlyACouponNeverUsedIsDeleted) {
  cloud_.put_rows("cloud_coupons", {Json{{"id", "c1"}, {"business_id", "b1"}, {"code", "USED"}},
                                    Json{{"id", "c2"}, {"business_id", "b1"}, {"code", "FRESH"}}});
  // A single use ties down c1; c2 has none and may go.
  cloud_.put_rows("cloud_coupon_redemptions", {Json{{"id", "r1"}, {"business_id", "b1"}, {"coupon_id", "c1"}}});
  // The refusal offers a way out, since switching off keeps the coupon that the recorded use
  // points to.
  EXPECT_EQ(error_of("delete_coupon", {{"id", "c1"}}),
            "This coupon has been used, so it stays on record. Switch it off instead.");
  EXPECT_TRUE(row_of("cloud_coupons", "c1").is_object());
  EXPECT_EQ(ok_json("delete_coupon", {{"id", "c2"}}), Json(nullptr));
  EXPECT_TRUE(row_of("cloud_coupons", "c2").is_null());
  // Deleting a coupon that is already gone counts as done, so a repeated delete ends without an
  // error.
  EXPECT_EQ(ok_json("delete_coupon", {{"id", "gone"}}), Json(nullptr));
  // The second look, the one for c2. One row is enough to know that a coupon was used, hence the
  // limit of 1.
  EXPECT_EQ(targets("/rest/v1/cloud_coupon_redemptions", "GET").at(1),
            "/rest/v1/cloud_coupon_redemptions?select=id&business_id=eq.b1&coupon_id=eq.c2&limit=1");
  // Two deletes for three calls: the one for c1 was stopped after its look at the uses and before
  // anything was sent to the coupons.
  EXPECT_EQ(targets("/rest/v1/cloud_coupons", "DELETE"),
            (std::vector<std::string>{"/rest/v1/cloud_coupons?business_id=eq.b1&id=eq.c2",
                                      "/rest/v1/cloud_coupons?business_id=eq.b1&id=eq.gone"}));
}

TEST_F(MarketingCommands, ACouponOpensWithItsLatestHundredUsesAndOnlyInItsBusiness) {
  // c3 was created after c1, which the list further down relies on, and c2 belongs to the other
  // business.
  cloud_.put_rows("cloud_coupons", {Json{{"id", "c1"}, {"business_id", "b1"}, {"code", "A"}, {"created_at", "2026-01-01"}},
                                    Json{{"id", "c2"}, {"business_id", "b2"}, {"code", "B"}},
                                    Json{{"id", "c3"}, {"business_id", "b1"}, {"code", "C"}, {"created_at", "2026-02-01"}}});
  std::vector<Json> uses;
  // One use for each second from 10:00:00, so the order is plain: number 149 is at 10:02:29, as
  // 149 / 60 is 2 and 149 % 60 is 29. The rows go in oldest first, so returning them in stored
  // order would fail.
  for (int i = 0; i < 150; ++i) {
    char at[32];
    std::snprintf(at, sizeof at, "2026-03-01T10:%02d:%02d+00:00", i / 60, i % 60);
    // The member "secret" stands for a column the program doesn't ask for; it must not come back
    // with the uses.
    uses.push_back(Json{{"id", "r" + std::to_string(i)}, {"business_id", "b1"}, {"coupon_id", "c1"}, {"redeemed_at", at},
                        {"order_id", "o"}, {"secret", "not asked"}});
  }
  cloud_.put_rows("cloud_coupon_redemptions", uses);
  const Json doc = ok_json("coupon", {{"id", "c1"}});
  EXPECT_EQ(doc["coupon"]["code"], "A");
  // Of the 150 uses the hundred newest are left, from r149 down to r50, where 149 - 50 + 1 = 100.
  // The fifty oldest are cut off by the cloud.
  ASSERT_EQ(doc["redemptions"].size(), 100u);
  EXPECT_EQ(doc["redemptions"][0]["id"], "r149");
  EXPECT_EQ(doc["redemptions"][99]["id"], "r50");
  EXPECT_FALSE(doc["redemptions"][0].contains("secret"));
  // The columns are named one by one and the sorting and the limit are part of the request, so the
  // cut is made in the cloud after sorting and not on whatever rows happen to arrive first.
  EXPECT_EQ(targets("/rest/v1/cloud_coupon_redemptions", "GET"),
            std::vector<std::string>{"/rest/v1/cloud_coupon_redemptions?select=id%2Corder_id%2Ccustomer_id%2C"
                                     "customer_email%2Ccustomer_phone%2Ccurrency%2Cdiscount_amount%2C"
                                     "base_currency_discount%2Cchannel%2Credeemed_at&business_id=eq.b1&coupon_id=eq.c1"
                                     "&order=redeemed_at.desc&limit=100"});

  cloud_.clear_requests();
  // A coupon of another business reads as null, the same as one that doesn't exist.
  EXPECT_EQ(ok_json("coupon", {{"id", "c2"}}), Json(nullptr));
  EXPECT_EQ(targets("/rest/v1/cloud_coupons", "GET"),
            std::vector<std::string>{"/rest/v1/cloud_coupons?select=%2A&business_id=eq.b1&id=eq.c2&limit=1"});
  // The uses are asked for after the coupon was found, so none of b2's are read along the way.
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_coupon_redemptions").empty());

  // The list: the business's coupons, newest first; a hostile id stays one value.
  const Json list = ok_json("coupons");
  // Two of the three coupons: c2 is left out. c3 comes first although it was put in last, because
  // it is the newer one.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "c3");
  // The id contains an "&" and an "=". Encoded as %26 and %3D they stay inside the value; left as
  // they are, the text after them would become a second filter on the business.
  EXPECT_EQ(ok_json("coupon", {{"id", "c1&business_id=eq.b2"}}), Json(nullptr));
  EXPECT_EQ(targets("/rest/v1/cloud_coupons", "GET").back(),
            "/rest/v1/cloud_coupons?select=%2A&business_id=eq.b1&id=eq.c1%26business_id%3Deq.b2&limit=1");
}

// ---------------------------------------------------------------------------------------------
// Partners

TEST_F(MarketingCommands, ANewPartnerStartsInItsStandingWithTheSevenFieldsOnly) {
  using namespace std::chrono;
  // A quarter of a second is part of the time, so the stamp checked below must carry its fraction
  // as ".250".
  ManualClock manual(sys_days{year{2026} / 5 / 1} + hours{9} + milliseconds{250});
  ScopedClock use(manual);
  // Of these members seven belong to a partner. The other four try to set the standing, the
  // business, the id and the approval from inside the fields and must be dropped. The first
  // commission is a text and the second null; both are sent as they came.
  const Json fields = Json::parse(R"({"name":"Aisha","email":"  Aisha@Reef.MV ","phone":"777","notes":"n",
      "payout_method":"bank","custom_commission_pct":"12","default_commission_pct":null,
      "status":"active","business_id":"b2","id":"forged","approved_at":"1999"})");
  // The standing counts when it is given beside the fields, not within them: the fields say
  // "active" in all three cases, yet the first partner becomes "pending".
  const struct {
    Json status;
    const char* stored;
    bool approved;
  } cases[] = {{nullptr, "pending", false}, {"active", "active", true}, {"paused", "paused", false}};
  int n = 0;
  for (const auto& c : cases) {
    // The same e-mail is used in each round, so without emptying the table the second would be
    // refused as a partner already there.
    cloud_.edit_rows("cloud_affiliates", [](std::vector<Json>& rows) { rows.clear(); });
    Json input = {{"fields", fields}};
    if (!c.status.is_null()) input["status"] = c.status;
    // The second round sends an empty id and the others none at all; both must be taken for a new
    // partner.
    if (n++ == 1) input["id"] = "";
    const Json id = ok_json("save_affiliate", {{"input", input}});
    Json sent = without_made_id(cloud_.requests_to("/rest/v1/cloud_affiliates", "POST").back().json());
    Json want = Json::parse(R"({"name":"Aisha","email":"aisha@reef.mv","phone":"777","notes":"n",
        "payout_method":"bank","custom_commission_pct":"12","default_commission_pct":null,"business_id":"b1"})");
    want["status"] = c.stored;
    // The time and the person of the approval go with "active" alone. A partner who starts as
    // pending or paused has not been approved, and the whole-body comparison would show a stray
    // stamp.
    if (c.approved) {
      want["approved_at"] = "2026-05-01T09:00:00.250+00:00";
      want["approved_by"] = user_;
    }
    EXPECT_EQ(sent, want) << c.stored;
    EXPECT_EQ(row_of("cloud_affiliates", id.get<std::string>())["status"], c.stored);
  }
  EXPECT_EQ(cloud_.requests_to("/rest/v1/cloud_affiliates", "POST").back().target, "/rest/v1/cloud_affiliates?select=id");
  // The duplicate check asked for the normalised e-mail.
  EXPECT_EQ(targets("/rest/v1/cloud_affiliates", "GET").back(),
            "/rest/v1/cloud_affiliates?select=id&business_id=eq.b1&email=eq.aisha%40reef.mv&limit=2");
}

TEST_F(MarketingCommands, AnEditChangesOnlyTheFieldsSentAndNeverTheStanding) {
  // Two partners of one business, so that an edit of the first can run into the e-mail of the
  // second.
  cloud_.put_rows("cloud_affiliates", {
      Json{{"id", "a1"}, {"business_id", "b1"}, {"name", "Aisha"}, {"email", "aisha@reef.mv"}, {"status", "pending"}},
      Json{{"id", "a2"}, {"business_id", "b1"}, {"name", "Badr"}, {"email", "badr@reef.mv"}, {"status", "active"}},
  });
  // The result is handed back unjudged, as the cases hold both refusals and successes. The status
  // is optional because the last save in this test sends none.
  auto save = [&](const char* id, const char* fields, Json status = nullptr) {
    return call("save_affiliate", {{"input", {{"id", id}, {"fields", Json::parse(fields)}, {"status", status}}}});
  };
  // Name and e-mail are checked together as soon as either is sent, so a name alone is refused for
  // want of an address. The partner's own e-mail is no duplicate, whatever its case. A percentage
  // may be a number or a text but must lie between 0 and 100: 150 and "-1" fail. An address needs
  // something before the "@", no space, and a dot after it.
  const struct {
    const char* id;
    const char* fields;
    const char* refusal;
  } cases[] = {
      {"a1", R"({"phone":"999"})", ""},                                 // no name or e-mail: unchecked
      {"a1", R"({"name":"Aisha M"})", "Give the partner's email address."},
      {"a1", R"({"name":"Aisha","email":"AISHA@reef.mv"})", ""},      // its own e-mail
      {"a1", R"({"name":"Aisha","email":" badr@reef.mv"})", "badr@reef.mv is already one of your partners."},
      {"a1", R"({"name":"Aisha","email":"a@x.mv","custom_commission_pct":150})", "Commission is a percentage, 0 to 100."},
      {"a1", R"({"name":"Aisha","email":"a@x.mv","default_commission_pct":"-1"})", "Commission is a percentage, 0 to 100."},
      {"a1", R"({"name":"Aisha","email":"@x.mv"})", "Give the partner's email address."},
      {"a1", R"({"name":"Aisha","email":"a@x mv.com"})", "Give the partner's email address."},
      {"a1", R"({"name":"Aisha","email":"a@xmv"})", "Give the partner's email address."},
  };
  for (const auto& c : cases) {
    // Each edit asks for "rejected" as well. On an edit that must be passed over, as the standing
    // has a command of its own.
    auto r = save(c.id, c.fields, "rejected");
    if (*c.refusal) {
      ASSERT_FALSE(r.has_value()) << c.fields;
      EXPECT_EQ(r.error(), c.refusal) << c.fields;
    } else {
      ASSERT_TRUE(r.has_value()) << c.fields << ": " << r.error();
      // A successful save answers with the partner's id as JSON text, also on an edit.
      EXPECT_EQ(Json::parse(*r), c.id);
    }
  }
  const Json a1 = row_of("cloud_affiliates", "a1");
  EXPECT_EQ(a1["phone"], "999");
  // Still as it was put in, despite the "rejected" sent with all nine edits.
  EXPECT_EQ(a1["status"], "pending");
  EXPECT_EQ(a1["email"], "aisha@reef.mv");
  // Two writes from nine edits: the refused ones sent nothing. The second body lacks the phone, so
  // a field left out is not sent as null and the "999" survives. The e-mail goes out in small
  // letters.
  EXPECT_EQ(bodies("/rest/v1/cloud_affiliates", "PATCH"),
            (std::vector<Json>{Json{{"phone", "999"}}, Json{{"name", "Aisha"}, {"email", "aisha@reef.mv"}}}));
  EXPECT_EQ(targets("/rest/v1/cloud_affiliates", "PATCH").at(0), "/rest/v1/cloud_affiliates?business_id=eq.b1&id=eq.a1");
  // An edit of a partner that is not there changes nothing and answers as if done.
  EXPECT_EQ(Json::parse(save("zz", R"({"phone":"1"})").value()), "zz");
  // The edit of "zz" must not have made a partner of that id.
  EXPECT_EQ(cloud_.rows("cloud_affiliates").size(), 2u);
}

TEST_F(MarketingCommands, AStandingIsCheckedExactlyAndBeforeTheConnectionWhenSetAlone) {
  cloud_.put_rows("cloud_affiliates", {Json{{"id", "a1"}, {"business_id", "b1"}, {"status", "pending"}}});
  using namespace std::chrono;
  // The clock stands still, so the approval's time can be compared as an exact text. With no
  // fraction of a second, none is written.
  ManualClock manual(sys_days{year{2026} / 5 / 1} + hours{9});
  ScopedClock use(manual);
  EXPECT_EQ(ok_json("set_affiliate_status", {{"id", "a1"}, {"status", "active"}}), Json(nullptr));
  EXPECT_EQ(ok_json("set_affiliate_status", {{"id", "a1"}, {"status", "paused"}}), Json(nullptr));
  // Pausing sends the standing alone. If it sent empty approval members too, the record of who
  // approved the partner and when would be lost.
  EXPECT_EQ(bodies("/rest/v1/cloud_affiliates", "PATCH"),
            (std::vector<Json>{Json{{"status", "active"}, {"approved_at", "2026-05-01T09:00:00+00:00"}, {"approved_by", user_}},
                               Json{{"status", "paused"}}}));
  const Json a1 = row_of("cloud_affiliates", "a1");
  EXPECT_EQ(a1["status"], "paused");
  EXPECT_EQ(a1["approved_at"], "2026-05-01T09:00:00+00:00");  // kept from the approval

  // A name and an e-mail that pass their checks, so that the standing is the one thing that can be
  // refused.
  const Json partner = Json::parse(R"({"name":"Aisha","email":"a@x.mv"})");
  EXPECT_EQ(error_of("save_affiliate", {{"input", {{"fields", partner}, {"status", "Active"}}}}),
            "That is not a partner's standing.");
  go_offline();
  // Offline, and still the sentence about the standing: this command checks the word before it
  // looks at the connection. The match is exact, so a capital letter or a space at the end is
  // enough to refuse it.
  EXPECT_EQ(error_of("set_affiliate_status", {{"id", "a1"}, {"status", "Active"}}), "That is not a partner's standing.");
  EXPECT_EQ(error_of("set_affiliate_status", {{"id", "a1"}, {"status", "active "}}), "That is not a partner's standing.");
  // A new partner's standing is looked at only after the connection.
  EXPECT_EQ(error_of("save_affiliate", {{"input", {{"fields", partner}, {"status", "Active"}}}}), kMarketingOffline);
  // The name, unlike the standing, is checked before the connection, also when saving a new
  // partner.
  EXPECT_EQ(error_of("save_affiliate", {{"input", {{"fields", {{"name", ""}}}}}}), "Give the partner a name.");
  // The two from the start of the test; no refused standing reached the cloud.
  EXPECT_EQ(cloud_.requests_to("/rest/v1/cloud_affiliates", "PATCH").size(), 2u);
}

TEST_F(MarketingCommands, TheProgrammeAndOnePartnerAreReadByTheirExactRequests) {
  using namespace std::chrono;
  // From this moment the two windows are reckoned: 30 days back is 1 May at 12:00, for one
  // partner's clicks, and 90 days back is 2 March at 12:00, for the whole programme.
  ManualClock manual(sys_days{year{2026} / 5 / 31} + hours{12});
  ScopedClock use(manual);
  cloud_.put_rows("cloud_affiliates", {Json{{"id", "a1"}, {"business_id", "b1"}, {"created_at", "2026-01-01"}},
                                       Json{{"id", "a9"}, {"business_id", "b2"}}});
  std::vector<Json> clicks;
  // More clicks than one answer of 1,000 rows holds, so a count made from the rows of a single
  // answer would be too low.
  for (int i = 0; i < 5003; ++i) {
    clicks.push_back(Json{{"id", "k" + std::to_string(i)}, {"business_id", "b1"}, {"affiliate_id", "a1"},
                          {"created_at", "2026-05-20T10:00:00+00:00"}});
  }
  // 1 April lies outside the 30 days but inside the 90, so this click is missing from the
  // partner's count and yet is read for the programme.
  clicks.push_back(Json{{"id", "old"}, {"business_id", "b1"}, {"affiliate_id", "a1"}, {"created_at", "2026-04-01T00:00:00+00:00"}});
  cloud_.put_rows("cloud_affiliate_clicks", clicks);
  std::vector<Json> orders;
  // Past the 1,000 rows as well, and the order of partner a9 added after them must not be counted.
  for (int i = 0; i < 1200; ++i) orders.push_back(Json{{"id", "o" + std::to_string(i)}, {"affiliate_id", "a1"}});
  orders.push_back(Json{{"id", "x"}, {"affiliate_id", "a9"}});
  cloud_.put_rows("cloud_affiliate_attributions", orders);
  // Laid out so that no single rule gives the right order: the primary code is the newest of the
  // three, and the oldest was put in last.
  cloud_.put_rows("cloud_affiliate_codes", {Json{{"id", "k2"}, {"affiliate_id", "a1"}, {"is_primary", false}, {"created_at", "2026-01-01"}},
                                            Json{{"id", "k1"}, {"affiliate_id", "a1"}, {"is_primary", true}, {"created_at", "2026-02-01"}},
                                            Json{{"id", "k3"}, {"affiliate_id", "a1"}, {"is_primary", false}, {"created_at", "2025-12-01"}}});

  const Json one = ok_json("affiliate", {{"id", "a1"}});
  EXPECT_EQ(one["clicks_30"], 5003);  // every click of the window, the April click outside it not counted
  EXPECT_EQ(one["orders"], 1200);     // counted by the cloud, past its 1000-row answers
  std::vector<std::string> codes;
  for (const auto& c : one["codes"]) codes.push_back(c["id"]);
  // The primary code first, then the others from the oldest on: December before January.
  EXPECT_EQ(codes, (std::vector<std::string>{"k1", "k3", "k2"}));
  const auto counts = cloud_.requests_to("/rest/v1/cloud_affiliate_clicks", "GET");
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0].target,
            "/rest/v1/cloud_affiliate_clicks?select=created_at&affiliate_id=eq.a1&created_at=gte.2026-05-01T12%3A00%3A00"
            "%2B00%3A00&limit=1");
  // The cloud is asked for the exact total beside a single row, so the count costs one short
  // answer however many clicks there are.
  EXPECT_EQ(counts[0].header("Prefer"), "count=exact");

  cloud_.clear_requests();
  EXPECT_EQ(ok_json("affiliate", {{"id", "a9"}}), Json(nullptr));
  // Partner a9 belongs to the other business. The first look finds nothing, and no codes, clicks
  // or orders are asked for after it.
  EXPECT_EQ(cloud_.requests().size(), 1u);

  cloud_.clear_requests();
  const Json programme = ok_json("affiliate_programme");
  // Partner a9 is left out here too.
  EXPECT_EQ(programme["affiliates"].size(), 1u);
  // 5,004 clicks are read, but the answer is cut to 2,000, so the page doesn't receive all that
  // was fetched.
  EXPECT_EQ(programme["clicks"].size(), 2000u);  // past the cloud's 1,000-row answers
  // The partners and the clicks are read by key, page after page; the newest commissions and
  // payouts fit one answer.
  std::vector<std::string> asked;
  // A later page asks for ids after the last one seen, "gt." and that id. Leaving those out keeps
  // the first request of each read, so the list below doesn't depend on the number of pages.
  for (const auto& r : cloud_.requests()) {
    if (r.param("id").starts_with("gt.")) continue;  // a later page of the read before it
    asked.push_back(r.target);
  }
  EXPECT_EQ(asked, (std::vector<std::string>{
                       "/rest/v1/cloud_affiliates?select=%2A&business_id=eq.b1&order=id.asc&limit=1000",
                       "/rest/v1/cloud_affiliate_commissions?select=%2A&business_id=eq.b1&order=created_at.desc&limit=500",
                       "/rest/v1/cloud_affiliate_payouts?select=%2A&business_id=eq.b1&order=created_at.desc&limit=200",
                       "/rest/v1/cloud_affiliate_clicks?select=id%2Caffiliate_id%2Ccreated_at&business_id=eq.b1&created_at="
                       "gte.2026-03-02T12%3A00%3A00%2B00%3A00&order=id.asc&limit=1000"}));
  const auto click_pages = cloud_.requests_to("/rest/v1/cloud_affiliate_clicks", "GET");
  // Five full pages of 1,000, one with the remaining 4, and an empty one. The read stops at an
  // empty page and not at a short one, so an answer the cloud cut short is not mistaken for the
  // end.
  ASSERT_EQ(click_pages.size(), 7u);  // 5,004 clicks of the window, then the empty page
  // The April click was read with the others, but as the oldest it falls to the cut at 2,000. By
  // id it sorts after the "k" clicks, so the cut must go by time and not by the order of reading.
  for (const auto& click : programme["clicks"]) EXPECT_NE(click["id"], "old");
}

// ---------------------------------------------------------------------------------------------
// Commissions and payouts

TEST_F(MarketingCommands, CommissionsAreApprovedByTheProcedureWithTheIdsInOrder) {
  // Keeps the last request outside the handler, so it can be compared after the command has
  // returned.
  FakeRequest seen;
  cloud_.on_rpc("approve_affiliate_commissions", [&](const FakeRequest& r) {
    seen = r;
    return FakeReply{200, Json{{"approved", 2}}};
  });
  EXPECT_EQ(ok_json("approve_affiliate_commissions", {{"ids", {"m2", "m1"}}}), (Json{{"approved", 2}}));
  // The ids go out as they were picked, m2 before m1, without sorting. The business is added by
  // the program and is not an argument of the command.
  EXPECT_EQ(seen.json(), Json::parse(R"({"p_business_id":"b1","p_commission_ids":["m2","m1"]})"));
  cloud_.on_rpc("approve_affiliate_commissions",
                [](const FakeRequest&) { return FakeReply{400, Json{{"message", "Commission m9 is not pending"}}}; });
  // A refusal by the procedure is shown in its own words, since it knows which commission was at
  // fault.
  EXPECT_EQ(error_of("approve_affiliate_commissions", {{"ids", {"m9"}}}), "Commission m9 is not pending");
  // The two calls above reached the procedure; with them cleared, the last line can show that none
  // of the refused ones did.
  cloud_.clear_requests();
  // An empty pick is refused online and offline with the same sentence, so it is checked before
  // the connection.
  EXPECT_EQ(error_of("approve_affiliate_commissions", {{"ids", Json::array()}}), "Pick the commissions to approve.");
  go_offline();
  EXPECT_EQ(error_of("approve_affiliate_commissions", {{"ids", Json::array()}}), "Pick the commissions to approve.");
  EXPECT_EQ(error_of("approve_affiliate_commissions", {{"ids", {"m1"}}}), kMarketingOffline);
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/rpc/").empty());
}

// A payout of 300 commissions whose answer was lost is read back in runs the address takes, each
// paged, and found; a retry whose look fails is not sent (it stays unknown), so the procedure
// runs once.
TEST_F(MarketingCommands, APayoutOfManyCommissionsIsReadBackWholeAndNeverSentTwice) {
  // The ids run from m1000 to m1299, all of one length. All are "approved" at first, so "paid" can
  // come from the procedure alone.
  std::vector<Json> commissions;
  Json ids = Json::array();
  for (int i = 0; i < 300; ++i) {
    const std::string id = "m" + std::to_string(1000 + i);
    ids.push_back(id);
    commissions.push_back(Json{{"id", id}, {"business_id", "b1"}, {"affiliate_id", "a1"}, {"status", "approved"}});
  }
  cloud_.put_rows("cloud_affiliate_commissions", commissions);
  int recorded = 0;
  // Stands in for the cloud's procedure: it marks the commissions asked for as paid and counts its
  // runs. The count is what the test is about, as a second run would mean a second payout. The
  // payout's id carries the number of the run.
  cloud_.on_rpc("record_affiliate_payout", [&](const FakeRequest& r) {
    const Json asked = r.json()["p_commission_ids"];
    cloud_.edit_rows("cloud_affiliate_commissions", [&](std::vector<Json>& rows) {
      for (auto& row : rows) {
        if (std::ranges::find(asked, row["id"]) != asked.end()) row["status"] = "paid";
      }
    });
    ++recorded;
    return FakeReply{200, Json{{"payout_id", "p" + std::to_string(recorded)}}};
  });
  const Json input = {{"affiliateId", "a1"}, {"commissionIds", ids}, {"bankAccountId", "acc1"}};
  // The wording must leave the outcome open. A plain failure would invite the user to pay again.
  const std::string lost = "The cloud did not confirm this. It may already be recorded: look before trying again.";

  // Lost, and the look after it fails: unknown. The retry's look fails too: not sent again.
  cloud_.drop_after_apply("/rest/v1/rpc/record_affiliate_payout", 1);
  // After the lost answer the program reads the commissions back to learn the outcome. This makes
  // that read fail too, so it has nothing left to judge by.
  cloud_.fail_next_of("GET", "/rest/v1/cloud_affiliate_commissions", 503, R"({"message":"busy"})");
  EXPECT_EQ(error_of("record_affiliate_payout", {{"input", input}}), lost);
  // The retry looks before it sends. With the look failing again it can't know whether the payout
  // was made, and must not send on a guess.
  cloud_.fail_next_of("GET", "/rest/v1/cloud_affiliate_commissions", 503, R"({"message":"busy"})");
  EXPECT_EQ(error_of("record_affiliate_payout", {{"input", input}}), lost);
  // One run after two calls, though the user was told twice that the outcome is unknown.
  EXPECT_EQ(recorded, 1);
  // The next retry reads all 300 paid: the payout is done, answered by their rows.
  cloud_.clear_requests();
  const Json done = ok_json("record_affiliate_payout", {{"input", input}});
  EXPECT_EQ(recorded, 1);
  // The answer has the commissions' rows and not the procedure's reply, which was lost on the
  // first call. All 300 must be there; a read that stopped after its first run of ids would bring
  // fewer.
  ASSERT_EQ(done["commissions"].size(), 300u);
  // The ids stand in the address itself, which grows with each one. This bound holds for every
  // look, so the ids have to be shared out over several when there are too many for one.
  for (const auto& look : cloud_.requests_to("/rest/v1/cloud_affiliate_commissions", "GET")) {
    EXPECT_LT(look.target.size(), 6000u);
  }
}

TEST_F(MarketingCommands, APayoutIsCheckedThenSentWithItsDefaults) {
  using namespace std::chrono;
  // The time has 1,500 microseconds, which must arrive as ".001500": six digits here, where an
  // even number of milliseconds gave three in the partner's stamp.
  ManualClock manual(sys_days{year{2026} / 6 / 2} + hours{7} + microseconds{1500});
  ScopedClock use(manual);
  std::vector<Json> sent;
  cloud_.on_rpc("record_affiliate_payout", [&](const FakeRequest& r) {
    sent.push_back(r.json());
    return FakeReply{200, Json{{"payout_id", "p1"}}};
  });
  // The smallest complete payout. The spaces around the account's id are there on purpose, see the
  // first body below.
  const Json base = Json::parse(R"({"affiliateId":"a1","commissionIds":["m1","m2"],"bankAccountId":" acc1 "})");
  // Lays the extra members over a copy of the base, so a case can replace a member as well as add
  // one, and the base stays the same for the next.
  auto with = [&](const char* extra) {
    Json in = base;
    in.update(Json::parse(extra));
    return in;
  };
  // The reference is trimmed and notes of spaces alone become null. The account's id is sent with
  // its spaces: they are ignored when checking that one was chosen, but the value is left alone.
  EXPECT_EQ(ok_json("record_affiliate_payout", {{"input", with(R"({"reference":"  TRX-1 ","notes":"   "})")}}),
            (Json{{"payout_id", "p1"}}));
  EXPECT_EQ(sent.back(), Json::parse(R"({"p_business_id":"b1","p_affiliate_id":"a1","p_commission_ids":["m1","m2"],
      "p_bank_account_id":" acc1 ","p_method":"bank_transfer","p_reference":"TRX-1","p_notes":null,
      "p_paid_at":"2026-06-02T07:00:00.001500+00:00"})"));

  // A null method or time counts as not given and takes the default, a bank transfer and the
  // present moment. An empty time is a value and is sent as "", so the two must not be treated
  // alike. An empty partner is not refused here either.
  const struct {
    const char* extra;
    const char* method;
    Json paid_at;
  } sends[] = {
      {R"({"method":null,"paidAt":null})", "bank_transfer", "2026-06-02T07:00:00.001500+00:00"},
      {R"({"method":"cash","paidAt":""})", "cash", ""},
      {R"({"method":"wallet","paidAt":"2026-06-01"})", "wallet", "2026-06-01"},
      {R"({"method":"other","affiliateId":""})", "other", "2026-06-02T07:00:00.001500+00:00"},
  };
  for (const auto& s : sends) {
    ASSERT_TRUE(call("record_affiliate_payout", {{"input", with(s.extra)}}).has_value()) << s.extra;
    EXPECT_EQ(sent.back()["p_method"], s.method) << s.extra;
    EXPECT_EQ(sent.back()["p_paid_at"], s.paid_at) << s.extra;
    // Without a reference the member is still sent, as null, so the procedure gets all its
    // arguments.
    EXPECT_EQ(sent.back()["p_reference"], nullptr) << s.extra;
  }
  EXPECT_EQ(sent.back()["p_affiliate_id"], "");

  go_offline();
  // The first case is wrong in two ways, and the commissions are named before the account. The
  // method must match in case, and an empty one is refused where null would take the default. The
  // last case has nothing wrong and so gets as far as the connection.
  const struct {
    const char* extra;
    const char* refusal;
  } refusals[] = {
      {R"({"commissionIds":[],"bankAccountId":""})", "Pick the commissions this pays."},
      {R"({"bankAccountId":"   "})", "Choose the account it was paid from."},
      {R"({"method":"Cash"})", "That is not a way of paying out."},
      {R"({"method":""})", "That is not a way of paying out."},
      {R"({"method":"cheque"})", "That is not a way of paying out."},
      {R"({"method":"cash"})", kMarketingOffline},
  };
  for (const auto& r : refusals) EXPECT_EQ(error_of("record_affiliate_payout", {{"input", with(r.extra)}}), r.refusal) << r.extra;
  // The first payout and the four of the table; none of the refused ones was sent.
  EXPECT_EQ(sent.size(), 5u);
  // A missing account is not the same as a blank one: it is refused while the arguments are read,
  // with a sentence for the caller and not for the user, and that comes before the look at the
  // connection.
  EXPECT_EQ(error_of("record_affiliate_payout", {{"input", Json::parse(R"({"affiliateId":"a1","commissionIds":["m1"]})")}}),
            "invalid args `input` for command `record_affiliate_payout`: missing field `bankAccountId`");
}

}  // namespace
}  // namespace pos::test
