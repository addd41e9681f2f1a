// The shop's switch and domain commands, its alignment with the open business, and shop
// customers signing in over the shop's own HTTP.
#include <fmt/core.h>
#include <httplib.h>

#include <functional>

#include "app/dispatch/dispatch.hpp"
#include "tests/app/local_shop/publish_fixture.hpp"
#include "tests/support/local_http_server.hpp"

namespace pos::test {
namespace {

using namespace std::chrono_literals;

// Calls the command functions directly rather than over HTTP. They answer with JSON text or an
// error string, which the helpers below unwrap for the tests.
class ShopControlTest : public PublishTest {
 protected:
  CommandArgs args(std::vector<std::optional<Json>> values) { return CommandArgs{std::move(values)}; }
  // A failed status command is reported here and gives a null Json, so the comparison in the
  // calling test fails as well instead of reading a result that isn't there.
  Json state() {
    auto r = cmd_local_shop_status(handle_, app_, args({}));
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? Json::parse(*r) : Json();
  }
  // An empty optional stands for an argument the caller left out, which is a different input from
  // Json("") even though both end up clearing the domain.
  CommandResult set_domain(std::optional<Json> domain) {
    return cmd_local_shop_set_domain(handle_, app_, args({std::move(domain)}));
  }
};

TEST_F(ShopControlTest, WithoutTheShopStateItIsUnavailable) {
  open_shop();
  // Takes the shop state away from the handle. The status command must still answer with every
  // field present, since the comparison is of the whole object.
  handle_.place_local_shop(nullptr);
  EXPECT_EQ(state(), (Json{{"available", false}, {"on", false}, {"serving", false}, {"localUrl", ""},
                           {"tunnel", {{"state", ""}, {"url", nullptr}, {"error", nullptr}}}, {"tunnelFound", false},
                           {"address", nullptr}, {"domain", nullptr}, {"cnameTarget", kCnameTarget}}));
  // Switching on is refused with a fixed message, while the sync call below returns nothing and
  // must simply emit no event.
  EXPECT_EQ(cmd_local_shop_set(handle_, app_, args({Json(true)})).error(), kLocalShopLater);
  sync_local_shop(handle_);
  EXPECT_TRUE(shell_.events().empty());
  // Puts back the pointer removed above, so that whatever uses the handle after the test body
  // finds the shop state again.
  handle_.place_local_shop(shop_);
}

TEST_F(ShopControlTest, SyncFollowsTheOpenBusinessAndOnlyAnExactOne) {
  open_shop();
  install_stand_in({"line INF https://calm-sea.quick.test", "wait"});
  ScopedEnv offline{"RADIDEV_LOCAL_SHOP_API", FakeCloud::closed_port_url().c_str()};
  // Only the exact text "1" means on. "true" and " 1" look close enough to pass a loose check, and
  // must leave the tunnel off with no child process.
  for (const std::string value : {"true", " 1", "0"}) {
    SCOPED_TRACE(value);
    set_meta(local_shop_on_key("b1"), value);
    // Forgets which business the shop was last aligned with. Sync does nothing for a business it
    // already has, so without this the stored value would not be looked at again and the check
    // would prove nothing.
    shop_->business.set(std::nullopt);
    sync_local_shop(handle_);
    EXPECT_EQ(status().state, "off");
    EXPECT_EQ(child(), nullptr);
  }
  set_meta(local_shop_on_key("b1"), "1");
  shop_->business.set(std::nullopt);
  sync_local_shop(handle_);
  ASSERT_TRUE(reaches("live"));
  const auto events = status_events();
  sync_local_shop(handle_);  // the same business: nothing
  EXPECT_EQ(status_events(), events);
  EXPECT_EQ(status().state, "live");
  // The process id is taken while the child still exists. After signing out it is used to check
  // that the process itself is gone, not only that the state says "off".
  const pid_t pid = child()->pid();
  // Signed out: the tunnel stops and says "off"; the same business again starts it.
  app_->set_business_id(std::nullopt);
  sync_local_shop(handle_);
  EXPECT_EQ(status().state, "off");
  EXPECT_TRUE(process_gone(pid));
  app_->set_business_id("b1");
  sync_local_shop(handle_);
  ASSERT_TRUE(reaches("live"));
}

TEST_F(ShopControlTest, SwitchWritesAndActsAtOnce) {
  open_shop();
  // Registered on the way: a named tunnel, live once the program says it is connected.
  install_stand_in({"line INF Registered tunnel connection connIndex=0", "wait"});
  // No separate sync call follows: the command itself has to store the switch and start the
  // program before the checks below.
  auto on = cmd_local_shop_set(handle_, app_, args({Json(true)}));
  ASSERT_TRUE(on.has_value()) << on.error();
  EXPECT_EQ(meta(local_shop_on_key("b1")), "1");
  ASSERT_NE(child(), nullptr);
  ASSERT_TRUE(reaches("live"));
  const Json s = state();
  EXPECT_EQ(s["on"], true);
  EXPECT_EQ(s["tunnelFound"], true);
  EXPECT_EQ(s["address"], tunnel_.last_registration()->at("url"));
  EXPECT_EQ(s["tunnel"]["state"], "live");
  EXPECT_EQ(s["tunnel"]["url"], s["address"]);
  auto off = cmd_local_shop_set(handle_, app_, args({Json(false)}));
  ASSERT_TRUE(off.has_value());
  // Switching off stores "0" rather than removing the key, and the answer of the same command
  // already shows the tunnel off with its child gone.
  EXPECT_EQ(meta(local_shop_on_key("b1")), "0");
  EXPECT_EQ(Json::parse(*off)["tunnel"]["state"], "off");
  EXPECT_EQ(child(), nullptr);
}

TEST_F(ShopControlTest, PublishingNeedsTheOnlineStoreArea) {
  open_shop();
  // The user is made a cashier and the business is given another owner, so access rests on the
  // cashier role alone and not on ownership.
  put_row("business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", user_}, {"role", "cashier"}});
  put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"owner_id", "someone-else"}});
  const std::string refusal = "Your role does not have access to the online store.";
  EXPECT_TRUE(cmd_local_shop_set(handle_, app_, args({Json(true)})).error().starts_with(refusal));
  EXPECT_TRUE(set_domain(Json("shop.reef.test")).error().starts_with(refusal));
  // The role is checked before anything happens: after both refusals the switch has no stored
  // value and the tunnel service has received no request.
  EXPECT_EQ(meta(local_shop_on_key("b1")), "<none>");
  EXPECT_TRUE(tunnel_.bodies().empty());
  // Reading the status stays open to a role that may not publish.
  EXPECT_TRUE(cmd_local_shop_status(handle_, app_, args({})).has_value());
}

