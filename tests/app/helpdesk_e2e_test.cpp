// Talking to the platform's support staff through the program's own headless shell, with FakeCloud
// as the cloud and its request log as the witness: the sender, the live chat, and support tickets
// with photos.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <regex>

#include "app/helpdesk/helpdesk_commands.hpp"
#include "app/img/brand_pictures.hpp"
#include "app/img/picked_files.hpp"
#include "cloud/auth/session.hpp"
#include "tests/app/headless_run.hpp"
#include "tests/app/shell_run.hpp"
#include "tests/support/made_ids.hpp"

namespace pos::test {
namespace {

// Lagoon Goods open on this computer, its owner signed in; the support tables exist.
class HelpdeskShop : public CloudShop {
 public:
  // An empty business_name leaves the "name" key out of the row altogether instead of storing an
  // empty text, which is how the nameless-business test gets its case. The business and its
  // membership row are both added before copy_to_store, so keep that call last.
  explicit HelpdeskShop(FakeCloud& cloud, const std::string& business_name = "Lagoon Goods")
      : CloudShop(cloud, "owner@lagoon.test") {
    for (auto t : {"support_chat_sessions", "support_chat_messages", "support_tickets", "ticket_messages"}) {
      cloud_.put_rows(t, {});
    }
    Json business = {{"id", "b1"}, {"currency", "MVR"}, {"owner_id", owner()}};
    if (!business_name.empty()) business["name"] = business_name;
    add("businesses", business);
    add("business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", owner()}, {"role", "owner"}});
    copy_to_store("b1");
  }
};

// Puts a running shell and its wait for the connection into one object. The check is an EXPECT
// because GoogleTest's ASSERT macros return from the function and so cannot stand in a
// constructor; a shell that never gets online is reported, but the test body still runs on.
struct HelpdeskRun {
  HelpdeskRun(FakeCloud& cloud, HelpdeskShop& shop) : run(shop.data(), cloud.range_url(), shop.credentials()) {
    EXPECT_TRUE(run.wait_online());
  }
  HeadlessRun run;
};

// Replaces the whole table, including rows the program itself inserted earlier in the test. It
// does not append.
void refill(FakeCloud& cloud, const std::string& table, std::vector<Json> rows) {
  cloud.edit_rows(table, [&](std::vector<Json>& kept) { kept = std::move(rows); });
}

// The cloud gives a new chat the status "active" and a creation time; FakeCloud's table has no
// defaults, so the test stands in for them after each insert.
void stamp_new_chats(FakeCloud& cloud) {
  // Counts rows by their position in the table, stamped ones included. On the second call the
  // first chat keeps its 2026-04-01 and the second row gets 2026-04-02, so later chats have later
  // times. The day is one digit after a fixed zero, so this holds for nine rows at most.
  int n = 0;
  cloud.edit_rows("support_chat_sessions", [&](std::vector<Json>& rows) {
    for (auto& row : rows) {
      ++n;
      if (!row.contains("status")) row["status"] = "active";
      if (!row.contains("created_at")) row["created_at"] = "2026-04-0" + std::to_string(n) + "T09:00:00+00:00";
    }
  });
}

// Compared as part of the whole notification body, so the wording must match the program's
// exactly.
const std::string kNotice = "A new live chat session was opened and is awaiting a super-admin response.";

