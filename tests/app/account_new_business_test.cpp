// New businesses from end to end through the headless shell against FakeCloud: made in the cloud
// or on this computer only, the web app's product suggestions, phone verification, and a
// device-only business moved online.
#include <fstream>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/team/manager_pin.hpp"
#include "core/books/local_business.hpp"
#include "core/store/row_writes.hpp"
#include "tests/app/account_run.hpp"
#include "tests/support/cloud_test_client.hpp"
#include "tests/support/fake_cloud_business.hpp"
#include "tests/support/local_http_server.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::test {
namespace {

// Both creation commands, in the cloud and on this computer, answer a wrong mode with this
// sentence, so the two tests share one copy of it.
constexpr std::string_view kChooseModeText = "Choose what the business sells.";

// A record that the creation commands accept, with single fields swapped by the caller. It has no
// ownerName, which create_local_business asks for, so tests of that command have to pass one.
Json new_business_input(Json extra = Json::object()) {
  Json input = {{"name", "Coral Mart"},          {"mode", "retail"},      {"currency", "MVR"},
                {"gstRegistered", false},         {"phone", "7771234"},    {"email", "shop@coral.mv"},
                {"storeSlug", "coral-mart"},      {"acceptedPolicies", {"terms", "privacy", "acceptable-use", "refunds"}}};
  // The merge is by top-level key and replaces the whole value: passing acceptedPolicies with two
  // names leaves a list of two, not the four above plus two.
  input.update(extra);
  return input;
}

// The password is the one these tests give to add_user, so just the e-mail has to match.
Json sign_in_with(const std::string& email) { return Json{{"email", email}, {"password", "correct horse"}}; }

// Writes a file of the given size filled with the letter x. It is no real picture, so the logo
// checks below turn on the file's name and size. The unnamed stream closes at the end of its
// statement, so the bytes are on disk before the path is handed back.
std::string file_of(const std::filesystem::path& path, std::size_t bytes) {
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
  return path.string();
}

// Takes the database lock for the one query and lets it go on return. The tests close their own
// lock_db block before calling it.
std::int64_t count_of(App& app, const std::string& sql) {
  auto g = lock_db(*app.store);
  return g->query_int(sql).value();
}

// Each test calls start() itself instead of the fixture doing it, because some must first put rows
// in the cloud double or set an environment variable.
class NewBusinessRun : public AccountRun {
 protected:
  // Adds the account to the cloud double, then signs in through the real command. The id returned
  // is the cloud's, which tests compare with owner_id and user_id. Tests of a device-only business
  // add the user themselves and sign in later, since such a business can't be made while signed
  // in.
  std::string signed_in_user() {
    const std::string user = cloud_.add_user("ana@reef.test", "correct horse");
    value("sign_in", sign_in_with("ana@reef.test"));
    return user;
  }
  // A business made on this computer while signed out; its id.
  std::string local_business(Json extra = Json::object()) {
    // The owner's name goes in before extra is merged, so a caller can still replace it.
    Json input = new_business_input(Json{{"ownerName", "Ana Local"}});
    input.update(extra);
    return value("create_local_business", {{"input", input}})["auth"]["businessId"].get<std::string>();
  }
  TempDir files_;
};

// Proves the order of the checks by giving input that is wrong in more than one way and seeing
// which refusal comes back. Each step then puts one thing right, until the lost connection is the
// one reason left.
TEST_F(NewBusinessRun, CreateBusinessChecksModeThenLogoThenConnection) {
  start();
  const std::string user = signed_in_user();
  const std::string never_picked = file_of(files_.path() / "never.png", 10);
  // The mode has to match exactly: a capital letter or a leading space is refused, not tidied up.
  // The logo would be refused too, so this answer shows that the mode is judged before the file.
  for (const char* mode : {"Retail", " retail", ""}) {
    EXPECT_EQ(error("create_business", {{"input", new_business_input({{"mode", mode}})}, {"logoPath", never_picked}}),
              kChooseModeText)
        << mode;
  }
  // The same file with a good mode. It does exist on disk, so being readable isn't enough: the
  // path must have come through a pick or a drop.
  EXPECT_EQ(error("create_business", {{"input", new_business_input()}, {"logoPath", never_picked}}),
            "Choose the file again: only a file picked or dropped here can be used.");

  // The first two are tiny, so just their names can be the reason for a refusal. The next two sit
  // on either side of the size limit: 5 * 1024 * 1024 = 5242880 bytes, and one byte more.
  const std::string gif = file_of(files_.path() / "logo.gif", 10);
  const std::string bare = file_of(files_.path() / "logo", 10);
  const std::string limit = file_of(files_.path() / "limit.png", 5242880);
  const std::string over = file_of(files_.path() / "over.webp", 5242881);
  const std::string jpeg = file_of(files_.path() / "Logo.JPEG", 2048);
  // After the drop these paths may be used, so the refusals that follow are about type or size and
  // not about where the file came from.
  run_->send_line(Json{{"drop", {gif, bare, limit, over, jpeg}}});
  EXPECT_EQ(error("create_business", {{"input", new_business_input()}, {"logoPath", gif}}),
            "The logo has to be a PNG, JPEG or WebP picture.");
  EXPECT_EQ(error("create_business", {{"input", new_business_input()}, {"logoPath", bare}}),
            "The logo has to be a PNG, JPEG or WebP picture.");
  EXPECT_EQ(error("create_business", {{"input", new_business_input()}, {"logoPath", over}}),
            "That logo is over 5 MB. Use a smaller one.");
  // The record is refused by its reader before the command runs.
  EXPECT_EQ(error("create_business", {{"input", Json::object()}}),
            "invalid args `input` for command `create_business`: missing field `name`");

  cloud_.clear_requests();
  // The logo here is exactly 5242880 bytes. Getting the connection answer instead of the size one
  // shows that the limit itself is allowed and that the connection is checked last.
  go_offline();
  EXPECT_EQ(error("create_business", {{"input", new_business_input()}, {"logoPath", limit}}),
            "This needs an internet connection.");
  come_back();
  // The refused creation must not reach the cloud, not even once the connection is back.
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/rpc/create_business_with_owner").empty());
  (void)user;
}

// A creation with a logo, a bank account and a wallet. Once the business itself is made, a failing
// follow-up step becomes a warning and the business is still opened.
TEST_F(NewBusinessRun, CreateBusinessMakesItInTheCloudAndOpensIt) {
  start();
  const std::string user = signed_in_user();
  // The double answers the creation with this id and records what it was sent. The owner's
  // membership is put in by hand under the same id.
  auto calls = serve_business_creation(cloud_, "biz-1");
  cloud_member("biz-1", user, "owner");
  const std::string jpeg = file_of(files_.path() / "Logo.JPEG", 2048);
  run_->send_line(Json{{"drop", {jpeg}}});
  // Two follow-up steps fail: both come back as warnings, in step order.
  cloud_.fail_next("/rest/v1/cloud_mobile_wallets", 500, R"({"message":"wallets down"})");
  // The failures are set up wallet first, while the warnings are expected bank first, so their
  // order can't come from this setup.
  cloud_.fail_next("/rest/v1/cloud_bank_accounts", 500, R"({"message":"banks down"})");
  LogCapture log;
  // The phone is typed with blanks, brackets and a country code. The cloud should get the plus and
  // the digits alone: +9607771234.
  const Json input = new_business_input({{"phone", "  +960 (777) 1234"},
                                         {"bank", {{"bankName", "BML"}, {"accountName", "Coral"}, {"accountNumber", "77"}}},
                                         {"wallet", {{"provider", "mFaisaa"}, {"mobileNumber", "7771234"}}}});
  const Json made = value("create_business", {{"input", input}, {"logoPath", jpeg}});
  EXPECT_EQ(made["auth"]["businessId"], "biz-1");
  EXPECT_EQ(made["auth"]["signedIn"], true);
  // An ASSERT, because the next lines index into the list.
  ASSERT_EQ(made["warnings"].size(), 2u) << made.dump();
  // rfind with position 0 can match only at the very start, so this tests the prefix and leaves
  // the rest of the message open.
  EXPECT_EQ(made["warnings"][0].get<std::string>().rfind("Bank account: ", 0), 0u) << made.dump();
  EXPECT_EQ(made["warnings"][1].get<std::string>().rfind("Mobile wallet: ", 0), 0u) << made.dump();
  {
    // The record is filled while the double answers requests, so it is read under its mutex.
    std::lock_guard lock(calls->mutex);
    ASSERT_EQ(calls->created.size(), 1u);
    EXPECT_EQ(calls->created[0]["phone"], "+9607771234");
    EXPECT_EQ(calls->created[0]["owner_id"], user);
    EXPECT_EQ(calls->uploads, 1);
  }
  // The picked file was called Logo.JPEG. The ending is matched without regard to case and goes
  // out as .jpg with the JPEG content type, with all 2048 bytes.
  const auto upload = cloud_.requests_to("/functions/v1/zivavavede-upload-to-r2");
  ASSERT_EQ(upload.size(), 1u);
  const auto* file = upload[0].part("file");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->content_type, "image/jpeg");
  EXPECT_TRUE(file->file_name.ends_with(".jpg")) << file->file_name;
  EXPECT_EQ(file->value.size(), 2048u);
  EXPECT_TRUE(log.contains("business created business=biz-1"));
  // The input didn't mention storefrontEnabled, so leaving it out counts as switched on.
  EXPECT_EQ(shop_->enabled(), std::vector<std::string>{"biz-1"});
  EXPECT_EQ(meta("business_id"), "biz-1");