TEST_F(ShopControlTest, DomainIsNormalisedRefusedOrCleared) {
  open_shop();
  struct Case {
    std::optional<Json> given;
    std::string stored;  // "" clears it
  };
  // Outer spaces and trailing dots go and letters become lower case, so "  Shop.Reef-Mart.TEST. "
  // is kept as "shop.reef-mart.test". What is empty after that clears the domain: "..." loses its
  // dots and counts the same as an absent argument.
  const std::vector<Case> kept = {
      {Json("  Shop.Reef-Mart.TEST. "), "shop.reef-mart.test"},
      {std::nullopt, ""},
      {Json(""), ""},
      {Json("   "), ""},
      {Json("..."), ""},
  };
  for (const auto& c : kept) {
    SCOPED_TRACE(c.given ? c.given->dump() : "absent");
    auto r = set_domain(c.given);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(meta(local_shop_domain_key("b1")), c.stored);
    // A cleared domain is stored as empty text but travels as null, both in the request to the
    // service and in the command's answer.
    const Json sent = tunnel_.bodies("domain").back();
    EXPECT_EQ(sent["domain"], c.stored.empty() ? Json(nullptr) : Json(c.stored));
    EXPECT_EQ(sent["key"], tunnel_.last_registration()->at("key"));
    EXPECT_EQ(Json::parse(*r)["domain"], c.stored.empty() ? Json(nullptr) : Json(c.stored));
  }
  // Counted before the bad names are tried, so the comparison after the loop shows that they were
  // refused locally, without asking the service.
  const auto asked = tunnel_.bodies("domain").size();
  // One example for each kind of refusal: no dot, a path, a port, an underscore and an inner
  // space. Unlike outer spaces, an inner one is not trimmed away.
  for (const std::string bad : {"localhost", "shop.reef.test/x", "shop.reef.test:443", "my_shop.test", "shop reef.test"}) {
    EXPECT_EQ(set_domain(Json(bad)).error(), kNotADomain) << bad;
  }
  EXPECT_EQ(tunnel_.bodies("domain").size(), asked);
  // Kept only once the service took it.
  set_meta(local_shop_domain_key("b1"), "old.reef.test");
  // The service's own error text must come back to the caller unchanged, and the earlier domain
  // must survive the refusal.
  tunnel_.script("domain", FakeReply{409, Json{{"error", "That domain belongs to another shop."}}});
  EXPECT_EQ(set_domain(Json("new.reef.test")).error(), "That domain belongs to another shop.");
  EXPECT_EQ(meta(local_shop_domain_key("b1")), "old.reef.test");
}