TEST(HelpdeskEndToEnd, LiveChatStartsTellsTheStaffAndReadsTheNewestActiveChat) {
  RunEnvironment env;
  FakeCloud cloud;
  HelpdeskShop shop(cloud);
  int notices = 0;
  // Counts only the calls that reach this handler. A reply queued with fail_next is given in its
  // place, yet the request is still logged, which is why the log shows two notifications below and
  // this counter one.
  cloud.on_function("retail-send-platform-notification", [&](const FakeRequest&) {
    ++notices;
    return FakeReply{200, Json{{"ok", true}}};
  });
  HelpdeskRun online(cloud, shop);
  auto& run = online.run;

  const Json first = run.value("start_support_chat");
  stamp_new_chats(cloud);
  // Queued after the first chat so that it hits the second one's notification. The second start
  // must still hand back its chat: a failed notice to the staff does not fail the command.
  cloud.fail_next("/functions/v1/retail-send-platform-notification", 500, R"({"message":"down"})");
  const Json second = run.value("start_support_chat");
  stamp_new_chats(cloud);
  ASSERT_TRUE(first["id"].is_string());
  EXPECT_NE(first["id"], second["id"]);
  const auto inserts = cloud.requests_to("/rest/v1/support_chat_sessions", "POST");
  ASSERT_EQ(inserts.size(), 2u);
  EXPECT_EQ(inserts[0].header("Prefer"), "return=representation");
  // The bodies are compared as whole objects once the made id is taken off, so any extra field the
  // program sent, such as a status, would fail here too.
  EXPECT_EQ(without_made_id(inserts[0].json()), (Json{{"business_id", "b1"}, {"started_by", shop.owner()}}));
  const auto told = cloud.requests_to("/functions/v1/retail-send-platform-notification");
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].json(), (Json{{"category", "live_chat"}, {"title", "Live Chat Started"}, {"message", kNotice},
                                  {"businessName", "Lagoon Goods"}}));
  EXPECT_EQ(notices, 1);

  const std::string newer = second["id"].get<std::string>();
  std::vector<Json> lines;
  // One line more than the 500 the command returns. Times run one second apart: i = 500 gives 500
  // / 60 = 8 and 500 % 60 = 20, so 10:08:20. The line left out is the latest, l500, since the
  // answer holds l0 to l499.
  for (int i = 0; i < 501; ++i) {
    char at[40];
    std::snprintf(at, sizeof at, "2026-04-02T10:%02d:%02d+00:00", i / 60, i % 60);
    lines.push_back({{"id", "l" + std::to_string(i)}, {"session_id", newer}, {"sender_type", "agent"},
                     {"message", "line"}, {"created_at", at}});
  }
  // Dated a day before the other lines, so if lines were not limited to the session this one would
  // come first and the check for "l0" would fail.
  lines.push_back({{"id", "other"}, {"session_id", first["id"]}, {"message", "older chat"},
                   {"created_at", "2026-04-01T10:00:00+00:00"}});
  refill(cloud, "support_chat_messages", lines);
  const Json chat = run.value("support_chat");
  EXPECT_EQ(chat["session"]["id"], newer);
  ASSERT_EQ(chat["messages"].size(), 500u);
  EXPECT_EQ(chat["messages"][0]["id"], "l0");
  EXPECT_EQ(chat["messages"][499]["id"], "l499");

  // A line: after the token and the sender the text is looked at; then the chat must be ours.
  EXPECT_EQ(run.error("support_chat_say", {{"sessionId", newer}, {"message", " \n "}}), "Write something first.");
  refill(cloud, "support_chat_messages", {});
  EXPECT_EQ(run.value("support_chat_say", {{"sessionId", newer}, {"message", "  Hello there  "}})["message"],
            "Hello there");
  const auto said = cloud.requests_to("/rest/v1/support_chat_messages", "POST");
  // One request also shows that the blank message before it was never posted.
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(without_made_id(said[0].json()), (Json{{"session_id", newer}, {"sender_id", shop.owner()}, {"sender_type", "customer"},
                                  {"message", "Hello there"}}));
  // An active chat of another business. The id exists in the table, so the refusal must come from
  // the business it belongs to and not from a missing row.
  cloud.edit_rows("support_chat_sessions", [](std::vector<Json>& rows) {
    rows.push_back({{"id", "theirs"}, {"business_id", "b2"}, {"status", "active"}});
  });
  EXPECT_EQ(run.error("support_chat_say", {{"sessionId", "theirs"}, {"message", "hi"}}), "That chat is not here.");
  EXPECT_EQ(cloud.requests_to("/rest/v1/support_chat_messages", "POST").size(), 1u);

  // Taken before the close and moved back five seconds, which leaves slack in the lower bound for
  // closed_at.
  const auto before = std::chrono::system_clock::now() - std::chrono::seconds(5);
  EXPECT_EQ(run.value("end_support_chat", {{"sessionId", newer}}), Json(nullptr));
  // Closing an unknown chat is no error. The request is still sent, matches no row and answers
  // null like the real close, hence two PATCH requests in the log.
  EXPECT_EQ(run.value("end_support_chat", {{"sessionId", "nothing"}}), Json(nullptr));
  const auto closes = cloud.requests_to("/rest/v1/support_chat_sessions", "PATCH");
  ASSERT_EQ(closes.size(), 2u);
  // The update is narrowed by business as well as by id, so an id from another business would
  // match nothing.
  EXPECT_EQ(closes[0].param("business_id"), "eq.b1");
  EXPECT_EQ(closes[0].param("id"), "eq." + newer);
  const Json close = closes[0].json();
  EXPECT_EQ(close["status"], "closed");
  const std::string at = close["closed_at"].get<std::string>();
  // The time must carry the offset +00:00, not Z, and a fraction may be absent or have three, six
  // or nine digits.
  EXPECT_TRUE(std::regex_match(at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)"))) << at;
  char now_text[32];
  const auto now = std::chrono::system_clock::to_time_t(before);
  std::strftime(now_text, sizeof now_text, "%Y-%m-%dT%H:%M:%S", std::gmtime(&now));
  // The first 19 characters reach to the seconds. Both texts are in UTC with zero-padded fields of
  // fixed width, so comparing them as text is the same as comparing the times.
  EXPECT_GE(at.substr(0, 19), std::string(now_text));

  // The older chat is the current one now; when it too is closed there is none.
  EXPECT_EQ(run.value("support_chat")["session"]["id"], first["id"]);
  run.value("end_support_chat", {{"sessionId", first["id"]}});
  // The chat "theirs" is still active in the table, so null here also shows that another
  // business's chat is not taken as the current one.
  EXPECT_EQ(run.value("support_chat"), Json(nullptr));

  // A success status with an empty list: the insert was accepted but no row was returned, and the
  // command reports that instead of giving back a chat without an id.
  cloud.fail_next("/rest/v1/support_chat_sessions", 201, "[]");
  EXPECT_EQ(run.error("start_support_chat"), "Nothing came back.");
}

