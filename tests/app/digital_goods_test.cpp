// Digital goods against FakeCloud: a product's codes listed only masked and counted, pastes
// cleaned and refused whole, unsold codes and owed deliveries the only ones that change, the
// download file picked, streamed and linked only within the open business.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <variant>

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/img/picked_files.hpp"
#include "tests/support/made_ids.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

// The REST path of the codes table, used both to pick out the requests sent there and to make one
// fail.
constexpr const char* kCodes = "/rest/v1/cloud_digital_assets";
constexpr const char* kDigitalPickAgain = "Choose the file again: only a file picked or dropped here can be used.";

// Builds one stored code. The business falls to b1, so a test names one only when it wants a row
// that must stay out of reach; created_at decides the place in the listing.
Json code_row(const std::string& id, const std::string& product, const std::string& value, const std::string& status,
              const std::string& created_at, const std::string& business = "b1") {
  return {{"id", id},         {"business_id", business},  {"product_id", product}, {"asset_type", "license_key"},
          {"asset_value", value}, {"status", status}, {"created_at", created_at}};
}

// Both cloud tables are laid down empty before each test, and the tests fill them directly, so
// rows with odd statuses or another owner can exist without passing through the commands under
// test.
class DigitalGoods : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    cloud_.put_rows("cloud_digital_assets", {});
    cloud_.put_rows("cloud_digital_deliveries", {});
  }

  // The values stored for `product`, in the cloud's order.
  std::vector<std::string> stored_values(const std::string& product) const {
    // Filters by product alone and not by business, so it shows what the cloud holds and not what
    // a command would list.
    std::vector<std::string> out;
    for (const auto& row : cloud_.rows("cloud_digital_assets")) {
      if (row.value("product_id", "") == product) out.push_back(row.value("asset_value", ""));
    }
    return out;
  }

  // Takes the products area, or the orders area, away from the signed-in member.
  void deny(const std::string& area) {
    // The member becomes a cashier with the area switched off. The row's id carries the area name,
    // so a second call for another area adds a denial and leaves the first in place.
    member("b1", user_, "cashier");
    permission_row("deny-" + area, "b1", "cashier", area, false);
  }
};