  // A shop switched off in the record leaves the hook alone.
  serve_business_creation(cloud_, "biz-2");
  cloud_member("biz-2", user, "owner");
  // Here storefrontEnabled is false. The business is still made and opened, but the list of
  // enabled shops stays at the one from before.
  const Json second = value("create_business", {{"input", new_business_input({{"storefrontEnabled", false}, {"storeSlug", "coral-two"}})}});
  EXPECT_EQ(second["auth"]["businessId"], "biz-2");
  EXPECT_EQ(shop_->enabled(), std::vector<std::string>{"biz-1"});
}

// Covers the refusals in order, then a creation that fails halfway, then one that succeeds, and
// reads the rows straight from the database. The steps build on each other: the failed try leaves
// something behind that the last part checks.
TEST_F(NewBusinessRun, CreateLocalBusinessWritesEverythingHereAndNothingToSend) {
  start();
  signed_in_user();
  // The mode is wrong as well, so this answer shows that being signed in is judged before the
  // record's contents.
  EXPECT_EQ(error("create_local_business", {{"input", new_business_input({{"mode", "Retail"}})}}),
            "You are signed in, so the business is made online. Sign out to make one only on this device.");
  EXPECT_TRUE(value("sign_out").is_null());
  EXPECT_EQ(error("create_local_business", {{"input", new_business_input({{"mode", "Retail"}, {"ownerName", "Ana"}})}}),
            kChooseModeText);
  // A null, an empty and an all-blank name are treated alike, as no name given.
  for (const Json& owner : {Json(nullptr), Json(""), Json("   ")}) {
    EXPECT_EQ(error("create_local_business", {{"input", new_business_input({{"ownerName", owner}})}}),
              "Type your own name: you are the business's owner.");
  }
  // The refusal names the missing policy. The refunds policy is left out too, but it isn't
  // required here: the creation further down succeeds with just the other three.
  EXPECT_EQ(error("create_local_business",
                  {{"input", new_business_input({{"ownerName", "Ana"}, {"acceptedPolicies", {"terms", "privacy"}}})}}),
            "Accept every policy first (acceptable-use is not ticked).");

  // A failing row write undoes every row of the business.
  {
    // The trigger makes the wallet insert fail. RAISE(ABORT) undoes that one statement and leaves
    // earlier ones in the transaction standing, so the counts below are right only if the command
    // rolls the whole transaction back.
    auto g = lock_db(*app().store);
    ASSERT_TRUE(g->execute("CREATE TRIGGER refuse_wallet BEFORE INSERT ON cloud_mobile_wallets "
                           "BEGIN SELECT RAISE(ABORT, 'wallets refused'); END")
                    .has_value());
  }
  // The blanks round the number are there to be trimmed: the stored row is checked for 7771234.
  const Json wallet = {{"provider", "mFaisaa"}, {"mobileNumber", " 7771234 "}};
  const auto businesses_before = count_of(app(), "SELECT count(*) FROM businesses");
  // The database's own words have to come through in the error, so the test looks for them inside
  // the text instead of comparing all of it.
  const std::string refused =
      error("create_local_business",
            {{"input", new_business_input({{"ownerName", " Ana Local "}, {"email", "   "}, {"wallet", wallet}})}});
  EXPECT_NE(refused.find("wallets refused"), std::string::npos) << refused;
  EXPECT_EQ(count_of(app(), "SELECT count(*) FROM businesses"), businesses_before);
  EXPECT_EQ(count_of(app(), "SELECT count(*) FROM cloud_inventory_locations"), 0);
  EXPECT_EQ(count_of(app(), "SELECT count(*) FROM business_members"), 0);
  {
    // The next creation writes a wallet too, so the trigger has to go first.
    auto g = lock_db(*app().store);
    ASSERT_TRUE(g->execute("DROP TRIGGER refuse_wallet").has_value());
  }

  LogCapture log;
  // A second creation with every optional part filled in. The owner's name differs from the first
  // try's on purpose, so the check of fullName can tell which of the two was kept.
  const Json made = value(
      "create_local_business",
      {{"input", new_business_input({{"ownerName", "Bo Other"},
                                     {"gstRegistered", true},
                                     {"tinNumber", "TIN-1"},
                                     {"taxRate", 8},
                                     {"acceptedPolicies", {"terms", "privacy", "acceptable-use"}},
                                     {"bank", {{"bankName", "BML"}, {"accountName", "Coral"}, {"accountNumber", "77"}}},
                                     {"wallet", wallet},
                                     {"products", {{{"name", "Tea"}}}}})}});
  const std::string id = made["auth"]["businessId"].get<std::string>();
  // Only products were given, yet the one warning speaks for the logo and delivery areas too. The
  // Tea product is dropped, as the count of zero product rows below confirms, while bank, wallet
  // and tax are written.
  EXPECT_EQ(made["warnings"], Json::array({"Your logo, products and delivery areas are added once you connect an "
                                           "RADIDEV account; add products now under Products."}));
  EXPECT_EQ(made["auth"]["localOnly"], true);
  // The local owner is kept from the first try, failed or not, as the store keeps it: its name
  // trimmed there, its blank e-mail none.
  EXPECT_EQ(made["auth"]["user"]["fullName"], "Ana Local");
  EXPECT_TRUE(log.contains("business made on this device, no account business=" + id));
  EXPECT_EQ(shop_->enabled(), std::vector<std::string>{id});
  // Starts with a blank and WHERE so that it can be put straight after a table name. The business
  // id is looked up inside the row's JSON.
  const std::string of_it = " WHERE json_extract(data, '$.business_id') = '" + id + "'";
  EXPECT_EQ(count_of(app(), "SELECT count(*) FROM businesses WHERE id = '" + id + "'"), 1);
  EXPECT_EQ(count_of(app(), "SELECT count(*) FROM business_members" + of_it), 1);
  EXPECT_EQ(count_of(app(), "SELECT count(*) FROM cloud_inventory_locations" + of_it +
                                " AND json_extract(data, '$.name') = 'Main'"),
            1);
  // SQLite's json_extract gives 1 for a JSON true, so "= 1" asks whether the acceptance was marked
  // as made offline.
  EXPECT_EQ(count_of(app(), "SELECT count(*) FROM cloud_settings" + of_it +
                                " AND json_extract(data, '$.key') = 'policy_acceptance'"
                                " AND json_extract(data, '$.value.offline') = 1"),
            1);
  EXPECT_EQ(count_of(app(), "SELECT count(*) FROM cloud_bank_accounts" + of_it), 1);
  EXPECT_EQ(count_of(app(), "SELECT count(*) FROM cloud_mobile_wallets" + of_it +
                                " AND json_extract(data, '$.mobile_number') = '7771234'"),
            1);
  // The record's GST registration and rate of 8 become one tax row, set as the default.
  EXPECT_EQ(count_of(app(), "SELECT count(*) FROM cloud_taxes" + of_it +
                                " AND json_extract(data, '$.is_default') = 1 AND json_extract(data, '$.rate') = 8"),
            1);
  EXPECT_EQ(count_of(app(), "SELECT count(*) FROM cloud_products" + of_it), 0);
  // Making the business queues no change. Its rows reach the cloud later as part of the move, in
  // the body of adopt_local_business.
  EXPECT_EQ(count_of(app(), "SELECT count(*) FROM outbox"), 0);
  {
    auto g = lock_db(*app().store);
    // The outer value() is the result of the read, the inner one says whether there is an owner at
    // all. The second try did carry an e-mail, so having none here shows that it didn't fill the
    // gap left by the first. The phone is the business's, in its international form.
    const auto owner = read_local_owner(*g).value();
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(owner->email, std::nullopt);
    EXPECT_EQ(owner->phone, "+9607771234");
  }
}

