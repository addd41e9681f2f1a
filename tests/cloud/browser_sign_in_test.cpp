#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "cloud/oauth/browser_sign_in.hpp"
#include "tests/support/cloud_test_client.hpp"
#include "tests/support/desktop_doubles.hpp"

namespace pos::test {
namespace {

TEST(SessionBrowser, SignInEndToEndWithPkce) {
  FakeCloud cloud;
  const auto user = cloud.add_user("ana@shop.test", "pw");
  cloud.set_browser_user(user);
  auto kept = std::make_shared<MemoryCredentialStore>();
  auto client = test_client(cloud.url(), kept);
  // Neither path may be taken for the real return: each must get the 404 seen in stray_statuses
  // below, and the wait must go on, since the sign-in still succeeds.
  BrowserDouble browser({"/favicon.ico", "/desktop/v1/oauth/callback/wrongstate"});

  auto t = browser_sign_in(*client, "google", browser.function(), std::chrono::seconds(10));
  browser.join();
  ASSERT_TRUE(t.has_value()) << cloud_error_message(t.error());
  EXPECT_EQ(session_user_id(*t), user);
  EXPECT_EQ(current_tokens(*client), *t);
  EXPECT_TRUE(kept->entries().contains("session"));
  EXPECT_EQ(browser.stray_statuses(), (std::vector<int>{404, 404}));
  EXPECT_NE(browser.page().find("<h1>You're signed in</h1>"), std::string::npos) << browser.page();

  ASSERT_EQ(browser.opened().size(), 1u);
  const std::string opened = browser.opened()[0];
  EXPECT_TRUE(opened.starts_with(cloud.url("/auth/v1/authorize?provider=google&redirect_to=http%3A%2F%2F127.0.0.1%3A")));
  EXPECT_EQ(url_query_value(opened, "code_challenge_method"), "s256");
  const auto exchange = cloud.requests_to("/auth/v1/token");
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_EQ(exchange[0].param("grant_type"), "pkce");
  // Ties the two halves of PKCE together: hashing the verifier sent to the token endpoint must
  // give the challenge that was in the opened address.
  EXPECT_EQ(pkce_challenge(exchange[0].json()["code_verifier"].get<std::string>()),
            url_query_value(opened, "code_challenge"));
}

TEST(SessionBrowser, LinkAsksTheCloudForTheAddressWithBearer) {
  FakeCloud cloud;
  const auto user = cloud.add_user("ana@shop.test", "pw");
  cloud.set_browser_user(user);
  auto client = test_client(cloud.url());
  auto signed_in = sign_in_with_password(*client, "ana@shop.test", "pw").value();
  BrowserDouble browser;
  auto t = browser_link(*client, "apple", signed_in.access_token, browser.function(), std::chrono::seconds(10));
  browser.join();
  ASSERT_TRUE(t.has_value()) << cloud_error_message(t.error());
  EXPECT_NE(t->access_token, signed_in.access_token);
  EXPECT_NE(browser.page().find("<h1>Connected</h1>"), std::string::npos);
  auto ask = cloud.requests_to("/auth/v1/user/identities/authorize");
  ASSERT_EQ(ask.size(), 1u);
  EXPECT_EQ(ask[0].header("Authorization"), "Bearer " + signed_in.access_token);
  EXPECT_EQ(ask[0].param("skip_http_redirect"), "true");

  // The temporary BrowserDouble lives until the end of this full expression, so its function stays
  // usable for the whole call.
  EXPECT_EQ(browser_link(*client, "apple", "not-a-token", BrowserDouble().function()).error(),
            CloudError::api("401: This endpoint requires a Bearer token"));
}

TEST(SessionBrowser, RefusalsBeforeTheWait) {
  FakeCloud cloud;
  auto client = test_client(cloud.url());
  // Fails the test if called. An opener returns nullopt when the browser opened and a reason when
  // it did not, as "no display" below shows.
  auto never = [](const std::string&) -> std::optional<std::string> {
    ADD_FAILURE() << "opened";
    return std::nullopt;
  };
  // Provider names are matched by case: "google" is accepted elsewhere, "Google" is refused before
  // anything opens.
  EXPECT_EQ(browser_sign_in(*client, "Google", never).error(), CloudError::api("Unknown sign-in provider."));
  EXPECT_EQ(browser_sign_in(*client, "google", [](const std::string&) { return std::optional<std::string>("no display"); })
                .error(),
            CloudError::api("Could not open your web browser: no display"));
}

// Sends one raw request to the listener and returns the answer.
std::string visit(std::uint16_t port, const std::string& target) {
  // A failed request becomes "no answer", so a closed port can be compared like a page.
  auto r = make_http_client()->send(HttpRequest{.url = "http://127.0.0.1:" + std::to_string(port) + target});
  return r ? std::to_string(r->status) + "\n" + r->body : "no answer";
}

TEST(SessionBrowser, CallbackWithoutCodeAndTheDeadline) {
  FakeCloud cloud;
  auto client = test_client(cloud.url());
  // The message comes from error_description when there is one, with plus signs and percent
  // escapes decoded, and otherwise from error.
  const struct {
    std::string query;
    std::string error;
  } cases[] = {
      {"?error=access_denied&error_description=The+user+said+%3Cno%3E", "The user said <no>"},
      {"?error=access_denied", "access_denied"},
      {"", "It was not completed."},
  };
  for (const auto& c : cases) {
    auto l = start_redirect_listener().value();
    const auto port = l.port;
    const auto target = "/desktop/v1/oauth/callback/" + l.state;
    // Needs its own thread because sign_in_with_provider blocks this one. Borrowing port, target
    // and c by reference holds because they are declared before page, whose future waits for the
    // task when destroyed.
    auto page = std::async(std::launch::async, [&] {
      visit(port, target + "/");  // one character more is another path
      return visit(port, target + c.query);
    });
    auto r = sign_in_with_provider(std::move(l), *client, "ok", "Sign-in didn't work", std::chrono::seconds(10));
    EXPECT_EQ(r.error(), CloudError::api(c.error));
    const auto body = page.get();
    EXPECT_TRUE(body.starts_with("200\n")) << body;
    EXPECT_NE(body.find("<h1>Sign-in didn't work</h1>"), std::string::npos);
    // Only the first case has markup: the error keeps the raw "<no>", while the page must show it
    // escaped.
    if (c.error.find('<') != std::string::npos) {
      EXPECT_NE(body.find("The user said &lt;no&gt;"), std::string::npos);
    }
  }

  auto l = start_redirect_listener().value();
  const auto port = l.port;
  auto r = sign_in_with_provider(std::move(l), *client, "ok", "bad", std::chrono::milliseconds(200));
  EXPECT_EQ(r.error(), CloudError::api("It took too long; start again."));
  EXPECT_EQ(visit(port, "/"), "no answer");  // the port is released
}

// A connection to the listener that has sent only `bytes` and stays open until the end of the
// test: a local process, or a browser's early connection, that never finishes its request.
class StalledConnection {
 public:
  StalledConnection(std::uint16_t port, std::string_view bytes) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // connected_ is true only if the socket, the connection and the sending of all bytes
    // succeeded; with no bytes the send is skipped. MSG_NOSIGNAL turns a write to a closed peer
    // into an error instead of a SIGPIPE that would end the test process.
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                 (bytes.empty() || ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()));
  }
  ~StalledConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  StalledConnection(const StalledConnection&) = delete;
  StalledConnection& operator=(const StalledConnection&) = delete;
  bool connected() const { return connected_; }

