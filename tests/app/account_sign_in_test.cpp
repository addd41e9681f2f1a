// Password sign-in, sign-out and the businesses on this computer, through the headless shell
// against FakeCloud.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/app/account_run.hpp"

namespace pos::test {
namespace {

// Expected when the password was accepted but the list request failed; the session is kept in that
// case.
constexpr std::string_view kListNotFetchedText =
    "Signed in, but the business list could not be fetched. Check the connection and try again.";

// The default is the password that owner_with_business gives its users, so most tests pass only
// the email.
Json sign_in_args(const std::string& email, const std::string& password = "correct horse") {
  return Json{{"email", email}, {"password", password}};
}

// The email is trimmed before the blank check, while a password is blank only when it is empty.
TEST_F(AccountRun, SignInRefusesBlankFieldsUnsentAndTellsTheCloudsRefusals) {
  start();
  owner_with_business("ana@reef.test", "b1", "Reef Mart");
  cloud_.clear_requests();
  EXPECT_EQ(error("sign_in", sign_in_args("  \t ")), "Enter your email and password.");
  EXPECT_EQ(error("sign_in", sign_in_args("ana@reef.test", "")), "Enter your email and password.");
  EXPECT_TRUE(cloud_.requests_to("/auth/v1/token").empty());

  // A password of spaces is the user's password: sent as typed.
  EXPECT_EQ(error("sign_in", sign_in_args("ana@reef.test", "   ")), "The email or password is wrong.");
  ASSERT_EQ(cloud_.requests_to("/auth/v1/token").size(), 1u);
  EXPECT_EQ(cloud_.requests_to("/auth/v1/token")[0].json()["password"], "   ");

  // Cuts off only the token address, so it is the sign-in request itself that fails.
  http_->cut("/auth/v1/token");
  EXPECT_EQ(error("sign_in", sign_in_args("ana@reef.test")),
            "The cloud could not be reached. Internet is needed to sign in.");
  http_->restore();
  // Neither the refusals nor the lost connection may leave a session behind, in the program or in
  // the credential store.
  EXPECT_EQ(value("auth_state")["signedIn"], false);
  EXPECT_TRUE(kept_->entries().empty());
}

TEST_F(AccountRun, SignInOpensTheOnlyBusinessAndUnlocksButNotOneOfTwo) {
  start();
  const auto ana = owner_with_business("ana@reef.test", "b1", "Reef Mart");
  // Set by hand so that the false in the state below proves that signing in unlocks.
  app().locked = true;
  LogCapture log;
  const Json state = value("sign_in", sign_in_args(" ana@reef.test "));
  // The whole object is compared, so an added or missing field fails too. The full name is null
  // because no profiles row was put in the cloud.
  EXPECT_EQ(state, (Json{{"signedIn", true},
                         {"user", {{"id", ana}, {"email", "ana@reef.test"}, {"fullName", nullptr}}},
                         {"businessId", "b1"},
                         {"locked", false},
                         {"role", "owner"},
                         {"hasPin", false},
                         {"online", true},
                         {"localOnly", false},
                         {"movingOnline", nullptr}}));
  EXPECT_EQ(meta("business_id"), "b1");
  EXPECT_TRUE(log.contains("business opened business=b1"));
  // Opening a business must reach the local shop, but the exact number of calls is not part of the
  // rule here.
  EXPECT_GE(shop_->calls.load(), 1);
  EXPECT_EQ(value("sync_status")["businessId"], "b1");
  EXPECT_TRUE(kept_->entries().contains("session"));
  EXPECT_EQ(value("auth_state"), state);

  EXPECT_TRUE(value("sign_out").is_null());
  const auto bo = cloud_.add_user("bo@reef.test", "correct horse");
  for (const auto* id : {"b2", "b3"}) {
    cloud_business(id, std::string("Shop ") + id, bo);
    cloud_member(id, bo, "owner");
  }
  // With two businesses there is no single one to open, so none is chosen: the sign-in succeeds
  // and the kept business_id stays absent.
  const Json two = value("sign_in", sign_in_args("bo@reef.test"));
  EXPECT_EQ(two["signedIn"], true);
  EXPECT_EQ(two["businessId"], nullptr);
  EXPECT_EQ(meta("business_id"), std::nullopt);
}

TEST_F(AccountRun, ASignInOpensOnlyTheUsersOwnBusinessAndItsRowsNeedMembership) {
  start();
  owner_with_business("ana@reef.test", "b1", "Reef Mart");
  ASSERT_EQ(value("sign_in", sign_in_args("ana@reef.test"))["businessId"], "b1");
  // A row that exists only on this computer, to be looked for again once somebody else has signed
  // in.
  put_local("cloud_products", {{"id", "p1"}, {"business_id", "b1"}, {"name", "Tea"}});
  ASSERT_EQ(value("products").size(), 1u);
  ASSERT_TRUE(value("sign_out").is_null());

  // A stranger's new account on the same till: Ana's business, kept here, stays shut.
  const auto eve = cloud_.add_user("eve@else.test", "correct horse");
  const Json state = value("sign_in", sign_in_args("eve@else.test"));
  EXPECT_EQ(state["businessId"], nullptr) << state.dump();
  EXPECT_EQ(meta("business_id"), std::nullopt);
  EXPECT_EQ(value("businesses"), Json::array());

  // Left open by whoever was signed in before, a business's rows are still only its people's.
  app().set_business_id("b1");
  // set_business_id opened b1 without the membership check of open_business, so each reader has to
  // refuse by itself. The ids i1 and sb1 exist nowhere, yet the answer is the membership error, so
  // that check comes before the lookup.
  const struct {
    const char* cmd;
    Json args;
  } reads[] = {
      {"current_business", Json::object()},
      {"products", Json::object()},
      {"product", Json{{"id", "p1"}}},
      {"business_setting", Json{{"key", "currency"}}},
      {"role_permissions", Json::object()},
      {"transactions", Json::object()},
      // Readers that answer "nothing" with no business open.
      {"document", Json{{"id", "i1"}}},
      {"document_payments", Json{{"id", "i1"}}},
      {"document_links", Json{{"id", "i1"}}},
      {"supplier_bill", Json{{"id", "sb1"}}},
  };
  for (const auto& r : reads) EXPECT_EQ(error(r.cmd, r.args), "You are not a member of that business.") << r.cmd;
  // Takes back the forced opening, so the next sign-in starts with no business open.
  app().set_business_id(std::nullopt);

  // With a business of her own, the list she gets is hers alone, so that one opens.
  ASSERT_TRUE(value("sign_out").is_null());
  cloud_business("b2", "Eve's Corner", eve);
  cloud_member("b2", eve, "owner");
  EXPECT_EQ(value("sign_in", sign_in_args("eve@else.test"))["businessId"], "b2");
  // Tea belongs to b1, so it must not show up in b2 although both are used on the same computer.
  EXPECT_EQ(value("products"), Json::array());
}

TEST_F(AccountRun, SignInWhoseListCannotBeFetchedStaysSignedIn) {
  start();
  owner_with_business("ana@reef.test", "b1", "Reef Mart");
  // The /auth/v1/ addresses stay reachable, so the password is accepted and only the fetching of
  // the business list fails.
  http_->cut("/rest/v1/");
  EXPECT_EQ(error("sign_in", sign_in_args("ana@reef.test")), kListNotFetchedText);
  http_->restore();
  // An error from sign_in does not mean signed out here: the session stands, with no business
  // open.
  const Json state = value("auth_state");
  EXPECT_EQ(state["signedIn"], true);
  EXPECT_EQ(state["businessId"], nullptr);
}

// The cloud is asked to switch a token off only if it is made of plain characters such as letters,
// digits, "-", ":" and "_". Any other token is left active there, but is still forgotten on this
// computer.
TEST_F(AccountRun, SignOutSwitchesOffOnlyPlainPushTokensAndForgetsEveryOne) {
  start();
  owner_with_business("ana@reef.test", "b1", "Reef Mart");
  const struct {
    std::string token;
    bool switched_off;
  } cases[] = {{"abc-DEF:12_z", true}, {"has space", false}, {"a/b", false}};
  for (const auto& c : cases) {
    // The row starts active, so a change made by the sign-out can be seen. Rows of earlier turns
    // remain, which is why the check below picks its row by token.
    cloud_.put_rows("user_push_tokens", {Json{{"id", "pt-" + c.token}, {"token", c.token}, {"is_active", true}}});
    // Each turn ends signed out, so each needs a sign-in of its own.
    ASSERT_EQ(value("sign_in", sign_in_args("ana@reef.test"))["businessId"], "b1");
    set_meta("push_token", c.token);
    // Drops the sign-in's requests, so the counts below belong to the sign-out alone.
    cloud_.clear_requests();
    EXPECT_TRUE(value("sign_out").is_null()) << c.token;

    // No method is given, so an unexpected read or insert on this table would be counted as well.
    const auto patches = cloud_.requests_to("/rest/v1/user_push_tokens");
    if (c.switched_off) {
      ASSERT_EQ(patches.size(), 1u);
      EXPECT_EQ(patches[0].method, "PATCH");
      EXPECT_EQ(patches[0].param("token"), "eq." + c.token);
      EXPECT_EQ(patches[0].header("Prefer"), "return=minimal");
      EXPECT_EQ(patches[0].json(), (Json{{"is_active", false}}));
    } else {
      // A token with a space or a slash must not reach the filter of a request at all.
      EXPECT_TRUE(patches.empty()) << c.token;
    }
    for (const auto& row : cloud_.rows("user_push_tokens")) {
      if (row["token"] == c.token) {
        EXPECT_EQ(row["is_active"], !c.switched_off) << c.token;
      }
    }
    // From here on the checks hold for every token, switched off in the cloud or not.
    EXPECT_EQ(meta("push_token"), std::nullopt);
    EXPECT_EQ(meta("business_id"), std::nullopt);
    EXPECT_EQ(cloud_.requests_to("/auth/v1/logout").size(), 1u);
    EXPECT_TRUE(kept_->entries().empty());
    const Json state = value("auth_state");
    EXPECT_EQ(state["signedIn"], false);
    EXPECT_EQ(state["businessId"], nullptr);
  }
}

// Switching the token off fails without a connection, and that failure is only logged. Session,
// open business and push token must still be gone from this computer, or the next user would find
// them.
TEST_F(AccountRun, SignOutOfflineCompletesWithAWarning) {
  start();
  owner_with_business("ana@reef.test", "b1", "Reef Mart");
  ASSERT_EQ(value("sign_in", sign_in_args("ana@reef.test"))["businessId"], "b1");
  set_meta("push_token", "tok-1");
  // Comes after the sign-in, which needs the cloud, and returns once the online flag has stayed
  // down for a few polls.
  go_offline();
  LogCapture log;
  EXPECT_TRUE(value("sign_out").is_null());
  EXPECT_TRUE(log.contains("push: token not switched off: The cloud could not be reached"));
  EXPECT_EQ(value("auth_state")["businessId"], nullptr);
  EXPECT_EQ(meta("push_token"), std::nullopt);
  EXPECT_TRUE(kept_->entries().empty());
}

// The business's owner_id equals the id in local_owner, which marks it as belonging to the owner
// kept on this device. No cloud account is involved.
TEST_F(AccountRun, SignOutOfADeviceOnlyBusinessIsRefused) {
  start();
  set_meta("local_owner", R"({"id":"lo","full_name":"Owner","email":null,"phone":null})");
  put_local("businesses", {{"id", "b-lo"}, {"name", "Kept here"}, {"owner_id", "lo"}});
  // No command opens the business here, so the stored id and the running program's id are both set
  // by hand. The refusal must leave both unchanged.
  set_meta("business_id", "b-lo");
  app().set_business_id("b-lo");
  EXPECT_EQ(error("sign_out"),
            "This business is kept only on this device, with no account to sign back in to. Connect an RADIDEV "
            "account first.");
  EXPECT_EQ(meta("business_id"), "b-lo");
  EXPECT_EQ(app().business_id(), "b-lo");
}

// The list holds businesses the user owns or is a member of, without deleted ones. b-zeta has no
// member row and b-mango an unusable role, so both fall back to "owner"; b-alpha takes "cashier"
// from its member row.
TEST_F(AccountRun, BusinessesListTheUsersByNameWithLogoAndRole) {
  start();
  const auto ana = cloud_.add_user("ana@reef.test", "correct horse");
  cloud_business("b-zeta", "zeta Shop", ana);  // owned, no member row
  cloud_business("b-alpha", "Alpha", "someone");
  cloud_member("b-alpha", ana, "cashier");
  cloud_business("b-mango", "Mango", ana);
  cloud_member("b-mango", ana, 5);  // a role that is not a text: ownership decides
  // Either mark of deletion is enough to leave a business out. Both names would sort before
  // "Alpha", so one that slipped through would shift the whole list as well as its size.
  cloud_business("b-gone", "Aardvark", ana, {{"is_deleted", true}});
  cloud_business("b-gone2", "Aaron", ana, {{"deleted_at", "2025-01-01T00:00:00+00:00"}});
  cloud_business("b-other", "Bystander", "someone");
  auto setting = [&](const std::string& id, const std::string& business, const std::string& key, const Json& v) {
    cloud_.put_rows("cloud_settings", {Json{{"id", id}, {"business_id", business}, {"key", key}, {"value", v}}});
  };
  // A usable site_logo_url wins over businessLogo, even when businessLogo was stored first, as for
  // b-zeta. For b-alpha the ftp address is unusable, so businessLogo is taken. For b-mango a
  // quoted empty text and a number leave no logo.
  setting("s1", "b-zeta", "businessLogo", "https://cdn.test/plain.png");
  setting("s2", "b-zeta", "site_logo_url", "\"https://cdn.test/site.png\"");
  setting("s3", "b-alpha", "site_logo_url", "ftp://cdn.test/a.png");
  setting("s4", "b-alpha", "businessLogo", "data:image/png;base64,AAAA");
  setting("s5", "b-mango", "site_logo_url", "\"\"");
  setting("s6", "b-mango", "businessLogo", 42);

  // Three businesses remain, so none is opened by the sign-in.
  ASSERT_EQ(value("sign_in", sign_in_args("ana@reef.test"))["businessId"], nullptr);
  const Json list = value("businesses");
  ASSERT_EQ(list.size(), 3u) << list.dump();
  const struct {
    const char* id;
    Json logo;
    Json role;
  } want[] = {{"b-alpha", "data:image/png;base64,AAAA", "cashier"},
              {"b-mango", nullptr, "owner"},
              {"b-zeta", "https://cdn.test/site.png", "owner"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(list[i]["id"], want[i].id) << i;
    EXPECT_EQ(list[i]["logo_url"], want[i].logo) << want[i].id;
    EXPECT_EQ(list[i]["role"], want[i].role) << want[i].id;
  }
  // The name comes back as it was written, with its small first letter.
  EXPECT_EQ(list[2]["name"], "zeta Shop");
}

// The device-only owner has a business and a member row here, yet the list stays empty without a
// signed-in user, and no table is read from the cloud to find that out.
TEST_F(AccountRun, BusinessesSignedOutAskNothingOfTheCloud) {
  start();
  set_meta("local_owner", R"({"id":"lo","full_name":"Owner","email":null,"phone":null})");
  put_local("businesses", {{"id", "b-lo"}, {"name", "Kept here"}, {"owner_id", "lo"}});
  put_local("business_members", {{"id", "m-lo"}, {"business_id", "b-lo"}, {"user_id", "lo"}, {"role", "owner"}});
  cloud_.clear_requests();
  EXPECT_EQ(value("businesses"), Json::array());
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/").empty());
}

// The list waits about five seconds for its refresh and then answers with what is stored here.
TEST_F(AccountRun, BusinessesAnswerFromThisComputerWhenTheCloudIsSlow) {
  start();
  const auto ana = owner_with_business("ana@reef.test", "b1", "Reef Mart");
  ASSERT_EQ(value("sign_in", sign_in_args("ana@reef.test"))["businessId"], "b1");
  // Let the round that the opened business asked for end, so the slow answer meets the list's refresh.
  for (int i = 0; i < 100 && (value("sync_status")["syncing"] == true || value("sync_status")["lastSyncedAt"].is_null()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Added after the round has ended, so b2 can reach this computer only through a later pull.
  cloud_business("b2", "Later", ana);
  // The business list's own table answers late; the refresh's other tables may land meanwhile.
  cloud_.delay_next("/rest/v1/businesses", std::chrono::milliseconds(6000));
  const auto began = std::chrono::steady_clock::now();
  const Json list = value("businesses");
  const auto took = std::chrono::steady_clock::now() - began;
  // The lower bound shows that the refresh was waited for, the upper one that the wait was given
  // up before the answer due at 6000 ms.
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::milliseconds(5900));
  // b2 is missing because the request that would have brought it was still unanswered.
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["id"], "b1");
}

TEST_F(AccountRun, OpenBusinessOnlyWhenNoOtherIsOpenAndOnlyTheUsersOwn) {
  start();
  owner_with_business("ana@reef.test", "b1", "Reef Mart");
  ASSERT_EQ(value("sign_in", sign_in_args("ana@reef.test"))["businessId"], "b1");
  // Present on this computer but not Ana's, which separates "not a member" from "not on this
  // computer" below.
  put_local("businesses", {{"id", "b-x"}, {"name", "Someone else's"}, {"owner_id", "someone"}});

  EXPECT_EQ(error("open_business", {{"id", "b-x"}}),
            "This till is signed in to another business. Sign out, then pick this one.");
  // Read just before the command, so the check below counts only the call made by opening b1
  // again.
  const int shop_calls = shop_->calls;
  EXPECT_EQ(value("open_business", {{"id", "b1"}})["name"], "Reef Mart");  // the open one opens again
  EXPECT_EQ(shop_->calls.load(), shop_calls + 1);

  // Closes the business but keeps Ana signed in. Otherwise the check for another open business
  // would answer first and hide the two refusals below.
  app().set_business_id(std::nullopt);
  EXPECT_EQ(error("open_business", {{"id", "b-x"}}), "You are not a member of that business.");
  EXPECT_EQ(error("open_business", {{"id", "nope"}}), "That business is not on this computer.");
  EXPECT_EQ(app().business_id(), std::nullopt);

  // Signed out, the device-only owner opens their own business.
  ASSERT_TRUE(value("sign_out").is_null());
  set_meta("local_owner", R"({"id":"lo","full_name":"Owner","email":null,"phone":null})");
  put_local("businesses", {{"id", "b-lo"}, {"name", "Kept here"}, {"owner_id", "lo"}});
  // Signed out, the id in local_owner stands in for the user: b-x belongs to someone else and is
  // refused, while b-lo opens by ownership, without a member row.
  EXPECT_EQ(error("open_business", {{"id", "b-x"}}), "You are not a member of that business.");
  EXPECT_EQ(value("open_business", {{"id", "b-lo"}})["id"], "b-lo");
  EXPECT_EQ(meta("business_id"), "b-lo");
}

// The checks run in this order: signed in, already open, register closed, business on this
// computer, user a member. Each step below removes one obstacle to reach the next.
TEST_F(AccountRun, SwitchBusinessChecksInOrderAndLeavesTheOpenOneAlone) {
  start();
  EXPECT_EQ(error("switch_business", {{"id", "b1"}}), "Sign in first.");
  const auto ana = cloud_.add_user("ana@reef.test", "correct horse");
  // Ana is an admin of both and owner of neither. As there are two, the sign-in opens none and the
  // test can choose b1 itself.
  for (const auto* id : {"b1", "b2"}) {
    cloud_business(id, std::string("Shop ") + id, "someone");
    cloud_member(id, ana, "admin");
  }
  ASSERT_EQ(value("sign_in", sign_in_args("ana@reef.test"))["businessId"], nullptr);
  ASSERT_EQ(value("open_business", {{"id", "b1"}})["id"], "b1");
  put_local("businesses", {{"id", "b-x"}, {"name", "Someone else's"}, {"owner_id", "someone"}});
  put_local("cloud_register_sessions", {{"id", "s1"}, {"business_id", "b1"}, {"status", "open"}});
  set_meta("register_session:b1", "s1");

  const std::string register_open = "The register is open. Close it (cash-up) before moving to another business.";
  EXPECT_EQ(error("switch_business", {{"id", "b2"}}), register_open);
  // An unknown id gets the same register message, so the open register is checked before the
  // business is looked up.
  EXPECT_EQ(error("switch_business", {{"id", "nope"}}), register_open);

  // The open business answers at once, register open or not, and the lock stays.
  app().locked = true;
  const Json same = value("switch_business", {{"id", "b1"}});
  EXPECT_EQ(same["businessId"], "b1");
  EXPECT_EQ(same["locked"], true);

  // Only the row's status changes; the stored key still names s1, and that no longer blocks the
  // move.
  put_local("cloud_register_sessions", {{"id", "s1"}, {"business_id", "b1"}, {"status", "closed"}});
  EXPECT_EQ(error("switch_business", {{"id", "nope"}}), "That business is not on this computer.");
  EXPECT_EQ(error("switch_business", {{"id", "b-x"}}), "You are not a member of that business.");
  // None of the refused moves may have closed or replaced the open business.
  EXPECT_EQ(app().business_id(), "b1");
  const Json moved = value("switch_business", {{"id", "b2"}});
  EXPECT_EQ(moved["businessId"], "b2");
  EXPECT_EQ(moved["locked"], true);  // the next business is behind the same lock screen
  EXPECT_EQ(moved["role"], "admin");
  EXPECT_EQ(meta("business_id"), "b2");
}

// What the program keeps of a session lives in the credential store alone: no password, token,
// refresh token or confirmation code reaches the log (at its most talkative), standard error, a
// file of the data directory or an answer.
TEST_F(AccountRun, SecretsStayInTheCredentialStore) {
  // Made before the program starts, so what is written during start-up is captured too.
  LogAndStderrCapture log;
  start();
  const std::string signup_password = "Sign-up s3cret!", password = "correct horse", next = "battery staple 9";
  const std::string code = "C0DE-9Q4X-ZZ";
  std::vector<std::string> secrets = {signup_password, password, next, code};
  std::vector<std::string> answers;
  // Refusals are kept as well as successes, since an error message could also repeat what was
  // typed.
  auto keep_answer = [&](const Json& a) { answers.push_back(a.dump()); };

  keep_answer(run_->call("sign_up", {{"email", "new@reef.test"}, {"password", signup_password}, {"fullName", "New"}}));
  cloud_.set_confirmation_code("new@reef.test", code);
  keep_answer(run_->call("verify_sign_up", {{"email", "new@reef.test"}, {"code", "WRONG-CODE-1"}}));
  keep_answer(run_->call("verify_sign_up", {{"email", "new@reef.test"}, {"code", code}}));
  // Run after each step that may issue new tokens, because the store holds only the current
  // session. The entry must exist, as at() throws when it does not.
  auto kept_tokens = [&] {
    const auto t = read_kept_tokens(kept_->entries().at("session"));
    ASSERT_TRUE(t.has_value());
    secrets.push_back(t->access_token);
    secrets.push_back(t->refresh_token);
  };
  kept_tokens();
  keep_answer(run_->call("sign_out"));

  owner_with_business("ana@reef.test", "b1", "Reef Mart");
  // The wrong password contains the right one, so an echo of the refused attempt would also be
  // found by the search. The wrong current password below works the same way.
  keep_answer(run_->call("sign_in", {{"email", "ana@reef.test"}, {"password", "wrong " + password}}));
  keep_answer(run_->call("sign_in", {{"email", "ana@reef.test"}, {"password", password}}));
  kept_tokens();
  keep_answer(run_->call("change_password", {{"current", password + "x"}, {"next", next}}));
  keep_answer(run_->call("change_password", {{"current", password}, {"next", next}}));
  kept_tokens();
  set_meta("push_token", "push-tok-1");
  keep_answer(run_->call("sign_out"));
  keep_answer(run_->call("sign_in", {{"email", "ana@reef.test"}, {"password", next}}));
  kept_tokens();
  // Ends the program before its files are read, so whatever it writes while closing is searched
  // too.
  run_.reset();

  auto places = log.places_written(data_.path());
  // More than one place is needed, so the search is known to cover more than the log.
  ASSERT_GT(places.size(), 1u);
  // Without this, a capture that recorded nothing would pass the search below.
  ASSERT_TRUE(places[0].second.find("signed in") != std::string::npos);  // the capture saw the run
  for (const auto& a : answers) places.emplace_back("an answer", a);
  for (const auto& [where, content] : places) {
    // The typed secrets hold no character that JSON escapes, so a plain text search finds them in
    // the dumped answers too.
    for (const auto& secret : secrets) EXPECT_EQ(content.find(secret), std::string::npos) << secret << " in " << where;
  }
}

}  // namespace
}  // namespace pos::test
