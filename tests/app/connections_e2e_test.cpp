// The setup area's outside connections through the program's own headless shell, with FakeCloud
// as the cloud and its request log as the witness of what was sent: the gates, messaging
// providers and their test, the connections overview and card gateways, the order expiry and
// notification switches, alert contacts and preferences, assistant keys and API keys, the
// built-in assistant, and the unused-file cleanup.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <set>

#include "app/connections/connection_commands.hpp"
#include "app/connections/connection_rules.hpp"
#include "tests/support/made_ids.hpp"
#include "tests/app/headless_run.hpp"
#include "tests/app/shell_run.hpp"
#include "core/store/row_writes.hpp"
#include "core/util/text.hpp"

namespace pos::test {
namespace {

// The role gate's whole sentence, matched exactly, so a change to its wording has to be made here
// too.
const std::string kRoleRefusal =
    "Your role does not have access to this till's setup. Ask the business owner to allow it on the web app "
    "(Settings \u2192 Team).";

// Seaside Traders, open on this computer, with the signed-in user in `role`; every cloud table
// these commands use exists, empty.
class ConnectionsShop : public CloudShop {
 public:
  // With `open` false the rows exist in the cloud only and no business is open on the computer. A
  // test uses that to try the "No business is open." gate, or to add role rows before `reopen`
  // copies them down.
  ConnectionsShop(FakeCloud& cloud, const std::string& role, bool open = true)
      : CloudShop(cloud, role + "@seaside.test") {
    for (auto t : {"business_integrations", "whatsapp_accounts", "mcp_api_keys", "mcp_audit_log", "api_keys",
                   "cloud_settings", "admin_notification_contacts", "admin_notification_preferences"}) {
      // Putting an empty list is enough to make the table exist, so that reading it gives no rows.
      cloud_.put_rows(t, {});
    }
    // Only in the "owner" role does the business name the signed-in user as its owner. Otherwise
    // `owner_id` points to someone else, and the membership row alone says what the user is.
    add("businesses", {{"id", "b1"}, {"name", "Seaside Traders"}, {"currency", "MVR"}, {"store_slug", "seaside"},
                       {"owner_id", role == "owner" ? owner() : std::string("someone-else")}});
    add("business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", owner()}, {"role", role}});
    if (open) copy_to_store("b1");
  }
  // The role rows of the business, on this computer as a pull would leave them.
  void role_row(const std::string& role, const std::string& key, bool enabled) {
    // The id is built from role and key, so different pairs never collide.
    add("business_role_permissions", {{"id", "rp-" + role + "-" + key}, {"business_id", "b1"}, {"role", role},
                                      {"permission_key", key}, {"is_enabled", enabled}});
  }
  // The same copy the constructor makes when `open` is true. Call it after `role_row`, so that the
  // copy includes those rows.
  void reopen() { copy_to_store("b1"); }
};

// A run on the cloud, online before its first call.
struct OnlineRun {
  OnlineRun(FakeCloud& cloud, ConnectionsShop& shop) : run(shop.data(), cloud.range_url(), shop.credentials()) {
    // Commands that need the cloud answer "This needs an internet connection." until the run is
    // online, so waiting here keeps that refusal out of the tests.
    EXPECT_TRUE(run.wait_online());
  }
  HeadlessRun run;
};

// The table's rows from now on (put_rows adds to what is there).
void refill_cloud_rows(FakeCloud& cloud, const std::string& table, std::vector<Json> rows) {
  // Everything in the table is replaced in one edit, so an empty list leaves the table present
  // with no rows. Rows of other businesses go as well, and a test that needs them has to pass them
  // again.
  cloud.edit_rows(table, [&](std::vector<Json>& kept) { kept = std::move(rows); });
}

// The bodies keep the order of the request log, so index 0 is the first request sent.
std::vector<Json> sent_bodies(const std::vector<FakeRequest>& requests) {
  std::vector<Json> out;
  for (const auto& r : requests) out.push_back(r.json());
  return out;
}

TEST(ConnectionsEndToEnd, GatesAskTheRoleFirstAndTheAssistantNeedsOnlyAMember) {
  RunEnvironment env;
  FakeCloud cloud;
  // The procedure answers with a list holding one object; the command is expected to give back the
  // object itself.
  cloud.on_rpc("ai_assistant_status", [](const FakeRequest&) { return FakeReply{200, Json::array({{{"on", true}}})}; });
  cloud.on_rpc("forget_ai_assistant", [](const FakeRequest&) { return FakeReply{200, Json(nullptr)}; });
  cloud.on_function("ai-assistant", [](const FakeRequest&) { return FakeReply{200, Json{{"reply", "Hello"}}}; });
  {
    ConnectionsShop cashier(cloud, "cashier");
    {
      // Offline, the role is told before the connection.
      HeadlessRun run(cashier.data(), FakeCloud::closed_port_url(), cashier.credentials());
      EXPECT_EQ(run.error("save_integration", {{"input", {{"provider", "msgowl"}, {"active", true}}}}), kRoleRefusal);
      // The cashier passes the assistant's gate, which asks only for membership, and so gets as
      // far as the connection check. The setup command above stops at the role.
      EXPECT_EQ(run.error("ai_chat", {{"messages", Json::array()}}), "This needs an internet connection.");
    }
    OnlineRun online(cloud, cashier);
    auto& run = online.run;
    EXPECT_EQ(run.value("ai_assistant"), (Json{{"on", true}}));
    EXPECT_EQ(run.value("forget_ai_assistant"), Json(nullptr));
    EXPECT_EQ(run.value("ai_chat", {{"messages", Json::array({{{"role", "user"}, {"text", "hi"}}})}}),
              (Json{{"reply", "Hello"}}));
    // These all stand behind the setup gate, including `connections` and `find_unused_files`,
    // which only read.
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, Json>>{
             {"save_ai_assistant", {{"input", {{"provider", "Claude"}, {"enabled", true}}}}},
             {"test_ai_key", {{"provider", "openai"}}},
             {"remove_ai_assistant", Json::object()},
             {"connections", Json::object()},
             {"find_unused_files", Json::object()}}) {
      // The role sentence comes before the provider word is looked at.
      EXPECT_EQ(run.error(cmd, args), kRoleRefusal) << cmd;
    }
    // A refusal must come before anything is sent, so the request log has to be empty for both
    // procedures.
    EXPECT_TRUE(cloud.requests_to("/rest/v1/rpc/save_ai_assistant").empty());
    EXPECT_TRUE(cloud.requests_to("/rest/v1/rpc/remove_ai_assistant").empty());
    const auto chats = cloud.requests_to("/functions/v1/ai-assistant");
    ASSERT_EQ(chats.size(), 1u);
    // A chat called without a page still sends the field, as null.
    EXPECT_EQ(chats[0].json()["page"], Json(nullptr));
    EXPECT_EQ(chats[0].json()["businessId"], "b1");
  }
  {
    // No business open, offline: the setup gate needs the business first, the assistant's the cloud.
    ConnectionsShop closed(cloud, "owner", false);
    HeadlessRun run(closed.data(), FakeCloud::closed_port_url(), closed.credentials());
    // The shop was made with `open` false and the address answers nothing, so both conditions fail
    // at once. Which sentence comes back tells which check runs first.
    EXPECT_EQ(run.error("save_integration", {{"input", {{"provider", "msgowl"}, {"active", true}}}}),
              "No business is open.");
    EXPECT_EQ(run.error("ai_assistant"), "This needs an internet connection.");
  }
  // An owner or an admin passes whatever the role rows say.
  for (const std::string role : {"owner", "admin"}) {
    // Each role gets a cloud of its own, because the constructor adds rows with the same ids (b1,
    // m1) and `put_rows` adds to what is there.
    FakeCloud own;
    ConnectionsShop shop(own, role, false);
    shop.role_row(role, "settings", false);
    shop.reopen();
    OnlineRun online(own, shop);
    // With no settings stored the expiry reads as 60. Getting a value at all shows that the
    // disabled "settings" row did not stop this role.
    EXPECT_EQ(online.run.value("order_expiry"), Json(60)) << role;
  }
}