 private:
  int fd_;
  bool connected_ = false;
};

TEST(SessionBrowser, ConnectionsThatSendNothingDoNotHoldBackTheBrowsersReturn) {
  FakeCloud cloud;
  auto client = test_client(cloud.url());
  auto l = start_redirect_listener().value();
  const auto port = l.port;
  const auto target = "/desktop/v1/oauth/callback/" + l.state;
  // Both reach the listener before the browser does, and stay open past the whole wait.
  StalledConnection silent(port, "");
  StalledConnection half(port, "GET " + target);
  ASSERT_TRUE(silent.connected() && half.connected());
  auto page = std::async(std::launch::async, [&] { return visit(port, target + "?error=access_denied"); });
  // If either stalled connection held the listener up, the four seconds would pass and the error
  // would be the deadline's message, not "access_denied".
  auto r = sign_in_with_provider(std::move(l), *client, "ok", "Sign-in didn't work", std::chrono::seconds(4));
  EXPECT_EQ(r.error(), CloudError::api("access_denied"));
  const auto body = page.get();
  EXPECT_TRUE(body.starts_with("200\n")) << body;
  EXPECT_NE(body.find("<h1>Sign-in didn't work</h1>"), std::string::npos) << body;
}

TEST(SessionBrowser, WrongVerifierIsRefusedByTheCloud) {
  FakeCloud cloud;
  cloud.set_browser_user(cloud.add_user("a@b.test", "pw"));
  auto client = test_client(cloud.url());
  auto l = start_redirect_listener().value();
  auto other = start_redirect_listener().value();  // a challenge that does not match l's verifier
  auto http = make_http_client();
  // Plays the browser's first step by hand. The cloud gets the other listener's challenge but l's
  // return address, so the code comes back to l, whose verifier does not fit it. The 302 is not
  // followed, which lets the test read Location.
  auto provider = http->send(HttpRequest{
      .url = cloud.url("/auth/v1/authorize?provider=google&code_challenge_method=s256&code_challenge=" + other.challenge +
                       "&redirect_to=" + form_encode(l.redirect_to)),
      .headers = {{"apikey", FakeCloud::anon_key()}}});
  ASSERT_TRUE(provider && provider->status == 302);
  auto page = std::async(std::launch::async, [&] { return http->send(HttpRequest{.url = provider->header("Location")}); });
  auto r = sign_in_with_provider(std::move(l), *client, "ok", "bad", std::chrono::seconds(10));
  EXPECT_EQ(r.error(), CloudError::api("code challenge does not match previously saved code verifier"));
  EXPECT_FALSE(has_session(*client));
  page.get();
}