// A small local server stands in for the web app. The test checks what is asked of it and how
// good, misshapen and failing answers reach the page.
TEST_F(NewBusinessRun, SuggestProductsAsksTheWebAppWithTheUsersToken) {
  LocalHttpServer web;
  std::mutex seen_mutex;
  std::vector<httplib::Request> seen;
  // The next answer, under the same lock: the server's thread reads it.
  std::string next_body = R"({"products":[{"name":"Tea"},5,null,["x"]],"other":1})";
  int next_status = 200;
  const auto answer_next = [&](int status, std::string body) {
    std::lock_guard lock(seen_mutex);
    next_status = status;
    next_body = std::move(body);
  };
  web.server().Post("/api/parse-products", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(seen_mutex);
    // The whole request is copied, so its headers and body can be looked at after the answer has
    // gone out.
    seen.push_back(req);
    res.status = next_status;
    res.set_content(next_body, "application/json");
  });
  web.start();
  // Set before the shell starts, so that the app's requests go to the local server.
  ScopedEnv base("RADIDEV_WEB_APP_BASE", web.url("").c_str());
  start();
  signed_in_user();
  const Json args = {{"businessName", "Coral"}, {"industry", ""}, {"currency", ""}, {"mode", "retail"}};

  // The products list is handed on just as it came, odd entries included (5, null and a nested
  // list). Only the wrapper and its other fields are left behind.
  EXPECT_EQ(value("suggest_products", args), parse_json(R"([{"name":"Tea"},5,null,["x"]])").value());
  {
    std::lock_guard lock(seen_mutex);
    ASSERT_EQ(seen.size(), 1u);
    // The command's mode travels as businessMode, because mode already says what is asked for.
    // Empty fields are sent as empty text. The brackets round Json{...} keep the macro from
    // splitting it at its commas.
    EXPECT_EQ(parse_json(seen[0].body).value(),
              (Json{{"mode", "suggest"}, {"businessName", "Coral"}, {"industry", ""}, {"currency", ""},
                    {"businessMode", "retail"}, {"count", 4}}));
    // "Bearer " is 7 characters long, so anything longer means that a token follows it. The apikey
    // header is not sent to the web app.
    const std::string bearer = seen[0].get_header_value("Authorization");
    EXPECT_TRUE(bearer.starts_with("Bearer ") && bearer.size() > 7) << bearer;
    EXPECT_FALSE(seen[0].has_header("apikey"));
  }
  {
    LogCapture log;
    // An answer with products as an object instead of a list gives an empty list and no log line.
    // The 500 after it gives the same empty list but does log, which is why one failure is counted
    // for two bad answers.
    answer_next(200, R"({"products":{"name":"Tea"}})");
    EXPECT_EQ(value("suggest_products", args), Json::array());
    answer_next(500, R"({"message":"boom"})");
    EXPECT_EQ(value("suggest_products", args), Json::array());
    std::size_t failures = 0;
    for (const auto& line : log.lines()) failures += line.find("onboarding: product guess failed: ") != std::string::npos;
    EXPECT_EQ(failures, 1u);
  }
  go_offline();
  EXPECT_EQ(error("suggest_products", args), "This needs an internet connection.");
  std::lock_guard lock(seen_mutex);
  // One good answer, one misshapen and one 500 make three requests. So the 500 wasn't tried again,
  // and the offline call didn't get as far as the server.
  EXPECT_EQ(seen.size(), 3u);
}