TEST(ConnectionsEndToEnd, MessagingProvidersAreSavedOneSmsAtATime) {
  RunEnvironment env;
  FakeCloud cloud;
  ConnectionsShop shop(cloud, "owner");
  OnlineRun online(cloud, shop);
  auto& run = online.run;
  // `call` returns the whole answer, so these cases can read its "error" field directly.
  const auto save = [&](const Json& input) { return run.call("save_integration", {{"input", input}}); };

  // The provider word is matched exactly, so a capital letter makes it unknown.
  EXPECT_EQ(save({{"provider", "Msgowl"}, {"apiKey", "k"}, {"active", true}})["error"],
            "That is not a connection this app sets up.");
  // A key of nothing but whitespace counts as no key. With none stored yet, the provider cannot be
  // switched on.
  EXPECT_EQ(save({{"provider", "msgowl"}, {"apiKey", " \t "}, {"active", true}})["error"],
            "Paste the key to connect it.");
  EXPECT_TRUE(cloud.requests_to("/rest/v1/business_integrations", "POST").empty());
  EXPECT_TRUE(cloud.requests_to("/rest/v1/business_integrations", "PATCH").empty());
  // `active` has no default: leaving it out is an error that names the field.
  EXPECT_TRUE(run.error("save_integration", {{"input", {{"provider", "msgowl"}}}}).find("active") != std::string::npos);

  // Switching MsgOwl on switches Dhiraagu SMS off though the business never connected it.
  EXPECT_EQ(run.value("save_integration",
                      {{"input", {{"provider", "msgowl"}, {"apiKey", " owl-key-1\n"}, {"senderId", " Seaside "},
                                  {"active", true}}}}),
            Json(nullptr));
  auto posts = cloud.requests_to("/rest/v1/business_integrations", "POST");
  ASSERT_EQ(posts.size(), 1u);
  // The conflict columns together with merge-duplicates make this POST an upsert: a second save of
  // the same provider updates the one row of that business instead of adding another.
  EXPECT_EQ(posts[0].param("on_conflict"), "business_id,provider");
  EXPECT_EQ(posts[0].header("Prefer"), "resolution=merge-duplicates");
  // The key and the sender id were given with spaces and a line break around them and are sent
  // trimmed.
  EXPECT_EQ(posts[0].json(), Json::parse(R"({"business_id":"b1","provider":"msgowl","is_active":true,
                                             "sender_id":"Seaside","api_key":"owl-key-1"})"));
  // The other SMS provider is switched off by a PATCH filtered on business and provider. It has no
  // row here, so the PATCH matches nothing and creates nothing, and one row remains below.
  auto patches = cloud.requests_to("/rest/v1/business_integrations", "PATCH");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].param("business_id"), "eq.b1");
  EXPECT_EQ(patches[0].param("provider"), "eq.dhiraagu_sms");
  EXPECT_EQ(patches[0].json(), (Json{{"is_active", false}}));
  EXPECT_TRUE(patches[0].header("Prefer").empty());

  // A second save without a key keeps the stored one; switched off, it touches no other row.
  EXPECT_EQ(run.value("save_integration", {{"input", {{"provider", "msgowl"}, {"apiKey", nullptr}, {"active", false}}}}),
            Json(nullptr));
  posts = cloud.requests_to("/rest/v1/business_integrations", "POST");
  ASSERT_EQ(posts.size(), 2u);
  // An absent or null value is left out of the body, not sent as null. The upsert merges what it
  // is sent, so a null would overwrite the stored key.
  EXPECT_FALSE(posts[1].json().contains("api_key"));
  EXPECT_FALSE(posts[1].json().contains("sender_id"));
  const auto rows = cloud.rows("business_integrations");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["api_key"], "owl-key-1");
  EXPECT_EQ(rows[0]["is_active"], false);
  // The count is still that of the first save, so switching a provider off sent no PATCH for the
  // other.
  EXPECT_EQ(cloud.requests_to("/rest/v1/business_integrations", "PATCH").size(), 1u);

  // The e-mail provider never switches an SMS provider off.
  EXPECT_EQ(run.value("save_integration", {{"input", {{"provider", "resend"}, {"apiKey", "re-key"}, {"active", true}}}}),
            Json(nullptr));
  EXPECT_EQ(cloud.requests_to("/rest/v1/business_integrations", "PATCH").size(), 1u);
}

TEST(ConnectionsEndToEnd, ConnectionTestSendsOnlyTheRecipientAndTheText) {
  RunEnvironment env;
  FakeCloud cloud;
  ConnectionsShop shop(cloud, "owner");
  cloud.on_function("retail-send-msgowl-message", [](const FakeRequest&) { return FakeReply{200, Json{{"ok", true}}}; });
  // What the messages sent, from the double's request log (kept under its lock).
  const auto sms = [&] {
    std::vector<Json> sent;
    for (const auto& r : cloud.requests_to("/functions/v1/retail-send-msgowl-message")) sent.push_back(r.json());
    return sent;
  };
  cloud.on_function("retail-send-dhiraagu-sms", [&](const FakeRequest&) {
    // The status is 200, yet the command has to fail: an error text in the body decides, and its
    // words are passed to the user.
    return FakeReply{200, Json{{"error", "Bad key"}}};
  });
  cloud.on_function("retail-send-test-email", [&](const FakeRequest&) { return FakeReply{200, Json::object()}; });
  OnlineRun online(cloud, shop);
  auto& run = online.run;

  const std::string kPhoneRule = "Ten digits: 960, then a number starting with 7 or 9.";
  // The first passes because it is trimmed before the test. "9608771234" has ten digits but an 8
  // after 960; the next two have nine and eleven digits; "+960777123" is ten characters long but
  // not ten digits; an inner space is refused as well.
  const std::vector<std::pair<std::string, bool>> phones = {
      {" 9607771234 ", true}, {"9609771234", true},   {"9608771234", false}, {"960777123", false},
      {"96077712345", false}, {"+960777123", false},  {"+9607771234", false}, {"96077 71234", false}};
  for (const auto& [phone, passes] : phones) {
    const Json answer = run.call("test_connection", {{"provider", "msgowl"}, {"to", phone}});
    EXPECT_EQ(answer["ok"], passes) << phone;
    if (!passes) {
      EXPECT_EQ(answer["error"], kPhoneRule) << phone;
    }
  }
  // Eight numbers were tried and two passed, so two messages were sent. The refused ones never
  // reached the function.
  ASSERT_EQ(sms().size(), 2u);
  EXPECT_EQ(sms()[0], Json::parse(R"({"businessId":"b1","recipients":["9607771234"],
                                    "body":"RadiDEV test message from Connections for Seaside Traders."})"));

  EXPECT_EQ(run.error("test_connection", {{"provider", "dhiraagu_sms"}, {"to", "9607771234"}}), "Bad key");
  EXPECT_EQ(run.error("test_connection", {{"provider", "Resend"}, {"to", "a@b.mv"}}), "That connection has no test.");
  EXPECT_EQ(run.value("test_connection", {{"provider", "resend"}, {"to", " ann@shop.mv "}}), Json(nullptr));
  const auto mails = cloud.requests_to("/functions/v1/retail-send-test-email");
  ASSERT_EQ(mails.size(), 1u);
  // Exact equality shows that nothing beyond the business and the trimmed address is sent; there
  // is no message text in the body.
  EXPECT_EQ(mails[0].json(), (Json{{"businessId", "b1"}, {"to", "ann@shop.mv"}}));

  // A business row without a name: the text runs straight into the full stop.
  cloud.edit_rows("businesses", [](std::vector<Json>& rows) {
    // The name goes from the cloud as well as from the store below, so that a later pull cannot
    // bring it back.
    for (auto& row : rows) row.erase("name");
  });
  {
    // Stored as a cloud answer is, so a pull's page asked for before the edit leaves it.
    auto g = lock_db(*run.app().store);
    ASSERT_TRUE(apply_cloud_row(*g, "businesses", Json{{"id", "b1"}, {"currency", "MVR"}}));
  }
  EXPECT_EQ(run.value("test_connection", {{"provider", "msgowl"}, {"to", "9607771234"}}), Json(nullptr));
  ASSERT_EQ(sms().size(), 3u);
  EXPECT_EQ(sms()[2]["body"], "RadiDEV test message from Connections for .");
}

