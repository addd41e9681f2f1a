// Sign-up with its e-mailed code, password reset, and the sign-in methods and password of the
// account, through the headless shell against FakeCloud.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/auth/session.hpp"
#include "cloud/business/web_app.hpp"
#include "core/util/ids.hpp"
#include "tests/app/account_run.hpp"

namespace pos::test {
namespace {

Json sign_up_args(const std::string& email, const std::string& password, const std::string& name = "Aisha Ali") {
  return Json{{"email", email}, {"password", password}, {"fullName", name}};
}

TEST_F(AccountRun, SignUpWaitsForTheCodeOrSignsInAtOnce) {
  start();
  cloud_.clear_requests();
  int id = run_->send("sign_up", sign_up_args(" new@reef.test ", "pass word", "  Aisha Ali "));
  EXPECT_EQ(run_->answer_text(id), R"({"id":)" + std::to_string(id) + R"(,"ok":true,"value":{"confirm":true,"auth":null}})");
  const auto sent = cloud_.requests_to("/auth/v1/signup");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json(), (Json{{"email", "new@reef.test"},
                                  {"password", "pass word"},
                                  {"data", {{"full_name", "Aisha Ali"}, {"source_app", "zivavavede"}}}}));
  EXPECT_FALSE(has_session(*app().cloud));