TEST(SessionBrowser, ListenerValuesAndHelpers) {
  auto l = start_redirect_listener().value();
  // 32 characters with a '4' at index 12 is the shape of a version 4 UUID without hyphens. The
  // challenge has 43 because a 32-byte SHA-256 digest takes 44 base64 characters, the last of them
  // padding, which is dropped.
  EXPECT_EQ(l.state.size(), 32u);
  EXPECT_EQ(l.verifier.size(), 64u);
  EXPECT_EQ(l.challenge.size(), 43u);
  EXPECT_EQ(l.state[12], '4');
  EXPECT_EQ(l.redirect_to, "http://127.0.0.1:" + std::to_string(l.port) + "/desktop/v1/oauth/callback/" + l.state);
  // Worked out apart from this code: base64url(SHA-256(verifier)) without padding.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWEFXgjw"), "77c1dn62Dvs5MTOyRlUsZwaz0GvqQ5-l9Je4geU1acQ");

  // A plus means a space but "%2B" means a plus, so a plus that came from an escape must not be
  // turned into a space afterwards. Broken escapes stay as they are, and a byte that is not valid
  // UTF-8 becomes U+FFFD, the bytes EF BF BD.
  const std::pair<const char*, const char*> decodes[] = {
      {"a%2Bb+c", "a+b c"}, {"end%", "end%"}, {"%zz1", "%zz1"}, {"%4", "%4"}, {"%C3%A9", "\xC3\xA9"}, {"%FF", "\xEF\xBF\xBD"}};
  for (auto [raw, want] : decodes) EXPECT_EQ(decode_query_value(raw), want) << raw;

  const auto page = answer_page("<b>T</b>", "café & co");
  const auto head_end = page.find("\r\n\r\n");
  const auto body = page.substr(head_end + 4);
  // The length must count bytes, not characters: "é" takes two in UTF-8.
  EXPECT_NE(page.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
  EXPECT_NE(body.find("<h1>&lt;b&gt;T&lt;/b&gt;</h1>"), std::string::npos);
  EXPECT_NE(body.find("<p>café &amp; co</p>"), std::string::npos);
}

}  // namespace
}  // namespace pos::test