TEST(ConnectionsEndToEnd, OverviewGathersSixPartsAndCardGatewaysAreSaved) {
  RunEnvironment env;
  FakeCloud cloud;
  ConnectionsShop shop(cloud, "owner");
  Json gateways = Json{{"stripe", {{"enabled", false}}}};
  cloud.on_rpc("payment_gateway_settings", [&](const FakeRequest&) { return FakeReply{200, gateways}; });
  cloud.on_rpc("ai_assistant_status", [](const FakeRequest&) {
    // Two rows are answered on purpose: the page is expected to take the first and ignore the
    // second.
    return FakeReply{200, Json::array({{{"provider", "gemini"}}, {{"provider", "second"}}})};
  });
  cloud.on_rpc("save_payment_gateway", [](const FakeRequest&) { return FakeReply{200, Json("saved")}; });
  // One row per trap: i1 carries an `api_key` that must not be shown, and i2 belongs to b2.
  cloud.put_rows("business_integrations", {{{"id", "i1"}, {"business_id", "b1"}, {"provider", "msgowl"},
                                            {"is_active", true}, {"api_key", "secret-owl"}, {"sender_id", "Sea"},
                                            {"updated_at", "2026-01-01T00:00:00+00:00"}},
                                           {{"id", "i2"}, {"business_id", "b2"}, {"provider", "resend"},
                                            {"is_active", true}, {"api_key", "other"}}});
  cloud.put_rows("mcp_api_keys", {{{"id", "k1"}, {"business_id", "b1"}, {"revoked_at", nullptr},
                                   {"expires_at", nullptr}, {"last_used_at", nullptr}, {"key_prefix", "mcp_ab"}}});
  OnlineRun online(cloud, shop);
  auto& run = online.run;

  Json page = run.value("connections");
  // The whole page is compared, so a field too many fails as surely as one missing. That is how
  // `api_key`, `key_prefix` and the row of b2 are shown to be left out.
  EXPECT_EQ(page, Json::parse(R"({"integrations":[{"provider":"msgowl","is_active":true,
                                   "updated_at":"2026-01-01T00:00:00+00:00","sender_id":"Sea"}],
                                   "gateways":{"stripe":{"enabled":false}},"whatsapp":null,
                                   "mcpKeys":[{"revoked_at":null,"expires_at":null,"last_used_at":null}],
                                   "storeSlug":"seaside","assistant":{"provider":"gemini"}})"));

  // Of two accounts the active one; among the same activity the latest connected.
  cloud.put_rows("whatsapp_accounts",
                 {{{"business_id", "b1"}, {"display_number", "1"}, {"is_active", false}, {"connected_at", "2026-05-01"}},
                  {{"business_id", "b1"}, {"display_number", "2"}, {"is_active", true}, {"connected_at", "2026-01-01"}},
                  {{"business_id", "b1"}, {"display_number", "3"}, {"is_active", true}, {"connected_at", "2026-03-01"}}});
  cloud.fail_next("/rest/v1/rpc/ai_assistant_status", 500, R"({"code":"XX000","message":"down"})");
  page = run.value("connections");
  // The stored account has no `verified_name`; the page gives the field anyway, as null.
  EXPECT_EQ(page["whatsapp"], Json::parse(R"({"display_number":"3","verified_name":null,"is_active":true,
                                              "connected_at":"2026-03-01"})"));
  // A failing assistant status leaves only its own part null, and the rest of the page still
  // comes.
  EXPECT_EQ(page["assistant"], Json(nullptr));
  EXPECT_EQ(page["integrations"].size(), 1u);

  // The integrations are not forgiven in that way: when they cannot be read the whole command
  // fails, with the cloud's message as the error.
  cloud.fail_next("/rest/v1/business_integrations", 500, R"({"code":"XX000","message":"integrations are down"})");
  EXPECT_EQ(run.error("connections"), "integrations are down");

  EXPECT_EQ(run.error("save_card_gateway", {{"gateway", "Stripe"}, {"enabled", true}, {"config", Json::object()}}),
            "That is not a card processor this app sets up.");
  // A nested list with a null in it shows that the config goes to the procedure unchanged.
  const Json config = Json::parse(R"({"publishable":"pk","nested":[1,null,"x"]})");
  EXPECT_EQ(run.value("save_card_gateway", {{"gateway", "bml_connect"}, {"enabled", false}, {"config", config}}),
            Json(nullptr));
  const auto saves = sent_bodies(cloud.requests_to("/rest/v1/rpc/save_payment_gateway"));
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0], (Json{{"p_business_id", "b1"}, {"p_gateway", "bml_connect"}, {"p_enabled", false},
                            {"p_config", config}}));
}

TEST(ConnectionsEndToEnd, OrderExpiryIsBoundedWhenSavedAndForgivingWhenRead) {
  RunEnvironment env;
  FakeCloud cloud;
  ConnectionsShop shop(cloud, "owner");
  OnlineRun online(cloud, shop);
  auto& run = online.run;
  // Finds the setting by its key and gives null when there is none, so a missing row fails the
  // comparison and does not stop the test.
  const auto stored = [&] {
    for (const auto& row : cloud.rows("cloud_settings")) {
      if (row["key"] == "reservation_timeout") return row["value"];
    }
    return Json();
  };

  // Pairs of minutes asked for and minutes kept. A save is drawn into 1 to 1440 instead of being
  // refused: -5 becomes 1 and 100000 becomes 1440. The command answers the kept number, while the
  // cloud holds it as text.
  for (const auto& [minutes, kept] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {0, 1}, {-5, 1}, {1440, 1440}, {100000, 1440}, {45, 45}}) {
    EXPECT_EQ(run.value("save_order_expiry", {{"minutes", minutes}}), Json(kept)) << minutes;
    EXPECT_EQ(stored(), Json(std::to_string(kept))) << minutes;
  }
  // Counted after the good saves, so an unchanged count below means the bad values were never
  // sent.
  const auto saves = cloud.requests_to("/rest/v1/cloud_settings", "POST").size();
  for (const Json& bad : {Json(4.5), Json("45"), Json(nullptr)}) {
    EXPECT_NE(run.error("save_order_expiry", {{"minutes", bad}}), "") << bad.dump();
  }
  EXPECT_EQ(cloud.requests_to("/rest/v1/cloud_settings", "POST").size(), saves);

  // Reading accepts spaces, a plus sign, quotes around the number and a plain integer, and gives
  // 60 for anything else that is not a whole number above zero. The limits of saving do not apply:
  // "5000" is read as 5000.
  const std::vector<std::pair<Json, std::int64_t>> readings = {
      {"45", 45}, {" 45 ", 45}, {"+45", 45}, {"\"45\"", 45}, {45, 45}, {"5000", 5000}, {"0", 60},
      {"-3", 60}, {"4.5", 60},  {"abc", 60}, {"", 60},       {4.5, 60}, {nullptr, 60}};
  for (const auto& [value, minutes] : readings) {
    // The 7 of b2 stands beside the row under test, so a read that missed the business filter
    // could show up as 7.
    refill_cloud_rows(cloud, "cloud_settings", {{{"business_id", "b1"}, {"key", "reservation_timeout"}, {"value", value}},
                                      {{"business_id", "b2"}, {"key", "reservation_timeout"}, {"value", "7"}}});
    EXPECT_EQ(run.value("order_expiry"), Json(minutes)) << value.dump();
  }
  refill_cloud_rows(cloud, "cloud_settings", {{{"business_id", "b2"}, {"key", "reservation_timeout"}, {"value", "7"}}});
  // With only b2's row left, b1 gets the default and not the other business's value.
  EXPECT_EQ(run.value("order_expiry"), Json(60));

  // The table is emptied so that the count of two rows below covers the switches alone.
  refill_cloud_rows(cloud, "cloud_settings", {});
  EXPECT_EQ(run.value("save_notification_flag", {{"key", "customer_notifications_order_ready_sms"}, {"on", true}}),
            Json(nullptr));
  EXPECT_EQ(run.value("save_notification_flag", {{"key", "notify_own_actions"}, {"on", false}}), Json(nullptr));
  // A leading space, a capital letter and an event that is not on the list: the key has to match
  // exactly.
  for (const std::string key : {" notify_own_actions", "Notify_own_actions", "customer_notifications_order_lost_email"}) {
    EXPECT_EQ(run.error("save_notification_flag", {{"key", key}, {"on", true}}),
              "That is not one of the notification switches.")
        << key;
  }
  const auto rows = cloud.rows("cloud_settings");
  ASSERT_EQ(rows.size(), 2u);
  // The switches are stored as the texts "true" and "false", not as booleans.
  EXPECT_EQ(rows[0]["value"], "true");
  EXPECT_EQ(rows[1]["value"], "false");
}