  cloud_.set_signup_confirms(false);
  id = run_->send("sign_up", sign_up_args("at-once@reef.test", "pass word"));
  const Json at_once = run_->answer(id);
  ASSERT_EQ(at_once["ok"], true) << at_once.dump();
  EXPECT_TRUE(run_->answer_text(id).find(R"("value":{"confirm":false,"auth":{"signedIn":true,)") != std::string::npos)
      << run_->answer_text(id);
  EXPECT_EQ(at_once["value"]["auth"]["user"]["email"], "at-once@reef.test");
  EXPECT_EQ(at_once["value"]["auth"]["user"]["fullName"], "Aisha Ali");  // from the account's metadata
  EXPECT_TRUE(kept_->entries().contains("session"));
}

TEST_F(AccountRun, SignUpRefusals) {
  start();
  cloud_.add_user("taken@reef.test", "correct horse");
  cloud_.clear_requests();
  const struct {
    Json args;
    std::string error;
    bool sent;
  } cases[] = {
      {sign_up_args("a@reef.test", "pass word", "  "), "Enter your name and email.", false},
      {sign_up_args(" ", "pass word"), "Enter your name and email.", false},
      {sign_up_args("a@reef.test", "seven77"), "The password needs at least 8 characters.", false},
      // Seven characters in fourteen bytes are still seven.
      {sign_up_args("a@reef.test", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"), "The password needs at least 8 characters.", false},
      // With e-mail confirmation on, the cloud answers like a new account but with no way to sign in
      // (no identities): no code will come.
      {sign_up_args("taken@reef.test", "pass word"), "There is already an account with this email. Sign in instead.", true},
  };
  for (const auto& c : cases) {
    const auto before = cloud_.requests_to("/auth/v1/signup").size();
    EXPECT_EQ(error("sign_up", c.args), c.error) << c.args.dump();
    EXPECT_EQ(cloud_.requests_to("/auth/v1/signup").size(), before + (c.sent ? 1 : 0)) << c.args.dump();
  }
  // Without e-mail confirmation the cloud refuses the address outright: the same sentence.
  cloud_.set_signup_confirms(false);
  EXPECT_EQ(error("sign_up", sign_up_args("taken@reef.test", "pass word")),
            "There is already an account with this email. Sign in instead.");
  cloud_.set_signup_confirms(true);
  EXPECT_EQ(cloud_.confirmation_code("taken@reef.test"), "");  // no code is on its way
  // An account still waiting for its code is sent the code again, and the person waits for it.
  cloud_.add_user("waiting@reef.test", "pass word", false);
  EXPECT_EQ(value("sign_up", sign_up_args("waiting@reef.test", "pass word"))["confirm"], true);
  EXPECT_NE(cloud_.confirmation_code("waiting@reef.test"), "");
  // Eight accented characters pass the rule.
  EXPECT_EQ(value("sign_up", sign_up_args("e@reef.test", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"))["confirm"], true);
  // The words must match in case; another wording is shown as the cloud gave it.
  cloud_.fail_next("/auth/v1/signup", 422, R"({"msg":"User Already Registered"})");
  EXPECT_EQ(error("sign_up", sign_up_args("x@reef.test", "pass word")), "User Already Registered");
  http_->cut("/auth/v1/signup");
  EXPECT_EQ(error("sign_up", sign_up_args("x@reef.test", "pass word")),
            "The cloud could not be reached. Internet is needed to make an account.");
}

TEST_F(AccountRun, VerifySignUpChecksTheCodeAndSignsIn) {
  start();
  ASSERT_EQ(value("sign_up", sign_up_args("new@reef.test", "pass word"))["confirm"], true);
  const std::string code = cloud_.confirmation_code("new@reef.test");
  ASSERT_EQ(code.size(), 6u);
  cloud_.clear_requests();
  EXPECT_EQ(error("verify_sign_up", {{"email", "new@reef.test"}, {"code", "12345"}}), "Enter the code from the email.");
  EXPECT_TRUE(cloud_.requests_to("/auth/v1/verify").empty());
  // Six spaces pass the length rule and go as an empty code.
  EXPECT_EQ(error("verify_sign_up", {{"email", "new@reef.test"}, {"code", "      "}}),
            "That code didn't work, or it has expired. Check the latest email, or send a new code.");
  ASSERT_EQ(cloud_.requests_to("/auth/v1/verify").size(), 1u);
  EXPECT_EQ(cloud_.requests_to("/auth/v1/verify")[0].json(),
            (Json{{"type", "signup"}, {"email", "new@reef.test"}, {"token", ""}}));

  const struct {
    const char* message;
    const char* error;
  } refusals[] = {
      {"Token has expired", "That code has expired. Send a new one and try again."},
      {"Token has expired or is invalid", "That code didn't work, or it has expired. Check the latest email, or send a new code."},
      {"Expired token", "That code didn't work. Check the latest email and try again."},
      {"Token is invalid", "That code didn't work. Check the latest email and try again."},
  };
  for (const auto& r : refusals) {
    cloud_.fail_next("/auth/v1/verify", 403, Json{{"msg", r.message}}.dump());
    EXPECT_EQ(error("verify_sign_up", {{"email", "new@reef.test"}, {"code", code}}), r.error) << r.message;
  }

  LogCapture log;
  const Json state = value("verify_sign_up", {{"email", " new@reef.test "}, {"code", " " + code + " "}});
  EXPECT_EQ(state["signedIn"], true);
  EXPECT_EQ(state["user"]["email"], "new@reef.test");
  EXPECT_TRUE(log.contains("account confirmed"));
}

// A confirmation whose answer was lost after the cloud took the code (the account is confirmed,
// the code spent): retried at once, it finds the sign-up went through and signs in; retried after
// the program started again (nothing here holds the password then), it says so and that signing
// in with the password works, which it does.
TEST_F(AccountRun, VerifySignUpRetriedAfterALostAnswerSignsInOrSaysSo) {
  start();
  for (const bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "started again before the retry" : "retried at once");
    const std::string email = restarted ? "later@reef.test" : "new@reef.test";
    ASSERT_EQ(value("sign_up", sign_up_args(email, "pass word"))["confirm"], true);
    const std::string code = cloud_.confirmation_code(email);
    cloud_.drop_after_apply("/auth/v1/verify");
    EXPECT_EQ(error("verify_sign_up", {{"email", email}, {"code", code}}),
              "The cloud did not answer, so the code may already have confirmed your account. Try again, or sign in "
              "with your email and password.");
    if (restarted) {
      run_.reset();
      start();
      EXPECT_EQ(error("verify_sign_up", {{"email", email}, {"code", code}}),
                "The last try may already have confirmed your account (the cloud did not answer it), and a code works "
                "once: sign in with your email and password. If that says the email is not confirmed, send a new "
                "code.");
      EXPECT_EQ(value("sign_in", {{"email", email}, {"password", "pass word"}})["signedIn"], true);
    } else {
      const Json state = value("verify_sign_up", {{"email", email}, {"code", code}});
      EXPECT_EQ(state["signedIn"], true);
      EXPECT_EQ(state["user"]["email"], email);
    }
    EXPECT_EQ(cloud_.requests_to("/auth/v1/verify").size(), restarted ? 3u : 1u);
    EXPECT_TRUE(value("sign_out").is_null());
  }
}

TEST_F(AccountRun, ResendAndPasswordReset) {
  start();
  cloud_.clear_requests();
  // No check here: the cloud's own refusal is shown.
  EXPECT_EQ(error("resend_sign_up", {{"email", ""}}), "Unable to validate email address: invalid format");
  ASSERT_EQ(cloud_.requests_to("/auth/v1/resend").size(), 1u);
  EXPECT_EQ(cloud_.requests_to("/auth/v1/resend")[0].json(), (Json{{"type", "signup"}, {"email", ""}}));
  EXPECT_TRUE(value("resend_sign_up", {{"email", " new@reef.test"}}).is_null());

  EXPECT_EQ(error("send_password_reset", {{"email", "ana.reef.test"}}), "Type the email you sign in with.");
  EXPECT_TRUE(cloud_.requests_to("/functions/v1/").empty());

  // The flag says offline, but a fresh probe finds the cloud: the e-mail goes.
  app().sync_link->set_connectivity(false);
  EXPECT_TRUE(value("send_password_reset", {{"email", " ana@reef.test "}}).is_null());
  const auto sent = cloud_.requests_to("/functions/v1/retail-send-password-reset");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json()["email"], "ana@reef.test");
  const std::string redirect = sent[0].json()["redirectTo"];
  EXPECT_EQ(redirect, web_app_base() + "/reset-password");
  EXPECT_TRUE(redirect.starts_with("https://"));
  EXPECT_EQ(sent[0].header("Authorization"), "");

  go_offline();
  EXPECT_EQ(error("send_password_reset", {{"email", "ana@reef.test"}}),
            "Sending the reset email needs an internet connection.");
}

// An account with these identities, signed in on this computer.
std::string signed_in_user(FakeCloud& cloud, App& app, const std::vector<std::string>& providers) {
  const auto user = cloud.add_user(new_id() + "@reef.test", "correct horse");
  std::vector<Json> ids;
  for (const auto& p : providers) ids.push_back(Json{{"identity_id", new_id()}, {"user_id", user}, {"provider", p}});
  cloud.set_identities(user, ids);
  auto tokens = read_tokens(cloud.issue_session(user));
  EXPECT_TRUE(tokens.has_value());
  set_session(*app.cloud, *tokens);
  return user;
}

TEST_F(AccountRun, UnlinkKeepsAWayInAndNamesWhatIsNotThere) {
  start();
  // Google beside an e-mail identity: no profile row is needed to let Google go.
  auto user = signed_in_user(cloud_, app(), {"email", "google"});
  EXPECT_EQ(value("sign_ins"), (Json{{"google", true}, {"apple", false}, {"email", true}}));
  std::string google_id;
  for (const auto& i : cloud_.identities(user)) {
    if (i["provider"] == "google") google_id = i["identity_id"];
  }
  EXPECT_EQ(error("unlink_sign_in", {{"provider", "apple"}}), "That sign-in is not on this account.");
  cloud_.clear_requests();
  EXPECT_EQ(value("unlink_sign_in", {{"provider", "google"}}), (Json{{"google", false}, {"apple", false}, {"email", true}}));
  const auto deletes = cloud_.requests_to("/auth/v1/user/identities/");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].method, "DELETE");
  EXPECT_EQ(deletes[0].path, "/auth/v1/user/identities/" + google_id);

  // Only Google and Apple: a password must be set first, and the rule comes before the lookup.
  user = signed_in_user(cloud_, app(), {"google", "apple"});
  cloud_.clear_requests();
  EXPECT_EQ(error("unlink_sign_in", {{"provider", "google"}}), "Set a password first, so the account still has a way in.");
  put_local("profiles", {{"id", user}, {"has_password", false}});
  EXPECT_EQ(error("unlink_sign_in", {{"provider", "nothing"}}), "Set a password first, so the account still has a way in.");
  EXPECT_TRUE(cloud_.requests_to("/auth/v1/user/identities/").empty());
  put_local("profiles", {{"id", user}, {"has_password", true}});
  EXPECT_EQ(value("unlink_sign_in", {{"provider", "google"}}), (Json{{"google", false}, {"apple", true}, {"email", false}}));

  // An identity id that is no UUID is not sent anywhere; the cloud's refusal loses its status.
  user = signed_in_user(cloud_, app(), {"email", "google"});
  auto odd = cloud_.identities(user);
  odd[1]["identity_id"] = "../../admin";
  cloud_.set_identities(user, odd);
  cloud_.clear_requests();
  EXPECT_EQ(error("unlink_sign_in", {{"provider", "google"}}), "That sign-in could not be found.");
  EXPECT_TRUE(cloud_.requests_to("/auth/v1/user/identities/").empty());
  odd[1]["identity_id"] = "{" + new_id() + "}";
  cloud_.set_identities(user, odd);
  cloud_.fail_next("/auth/v1/user/identities/", 422, R"({"msg":"Manual linking is disabled"})");
  EXPECT_EQ(error("unlink_sign_in", {{"provider", "google"}}), "Manual linking is disabled");
  // The id goes into the address encoded.
  EXPECT_EQ(value("unlink_sign_in", {{"provider", "google"}}), (Json{{"google", false}, {"apple", false}, {"email", true}}));
  const auto sent = cloud_.requests_to("/auth/v1/user/identities/");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[1].target.starts_with("/auth/v1/user/identities/%7B")) << sent[1].target;
}

TEST_F(AccountRun, HasPasswordReadsTheLocalProfile) {
  start();
  EXPECT_EQ(error("has_password"), "Sign in first.");
  const auto user = signed_in_user(cloud_, app(), {"email"});
  const struct {
    Json row;  // null: no profile row
    bool answer;
  } cases[] = {{nullptr, true}, {{{"id", user}}, true}, {{{"id", user}, {"has_password", "yes"}}, true},
               {{{"id", user}, {"has_password", true}}, true}, {{{"id", user}, {"has_password", false}}, false}};
  for (const auto& c : cases) {
    if (!c.row.is_null()) put_local("profiles", c.row);
    EXPECT_EQ(value("has_password"), c.answer) << c.row.dump();
  }
  // Nothing is asked of the cloud: offline it answers the same.
  go_offline();
  EXPECT_EQ(value("has_password"), false);
}

TEST_F(AccountRun, ChangePasswordChecksTheCurrentOneFirst) {
  start();
  EXPECT_EQ(error("change_password", {{"current", "a"}, {"next", "b"}}), "Sign in first.");
  const auto ana = owner_with_business("ana@reef.test", "b1", "Reef Mart");
  ASSERT_EQ(value("sign_in", {{"email", "ana@reef.test"}, {"password", "correct horse"}})["signedIn"], true);
  cloud_.clear_requests();
  // What a password change sends: the check of the current password, and the change itself.
  auto password_requests = [&] { return cloud_.requests_to("/auth/v1/token").size() + cloud_.requests_to("/auth/v1/user").size(); };
  EXPECT_EQ(error("change_password", {{"current", ""}, {"next", ""}}), "The new password is the same as the current one.");
  EXPECT_EQ(error("change_password", {{"current", "same one"}, {"next", "same one"}}),
            "The new password is the same as the current one.");
  EXPECT_EQ(password_requests(), 0u);

  // The current password is tested before the new one's length.
  EXPECT_EQ(error("change_password", {{"current", "wrong"}, {"next", "short"}}), "That current password is not right.");
  cloud_.fail_next("/auth/v1/token", 503, R"({"msg":"busy"})");
  EXPECT_EQ(error("change_password", {{"current", "correct horse"}, {"next", "battery staple"}}),
            "That current password is not right.");
  EXPECT_EQ(error("change_password", {{"current", "correct horse"}, {"next", "short"}}), "At least 8 characters.");
  EXPECT_TRUE(cloud_.requests_to("/auth/v1/user").empty());

  LogCapture log;
  EXPECT_TRUE(value("change_password", {{"current", "correct horse"}, {"next", "battery staple"}}).is_null());
  ASSERT_EQ(cloud_.requests_to("/auth/v1/user").size(), 1u);
  EXPECT_EQ(cloud_.requests_to("/auth/v1/user")[0].method, "PUT");
  EXPECT_TRUE(cloud_.password_is(ana, "battery staple"));
  EXPECT_TRUE(log.contains("password changed"));

  // With a password already set, the session alone does not change it.
  put_local("profiles", {{"id", ana}, {"has_password", true}});
  cloud_.clear_requests();
  for (const Json& args : {Json{{"next", "new password"}}, Json{{"current", nullptr}, {"next", "new password"}},
                           Json{{"current", ""}, {"next", "new password"}}}) {
    EXPECT_EQ(error("change_password", args), "Type your current password first.") << args.dump();
  }
  EXPECT_EQ(password_requests(), 0u);

  // A first password is set on the strength of the session.
  put_local("profiles", {{"id", ana}, {"has_password", false}});
  EXPECT_TRUE(value("change_password", {{"next", "first password"}}).is_null());
  EXPECT_TRUE(cloud_.password_is(ana, "first password"));

  go_offline();
  EXPECT_EQ(error("change_password", {{"current", "first password"}, {"next", "again and again"}}),
            "Not connected. Changing the password needs the cloud.");
  EXPECT_EQ(error("change_password", {{"next", "again and again"}}), "This needs an internet connection.");
}

}  // namespace
}  // namespace pos::test
