// The business's WhatsApp number through the program's own headless shell, with FakeCloud as the
// cloud and its request log as the witness: the inbox, sending text, templates and files, the
// number's row, PIN, cap and disconnect, and the message templates.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>

#include "app/whatsapp/whatsapp_commands.hpp"
#include "tests/app/headless_run.hpp"
#include "tests/app/shell_run.hpp"

namespace pos::test {
namespace {

// The role refusal that the tests compare whole, so a change to the program's wording has to be
// made here as well.
const std::string kCrmRefusal =
    "Your role does not have access to customers. Ask the business owner to allow it on the web app (Settings \u2192 "
    "Team).";

// Reef Traders open on this computer with the signed-in user in `role`; the WhatsApp tables exist.
class WhatsAppShop : public CloudShop {
 public:
  // Seeds the cloud with one business and one member whose role is `role`. The WhatsApp tables are
  // emptied on each construction, so a second shop made on the same cloud starts without the rows
  // an earlier one left there.
  WhatsAppShop(FakeCloud& cloud, const std::string& role, bool open = true) : CloudShop(cloud, role + "@reef.test") {
    for (auto t : {"whatsapp_conversations", "whatsapp_messages", "whatsapp_accounts", "whatsapp_templates"}) {
      cloud_.put_rows(t, {});
    }
    // The user owns the business only when the role is "owner". For other roles the owner is
    // somebody else, so a cashier can't gain an owner's rights through `owner_id`.
    add("businesses", {{"id", "b1"}, {"name", "Reef Traders"}, {"currency", "MVR"},
                       {"owner_id", role == "owner" ? owner() : std::string("someone-else")}});
    add("business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", owner()}, {"role", role}});
    // With `open` false the cloud still has the business but nothing is copied to this computer's
    // store, which is how a test reaches the "No business is open." answers.
    if (open) copy_to_store("b1");
  }
};

// Replaces the whole table: rows that are not passed are gone afterwards, and an empty list clears
// it. `rows` is moved out inside the callback, so this counts on the callback running once.
void set_rows(FakeCloud& cloud, const std::string& table, std::vector<Json> rows) {
  cloud.edit_rows(table, [&](std::vector<Json>& kept) { kept = std::move(rows); });
}

// A shell that has finished connecting before the test's first command, so that a command isn't
// refused for want of a connection. The wait is checked with EXPECT because gtest's ASSERT macros
// return from the function and can't be used in a constructor; a shell that never gets online is
// recorded as a failure and the test goes on.
struct OnlineShell {
  OnlineShell(FakeCloud& cloud, WhatsAppShop& shop) : run(shop.data(), cloud.range_url(), shop.credentials()) {
    EXPECT_TRUE(run.wait_online());
  }
  HeadlessRun run;
};