TEST(ConnectionsEndToEnd, AlertContactsAndPreferences) {
  RunEnvironment env;
  FakeCloud cloud;
  ConnectionsShop shop(cloud, "owner");
  OnlineRun online(cloud, shop);
  auto& run = online.run;

  const std::string kNumber = "A number is its digits with the country code: 9607771234, no + or spaces.";
  const std::string kEmail = "That is not an email address.";
  struct Case {
    std::string channel, value, refusal;  // no refusal: accepted
  };
  // A number is 7 to 15 digits after trimming, with no sign or inner space. The email test is
  // deliberately loose in what it demands: text before a single @, no spaces, and after it a dot
  // that is neither first nor last. So "a@b..c" passes while "ann@shopmv" does not. The channel
  // word itself must be in lower case.
  const std::vector<Case> cases = {
      {"sms", "1234567", ""},
      {"sms", " 123456789012345 ", ""},
      {"sms", "123456", kNumber},
      {"sms", "1234567890123456", kNumber},
      {"sms", "+9607771234", kNumber},
      {"sms", "960777 1234", kNumber},
      {"sms", "\xef\xbc\x99\xef\xbc\x96\xef\xbc\x90\xef\xbc\x97\xef\xbc\x97\xef\xbc\x97\xef\xbc\x91", kNumber},
      {"sms", "  ", kNumber},
      {"email", "ANN@SHOP.MV", ""},
      {"email", "a@b..c", ""},
      {"email", "ann.shop.mv", kEmail},
      {"email", "@shop.mv", kEmail},
      {"email", "ann@shopmv", kEmail},
      {"email", "ann@.shop.mv", kEmail},
      {"email", "ann@shop.mv.", kEmail},
      {"email", "ann@shop@mv.mv", kEmail},
      {"email", "an n@shop.mv", kEmail},
      {"email", "", kEmail},
      {"Email", "ann@shop.mv", "A contact is an email or an SMS number."},
      {"SMS", "9607771234", "A contact is an email or an SMS number."},
  };
  for (const auto& c : cases) {
    // Emptied before each case; otherwise the accepted rows would add up and later cases could
    // meet the limit of three or the duplicate test.
    refill_cloud_rows(cloud, "admin_notification_contacts", {});
    const Json answer = run.call("add_alert_contact", {{"channel", c.channel}, {"value", c.value}});
    if (c.refusal.empty()) {
      EXPECT_EQ(answer["ok"], true) << c.value << " " << answer.dump();
      const auto rows = cloud.rows("admin_notification_contacts");
      ASSERT_EQ(rows.size(), 1u) << c.value;
      EXPECT_EQ(rows[0]["value"], std::string(trim_ws(c.value)));
      EXPECT_EQ(rows[0]["is_active"], true);
      EXPECT_EQ(rows[0]["business_id"], "b1");
    } else {
      EXPECT_EQ(answer["error"], c.refusal) << c.channel << " " << c.value;
      EXPECT_TRUE(cloud.rows("admin_notification_contacts").empty()) << c.value;
    }
  }

  // The limit counts inactive rows and comes before the duplicate test.
  refill_cloud_rows(cloud, "admin_notification_contacts",
               {{{"id", "c1"}, {"business_id", "b1"}, {"channel", "sms"}, {"value", "9607771111"}, {"is_active", false}},
                  {{"id", "c2"}, {"business_id", "b1"}, {"channel", "sms"}, {"value", "9607772222"}, {"is_active", false}},
                  {{"id", "c3"}, {"business_id", "b1"}, {"channel", "sms"}, {"value", "9607773333"}, {"is_active", true}},
                  {{"id", "c4"}, {"business_id", "b1"}, {"channel", "email"}, {"value", "ann@shop.mv"}},
                  {{"id", "c5"}, {"business_id", "b2"}, {"channel", "email"}, {"value", "bob@shop.mv"}}});
  const auto posts = cloud.requests_to("/rest/v1/admin_notification_contacts", "POST").size();
  // The number is already there as c1, and b1 has three SMS rows, two of them inactive. Both rules
  // would refuse it, and the limit's sentence is the one given.
  EXPECT_EQ(run.error("add_alert_contact", {{"channel", "sms"}, {"value", "9607771111"}}), "Up to 3 numbers can be told.");
  // The address is compared without regard to case, so it matches c4. The sentence repeats it as
  // typed, only trimmed.
  EXPECT_EQ(run.error("add_alert_contact", {{"channel", "email"}, {"value", " ANN@SHOP.MV "}}),
            "ANN@SHOP.MV is already on the list.");
  EXPECT_EQ(cloud.requests_to("/rest/v1/admin_notification_contacts", "POST").size(), posts);
  // Another business's address is no duplicate.
  EXPECT_EQ(run.value("add_alert_contact", {{"channel", "email"}, {"value", "bob@shop.mv"}}), Json(nullptr));
  const auto last = cloud.requests_to("/rest/v1/admin_notification_contacts", "POST").back();
  // No merge is asked for, so this is a plain insert.
  EXPECT_TRUE(last.header("Prefer").empty());
  // The row's id is made afresh on each run, so it is taken out before the comparison.
  EXPECT_EQ(without_made_id(last.json()),
            Json::parse(R"({"business_id":"b1","channel":"email","value":"bob@shop.mv","is_active":true})"));

  // Removing: both filters, an id of another business deletes nothing.
  EXPECT_EQ(run.value("remove_alert_contact", {{"id", "c5"}}), Json(nullptr));
  // The id holds an `&` that would add a second filter if it were joined into the address
  // unescaped. It has to arrive as one value, which matches no row, and so c3 survives.
  EXPECT_EQ(run.value("remove_alert_contact", {{"id", "c1&id=c3"}}), Json(nullptr));
  EXPECT_EQ(run.value("remove_alert_contact", {{"id", "c1"}}), Json(nullptr));
  const auto deletes = cloud.requests_to("/rest/v1/admin_notification_contacts", "DELETE");
  ASSERT_EQ(deletes.size(), 3u);
  EXPECT_EQ(deletes[1].param("id"), "eq.c1&id=c3");
  EXPECT_EQ(deletes[2].param("business_id"), "eq.b1");
  std::set<std::string> left;
  for (const auto& row : cloud.rows("admin_notification_contacts")) left.insert(row["id"].get<std::string>());
  EXPECT_FALSE(left.contains("c1"));
  EXPECT_TRUE(left.contains("c3"));
  // The delete named c5, but the filter on b1 went with it, so the row of b2 is still there.
  EXPECT_TRUE(left.contains("c5"));

  EXPECT_EQ(run.value("save_alert_preference", {{"purpose", "all"}, {"email", true}, {"sms", false}, {"push", true}}),
            Json(nullptr));
  // The purpose is matched exactly too, and none of these three is sent: one POST in all is
  // expected below.
  for (const std::string purpose : {"All", "low-stock", " low_stock"}) {
    EXPECT_EQ(run.error("save_alert_preference", {{"purpose", purpose}, {"email", true}, {"sms", true}, {"push", true}}),
              "That is not something the team can be told about.");
  }
  const auto prefs = cloud.requests_to("/rest/v1/admin_notification_preferences", "POST");
  ASSERT_EQ(prefs.size(), 1u);
  // One row per business and purpose: saving a purpose again updates its row.
  EXPECT_EQ(prefs[0].param("on_conflict"), "business_id,purpose");
  EXPECT_EQ(prefs[0].header("Prefer"), "resolution=merge-duplicates");
  EXPECT_EQ(prefs[0].json(), Json::parse(R"({"business_id":"b1","purpose":"all","email_enabled":true,
                                             "sms_enabled":false,"push_enabled":true})"));
}

