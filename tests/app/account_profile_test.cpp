// The account page from end to end: the name, the product-news choice and deleting the account,
// through the headless shell against FakeCloud.
#include <atomic>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/account/account_profile.hpp"
#include "tests/app/account_run.hpp"

namespace pos::test {
namespace {

// Fixture for tests that need a signed-in user: Ana owns b1, and her id is kept because cloud
// rows, filters and local lookups are addressed by it.
class ProfileRun : public AccountRun {
 protected:
  // The profile row is in the cloud before the sign-in, so what follows the sign-in can find it.
  // The ASSERT ends only this helper when it fails, and the calling test runs on.
  void start_signed_in() {
    start();
    ana_ = owner_with_business("ana@reef.test", "b1", "Reef Mart");
    cloud_.put_rows("profiles", {Json{{"id", ana_}, {"email", "ana@reef.test"}, {"full_name", "Ana Old"}}});
    ASSERT_EQ(value("sign_in", Json{{"email", "ana@reef.test"}, {"password", "correct horse"}})["businessId"], "b1");
  }
  std::string ana_;
};

TEST(AccountProfile, StampsCarryOnlyTheFractionalDigitsTheyNeed) {
  using std::chrono::nanoseconds;
  // A whole second, so the fraction in the expected texts comes from the case's nanoseconds alone.
  const TimePoint base = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + std::chrono::hours(10);
  const struct {
    std::int64_t ns;
    const char* text;
  } cases[] = {{0, "2024-05-01T10:00:00+00:00"},
               {120'000'000, "2024-05-01T10:00:00.120+00:00"},
               {120'500'000, "2024-05-01T10:00:00.120500+00:00"},
               {1, "2024-05-01T10:00:00.000000001+00:00"}};
  // The fraction grows in groups of three digits: none for 0, .120 for 120 ms, .120500 for 120,500
  // µs and nine digits for a single nanosecond. The last case needs a TimePoint that counts
  // nanoseconds, as the cast cuts off anything finer than its tick.
  for (const auto& c : cases) {
    EXPECT_EQ(utc_text_shortest(base + std::chrono::duration_cast<TimePoint::duration>(nanoseconds(c.ns))), c.text);
  }
}

TEST_F(ProfileRun, SetMyNameWithoutASessionSendsNothing) {
  start();
  // The account exists in the cloud but nobody signs in, so the refusal comes from the missing
  // session.
  owner_with_business("ana@reef.test", "b1", "Reef Mart");
  cloud_.clear_requests();
  EXPECT_EQ(error("set_my_name", Json{{"fullName", "Ana"}}), "Sign in first.");
  EXPECT_TRUE(cloud_.requests_to("/auth/v1/user", "PUT").empty());
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/profiles", "PATCH").empty());
}

TEST_F(ProfileRun, SetMyNameChangesBothCloudPlacesAndTheAuthState) {
  start_signed_in();
  EXPECT_EQ(error("set_my_name", Json{{"fullName", "   "}}), "Type a name.");
  // The same blank name now gets the connection message, which shows that the connection is
  // checked before the name.
  go_offline();
  EXPECT_EQ(error("set_my_name", Json{{"fullName", "   "}}), "This needs an internet connection.");
  come_back();
  settle_sync();

  cloud_.clear_requests();
  const Json state = value("set_my_name", Json{{"fullName", " Ana "}});
  EXPECT_EQ(state["user"]["fullName"], "Ana");
  EXPECT_EQ(cloud_.user_metadata(ana_)["full_name"], "Ana");
  // The trimmed name goes to two places, one request each: the user's metadata here and the
  // profiles row below.
  const auto puts = cloud_.requests_to("/auth/v1/user", "PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].json(), (Json{{"data", {{"full_name", "Ana"}}}}));
  const auto patches = cloud_.requests_to("/rest/v1/profiles", "PATCH");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].param("id"), "eq." + ana_);
  // With this header the answer carries the rows that were changed, which is an empty list when
  // the filter matches none, as at the end of this test.
  EXPECT_EQ(patches[0].header("Prefer"), "return=representation");
  EXPECT_EQ(patches[0].json()["full_name"], "Ana");
  EXPECT_TRUE(patches[0].json()["updated_at"].get<std::string>().ends_with("+00:00"));
  EXPECT_EQ(run_->row("profiles", ana_)["full_name"], "Ana");