// Checks the inbox both ways: by what the command returns and by the query the cloud logged. The
// seeds are built so that a missing sort, limit or business filter changes the result.
TEST(WhatsAppEndToEnd, InboxListsConversationsAndTheLatestMessagesOldestFirst) {
  RunEnvironment env;
  FakeCloud cloud;
  WhatsAppShop shop(cloud, "cashier");
  // Seeded out of order on purpose. "c-quiet" has no last message and must come last, while
  // "c-theirs" is the newest of all but belongs to b2, so without the business filter it would
  // head the list.
  set_rows(cloud, "whatsapp_conversations",
           {{{"id", "c-quiet"}, {"business_id", "b1"}, {"last_message_at", nullptr}, {"unread_count", 0}},
            {{"id", "c-old"}, {"business_id", "b1"}, {"last_message_at", "2026-01-01T10:00:00+00:00"}, {"unread_count", 2}},
            {{"id", "c-new"}, {"business_id", "b1"}, {"last_message_at", "2026-02-01T10:00:00+00:00"}, {"unread_count", 1}},
            {{"id", "c-theirs"}, {"business_id", "b2"}, {"last_message_at", "2026-03-01T10:00:00+00:00"}}});
  std::vector<Json> messages;
  // One message more than the 500 the command returns. The index becomes minutes and seconds: 0
  // gives 10:00:00, 61 gives 10:01:01 and 500 gives 10:08:20. The two-digit fields keep the order
  // of the text the same as the order of time.
  for (int i = 0; i < 501; ++i) {
    char at[40];
    std::snprintf(at, sizeof at, "2026-01-01T10:%02d:%02d+00:00", i / 60, i % 60);
    messages.push_back({{"id", "m" + std::to_string(i)}, {"business_id", "b1"}, {"conversation_id", "c-old"},
                        {"occurred_at", at}, {"body", "hello"}});
  }
  set_rows(cloud, "whatsapp_messages", messages);
  OnlineShell online(cloud, shop);
  auto& run = online.run;

  const Json list = run.value("whatsapp_conversations");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], "c-new");
  EXPECT_EQ(list[1]["id"], "c-old");
  EXPECT_EQ(list[2]["id"], "c-quiet");
  // The seeded row has four keys, yet the listed one has twelve: a column the row lacks is still
  // present in the answer.
  EXPECT_EQ(list[0].size(), 12u);
  const auto asked = cloud.requests_to("/rest/v1/whatsapp_conversations", "GET").back();
  // PostgreSQL puts nulls first in a descending sort, so without `nullslast` conversations that
  // have no message yet would push the recent ones down, and out of the 200 once there are enough
  // of them.
  EXPECT_EQ(asked.param("order"), "last_message_at.desc.nullslast");
  EXPECT_EQ(asked.param("limit"), "200");
  EXPECT_EQ(asked.param("business_id"), "eq.b1");

  const Json chat = run.value("whatsapp_messages", {{"conversationId", "c-old"}});
  // The latest 500 are kept and then shown oldest first, so of m0 to m500 it is m0 that drops out
  // and the list runs from m1 to m500. A limit applied to the oldest end would give m0 to m499
  // instead.
  ASSERT_EQ(chat.size(), 500u);
  EXPECT_EQ(chat[0]["id"], "m1");
  EXPECT_EQ(chat[499]["id"], "m500");
  // No seeded message belongs to this conversation, and the answer is an empty array, not null or
  // an error.
  EXPECT_EQ(run.value("whatsapp_messages", {{"conversationId", "c-theirs"}}), Json::array());

  // Marking as read answers null whether or not a conversation matches. Both calls reach the
  // cloud, which is why two PATCH requests are expected below.
  EXPECT_EQ(run.value("whatsapp_read", {{"conversationId", "c-old"}}), Json(nullptr));
  EXPECT_EQ(run.value("whatsapp_read", {{"conversationId", "nobody"}}), Json(nullptr));
  const auto patches = cloud.requests_to("/rest/v1/whatsapp_conversations", "PATCH");
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_EQ(patches[0].body, R"({"unread_count":0})");
  EXPECT_EQ(patches[0].param("id"), "eq.c-old");
  EXPECT_EQ(patches[0].param("business_id"), "eq.b1");
  for (const auto& row : cloud.rows("whatsapp_conversations")) {
    if (row["id"] == "c-old") {
      EXPECT_EQ(row["unread_count"], 0);
    }
  }

  // A successful reply whose body is an object or null instead of an array has to give an empty
  // list, not an error. Each prepared reply is set just before the one command that is to receive
  // it.
  for (const std::string body : {"{}", "null"}) {
    cloud.fail_next("/rest/v1/whatsapp_conversations", 200, body);
    EXPECT_EQ(run.value("whatsapp_conversations"), Json::array()) << body;
    cloud.fail_next("/rest/v1/whatsapp_messages", 200, body);
    EXPECT_EQ(run.value("whatsapp_messages", {{"conversationId", "c-old"}}), Json::array()) << body;
  }
}