TEST(ConnectionsEndToEnd, NotificationPageReadsEverythingInOneCall) {
  RunEnvironment env;
  FakeCloud cloud;
  ConnectionsShop shop(cloud, "owner");
  OnlineRun online(cloud, shop);
  auto& run = online.run;

  // With nothing stored the lists are empty and the gateway is null; there is no error.
  EXPECT_EQ(run.value("notification_settings"),
            Json::parse(R"({"contacts":[],"preferences":[],"settings":[],"smsGateway":null})"));
  // The sync loop reads the settings table beside the command, so the command's read is found by
  // what it asks for, not by being the last.
  std::string expected = "in.(";
  const auto keys = customer_notification_keys();
  // The first key is written as "key" and the later ones as ,"key", so the finished filter reads
  // in.("a","b").
  for (std::size_t i = 0; i < keys.size(); ++i) expected += (i ? ",\"" : "\"") + keys[i] + "\"";
  expected += ")";
  int asked = 0;
  // The comparison adds 1 for each read that asked for exactly this list. A total of 1 means the
  // keys were neither read one by one nor read twice.
  for (const auto& read : cloud.requests_to("/rest/v1/cloud_settings", "GET")) asked += read.param("key") == expected;
  EXPECT_EQ(asked, 1) << "the customer notification keys are read in one call";
  EXPECT_EQ(keys.size(), 15u);
  // The order of the keys matters to this test, since the filter text above is built from it. Two
  // positions are pinned, one near the start and the last.
  EXPECT_EQ(keys[3], "customer_notifications_order_created_email");
  EXPECT_EQ(keys[14], "customer_notifications_order_failed_sms");

  // `msgowl` has the text "true" and not the boolean, so it does not count as switched on.
  // `resend` is active but sends e-mail. That leaves `dhiraagu_sms` as the gateway.
  cloud.put_rows("business_integrations",
                 {{{"business_id", "b1"}, {"provider", "msgowl"}, {"is_active", "true"}},
                  {{"business_id", "b1"}, {"provider", "dhiraagu_sms"}, {"is_active", true}},
                  {{"business_id", "b1"}, {"provider", "resend"}, {"is_active", true}}});
  // The order expiry is kept in the same table but is not a notification switch, so it must not
  // appear under `settings`.
  cloud.put_rows("cloud_settings", {{{"business_id", "b1"}, {"key", "notify_own_actions"}, {"value", "true"}},
                                    {{"business_id", "b1"}, {"key", "reservation_timeout"}, {"value", "30"}}});
  // The newer contact is put in first. The answer has c1 (January) before c2 (February), so
  // contacts are ordered by when they were made, though `created_at` itself is not shown.
  cloud.put_rows("admin_notification_contacts",
                 {{{"id", "c2"}, {"business_id", "b1"}, {"channel", "sms"}, {"value", "9607772222"},
                   {"is_active", true}, {"created_at", "2026-02-01T00:00:00+00:00"}},
                  {{"id", "c1"}, {"business_id", "b1"}, {"channel", "email"}, {"value", "a@b.mv"},
                   {"is_active", false}, {"created_at", "2026-01-01T00:00:00+00:00"}}});
  const Json page = run.value("notification_settings");
  EXPECT_EQ(page["smsGateway"], "dhiraagu_sms");
  EXPECT_EQ(page["settings"], Json::parse(R"([{"key":"notify_own_actions","value":"true"}])"));
  EXPECT_EQ(page["contacts"], Json::parse(R"([{"id":"c1","channel":"email","value":"a@b.mv","is_active":false},
                                              {"id":"c2","channel":"sms","value":"9607772222","is_active":true}])"));

  refill_cloud_rows(cloud, "business_integrations", {{{"business_id", "b1"}, {"provider", "msgowl"}, {"is_active", false}}});
  EXPECT_EQ(run.value("notification_settings")["smsGateway"], Json(nullptr));
  // One failing part fails the whole page here, with the cloud's message.
  cloud.fail_next("/rest/v1/admin_notification_preferences", 500, R"({"code":"XX000","message":"no preferences"})");
  EXPECT_EQ(run.error("notification_settings"), "no preferences");
}

TEST(ConnectionsEndToEnd, AssistantKeysAreMadeListedAndRevokedForThisBusinessOnly) {
  RunEnvironment env;
  FakeCloud cloud;
  ConnectionsShop shop(cloud, "owner");
  // Each answer handed to the double under its lock, not written where its thread reads.
  const auto key_answer = [&](const Json& made) {
    cloud.on_rpc("create_mcp_api_key", [made](const FakeRequest&) { return FakeReply{200, made}; });
  };
  key_answer(Json::array({{{"id", "k-new"}, {"api_key", "mcp_full_key_text"}}}));
  cloud.on_rpc("revoke_mcp_api_key", [](const FakeRequest&) { return FakeReply{200, Json{{"whatever", 1}}}; });
  OnlineRun online(cloud, shop);
  auto& run = online.run;

  // No scopes are asked for, and the key is sent with "read" alone. The name is trimmed, and a
  // missing expiry goes as null.
  EXPECT_EQ(run.value("create_ai_key", {{"name", " Claude desktop "}, {"scopes", Json::array()}}),
            (Json{{"id", "k-new"}, {"api_key", "mcp_full_key_text"}}));
  EXPECT_EQ(run.value("create_ai_key", {{"name", "Twice"}, {"scopes", {"write_orders", "write_orders"}},
                                        {"expiresAt", ""}})["api_key"],
            "mcp_full_key_text");
  auto calls = sent_bodies(cloud.requests_to("/rest/v1/rpc/create_mcp_api_key"));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], Json::parse(R"({"p_business_id":"b1","p_name":"Claude desktop","p_scopes":["read"],
                                      "p_expires_at":null})"));
  // "read" is put in front of what was asked for, and a scope given twice is sent twice.
  EXPECT_EQ(calls[1]["p_scopes"], Json::parse(R"(["read","write_orders","write_orders"])"));
  // An empty expiry is passed on as it is; only a missing one becomes null.
  EXPECT_EQ(calls[1]["p_expires_at"], "");

  const std::string kScope = "That is not something an assistant can be let do.";
  // "read" goes with every key by itself and cannot be asked for by name. The two after it fail on
  // a space and a capital letter.
  EXPECT_EQ(run.error("create_ai_key", {{"name", "A"}, {"scopes", {"read"}}}), kScope);
  EXPECT_EQ(run.error("create_ai_key", {{"name", "A"}, {"scopes", {" read_customers"}}}), kScope);
  EXPECT_EQ(run.error("create_ai_key", {{"name", "A"}, {"scopes", {"Read_customers"}}}), kScope);
  EXPECT_EQ(run.error("create_ai_key", {{"name", " \t "}, {"scopes", {"read"}}}),
            "A key needs a name: which assistant it is for.");
  EXPECT_EQ(cloud.requests_to("/rest/v1/rpc/create_mcp_api_key").size(), 2u);
  // Four answers without a usable key: an empty list, a number where the text should be, a bare
  // text, and a list inside a list. None may be taken for a key.
  for (const Json& answer : {Json::array(), Json{{"api_key", 5}}, Json("mcp_text"), Json::array({Json::array()})}) {
    key_answer(answer);
    EXPECT_EQ(run.error("create_ai_key", {{"name", "A"}, {"scopes", Json::array()}}), "The cloud did not return a key.")
        << answer.dump();
  }

  std::vector<Json> keys, audit;
  keys.push_back({{"id", "k1"}, {"business_id", "b1"}, {"name", "old"}, {"created_at", "2026-01-01"}});
  keys.push_back({{"id", "k2"}, {"business_id", "b1"}, {"name", "new"}, {"created_at", "2026-02-01"}});
  keys.push_back({{"id", "k3"}, {"business_id", "b2"}, {"name", "theirs"}, {"created_at", "2026-03-01"}});
  for (int i = 0; i < 25; ++i) {
    char at[32];
    // The day is padded to two digits, so comparing the dates as text gives the order of time: a0
    // falls on 03-01 and a24 on 03-25.
    std::snprintf(at, sizeof at, "2026-03-%02dT10:00:00+00:00", i + 1);
    audit.push_back({{"id", "a" + std::to_string(i)}, {"business_id", "b1"}, {"tool", "list_orders"}, {"ok", true},
                     {"created_at", at}, {"key_id", "k1"}});
  }
  cloud.put_rows("mcp_api_keys", keys);
  cloud.put_rows("mcp_audit_log", audit);
  const Json listed = run.value("ai_keys");
  // Of three keys k3 belongs to b2. Of the other two the newer, k2, comes first.
  ASSERT_EQ(listed["keys"].size(), 2u);
  EXPECT_EQ(listed["keys"][0]["id"], "k2");
  EXPECT_FALSE(listed["keys"][0].contains("business_id"));
  // The activity stops at the newest 20 of 25 rows: a24 down to a5, with a4 to a0 left out.
  ASSERT_EQ(listed["activity"].size(), 20u);
  EXPECT_EQ(listed["activity"][0]["id"], "a24");
  EXPECT_EQ(listed["activity"][19]["id"], "a5");

  cloud.fail_next("/rest/v1/mcp_audit_log", 500, R"({"code":"XX000","message":"audit down"})");
  EXPECT_EQ(run.error("ai_keys"), "audit down");

  // Revoking passes the procedure only a key of the open business.
  EXPECT_EQ(run.error("revoke_ai_key", {{"id", "k3"}}), "That key is not here.");
  EXPECT_EQ(run.error("revoke_ai_key", {{"id", "nothing"}}), "That key is not here.");
  EXPECT_TRUE(cloud.requests_to("/rest/v1/rpc/revoke_mcp_api_key").empty());
  EXPECT_EQ(run.value("revoke_ai_key", {{"id", "k1"}}), Json(nullptr));
  const auto revokes = sent_bodies(cloud.requests_to("/rest/v1/rpc/revoke_mcp_api_key"));
  ASSERT_EQ(revokes.size(), 1u);
  EXPECT_EQ(revokes[0], (Json{{"p_key_id", "k1"}}));
  // The key passes the check here, so this is the procedure's own refusal, and its message reaches
  // the user unchanged.
  cloud.fail_next("/rest/v1/rpc/revoke_mcp_api_key", 400, R"({"message":"already revoked"})");
  EXPECT_EQ(run.error("revoke_ai_key", {{"id", "k1"}}), "already revoked");
}