// Follows the three phone commands against the double: what number is sent, which answers count as
// verified, and how the cloud's refusals read.
TEST_F(NewBusinessRun, PhoneCommandsSendTheInternationalFormAndReadTheCloud) {
  start();
  const std::string user = signed_in_user();
  std::mutex bodies_mutex;
  std::vector<Json> sent;
  // The text "true", not the boolean, to check that a near miss doesn't pass as verified.
  Json verify_answer = Json{{"verified", "true"}};
  // The user's verified numbers, none yet: a retry looks there for what its earlier attempt did.
  cloud_.put_rows("cloud_verified_phones", {});
  cloud_.on_function("retail-send-onboarding-otp", [&](const FakeRequest& r) {
    std::lock_guard lock(bodies_mutex);
    sent.push_back(r.json());
    return FakeReply{200, Json{{"sent", true}}};
  });
  cloud_.on_function("retail-verify-onboarding-otp", [&](const FakeRequest& r) {
    std::lock_guard lock(bodies_mutex);
    sent.push_back(r.json());
    return FakeReply{200, verify_answer};
  });
  // A leading plus keeps the number as typed, less everything that isn't a digit: "+44 20-79"
  // becomes +442079. Without a plus, +960 goes in front, so 777-1234 becomes +9607771234, and a
  // 960 typed without its plus gets a second one. Letters are dropped, and nothing is refused for
  // its length: an empty entry goes out as +960.
  const struct {
    const char* typed;
    const char* sent;
  } forms[] = {{"  +960 (777) 1234", "+9607771234"}, {"777-1234", "+9607771234"},
               {"960 777 1234", "+9609607771234"}, {"", "+960"}, {"77A1", "+960771"}, {"+44 20-79", "+442079"}};
  for (const auto& f : forms) {
    EXPECT_EQ(value("send_phone_code", {{"phone", f.typed}}), (Json{{"sent", true}})) << f.typed;
  }
  {
    std::lock_guard lock(bodies_mutex);
    ASSERT_EQ(sent.size(), std::size(forms));
    for (std::size_t i = 0; i < sent.size(); ++i) {
      // Fields the caller left out are sent as null, not omitted.
      EXPECT_EQ(sent[i], (Json{{"phone", forms[i].sent}, {"email", nullptr}, {"businessName", nullptr}}));
    }
    // Emptied so that the positions below start again: 0 is the send with all fields, 1 the
    // refused check, 2 the accepted one.
    sent.clear();
  }
  value("send_phone_code", {{"phone", "7771234"}, {"email", "a@b.mv"}, {"businessName", "Coral"}});

  // The cloud answered 200, but verified has to be the boolean true. Anything else is told to the
  // user as a wrong code.
  EXPECT_EQ(error("verify_phone_code", {{"phone", "7771234"}, {"code", " 123456 "}}),
            "That code didn't work. Check it and try again.");
  {
    std::lock_guard lock(bodies_mutex);
    verify_answer = Json{{"verified", true}};
  }
  // The answer carries the number in its international form, not as typed. The code is typed with
  // blanks round it and is sent trimmed, as the third body below shows.
  EXPECT_EQ(value("verify_phone_code", {{"phone", "7771234"}, {"code", " 123456 "}}),
            (Json{{"phone", "+9607771234"}, {"verified", true}}));
  {
    std::lock_guard lock(bodies_mutex);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], (Json{{"phone", "+9607771234"}, {"email", "a@b.mv"}, {"businessName", "Coral"}}));
    EXPECT_EQ(sent[2], (Json{{"phone", "+9607771234"}, {"code", "123456"}}));
  }

  cloud_.put_rows("cloud_verified_phones", {});
  EXPECT_EQ(value("phone_status", {{"phone", "777 1234"}}), (Json{{"phone", "+9607771234"}, {"verified", false}}));
  const auto asked = cloud_.requests_to("/rest/v1/cloud_verified_phones");
  ASSERT_FALSE(asked.empty());
  // The plus has to be escaped as %2B, because a bare plus in a query string can be read as a
  // blank and the number would then match nothing. The lookup is also tied to the signed-in user.
  EXPECT_NE(asked.back().target.find("phone=eq.%2B9607771234"), std::string::npos) << asked.back().target;
  EXPECT_NE(asked.back().target.find("user_id=eq." + user), std::string::npos) << asked.back().target;
  cloud_.put_rows("cloud_verified_phones", {Json{{"id", "v1"}, {"user_id", user}, {"phone", "+9607771234"}}});
  EXPECT_EQ(value("phone_status", {{"phone", "777 1234"}})["verified"], true);
  EXPECT_EQ(value("phone_status", {{"phone", "777 9999"}})["verified"], false);
  // A successful answer with null in place of a list counts as not verified, not as an error.
  cloud_.fail_next("/rest/v1/cloud_verified_phones", 200, "null");
  EXPECT_EQ(value("phone_status", {{"phone", "777 1234"}})["verified"], false);

  // A refusal's own message reaches the user word for word, whether it comes from a function or,
  // as below, from reading a table.
  cloud_.fail_next("/functions/v1/retail-send-onboarding-otp", 429, R"({"message":"Too many codes"})");
  EXPECT_EQ(error("send_phone_code", {{"phone", "7771234"}}), "Too many codes");
  cloud_.fail_next("/rest/v1/cloud_verified_phones", 429, R"({"message":"Too many codes"})");
  EXPECT_EQ(error("phone_status", {{"phone", "7771234"}}), "Too many codes");
  go_offline();
  EXPECT_EQ(error("verify_phone_code", {{"phone", "7771234"}, {"code", "1"}}), "This needs an internet connection.");
}