// Fixes the order in which a command is refused: role first, then the open business, then the
// message itself, and the connection last. Every shell here points at a closed port, so a check
// made too late would show up as a connection error.
TEST(WhatsAppEndToEnd, TheRoleAndTheBusinessComeFirst) {
  RunEnvironment env;
  FakeCloud cloud;
  {
    WhatsAppShop shop(cloud, "godown_staff");
    HeadlessRun run(shop.data(), FakeCloud::closed_port_url(), shop.credentials());
    // The send carries a blank text on purpose: it must still get the role's refusal and not
    // "Write something first.", which shows that the role is looked at before the message.
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, Json>>{
             {"whatsapp_conversations", Json::object()},
             {"whatsapp_read", {{"conversationId", "c1"}}},
             {"whatsapp_send", {{"conversationId", "c1"}, {"text", "  "}}},
             {"whatsapp_templates", Json::object()},
             {"whatsapp_account", Json::object()}}) {
      EXPECT_EQ(run.error(cmd, args), kCrmRefusal) << cmd;
    }
  }
  {
    // An owner is used so that the role can't be the reason for the refusal; only the open
    // business is lacking.
    WhatsAppShop shop(cloud, "owner", false);
    HeadlessRun run(shop.data(), FakeCloud::closed_port_url(), shop.credentials());
    EXPECT_EQ(run.error("whatsapp_messages", {{"conversationId", "c1"}}), "No business is open.");
    EXPECT_EQ(run.error("whatsapp_send", {{"conversationId", "c1"}, {"text", "hi"}}), "No business is open.");
  }
  {
    // Offline, a blank message is told so before the connection is looked for.
    WhatsAppShop shop(cloud, "cashier");
    HeadlessRun run(shop.data(), FakeCloud::closed_port_url(), shop.credentials());
    EXPECT_EQ(run.error("whatsapp_send", {{"conversationId", "c1"}, {"text", " \t\n"}}), "Write something first.");
    EXPECT_EQ(run.error("whatsapp_send", {{"conversationId", "c1"}, {"text", "hi"}}),
              "This needs an internet connection.");
  }
}