TEST_F(DigitalGoods, CodesAreCountedAndListedOnlyMasked) {
  // The literals are split after \x84 because a hex escape takes in every hex digit that follows,
  // and B, C, D, E and F are hex digits. c3 is 8 characters in 9 bytes and comes back whole, so a
  // mask that counted bytes would wrongly cut it. c4 is 9 characters and is cut.
  cloud_.put_rows("cloud_digital_assets",
                  {code_row("c1", "p1", "ABCDEFGH", "available", "2026-01-01T00:00:01Z"),
                   code_row("c2", "p1", "ABCDEFGHI", "available", "2026-01-01T00:00:03Z"),
                   code_row("c3", "p1", "\xC3\x84" "BCDEFGH", "available", "2026-01-01T00:00:02Z"),
                   code_row("c4", "p1", "\xC3\x84" "BCDEFGH\xC3\x96", "available", "2026-01-01T00:00:04Z"),
                   code_row("c5", "p1", "SOLD-CODE-0001", "sold", "2026-01-01T00:00:05Z"),
                   code_row("c6", "p1", "SOLD-CODE-0002", "sold", "2026-01-01T00:00:06Z"),
                   code_row("c7", "p1", "HELD-CODE-0001", "reserved", "2026-01-01T00:00:07Z"),
                   code_row("c8", "p1", "ODD-STATUS-01", "Available", "2026-01-01T00:00:08Z"),
                   code_row("c9", "p2", "OTHER-PRODUCT", "available", "2026-01-01T00:00:09Z"),
                   code_row("c10", "p1", "OTHER-BUSINESS", "available", "2026-01-01T00:00:10Z", "b2")});
  // The raw answer is compared as text, which pins the order of the fields as well as their
  // values.
  const auto answer = call("digital_codes", {{"productId", "p1"}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // Newest first; 8 characters whole, 9 as 4 + "…" + 4, a non-ASCII character counting one;
  // the odd-cased status is counted nowhere.
  EXPECT_EQ(*answer,
            R"({"codes":[{"id":"c4","masked":"ÄBCD…FGHÖ","status":"available"},)"
            R"({"id":"c2","masked":"ABCD…FGHI","status":"available"},)"
            R"({"id":"c3","masked":"ÄBCDEFGH","status":"available"},)"
            R"({"id":"c1","masked":"ABCDEFGH","status":"available"}],"available":4,"sold":2,"reserved":1})");
  // Only values that must be hidden are searched for. The eight-character ABCDEFGH is listed
  // whole, so the first entry is the nine-character code. "OTHER-" covers both the other product
  // and the other business.
  for (const char* plain : {"ABCDEFGHI", "SOLD-CODE", "HELD-CODE", "ODD-STATUS", "OTHER-"}) {
    EXPECT_EQ(answer->find(plain), std::string::npos) << plain;
  }
  // A product without codes is an empty list with zero counts, not an error.
  EXPECT_EQ(ok_json("digital_codes", {{"productId", "none"}}),
            Json::parse(R"({"codes":[],"available":0,"sold":0,"reserved":0})"));
}

// A product with more codes than several answers of the cloud hold, their ids made at random and
// stored out of order: every one is counted and listed newest first, and a paste is judged
// against all of them, so the oldest key is never stored a second time for another buyer.
TEST_F(DigitalGoods, EveryCodeOfAProductWithThousandsCountsListsAndRefusesItsRepeat) {
  constexpr int kAvailable = 5500;
  constexpr int kSold = 120;
  // The fixed seed makes the ids and the shuffle the same on each run, so a failure can be
  // repeated.
  std::mt19937_64 random(20270102);
  std::vector<Json> rows;
  std::vector<std::string> newest_first;  // the available codes' ids
  char at[40];
  for (int i = 0; i < kAvailable + kSold; ++i) {
    const std::string id = fmt::format("{:016x}", random());
    // Key i is made i seconds after midnight, so no two share a time and the newest-first order
    // has one right answer. The last, i = 5619, falls at 01:33:39.
    std::snprintf(at, sizeof at, "2026-01-%02dT%02d:%02d:%02dZ", 1 + i / 86400, i / 3600 % 24, i / 60 % 60, i % 60);
    // Spreads the sold codes through the range: i = 3, 50, 97 and so on up to 47 * 119 + 3 = 5596,
    // which makes 120. The assertion below the loop checks the remaining 5500.
    const bool sold = i % 47 == 3 && i / 47 < kSold;
    rows.push_back(code_row(id, "p1", fmt::format("KEY-{:05}", i), sold ? "sold" : "available", at));
    // Time grows with i, so putting each id at the front leaves the list newest first.
    if (!sold) newest_first.insert(newest_first.begin(), id);
  }
  ASSERT_EQ(newest_first.size(), static_cast<std::size_t>(kAvailable));
  // Stored out of order, the rows give the right listing only if something sorts them by time, and
  // neither insertion order nor the random ids can do it by chance.
  std::shuffle(rows.begin(), rows.end(), random);
  cloud_.put_rows("cloud_digital_assets", rows);

  const Json listed = ok_json("digital_codes", {{"productId", "p1"}});
  EXPECT_EQ(listed["available"], kAvailable);
  EXPECT_EQ(listed["sold"], kSold);
  EXPECT_EQ(listed["reserved"], 0);
  EXPECT_EQ(listed["codes"].size(), newest_first.size());
  std::size_t in_place = 0;
  // The shorter length bounds the loop, so a short answer is not read past its end. Matches are
  // summed and checked once, which keeps a wrong order from printing thousands of failures.
  for (std::size_t k = 0; k < std::min(newest_first.size(), listed["codes"].size()); ++k) {
    in_place += listed["codes"][k]["id"] == newest_first[k];
  }
  EXPECT_EQ(in_place, newest_first.size());

  // The oldest code pasted again, alone and beside a new one.
  EXPECT_EQ(error_of("add_digital_codes", {{"productId", "p1"}, {"codes", {"KEY-00000"}}}),
            "Those codes are already in the list.");
  // With at least one new code in the paste the repeat is dropped without an error. It is refused
  // only when nothing new is left, as in the call before.
  ok_json("add_digital_codes", {{"productId", "p1"}, {"codes", {"KEY-00000", "KEY-NEW"}}});
  const auto values = stored_values("p1");
  EXPECT_EQ(std::count(values.begin(), values.end(), "KEY-00000"), 1);
  EXPECT_EQ(std::count(values.begin(), values.end(), "KEY-NEW"), 1);
  EXPECT_EQ(values.size(), rows.size() + 1);
}

TEST_F(DigitalGoods, PastesAreCleanedAgainstStoredCodesAndRefusedWhole) {
  // Covers `from` up to but not including `to`, one code per line, so lines(0, 501) is 501 codes.
  const auto lines = [](int from, int to) {
    std::string text;
    for (int i = from; i < to; ++i) text += "CODE-" + std::to_string(i) + "\n";
    return text;
  };
  // These are all sold, which shows that a code already sold blocks its repeat just as an unsold
  // one does.
  std::vector<Json> stored_hundred;
  for (int i = 0; i < 100; ++i) {
    stored_hundred.push_back(code_row("s" + std::to_string(i), "p600", "CODE-" + std::to_string(i), "sold",
                                      "2025-12-01T00:00:00Z"));
  }
  // Each case has a product of its own, because the cloud's rows pile up from one case to the
  // next. Only line breaks part codes, so commas, tabs and semicolons stay inside one; a no-break
  // space counts as blank; upper and lower case are different codes. The limit of 500 applies
  // after stored codes are taken out: 600 lines less 100 stored are accepted, while 501 new ones
  // are refused whole.
  const struct {
    std::string product;
    std::vector<Json> stored;
    Json pasted;
    std::variant<std::size_t, std::string> answer;  // codes added, or the refusal
    // Left empty where the values are not compared in the loop; the large pastes p501 and p600 are
    // looked at after it.
    std::vector<std::string> values;                // stored afterwards for the product
  } cases[] = {
      {"pa", {}, Json::array(), std::string("Paste at least one code."), {}},
      {"pb", {}, {"", " \n\t", "\r\n", "\u00a0"}, std::string("Paste at least one code."), {}},
      {"pc",
       {code_row("k1", "pc", "K1", "available", "2026-01-01T00:00:00Z"),
        code_row("k2", "pc", "K2", "sold", "2026-01-01T00:00:00Z")},
       {"K1\nK2", " K2 "},
       std::string("Those codes are already in the list."),
       {"K1", "K2"}},
      {"pd", {}, {"  K3 \r\nK4\n\nK3", "K4\nK5"}, std::size_t{3}, {"K3", "K4", "K5"}},
      {"pe", {code_row("k9", "pe", "K1", "available", "2026-01-01T00:00:00Z")}, {"K1\nK9"}, std::size_t{1},
       {"K1", "K9"}},
      {"pf", {}, {"A,B C\tD; E"}, std::size_t{1}, {"A,B C\tD; E"}},
      {"pg", {}, {"abc\nABC"}, std::size_t{2}, {"abc", "ABC"}},
      {"p500", {}, {lines(0, 500)}, std::size_t{500}, {}},
      {"p501", {}, {lines(0, 501)}, std::string("Add up to 500 codes at a time."), {}},
      {"p600", stored_hundred, {lines(0, 600)}, std::size_t{500}, {}},
  };
  for (const auto& c : cases) {
    cloud_.edit_rows("cloud_digital_assets", [&](std::vector<Json>& rows) {
      rows.insert(rows.end(), c.stored.begin(), c.stored.end());
    });
    // Forgets the requests of earlier cases, so the POSTs counted below belong to this call alone.
    cloud_.clear_requests();
    const auto answer = call("add_digital_codes", {{"productId", c.product}, {"codes", c.pasted}});
    const auto posts = cloud_.requests_to(kCodes, "POST");
    // get_if gives null when the case holds a count, so this one test chooses between the refusal
    // and the success checks.
    if (const auto* refusal = std::get_if<std::string>(&c.answer)) {
      ASSERT_FALSE(answer.has_value()) << c.product;
      EXPECT_EQ(answer.error(), *refusal) << c.product;
      EXPECT_TRUE(posts.empty()) << c.product << ": nothing is sent";
    } else {
      ASSERT_TRUE(answer.has_value()) << c.product << ": " << answer.error();
      EXPECT_EQ(*answer, std::to_string(std::get<std::size_t>(c.answer))) << c.product;
      // Even 500 codes go in a single request, so a paste is not left half stored by a later
      // request failing.
      ASSERT_EQ(posts.size(), 1u) << c.product << ": one request";
      EXPECT_EQ(posts[0].header("Prefer"), "return=minimal");
      const Json body = without_made_id(posts[0].json());
      ASSERT_EQ(body.size(), std::get<std::size_t>(c.answer));
      // The value is copied from the body itself, so this line checks only the other columns,
      // among them the open business and the status. The values are checked through stored_values.
      EXPECT_EQ(body[0], Json({{"asset_type", "license_key"}, {"asset_value", body[0]["asset_value"]},
                               {"business_id", "b1"}, {"product_id", c.product}, {"status", "available"}}));
    }
    if (!c.values.empty()) EXPECT_EQ(stored_values(c.product), c.values) << c.product;
  }
  // The 600-line paste skipped the 100 stored and took the next 500, in order.
  const auto six_hundred = stored_values("p600");
  // Stops the test here if rows are missing, since index 599 below would otherwise run past the
  // end.
  ASSERT_EQ(six_hundred.size(), 600u);
  EXPECT_EQ(six_hundred[100], "CODE-100");
  EXPECT_EQ(six_hundred[599], "CODE-599");
  EXPECT_TRUE(stored_values("p501").empty());

  // A blank paste offline is judged only after the stored codes are fetched.
  sync_->online = false;
  // Both switches are off for the offline case. Further down only `online` is turned back on, and
  // the call then reaches the cloud.
  sync_->probe_finds_cloud = false;
  EXPECT_EQ(error_of("add_digital_codes", {{"productId", "pa"}, {"codes", Json::array()}}),
            "This needs an internet connection.");
  // A refusal of the cloud is its own message, and nothing is stored.
  sync_->online = true;
  // 23505 is PostgreSQL's code for a broken unique rule. The caller gets the bare message from the
  // body, without the code or the HTTP status.
  cloud_.fail_next(kCodes, 409, R"({"code":"23505","message":"duplicate key value"})", 1, 1);
  EXPECT_EQ(error_of("add_digital_codes", {{"productId", "pz"}, {"codes", {"Z1\nZ2"}}}), "duplicate key value");
  EXPECT_TRUE(stored_values("pz").empty());
}

TEST_F(DigitalGoods, OnlyUnsoldCodesGoAndOnlyOwedDeliveriesClose) {
  cloud_.put_rows("cloud_digital_assets",
                  {code_row("free", "p1", "FREE-1", "available", "2026-01-01T00:00:00Z"),
                   code_row("sold", "p1", "SOLD-1", "sold", "2026-01-01T00:00:00Z"),
                   code_row("held", "p1", "HELD-1", "reserved", "2026-01-01T00:00:00Z"),
                   code_row("theirs", "p1", "THEIRS-1", "available", "2026-01-01T00:00:00Z", "b2")});
  for (const char* id : {"free", "sold", "held", "theirs", "nothing"}) {
    // The answer is null whether or not a row went, so what was removed can be seen only in the
    // rows left behind.
    EXPECT_EQ(ok_json("remove_digital_code", {{"id", id}}), nullptr) << id;
  }
  std::vector<std::string> left;
  for (const auto& row : cloud_.rows("cloud_digital_assets")) left.push_back(row.value("id", ""));
  // "theirs" is available like "free", and stays only because it belongs to b2.
  EXPECT_EQ(left, (std::vector<std::string>{"sold", "held", "theirs"}));
  // A value from the page stays one filter value.
  EXPECT_EQ(ok_json("remove_digital_code", {{"id", "sold&status=eq.sold"}}), nullptr);
  // Put into the query unescaped, the & would end the id and add a second filter on the status,
  // which the sold code meets. All three rows remaining shows the text was taken as one id that
  // matches nothing.
  EXPECT_EQ(cloud_.rows("cloud_digital_assets").size(), 3u);

  // Builds a row of fifteen columns, more than the eleven the listing returns. The download_token
  // is there so the test can see that it is not handed to the page.
  const auto delivery = [](const std::string& id, const std::string& order, const std::string& status,
                           const std::string& created, const std::string& business = "b1") {
    return Json{{"id", id},           {"business_id", business},   {"order_id", order},
                {"product_name", "E-book " + id}, {"quantity", 1}, {"fulfilment", "code"},
                {"status", status},   {"customer_email", "a@b.test"}, {"error", nullptr},
                {"sent_at", nullptr}, {"max_downloads", 3},      {"download_count", 0},
                {"expires_at", nullptr}, {"created_at", created}, {"download_token", "secret"}};
  };
  cloud_.put_rows("cloud_digital_deliveries",
                  {delivery("owed", "o1", "owed", "2026-01-02T00:00:00Z"),
                   delivery("failed", "o1", "failed", "2026-01-01T00:00:00Z"),
                   delivery("done", "o1", "done", "2026-01-03T00:00:00Z"),
                   delivery("odd", "o1", "sending", "2026-01-04T00:00:00Z"),
                   delivery("other-order", "o2", "owed", "2026-01-01T00:00:00Z"),
                   delivery("theirs", "o1", "owed", "2026-01-01T00:00:00Z", "b2")});
  // The order's deliveries, oldest first, with exactly the columns the page reads.
  const Json listed = ok_json("digital_deliveries", {{"orderId", "o1"}});
  ASSERT_EQ(listed.size(), 4u);
  std::vector<std::string> ids;
  for (const auto& row : listed) ids.push_back(row.value("id", ""));
  // Each of the four was made a day after the one before, and the table holds them in another
  // order, so this shows sorting by time. The status "sending" is listed although it cannot be
  // closed.
  EXPECT_EQ(ids, (std::vector<std::string>{"failed", "owed", "done", "odd"}));
  EXPECT_EQ(listed[0].size(), 11u);
  EXPECT_FALSE(listed[0].contains("download_token"));
  EXPECT_EQ(listed[0]["max_downloads"], 3);

  const auto before = cloud_.rows("cloud_digital_deliveries");
  for (const char* id : {"owed", "failed", "done", "odd", "theirs"}) {
    EXPECT_EQ(ok_json("mark_digital_delivered", {{"id", id}}), nullptr) << id;
  }
  const auto after = cloud_.rows("cloud_digital_deliveries");
  // The rows are compared by index below, which holds only while both snapshots have the same
  // length.
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    const std::string id = after[i].value("id", "");
    if (id == "owed" || id == "failed") {
      EXPECT_EQ(after[i]["status"], "done") << id;
      // Undoes the permitted differences on a copy, so that every other column can be compared at
      // once. Erasing updated_at does nothing if the key is absent.
      Json rest = after[i];
      rest.erase("updated_at");
      rest["status"] = before[i]["status"];
      EXPECT_EQ(rest, before[i]) << id << ": only the status changes";
    } else {
      EXPECT_EQ(after[i], before[i]) << id << " stays as it was";
    }
  }
  // The body carries the status alone, so any updated_at left out of the comparison above was not
  // sent by the command.
  EXPECT_EQ(cloud_.requests_to("/rest/v1/cloud_digital_deliveries", "PATCH").back().json(), Json({{"status", "done"}}));
}

TEST_F(DigitalGoods, GatesComeInTheirOrder) {
  // The deliveries take the orders area, the codes and files the products area.
  deny("orders");
  EXPECT_EQ(error_of("digital_deliveries", {{"orderId", "o1"}}),
            "Your role does not have access to orders. Ask the business owner to allow it on the web app (Settings → "
            "Team).");
  EXPECT_TRUE(error_of("mark_digital_delivered", {{"id", "d"}}).starts_with("Your role does not have access to orders."));
  // Losing orders leaves products open, so the two areas are judged apart.
  EXPECT_TRUE(call("digital_codes", {{"productId", "p1"}}).has_value());
  // Taken after the one call that was let through; each later call in this test must leave this
  // number as it is.
  const auto asked = cloud_.requests().size();
  deny("products");
  for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
           {"digital_codes", {{"productId", "p1"}}},
           {"add_digital_codes", {{"productId", "p1"}, {"codes", {"X"}}}},
           {"remove_digital_code", {{"id", "c"}}},
           {"digital_file_link", {{"key", "digital-files/b1/a.pdf"}}}}) {
    EXPECT_TRUE(error_of(name, args).starts_with("Your role does not have access to products.")) << name;
  }
  // A path never picked is refused before the role and the open business are looked at.
  EXPECT_EQ(error_of("upload_digital_file", {{"path", (dir_.path() / "never.pdf").string()}}), kDigitalPickAgain);
  // With no business open the unpicked path still gets the same refusal, so that check needs
  // neither a business nor a role. The codes call now answers that no business is open although
  // products is still denied, so the business is looked at before the role.
  app_->set_business_id(std::nullopt);
  EXPECT_EQ(error_of("upload_digital_file", {{"path", (dir_.path() / "never.pdf").string()}}), kDigitalPickAgain);
  EXPECT_EQ(error_of("digital_codes", {{"productId", "p1"}}), "No business is open.");
  EXPECT_EQ(cloud_.requests().size(), asked) << "a refused call asks the cloud nothing";
}