// Here the adopt procedure is a stub whose answer the test sets, so each refusal can be tried in
// turn before the one that succeeds. The stub stores nothing, so rows that appear in the cloud can
// only come from the later push.
TEST_F(NewBusinessRun, MovingOnlineHandsTheBusinessToTheSignedInUser) {
  cloud_.put_rows("cloud_mobile_wallets", {});
  start();
  // The account exists, but nobody signs in yet: the business has to be made while signed out.
  const std::string user = cloud_.add_user("ana@reef.test", "correct horse");
  EXPECT_EQ(error("begin_move_online"), "No business is open.");
  const std::string id = local_business(Json{{"wallet", {{"provider", "mFaisaa"}, {"mobileNumber", "7771234"}}}});
  std::string owner;
  {
    auto g = lock_db(*app().store);
    // The id of the owner made on this computer, which differs from the account's id. The test
    // uses it to follow what is still in that owner's name.
    owner = read_local_owner(*g).value()->id;
  }
  EXPECT_EQ(error("move_online"), "No business is on its way online.");
  const Json marked = value("begin_move_online");
  EXPECT_EQ(marked["movingOnline"], (Json{{"businessId", id}, {"name", "Coral Mart"}, {"storeSlug", "coral-mart"},
                                          {"phone", "+9607771234"}, {"email", "shop@coral.mv"}}));
  // The mark is kept in the store and not just in the answer. It stays through signing in and
  // through refused moves, until the move succeeds.
  EXPECT_EQ(meta("move_online"), id);
  EXPECT_EQ(error("move_online"), "Sign in or create an account first.");

  // A change made while the business was device-only, waiting to be sent.
  {
    auto g = lock_db(*app().store);
    // Written in the local owner's name through the normal row writes, so unlike the rows of the
    // creation it also queues a change in the outbox.
    ASSERT_TRUE(pos::test::in_tx_on(*g, [&](Tx& wtx) {
                  return insert_row(wtx, make_change_context(owner, id), "cloud_mobile_wallets",
                                    Json{{"id", "w-late"},
                                         {"business_id", id},
                                         {"provider", "BML Pay"},
                                         {"mobile_number", "7"},
                                         {"is_active", true}});
                }).has_value());
  }
  value("sign_in", sign_in_with("ana@reef.test"));
  cloud_.clear_requests();

  // The address is judged on this computer first. A capital letter is enough to refuse it, and no
  // request is made.
  EXPECT_EQ(error("move_online", {{"storeSlug", "My-shop"}}),
            "Store address: Lowercase letters, numbers and hyphens only.");
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/rpc/adopt_local_business").empty());

  std::mutex adopt_mutex;
  Json adopt_bodies = Json::array();
  // The message holds two known codes. The phone one is expected to win, so this fixes which is
  // looked for first.
  FakeReply adopt_reply{400, Json{{"message", "PHONE_NOT_VERIFIED and BUSINESS_EXISTS"}}};
  cloud_.on_rpc("adopt_local_business", [&](const FakeRequest& r) {
    std::lock_guard lock(adopt_mutex);
    adopt_bodies.push_back(r.json());
    return adopt_reply;
  });
  const auto adopt_answers = [&](FakeReply reply) {
    std::lock_guard lock(adopt_mutex);
    adopt_reply = std::move(reply);
  };
  EXPECT_EQ(error("move_online", {{"storeSlug", " my-shop "}}),
            "PHONE_NOT_VERIFIED: Verify the business's phone number with the code we text it.");
  {
    std::lock_guard lock(adopt_mutex);
    ASSERT_EQ(adopt_bodies.size(), 1u);
    // The address was typed with blanks round it and is sent trimmed.
    EXPECT_EQ(adopt_bodies[0]["p_business"]["store_slug"], "my-shop");
    EXPECT_EQ(adopt_bodies[0]["p_business"]["id"], id);
    std::vector<std::string> tables;
    for (const auto& r : adopt_bodies[0]["p_rows"]) tables.push_back(r["table"].get<std::string>());
    EXPECT_EQ(std::count(tables.begin(), tables.end(), "cloud_inventory_locations"), 1);
    // Two wallets: the one the business was made with and the later w-late. The move sends the
    // rows as they stand now, including one whose change is still waiting in the outbox.
    EXPECT_EQ(std::count(tables.begin(), tables.end(), "cloud_mobile_wallets"), 2);
  }
  // A code is recognised inside other text (xSLUG_TAKENx), and an unknown message is passed on
  // unchanged. A 200 alone isn't enough either: the body has to be the id itself, not an object
  // holding it, and the same id as was sent.
  const struct {
    FakeReply reply;
    const char* error;
  } refusals[] = {
      {{409, Json{{"message", "xSLUG_TAKENx"}}}, "SLUG_TAKEN: That store address is someone else's. Choose another."},
      {{400, Json{{"message", "BUSINESS_EXISTS"}}}, "BUSINESS_EXISTS: This business is already online under another account."},
      {{400, Json{{"message", "something else"}}}, "something else"},
      {{200, Json{{"id", id}}}, "The cloud did not say which business it took."},
      {{200, Json("another-id")}, "The cloud took a different business than this one."},
  };
  for (const auto& r : refusals) {
    adopt_answers(r.reply);
    // An address of blanks counts as none given, so the move goes on to the cloud instead of
    // stopping at the address check. After each refusal the mark is still there and the move can
    // be tried again.
    EXPECT_EQ(error("move_online", {{"storeSlug", "   "}}), r.error);
    EXPECT_EQ(meta("move_online"), id);
  }
  {
    auto g = lock_db(*app().store);
    // The refusals left the queued change alone, still in the local owner's name.
    EXPECT_EQ(g->query_int("SELECT count(*) FROM outbox WHERE user_id = ?", {owner}).value(), 1);
  }

  // Nothing of the business went out while it was not the user's.
  EXPECT_TRUE(cloud_.rows("cloud_mobile_wallets").empty());
  // The answer that counts as success is the business's own id as plain text.
  adopt_answers(FakeReply{200, Json(id)});
  app().locked = true;
  LogCapture log;
  const Json moved = value("move_online");
  EXPECT_EQ(moved["businessId"], id);
  EXPECT_EQ(moved["locked"], true);  // the move is no way past the lock screen
  EXPECT_EQ(moved["movingOnline"], nullptr);
  EXPECT_EQ(moved["localOnly"], false);
  EXPECT_EQ(meta("move_online"), std::nullopt);
  bool logged = false;
  // The number of rows is left open. Only the business and the wording before the count are fixed.
  for (const auto& line : log.lines()) logged |= line.find("moved online business=" + id + " rows=") != std::string::npos;
  EXPECT_TRUE(logged);
  {
    auto g = lock_db(*app().store);
    // Nothing is left queued under the old owner, and the business row now names the account's
    // user.
    EXPECT_EQ(g->query_int("SELECT count(*) FROM outbox WHERE user_id = ?", {owner}).value(), 0);
    EXPECT_EQ(g->query_int("SELECT count(*) FROM businesses WHERE id = ? AND json_extract(data, '$.owner_id') = ?",
                           {id, user})
                  .value(),
              1);
    // Searches the row's whole JSON text, so the old owner's id would be found in any field, not
    // just owner_id.
    EXPECT_EQ(g->query_int("SELECT count(*) FROM businesses WHERE instr(data, ?) > 0", {owner}).value(), 0);
  }
  // The queued change goes out now that the business is the user's (a round may already be on
  // its way).
  value("sync_now");
  // The push runs in the background, so the test looks every 50 ms and stops as soon as a row
  // arrives. After 20 seconds it gives up and the check below fails, instead of the test hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (cloud_.rows("cloud_mobile_wallets").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto pushed = cloud_.requests_to("/rest/v1/cloud_mobile_wallets");
  ASSERT_FALSE(pushed.empty());
  // The wallet from the creation isn't in the table, because the stub took the rows without
  // storing them. The first row is therefore the queued one.
  EXPECT_EQ(cloud_.rows("cloud_mobile_wallets").at(0)["id"], "w-late");

  // Trying to start over is refused and must not leave a new mark behind.
  EXPECT_EQ(error("begin_move_online"), "This business is already online.");
  EXPECT_EQ(meta("move_online"), std::nullopt);
}

