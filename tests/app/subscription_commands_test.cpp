// Customer subscriptions against FakeCloud: the business's rules behind the setup gate, creating
// one with its plan terms brought into bounds, the products sold by subscription, the list and one
// subscription with its cycles and history, and the changes, each by the exact requests it makes
// (and those it must not make).
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/country/country_defaults.hpp"
#include "core/util/clock.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

// The gate tests compare these sentences in full. This one and the next differ only in what is
// refused, "this till's setup" or "subscriptions", so the sentence a command returns tells which
// of the two rights was looked at.
constexpr const char* kSetupRole =
    "Your role does not have access to this till's setup. Ask the business owner to allow it on the web app "
    "(Settings \u2192 Team).";
constexpr const char* kSubscriptionsRole =
    "Your role does not have access to subscriptions. Ask the business owner to allow it on the web app "
    "(Settings \u2192 Team).";
constexpr const char* kOffline = "This needs an internet connection.";
// Both paths are matched as prefixes of the recorded requests. A query string after them still
// counts, so "no request to kRules" covers reads as well as saves.
constexpr const char* kRules = "/rest/v1/cloud_subscription_settings";
constexpr const char* kCreate = "/rest/v1/rpc/subscription_create";

// Runs the subscription commands through the app against two stores. put_row and permission_row
// fill this till's own database (business, customers, rights), while cloud_ holds what only the
// cloud knows (rules, products, subscriptions, cycles, events). A test arranges both, calls a
// command through ok_json or error_of, then reads back the requests cloud_ recorded and the full
// rounds sync_ counted. Requests add up until clear_requests, so a test that counts them per case
// clears them before each one.
class SubscriptionCommands : public AppTest {
 protected:
  // The base SetUp comes first because cloud_, app_ and sync_ belong to it. The business gets the
  // currency MVR here, which is the value a plan without a currency is later expected to carry.
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    put_row("businesses", {{"id", "b1"}, {"name", "Coral"}, {"currency", "MVR"}});
    // Subscribers of the business, one with blanks in its id (ids go as given).
    for (const char* id : {"c1", " c1 "}) put_row("cloud_customers", {{"id", id}, {"business_id", "b1"}, {"name", "Aisha"}});
    // The tables exist but start empty, so a read before any save gets an empty answer and not a
    // failure of the fake.
    for (auto t : {"cloud_subscription_settings", "cloud_products", "cloud_subscriptions", "cloud_subscription_invoices",
                   "cloud_subscription_events", "cloud_invoices"}) {
      cloud_.put_rows(t, {});
    }
    // Lets the fake answer a cycle's embedded `invoice:cloud_invoices(...)` by matching invoice_id
    // to the invoice's id. A cycle whose invoice_id matches no row comes back with a null invoice.
    cloud_.relate("cloud_subscription_invoices", "cloud_invoices", "invoice_id", "id", true);
    // Each procedure answers as scripted in `answers` and keeps what it was sent.
    for (auto name : {"subscription_create", "subscription_change_plan", "subscription_pause", "subscription_resume",
                      "subscription_keep", "subscription_cancel"}) {
      // A null answer is enough for the steps, which do not use what the procedure returns.
      answers[name] = FakeReply{200, Json(nullptr)};
      // The answer is looked up when the request arrives, not here, so a test can replace
      // answers[name] after SetUp and the next call sees it. The handler holds its own copy of the
      // name because it runs long after this loop. at() makes an unscripted name fail loudly where
      // [] would add an empty reply.
      cloud_.on_rpc(name, [this, n = std::string(name)](const FakeRequest&) { return answers.at(n); });
    }
    // Creating needs a text as its answer, so the null set by the loop would make each
    // create_subscription fail.
    answers["subscription_create"] = FakeReply{200, Json("sub-new")};
  }

  // The role's member row with `area` switched off.
  void deny(const std::string& area) {
    // The signed-in user stops being the owner and takes the role that the permission row below is
    // written for. Without this change the row would speak of a role the user does not have.
    member("b1", user_, "cashier");
    permission_row("deny-" + area, "b1", "cashier", area, false);
  }
  // Back to the owner of the open business, online, with nothing asked yet.
  void reset_access() {
    // Undoes what an earlier case of the same test arranged: a closed business, the cashier role,
    // permission rows and the lost connection. The fixture is built once per test, not per case,
    // so a case without this call would inherit the last one's state.
    open_business("b1");
    member("b1", user_, "owner");
    {
      // The guard has its own block so that the store is released before the next command needs
      // it. A failed ASSERT here leaves this helper only; the calling test goes on.
      auto guard = lock_db(*app_->store);
      ASSERT_TRUE(guard->execute_batch("DELETE FROM business_role_permissions").has_value());
    }
    sync_->online = true;
    sync_->probe_finds_cloud = true;
  }
  // Both flags go down together: the present state says offline, and a probe made to check it
  // finds no cloud either.
  void go_offline() {
    sync_->online = false;
    sync_->probe_finds_cloud = false;
  }
  // Whole targets with their query strings, in the order they were sent. The prefix may cover
  // several tables: "/rest/v1/cloud_subscription" matches the subscriptions, their cycles and
  // their events.
  std::vector<std::string> targets(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& r : cloud_.requests_to(prefix)) out.push_back(r.target);
    return out;
  }
  // The body of the only call of a procedure.
  Json sent_to(const std::string& procedure) const {
    // The count is an EXPECT because an ASSERT cannot be used in a function that returns a value.
    // When nothing was sent, the empty check keeps back() off an empty list and the caller gets a
    // null to compare.
    const auto calls = cloud_.requests_to("/rest/v1/rpc/" + procedure);
    EXPECT_EQ(calls.size(), 1u) << procedure;
    return calls.empty() ? Json() : calls.back().json();
  }
  // Counts by the path all procedures share, so a call to the wrong procedure shows up as well.
  std::size_t procedure_calls() const { return cloud_.requests_to("/rest/v1/rpc/").size(); }
  // Adds to the rows already there, so two calls give two subscriptions. The id is repeated in the
  // plan name, which lets a test see whose row it got.
  void subscription_row(const std::string& id, const std::string& business, const std::string& created) {
    cloud_.put_rows("cloud_subscriptions", {Json{{"id", id},
                                                 {"business_id", business},
                                                 {"plan_name", "Gold " + id},
                                                 {"status", "active"},
                                                 {"created_at", created}}});
  }

  // An entry stays in force for later calls until a test replaces it, so cases that depend on an
  // answer set it right before the command.
  std::map<std::string, FakeReply> answers;
};

// ---------------------------------------------------------------------------------------------
// The business's rules