// Follows each kind of send through the same cloud function, comparing the logged request body
// with the input to show which fields are trimmed, filled in or passed on as they are, and then
// how the function's replies become values or errors.
TEST(WhatsAppEndToEnd, SendingTextTemplatesAndFiles) {
  RunEnvironment env;
  FakeCloud cloud;
  WhatsAppShop shop(cloud, "cashier");
  // The cloud answers each send with a copy set through its lock: its server thread reads it while
  // this one goes on, so the test's own `answer` is never read there.
  FakeReply answer;
  const auto answer_sends = [&](FakeReply reply) {
    answer = reply;
    cloud.on_function("whatsapp-send", [reply](const FakeRequest&) { return reply; });
  };
  answer_sends(FakeReply{200, Json{{"conversationId", "c9"}, {"messageId", "w1"}}});
  OnlineShell online(cloud, shop);
  auto& run = online.run;
  // Reads the newest logged send, so it is of use only after a command that reached the cloud: a
  // message refused on this computer leaves the previous body in place, and before the first send
  // there is nothing for `back()` to return.
  const auto last_body = [&] { return cloud.requests_to("/functions/v1/whatsapp-send").back().json(); };

  // The text is trimmed at both ends before it goes out, and the function's reply comes back to
  // the caller whole.
  EXPECT_EQ(run.value("whatsapp_send", {{"conversationId", "c1"}, {"text", "  Thanks!\n"}}), answer.body);
  EXPECT_EQ(last_body(), (Json{{"conversationId", "c1"}, {"text", "Thanks!"}, {"businessId", "b1"}}));
  EXPECT_EQ(run.error("whatsapp_send", {{"conversationId", "c1"}, {"text", "   "}}), "Write something first.");
  // Still one request: the blank message was refused before anything was sent.
  EXPECT_EQ(cloud.requests_to("/functions/v1/whatsapp-send").size(), 1u);

  // Fields left out of the input are still sent: the conversation and the number as null, the
  // components as an empty array and the variables as an empty object.
  EXPECT_EQ(run.value("whatsapp_send_template", {{"input", {{"name", "order_ready"}, {"language", "en_US"}}}}),
            answer.body);
  EXPECT_EQ(last_body(), Json::parse(R"({"conversationId":null,"to":null,"businessId":"b1",
      "template":{"name":"order_ready","language":"en_US","components":[],"variables":{}}})"));
  const Json components = Json::parse(R"([{"type":"body","parameters":[{"type":"text","text":"Ali"}]}])");
  // Unlike a message's text, a template's name is sent with its spaces, since it has to match the
  // name given by the caller.
  run.value("whatsapp_send_template", {{"input", {{"to", "9607771234"}, {"name", " hi "}, {"language", "en_GB"},
                                                  {"components", components}, {"variables", {{"name", "Ali"}}}}}});
  EXPECT_EQ(last_body()["template"], (Json{{"name", " hi "}, {"language", "en_GB"}, {"components", components},
                                           {"variables", {{"name", "Ali"}}}}));
  EXPECT_EQ(last_body()["to"], "9607771234");
  // Leaving the variables out is fine, as above, but an explicit null is an error and does not
  // fall back to the empty object.
  EXPECT_NE(run.error("whatsapp_send_template", {{"input", {{"name", "x"}, {"language", "en_US"}, {"variables", nullptr}}}}),
            "");

  const Json file = {{"base64", "JVBERi0x"}, {"filename", "INV-1.pdf"}, {"mimeType", "application/pdf"}};
  EXPECT_EQ(run.error("whatsapp_send_file", {{"input", {{"conversationId", "c1"}, {"file", {{"base64", ""}}}}}}),
            "Nothing to send.");
  // A file that is not an object, or whose content is not a string, gets the same plain sentence
  // as a file without content, not a JSON type error.
  for (const Json& bad : {Json(nullptr), Json::array({"JVBERi0x"}), Json("JVBERi0x"), Json{{"base64", 5}}}) {
    EXPECT_EQ(run.error("whatsapp_send_file", {{"input", {{"conversationId", "c1"}, {"file", bad}}}}), "Nothing to send.")
        << bad.dump();
  }
  // A conversation made of spaces counts as none, and with no number given there is nobody to send
  // to. The file itself is good, so the recipient is the only reason for the refusal.
  EXPECT_EQ(run.error("whatsapp_send_file", {{"input", {{"conversationId", "  "}, {"file", file}}}}),
            "Who is it to? Enter their WhatsApp number.");
  const auto sends = cloud.requests_to("/functions/v1/whatsapp-send").size();
  // The same blank conversation passes once a number is given. Both are forwarded with their
  // spaces, the missing recipient name goes as null, and the caller gets only the conversation
  // from the reply: the stub's message id is dropped.
  EXPECT_EQ(run.value("whatsapp_send_file", {{"input", {{"conversationId", "  "}, {"to", " 7771234 "}, {"file", file},
                                                        {"documentLabel", "invoice INV-1"},
                                                        {"related", {{"type", "invoice"}, {"id", "i1"}}}}}}),
            (Json{{"conversationId", "c9"}}));
  ASSERT_EQ(cloud.requests_to("/functions/v1/whatsapp-send").size(), sends + 1);
  EXPECT_EQ(last_body(), Json::parse(R"({"conversationId":"  ","to":" 7771234 ","businessId":"b1",
      "file":{"base64":"JVBERi0x","filename":"INV-1.pdf","mimeType":"application/pdf"},"recipientName":null,
      "documentLabel":"invoice INV-1","related":{"type":"invoice","id":"i1"}})"));
  // A reply that names no conversation still counts as sent, and the caller sees null in its
  // place.
  answer_sends(FakeReply{200, Json{{"sent", true}}});
  EXPECT_EQ(run.value("whatsapp_send_file", {{"input", {{"conversationId", "c1"}, {"file", file}}}}),
            (Json{{"conversationId", nullptr}}));

  // An HTTP 200 is not enough to call a send successful: an error text in the body becomes the
  // command's error, word for word.
  answer_sends(FakeReply{200, Json{{"error", "Outside the 24-hour window"}}});
  EXPECT_EQ(run.error("whatsapp_send_template", {{"input", {{"name", "x"}, {"language", "en_US"}}}}),
            "Outside the 24-hour window");
  answer_sends(FakeReply{200, Json{{"error", ""}, {"conversationId", "c1"}}});
  EXPECT_EQ(run.value("whatsapp_send_template", {{"input", {{"name", "x"}, {"language", "en_US"}}}}), answer.body);
  answer_sends(FakeReply{422, Json{{"message", "WhatsApp is down"}}});
  // The refusal in the cloud's words, without its status.
  EXPECT_EQ(run.error("whatsapp_send", {{"conversationId", "c1"}, {"text", "hi"}}), "WhatsApp is down");
  // A function's 5xx is no refusal: the message may have gone before it failed.
  answer_sends(FakeReply{502, Json{{"message", "WhatsApp is down"}}});
  EXPECT_EQ(run.error("whatsapp_send", {{"conversationId", "c1"}, {"text", "hi"}}), kCloudNotConfirmed);
}