// The whole way online against the cloud double's own onboarding: the adopt procedure refuses an
// unverified phone and a taken address, then takes the business under the user.
TEST_F(NewBusinessRun, DeviceOnlyBusinessGoesOnlineThroughTheWholeFlow) {
  serve_onboarding(cloud_);
  cloud_.put_rows("cloud_customers", {});
  start();
  const std::string user = cloud_.add_user("ana@reef.test", "correct horse");
  // Someone else's business holds the address that the move will first ask for.
  cloud_business("other", "Other Shop", "someone-else", Json{{"store_slug", "taken-shop"}});
  const std::string id = local_business(Json{{"wallet", {{"provider", "mFaisaa"}, {"mobileNumber", "7771234"}}}});
  std::string owner;
  {
    auto g = lock_db(*app().store);
    owner = read_local_owner(*g).value()->id;
    // A customer added while the business is device-only, queued for the local owner. It has to
    // arrive in the cloud after the move.
    ASSERT_TRUE(pos::test::in_tx_on(*g, [&](Tx& wtx) {
                  return insert_row(wtx, make_change_context(owner, id), "cloud_customers",
                                    Json{{"id", "c-late"}, {"business_id", id}, {"name", "Aisha"}});
                }).has_value());
  }
  value("begin_move_online");
  value("sign_in", sign_in_with("ana@reef.test"));
  // The mark made while signed out is still there after signing in.
  EXPECT_EQ(value("auth_state")["movingOnline"]["businessId"], id);

  EXPECT_EQ(error("move_online"), "PHONE_NOT_VERIFIED: Verify the business's phone number with the code we text it.");
  EXPECT_EQ(value("phone_status", {{"phone", "777 1234"}})["verified"], false);
  EXPECT_EQ(value("send_phone_code", {{"phone", "777 1234"}, {"businessName", "Coral Mart"}}), (Json{{"sent", true}}));
  // Here the cloud itself refuses the code, and its own message is shown instead of the app's
  // general one.
  EXPECT_EQ(error("verify_phone_code", {{"phone", "777 1234"}, {"code", "000000"}}), "Invalid code");
  EXPECT_EQ(value("verify_phone_code", {{"phone", "777 1234"}, {"code", " 123456 "}}),
            (Json{{"phone", "+9607771234"}, {"verified", true}}));
  // Typed in another form than when it was verified. Both come down to +9607771234, so they are
  // the same number.
  EXPECT_EQ(value("phone_status", {{"phone", "+960 777 1234"}})["verified"], true);

  EXPECT_EQ(value("check_store_slug", {{"slug", "taken-shop"}}), (Json{{"problem", "That address is taken. Pick another."}}));
  EXPECT_EQ(value("check_store_slug", {{"slug", "coral-shop"}}), (Json{{"problem", nullptr}}));
  // The cloud decides again at the move, whatever an earlier check_store_slug said.
  EXPECT_EQ(error("move_online", {{"storeSlug", "taken-shop"}}),
            "SLUG_TAKEN: That store address is someone else's. Choose another.");
  // Two moves have been refused by now, and neither may leave part of the business in the cloud.
  EXPECT_TRUE(cloud_.rows("cloud_mobile_wallets").empty());
  EXPECT_TRUE(cloud_.rows("cloud_customers").empty());

  const Json moved = value("move_online", {{"storeSlug", " coral-shop "}});
  EXPECT_EQ(moved["businessId"], id);
  EXPECT_EQ(moved["user"]["id"], user);
  EXPECT_EQ(moved["role"], "owner");
  EXPECT_EQ(moved["movingOnline"], nullptr);
  bool adopted = false;
  for (const auto& b : cloud_.rows("businesses")) {
    // Id, owner and address have to be right on one and the same row, not spread over several.
    adopted |= b.value("id", std::string()) == id && b.value("owner_id", std::string()) == user &&
               b.value("store_slug", std::string()) == "coral-shop";
  }
  EXPECT_TRUE(adopted);
  EXPECT_EQ(cloud_.rows("cloud_mobile_wallets").size(), 1u);  // the wallet it was made with
  // The finished move cleared its mark, so a second one has nothing to work on.
  EXPECT_EQ(error("move_online"), "No business is on its way online.");

  // The change made while it was device-only follows with the next push.
  value("sync_now");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Looks for the customer by id, since other customer rows would say nothing about the queued
  // change.
  const auto pushed = [&] {
    for (const auto& c : cloud_.rows("cloud_customers")) {
      if (c.value("id", std::string()) == "c-late") return true;
    }
    return false;
  };
  while (!pushed() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(pushed());

  // With no business kept only here any more, the owner made here is nobody: signing out leaves
  // no one signed in, and signing out again is no refusal.
  EXPECT_TRUE(value("sign_out").is_null());
  const Json out = value("auth_state");
  EXPECT_EQ(out["signedIn"], false);
  EXPECT_EQ(out["user"], nullptr);
  EXPECT_EQ(out["localOnly"], false);
  EXPECT_TRUE(value("sign_out").is_null());
}

// Everything the business was made with, and what it did here while nobody was signed in, reaches
// the cloud with the move; the owner keeps one member row, the cloud's (whose id the double makes
// sort before any made here), with the PIN set on this computer.
TEST_F(NewBusinessRun, MovingOnlineSendsEveryRowMadeHereAndKeepsOneOwnerRowWithThePin) {
  serve_onboarding(cloud_);
  for (const char* table : {"cloud_taxes", "cloud_products"}) cloud_.put_rows(table, {});
  start();
  const std::string user = cloud_.add_user("ana@reef.test", "correct horse");
  // Giving the GST fields makes the creation write one tax row, which the test then edits and
  // refers to.
  const std::string id = local_business(
      Json{{"gstRegistered", true}, {"taxName", "GST"}, {"taxRate", 8}, {"tinNumber", "1000123GST001"}});
  // The PIN belongs to the owner made here, before any account is involved.
  ASSERT_TRUE(value("set_pin", {{"pin", "4821"}}).is_null());
  const Json taxes = value("taxes");
  ASSERT_EQ(taxes.size(), 1u) << taxes.dump();
  const std::string tax = taxes[0]["id"];
  // The rate goes from 8 to 8.5 while the business is still device-only. The cloud must end up
  // with 8.5, so an edit made before the move isn't lost to the value the row was made with.
  value("save_tax",
        {{"input", {{"id", tax}, {"businessId", id}, {"name", "GST"}, {"rate", 8.5}, {"isDefault", true}}}});
  {
    auto g = lock_db(*app().store);
    const std::string owner = read_local_owner(*g).value()->id;
    ASSERT_TRUE(pos::test::in_tx_on(*g, [&](Tx& wtx) {
      // The product points at the tax by the id it was given here, so the cloud has to keep that
      // id for the link to hold.
      return insert_row(wtx, make_change_context(owner, id), "cloud_products",
                        Json{{"id", "p-local"}, {"business_id", id}, {"name", "Tuna"}, {"tax_id", tax}});
    }).has_value());
  }
  value("begin_move_online");
  value("sign_in", sign_in_with("ana@reef.test"));
  value("send_phone_code", {{"phone", "777 1234"}});
  value("verify_phone_code", {{"phone", "777 1234"}, {"code", "123456"}});
  EXPECT_EQ(value("move_online")["businessId"], id);

  value("sync_now");
  // Gives a null when the row isn't there. Indexing that null gives another null, so a missing row
  // shows up as a failed comparison.
  const auto cloud_row = [&](const std::string& table, const std::string& row_id) {
    for (const auto& r : cloud_.rows(table)) {
      if (r.value("id", std::string()) == row_id) return r;
    }
    return Json();
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits for both signs, because the product may arrive while other changes are still queued.
  const auto sent = [&] {
    return !cloud_row("cloud_products", "p-local").is_null() &&
           run_->count("SELECT count(*) FROM outbox WHERE status = 'pending'") == 0;
  };
  while (!sent() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  settle_sync();
  // An empty outbox alone doesn't show that the cloud took everything, so the list of changes
  // needing attention has to be empty as well.
  EXPECT_EQ(value("needs_attention"), Json::array());
  EXPECT_EQ(cloud_row("cloud_taxes", tax)["rate"], 8.5);
  EXPECT_EQ(cloud_row("cloud_taxes", tax)["business_id"], id);
  EXPECT_EQ(cloud_row("cloud_products", "p-local")["tax_id"], tax);

  std::vector<Json> cloud_members;
  for (const auto& m : cloud_.rows("business_members")) {
    if (m.value("business_id", std::string()) == id) cloud_members.push_back(m);
  }
  ASSERT_EQ(cloud_members.size(), 1u);
  EXPECT_EQ(cloud_members[0]["user_id"], user);
  EXPECT_TRUE(member_pin(cloud_members[0], "4821"));
  const std::string cloud_id = cloud_members[0]["id"];
  {
    auto g = lock_db(*app().store);
    // Asks for up to 10 rows so that a leftover second owner row would show. The one row here must
    // carry the cloud's id, not the one it was made with.
    auto here = select_rows(*g, "business_members", "business_id = ?1", {id}, "id", 10, 0).value();
    ASSERT_EQ(here.size(), 1u);
    EXPECT_EQ(here[0]["id"], cloud_id);
    EXPECT_EQ(here[0]["user_id"], user);
  }
  const Json auth = value("auth_state");
  EXPECT_EQ(auth["role"], "owner");
  EXPECT_EQ(auth["hasPin"], true);
  // The PIN has to open the lock after the owner's row was exchanged for the cloud's.
  value("lock");
  EXPECT_EQ(value("pin_unlock", {{"pin", "4821"}}), true);
}

// A business the cloud made whose answer is lost is found among the user's own: it is opened, and
// no second business is made for the page's retry.
TEST_F(NewBusinessRun, ABusinessWhoseAnswerIsLostIsMadeOnce) {
  start();
  const std::string user = signed_in_user();
  auto calls = serve_business_creation(cloud_, "biz-1");
  // The hosted procedure makes a business of its own id on every call.
  cloud_.on_rpc("create_business_with_owner", [this](const FakeRequest& r) {
    // The id is counted up from the businesses already there: the first call makes biz-1 and a
    // second would make biz-2. A repeated call would therefore show up as a second business.
    Json row = r.json()["p_business"];
    const std::string id = "biz-" + std::to_string(cloud_.rows("businesses").size() + 1);
    row["id"] = id;
    cloud_.put_rows("businesses", {row});
    cloud_member(id, row["owner_id"].get<std::string>(), "owner");
    return FakeReply{200, Json(id)};
  });
  cloud_.drop_after_apply("/rest/v1/rpc/create_business_with_owner");
  const Json made = value("create_business", {{"input", new_business_input()}});
  EXPECT_EQ(made["auth"]["businessId"], "biz-1");
  std::size_t owned = 0;
  for (const auto& b : cloud_.rows("businesses")) owned += b.value("owner_id", std::string()) == user ? 1 : 0;
  EXPECT_EQ(owned, 1u);
  // One request in all: the lost answer was made good by looking, not by asking again.
  EXPECT_EQ(cloud_.requests_to("/rest/v1/rpc/create_business_with_owner").size(), 1u);
}

// The phone check and the move each land once in the cloud and lose their answer on the way back:
// what the cloud then holds (the verified number, the owner's membership) is the answer, so the
// page is not told to try again into a spent code or a business already taken.
TEST_F(NewBusinessRun, ThePhoneCheckAndTheMoveStandWhenTheirAnswersAreLost) {
  serve_onboarding(cloud_);
  start();
  const std::string user = cloud_.add_user("ana@reef.test", "correct horse");
  const std::string id = local_business(Json::object());
  value("begin_move_online");
  value("sign_in", sign_in_with("ana@reef.test"));
  value("send_phone_code", {{"phone", "777 1234"}});

  // The double accepts the code and then loses its answer, so the success expected next has to
  // come from the stored verified number.
  cloud_.drop_after_apply("/functions/v1/retail-verify-onboarding-otp");
  EXPECT_EQ(value("verify_phone_code", {{"phone", "777 1234"}, {"code", "123456"}}),
            (Json{{"phone", "+9607771234"}, {"verified", true}}));

  cloud_.drop_after_apply("/rest/v1/rpc/adopt_local_business");
  EXPECT_EQ(value("move_online")["businessId"], id);
  // The move wasn't sent a second time.
  EXPECT_EQ(cloud_.requests_to("/rest/v1/rpc/adopt_local_business").size(), 1u);
  std::size_t owners = 0;
  for (const auto& m : cloud_.rows("business_members")) {
    owners += m.value("business_id", std::string()) == id && m.value("user_id", std::string()) == user ? 1 : 0;
  }
  EXPECT_EQ(owners, 1u);
}

// A rebuild throws away this computer's copy of the cloud's data, never a business that lives
// only here; and the changes such a business holds back do not count as waiting to be sent.
TEST_F(NewBusinessRun, RebuildingKeepsEveryRowOfABusinessKeptOnlyHere) {
  cloud_.put_rows("cloud_products", {});
  start();
  const std::string id = local_business(
      Json{{"bank", {{"bankName", "BML"}, {"accountName", "Coral"}, {"accountNumber", "7730000"}}}});
  // Five counts in one text, in the order business, members, bank accounts, locations, products.
  // The id is used five times as ?1, so it is bound once.
  const std::string rows_here =
      "SELECT (SELECT count(*) FROM businesses WHERE id = ?1) || '/' || "
      "(SELECT count(*) FROM business_members WHERE business_id = ?1) || '/' || "
      "(SELECT count(*) FROM cloud_bank_accounts WHERE business_id = ?1) || '/' || "
      "(SELECT count(*) FROM cloud_inventory_locations WHERE business_id = ?1) || '/' || "
      "(SELECT count(*) FROM cloud_products WHERE business_id = ?1)";
  const auto kept = [&] {
    auto g = lock_db(*app().store);
    auto st = g->prepare(rows_here);
    // Each step is tried only if the one before it worked. If the statement can't be prepared, the
    // result is "?", which matches none of the expected texts.
    EXPECT_TRUE(st && st->bind(1, id).has_value() && st->step().value_or(false));
    return st ? st->text(0).value_or("?") : std::string("?");
  };
  // Taken before the rebuild, so the same text afterwards means that nothing was lost.
  ASSERT_EQ(kept(), "1/1/1/1/0");

  EXPECT_TRUE(value("rebuild_from_cloud").is_null());
  EXPECT_EQ(kept(), "1/1/1/1/0");
  EXPECT_EQ(value("current_business")["id"], id);
  EXPECT_EQ(value("auth_state")["role"], "owner");

  // A change made here waits for the move; signed in to a cloud business, the rebuild still runs
  // and refills that business alone.
  {
    auto g = lock_db(*app().store);
    const std::string owner = read_local_owner(*g).value()->id;
    ASSERT_TRUE(pos::test::in_tx_on(*g, [&](Tx& wtx) {
      // A row with its change queued in the local owner's name. It makes the last count in kept()
      // go from 0 to 1.
      return insert_row(wtx, make_change_context(owner, id), "cloud_products",
                        Json{{"id", "p-local"}, {"business_id", id}, {"name", "Tuna"}});
    }).has_value());
  }
  owner_with_business("ana@reef.test", "b1", "Reef Mart");
  cloud_.put_rows("cloud_products", {Json{{"id", "p1"}, {"business_id", "b1"}, {"name", "Rice"}}});
  value("sign_in", sign_in_with("ana@reef.test"));
  ASSERT_EQ(value("switch_business", {{"id", "b1"}})["businessId"], "b1");
  // The first fill of b1 has to be over before the stale row is planted, or it could interfere
  // with what the rebuild is seen to do.
  settle_sync();
  // Put straight into this computer's copy and unknown to the cloud, so a rebuild that refills
  // from the cloud has to drop it, while p1 comes back.
  put_local("cloud_products", {{"id", "p-stale"}, {"business_id", "b1"}, {"name", "Gone from the cloud"}});
  EXPECT_TRUE(value("rebuild_from_cloud").is_null());
  EXPECT_TRUE(run_->row("cloud_products", "p-stale").is_null());
  EXPECT_EQ(run_->row("cloud_products", "p1")["name"], "Rice");
  EXPECT_EQ(kept(), "1/1/1/1/1");
  // The waiting change neither stopped the rebuild nor was thrown away by it.
  EXPECT_EQ(run_->count("SELECT count(*) FROM outbox WHERE row_id = 'p-local' AND status = 'pending'"), 1);
}

// First gives up a move while signed out and locked, then checks store addresses, and last cancels
// again while signed in with no move marked.
TEST_F(NewBusinessRun, CancelReopensTheDeviceOnlyBusinessAndSlugsAreJudgedFirst) {
  start();
  const std::string id = local_business();
  value("begin_move_online");
  EXPECT_TRUE(value("lock").is_null());
  const Json cancelled = value("cancel_move_online");
  EXPECT_EQ(cancelled["locked"], true);  // nor is giving the move up
  EXPECT_EQ(cancelled["businessId"], id);
  EXPECT_EQ(cancelled["movingOnline"], nullptr);
  EXPECT_EQ(cancelled["localOnly"], true);
  EXPECT_EQ(meta("move_online"), std::nullopt);

  cloud_.add_user("ana@reef.test", "correct horse");
  value("sign_in", sign_in_with("ana@reef.test"));
  cloud_.clear_requests();
  // Each of these is settled by the rules on this computer. Blanks are not trimmed here, unlike in
  // move_online, so " shop " fails on its characters.
  const struct {
    const char* slug;
    const char* problem;
  } problems[] = {{"ab", "At least 3 characters."},
                  {"-shop", "It can't start or end with a hyphen."},
                  {"admin", "That address is reserved. Pick another."},
                  {" shop ", "Lowercase letters, numbers and hyphens only."}};
  for (const auto& p : problems) EXPECT_EQ(value("check_store_slug", {{"slug", p.slug}}), (Json{{"problem", p.problem}}));
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/rpc/store_slug_available").empty());
  // Each answer handed to the double under its lock, not written where its thread reads.
  const auto slug_answer = [&](const Json& available) {
    // The answer is captured by value, because the handler is called after slug_answer has
    // returned.
    cloud_.on_rpc("store_slug_available", [available](const FakeRequest& r) {
      EXPECT_EQ(r.json(), (Json{{"p_slug", "coral-mart"}}));
      return FakeReply{200, available};
    });
  };
  slug_answer(true);
  EXPECT_EQ(value("check_store_slug", {{"slug", "coral-mart"}}), (Json{{"problem", nullptr}}));
  // A null from the cloud counts as taken; of the two answers tried here, true alone makes the
  // address free.
  slug_answer(nullptr);
  EXPECT_EQ(value("check_store_slug", {{"slug", "coral-mart"}}), (Json{{"problem", "That address is taken. Pick another."}}));

  // Cancelling while signed in signs out, whether or not a move was marked.
  ASSERT_TRUE(kept_->entries().contains("session"));
  const Json out = value("cancel_move_online");
  EXPECT_EQ(out["localOnly"], true);
  EXPECT_FALSE(kept_->entries().contains("session"));
}

}  // namespace
}  // namespace pos::test