TEST(HelpdeskEndToEnd, ANamelessBusinessAndTheSendersNameAndSession) {
  RunEnvironment env;
  FakeCloud cloud;
  HelpdeskShop shop(cloud, "");
  cloud.on_function("retail-send-platform-notification", [](const FakeRequest&) { return FakeReply{200, Json(nullptr)}; });
  refill(cloud, "support_tickets", {{{"id", "t1"}, {"business_id", "b1"}, {"title", "Printer"}}});
  HelpdeskRun online(cloud, shop);
  auto& run = online.run;

  run.value("start_support_chat");
  EXPECT_EQ(cloud.requests_to("/functions/v1/retail-send-platform-notification").back().json()["businessName"],
            Json(nullptr));

  auto& client = *run.app().cloud;
  // Searches the log anew at each call, so it gives the name in the latest reply and must be
  // called after the reply it is to check.
  const auto sent_name = [&] {
    return cloud.requests_to("/rest/v1/ticket_messages", "POST").back().json()["sender_name"];
  };
  run.value("reply_support_ticket", {{"ticketId", "t1"}, {"message", "first"}});
  EXPECT_EQ(sent_name(), "owner@lagoon.test");
  // A null email stands for a user without the key. A missing or non-text email falls back to
  // "Customer", while an empty text is still a text and is sent as it is.
  for (const auto& [email, name] : std::vector<std::pair<Json, Json>>{{Json(), "Customer"}, {Json(""), ""},
                                                                      {Json(5), "Customer"}}) {
    // A session is changed by taking the current tokens, editing them and setting them again. Each
    // round starts from the one before, so the second puts back the key that the first erased.
    auto tokens = current_tokens(client);
    ASSERT_TRUE(tokens);
    if (email.is_null()) {
      tokens->user.erase("email");
    } else {
      tokens->user["email"] = email;
    }
    set_session(client, *tokens);
    run.value("reply_support_ticket", {{"ticketId", "t1"}, {"message", "again"}});
    EXPECT_EQ(sent_name(), name) << email.dump();
  }
  sign_out_cloud(client);
  // Called directly, without a command, so that the error seen is the sender's own.
  const auto sender = support_sender(run.app());
  ASSERT_FALSE(sender.has_value());
  EXPECT_EQ(sender.error(), "Sign in first.");
}