// Walks through the account commands as an owner: which of several rows is shown, when the month's
// count is asked for, which PINs leave this computer, and which rows a new cap touches.
TEST(WhatsAppEndToEnd, TheNumberItsRepliesPinCapAndDisconnect) {
  RunEnvironment env;
  FakeCloud cloud;
  WhatsAppShop shop(cloud, "owner");
  // The month's count as the cloud answers it, set through its lock (its server thread reads it).
  const auto count_is = [&](FakeReply reply) {
    cloud.on_rpc("whatsapp_service_messages_this_month", [reply](const FakeRequest&) { return reply; });
  };
  count_is(FakeReply{200, Json(42)});
  cloud.on_function("whatsapp-connect", [](const FakeRequest&) { return FakeReply{200, Json{{"ok", true}}}; });
  OnlineShell online(cloud, shop);
  auto& run = online.run;
  const auto counted = [&] { return cloud.requests_to("/rest/v1/rpc/whatsapp_service_messages_this_month").size(); };

  // With no row for the business the answer is null and not an error.
  EXPECT_EQ(run.value("whatsapp_account"), Json(nullptr));
  set_rows(cloud, "whatsapp_accounts",
           {{{"id", "a1"}, {"business_id", "b1"}, {"is_active", false}, {"connected_at", "2026-03-01"},
             {"display_number", "+960 777"}, {"last_error", "Token expired"}}});
  // A number that is no longer active is still shown, but without the month's count, and the cloud
  // isn't even asked for one: the request log stays at zero.
  Json account = run.value("whatsapp_account");
  EXPECT_EQ(account["id"], "a1");
  EXPECT_FALSE(account.contains("used_this_month"));
  EXPECT_EQ(account.size(), 12u);
  EXPECT_EQ(counted(), 0u);

  set_rows(cloud, "whatsapp_accounts",
           {{{"id", "a1"}, {"business_id", "b1"}, {"is_active", false}, {"connected_at", "2026-05-01"}},
            {{"id", "a2"}, {"business_id", "b1"}, {"is_active", true}, {"connected_at", "2026-01-01"}},
            {{"id", "a3"}, {"business_id", "b1"}, {"is_active", true}, {"connected_at", "2026-02-01"}},
            {{"id", "a4"}, {"business_id", "b2"}, {"is_active", true}, {"connected_at", "2026-06-01"}}});
  // An active row wins over a newer inactive one, so a1 from May loses; of the two active rows a3
  // from February beats a2 from January. a4 is the newest, but it belongs to b2.
  account = run.value("whatsapp_account");
  EXPECT_EQ(account["id"], "a3");
  EXPECT_EQ(account["used_this_month"], 42);
  EXPECT_EQ(cloud.requests_to("/rest/v1/rpc/whatsapp_service_messages_this_month").back().json(),
            (Json{{"p_business_id", "b1"}}));
  // Only a whole number counts as a usage figure. A fraction, a number in quotes, null and a
  // failed call all read as null, and the account is still answered.
  for (const FakeReply& reply : {FakeReply{200, Json(12.5)}, FakeReply{200, Json("12")}, FakeReply{200, Json(nullptr)},
                                 FakeReply{500, Json{{"message", "no count"}}}}) {
    count_is(reply);
    EXPECT_EQ(run.value("whatsapp_account")["used_this_month"], Json(nullptr)) << reply.body.dump();
  }

  // Length alone doesn't pass a PIN: a space with five digits and "12a456" are six characters long
  // and still refused, as are the escaped bytes, which hold no ASCII digit. "048213" has to stay
  // text, since a number would lose its leading zero.
  const std::vector<std::pair<std::string, bool>> pins = {
      {"12345", false},  {"1234567", false}, {" 12345", false},      {"12a45", false},
      {"12a456", false}, {"\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6", false},
      {"111111", true},  {"048213", true}};
  for (const auto& [pin, passes] : pins) {
    const Json reply = run.call("whatsapp_register", {{"pin", pin}});
    EXPECT_EQ(reply["ok"], passes) << pin;
    if (!passes) {
      EXPECT_EQ(reply["error"], "The PIN is six digits.") << pin;
    }
  }
  // Of the eight PINs only the two good ones reached the cloud, in the order tried, so index 1 is
  // "048213" with its zero kept.
  const auto registers = cloud.requests_to("/functions/v1/whatsapp-connect");
  ASSERT_EQ(registers.size(), 2u);
  EXPECT_EQ(registers[1].json(), (Json{{"action", "register"}, {"pin", "048213"}, {"businessId", "b1"}}));

  EXPECT_EQ(run.value("whatsapp_disconnect"), Json(nullptr));
  EXPECT_EQ(cloud.requests_to("/functions/v1/whatsapp-connect").back().json(),
            (Json{{"action", "disconnect"}, {"businessId", "b1"}}));

  // A cap is set with a number and lifted by leaving the argument out, which sends an explicit
  // null; a body without the key would leave the old cap standing.
  EXPECT_EQ(run.value("whatsapp_set_cap", {{"cap", 250}}), Json(nullptr));
  EXPECT_EQ(run.value("whatsapp_set_cap"), Json(nullptr));
  const auto caps = cloud.requests_to("/rest/v1/whatsapp_accounts", "PATCH");
  ASSERT_EQ(caps.size(), 2u);
  EXPECT_EQ(caps[0].param("is_active"), "eq.true");
  EXPECT_EQ(caps[0].param("business_id"), "eq.b1");
  EXPECT_EQ(caps[0].json(), (Json{{"service_message_cap", 250}}));
  EXPECT_EQ(caps[1].body, R"({"service_message_cap":null})");
  // The PATCH goes to every active row of the business, so a2 and a3 carry the key while the
  // inactive a1 and b2's a4 do not. The check is for the key and not its value, because the second
  // call has set it to null.
  for (const auto& row : cloud.rows("whatsapp_accounts")) {
    const bool ours_and_active = row["business_id"] == "b1" && row["is_active"] == true;
    EXPECT_EQ(row.contains("service_message_cap"), ours_and_active) << row.dump();
  }
}