  // No profiles row in the cloud: the name stays as this computer has it.
  settle_sync();
  cloud_.edit_rows("profiles", [](std::vector<Json>& rows) { rows.clear(); });
  EXPECT_EQ(value("set_my_name", Json{{"fullName", "Someone Else"}})["user"]["fullName"], "Ana");
}

TEST_F(ProfileRun, ProductNewsIsOnUnlessTurnedOff) {
  start_signed_in();
  cloud_.put_rows("account_email_preferences", {});
  EXPECT_EQ(value("product_news"), true);
  // Another user's choice must not count as Ana's, so she still gets the default.
  cloud_.put_rows("account_email_preferences", {Json{{"user_id", "someone-else"}, {"product_news", false}}});
  EXPECT_EQ(value("product_news"), true);
  cloud_.put_rows("account_email_preferences", {Json{{"user_id", ana_}, {"product_news", false}}});
  EXPECT_EQ(value("product_news"), false);
  // The last row is Ana's. A text is not a boolean, so her earlier false no longer counts and the
  // default returns.
  cloud_.edit_rows("account_email_preferences", [](std::vector<Json>& rows) { rows.back()["product_news"] = "no"; });
  EXPECT_EQ(value("product_news"), true);

  const struct {
    bool on;
    Json answer;
    bool expected;
  } cases[] = {{false, Json(nullptr), false}, {true, Json(nullptr), true}, {true, Json(false), false},
               {false, Json("true"), false}};
  // A boolean from the cloud wins over what was asked: asked true, answered false, gives false.
  // With null or the text "true" the asked value stands.
  for (const auto& c : cases) {
    cloud_.on_rpc("set_my_product_news", [&](const FakeRequest& req) {
      EXPECT_EQ(req.json(), (Json{{"p_on", c.on}}));
      return FakeReply{200, c.answer};
    });
    EXPECT_EQ(value("set_product_news", Json{{"on", c.on}}), c.expected) << c.answer.dump();
  }
  cloud_.on_rpc("set_my_product_news",
                [](const FakeRequest&) { return FakeReply{400, Json{{"message", "Preferences are closed."}}}; });
  EXPECT_EQ(error("set_product_news", Json{{"on", true}}), "Preferences are closed.");
}

TEST_F(ProfileRun, DeleteMyAccountNeedsThePhraseAndAClosedRegisterThenSignsOut) {
  start_signed_in();
  // Counted on the double's thread and read here: atomic, as nothing this side sees orders the two.
  std::atomic<int> calls{0};
  cloud_.on_rpc("delete_user_account", [&](const FakeRequest& req) {
    // The first call is refused and later ones succeed, so one handler serves both the failed and
    // the completed deletion.
    const int call = ++calls;
    EXPECT_EQ(req.json(), Json::object());
    return call == 1 ? FakeReply{400, Json{{"message", "Transfer the business first."}}} : FakeReply{200, Json(nullptr)};
  });
  // Letter case and the inner space must match exactly; only spaces around the phrase are dropped,
  // as the successful call below shows.
  for (const char* typed : {"delete account", "DELETE  ACCOUNT", ""}) {
    EXPECT_EQ(error("delete_my_account", Json{{"confirm", typed}}), "Type DELETE ACCOUNT to confirm.") << typed;
  }
  // The key names the register session and the row gives its status. Closing the row alone, with
  // the key left in place, is enough to get past this check.
  set_meta("register_session:b1", "rs-1");
  put_local("cloud_register_sessions", Json{{"id", "rs-1"}, {"business_id", "b1"}, {"status", "open"}});
  EXPECT_EQ(error("delete_my_account", Json{{"confirm", "DELETE ACCOUNT"}}),
            "The register is open. Close it (cash-up) before deleting the account.");
  // All four refusals so far were decided on this computer.
  EXPECT_EQ(calls.load(), 0);
  put_local("cloud_register_sessions", Json{{"id", "rs-1"}, {"business_id", "b1"}, {"status", "closed"}});

  // A refusal by the cloud passes its message on and leaves the user signed in.
  EXPECT_EQ(error("delete_my_account", Json{{"confirm", "DELETE ACCOUNT"}}), "Transfer the business first.");
  EXPECT_EQ(value("auth_state")["signedIn"], true);

  LogCapture log;
  EXPECT_TRUE(value("delete_my_account", Json{{"confirm", "  DELETE ACCOUNT "}}).is_null());
  EXPECT_EQ(calls.load(), 2);
  EXPECT_TRUE(log.contains("account deleted"));
  EXPECT_TRUE(kept_->entries().empty());
  EXPECT_EQ(meta("business_id"), std::nullopt);
  EXPECT_EQ(value("auth_state")["signedIn"], false);
}

}  // namespace
}  // namespace pos::test
