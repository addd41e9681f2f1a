// Browser sign-in with Google or Apple and linking a provider: the headless shell with a browser
// double that follows the authorize address to FakeCloud and back to the program's listener, on a
// clock the test moves.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/account/browser_sign_in_commands.hpp"
#include "cloud/oauth/browser_sign_in.hpp"
#include "tests/app/account_run.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

// Runs the browser sign-in and linking commands against the fake cloud and checks the answers, the
// addresses opened, the page shown and the requests the cloud received. The fixture puts the
// program and the cloud on one manual clock, so account ages and time limits come out exact. A
// test calls start() first, chooses the browser's user or its failure, sends the command, and
// joins the browser before reading its page. The last two tests do without this fixture: one
// checks the calling window, the other the age rule itself.
class BrowserRun : public AccountRun {
 protected:
  void SetUp() override {
    AccountRun::SetUp();
    use_clock_ = std::make_unique<ScopedClock>(clock_);
    cloud_.use_clock(&clock_);
  }
  void TearDown() override {
    // The program goes first, while the clock it ran on still exists. The cloud holds a plain
    // pointer to clock_, so that is cleared before the fixture's members are destroyed.
    run_.reset();
    cloud_.use_clock(nullptr);
    use_clock_.reset();
  }
  // Waits until the command has opened the browser.
  void wait_for_browser() {
    for (int i = 0; i < 200 && browser_.opened().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(browser_.opened().empty());
  }

  // Starts at the real time and then moves only through advance(). Declared before use_clock_, so
  // it also outlives it.
  ManualClock clock_{std::chrono::system_clock::now()};
  std::unique_ptr<ScopedClock> use_clock_;
};

TEST_F(BrowserRun, SignInWithTagsOnlyAccountsMadeJustNow) {
  start();
  // Both edges of the age rule: made 900 s ago still counts as new and 901 s does not; 60 s ahead
  // counts and 61 s does not.
  const struct {
    std::chrono::seconds created;  // relative to now
    bool tagged;
  } cases[] = {{-std::chrono::seconds(900), true},
               {-std::chrono::seconds(901), false},
               {std::chrono::seconds(60), true},
               {std::chrono::seconds(61), false}};
  for (const auto& c : cases) {
    const auto user = cloud_.add_browser_user("g" + std::to_string(c.created.count()) + "@reef.test", "google");
    cloud_.set_user_created_at(user, clock_.now() + c.created);
    cloud_.put_rows("profiles", {Json{{"id", user}, {"source_app", "voderozev"}}});
    cloud_.set_browser_user(user);
    // Requests of earlier rounds would otherwise be counted below, where exactly one token
    // exchange is expected. The browser's list is not cleared, so its length is noted instead.
    cloud_.clear_requests();
    const auto opened_before = browser_.opened().size();

    const Json state = value("sign_in_with", {{"provider", "google"}});
    browser_.join();
    EXPECT_EQ(state["signedIn"], true);
    EXPECT_EQ(state["user"]["id"], user);
    EXPECT_EQ(state["locked"], false);
    const auto tags = cloud_.requests_to("/rest/v1/profiles");
    std::size_t patches = 0;
    for (const auto& r : tags) {
      // Other requests to the same path are passed over; only the updates are counted.
      if (r.method != "PATCH") continue;
      ++patches;
      EXPECT_EQ(r.param("id"), "eq." + user);
      // The update is filtered by the old source_app as well as the id, so a row that already
      // holds another value is left alone.
      EXPECT_EQ(r.param("source_app"), "eq.voderozev");
      EXPECT_EQ(r.json(), (Json{{"source_app", "zivavavede"}}));
    }
    EXPECT_EQ(patches, c.tagged ? 1u : 0u) << c.created.count();
    for (const auto& row : cloud_.rows("profiles")) {
      if (row["id"] == user) {
        EXPECT_EQ(row["source_app"], c.tagged ? "zivavavede" : "voderozev") << c.created.count();
      }
    }

    // The address the browser opened, and the code traded with the verifier behind its challenge.
    ASSERT_EQ(browser_.opened().size(), opened_before + 1);
    const std::string opened = browser_.opened().back();
    // The prefix ends at the encoded colon because the listener's port comes next and is not fixed
    // here.
    EXPECT_TRUE(opened.starts_with(cloud_base_ + "/auth/v1/authorize?provider=google&redirect_to=http%3A%2F%2F127.0.0.1%3A"))
        << opened;
    EXPECT_EQ(url_query_value(opened, "code_challenge_method"), "s256");
    const auto exchange = cloud_.requests_to("/auth/v1/token");
    ASSERT_EQ(exchange.size(), 1u);
    EXPECT_EQ(exchange[0].param("grant_type"), "pkce");
    // The verifier appears only in the exchange. Its challenge must equal the one sent in the
    // address, or a cloud that checks PKCE would refuse the code.
    EXPECT_EQ(pkce_challenge(exchange[0].json()["code_verifier"].get<std::string>()),
              url_query_value(opened, "code_challenge"));
    EXPECT_NE(browser_.page().find("<h1>You're signed in</h1>"), std::string::npos);
    ASSERT_TRUE(value("sign_out").is_null());
  }
}

TEST_F(BrowserRun, SignInWithRefusesBeforeAnyBrowserOrListener) {
  start();
  // Provider names are compared exactly: a capital letter or a leading space makes them unknown.
  EXPECT_EQ(error("sign_in_with", {{"provider", "Google"}}), "Unknown sign-in provider.");
  EXPECT_EQ(error("sign_in_with", {{"provider", " google"}}), "Unknown sign-in provider.");
  go_offline();
  // The same unknown name now gets the offline sentence, so the connection is checked before the
  // provider.
  EXPECT_EQ(error("sign_in_with", {{"provider", "Google"}}),
            "Signing in with Google or Apple needs an internet connection.");
  EXPECT_TRUE(browser_.opened().empty());
  come_back();
  browser_.fail_with("no display");
  EXPECT_EQ(error("sign_in_with", {{"provider", "apple"}}), "Could not open your web browser: no display");
}

TEST_F(BrowserRun, ACancelledOrLateReturnLeavesTheUserSignedOut) {
  start();
  cloud_.set_browser_user(cloud_.add_browser_user("g@reef.test", "google"));
  // The second text, the description, is what both the command's error and the browser page show.
  browser_.cancel_with("access_denied", "You said no at Google");
  EXPECT_EQ(error("sign_in_with", {{"provider", "google"}}), "You said no at Google");
  browser_.join();
  EXPECT_NE(browser_.page().find("<h1>Sign-in didn't work</h1>"), std::string::npos) << browser_.page();
  EXPECT_NE(browser_.page().find("You said no at Google"), std::string::npos);

  browser_.stay_away();
  // The cancelled attempt has already opened an address, so the wait below compares with this
  // count instead of testing for an empty list.
  const auto asked = browser_.opened().size();
  // send does not wait for the answer, which leaves the test free to move the clock while the
  // command is pending.
  const int id = run_->send("sign_in_with", {{"provider", "google"}});
  for (int i = 0; i < 200 && browser_.opened().size() == asked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(browser_.opened().size(), asked + 1);
  // The clock moves only after the browser was opened, so the wait has begun. 599 s plus 1 s
  // reaches the limit of 600 s, and the 400 ms between them are real time for the waiting command.
  clock_.advance(std::chrono::seconds(599));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  clock_.advance(std::chrono::seconds(1));
  const Json late = run_->answer(id);
  EXPECT_EQ(late["error"], "It took too long; start again.");
  EXPECT_FALSE(has_session(*app().cloud));
  EXPECT_TRUE(kept_->entries().empty());
}

TEST_F(BrowserRun, LinkSignInAsksTheCloudForTheAddress) {
  start();
  const auto ana = cloud_.add_user("ana@reef.test", "correct horse");
  ASSERT_EQ(value("sign_in", {{"email", "ana@reef.test"}, {"password", "correct horse"}})["signedIn"], true);

  // A successful status is not enough: an answer without an address is an error too.
  cloud_.fail_next("/auth/v1/user/identities/authorize", 200, "{}");
  EXPECT_EQ(error("link_sign_in", {{"provider", "google"}}), "The cloud gave no address to connect with.");
  cloud_.fail_next("/auth/v1/user/identities/authorize", 400, R"({"msg":"Manual linking is disabled"})");
  EXPECT_EQ(error("link_sign_in", {{"provider", "google"}}), "Manual linking is disabled");
  EXPECT_EQ(error("link_sign_in", {{"provider", "Apple"}}), "Unknown sign-in provider.");
  EXPECT_TRUE(browser_.opened().empty());

  // The answer covers all three ways in: email is true from the password account, and google is
  // still false.
  EXPECT_EQ(value("link_sign_in", {{"provider", "apple"}}), (Json{{"google", false}, {"apple", true}, {"email", true}}));
  browser_.join();
  EXPECT_NE(browser_.page().find("<h1>Connected</h1>"), std::string::npos);
  bool apple = false;
  for (const auto& i : cloud_.identities(ana)) apple = apple || i["provider"] == "apple";
  EXPECT_TRUE(apple);

  go_offline();
  // As with sign_in_with, being offline is reported before an unknown provider.
  EXPECT_EQ(error("link_sign_in", {{"provider", "Apple"}}), "This needs an internet connection.");
}

// The window the sign-in came from is brought back once the browser has returned, and only then.
TEST_F(AppTest, BrowserSignInBringsTheCallingWindowBack) {
  BrowserDouble browser;
  shell_.browser = &browser;
  cloud_.set_browser_user(cloud_.add_browser_user("g@reef.test", "google"));
  browser.cancel_with("access_denied", "no");
  EXPECT_EQ(error_of("sign_in_with", {{"provider", "google"}}), "no");
  EXPECT_TRUE(shell_.fronted().empty());

  BrowserDouble returning;
  shell_.browser = &returning;
  EXPECT_EQ(ok_json("sign_in_with", {{"provider", "google"}})["signedIn"], true);
  EXPECT_EQ(shell_.fronted(), std::vector<std::string>{"main"});
  // One pull over both attempts, so the cancelled one started none.
  EXPECT_EQ(sync_->business_pulls.load(), 1);
}

TEST(AccountBrowserRules, AnAccountIsNewFor900SecondsBackAnd60Ahead) {
  // A fixed noon in UTC lets the cases be written as text: 11:45 is 900 s earlier, and 17:00 at
  // +05:00 is noon itself. Fractions of a second count, and text that is no time is never new.
  const auto now = std::chrono::sys_days(std::chrono::year(2025) / 3 / 1) + std::chrono::hours(12);
  const struct {
    const char* created_at;
    bool is_new;
  } cases[] = {
      {"2025-03-01T11:45:00Z", true},           // 900 s before
      {"2025-03-01T11:44:59.999999Z", false},   // just over
      {"2025-03-01T12:01:00+00:00", true},      // 60 s ahead
      {"2025-03-01T12:01:00.000001Z", false},   // just over
      {"2025-03-01T17:00:00+05:00", true},      // the same instant in another offset
      {"yesterday", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(account_is_new(c.created_at, now), c.is_new) << c.created_at;
}

}  // namespace
}  // namespace pos::test