TEST_F(SubscriptionCommands, RulesReadAsTheCloudHoldsThemAndNullBeforeAnySave) {
  // With no row for the business the answer is null and not a set of defaults, so the page can
  // tell "never saved" from "saved with the usual values".
  EXPECT_EQ(ok_json("subscription_settings"), Json(nullptr));
  // One request, with exactly the six rule columns and the filter on the open business. updated_at
  // is not asked for, which is why the stored row further down has it and the answer does not.
  EXPECT_EQ(targets(kRules),
            std::vector<std::string>{"/rest/v1/cloud_subscription_settings?select=invoice_days_before%2Cgrace_days%2C"
                                     "cancel_after_days%2Cemail_invoices%2Cportal_allow_cancel%2Cportal_allow_pause"
                                     "&business_id=eq.b1&limit=1"});

  // Stored values come back as they are, with no default filled in and no other business's row.
  cloud_.put_rows("cloud_subscription_settings",
                  {Json{{"business_id", "b2"}, {"invoice_days_before", 1}, {"grace_days", 1}},
                   Json{{"business_id", "b1"}, {"invoice_days_before", 14}, {"grace_days", 2}, {"cancel_after_days", nullptr},
                        {"email_invoices", false}, {"portal_allow_cancel", true}, {"portal_allow_pause", true},
                        {"updated_at", "2026-01-01T00:00:00+00:00"}}});
  // If the business filter were lost, the b2 row that comes first would show here with 1 and 1 in
  // place of 14 and 2.
  EXPECT_EQ(ok_json("subscription_settings"),
            Json::parse(R"({"invoice_days_before":14,"grace_days":2,"cancel_after_days":null,"email_invoices":false,
                            "portal_allow_cancel":true,"portal_allow_pause":true})"));
}

