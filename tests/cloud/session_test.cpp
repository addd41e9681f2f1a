#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include <nlohmann/json.hpp>

#include "cloud/auth/session.hpp"
#include "cloud/credentials/saved_session.hpp"
#include "core/util/clock.hpp"
#include "tests/support/cloud_test_client.hpp"

namespace pos::test {
namespace {

constexpr std::int64_t kT0 = 1'800'000'000;

TimePoint at(std::int64_t s) { return TimePoint(std::chrono::seconds(s)); }

TEST(SessionTokens, ReadFromTokenAnswer) {
  ManualClock mc(at(kT0));
  ScopedClock use(mc);
  const struct {
    const char* answer;
    std::int64_t expires_at;
  } cases[] = {
      {R"({"access_token":"a","expires_in":3600,"expires_at":5})", kT0 + 3600},
      {R"({"access_token":"a","expires_in":3600.5,"expires_at":5})", 5},
      {R"({"access_token":"a","expires_in":-5})", kT0 + 3600},
      {R"({"access_token":"a","expires_at":kT})", 0},  // replaced below
  };
  for (const auto& c : cases) {
    std::string text = c.answer;
    std::int64_t want = c.expires_at;
    if (auto k = text.find("kT"); k != std::string::npos) {
      text.replace(k, 2, "77");
      want = 77;
    }
    auto t = read_tokens(*parse_json(text));
    ASSERT_TRUE(t.has_value()) << text;
    EXPECT_EQ(t->expires_at, want) << text;
    EXPECT_EQ(t->refresh_token, "");
    EXPECT_TRUE(t->user.is_null());
    EXPECT_EQ(session_user_id(*t), "");
    EXPECT_EQ(session_user_email(*t), std::nullopt);
  }
  for (const char* bad : {R"({})", R"({"access_token":null})", R"({"access_token":5})", R"([1])"}) {
    EXPECT_EQ(read_tokens(*parse_json(bad)).error(), CloudError::api("the cloud sent no session")) << bad;
  }
  auto full = read_tokens(*parse_json(R"({"access_token":"a","refresh_token":"r","user":{"id":"u1","email":"e@x"}})"));
  EXPECT_EQ(session_user_id(*full), "u1");
  EXPECT_EQ(session_user_email(*full), "e@x");
}

TEST(SessionTokens, KeptFormRoundTripsAndRefusesBadShapes) {
  Tokens t{"acc", "ref", 1234, Json{{"id", "u"}}};
  const auto text = write_tokens(t);
  EXPECT_EQ(text, R"({"access_token":"acc","refresh_token":"ref","expires_at":1234,"user":{"id":"u"}})");
  EXPECT_EQ(read_kept_tokens(text), t);
  EXPECT_TRUE(read_kept_tokens(R"({"access_token":"a","refresh_token":"","expires_at":1,"user":null,"x":1})"));
  for (const char* bad : {R"({"access_token":"a","refresh_token":"","expires_at":1})",
                          R"({"access_token":"a","refresh_token":"","expires_at":1.5,"user":null})",
                          R"({"access_token":"a","refresh_token":"","expires_at":99999999999999999999,"user":null})",
                          R"({"access_token":"a","refresh_token":null,"expires_at":1,"user":null})", "[]", ""}) {
    EXPECT_FALSE(read_kept_tokens(bad)) << bad;
  }
}

class SessionFlow : public ::testing::Test {
 protected:
  void SetUp() override { user = cloud.add_user("ana@shop.test", "pa ss"); }
  FakeCloud cloud;
  std::string user;
  std::shared_ptr<MemoryCredentialStore> kept = std::make_shared<MemoryCredentialStore>();
  std::shared_ptr<CloudClient> client = test_client(cloud.url(), kept);
};

TEST_F(SessionFlow, PasswordSignInTrimsEmailKeepsPasswordAndKeepsSession) {
  auto t = sign_in_with_password(*client, "  ana@shop.test \n", "pa ss");
  ASSERT_TRUE(t.has_value()) << t.error().text;
  EXPECT_EQ(session_user_id(*t), user);
  EXPECT_EQ(current_tokens(*client), *t);
  EXPECT_EQ(read_kept_tokens(*load_kept_session(*kept)), *t);

  // A restart finds the kept session in the credential store.
  auto again = test_client(cloud.url(), kept);
  EXPECT_EQ(current_tokens(*again), *t);
}

TEST_F(SessionFlow, PasswordRefusals) {
  cloud.add_user("new@shop.test", "pw", /*confirmed=*/false);
  EXPECT_EQ(sign_in_with_password(*client, "ana@shop.test", "wrong").error(),
            CloudError::api("The email or password is wrong."));
  EXPECT_EQ(sign_in_with_password(*client, "new@shop.test", "pw").error(), CloudError::api("email_not_confirmed"));
  cloud.fail_next("/auth/v1/token", 400, R"({"msg":"invalid login credentials"})");
  EXPECT_EQ(sign_in_with_password(*client, "ana@shop.test", "pa ss").error(),
            CloudError::api("invalid login credentials"));
  cloud.fail_next("/auth/v1/token", 503, R"({"msg":"down"})");
  EXPECT_EQ(sign_in_with_password(*client, "ana@shop.test", "pa ss").error(), CloudError::api("down"));
  cloud.fail_next("/auth/v1/token", 200, "not json");
  EXPECT_EQ(sign_in_with_password(*client, "ana@shop.test", "pa ss").error().kind, CloudError::Kind::Other);
  EXPECT_FALSE(has_session(*client));
  EXPECT_TRUE(kept->entries().empty());
}

TEST_F(SessionFlow, RefreshWithinNinetySecondsOfExpiry) {
  ManualClock mc(at(kT0));
  ScopedClock use(mc);
  auto t = sign_in_with_password(*client, "ana@shop.test", "pa ss").value();
  ASSERT_EQ(t.expires_at, kT0 + 3600);

  mc.set(at(kT0 + 3600 - 91));
  EXPECT_EQ(valid_access_token(*client).value(), t.access_token);
  EXPECT_EQ(cloud.refreshes_granted(), 0);

  mc.set(at(kT0 + 3600 - 90));
  auto renewed = valid_access_token(*client);
  ASSERT_TRUE(renewed.has_value());
  EXPECT_NE(*renewed, t.access_token);
  EXPECT_EQ(cloud.refreshes_granted(), 1);
  EXPECT_TRUE(cloud.access_token_valid(*renewed));
  auto held = current_tokens(*client).value();
  EXPECT_EQ(held.access_token, *renewed);
  EXPECT_EQ(session_user_id(held), user);  // the refresh answer's user, or the old one
  EXPECT_EQ(read_kept_tokens(*load_kept_session(*kept)), held);
}

TEST_F(SessionFlow, RefreshKeepsOldUserWhenAnswerHasNone) {
  Tokens t{"old", "r1", 0, Json{{"id", "u-old"}}};
  set_session(*client, t);
  cloud.fail_next("/auth/v1/token", 200, R"({"access_token":"new","refresh_token":"r2","expires_in":60})");
  auto r = refresh_session(*client, t);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->access_token, "new");
  EXPECT_EQ(session_user_id(*r), "u-old");
}

TEST_F(SessionFlow, CloudEndingTheSessionSignsOutAndForgets) {
  for (int status : {400, 503}) {
    SCOPED_TRACE(status);
    LogCapture log;
    set_session(*client, Tokens{"acc", "ref", 0, Json(nullptr)});
    ASSERT_FALSE(kept->entries().empty());
    cloud.fail_next("/auth/v1/token", status, R"({"error_code":"refresh_token_not_found","msg":"gone"})");
    EXPECT_EQ(valid_access_token(*client).error(), CloudError::session_ended());
    EXPECT_FALSE(has_session(*client));
    EXPECT_TRUE(kept->entries().empty());
    EXPECT_TRUE(log.contains("the cloud ended the session: gone"));
  }
}

TEST_F(SessionFlow, RefreshFailuresThatDoNotEndTheSession) {
  const Tokens t{"acc", "ref", 0, Json(nullptr)};
  {
    LogCapture log;
    set_session(*client, t);
    cloud.fail_next("/auth/v1/token", 503, R"({"msg":"busy"})");
    EXPECT_EQ(valid_access_token(*client).value(), "acc");
    EXPECT_TRUE(log.contains("could not refresh the session: The cloud could not be reached; using the kept token"));
    EXPECT_EQ(current_tokens(*client), t);
  }
  cloud.fail_next("/auth/v1/token", 400, R"({"msg":"bad request"})");
  EXPECT_EQ(refresh_session(*client, t).error(), CloudError::api("bad request"));
  cloud.fail_next("/auth/v1/token", 429, R"({"msg":"slow down"})");
  EXPECT_EQ(refresh_session(*client, t).error(), CloudError::unreachable());
  EXPECT_EQ(current_tokens(*client), t);

  // No refresh token: ended at once, nothing sent, the held session stays.
  cloud.clear_requests();
  const Tokens unrenewable{"acc", "", 0, Json(nullptr)};
  set_session(*client, unrenewable);
  EXPECT_EQ(valid_access_token(*client).error(), CloudError::session_ended());
  EXPECT_TRUE(cloud.requests().empty());
  EXPECT_EQ(current_tokens(*client), unrenewable);

  EXPECT_EQ(valid_access_token(*test_client(cloud.url())).error(), CloudError::session_ended());
}

// The cloud renews the session and the answer is lost on its way back: the refresh token sent is
// spent. Asked again at once with it, the cloud answers the renewal it made, and that is kept;
// unanswered twice the cloud is out of reach, never the HTTP client's text, and the session stays.
TEST_F(SessionFlow, ARefreshWhoseAnswerIsLostIsAskedAgainWithTheSameToken) {
  const auto t = sign_in_with_password(*client, "ana@shop.test", "pa ss").value();
  cloud.drop_after_apply("/auth/v1/token");
  const auto renewed = refresh_session(*client, t);
  ASSERT_TRUE(renewed.has_value()) << cloud_error_message(renewed.error());
  EXPECT_NE(renewed->refresh_token, t.refresh_token);
  EXPECT_TRUE(cloud.access_token_valid(renewed->access_token));
  EXPECT_EQ(current_tokens(*client), *renewed);
  EXPECT_EQ(read_kept_tokens(*load_kept_session(*kept)), *renewed);
  const auto sent = cloud.requests_to("/auth/v1/token");
  ASSERT_EQ(sent.size(), 3u);  // the sign-in, the lost refresh, the one asked again
  EXPECT_EQ(sent[2].json()["refresh_token"], t.refresh_token);
  // What is kept is the token that serves now: the next renewal goes through.
  const auto next = refresh_session(*client, *renewed);
  ASSERT_TRUE(next.has_value()) << cloud_error_message(next.error());

  cloud.drop_after_apply("/auth/v1/token", 2);
  EXPECT_EQ(refresh_session(*client, *next).error(), CloudError::unreachable());
  EXPECT_EQ(current_tokens(*client), *next);
  EXPECT_EQ(read_kept_tokens(*load_kept_session(*kept)), *next);
  EXPECT_EQ(cloud.refreshes_refused(), 0);
}

// The cloud renews the session and spends the refresh token sent, and the gateway in front of it
// answers for its upstream with JSON of its own (each of the three sentences a widely used gateway
// gives): no verdict of the sign-in service, so the renewal is asked again at once and the renewal
// made is kept. An hour later, long after the spent token stopped being taken, the next renewal
// goes through: the till stays signed in.
TEST_F(SessionFlow, ARenewalAnsweredByAGatewaysJsonIsAskedAgainAndTheTillStaysSignedIn) {
  ManualClock mc(at(kT0));
  ScopedClock use(mc);
  cloud.use_clock(&mc);
  auto held = sign_in_with_password(*client, "ana@shop.test", "pa ss").value();
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(FakeCloud::classed_answer({AnswerStatus::Failed, AnswerBody::GatewayJson}, "/auth/v1/token", variant).body);
    mc.set(mc.now() + std::chrono::hours(1));
    cloud.cut_answer_as("/auth/v1/token", {AnswerStatus::Failed, AnswerBody::GatewayJson}, 1, "POST", 0, variant);
    const auto renewed = valid_access_token(*client);
    ASSERT_TRUE(renewed.has_value()) << cloud_error_message(renewed.error());
    EXPECT_TRUE(cloud.access_token_valid(*renewed));
    const auto now_held = current_tokens(*client);
    ASSERT_TRUE(now_held.has_value());
    EXPECT_NE(now_held->refresh_token, held.refresh_token);
    EXPECT_EQ(read_kept_tokens(*load_kept_session(*kept)), *now_held);
    held = *now_held;
  }
  mc.set(mc.now() + std::chrono::hours(1));
  const auto next = valid_access_token(*client);
  ASSERT_TRUE(next.has_value()) << cloud_error_message(next.error());
  EXPECT_TRUE(has_session(*client));
  EXPECT_EQ(cloud.refreshes_refused(), 0);
  cloud.use_clock(nullptr);
}