// Stands a local HTTP server in for the DNS resolver, pointed to by an environment variable. The
// handler runs on the server's side while the test changes the answer, so both take the mutex.
class DomainCheckTest : public ShopControlTest {
 protected:
  void SetUp() override {
    ShopControlTest::SetUp();
    // Each query is recorded as name, type and accept header joined by spaces, the form the test
    // compares with, and is answered with whatever text was set last.
    resolver_.server().Get("/dns-query", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      asked_.push_back(req.get_param_value("name") + " " + req.get_param_value("type") + " " +
                       req.get_header_value("accept"));
      res.set_content(answer_, "application/dns-json");
    });
    resolver_.start();
    resolver_env_.emplace("RADIDEV_DNS_RESOLVER_URL", resolver_.url().c_str());
  }
  void answer(std::string body) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(body);
  }
  // For checks that must succeed. The tests call the command directly where they expect an error.
  Json check() {
    auto r = cmd_local_shop_check_domain(handle_, app_, args({}));
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? Json::parse(*r) : Json();
  }

  LocalHttpServer resolver_;
  // Optional because the resolver's address is filled in by SetUp, after the server has started.
  std::optional<ScopedEnv> resolver_env_;
  std::mutex mutex_;
  std::vector<std::string> asked_;
  std::string answer_ = "{}";
};