TEST_F(SubscriptionCommands, SavingBoundsOrDefaultsEveryColumnAndRefusesCancellationWithinGrace) {
  // The clock stands at 10:20:30.250 UTC on 5 March 2026, so updated_at can be compared as an
  // exact text, milliseconds included. The scoped clock is declared after it and therefore goes
  // away before it.
  ManualClock at(std::chrono::sys_days(std::chrono::year(2026) / 3 / 5) + std::chrono::hours(10) +
                 std::chrono::minutes(20) + std::chrono::seconds(30) + std::chrono::milliseconds(250));
  ScopedClock scoped(at);
  // A null `stored` means the save has to be refused. Otherwise it is a JSON list whose six places
  // are the columns in the order given below.
  struct Case {
    const char* settings;  // the JSON text the page sends
    const char* stored;    // [invoice, grace, cancel, email, cancel on page, pause on page], or the refusal
  };
  // Whole numbers are brought into range: invoice days 0 to 60, grace 0 to 60, cancellation 1 to
  // 365. Anything else falls back to 7, 3 and null. 10.0 and 1e1 are floating point in JSON, so
  // they count as absent. 9223372036854775808 is one past the largest signed 64-bit value and
  // gives 7, while -9223372036854775808 still fits and is raised to 0. The switches take only true
  // or false; "false" and 0 leave the default. Settings that are not an object at all give every
  // default.
  const Case cases[] = {
      {"{}", "[7, 3, null, true, true, false]"},
      {"null", "[7, 3, null, true, true, false]"},
      {"[1, 2, 3]", "[7, 3, null, true, true, false]"},
      {"\"grace_days=1\"", "[7, 3, null, true, true, false]"},
      {R"({"grace_days":3,"cancel_after_days":3})", nullptr},
      {R"({"grace_days":3,"cancel_after_days":4})", "[7, 3, 4, true, true, false]"},
      {R"({"cancel_after_days":0})", nullptr},
      // The check judges the pair as stored: a missing grace is stored as 3, so 3 is within it;
      // grace 100 is stored as 60, so 80 is past it.
      {R"({"cancel_after_days":3})", nullptr},
      {R"({"cancel_after_days":4})", "[7, 3, 4, true, true, false]"},
      {R"({"grace_days":-5,"cancel_after_days":0})", "[7, 0, 1, true, true, false]"},
      {R"({"grace_days":100,"cancel_after_days":80})", "[7, 60, 80, true, true, false]"},
      {R"({"grace_days":10,"cancel_after_days":500})", "[7, 10, 365, true, true, false]"},
      {R"({"invoice_days_before":90})", "[60, 3, null, true, true, false]"},
      {R"({"invoice_days_before":-2})", "[0, 3, null, true, true, false]"},
      {R"({"invoice_days_before":10.0})", "[7, 3, null, true, true, false]"},
      {R"({"invoice_days_before":1e1})", "[7, 3, null, true, true, false]"},
      {R"({"invoice_days_before":"10"})", "[7, 3, null, true, true, false]"},
      {R"({"invoice_days_before":9223372036854775808})", "[7, 3, null, true, true, false]"},
      {R"({"grace_days":-9223372036854775808})", "[7, 0, null, true, true, false]"},
      {R"({"cancel_after_days":2.5})", "[7, 3, null, true, true, false]"},
      {R"({"grace_days":null,"cancel_after_days":"1"})", "[7, 3, null, true, true, false]"},
      {R"({"email_invoices":"false"})", "[7, 3, null, true, true, false]"},
      {R"({"email_invoices":0})", "[7, 3, null, true, true, false]"},
      {R"({"portal_allow_pause":"true"})", "[7, 3, null, true, true, false]"},
      {R"({"email_invoices":false,"portal_allow_cancel":false,"portal_allow_pause":true,"other":1})",
       "[7, 3, null, false, false, true]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    cloud_.clear_requests();
    // The table is emptied so that each case starts as a first save. This goes through edit_rows
    // because put_rows with an empty list would leave the rows that are there.
    cloud_.edit_rows("cloud_subscription_settings", [](std::vector<Json>& rows) { rows.clear(); });
    const Json settings = Json::parse(c.settings);
    // For example, cancellation 0 is raised to 1 and then compared with the default grace of 3; 1
    // is not past 3, so it is refused. With grace -5, stored as 0, the same 1 is past it and the
    // save goes through.
    if (!c.stored) {
      EXPECT_EQ(error_of("save_subscription_settings", {{"settings", settings}}),
                "It has to be past due for at least a day before it is cancelled.");
      // The refusal comes before the cloud is asked anything, reads included.
      EXPECT_TRUE(cloud_.requests_to(kRules).empty());
      continue;
    }
    EXPECT_EQ(ok_json("save_subscription_settings", {{"settings", settings}}), Json(nullptr));
    const auto sent = cloud_.requests_to(kRules, "POST");
    ASSERT_EQ(sent.size(), 1u);
    // The conflict column and the Prefer header together make this an upsert: the first save
    // inserts the business's row and later ones update it. Without them a second save would
    // collide with the row or add another.
    EXPECT_EQ(sent[0].target, "/rest/v1/cloud_subscription_settings?on_conflict=business_id");
    EXPECT_EQ(sent[0].header("Prefer"), "resolution=merge-duplicates");
    const Json want = Json::parse(c.stored);
    const Json body = sent[0].json();
    // The body is compared whole, so a key the page sent that is not a rule, such as "other", must
    // not reach the cloud.
    EXPECT_EQ(body, (Json{{"business_id", "b1"},
                          {"invoice_days_before", want[0]},
                          {"grace_days", want[1]},
                          {"cancel_after_days", want[2]},
                          {"email_invoices", want[3]},
                          {"portal_allow_cancel", want[4]},
                          {"portal_allow_pause", want[5]},
                          {"updated_at", "2026-03-05T10:20:30.250+00:00"}}));
  }
}

// A save is a full replacement, not a patch. Only grace_days is sent, so 20 invoice days go back
// to 7, the cancellation after 30 days goes back to null, and the three switches return to their
// defaults. A page that wants to keep a value has to send it again.
TEST_F(SubscriptionCommands, ASaveRewritesTheColumnsItWasNotGiven) {
  cloud_.put_rows("cloud_subscription_settings",
                  {Json{{"business_id", "b1"}, {"invoice_days_before", 20}, {"grace_days", 9}, {"cancel_after_days", 30},
                        {"email_invoices", false}, {"portal_allow_cancel", false}, {"portal_allow_pause", true}}});
  EXPECT_EQ(ok_json("save_subscription_settings", {{"settings", {{"grace_days", 5}}}}), Json(nullptr));
  EXPECT_EQ(ok_json("subscription_settings"),
            Json::parse(R"({"invoice_days_before":7,"grace_days":5,"cancel_after_days":null,"email_invoices":true,
                            "portal_allow_cancel":true,"portal_allow_pause":false})"));
  // Still one row: the save updated the stored one in place.
  EXPECT_EQ(cloud_.rows("cloud_subscription_settings").size(), 1u);
}

TEST_F(SubscriptionCommands, TheSetupGateRefusesBeforeAnyRequest) {
  // Cancelling after 1 day with a grace of 3 would be refused by the value check too. Getting the
  // gate's sentence in its place shows that role, business and connection are judged before the
  // value.
  const Json refused_value = {{"settings", {{"grace_days", 3}, {"cancel_after_days", 1}}}};
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* sentence;
  };
  const Case cases[] = {
      {"a role without setup, even for a value the check refuses", [this] { deny("settings"); },
       kSetupRole},
      {"the same role offline",
       [this] {
         deny("settings");
         go_offline();
       },
       kSetupRole},
      {"a role without subscriptions keeps its setup right",
       [this] {
         // Settings are allowed by a row of their own, so the case does not hang on what a cashier
         // may do by default. The user gets as far as the missing connection, which shows that
         // this gate looks at the settings right and not at the subscriptions one.
         deny("subscriptions");
         permission_row("allow-settings", "b1", "cashier", "settings", true);
         go_offline();
       },
       kOffline},
      {"no business open, offline too",
       [this] {
         // Closing the business and the connection together shows which is reported first: the
         // missing business.
         app_->set_business_id(std::nullopt);
         go_offline();
       },
       "No business is open."},
      {"offline", [this] { go_offline(); }, kOffline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The order matters: access is reset, then the case takes something away, and the requests are
    // cleared last so that nothing from either step is counted.
    reset_access();
    c.arrange();
    cloud_.clear_requests();
    EXPECT_EQ(error_of("save_subscription_settings", refused_value), c.sentence);
    EXPECT_EQ(error_of("save_subscription_settings", {{"settings", Json::object()}}), c.sentence);
    EXPECT_EQ(error_of("subscription_settings"), c.sentence);
    // Looks at every request, not just those for the rules, so a gate that asked the cloud about
    // the role would fail here.
    EXPECT_TRUE(cloud_.requests().empty());
  }
}

// ---------------------------------------------------------------------------------------------
// Creating a subscription

TEST_F(SubscriptionCommands, ThePlanIsBroughtIntoBoundsAndTheBusinessCurrencyFillsABlankOne) {
  // The fields a plan cannot do without, apart from the customer, who is needed too. Everything
  // else a case leaves out has to be filled in by the command.
  const Json base = {{"customerId", "c1"}, {"planName", "Gold"}, {"billingInterval", "month"}, {"price", 250}};
  struct Case {
    const char* input;  // merged over `base`
    const char* plan;   // keys of p_plan that must hold these values
  };
  // Counts are held in range: 37 intervals become 36, and 0 or -4 become 1. A quantity of 0 or
  // less becomes 1, but 0.5 stays, so 1 is a replacement and not a lower bound. tax_inclusive
  // holds only with a rate above 0. Names, notes and currency lose the blanks around them, Unicode
  // ones too, but keep those inside; the interval goes as given. The price is not bounded, so
  // -19.99 passes. Json treats 1 and 1.0 as equal, so the number's form is not tested.
  const Case cases[] = {
      {"{}", R"({"plan_name":"Gold","billing_interval":"month","interval_count":1,"price":250,"quantity":1.0,
                 "setup_fee":0.0,"currency":"MVR","tax_rate":0.0,"tax_inclusive":false,"trial_days":0,"min_cycles":0,
                 "notes":null})"},
      {R"({"intervalCount":0})", R"({"interval_count":1})"},
      {R"({"intervalCount":-4})", R"({"interval_count":1})"},
      {R"({"intervalCount":37})", R"({"interval_count":36})"},
      {R"({"intervalCount":12})", R"({"interval_count":12})"},
      {R"({"quantity":0})", R"({"quantity":1.0})"},
      {R"({"quantity":-2})", R"({"quantity":1.0})"},
      {R"({"quantity":0.5})", R"({"quantity":0.5})"},
      {R"({"setupFee":-10})", R"({"setup_fee":0.0})"},
      {R"({"setupFee":12.5})", R"({"setup_fee":12.5})"},
      {R"({"taxRate":-5,"taxInclusive":true})", R"({"tax_rate":0.0,"tax_inclusive":false})"},
      {R"({"taxInclusive":true})", R"({"tax_rate":0.0,"tax_inclusive":false})"},
      {R"({"taxRate":8,"taxInclusive":true})", R"({"tax_rate":8.0,"tax_inclusive":true})"},
      {R"({"taxRate":8})", R"({"tax_rate":8.0,"tax_inclusive":false})"},
      {R"({"trialDays":-3,"minCycles":-1})", R"({"trial_days":0,"min_cycles":0})"},
      {R"({"trialDays":14,"minCycles":3})", R"({"trial_days":14,"min_cycles":3})"},
      {R"({"planName":"  Gold\u00a0plan \t"})", R"({"plan_name":"Gold\u00a0plan"})"},
      {R"({"billingInterval":" month"})", R"({"billing_interval":" month"})"},
      {R"({"currency":"   "})", R"({"currency":"MVR"})"},
      {R"({"currency":null})", R"({"currency":"MVR"})"},
      {R"({"currency":" usd "})", R"({"currency":"usd"})"},
      {R"({"notes":"  \u3000 "})", R"({"notes":null})"},
      {R"({"notes":" paid by card "})", R"({"notes":"paid by card"})"},
      {R"({"price":0})", R"({"price":0})"},
      {R"({"price":-19.99})", R"({"price":-19.99})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    cloud_.clear_requests();
    Json input = base;
    // update replaces whole keys in a fresh copy of the base, so cases do not build on each other.
    // A null in the case is really sent as null: {"currency":null} tests a given null, while "{}"
    // tests an absent key.
    input.update(Json::parse(c.input));
    EXPECT_EQ(ok_json("create_subscription", {{"input", input}}), Json("sub-new"));
    const Json sent = sent_to("subscription_create");
    ASSERT_TRUE(sent.contains("p_plan")) << sent.dump();
    // The case with nothing added checks the entire plan and all arguments. p_plan is compared
    // with itself in the second check because the line above has already judged it.
    if (std::string_view(c.input) == "{}") {
      EXPECT_EQ(sent["p_plan"], Json::parse(c.plan));
      EXPECT_EQ(sent, (Json{{"p_business_id", "b1"},
                            {"p_customer_id", "c1"},
                            {"p_product_id", nullptr},
                            {"p_plan", sent["p_plan"]},
                            {"p_start", nullptr}}));
      continue;
    }
    const Json want = Json::parse(c.plan);
    for (const auto& [key, value] : want.items()) EXPECT_EQ(sent["p_plan"][key], value) << key;
    // The other cases name only the keys they are about. The count of twelve catches a key that
    // was added or dropped beside them.
    EXPECT_EQ(sent["p_plan"].size(), 12u);
  }
}

// Ids and the start date are neither trimmed nor parsed: " p1 " and " 2026-04-01" arrive with
// their blanks. Only an empty text turns into null. The customer " c1 " gets through because SetUp
// stored one with exactly that id.
TEST_F(SubscriptionCommands, IdsAndTheStartGoAsGivenAndEmptyOnesAsNull) {
  struct Case {
    const char* input;
    const char* args;  // the members of the procedure's arguments beside p_plan
  };
  const Case cases[] = {
      {R"({"customerId":"c1","productId":"","start":""})",
       R"({"p_business_id":"b1","p_customer_id":"c1","p_product_id":null,"p_start":null})"},
      {R"({"customerId":" c1 ","productId":" p1 ","start":" 2026-04-01"})",
       R"({"p_business_id":"b1","p_customer_id":" c1 ","p_product_id":" p1 ","p_start":" 2026-04-01"})"},
      {R"({"customerId":"c1","productId":null,"start":null})",
       R"({"p_business_id":"b1","p_customer_id":"c1","p_product_id":null,"p_start":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    cloud_.clear_requests();
    Json input = {{"planName", "Gold"}, {"billingInterval", "month"}, {"price", 10}};
    input.update(Json::parse(c.input));
    ok_json("create_subscription", {{"input", input}});
    Json sent = sent_to("subscription_create");
    // The plan is tested elsewhere. With it removed, the remaining arguments are compared whole,
    // so an extra one would show.
    sent.erase("p_plan");
    EXPECT_EQ(sent, Json::parse(c.args));
  }
}

// The input names no currency, so the business row decides. A missing column, a number or a
// missing row leads to default_currency(). An empty text is still a text, so it goes out as "" and
// the default does not step in.
TEST_F(SubscriptionCommands, WithoutATextCurrencyOnTheBusinessRowTheDefaultCurrencyIsUsed) {
  const Json input = {{"customerId", "c1"}, {"planName", "Gold"}, {"billingInterval", "month"}, {"price", 10}};
  struct Case {
    const char* what;
    Json row;  // null: no business row at all
    std::string currency;
  };
  const Case cases[] = {
      {"no currency", Json{{"id", "b1"}, {"name", "Coral"}}, default_currency()},
      {"a number", Json{{"id", "b1"}, {"currency", 462}}, default_currency()},
      {"an empty text", Json{{"id", "b1"}, {"currency", ""}}, ""},
      {"no row", Json(nullptr), default_currency()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cloud_.clear_requests();
    {
      auto guard = lock_db(*app_->store);
      // SetUp's row with MVR has to go first, or the "no row" case would still find it. Only the
      // row is removed; b1 stays the open business.
      ASSERT_TRUE(guard->execute_batch("DELETE FROM businesses").has_value());
    }
    if (!c.row.is_null()) put_row("businesses", c.row);
    ok_json("create_subscription", {{"input", input}});
    EXPECT_EQ(sent_to("subscription_create")["p_plan"]["currency"], c.currency);
  }
}

TEST_F(SubscriptionCommands, OnlyAStringAnswerIsTheNewSubscription) {
  const Json input = {{"customerId", "c1"}, {"planName", "Gold"}, {"billingInterval", "month"}, {"price", 10}};
  struct Case {
    FakeReply reply;
    // An optional keeps "the id is an empty text" apart from "there is no id": the second case
    // succeeds with "", the ones below it fail.
    std::optional<std::string> id;  // none: the command fails with the sentence below
    std::string sentence;
  };
  // An object with an id or a list holding one is not searched for it; any answer that is not a
  // text gives the same sentence. When the cloud itself refuses, its own message is passed on
  // instead.
  const Case cases[] = {
      {FakeReply{200, Json("6f1c2a")}, "6f1c2a", ""},
      {FakeReply{200, Json("")}, "", ""},
      {FakeReply{200, Json{{"id", "6f1c2a"}}}, std::nullopt, "The cloud did not hand back the new subscription."},
      {FakeReply{200, Json::array({"6f1c2a"})}, std::nullopt, "The cloud did not hand back the new subscription."},
      {FakeReply{200, Json(42)}, std::nullopt, "The cloud did not hand back the new subscription."},
      {FakeReply{200, Json(nullptr)}, std::nullopt, "The cloud did not hand back the new subscription."},
      {FakeReply{400, Json{{"message", "That customer is not in this business"}}}, std::nullopt,
       "That customer is not in this business"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body.dump());
    answers["subscription_create"] = c.reply;
    if (c.id) {
      EXPECT_EQ(ok_json("create_subscription", {{"input", input}}), Json(*c.id));
    } else {
      EXPECT_EQ(error_of("create_subscription", {{"input", input}}), c.sentence);
    }
  }
}

TEST_F(SubscriptionCommands, OnlyACustomerOfTheOpenBusinessIsSent) {
  // This customer is in the till's database but belongs to b2, so being found by id is not enough.
  // An unknown id and an empty one end in the same sentence.
  put_row("cloud_customers", {{"id", "c-far"}, {"business_id", "b2"}, {"name", "Other shop's"}});
  for (const char* id : {"c-far", "c-unknown", ""}) {
    SCOPED_TRACE(id);
    cloud_.clear_requests();
    EXPECT_EQ(error_of("create_subscription",
                       {{"input", {{"customerId", id}, {"planName", "Gold"}, {"billingInterval", "month"}, {"price", 10}}}}),
              "Pick the customer first.");
    // The customer is judged from the till's own data, before any table or procedure of the cloud
    // is asked.
    EXPECT_TRUE(cloud_.requests_to("/rest/v1/").empty());
  }
}

// The hosted service makes the row, then the connection breaks: the subscription is made once and
// its id handed back; with the read after it cut too, the user is told to look first.
TEST_F(SubscriptionCommands, ALostAnswerMakesOneSubscription) {
  // Replaces the scripted answer with one that really adds a row, since the command's recovery
  // depends on finding it. Ids follow the number of rows: sub-1 for the first, sub-2 for the
  // second. The row carries the business and customer it was asked for, so a later read can
  // recognise it.
  cloud_.on_rpc("subscription_create", [this](const FakeRequest& r) {
    const std::string id = "sub-" + std::to_string(cloud_.rows("cloud_subscriptions").size() + 1);
    cloud_.put_rows("cloud_subscriptions", {Json{{"id", id}, {"business_id", r.json()["p_business_id"]},
                                                 {"customer_id", r.json()["p_customer_id"]}, {"status", "active"}}});
    return FakeReply{200, Json(id)};
  });
  const Json input = {{"customerId", "c1"}, {"planName", "Gold"}, {"billingInterval", "month"}, {"price", 10}};
  // The procedure runs and then its answer is lost. The command has to read the subscriptions
  // again to learn the id, and must not call the procedure a second time.
  cloud_.drop_after_apply(kCreate);
  EXPECT_EQ(ok_json("create_subscription", {{"input", input}}), Json("sub-1"));
  EXPECT_EQ(cloud_.rows("cloud_subscriptions").size(), 1u);

  cloud_.drop_after_apply(kCreate);
  // The last two numbers are one failure after one request let through. The read before the call
  // passes and the read after the lost answer fails, so the command cannot know that sub-2 was
  // made.
  cloud_.fail_next("/rest/v1/cloud_subscriptions", 503, R"({"code":"XX000","message":"busy"})", 1, 1);
  EXPECT_EQ(error_of("create_subscription", {{"input", input}}),
            "The cloud did not confirm this. It may already be recorded: look before trying again.");
  EXPECT_EQ(cloud_.rows("cloud_subscriptions").size(), 2u);
  // The retry that answer invites finds the subscription that attempt made: none is billed twice.
  EXPECT_EQ(ok_json("create_subscription", {{"input", input}}), Json("sub-2"));
  // Still two rows: the retry handed back sub-2 without making another. sub-1 was not taken for
  // it, although it has the same customer.
  EXPECT_EQ(cloud_.rows("cloud_subscriptions").size(), 2u);

  // Refused before it was applied: the cloud's failure, and a retry makes the one subscription.
  cloud_.fail_next(kCreate, 503, R"({"code":"XX000","message":"try again later"})");
  EXPECT_EQ(error_of("create_subscription", {{"input", input}}), "try again later");
  EXPECT_EQ(ok_json("create_subscription", {{"input", input}}), Json("sub-3"));
  EXPECT_EQ(cloud_.rows("cloud_subscriptions").size(), 3u);
}

TEST_F(SubscriptionCommands, ABadInputIsRefusedByTheReaderBeforeAnyGate) {
  // The role is refused and the connection is gone, so either gate would answer with its own
  // sentence if it ran first. Seeing the reader's message shows that the input is parsed before
  // both.
  deny("subscriptions");
  go_offline();
  struct Case {
    const char* input;
    const char* reason;
  };
  // An absent optional field and a null one are not the same here: a plan without a quantity gets
  // 1, but "quantity":null is refused. 1e1 is read as floating point and so reported as `10.0`,
  // even though its value is whole.
  const Case cases[] = {
      {R"({"customerId":"c1","planName":"Gold","billingInterval":"month","price":10,"intervalCount":2.5})",
       "invalid type: floating point `2.5`, expected i64"},
      {R"({"customerId":"c1","planName":"Gold","billingInterval":"month","price":10,"trialDays":1e1})",
       "invalid type: floating point `10.0`, expected i64"},
      {R"({"customerId":"c1","planName":"Gold","billingInterval":"month","price":null})",
       "invalid type: null, expected f64"},
      {R"({"customerId":"c1","planName":"Gold","billingInterval":"month","price":10,"quantity":null})",
       "invalid type: null, expected f64"},
      {R"({"customerId":"c1","planName":"Gold","billingInterval":"month","price":10,"taxInclusive":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"customerId":"c1","billingInterval":"month","price":10})", "missing field `planName`"},
      {R"({"customerId":null,"planName":"Gold","billingInterval":"month","price":10})",
       "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(error_of("create_subscription", {{"input", Json::parse(c.input)}}),
              std::string("invalid args `input` for command `create_subscription`: ") + c.reason);
  }
  EXPECT_TRUE(cloud_.requests().empty());
}

// ---------------------------------------------------------------------------------------------
// Products and reads

TEST_F(SubscriptionCommands, ProductsAreTheBusinessesSubscriptionProductsByName) {
  // `cost` is in each row but not among the columns asked for, so it must not appear in the
  // answer.
  auto product = [](const std::string& id, const std::string& business, bool enabled, bool deleted, Json settings) {
    return Json{{"id", id},           {"business_id", business},       {"name", "Plan " + id},
                {"price", 100},       {"subscription_enabled", enabled}, {"is_deleted", deleted},
                {"subscription_settings", std::move(settings)}, {"cost", 40}};
  };
  // Each row left out fails one condition only: b is not sold by subscription, d is deleted, e is
  // another business's. c is stored before a, so the answer's order has to come from the sort by
  // name.
  cloud_.put_rows("cloud_products", {product("c", "b1", true, false, nullptr), product("a", "b1", true, false, {{"trial", 7}}),
                                     product("b", "b1", false, false, nullptr), product("d", "b1", true, true, nullptr),
                                     product("e", "b2", true, false, nullptr)});
  EXPECT_EQ(ok_json("subscription_products"),
            Json::parse(R"([{"id":"a","name":"Plan a","price":100,"subscription_settings":{"trial":7}},
                            {"id":"c","name":"Plan c","price":100,"subscription_settings":null}])"));
  EXPECT_EQ(targets("/rest/v1/cloud_products"),
            std::vector<std::string>{"/rest/v1/cloud_products?select=id%2Cname%2Cprice%2Csubscription_settings"
                                     "&business_id=eq.b1&is_deleted=eq.false&subscription_enabled=eq.true&order=name"
                                     "&limit=500"});

  // A successful reply that is not a list counts as no products, not as an error.
  cloud_.fail_next("/rest/v1/cloud_products", 200, R"({"id":"a"})");
  EXPECT_EQ(ok_json("subscription_products"), Json::array());
}

TEST_F(SubscriptionCommands, TheListIsTheBusinessesNewestThousand) {
  EXPECT_EQ(ok_json("subscriptions"), Json::array());
  subscription_row("s1", "b1", "2026-01-01T00:00:00+00:00");
  subscription_row("s2", "b1", "2026-02-01T00:00:00+00:00");
  subscription_row("s3", "b2", "2026-03-01T00:00:00+00:00");
  // s3 is the newest of all but belongs to b2. Of the other two, the February one comes before the
  // January one.
  const Json list = ok_json("subscriptions");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "s2");
  EXPECT_EQ(list[1]["id"], "s1");
  EXPECT_EQ(list[0]["plan_name"], "Gold s2");  // whole rows
  // The command has already run once against the empty table and the requests were not cleared, so
  // the last one is looked at.
  EXPECT_EQ(targets("/rest/v1/cloud_subscriptions").back(),
            "/rest/v1/cloud_subscriptions?select=%2A&business_id=eq.b1&order=created_at.desc&limit=1000");

  // A reply of the wrong shape gives an empty list, while a failed request below gives its error.
  // The two must not be mixed up, or an outage would look like a business without subscriptions.
  cloud_.fail_next("/rest/v1/cloud_subscriptions", 200, R"({"rows":[]})");
  EXPECT_EQ(ok_json("subscriptions"), Json::array());
  cloud_.fail_next("/rest/v1/cloud_subscriptions", 503, R"({"code":"XX000","message":"try again later"})");
  EXPECT_EQ(error_of("subscriptions"), "try again later");
}

TEST_F(SubscriptionCommands, OneSubscriptionComesWithEveryCycleAndItsFiftyNewestEvents) {
  subscription_row("s1", "b1", "2026-01-01T00:00:00+00:00");
  cloud_.put_rows("cloud_invoices", {Json{{"id", "i1"}, {"invoice_number", "INV-1"}, {"status", "paid"}, {"total", 250},
                                          {"balance_due", 0}, {"amount_paid", 250}, {"due_date", "2026-02-01"},
                                          {"archived_at", nullptr}, {"notes", "not read"}}});
  // c1 has its invoice, c2 points to one that does not exist, and c9 is a cycle of another
  // subscription that must stay out.
  cloud_.put_rows("cloud_subscription_invoices",
                  {Json{{"id", "c1"}, {"subscription_id", "s1"}, {"cycle_no", 1}, {"kind", "renewal"}, {"period_start", "2026-01-01"},
                        {"period_end", "2026-01-31"}, {"amount", 250}, {"emailed_at", nullptr}, {"email_error", nullptr},
                        {"invoice_id", "i1"}, {"created_at", "2026-01-01T00:00:00+00:00"}},
                   Json{{"id", "c2"}, {"subscription_id", "s1"}, {"cycle_no", 2}, {"kind", "renewal"}, {"period_start", "2026-02-01"},
                        {"period_end", "2026-02-28"}, {"amount", 250}, {"emailed_at", nullptr}, {"email_error", "bounced"},
                        {"invoice_id", "missing"}, {"created_at", "2026-02-01T00:00:00+00:00"}},
                   Json{{"id", "c9"}, {"subscription_id", "s9"}, {"cycle_no", 1}, {"created_at", "2026-02-01T00:00:00+00:00"}}});
  // Fifty-five events one second apart, from e10 at second 00 to e64 at second 54, five more than
  // the answer may hold. The seconds are padded to two digits (e19 is 09, e20 is 10) so that
  // sorting the texts also sorts the times.
  std::vector<Json> events;
  for (int i = 10; i < 65; ++i) {
    events.push_back(Json{{"id", "e" + std::to_string(i)}, {"subscription_id", "s1"}, {"kind", "note"}, {"detail", Json::object()},
                          {"created_at", "2026-01-01T00:00:" + std::string(i < 20 ? "0" : "") +
                                             std::to_string(i - 10) + "+00:00"}});
  }
  cloud_.put_rows("cloud_subscription_events", events);

  const Json one = ok_json("subscription", {{"id", "s1"}});
  EXPECT_EQ(one["subscription"]["plan_name"], "Gold s1");
  ASSERT_EQ(one["invoices"].size(), 2u);
  // The newest cycle comes first, and it stays in the list with a null invoice although its
  // invoice was not found. A join that dropped such cycles would hide the bounced email.
  EXPECT_EQ(one["invoices"][0], Json::parse(R"({"cycle_no":2,"kind":"renewal","period_start":"2026-02-01",
      "period_end":"2026-02-28","amount":250,"emailed_at":null,"email_error":"bounced","invoice":null})"));
  EXPECT_EQ(one["invoices"][1]["invoice"], Json::parse(R"({"id":"i1","invoice_number":"INV-1","status":"paid","total":250,
      "balance_due":0,"amount_paid":250,"due_date":"2026-02-01","archived_at":null})"));
  // Fifty events counted back from e64 end at e15, since 64 - 49 = 15. e10 to e14 are the ones cut
  // off.
  ASSERT_EQ(one["events"].size(), 50u);
  EXPECT_EQ(one["events"][0]["id"], "e64");
  EXPECT_EQ(one["events"][49]["id"], "e15");
  EXPECT_EQ(one["events"][0].size(), 4u);

  // Three reads in a fixed order: the subscription filtered on the business, then its cycles
  // without a limit, then its events with one. The last two filter on the subscription alone, so
  // the first read is what ties them to the open business.
  EXPECT_EQ(targets("/rest/v1/cloud_subscription"),
            (std::vector<std::string>{
                "/rest/v1/cloud_subscriptions?select=%2A&business_id=eq.b1&id=eq.s1",
                "/rest/v1/cloud_subscription_invoices?select=cycle_no%2Ckind%2Cperiod_start%2Cperiod_end%2Camount%2C"
                "emailed_at%2Cemail_error%2Cinvoice%3Acloud_invoices%28id%2Cinvoice_number%2Cstatus%2Ctotal%2C"
                "balance_due%2Camount_paid%2Cdue_date%2Carchived_at%29&subscription_id=eq.s1&order=created_at.desc",
                "/rest/v1/cloud_subscription_events?select=id%2Ckind%2Cdetail%2Ccreated_at&subscription_id=eq.s1"
                "&order=created_at.desc&limit=50"}));
}

TEST_F(SubscriptionCommands, ASubscriptionNotOfThisBusinessIsNullAndNothingMoreIsRead) {
  subscription_row("s1", "b1", "2026-01-01T00:00:00+00:00");
  subscription_row("s2", "b2", "2026-01-01T00:00:00+00:00");
  for (const char* id : {"s2", "nope"}) {
    SCOPED_TRACE(id);
    cloud_.clear_requests();
    EXPECT_EQ(ok_json("subscription", {{"id", id}}), Json(nullptr));
    // The one request is the look-up itself. Cycles and events carry no business filter, so
    // reading them here would show another business's history.
    EXPECT_EQ(cloud_.requests().size(), 1u);
  }
  // An id that tries to widen the filter cannot be a subscription here: nothing is asked.
  cloud_.clear_requests();
  // Such an id is answered with null like an unknown one, not with an error, so the page handles
  // both in the same way.
  EXPECT_EQ(ok_json("subscription", {{"id", "s1&business_id=neq.b1"}}), Json(nullptr));
  EXPECT_EQ(ok_json("subscription", {{"id", "s2,id.eq.s1"}}), Json(nullptr));
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(SubscriptionCommands, AFailedCycleOrEventReadFailsTheWholeAnswer) {
  subscription_row("s1", "b1", "2026-01-01T00:00:00+00:00");
  // The subscription and its cycles were read by then, but no partial answer is given: an empty
  // history would be taken for a true one.
  cloud_.fail_next("/rest/v1/cloud_subscription_events", 500, R"({"code":"XX000","message":"events are down"})");
  EXPECT_EQ(error_of("subscription", {{"id", "s1"}}), "events are down");
  cloud_.fail_next("/rest/v1/cloud_subscription_invoices", 500, R"({"code":"XX000","message":"cycles are down"})");
  // The first half of the test did ask for events, so the record is cleared before checking that a
  // failed read of the cycles stops the command there.
  cloud_.clear_requests();
  EXPECT_EQ(error_of("subscription", {{"id", "s1"}}), "cycles are down");
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_subscription_events").empty());
}

// ---------------------------------------------------------------------------------------------
// Changes

TEST_F(SubscriptionCommands, AChangeOfPlanReturnsTheProceduresAnswerAndSyncsOnlyWhenApplied) {
  subscription_row("s1", "b1", "2026-01-01T00:00:00+00:00");
  // Unlike on creation, the plan is passed on untouched, with its unknown key and the null nested
  // in it.
  const Json plan = Json::parse(R"({"planName":"Platinum","price":400,"extra":[1,{"x":null}]})");
  for (bool apply : {false, true}) {
    SCOPED_TRACE(apply);
    cloud_.clear_requests();
    // The counter runs on across the cases, so each one compares with where it stood.
    const int rounds = sync_->full_rounds;
    answers["subscription_change_plan"] = FakeReply{200, Json{{"proration", 12.5}, {"applied", apply}}};
    EXPECT_EQ(ok_json("change_subscription_plan", {{"id", "s1"}, {"plan", plan}, {"prorate", true}, {"apply", apply}}),
              (Json{{"proration", 12.5}, {"applied", apply}}));
    EXPECT_EQ(sent_to("subscription_change_plan"),
              (Json{{"p_subscription_id", "s1"}, {"p_plan", plan}, {"p_prorate", true}, {"p_apply", apply}}));
    // With apply false the procedure only works out the change, so there is nothing new to fetch.
    // A full round follows only a change that was made.
    EXPECT_EQ(sync_->full_rounds - rounds, apply ? 1 : 0);
    // The ownership read comes first; an applied change then reads the subscription as it stands,
    // what a retry after a lost answer compares with.
    const auto all = cloud_.requests();
    // Two requests are the ownership read and the procedure; applying adds the read between them.
    ASSERT_EQ(all.size(), apply ? 3u : 2u);
    EXPECT_EQ(all[0].target, "/rest/v1/cloud_subscriptions?business_id=eq.b1&id=eq.s1&select=id&limit=1");
    if (apply) EXPECT_EQ(all[1].target, "/rest/v1/cloud_subscriptions?business_id=eq.b1&id=eq.s1&select=%2A&limit=1");
  }

  cloud_.clear_requests();
  const int rounds = sync_->full_rounds;
  // A refusal passes the cloud's message on and asks for no round, because nothing changed. The
  // null plan is not stopped on the way either.
  answers["subscription_change_plan"] = FakeReply{400, Json{{"message", "This plan cannot be changed now"}}};
  EXPECT_EQ(error_of("change_subscription_plan", {{"id", "s1"}, {"plan", nullptr}, {"prorate", false}, {"apply", true}}),
            "This plan cannot be changed now");
  EXPECT_EQ(sync_->full_rounds, rounds);
}

TEST_F(SubscriptionCommands, EachStepSendsItsOwnArgumentsAndAsksOneFullRound) {
  subscription_row("s1", "b1", "2026-01-01T00:00:00+00:00");
  struct Case {
    const char* step;
    Json extra;  // atPeriodEnd and reason as the page sends them
    const char* procedure;
    const char* args;
  };
  // Only a cancel takes the two extra values; pause and resume send just the id even when the page
  // gives them. An absent or null atPeriodEnd counts as false. The reason loses its outer blanks
  // but keeps the double space inside, and one made of blanks only, here an em space, becomes
  // null.
  const Case cases[] = {
      {"pause", {{"atPeriodEnd", true}, {"reason", "holiday"}}, "subscription_pause", R"({"p_subscription_id":"s1"})"},
      {"resume", {{"reason", "back"}}, "subscription_resume", R"({"p_subscription_id":"s1"})"},
      {"keep", Json::object(), "subscription_keep", R"({"p_subscription_id":"s1"})"},
      {"cancel", Json::object(), "subscription_cancel",
       R"({"p_subscription_id":"s1","p_at_period_end":false,"p_reason":null})"},
      {"cancel", {{"atPeriodEnd", nullptr}, {"reason", nullptr}}, "subscription_cancel",
       R"({"p_subscription_id":"s1","p_at_period_end":false,"p_reason":null})"},
      {"cancel", {{"atPeriodEnd", true}, {"reason", "  too  dear \n"}}, "subscription_cancel",
       R"({"p_subscription_id":"s1","p_at_period_end":true,"p_reason":"too  dear"})"},
      {"cancel", {{"atPeriodEnd", false}, {"reason", " \u2003 "}}, "subscription_cancel",
       R"({"p_subscription_id":"s1","p_at_period_end":false,"p_reason":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.step) + " " + c.extra.dump());
    cloud_.clear_requests();
    const int rounds = sync_->full_rounds;
    // The answer's content is ignored: the command returns null whatever status comes back, and
    // the full round brings in the real state.
    answers[c.procedure] = FakeReply{200, Json{{"status", "whatever"}}};
    Json args = {{"id", "s1"}, {"step", c.step}};
    args.update(c.extra);
    EXPECT_EQ(ok_json("subscription_step", args), Json(nullptr));
    EXPECT_EQ(sent_to(c.procedure), Json::parse(c.args));
    // sent_to has counted the expected procedure; this also rules out a second, different one.
    EXPECT_EQ(procedure_calls(), 1u);
    EXPECT_EQ(sync_->full_rounds - rounds, 1);
  }

  cloud_.clear_requests();
  const int rounds = sync_->full_rounds;
  answers["subscription_resume"] = FakeReply{400, Json{{"message", "This subscription is not paused"}}};
  EXPECT_EQ(error_of("subscription_step", {{"id", "s1"}, {"step", "resume"}}), "This subscription is not paused");
  EXPECT_EQ(sync_->full_rounds, rounds);
}

// A step whose answer was lost is sent again only while the subscription shows no change: one
// that changed it is not asked of the cloud twice.
TEST_F(SubscriptionCommands, AStepWhoseAnswerWasLostIsSentAgainOnlyWhileTheSubscriptionIsUnchanged) {
  subscription_row("s1", "b1", "2026-01-01T00:00:00+00:00");
  const std::string pause = "/rest/v1/rpc/subscription_pause";
  // The scripted procedure changes nothing: the lost attempt left no trace, so the retry is sent.
  cloud_.drop_after_apply(pause);
  // The read after the lost answer shows the subscription as it was, so the step can be reported
  // as not having arrived. That is a firmer answer than "not confirmed", and it leaves the retry
  // free to send.
  EXPECT_EQ(error_of("subscription_step", {{"id", "s1"}, {"step", "pause"}}), "The cloud could not be reached");
  EXPECT_EQ(ok_json("subscription_step", {{"id", "s1"}, {"step", "pause"}}), Json(nullptr));
  // The lost attempt and its retry, both sent.
  EXPECT_EQ(cloud_.requests_to(pause).size(), 2u);

  // A cancel that lands, whose answer is lost and whose read after it fails: not confirmed. Its
  // retry finds the subscription changed and asks nothing more.
  const std::string cancel = "/rest/v1/rpc/subscription_cancel";
  // Unlike the scripted procedures, this one changes the row, and that change is what the retry
  // will notice.
  cloud_.on_rpc("subscription_cancel", [this](const FakeRequest&) {
    cloud_.edit_rows("cloud_subscriptions", [](std::vector<Json>& rows) {
      for (auto& row : rows) row["status"] = "cancelled";
    });
    return FakeReply{200, Json(nullptr)};
  });
  cloud_.drop_after_apply(cancel);
  // The ownership read and the read before the call pass; the read after the lost answer fails.
  cloud_.fail_next("/rest/v1/cloud_subscriptions", 503, R"({"code":"XX000","message":"busy"})", 1, 2);
  const Json args = {{"id", "s1"}, {"step", "cancel"}, {"reason", "moving"}};
  EXPECT_EQ(error_of("subscription_step", args), std::string(kCloudNotConfirmed));
  // Taken after the failed attempt, so only the retry's round is counted.
  const int rounds = sync_->full_rounds;
  EXPECT_EQ(ok_json("subscription_step", args), Json(nullptr));
  // The same arguments were given twice but the cloud was asked once. The retry still starts a
  // full round, because the till has not yet fetched the cancellation.
  EXPECT_EQ(cloud_.requests_to(cancel).size(), 1u);
  EXPECT_EQ(sync_->full_rounds - rounds, 1);
}

TEST_F(SubscriptionCommands, AnUnknownStepIsNamedAsSentAndNothingIsAsked) {
  subscription_row("s1", "b1", "2026-01-01T00:00:00+00:00");
  // Steps are matched exactly: a capital letter or a blank makes another word. The refused step is
  // repeated as it came, so an empty one gives "asked to .".
  for (const char* step : {"Cancel", " cancel", "cancel ", "stop", ""}) {
    SCOPED_TRACE(step);
    EXPECT_EQ(error_of("subscription_step", {{"id", "s1"}, {"step", step}}),
              std::string("A subscription cannot be asked to ") + step + ".");
  }
  // Not even the ownership read is made for an unknown step, although s1 exists.
  EXPECT_TRUE(cloud_.requests().empty());
  EXPECT_EQ(sync_->full_rounds, 0);

  // Offline the connection is the first thing missing, whatever the step says.
  go_offline();
  EXPECT_EQ(error_of("subscription_step", {{"id", "s1"}, {"step", "Cancel"}}), kOffline);
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(SubscriptionCommands, ChangesAreOnlyAskedOfThisBusinessesSubscriptions) {
  subscription_row("s1", "b1", "2026-01-01T00:00:00+00:00");
  subscription_row("s2", "b2", "2026-01-01T00:00:00+00:00");
  // Two of these have the form of an id, s2 and unknown. The other three do not and are turned
  // away without a look-up. All five get the same sentence, so the page cannot tell another
  // business's subscription from one that does not exist.
  for (const char* id : {"s2", "unknown", "s1&business_id=eq.b2", "s1)", ""}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(error_of("subscription_step", {{"id", id}, {"step", "cancel"}}), "That subscription is not here.");
    EXPECT_EQ(error_of("change_subscription_plan", {{"id", id}, {"plan", Json::object()}, {"prorate", false}, {"apply", true}}),
              "That subscription is not here.");
  }
  EXPECT_EQ(procedure_calls(), 0u);
  EXPECT_EQ(sync_->full_rounds, 0);
  // Only the well-formed ids were looked up, each filtered on the open business.
  for (const auto& r : cloud_.requests()) {
    EXPECT_EQ(r.param("business_id"), "eq.b1") << r.target;
    EXPECT_TRUE(r.param("id") == "eq.s2" || r.param("id") == "eq.unknown") << r.target;
  }
  // Two well-formed ids times two commands, one ownership read each.
  EXPECT_EQ(cloud_.requests().size(), 4u);

  // A failed ownership read has to stay a failure. Answering "not here" would be untrue for s1,
  // and going on would send a change without knowing whose subscription it is.
  cloud_.fail_next("/rest/v1/cloud_subscriptions", 503, R"({"code":"XX000","message":"try again later"})");
  EXPECT_EQ(error_of("subscription_step", {{"id", "s1"}, {"step", "pause"}}), "try again later");
  EXPECT_EQ(procedure_calls(), 0u);
}

TEST_F(SubscriptionCommands, EveryCommandPassesTheRoleTheBusinessAndTheConnectionFirst) {
  // None of the ids needs to exist, since no command should get as far as looking. The input of
  // the first is complete because a broken one would be refused by the reader before the gates.
  const std::vector<std::pair<std::string, Json>> commands = {
      {"create_subscription",
       {{"input", {{"customerId", "c1"}, {"planName", "Gold"}, {"billingInterval", "month"}, {"price", 10}}}}},
      {"subscription_products", Json::object()},
      {"subscriptions", Json::object()},
      {"subscription", {{"id", "s1"}}},
      {"change_subscription_plan", {{"id", "s1"}, {"plan", Json::object()}, {"prorate", false}, {"apply", true}}},
      {"subscription_step", {{"id", "s1"}, {"step", "pause"}}},
  };
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* sentence;
  };
  // Each case takes the connection away as well, which fixes the order: the business, then the
  // role, then the connection.
  const Case cases[] = {
      {"no business open, offline too",
       [this] {
         app_->set_business_id(std::nullopt);
         go_offline();
       },
       "No business is open."},
      {"a role without subscriptions, offline too",
       [this] {
         deny("subscriptions");
         go_offline();
       },
       kSubscriptionsRole},
      {"a role without setup still has subscriptions; offline",
       [this] {
         // The mirror of the setup gate's case: without the settings right the commands here still
         // pass the role and stop at the connection. No row allows subscriptions, so a cashier has
         // them unless they are switched off.
         deny("settings");
         go_offline();
       },
       kOffline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset_access();
    c.arrange();
    cloud_.clear_requests();
    for (const auto& [name, args] : commands) EXPECT_EQ(error_of(name, args), c.sentence) << name;
    EXPECT_TRUE(cloud_.requests().empty());
    EXPECT_EQ(sync_->full_rounds, 0);
  }
}

}  // namespace
}  // namespace pos::test