TEST_F(DigitalGoods, TheDownloadFileIsPickedStreamedAndLinkedWithinTheBusiness) {
  // Picked: the path is remembered; a cancel or a choice that is no local path answers null.
  const auto file = dir_.path() / "manual-v2.pdf";
  { std::ofstream(file, std::ios::binary) << std::string(10000, 'm'); }
  // Three answers are queued, and the three picks below take them in this order: a real file, a
  // cancel and a relative path.
  shell_.files.answer(std::vector<std::filesystem::path>{file});
  shell_.files.answer(std::nullopt);
  shell_.files.answer(std::vector<std::filesystem::path>{"relative/notes.pdf"});
  EXPECT_EQ(ok_json("pick_digital_file"), file.string());
  EXPECT_EQ(ok_json("pick_digital_file"), nullptr);
  EXPECT_EQ(ok_json("pick_digital_file"), nullptr);
  // The relative path was turned down and also not remembered, so it cannot be uploaded later by
  // naming it.
  EXPECT_FALSE(ensure_picked_file("relative/notes.pdf").has_value());
  const auto dialog = shell_.files.open_dialogs().front();
  EXPECT_TRUE(dialog.title.empty());
  EXPECT_TRUE(dialog.filters.empty());
  EXPECT_FALSE(dialog.multiple);

  // Streamed to the signed address the cloud gives, then confirmed.
  std::vector<Json> asked;
  // The handler keeps references to `asked` and the fixture, so it may run only while this test's
  // body does. It records each body before answering, which lets the checks below read the order
  // of the calls.
  cloud_.on_function("retail-private-files", [&](const FakeRequest& r) {
    const Json body = r.json();
    asked.push_back(body);
    const std::string action = body.value("action", "");
    if (action == "upload-url") {
      const std::string key = "digital-files/b1/" + body.value("fileName", "");
      return FakeReply{200, Json{{"uploadUrl", cloud_.upload_url(key)}, {"key", key}}};
    }
    // The name given here differs from the local manual-v2.pdf, so the upload's answer shows which
    // of the two it passes on.
    if (action == "complete") return FakeReply{200, Json{{"fileName", "Manual.pdf"}}};
    // For gone.pdf the reply succeeds but its url is a number, which has to end as "No link came
    // back." and not as a link.
    if (action == "download-url") {
      return body.value("key", "") == "digital-files/b1/gone.pdf"
                 ? FakeReply{200, Json{{"url", 5}}}
                 : FakeReply{200, Json{{"url", "https://files.test/" + body.value("key", "")}}};
    }
    return FakeReply{400, Json{{"error", "unknown action"}}};
  });
  const auto uploaded = call("upload_digital_file", {{"path", file.string()}});
  ASSERT_TRUE(uploaded.has_value()) << uploaded.error();
  EXPECT_EQ(*uploaded, R"({"key":"digital-files/b1/manual-v2.pdf","fileName":"Manual.pdf","bytes":10000})");
  const auto object = cloud_.object("digital-files/b1/manual-v2.pdf");
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->bytes, std::string(10000, 'm'));
  // Looks for the header under both spellings, capitalised and lower case, since header names are
  // the same in either.
  EXPECT_TRUE(object->headers.end() == std::find_if(object->headers.begin(), object->headers.end(), [](const auto& h) {
                return h.first == "Authorization" || h.first == "authorization";
              })) << "the signed address is reached without the bearer";
  // One call for the address and one to confirm; the file's bytes go to the signed address and do
  // not pass through this function.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1], Json({{"action", "complete"}, {"businessId", "b1"}, {"key", "digital-files/b1/manual-v2.pdf"}}));

  // A link only for a key of this business's own folder, judged before the connection.
  EXPECT_EQ(ok_json("digital_file_link", {{"key", "digital-files/b1/manual-v2.pdf"}}),
            "https://files.test/digital-files/b1/manual-v2.pdf");
  EXPECT_EQ(asked.back(), Json({{"action", "download-url"}, {"businessId", "b1"}, {"key", "digital-files/b1/manual-v2.pdf"}}));
  EXPECT_EQ(error_of("digital_file_link", {{"key", "digital-files/b1/gone.pdf"}}), "No link came back.");
  // The connection is cut next, so a bad key that still gets the ownership message was judged
  // before the connection.
  const auto links_asked = asked.size();
  sync_->online = false;
  sync_->probe_finds_cloud = false;
  // The key must name something inside the folder b1. The bare folder fails with or without its
  // slash, b10 shows that a shared beginning is not enough, and dot steps, an empty step and
  // backslashes are refused even though the key starts correctly. The prefix is required and its
  // case counts.
  for (const char* key : {"digital-files/b2/a.pdf", "digital-files/b1", "digital-files/b1/", "digital-files/b10/a.pdf",
                          "digital-files/b1/../b2/a.pdf", "digital-files/b1/./a.pdf", "digital-files/b1//a.pdf",
                          "digital-files/b1/a\\..\\b.pdf", "b1/a.pdf", "Digital-files/b1/a.pdf"}) {
    EXPECT_EQ(error_of("digital_file_link", {{"key", key}}), "That file is not this business's.") << key;
  }
  // A well-formed key gets past the folder check and stops at the connection, which proves the
  // refusals above were about the keys.
  EXPECT_EQ(error_of("digital_file_link", {{"key", "digital-files/b1/a.pdf"}}), "This needs an internet connection.");
  EXPECT_EQ(asked.size(), links_asked);
}

}  // namespace
}  // namespace pos::test