TEST_F(DomainCheckTest, ReadsTheCnameTheResolverGives) {
  open_shop();
  // With no domain stored there is nothing to look up, and the command says to add one first.
  EXPECT_EQ(cmd_local_shop_check_domain(handle_, app_, args({})).error(), kAddDomainFirst);
  set_meta(local_shop_domain_key("b1"), "shop.reef.test");
  const std::string not_yet = "The record has not reached the internet yet. It can take a few minutes to an hour.";
  struct Case {
    std::string answer;
    Json cname;
    std::string message;
  };
  // Only an entry of type 5, the DNS number for CNAME, counts. Address entries of types 1 and 28
  // give a null cname, and in the last case the type 1 entry in front is passed over. Names are
  // compared in lower case without the closing dot, so "SHOPS.Radidev.test." matches the target.
  const std::vector<Case> cases = {
      {R"({"Status":0})", nullptr, not_yet},
      {R"({"Answer":[]})", nullptr, not_yet},
      {R"({"Answer":[{"type":1,"data":"203.0.113.9"},{"type":28,"data":"::1"}]})", nullptr, not_yet},
      {R"({"Answer":[{"type":5,"data":"Other.Host.TEST."}]})", "other.host.test",
       "shop.reef.test points to other.host.test, not shops.radidev.test. Change the record, then check again."},
      // Without a registration no certificate is asked for.
      {R"({"Answer":[{"type":1,"data":"x"},{"type":5,"data":"SHOPS.Radidev.test."}]})", kCnameTarget,
       "The record is in place. The security certificate follows within minutes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    answer(c.answer);
    // The whole answer is compared, so pointsHere must be true for the matching name alone: a
    // missing record and a record pointing elsewhere both give false, with different messages.
    const Json got = check();
    EXPECT_EQ(got, (Json{{"domain", "shop.reef.test"}, {"cname", c.cname}, {"pointsHere", c.cname == Json(kCnameTarget)},
                         {"message", c.message}}));
  }
  EXPECT_TRUE(tunnel_.bodies().empty());
  EXPECT_EQ(asked_.back(), "shop.reef.test CNAME application/dns-json");
  // Registered: the certificate's state decides the message.
  ASSERT_TRUE(local_shop_site(*app_, "b1", shop_->limits.service_timeout).has_value());
  // Being registered is not enough for the "live" message. The same record reads as waiting for
  // its certificate until the service reports the certificate as active.
  EXPECT_EQ(check()["message"], "The record is in place. The security certificate follows within minutes.");
  tunnel_.set_ssl("active");
  EXPECT_EQ(check()["message"], "The record is in place and shop.reef.test is live.");
  // The status request names the shop by its registration key alone; the domain is not sent with
  // it.
  EXPECT_EQ(tunnel_.bodies("status").back(), (Json{{"action", "status"}, {"key", tunnel_.last_registration()->at("key")}}));
  // An unreadable answer is an error, not "the record has not arrived yet", which would tell the
  // owner to wait for nothing.
  answer("not json");
  EXPECT_FALSE(cmd_local_shop_check_domain(handle_, app_, args({})).has_value());
  // Covers the fixture's resolver address for the rest of the test. A resolver that can't be
  // reached has a message of its own, apart from a missing record.
  ScopedEnv nowhere{"RADIDEV_DNS_RESOLVER_URL", FakeCloud::closed_port_url().c_str()};
  EXPECT_EQ(cmd_local_shop_check_domain(handle_, app_, args({})).error(), kDnsUnreachable);
}

class ShopSignInTest : public PublishTest {
 protected:
  // A JSON string is sent as its bare characters and anything else is serialised, which is how a
  // test sends a body that isn't JSON. Extra headers must bring their own line endings.
  WireAnswer send_code(const Json& body, std::string_view headers = "") {
    return request("POST", "/functions/v1/retail-send-email-otp", "Content-Type: application/json\r\n" + std::string(headers),
                   body.is_string() ? body.get<std::string>() : dump_json(body));
  }
  // A send whose answer is read later.
  std::unique_ptr<ShopClient> send_code_unanswered(const Json& body) {
    // The plain helper returns only with the answer, which would block a test that holds the
    // service. This one hands back the open connection, and the caller must keep it until the
    // answer is read.
    auto client = std::make_unique<ShopClient>(port_);
    const std::string text = dump_json(body);
    client->send("POST /functions/v1/retail-send-email-otp HTTP/1.1\r\nContent-Type: application/json\r\n"
                 "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text);
    return client;
  }
  WireAnswer verify(const Json& body) {
    return request("POST", "/functions/v1/retail-verify-email-otp", "Content-Type: application/json\r\n", dump_json(body));
  }
  std::string error_of(const WireAnswer& a) { return a.json().value("error", std::string("<none>")); }
  // The codes kept in the store, of any address.
  std::int64_t kept_codes() {
    // A failed query gives -1, which no expected count can equal.
    auto r = read_db(*app_->store);
    auto n = r->query_int("SELECT count(*) FROM meta WHERE key LIKE 'shop_code:%'");
    EXPECT_TRUE(n.has_value());
    return n.value_or(-1);
  }

  // Time stands still until a test advances it, so the waits and windows below are exact. The
  // clock is declared before the object that installs it and therefore outlives it.
  ManualClock clock_{TimePoint(std::chrono::seconds(1'900'000'000))};
  ScopedClock use_{clock_};
};

TEST_F(ShopSignInTest, SendsTheCodeThroughTheTunnelService) {
  serve();
  // No business open: closed, whatever the name.
  for (const std::string name : {"retail-send-email-otp", "retail-verify-nothing"}) {
    // The request has an empty header block and one of the names is unknown, yet both get 503: the
    // closed shop is checked before the name or the content type.
    const WireAnswer closed = request("POST", "/functions/v1/" + name, "", "{}");
    EXPECT_EQ(closed.status, "503 Service Unavailable");
    EXPECT_EQ(error_of(closed), "This shop is closed right now.");
  }
  open_shop({{"store_theme", {{"accentColor", "#0a7"}}}});
  // A missing address, a number, a body that isn't JSON and a text without an @ all get the same
  // answer, and none of them may lead to an e-mail.
  for (const Json& bad : {Json::object(), Json{{"email", 5}}, Json("not json"), Json{{"email", "nobody"}}}) {
    const WireAnswer a = send_code(bad);
    EXPECT_EQ(a.status, "400 Bad Request") << bad;
    EXPECT_EQ(error_of(a), "Please enter your email") << bad;
  }
  const WireAnswer sent = send_code({{"email", " Mariyam@Reef.TEST "}});
  ASSERT_EQ(sent.status, "200 OK") << sent.body;
  EXPECT_EQ(sent.json(), (Json{{"success", true}, {"message", "OTP sent successfully"}}));
  // What the service receives: the address trimmed and in lower case, the accent colour from the
  // shop's theme, the registration key and a code of six characters.
  const Json mail = tunnel_.bodies("send-code").at(0);
  EXPECT_EQ(mail["key"], tunnel_.last_registration()->at("key"));
  EXPECT_EQ(mail["email"], "mariyam@reef.test");
  EXPECT_EQ(mail["accent"], "#0a7");
  EXPECT_EQ(mail["code"].get<std::string>().size(), 6u);
  // A second code within 40 s of one sent is refused; one the service refused to send holds
  // nothing back.
  const WireAnswer again = send_code({{"email", "mariyam@reef.test"}});
  EXPECT_EQ(again.status, "400 Bad Request");
  EXPECT_TRUE(error_of(again).starts_with("A code was just sent.")) << again.body;
  // The service's 422 reaches the shopper as a 502, with the service's own words as the error.
  tunnel_.script("send-code", FakeReply{422, Json{{"error", "That address takes no mail."}}});
  const WireAnswer refused = send_code({{"email", "ali@reef.test"}});
  EXPECT_EQ(refused.status, "502 Bad Gateway");
  EXPECT_EQ(error_of(refused), "That address takes no mail.");
  // Ends the scripted refusal. The clock has not moved since, so the 200 for the same address
  // shows that the refused e-mail started no 40-second wait.
  tunnel_.script("send-code", std::nullopt);
  EXPECT_EQ(send_code({{"email", "ali@reef.test"}}).status, "200 OK");
  // Unknown names under the two prefixes.
  for (const std::string name : {"retail-send-email-otp2", "retail-verify-sms"}) {
    // The same kind of unknown name that got 503 without a business now gets 400, because the shop
    // is open.
    const WireAnswer a = request("POST", "/functions/v1/" + name, "", "{}");
    EXPECT_EQ(a.status, "400 Bad Request");
    EXPECT_EQ(error_of(a), "Sign in with your email.");
  }
}

TEST_F(ShopSignInTest, ASlowTunnelServiceLeavesTheAnswersToOthers) {
  ShopServerOptions options = patient_shop_options();
  // With two answer slots and two service calls, sends that occupied answer slots would fill both
  // as soon as the service held them, and the file and catalogue requests below would never be
  // answered.
  options.max_running = 2;
  options.max_service_calls = 2;
  serve(options);
  open_shop();
  put_row("cloud_products", {{"id", "tea"}, {"business_id", "b1"}, {"name", "Tea"}, {"slug", "tea"}, {"price", 10}, {"stock", 5}});
  // Registered before the service slows down.
  ASSERT_TRUE(local_shop_site(*app_, "b1", shop_->limits.service_timeout).has_value());
  tunnel_.hold("send-code");
  // More sends than answer slots, each waiting on the service as a slow hosted one would.
  constexpr int kSends = 5;
  std::vector<std::unique_ptr<ShopClient>> sends;
  for (int i = 0; i < kSends; ++i) {
    sends.push_back(std::make_unique<ShopClient>(port_));
    const std::string body = dump_json(Json{{"email", "p" + std::to_string(i) + "@reef.test"}});
    sends.back()->send("POST /functions/v1/retail-send-email-otp HTTP/1.1\r\nContent-Type: application/json\r\n"
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  // Two is the most the service may be given at once. The other three sends are accepted but wait
  // their turn inside the shop.
  ASSERT_TRUE(tunnel_.wait_held(2));
  // Meanwhile a file and the catalogue are answered, and the sends wait in slots of their own.
  ShopClient file(port_);
  file.send("GET /assets/a.js HTTP/1.1\r\n\r\n");
  EXPECT_EQ(file.answer().status, "200 OK");
  ShopClient catalog(port_);
  catalog.send("GET /functions/v1/retail-storefront-api/x/y/catalog HTTP/1.1\r\n\r\n");
  const WireAnswer listed = catalog.answer();
  EXPECT_EQ(listed.status, "200 OK");
  EXPECT_NE(listed.body.find("\"Tea\""), std::string::npos) << listed.body;
  // Still two held after the file and the catalogue were answered, so those answers came while the
  // service was full and not because it had let go.
  EXPECT_EQ(tunnel_.held(), 2u);
  tunnel_.release();
  for (auto& s : sends) EXPECT_EQ(s->answer().status, "200 OK");
  // Each of the five sends reached the service exactly once, including the three that had to wait.
  EXPECT_EQ(tunnel_.bodies("send-code").size(), static_cast<std::size_t>(kSends));
}

// Code e-mails beyond what the tunnel service takes at once wait in a short queue, each for fifteen
// seconds at most: one more than the queue holds is told at once that the shop is busy, and those
// that waited their time are told then, while the service still holds the two it has.
TEST_F(ShopSignInTest, CodeEmailsWaitForTheTunnelServiceAWhileAtMost) {
  ShopServerOptions options = patient_shop_options();
  // Two calls and two waiting places take four sends, so of the five made below one finds no
  // place.
  options.max_service_calls = 2;
  options.max_service_waiting = 2;
  options.service_wait_limit = 15s;
  serve(options);
  open_shop();
  // Registered before the service slows down.
  ASSERT_TRUE(local_shop_site(*app_, "b1", shop_->limits.service_timeout).has_value());
  tunnel_.hold("send-code");
  const auto ask = [&](int i) {
    auto client = std::make_unique<ShopClient>(port_);
    const std::string body = dump_json(Json{{"email", fmt::format("p{}@reef.test", i)}});
    client->send("POST /functions/v1/retail-send-email-otp HTTP/1.1\r\nContent-Type: application/json\r\n"
                 "X-Forwarded-For: 198.51.100." + std::to_string(i + 1) + "\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n" + body);
    return client;
  };
  std::vector<std::unique_ptr<ShopClient>> sending;
  for (int i = 0; i < 2; ++i) sending.push_back(ask(i));
  // The first two must be at the service before more are sent. Otherwise a later send could take a
  // service place and one of these could be the one turned away.
  ASSERT_TRUE(tunnel_.wait_held(2));
  // Three more: two wait, one is told at once.
  std::vector<std::unique_ptr<ShopClient>> more;
  for (int i = 2; i < 5; ++i) more.push_back(ask(i));
  // The three sends travel on separate connections and may arrive in any order, so this looks for
  // whichever has an answer to read. The deadline uses the real steady clock, because the manual
  // one does not move by itself.
  const auto busy_now = [&]() -> std::optional<std::size_t> {
    const auto deadline = std::chrono::steady_clock::now() + kShopHangLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      for (std::size_t i = 0; i < more.size(); ++i) {
        if (more[i] && !more[i]->quiet_for(5ms)) return i;
      }
    }
    return std::nullopt;
  };
  const auto told = busy_now();
  ASSERT_TRUE(told.has_value());
  const auto expect_busy = [&](ShopClient& c) {
    const WireAnswer a = c.answer();
    EXPECT_EQ(a.status, "503 Service Unavailable");
    EXPECT_EQ(error_of(a), kShopBusy);
  };
  expect_busy(*more[*told]);
  // Leaves only the two queued clients in the list, so the checks below apply to them alone.
  more.erase(more.begin() + static_cast<std::ptrdiff_t>(*told));
  clock_.advance(14s);
  for (auto& m : more) EXPECT_TRUE(m->quiet_for(300ms));
  // 14 s is inside the 15 s limit and everyone keeps waiting; this brings the wait to 15.001 s,
  // just past it. The two sends already at the service are not cut off by the same limit.
  clock_.advance(1s + 1ms);
  for (auto& m : more) expect_busy(*m);
  // The two the service holds are answered when it lets them go, and only theirs were mailed.
  tunnel_.release();
  for (auto& s : sending) EXPECT_EQ(s->answer().status, "200 OK");
  EXPECT_EQ(tunnel_.bodies("send-code").size(), 2u);
  // The queue is empty again: a send now goes straight to the service.
  EXPECT_EQ(send_code({{"email", "later@reef.test"}}).status, "200 OK");
}

TEST_F(ShopSignInTest, OneSixtyFourBitNetworkSharesItsLimits) {
  serve();
  open_shop();
  put_row("cloud_products", {{"id", "tea"}, {"business_id", "b1"}, {"name", "Tea"}, {"slug", "tea"}, {"price", 10}, {"stock", 100}});
  put_row("cloud_webshop_orders", {{"id", "o12"}, {"business_id", "b1"}, {"order_number", "W-12"}, {"status", "pending"},
                                   {"customer_name", "A"}, {"customer_phone", "+960 777-1234"}, {"total", 20},
                                   {"items", Json::array()}, {"delivery_method", "pickup"},
                                   {"created_at", "2025-01-02T10:00:00.000+00:00"}});
  // Gives every e-mail a new address. A repeated one would be refused by the 40-second wait with a
  // 400 before the limit per visitor was reached.
  int mails = 0;
  struct Limit {
    const char* what;
    std::size_t per_client;
    // Makes one request as the visitor with the given forwarded address. It must succeed until
    // that visitor's limit is used up, so each request has to be valid in itself.
    std::function<WireAnswer(const std::string& forwarded)> ask;
  };
  const Limit limits[] = {
      {"order pages", 30,
       [&](const std::string& f) {
         return request("GET", "/functions/v1/retail-storefront-api/x/y/orders/W-12?phone=7771234",
                        "X-Forwarded-For: " + f + "\r\n");
       }},
      {"code e-mails", 10,
       [&](const std::string& f) {
         return send_code({{"email", fmt::format("m{}@reef.test", mails++)}}, "X-Forwarded-For: " + f + "\r\n");
       }},
      {"order attempts", 10,
       [&, orders = 0](const std::string& f) mutable {
         // Each for another name: the same order asked again is answered with the one placed.
         const Json basket = {{"customer_name", fmt::format("M{}", orders++)}, {"customer_phone", "+960 7654321"},
                              {"items", Json::array({{{"productId", "tea"}, {"quantity", 1}}})}};
         // Each of the two visitors places ten orders and each neighbour one, 22 in all, which
         // stays under the thirty the shop takes in its order window.
         return api_post({{"action", "create-order"}, {"payload", basket}}, "X-Forwarded-For: " + f + "\r\n");
       }},
  };
  for (const auto& limit : limits) {
    SCOPED_TRACE(limit.what);
    // Each address of one /64, in its several spellings, is the same visitor.
    for (std::size_t i = 0; i < limit.per_client; ++i) {
      // Even and odd turns use different spellings: i = 1 gives "2001:DB8:1:2:0:0:0:2" and i = 2
      // gives "2001:db8:1:2::3". The first four groups agree, so all of them draw on one count.
      const std::string address =
          i % 2 ? fmt::format("2001:DB8:1:2:0:0:0:{:X}", i + 1) : fmt::format("2001:db8:1:2::{:x}", i + 1);
      ASSERT_EQ(limit.ask(address).status, "200 OK") << address;
    }
    // Neither address has asked before. They are refused because the count belongs to the first 64
    // bits, whatever the rest of the address says.
    for (const char* same : {"2001:db8:1:2::ffff", "2001:db8:1:2:ffff:ffff:ffff:ffff"}) {
      const WireAnswer a = limit.ask(same);
      EXPECT_EQ(a.status, "429 Too Many Requests") << same;
      EXPECT_EQ(error_of(a), kShopBusy) << same;
    }
    // The fourth group differs, which is still inside the first 64 bits, so this is another
    // visitor with a fresh count.
    EXPECT_EQ(limit.ask("2001:db8:1:3::1").status, "200 OK");
    // An IPv4 visitor is the same whether the address comes mapped into IPv6 or not.
    for (std::size_t i = 0; i < limit.per_client; ++i) ASSERT_EQ(limit.ask("::ffff:198.51.100.7").status, "200 OK") << i;
    // The mapped spelling has used up the limit of the plain address too. For IPv4 the last number
    // matters, so the neighbour ending in 8 is still served.
    EXPECT_EQ(limit.ask("198.51.100.7").status, "429 Too Many Requests");
    EXPECT_EQ(limit.ask("198.51.100.8").status, "200 OK");
  }
}

TEST_F(ShopSignInTest, RegistrationUnobtainableKeepsNoCode) {
  serve();
  open_shop();
  ScopedEnv offline{"RADIDEV_LOCAL_SHOP_API", FakeCloud::closed_port_url().c_str()};
  // The second ask must fail with the same words as the first. Had the first left a code behind,
  // the second would be told to wait for an e-mail that never went.
  for (int ask = 0; ask < 2; ++ask) {
    const WireAnswer a = send_code({{"email", "ali@reef.test"}});
    EXPECT_EQ(a.status, "503 Service Unavailable") << ask;
    EXPECT_EQ(error_of(a), "The code could not be sent: RADIDEV could not be reached. Check the internet.") << ask;
  }
  EXPECT_EQ(kept_codes(), 0);
}

// A shopper who already has a code asks again while the tunnel service is full: told the shop is
// busy, they keep the code they have, and asking once more is not told to wait for a code that
// never went.
TEST_F(ShopSignInTest, ACodeTheShopWasTooBusyToSendIsNotKept) {
  ShopServerOptions options = patient_shop_options();
  // One call and no waiting places: while one e-mail is held at the service, a send for any other
  // address is told at once that the shop is busy.
  options.max_service_calls = 1;
  options.max_service_waiting = 0;
  serve(options);
  open_shop();
  ASSERT_EQ(send_code({{"email", "ali@reef.test"}}).status, "200 OK");
  const std::string first = tunnel_.bodies("send-code").at(0)["code"];
  ASSERT_EQ(kept_codes(), 1);
  // Just past the 40-second wait, so the next ask for this address is turned away by the full
  // service and not by its own earlier code.
  clock_.advance(41s);
  tunnel_.hold("send-code");
  // Another shopper's e-mail takes the only service place. The client is kept so that its answer
  // can be read after the release.
  const auto other = send_code_unanswered({{"email", "hawwa@reef.test"}});
  ASSERT_TRUE(tunnel_.wait_held(1));
  const WireAnswer busy = send_code({{"email", "ali@reef.test"}});
  EXPECT_EQ(busy.status, "503 Service Unavailable");
  EXPECT_EQ(error_of(busy), kShopBusy);
  // The held one is kept as its e-mail goes: a program stopped before the answer still waits
  // before mailing another.
  EXPECT_EQ(kept_codes(), 2);
  tunnel_.release();
  EXPECT_EQ(other->answer().status, "200 OK");
  EXPECT_EQ(kept_codes(), 2);
  // The code mailed before the busy answer still signs in, so the failed ask neither replaced nor
  // removed it.
  const WireAnswer signed_in = verify({{"email", "ali@reef.test"}, {"otp", first}});
  EXPECT_EQ(signed_in.status, "200 OK") << signed_in.body;
  // No time has passed since the busy answer, so success here shows that the ask left no wait
  // behind.
  const WireAnswer asked_again = send_code({{"email", "ali@reef.test"}});
  EXPECT_EQ(asked_again.status, "200 OK") << asked_again.body;
  // Ali's first, Hawwa's and Ali's last. The one answered with busy never reached the service.
  EXPECT_EQ(tunnel_.bodies("send-code").size(), 3u);
}

// Two asks for one address at once: the second waits for the first one's code as it would once
// that is kept, rather than mail a second code that makes the first one dead on arrival. An
// e-mail the shop was too busy to send leaves no such wait behind.
TEST_F(ShopSignInTest, TwoAsksForOneAddressAtOnceMailOneCode) {
  ShopServerOptions options = patient_shop_options();
  options.max_service_calls = 1;
  options.max_service_waiting = 0;
  serve(options);
  open_shop();
  // Registering first means the only thing held at the service below is the e-mail itself.
  ASSERT_TRUE(local_shop_site(*app_, "b1", shop_->limits.service_timeout).has_value());
  tunnel_.hold("send-code");
  const auto first = send_code_unanswered({{"email", "ali@reef.test"}});
  ASSERT_TRUE(tunnel_.wait_held(1));
  // The capital letter makes no difference to the address. The only service place is taken, yet
  // the answer is the 40-second wait and not "busy", so the address is checked before a place is
  // sought.
  const WireAnswer second = send_code({{"email", "Ali@reef.test"}});
  EXPECT_EQ(second.status, "400 Bad Request");
  EXPECT_EQ(error_of(second), "A code was just sent. Wait 40 seconds before asking for another.");
  const WireAnswer busy = send_code({{"email", "hawwa@reef.test"}});
  EXPECT_EQ(busy.status, "503 Service Unavailable");
  EXPECT_EQ(error_of(busy), kShopBusy);
  tunnel_.release();
  EXPECT_EQ(first->answer().status, "200 OK");
  // Asked again without moving the clock: the busy answer above must not have started a wait for
  // this address.
  EXPECT_EQ(send_code({{"email", "hawwa@reef.test"}}).status, "200 OK");
  EXPECT_EQ(tunnel_.bodies("send-code").size(), 2u);
  EXPECT_EQ(kept_codes(), 2);
}

TEST_F(ShopSignInTest, SignsInWithTheMailedCode) {
  serve();
  open_shop();
  LogCapture log;
  // Fixes the code the shop will mail, so the test knows exactly which text to look for in the log
  // and the data directory at the end.
  ScopedShopCodeMaker codes([] { return std::string(kCodeNoStoreHolds); });
  ASSERT_EQ(send_code({{"email", "ali@reef.test"}}).status, "200 OK");
  const std::string code = tunnel_.bodies("send-code").at(0)["code"];
  ASSERT_EQ(code, kCodeNoStoreHolds);
  // Leaving the code out is refused, and the attempt does not use up the code: the next call signs
  // in with it.
  const WireAnswer wrong = verify({{"email", "ali@reef.test"}});
  EXPECT_EQ(wrong.status, "400 Bad Request");
  const WireAnswer ok = verify({{"email", "ali@reef.test"}, {"otp", code}, {"guestName", "Ali"}});
  ASSERT_EQ(ok.status, "200 OK") << ok.body;
  const Json signed_in = ok.json();
  const std::string token = signed_in["sessionToken"];
  // The token is given under both spellings of its name, and the two must agree.
  EXPECT_EQ(signed_in["session_token"], token);
  EXPECT_EQ(signed_in["customer"]["email"], "ali@reef.test");
  bool told = false;
  // Each data:changed event overwrites the result, so the last one decides. It has to name exactly
  // the customers and the orders, in this order.
  for (const auto& [name, payload] : shell_.events()) {
    if (name == "data:changed") told = Json::parse(payload) == Json::array({"cloud_customers", "cloud_webshop_orders"});
  }
  EXPECT_TRUE(told);
  const WireAnswer mine = api_post({{"action", "my-orders"}, {"sessionToken", token}});
  EXPECT_EQ(mine.status, "200 OK") << mine.body;
  // Checked last, once the code has been mailed and used and the token has opened a session, so
  // every step that could have written either of them down has run.
  for (const std::string& secret : {code, token}) expect_secret_nowhere(secret, log, data_.path());
}

TEST_F(ShopSignInTest, CodeMailsAreLimitedPerAddressAndPerClient) {
  serve();
  open_shop();
  // One address: five codes, 41 s apart; the sixth is refused and nothing more is sent.
  for (int i = 0; i < 5; ++i) {
    // Every send comes from another client, so only the count for the address can fill up. The 41
    // s between them keep clear of the 40-second wait.
    ASSERT_EQ(send_code({{"email", "ali@reef.test"}}, "X-Forwarded-For: 198.51.100." + std::to_string(i) + "\r\n").status,
              "200 OK") << i;
    clock_.advance(41s);
  }
  // Asked 205 s after the first, with all five still inside the window. The capitals do not make
  // it a new address, and a new client does not help.
  const WireAnswer sixth = send_code({{"email", "ALI@reef.test"}}, "X-Forwarded-For: 198.51.100.9\r\n");
  EXPECT_EQ(sixth.status, "429 Too Many Requests");
  EXPECT_EQ(error_of(sixth), kShopBusy);
  EXPECT_EQ(tunnel_.bodies("send-code").size(), 5u);
  // One client: ten codes to ten addresses; the eleventh is refused.
  for (int i = 0; i < 10; ++i) {
    // The other way round: one client and a new address each time, with the clock still, so only
    // the client's count grows.
    ASSERT_EQ(send_code({{"email", "p" + std::to_string(i) + "@reef.test"}}, "X-Forwarded-For: 203.0.113.7\r\n").status,
              "200 OK") << i;
  }
  EXPECT_EQ(send_code({{"email", "p10@reef.test"}}, "X-Forwarded-For: 203.0.113.7\r\n").status, "429 Too Many Requests");
  // Five from the first part and ten from the second. The two refused sends never reached the
  // service.
  EXPECT_EQ(tunnel_.bodies("send-code").size(), 15u);
  // The window passes.
  clock_.advance(601s);
  EXPECT_EQ(send_code({{"email", "p10@reef.test"}}, "X-Forwarded-For: 203.0.113.7\r\n").status, "200 OK");
}

}  // namespace
}  // namespace pos::test