// A cashier may read and send, but not change the number. The PIN is too short as well, so the
// role's sentence shows that the role is checked before the PIN, and the empty request log shows
// that nothing was sent.
TEST(WhatsAppEndToEnd, OnlyOwnersAndAdminsChangeTheNumber) {
  RunEnvironment env;
  FakeCloud cloud;
  WhatsAppShop shop(cloud, "cashier");
  OnlineShell online(cloud, shop);
  auto& run = online.run;
  EXPECT_EQ(run.error("whatsapp_register", {{"pin", "12"}}), "Only an owner or an admin can connect WhatsApp.");
  EXPECT_EQ(run.error("whatsapp_disconnect"), "Only an owner or an admin can disconnect WhatsApp.");
  EXPECT_EQ(run.error("whatsapp_set_cap", {{"cap", 5}}), "Only an owner or an admin can limit WhatsApp replies.");
  EXPECT_TRUE(cloud.requests_to("/functions/v1/whatsapp-connect").empty());
  EXPECT_TRUE(cloud.requests_to("/rest/v1/whatsapp_accounts", "PATCH").empty());
}

TEST(WhatsAppEndToEnd, TemplatesOfTheActiveNumberAreListedSubmittedAndDeleted) {
  RunEnvironment env;
  FakeCloud cloud;
  WhatsAppShop shop(cloud, "cashier");
  // Only "sync" gets a count; creating and deleting both get the same object with an id, so the
  // null expected from the delete at the end comes from the command and not from the reply.
  cloud.on_function("whatsapp-templates", [](const FakeRequest& r) {
    const Json body = r.json();
    if (body["action"] == "sync") return FakeReply{200, Json{{"count", 3}}};
    return FakeReply{200, Json{{"id", "t-new"}}};
  });
  // The ids run against the names: sorted by name the order is t3 (alpha), t2 (beta), t1 (zeta).
  // t4 belongs to b2 and must never be listed.
  set_rows(cloud, "whatsapp_templates",
           {{{"id", "t1"}, {"business_id", "b1"}, {"account_id", "a-old"}, {"name", "zeta"}, {"status", "APPROVED"}},
            {{"id", "t2"}, {"business_id", "b1"}, {"account_id", "a-live"}, {"name", "beta"}, {"status", "PENDING"}},
            {{"id", "t3"}, {"business_id", "b1"}, {"account_id", "a-live"}, {"name", "alpha"}, {"status", "APPROVED"}},
            {{"id", "t4"}, {"business_id", "b2"}, {"account_id", "a-x"}, {"name", "other"}, {"status", "APPROVED"}}});
  OnlineShell online(cloud, shop);
  auto& run = online.run;
  const auto ids = [](const Json& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row["id"].get<std::string>());
    return out;
  };

  // No active number: every account's templates, by name.
  EXPECT_EQ(ids(run.value("whatsapp_templates")), (std::vector<std::string>{"t3", "t2", "t1"}));
  EXPECT_EQ(ids(run.value("whatsapp_templates", {{"approved", true}})), (std::vector<std::string>{"t3", "t1"}));
  EXPECT_EQ(cloud.requests_to("/rest/v1/whatsapp_templates", "GET").back().param("status"), "eq.APPROVED");
  EXPECT_EQ(cloud.requests_to("/rest/v1/whatsapp_templates", "GET").back().param("account_id"), "");

  set_rows(cloud, "whatsapp_accounts", {{{"id", "a-live"}, {"business_id", "b1"}, {"is_active", true}}});
  // With an active number the list narrows to its own templates and t1 of "a-old" drops out. False
  // means no status filter, not "only the unapproved": t3 is approved and still listed.
  EXPECT_EQ(ids(run.value("whatsapp_templates", {{"approved", false}})), (std::vector<std::string>{"t3", "t2"}));
  const auto asked = cloud.requests_to("/rest/v1/whatsapp_templates", "GET").back();
  EXPECT_EQ(asked.param("account_id"), "eq.a-live");
  EXPECT_EQ(asked.param("status"), "");
  // The pages go by key; the name order above is put back once every page is in.
  EXPECT_EQ(asked.param("order"), "id.asc");
  set_rows(cloud, "whatsapp_templates", {});
  EXPECT_EQ(run.value("whatsapp_templates", {{"approved", nullptr}}), Json::array());

  EXPECT_EQ(run.value("whatsapp_sync_templates"), (Json{{"count", 3}}));
  // Either a blank name or a blank message is enough for the refusal, so each input leaves only
  // one of them blank.
  for (const Json& input : {Json{{"name", "  "}, {"language", "en_US"}, {"category", "UTILITY"}, {"bodyText", "Hi"}},
                            Json{{"name", "hi"}, {"language", "en_US"}, {"category", "UTILITY"}, {"bodyText", " \n"}}}) {
    EXPECT_EQ(run.error("whatsapp_create_template", {{"input", input}}), "A template needs a name and a message.");
  }
  EXPECT_NE(run.error("whatsapp_create_template",
                      {{"input", {{"name", "hi"}, {"language", "en_US"}, {"category", "UTILITY"}, {"bodyText", "x"},
                                  {"examples", nullptr}}}}),
            "");
  // The only request so far is the sync: the three refused templates never left this computer.
  EXPECT_EQ(cloud.requests_to("/functions/v1/whatsapp-templates").size(), 1u);
  // The name is trimmed, while the message and the footer keep their spaces and the {{1}}
  // placeholder goes through untouched. Examples left out are sent as an empty array.
  EXPECT_EQ(run.value("whatsapp_create_template",
                      {{"input", {{"name", " order_ready "}, {"language", "en_US"}, {"category", "UTILITY"},
                                  {"bodyText", " Your order {{1}} is ready "}, {"footerText", " Reef "}}}}),
            (Json{{"id", "t-new"}}));
  EXPECT_EQ(cloud.requests_to("/functions/v1/whatsapp-templates").back().json(),
            Json::parse(R"({"action":"create","name":"order_ready","language":"en_US","category":"UTILITY",
                            "headerText":"","bodyText":" Your order {{1}} is ready ","footerText":" Reef ",
                            "examples":[],"businessId":"b1"})"));
  EXPECT_EQ(run.value("whatsapp_delete_template", {{"id", ""}}), Json(nullptr));
  EXPECT_EQ(cloud.requests_to("/functions/v1/whatsapp-templates").back().json(),
            (Json{{"action", "delete"}, {"id", ""}, {"businessId", "b1"}}));
}

// Takes a registration down its failure path, where a request is most likely to be written out,
// and then searches everything the program wrote for the PIN. The PIN has six digits so that it
// passes the local check and really goes into a request.
TEST(WhatsAppEndToEnd, NoPinReachesTheLogStandardErrorOrTheDataFolder) {
  RunEnvironment env;
  FakeCloud cloud;
  WhatsAppShop shop(cloud, "owner");
  cloud.on_function("whatsapp-connect", [](const FakeRequest&) { return FakeReply{400, Json{{"message", "refused"}}}; });
  // Started before the shell so that what the program writes from its first moment is caught too.
  LogAndStderrCapture capture;
  {
    // The inner block ends the shell before the search, so whatever it writes while closing is
    // already in place when the files are read.
    OnlineShell online(cloud, shop);
    online.run.error("whatsapp_register", {{"pin", "583920"}});
  }
  for (const auto& [place, content] : capture.places_written(shop.data())) {
    EXPECT_EQ(content.find("583920"), std::string::npos) << place;
  }
}

}  // namespace
}  // namespace pos::test