// SHA-256 of `text` by python3's hashlib, an outside witness of the stored digest.
std::string python_sha256(const std::string& text) {
  TempDir dir;
  const auto file = dir.path() / "key.txt";
  {
    // The inner block closes the file before python opens it; otherwise the text could still be in
    // the stream's buffer. Binary mode keeps the bytes as they are.
    std::ofstream out(file, std::ios::binary);
    out << text;
  }
  // The secret travels in a file and only its path is on the command line, so no character of the
  // text needs quoting for the shell. python3 has to be on the path.
  const std::string cmd = "python3 -c \"import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],'rb').read())"
                          ".hexdigest())\" '" + file.string() + "'";
  std::string out;
  // If the program cannot be started the result stays empty, which matches no digest, so the test
  // fails instead of passing unseen.
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[128];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(ConnectionsEndToEnd, ApiKeysKeepOnlyTheirDigestAndPrefixInTheCloud) {
  RunEnvironment env;
  FakeCloud cloud;
  ConnectionsShop shop(cloud, "owner");
  OnlineRun online(cloud, shop);
  auto& run = online.run;

  // One key with the options left at their simplest and one with an expiry, so the stored rows can
  // be compared in both respects.
  const Json first = run.value("create_api_key", {{"name", " Accounts export "}, {"permissions", {"orders:read", "orders:read"}}});
  const Json second = run.value("create_api_key", {{"name", "Stock feed"}, {"permissions", {"inventory:write"}},
                                                   {"expiresAt", "2027-01-01T00:00:00+00:00"}});
  std::vector<std::string> secrets;
  for (const Json& made : {first, second}) {
    const std::string secret = made["secret"].get<std::string>();
    // 53 characters: a prefix of five and the body of 48. The search for stray characters below
    // therefore starts at position 5.
    ASSERT_EQ(secret.size(), 53u);
    EXPECT_TRUE(secret.starts_with(kApiKeyPrefix));
    EXPECT_EQ(secret.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 5),
              std::string::npos)
        << secret;
    // The shown prefix is the first 12 characters of the secret: the five that are the same for
    // each key and seven of its random body.
    EXPECT_EQ(made["key"]["key_prefix"], secret.substr(0, 12));
    EXPECT_FALSE(made["key"].contains("key_hash"));
    secrets.push_back(secret);
  }
  EXPECT_NE(secrets[0], secrets[1]);
  const auto rows = cloud.rows("api_keys");
  ASSERT_EQ(rows.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(rows[i]["key_prefix"], secrets[i].substr(0, 12));
    // The digest has to cover the whole secret with its prefix, because that is the text handed to
    // the outside witness.
    EXPECT_EQ(rows[i]["key_hash"], python_sha256(secrets[i]));
    EXPECT_EQ(rows[i]["business_id"], "b1");
    EXPECT_EQ(rows[i]["is_active"], true);
    // The row is searched as text, so the secret would be found in whichever field it stood.
    EXPECT_EQ(rows[i].dump().find(secrets[i]), std::string::npos);
  }
  EXPECT_EQ(rows[0]["name"], "Accounts export");
  EXPECT_EQ(rows[0]["permissions"], Json::parse(R"(["orders:read","orders:read"])"));
  EXPECT_EQ(rows[0]["expires_at"], Json(nullptr));
  EXPECT_EQ(rows[1]["expires_at"], "2027-01-01T00:00:00+00:00");
  const auto posts = cloud.requests_to("/rest/v1/api_keys", "POST");
  ASSERT_EQ(posts.size(), 2u);
  // The stored row is asked for in the answer. An empty answer is therefore taken as a failed save
  // further down.
  EXPECT_EQ(posts[0].header("Prefer"), "return=representation");

  // Braces around one string make a one-element list in this JSON library, so all five are lists.
  // An empty one is refused, and so is the last, in which one unknown permission spoils a good
  // one.
  for (const Json& permissions : {Json::array(), Json{"orders:write"}, Json{"Orders:read"}, Json{"orders:read "},
                                  Json{"orders:read", "services:read"}}) {
    EXPECT_EQ(run.error("create_api_key", {{"name", "X"}, {"permissions", permissions}}), "Pick what the key may do.")
        << permissions.dump();
  }
  // Both the name and the permissions are wrong here, and the name's sentence comes back, so the
  // name is checked first.
  EXPECT_EQ(run.error("create_api_key", {{"name", "  "}, {"permissions", Json::array()}}),
            "A key needs a name: what it is for.");
  EXPECT_EQ(cloud.requests_to("/rest/v1/api_keys", "POST").size(), 2u);
  // The status says created but no row is returned. The command must not hand out a secret it has
  // no confirmation for.
  cloud.fail_next("/rest/v1/api_keys", 201, "[]");
  EXPECT_EQ(run.error("create_api_key", {{"name", "X"}, {"permissions", {"orders:read"}}}),
            "The cloud did not save the key.");

  const Json listed = run.value("api_keys");
  // Still two: the attempt above was answered by the prepared reply and left no row behind.
  ASSERT_EQ(listed.size(), 2u);
  for (const auto& row : listed) EXPECT_FALSE(row.contains("key_hash")) << row.dump();
  // Read by key past the cloud's row cap (and put newest first once all are in).
  EXPECT_EQ(cloud.requests_to("/rest/v1/api_keys", "GET").back().param("order"), "id.asc");
  const std::string id = rows[0]["id"].get<std::string>();
  // Reads the state through the command, as a user would see it, and gives null for a key that is
  // no longer listed.
  const auto active_of = [&](const std::string& key_id) {
    for (const auto& row : run.value("api_keys")) {
      if (row["id"] == key_id) return row["is_active"];
    }
    return Json();
  };
  // Revoking only sets `is_active` to false, so the key stays in the list; deleting takes the row
  // away.
  EXPECT_EQ(run.value("revoke_api_key", {{"id", id}}), Json(nullptr));
  const auto patch = cloud.requests_to("/rest/v1/api_keys", "PATCH");
  ASSERT_EQ(patch.size(), 1u);
  EXPECT_EQ(patch[0].param("business_id"), "eq.b1");
  EXPECT_EQ(patch[0].param("id"), "eq." + id);
  EXPECT_EQ(patch[0].json(), (Json{{"is_active", false}}));
  EXPECT_EQ(active_of(id), false);
  EXPECT_EQ(run.value("delete_api_key", {{"id", id}}), Json(nullptr));
  // Deleting the same key again finds nothing and still answers null. The request is sent both
  // times.
  EXPECT_EQ(run.value("delete_api_key", {{"id", id}}), Json(nullptr));
  const auto del = cloud.requests_to("/rest/v1/api_keys", "DELETE");
  ASSERT_EQ(del.size(), 2u);
  EXPECT_EQ(del[0].param("business_id"), "eq.b1");
  EXPECT_EQ(del[0].param("id"), "eq." + id);
  EXPECT_EQ(run.value("api_keys").size(), 1u);
}