TEST(HelpdeskEndToEnd, TicketsAreReadForTheOpenBusinessOnly) {
  RunEnvironment env;
  FakeCloud cloud;
  HelpdeskShop shop(cloud);
  std::vector<Json> tickets;
  // 28 days to a month keeps every date valid, February included. Ticket i = 200 falls in month 1
  // + 7 = 8 on day 1 + 4 = 5, so a higher number is a later ticket. With 201 of them and a list of
  // 200, newest first, it is the oldest, t0, that drops out.
  for (int i = 0; i < 201; ++i) {
    char at[40];
    std::snprintf(at, sizeof at, "2026-0%d-%02dT08:00:00+00:00", 1 + i / 28, 1 + i % 28);
    tickets.push_back({{"id", "t" + std::to_string(i)}, {"business_id", "b1"}, {"title", "T"}, {"created_at", at}});
  }
  // Later than all the others, so it would head the list if tickets were not limited to the open
  // business.
  tickets.push_back({{"id", "theirs"}, {"business_id", "b2"}, {"title", "Other"}, {"created_at", "2027-01-01"}});
  refill(cloud, "support_tickets", tickets);
  // Stored with the later message first, so the order expected below has to come from created_at
  // and not from the table.
  refill(cloud, "ticket_messages",
         {{{"id", "x2"}, {"ticket_id", "t5"}, {"message", "later"}, {"created_at", "2026-05-02T00:00:00+00:00"}},
          {{"id", "x1"}, {"ticket_id", "t5"}, {"message", "sooner"}, {"created_at", "2026-05-01T00:00:00+00:00"}}});
  HelpdeskRun online(cloud, shop);
  auto& run = online.run;

  const Json list = run.value("support_tickets");
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list[0]["id"], "t200");
  EXPECT_EQ(list[199]["id"], "t1");
  EXPECT_FALSE(list[0].contains("business_id"));

  const Json one = run.value("support_ticket", {{"id", "t5"}});
  EXPECT_EQ(one["ticket"]["id"], "t5");
  ASSERT_EQ(one["messages"].size(), 2u);
  EXPECT_EQ(one["messages"][0]["id"], "x1");
  // A ticket without messages gives an empty list, not null.
  EXPECT_EQ(run.value("support_ticket", {{"id", "t6"}})["messages"], Json::array());
  EXPECT_EQ(run.error("support_ticket", {{"id", "theirs"}}), "That ticket is not here.");

  // A reply goes only to a ticket of the open business, and a blank one nowhere.
  const auto posts = [&] { return cloud.requests_to("/rest/v1/ticket_messages", "POST").size(); };
  EXPECT_EQ(run.error("reply_support_ticket", {{"ticketId", "theirs"}, {"message", "hi"}}), "That ticket is not here.");
  EXPECT_EQ(run.error("reply_support_ticket", {{"ticketId", "t5"}, {"message", " \t "}}), "Write something first.");
  // Neither refusal posted anything; the count is taken before the good reply adds its own
  // request.
  EXPECT_EQ(posts(), 0u);
  const Json reply = run.value("reply_support_ticket", {{"ticketId", "t5"}, {"message", "  Still broken  "}});
  EXPECT_EQ(reply["message"], "Still broken");
  EXPECT_EQ(without_made_id(cloud.requests_to("/rest/v1/ticket_messages", "POST").back().json()),
            (Json{{"ticket_id", "t5"}, {"sender_id", shop.owner()}, {"sender_name", "owner@lagoon.test"},
                  {"message", "Still broken"}}));
}

class TicketPhotos : public ::testing::Test {
 protected:
  // A picked file of `size` bytes named `name` in the test's folder.
  std::string photo(const std::string& name, std::size_t size = 64) {
    const auto path = files_.path() / name;
    // The stream is a temporary that closes at the end of this statement, so the full content is
    // written before the path is remembered as picked.
    std::ofstream(path, std::ios::binary) << std::string(size, 'p');
    remember_picked_file(path);
    return path.string();
  }
  TempDir files_;
};