// Two commands that find the session expiring at the same moment share one refresh; with
// rotation a second refresh of the same token would be refused and end the session.
TEST_F(SessionFlow, SimultaneousExpiryRefreshesOnce) {
  ManualClock mc(at(kT0));
  ScopedClock use(mc);
  sign_in_with_password(*client, "ana@shop.test", "pa ss").value();
  mc.set(at(kT0 + 3600));
  cloud.delay_next("/auth/v1/token", std::chrono::milliseconds(300));

  std::latch go(2);
  CloudResult<std::string> a = std::unexpected(CloudError::other("unset"));
  CloudResult<std::string> b = a;
  std::thread ta([&] { go.arrive_and_wait(); a = valid_access_token(*client); });
  std::thread tb([&] { go.arrive_and_wait(); b = valid_access_token(*client); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a.has_value()) << cloud_error_message(a.error());
  ASSERT_TRUE(b.has_value()) << cloud_error_message(b.error());
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(cloud.refreshes_granted(), 1);
  EXPECT_EQ(cloud.refreshes_refused(), 0);
  EXPECT_TRUE(has_session(*client));
}

TEST_F(SessionFlow, LateCallerWithRenewedCopyGetsHeldSessionWithoutRequest) {
  auto old = sign_in_with_password(*client, "ana@shop.test", "pa ss").value();
  auto first = refresh_session(*client, old);
  ASSERT_TRUE(first.has_value());
  auto second = refresh_session(*client, old);
  ASSERT_TRUE(second.has_value()) << cloud_error_message(second.error());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(cloud.refreshes_granted(), 1);
  EXPECT_EQ(cloud.refreshes_refused(), 0);
}

TEST_F(SessionFlow, RefreshAnsweredAfterSignOutDoesNotRestoreSession) {
  auto t = sign_in_with_password(*client, "ana@shop.test", "pa ss").value();
  cloud.delay_next("/auth/v1/token", std::chrono::milliseconds(300));
  CloudResult<Tokens> r = std::unexpected(CloudError::other("unset"));
  std::thread refresher([&] { r = refresh_session(*client, t); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  sign_out_cloud(*client);
  refresher.join();
  EXPECT_EQ(r.error(), CloudError::session_ended());
  EXPECT_FALSE(has_session(*client));
  EXPECT_TRUE(kept->entries().empty());
}

// On a shared till a sign-out must stick: a renewal that is still being written to a slow
// credential store keeps nothing and its result is dropped, so the next start is signed out.
TEST_F(SessionFlow, SignOutWinsOverARenewalBeingKept) {
  auto t = sign_in_with_password(*client, "ana@shop.test", "pa ss").value();
  ASSERT_TRUE(load_kept_session(*kept).has_value());
  kept->hold_writes();
  CloudResult<Tokens> renewed = std::unexpected(CloudError::other("unset"));
  std::thread refresher([&] { renewed = refresh_session(*client, t); });
  ASSERT_TRUE(kept->wait_for_held_write(std::chrono::seconds(10)));  // renewed in the slot, being kept

  std::thread signer([&] { sign_out_cloud(*client); });
  for (int i = 0; i < 1000 && has_session(*client); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(has_session(*client));
  // Let the sign-out reach the credential store first, then the slow write land.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  kept->release_writes();
  refresher.join();
  signer.join();

  ASSERT_FALSE(renewed.has_value()) << "a renewal overtaken by a sign-out must be dropped";
  EXPECT_EQ(renewed.error(), CloudError::session_ended());
  EXPECT_FALSE(has_session(*client));
  EXPECT_TRUE(kept->entries().empty());
  EXPECT_FALSE(restore_session(cloud.url(), cloud.anon_key(), nullptr, kept)->session.get().has_value());
}

// With rotation a refresh token serves once: a caller whose copy of the session was renewed by
// another must never send it again, whatever is left of the renewed token's life (here less than
// the renewal margin, so every renewed token is already due).
TEST_F(SessionFlow, ACopyRenewedByAnotherCallerNeverSpendsItsRefreshTokenAgain) {
  cloud.set_token_lifetime(60);
  const auto t = sign_in_with_password(*client, "ana@shop.test", "pa ss").value();
  const auto first = refresh_session(*client, t);
  ASSERT_TRUE(first.has_value()) << cloud_error_message(first.error());
  const auto late = refresh_session(*client, t);
  ASSERT_TRUE(late.has_value()) << cloud_error_message(late.error());
  EXPECT_EQ(*late, *first);
  EXPECT_EQ(cloud.refreshes_granted(), 1);
  EXPECT_EQ(cloud.refreshes_refused(), 0);
  EXPECT_EQ(current_tokens(*client), *first);
  EXPECT_EQ(read_kept_tokens(*load_kept_session(*kept)), *first);
  // The held session itself is renewed as usual.
  const auto next = refresh_session(*client, *first);
  ASSERT_TRUE(next.has_value()) << cloud_error_message(next.error());
  EXPECT_EQ(cloud.refreshes_granted(), 2);
}

// The cloud refuses a refresh of a session this computer has since left (signed out, then signed in
// again while the refresh was on its way): the refusal ends that old session only.
TEST_F(SessionFlow, ARefusedRefreshOfALeftSessionLeavesTheNewSignIn) {
  const auto old = sign_in_with_password(*client, "ana@shop.test", "pa ss").value();
  cloud.hold_next("/auth/v1/token", /*after_apply=*/false);
  CloudResult<Tokens> r = std::unexpected(CloudError::other("unset"));
  std::thread refresher([&] { r = refresh_session(*client, old); });
  ASSERT_TRUE(cloud.wait_for_held(std::chrono::seconds(10)));
  sign_out_cloud(*client);
  const auto fresh = sign_in_with_password(*client, "ana@shop.test", "pa ss").value();
  cloud.let_held_go();
  refresher.join();
  EXPECT_EQ(cloud.refreshes_refused(), 1);
  EXPECT_EQ(r.error(), CloudError::session_ended());
  EXPECT_EQ(current_tokens(*client), fresh);
  ASSERT_TRUE(load_kept_session(*kept).has_value());
  EXPECT_EQ(read_kept_tokens(*load_kept_session(*kept)), fresh);
}

// A renewal still being written to a slow credential store while the renewed session is due
// again: the next renewal waits for it, and both callers get the session as it stood, neither
// "signed out".
TEST_F(SessionFlow, ARenewalBeingKeptIsNotOvertakenByTheNext) {
  const auto t = sign_in_with_password(*client, "ana@shop.test", "pa ss").value();
  kept->hold_writes();
  CloudResult<Tokens> first = std::unexpected(CloudError::other("unset"));
  std::thread a([&] { first = refresh_session(*client, t); });
  ASSERT_TRUE(kept->wait_for_held_write(std::chrono::seconds(10)));
  const auto renewed = current_tokens(*client).value();
  ASSERT_NE(renewed.refresh_token, t.refresh_token);
  CloudResult<Tokens> second = std::unexpected(CloudError::other("unset"));
  std::thread b([&] { second = refresh_session(*client, renewed); });
  // Time for the second renewal to reach the cloud, were it not waiting.
  for (int i = 0; i < 40 && cloud.refreshes_granted() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  kept->release_writes();
  a.join();
  b.join();
  ASSERT_TRUE(first.has_value()) << cloud_error_message(first.error());
  ASSERT_TRUE(second.has_value()) << cloud_error_message(second.error());
  EXPECT_EQ(*first, renewed);
  EXPECT_NE(second->refresh_token, renewed.refresh_token);
  EXPECT_EQ(current_tokens(*client), *second);
  EXPECT_EQ(read_kept_tokens(*load_kept_session(*kept)), *second);
  EXPECT_EQ(cloud.refreshes_granted(), 2);
  EXPECT_EQ(cloud.refreshes_refused(), 0);
}

TEST_F(SessionFlow, SignOutEndsTokenAndForgets) {
  auto t = sign_in_with_password(*client, "ana@shop.test", "pa ss").value();
  sign_out_cloud(*client);
  EXPECT_FALSE(has_session(*client));
  EXPECT_TRUE(kept->entries().empty());
  EXPECT_FALSE(cloud.access_token_valid(t.access_token));
  ASSERT_EQ(cloud.requests_to("/auth/v1/logout").size(), 1u);

  // Signed out already: no request, kept entries still removed.
  kept->set("session", "stale");
  cloud.clear_requests();
  sign_out_cloud(*client);
  EXPECT_TRUE(cloud.requests().empty());
  EXPECT_TRUE(kept->entries().empty());
}

TEST_F(SessionFlow, SignOutEndsThisComputersSessionOnly) {
  // The same account on a second till, signed in before this one.
  auto other = test_client(cloud.url());
  const auto theirs = sign_in_with_password(*other, "ana@shop.test", "pa ss").value();
  const auto mine = sign_in_with_password(*client, "ana@shop.test", "pa ss").value();
  sign_out_cloud(*client);
  const auto out = cloud.requests_to("/auth/v1/logout");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].param("scope"), "local");
  EXPECT_EQ(out[0].header("Authorization"), "Bearer " + mine.access_token);
  EXPECT_FALSE(cloud.access_token_valid(mine.access_token));
  // The other till keeps working and renews its session when it runs out.
  EXPECT_TRUE(cloud.access_token_valid(theirs.access_token));
  const auto renewed = refresh_session(*other, theirs);
  ASSERT_TRUE(renewed.has_value()) << cloud_error_message(renewed.error());
  EXPECT_TRUE(cloud.access_token_valid(renewed->access_token));
}

TEST_F(SessionFlow, NoSecretReachesTheLog) {
  LogCapture log;
  ManualClock mc(at(kT0));
  ScopedClock use(mc);
  auto t = sign_in_with_password(*client, "ana@shop.test", "pa ss").value();
  mc.set(at(kT0 + 3600));
  auto renewed = current_tokens(*client);
  ASSERT_TRUE(valid_access_token(*client).has_value());
  auto after = current_tokens(*client).value();
  cloud.fail_next("/auth/v1/token", 400, R"({"msg":"Invalid Refresh Token: gone"})");
  mc.set(at(kT0 + 7200));
  (void)valid_access_token(*client);
  sign_out_cloud(*client);
  ASSERT_TRUE(log.contains("signed in"));
  ASSERT_TRUE(log.contains("the cloud ended the session"));
  for (const auto& line : log.lines()) {
    for (const std::string& secret : {t.access_token, t.refresh_token, after.access_token, after.refresh_token,
                                      std::string("pa ss")}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

TEST(SessionRestore, KeptSessionOrNone) {
  auto kept = std::make_shared<MemoryCredentialStore>();
  const Tokens t{"acc", "ref", 42, Json{{"id", "u"}}};
  keep_session(*kept, write_tokens(t));
  {
    LogCapture log;
    auto c = test_client("http://127.0.0.1:9", kept);
    EXPECT_EQ(current_tokens(*c), t);
    EXPECT_TRUE(log.contains("a kept session was found"));
  }
  kept->set("session", R"({"access_token":"a","refresh_token":"","expires_at":1.5,"user":null})");
  {
    LogCapture log;
    auto c = test_client("http://127.0.0.1:9", kept);
    EXPECT_FALSE(has_session(*c));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(kept->entries().size(), 1u);  // left for the next keep or forget
  }
  // Without a Secret Service nothing is kept anywhere, and sign-in still works in memory.
  auto unkept = make_unkept_credential_store();
  auto c = test_client("http://127.0.0.1:9", unkept);
  set_session(*c, t);
  EXPECT_EQ(current_tokens(*c), t);
  EXPECT_FALSE(load_kept_session(*unkept));
}

}  // namespace
}  // namespace pos::test