TEST(ConnectionsEndToEnd, BuiltInAssistantSettingsAndChat) {
  RunEnvironment env;
  FakeCloud cloud;
  ConnectionsShop shop(cloud, "owner");
  // Each chat answer handed to the double under its lock (the handler keeps its own copy, so the
  // request given up on at the end is still answered from it), not written where its thread reads.
  const auto chat_answer = [&](const FakeReply& chat) {
    cloud.on_function("ai-assistant", [chat](const FakeRequest& r) {
      // Key tests and chats go to the same function, and only a key test has a "test" field.
      // Answering those apart keeps them working whatever chat reply is set.
      if (r.json().contains("test")) return FakeReply{200, Json{{"ok", true}}};
      return chat;
    });
  };
  chat_answer(FakeReply{200, Json{{"reply", "ok"}}});
  for (auto name : {"save_ai_assistant", "remove_ai_assistant", "forget_ai_assistant"}) {
    cloud.on_rpc(name, [](const FakeRequest&) { return FakeReply{200, Json(nullptr)}; });
  }
  cloud.on_rpc("ai_assistant_status", [](const FakeRequest&) { return FakeReply{200, Json::object()}; });
  OnlineRun online(cloud, shop);
  auto& run = online.run;

  // The words expected are `anthropic`, `openai` and `gemini`. The names the sentence offers are
  // those shown to people and are not accepted as the provider.
  for (const std::string provider : {"Claude", " openai", "OpenAI"}) {
    EXPECT_EQ(run.error("save_ai_assistant", {{"input", {{"provider", provider}, {"enabled", true}, {"apiKey", "k"}}}}),
              "Pick Claude, ChatGPT or Gemini.");
    EXPECT_EQ(run.error("test_ai_key", {{"provider", provider}, {"apiKey", "k"}}), "Pick Claude, ChatGPT or Gemini.");
  }
  EXPECT_TRUE(cloud.requests_to("/rest/v1/rpc/save_ai_assistant").empty());
  EXPECT_TRUE(cloud.requests_to("/functions/v1/ai-assistant").empty());

  // What is given as the key, and what must be sent for it. Blank, missing and null all go as
  // null; a real key loses its line break. The save and the key test have to treat the key alike.
  const std::vector<std::pair<Json, Json>> keys = {
      {Json{{"apiKey", "  "}}, nullptr}, {Json::object(), nullptr}, {Json{{"apiKey", nullptr}}, nullptr},
      {Json{{"apiKey", "sk-model-key\n"}}, "sk-model-key"}};
  for (const auto& [extra, sent] : keys) {
    Json input = {{"provider", "anthropic"}, {"enabled", true}};
    input.update(extra);
    EXPECT_EQ(run.value("save_ai_assistant", {{"input", input}}), Json(nullptr));
    EXPECT_EQ(cloud.requests_to("/rest/v1/rpc/save_ai_assistant").back().json(),
              (Json{{"p_business_id", "b1"}, {"p_provider", "anthropic"}, {"p_enabled", true}, {"p_api_key", sent}}));
    Json test = {{"provider", "gemini"}};
    test.update(extra);
    EXPECT_EQ(run.value("test_ai_key", test), Json(nullptr));
    EXPECT_EQ(cloud.requests_to("/functions/v1/ai-assistant").back().json(),
              (Json{{"businessId", "b1"}, {"test", {{"provider", "gemini"}, {"apiKey", sent}}}}));
  }
  // `enabled` is required; without it the save is refused with an error.
  EXPECT_NE(run.error("save_ai_assistant", {{"input", {{"provider", "gemini"}}}}), "");

  // The status procedure answers an empty object here, not a list, and that reads as no assistant.
  EXPECT_EQ(run.value("ai_assistant"), Json(nullptr));
  EXPECT_EQ(run.value("remove_ai_assistant"), Json(nullptr));
  EXPECT_EQ(run.value("forget_ai_assistant"), Json(nullptr));
  EXPECT_EQ(cloud.requests_to("/rest/v1/rpc/remove_ai_assistant").back().json(), (Json{{"p_business_id", "b1"}}));
  EXPECT_EQ(cloud.requests_to("/rest/v1/rpc/forget_ai_assistant").back().json(), (Json{{"p_business_id", "b1"}}));

  const Json messages = Json::parse(R"([{"role":"user","content":"How were sales?"}])");
  EXPECT_EQ(run.value("ai_chat", {{"messages", messages}, {"page", {{"path", "/reports"}}}}), (Json{{"reply", "ok"}}));
  EXPECT_EQ(cloud.requests_to("/functions/v1/ai-assistant").back().json(),
            (Json{{"businessId", "b1"}, {"messages", messages}, {"page", {{"path", "/reports"}}}}));
  // The messages are passed on without a look at their shape, so even a bare text goes through.
  EXPECT_EQ(run.value("ai_chat", {{"messages", "just text"}}), (Json{{"reply", "ok"}}));
  EXPECT_EQ(cloud.requests_to("/functions/v1/ai-assistant").back().json()["page"], Json(nullptr));

  struct ChatCase {
    FakeReply reply;
    bool ok;
    Json expected;  // the value, or the error text
  };
  // An error text makes a failure even with status 200, but an empty one does not, and then the
  // whole body is the value. A body that is not JSON gives null. With 404 the error is a number
  // and so no usable sentence, and the status line is quoted in its place.
  const std::vector<ChatCase> chats = {
      {FakeReply{200, Json{{"error", "Quota"}}}, false, "Quota"},
      {FakeReply{500, Json{{"error", "Model down"}}}, false, "Model down"},
      {FakeReply{200, Json{{"error", ""}, {"reply", "x"}}}, true, Json{{"error", ""}, {"reply", "x"}}},
      {FakeReply{200, Json(nullptr), std::string("not json")}, true, nullptr},
      {FakeReply{200, Json(nullptr)}, true, nullptr},
      // A gateway's words for its upstream: the cloud did not answer.
      {FakeReply{502, Json{{"message", "upstream"}}}, false, std::string(kCloudUnreachable)},
      {FakeReply{404, Json{{"error", 7}}}, false, "The assistant did not answer (404 Not Found)."},
      // No words of the service's at all: the cloud did not answer.
      {FakeReply{599, Json(nullptr)}, false, std::string(kCloudUnreachable)},
  };
  for (const auto& c : chats) {
    chat_answer(c.reply);
    const Json answer = run.call("ai_chat", {{"messages", messages}});
    EXPECT_EQ(answer["ok"], c.ok) << answer.dump();
    EXPECT_EQ(c.ok ? answer["value"] : answer["error"], c.expected) << answer.dump();
  }

  // The chat's own time-out, shortened here, ends a request the cloud never answers in time.
  chat_answer(FakeReply{200, Json{{"reply", "late"}}});
  // The cloud waits 1500 ms and the first call allows 200, so it must give up. `ai_chat_answer` is
  // called directly because the command takes no time limit from its caller.
  cloud.delay_next("/functions/v1/ai-assistant", std::chrono::milliseconds(1500));
  auto client = test_client(cloud.url(), std::make_shared<MemoryCredentialStore>());
  const auto late = ai_chat_answer(*client, cloud.user_token(), "b1", messages, nullptr, std::chrono::milliseconds(200));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), "The cloud could not be reached");
  // The same question with 5000 ms allowed gets its answer, so it was the time limit and not the
  // request that ended the first call.
  EXPECT_EQ(ai_chat_answer(*client, cloud.user_token(), "b1", messages, nullptr, std::chrono::milliseconds(5000)).value(),
            (Json{{"reply", "late"}}));
}