TEST_F(TicketPhotos, PhotosAreCheckedFirstThenUploadedAndPostedInOrder) {
  RunEnvironment env;
  FakeCloud cloud;
  HelpdeskShop shop(cloud);
  int uploads = 0;
  int fail_upload = 0;  // which upload answers an error; 0 for none
  // The count goes up before it is compared, so uploads are numbered from 1 and a fail_upload of 0
  // matches none. The address echoes the path that was sent, which lets the test work out the
  // message each photo should lead to.
  cloud.on_function("zivavavede-upload-to-r2", [&](const FakeRequest& r) {
    ++uploads;
    if (uploads == fail_upload) return FakeReply{413, Json{{"message", "storage is full"}}};
    return FakeReply{200, Json{{"publicUrl", "https://cdn.test/" + r.part("path")->value}}};
  });
  const std::string jpg = photo("till.JPG");
  const std::string heif = photo("screen.heif");
  const std::string pdf = photo("manual.pdf");
  // A name that is only a dot and letters has no extension in std::filesystem, so this file is
  // refused as an unknown type.
  const std::string hidden = photo(".png");
  // 10 * 1024 * 1024 = 10485760 bytes is the largest photo taken; the next file is a single byte
  // over.
  const std::string exact = photo("exact.png", 10485760);
  const std::string over = photo("over.png", 10485761);
  // Exists and has an accepted extension but is never remembered, so only the picked-file check
  // can refuse it.
  const std::string stray = (files_.path() / "never-picked.png").string();
  std::ofstream(stray) << "x";

  const Json ticket = {{"title", "  Till frozen  "}, {"description", "   "}, {"priority", "high"}};
  const auto with_photos = [&](std::vector<std::string> photos) {
    Json input = ticket;
    input["photos"] = photos;
    return Json{{"input", input}};
  };
  {
    // Offline, a photo of another type is told before the connection.
    HeadlessRun offline(shop.data(), FakeCloud::closed_port_url(), shop.credentials());
    // The first photo is good: one bad file anywhere in the list refuses the whole ticket.
    EXPECT_EQ(offline.error("open_support_ticket", with_photos({jpg, pdf})), "A photo: JPEG, PNG, WebP, GIF or HEIC.");
    EXPECT_EQ(offline.error("open_support_ticket", with_photos({hidden})), "A photo: JPEG, PNG, WebP, GIF or HEIC.");
    EXPECT_EQ(offline.error("open_support_ticket", with_photos({jpg, over})), "A photo of 10 MB or less.");
    EXPECT_EQ(offline.error("open_support_ticket", with_photos({stray})),
              "Choose the file again: only a file picked or dropped here can be used.");
    // The connection is mentioned only once every photo has passed, which proves that the errors
    // above came from the earlier checks.
    EXPECT_EQ(offline.error("open_support_ticket", with_photos({jpg})), "This needs an internet connection.");
  }

  HelpdeskRun online(cloud, shop);
  auto& run = online.run;
  // Priorities are matched exactly: a capital letter or a leading space is enough to be refused,
  // although the title is trimmed.
  for (const std::string priority : {"Urgent", " low", "critical"}) {
    Json input = ticket;
    input["priority"] = priority;
    EXPECT_EQ(run.error("open_support_ticket", {{"input", input}}), "Not a priority the team uses.") << priority;
  }
  Json blank = ticket;
  blank["title"] = " \t ";
  EXPECT_EQ(run.error("open_support_ticket", {{"input", blank}}), "Say what it is about first.");
  EXPECT_TRUE(cloud.requests_to("/rest/v1/support_tickets", "POST").empty());

  const Json made = run.value("open_support_ticket", with_photos({jpg, heif}));
  const std::string id = made["id"].get<std::string>();
  const auto inserted = cloud.requests_to("/rest/v1/support_tickets", "POST");
  ASSERT_EQ(inserted.size(), 1u);
  EXPECT_EQ(without_made_id(inserted[0].json()), (Json{{"business_id", "b1"}, {"title", "Till frozen"},
                                                       {"description", nullptr}, {"priority", "high"},
                                                       {"created_by", shop.owner()}}));
  const auto sent = cloud.requests_to("/functions/v1/zivavavede-upload-to-r2");
  ASSERT_EQ(sent.size(), 2u);
  // The form of a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // The extension follows the file's own name in lower case, while the content type follows the
  // kind, so a .heif file stays "heif" but is sent as image/heic.
  const std::vector<std::pair<std::string, std::string>> expected = {{"jpg", "image/jpeg"}, {"heif", "image/heic"}};
  std::vector<std::string> addresses;
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string path = sent[i].part("path")->value;
    const std::string folder = "zivavavede-uploads/b1/support/" + id + "/";
    // Must stop the test on failure, because the next line cuts off the folder by its length. What
    // remains is a made name of 36 characters, a dot and the extension; the user's own file name
    // is not used.
    ASSERT_TRUE(path.starts_with(folder)) << path;
    const std::string file = path.substr(folder.size());
    EXPECT_TRUE(std::regex_match(file, std::regex(std::string("[0-9a-f-]{36}\\.") + expected[i].first))) << file;
    EXPECT_TRUE(std::regex_match(file.substr(0, 36), uuid)) << file;
    EXPECT_EQ(sent[i].part("file")->file_name, file);
    EXPECT_EQ(sent[i].part("file")->content_type, expected[i].second);
    EXPECT_EQ(sent[i].part("contentType")->value, expected[i].second);
    EXPECT_EQ(sent[i].part("file")->value, std::string(64, 'p'));
    addresses.push_back("https://cdn.test/" + path);
  }
  const auto posted = cloud.requests_to("/rest/v1/ticket_messages", "POST");
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].json()["message"], "[img:" + addresses[0] + "]");
  EXPECT_EQ(posted[1].json()["message"], "[img:" + addresses[1] + "]");
  EXPECT_EQ(posted[0].json()["ticket_id"], id);

  // No photos: one insert and no message; a photo of exactly 10 MB goes up.
  EXPECT_TRUE(run.value("open_support_ticket", {{"input", ticket}}).is_object());
  EXPECT_EQ(cloud.requests_to("/rest/v1/ticket_messages", "POST").size(), 2u);
  run.value("open_support_ticket", with_photos({exact}));
  EXPECT_EQ(cloud.requests_to("/functions/v1/zivavavede-upload-to-r2").back().part("file")->value.size(), 10485760u);

  // The second of three uploads failing: its error, and the ticket keeps the first photo only.
  uploads = 0;
  fail_upload = 2;
  cloud.clear_requests();
  EXPECT_EQ(run.error("open_support_ticket", with_photos({jpg, heif, jpg})), "storage is full");
  // The third photo is never tried after the second fails.
  EXPECT_EQ(cloud.requests_to("/functions/v1/zivavavede-upload-to-r2").size(), 2u);
  const auto kept = cloud.requests_to("/rest/v1/ticket_messages", "POST");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].json()["message"].get<std::string>().ends_with(".jpg]"));
}

TEST_F(TicketPhotos, EachKindKeepsItsOwnExtensionLowerCased) {
  struct Case {
    std::string name, extension, content_type;
  };
  // Only the part after the last dot decides: "archive.tar.png" is a png here, and "photo.png.pdf"
  // is refused below.
  for (const auto& c : std::vector<Case>{{"a.JPG", "jpg", "image/jpeg"},
                                         {"b.Jpeg", "jpeg", "image/jpeg"},
                                         {"c.png", "png", "image/png"},
                                         {"d.WEBP", "webp", "image/webp"},
                                         {"e.gif", "gif", "image/gif"},
                                         {"f.HEIC", "heic", "image/heic"},
                                         {"g.heif", "heif", "image/heic"},
                                         {"archive.tar.png", "png", "image/png"}}) {
    const auto got = ticket_photo_type(photo(c.name));
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
    EXPECT_EQ(got->extension, c.extension) << c.name;
    EXPECT_EQ(got->content_type, c.content_type) << c.name;
  }
  for (const std::string name : {"noext", "photo.bmp", "photo.png.pdf", ".heic"}) {
    EXPECT_EQ(ticket_photo_type(photo(name)).error(), "A photo: JPEG, PNG, WebP, GIF or HEIC.") << name;
  }
}

}  // namespace
}  // namespace pos::test