TEST(ConnectionsEndToEnd, UnusedFilesAreCountedAndClearedByTheCloud) {
  RunEnvironment env;
  FakeCloud cloud;
  ConnectionsShop shop(cloud, "owner");
  // Each answer handed to the double under its lock, not written where its thread reads.
  const auto found = [&](const Json& answer) {
    cloud.on_rpc("storage_find_unlinked", [answer](const FakeRequest&) { return FakeReply{200, answer}; });
  };
  const auto cleared = [&](const Json& answer) {
    cloud.on_function("retail-storage-cleanup", [answer](const FakeRequest&) { return FakeReply{200, answer}; });
  };
  found(Json{{"files", 3}, {"bytes", 4096}});
  cleared(Json{{"deleted", 2}, {"bytes", 100.5}, {"remaining", 4}});
  OnlineRun online(cloud, shop);
  auto& run = online.run;

  // Read as text because a JSON comparison holds 4096 and 4096.0 to be equal. The text shows that
  // `bytes` is always written as a fraction and `files` as a whole number, though the cloud sent
  // both whole.
  const std::string text = run.answer_text(run.send("find_unused_files"));
  EXPECT_NE(text.find(R"("value":{"bytes":4096.0,"files":3})"), std::string::npos) << text;
  EXPECT_EQ(cloud.requests_to("/rest/v1/rpc/storage_find_unlinked").back().json(),
            (Json{{"p_business_id", "b1"}, {"p_force", false}}));
  EXPECT_EQ(run.value("storage_overview"), (Json{{"files", 3}, {"bytes", 4096.0}}));
  // Figures of the wrong kind become zero, each on its own: 3.0 is not a whole-number value and
  // "4096" is text. 18446744073709551615 is the largest unsigned 64-bit number and too big for a
  // signed one, so `files` is 0 while `bytes` keeps 1.5. An answer that is not an object gives
  // zero for both.
  for (const auto& [answer, figures] : std::vector<std::pair<Json, Json>>{
           {Json{{"files", 3.0}, {"bytes", "4096"}}, Json{{"files", 0}, {"bytes", 0.0}}},
           {Json{{"files", 18446744073709551615u}, {"bytes", 1.5}}, Json{{"files", 0}, {"bytes", 1.5}}},
           {Json::array({1, 2}), Json{{"files", 0}, {"bytes", 0.0}}}}) {
    found(answer);
    EXPECT_EQ(run.value("find_unused_files"), figures) << answer.dump();
  }

  const std::string sent = run.answer_text(run.send("clear_unused_files", {{"all", true}, {"ids", {"f1"}}}));
  // The cloud's answer has no `kept`, and the command fills it in as 0.0.
  EXPECT_NE(sent.find(R"("value":{"bytes":100.5,"deleted":2.0,"kept":0.0,"remaining":4.0})"), std::string::npos) << sent;
  EXPECT_EQ(run.value("clear_unused_files"), (Json{{"deleted", 2.0}, {"bytes", 100.5}, {"kept", 0.0}, {"remaining", 4.0}}));
  EXPECT_EQ(run.value("clear_unused_files", {{"all", false}, {"ids", {"f2", " f3"}}})["deleted"], 2.0);
  const auto requests = sent_bodies(cloud.requests_to("/functions/v1/retail-storage-cleanup"));
  ASSERT_EQ(requests.size(), 3u);
  // With `all` set the ids are dropped from the request.
  EXPECT_EQ(requests[0], (Json{{"action", "delete"}, {"all", true}, {"businessId", "b1"}}));
  // Called without arguments, the command asks for an empty list of ids. It must not fall back to
  // `all`, which would clear every unused file.
  EXPECT_EQ(requests[1], (Json{{"action", "delete"}, {"ids", Json::array()}, {"businessId", "b1"}}));
  // The ids are sent as given; the space in " f3" is not trimmed.
  EXPECT_EQ(requests[2], (Json{{"action", "delete"}, {"ids", {"f2", " f3"}}, {"businessId", "b1"}}));
  cleared(Json{{"error", "Storage is busy"}});
  EXPECT_EQ(run.error("clear_unused_files", {{"all", true}}), "Storage is busy");
}

TEST(ConnectionsEndToEnd, NoKeyReachesTheLogStandardErrorOrTheDataFolder) {
  RunEnvironment env;
  FakeCloud cloud;
  ConnectionsShop shop(cloud, "owner");
  cloud.on_rpc("create_mcp_api_key", [](const FakeRequest&) {
    return FakeReply{200, Json::array({{{"api_key", "mcp_assistant_secret_7Q"}}})};
  });
  cloud.on_rpc("save_ai_assistant", [](const FakeRequest&) { return FakeReply{200, Json(nullptr)}; });
  // The key test is made to fail, so that the error path, with the key in the request, is covered
  // too.
  cloud.on_function("ai-assistant", [](const FakeRequest&) { return FakeReply{401, Json{{"message", "no"}}}; });
  std::string api_secret;
  {
    // The capture starts before the run does, so nothing written while the program starts is
    // missed.
    LogAndStderrCapture capture;
    {
      // The run lives in its own block and ends before the places are searched, so what it writes
      // while closing is searched as well.
      OnlineRun online(cloud, shop);
      auto& run = online.run;
      run.value("save_integration", {{"input", {{"provider", "msgowl"}, {"apiKey", "owl_provider_secret_3X"},
                                                {"active", true}}}});
      run.value("save_ai_assistant", {{"input", {{"provider", "openai"}, {"enabled", true},
                                                 {"apiKey", "sk-model-secret-9Z"}}}});
      run.error("test_ai_key", {{"provider", "openai"}, {"apiKey", "sk-model-secret-9Z"}});
      run.value("create_ai_key", {{"name", "Desk"}, {"scopes", Json::array()}});
      api_secret =
          run.value("create_api_key", {{"name", "Feed"}, {"permissions", {"orders:read"}}})["secret"].get<std::string>();
    }
    // Without this check a missing secret would mislead: an empty text is found in any content,
    // and each place would be said to hold it.
    ASSERT_EQ(api_secret.size(), 53u);
    // The places include the shop's data folder, so the keys are looked for in what the store
    // keeps and not just in what was logged.
    for (const auto& [place, content] : capture.places_written(shop.data())) {
      for (const std::string& secret :
           {std::string("owl_provider_secret_3X"), std::string("sk-model-secret-9Z"),
            std::string("mcp_assistant_secret_7Q"), api_secret}) {
        EXPECT_EQ(content.find(secret), std::string::npos) << place << " holds " << secret;
      }
    }
  }
}

}  // namespace
}  // namespace pos::test
