// The shop's registration with the tunnel service, the one way of posting to it, and the tunnel
// program run and watched: named and quick tunnels, the program missing, ending or garbling.
#include "tests/app/local_shop/publish_fixture.hpp"

namespace pos::test {
namespace {

using namespace std::chrono_literals;

class TunnelTest : public PublishTest {};

// The slug, hostname and address are the public part and end up in the kept text compared below.
// The token and the key are secrets, worded so that a search through log lines or a process's
// environment can't hit them by chance.
const Registration kKept{"reef-mart", "reef.shops.test", "https://reef.shops.test", "kept-token-secret", "kept-key-secret"};

TEST_F(TunnelTest, KeptRegistrationComesBackWithoutAskingEvenOffline) {
  open_shop();
  // Written straight into the keeping place, so no ask of the service comes before the read under
  // test.
  ASSERT_TRUE(keep_local_shop_site(*app_, "b1", kKept).has_value());
  // The kept text holds the three public members alone. That the token and the key still come back
  // below shows they are kept apart from it.
  EXPECT_EQ(meta(local_shop_registration_key("b1")),
            R"({"slug":"reef-mart","hostname":"reef.shops.test","url":"https://reef.shops.test"})");
  // With the service's address on a closed port an ask could not succeed, so the site that comes
  // back must be the kept one.
  ScopedEnv offline{"RADIDEV_LOCAL_SHOP_API", FakeCloud::closed_port_url().c_str()};
  auto site = local_shop_site(*app_, "b1", shop_->limits.service_timeout);
  ASSERT_TRUE(site.has_value()) << site.error();
  EXPECT_EQ(site->url, kKept.url);
  EXPECT_EQ(site->token, kKept.token);
  EXPECT_EQ(site->key, kKept.key);
  EXPECT_TRUE(tunnel_.bodies().empty());
}

TEST_F(TunnelTest, UnreadableKeptTextIsRegisteredAgainAndOverwritten) {
  open_shop({{"country", "MV"}});
  LogCapture log;
  // Two ways of being unreadable: a text that is no JSON, and a JSON object that lacks the
  // address. Both must lead to a new registration, not to an error or a half-filled site.
  for (const std::string kept : {"not json", R"({"slug":"a","hostname":"b"})"}) {
    SCOPED_TRACE(kept);
    set_meta(local_shop_registration_key("b1"), kept);
    auto site = local_shop_site(*app_, "b1", shop_->limits.service_timeout);
    ASSERT_TRUE(site.has_value()) << site.error();
    // The fake service makes up the registration, so the expected values are taken from what it
    // last gave out. They are copied because the second round registers again.
    const Json given = *tunnel_.last_registration();
    EXPECT_EQ(site->token, given["token"]);
    // Texts are compared here, not parsed values, so the order of the members counts; OrderedJson
    // keeps them as slug, hostname, url.
    EXPECT_EQ(meta(local_shop_registration_key("b1")),
              dump_json(OrderedJson{{"slug", given["slug"]}, {"hostname", given["hostname"]}, {"url", given["url"]}}));
    // Both secrets sit in one credential entry of the business. The test looks for them inside its
    // text and leaves the entry's layout open.
    const auto secrets = credentials_->entries().at(local_shop_secret_entry("b1"));
    EXPECT_NE(secrets.find(given["token"].get<std::string>()), std::string::npos);
    EXPECT_NE(secrets.find(given["key"].get<std::string>()), std::string::npos);
    EXPECT_TRUE(log.contains("local shop registered as " + given["hostname"].get<std::string>()));
  }
  const auto asked = tunnel_.bodies("register");
  // One ask for each of the two unreadable texts, with no second try behind either.
  ASSERT_EQ(asked.size(), 2u);
  Json first = asked[0];
  ASSERT_TRUE(first["request"].is_string());
  // The request key is made for the ask and can't be predicted. Its type is checked, then it is
  // taken out so that the rest can be compared as a whole.
  first.erase("request");
  EXPECT_EQ(first, (Json{{"action", "register"}, {"name", "Reef Mart"}, {"slug", "Reef Mart"}, {"country", "MV"}}));
  // The second site was asked for anew: the first ask's key went with the registration kept.
  EXPECT_NE(asked[1]["request"], asked[0]["request"]);
  // Neither secret is in any log line, nor in any file of the data folder.
  const Json last = *tunnel_.last_registration();
  // The secrets of the second round are looked for, the ones that overwrote the first.
  for (const std::string& secret : {last["token"].get<std::string>(), last["key"].get<std::string>()}) {
    expect_secret_nowhere(secret, log, data_.path());
  }
}

TEST_F(TunnelTest, BusinessWithoutNameSlugOrCountrySendsEmptyTexts) {
  open_shop();
  // The name is a number and the slug and country are absent. Both kinds of gap must turn into
  // empty texts, because the request names all its members whatever the row holds.
  put_row("businesses", {{"id", "b2"}, {"currency", "MVR"}, {"name", 7}});
  ASSERT_TRUE(local_shop_site(*app_, "b2", shop_->limits.service_timeout).has_value());
  Json asked = tunnel_.bodies("register").at(0);
  asked.erase("request");
  EXPECT_EQ(asked, (Json{{"action", "register"}, {"name", ""}, {"slug", ""}, {"country", ""}}));
  // A business with no row on this computer is a different matter: it is refused with a sentence
  // of its own and not registered with empty texts.
  EXPECT_EQ(local_shop_site(*app_, "nowhere", shop_->limits.service_timeout).error(), kShopNotHere);
}

TEST_F(TunnelTest, AnswerThatIsNoRegistrationKeepsNothing) {
  open_shop();
  // A complete registration from which the wrong ones are made by one change each, so that a
  // refusal can be put down to that change.
  const Json whole = {{"slug", "s"}, {"hostname", "h"}, {"url", "https://h"}, {"token", "t"}, {"key", "k"}};
  Json no_token = whole;
  no_token.erase("token");
  Json number_key = whole;
  number_key["key"] = 5;
  // In turn: a missing token, a key that is a number, a bare null, an array one text short, and an
  // object naming "key" twice. The last is given as raw text because a Json object can't hold a
  // member twice; a reader that quietly took one of the two would let it through.
  const std::vector<FakeReply> answers = {
      {200, no_token}, {200, number_key}, {200, nullptr, "null"}, {200, Json::array({"s", "h", "u", "t"})},
      {200, nullptr, R"({"slug":"s","hostname":"h","url":"u","token":"t","key":"k","key":"k2"})"}};
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.raw.value_or(answer.body.dump()));
    tunnel_.script("register", answer);
    EXPECT_EQ(local_shop_site(*app_, "b1", shop_->limits.service_timeout).error(), kShopServiceGarbled);
    // Neither half may stay behind, neither the public text nor the secrets, or a later start
    // could take up a registration that was not whole.
    EXPECT_EQ(meta(local_shop_registration_key("b1")), "<none>");
    EXPECT_FALSE(credentials_->entries().contains(local_shop_secret_entry("b1")));
  }
  // An array of the five texts in order is a registration, and extra members are ignored.
  tunnel_.script("register", FakeReply{200, Json::array({"s", "h", "https://h", "t", "k"})});
  ASSERT_TRUE(local_shop_site(*app_, "b1", shop_->limits.service_timeout).has_value());
}

TEST_F(TunnelTest, ProxyAnswersAndSentences) {
  // An empty `value` means that a failure with `sentence` is expected. A value holding JSON null
  // is a success that carries nothing, so the two must not be mixed up.
  struct Case {
    FakeReply reply;
    std::optional<Json> value;
    std::string sentence;
  };
  // A success whose body can't be read still counts as done and gives null. On a failure the
  // service's own text wins even when empty, so the 500 gives "" and no stock sentence. An error
  // that is a number is no sentence: the 502 falls back to "unreachable", while the 404 page
  // becomes "refused".
  const std::vector<Case> cases = {
      {{204, nullptr}, Json(nullptr), ""},
      {{200, Json{{"ok", 1}}}, Json{{"ok", 1}}, ""},
      {{200, nullptr, "not json"}, Json(nullptr), ""},
      {{500, Json{{"error", ""}}}, std::nullopt, ""},
      {{409, Json{{"error", "Taken"}}}, std::nullopt, "Taken"},
      {{404, nullptr, "<html><body>Not found</body></html>"}, std::nullopt, std::string(kShopServiceRefused)},
      // A read's 5xx without the service's own sentence is no verdict of it.
      {{502, Json{{"error", 3}}}, std::nullopt, std::string(kShopServiceUnreachable)},
      {{504, nullptr, "<html><head><title>504 Gateway Time-out</title></head></html>"}, std::nullopt,
       std::string(kShopServiceUnreachable)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.status);
    tunnel_.script("status", c.reply);
    auto got = proxy_shop_request(Json{{"action", "status"}, {"key", "k"}}, shop_->limits.service_timeout);
    if (c.value) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, *c.value);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.sentence);
    }
  }
  // The shop's key travels in the body. The headers the cloud's own requests use for signing in
  // must stay empty on the way to this service.
  for (const auto& request : cloud_.requests_to("/functions/v1/local-shop-tunnel")) {
    EXPECT_EQ(request.header("apikey"), "");
    EXPECT_EQ(request.header("Authorization"), "");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
  }
  {
    ScopedEnv offline{"RADIDEV_LOCAL_SHOP_API", FakeCloud::closed_port_url().c_str()};
    EXPECT_EQ(proxy_shop_request(Json{{"action", "status"}, {"key", "k"}}, shop_->limits.service_timeout).error(),
              kShopServiceUnreachable);
  }
  // An action the program does not list (or none) is never sent: its outcome could not be read.
  const auto asked = cloud_.requests_to("/functions/v1/local-shop-tunnel").size();
  // No action at all, an action that is not listed, and a body that is not even an object: the
  // three are answered alike, as refused.
  for (const Json& body : {Json::object(), Json{{"action", "rename"}, {"key", "k"}}, Json("status")}) {
    SCOPED_TRACE(body.dump());
    EXPECT_EQ(proxy_shop_request(body, shop_->limits.service_timeout).error(), kShopServiceRefused);
  }
  // Compared with the count taken just before, since the cases above have already sent requests to
  // the same path.
  EXPECT_EQ(cloud_.requests_to("/functions/v1/local-shop-tunnel").size(), asked);
  // Empty, or an address the shop's key must not go to: the built-in address (none in a test build).
  LogCapture log;
  // The second address is plain http to a host elsewhere. Both settings are passed over as if none
  // were made.
  for (const char* v : {"", "http://shops.example.com/functions/v1/local-shop-tunnel"}) {
    ScopedEnv set{"RADIDEV_LOCAL_SHOP_API", v};
    EXPECT_EQ(local_shop_api_base(), built_in_local_shop_api());
  }
  // The address that was turned down must not appear in the log either.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("shops.example.com"), std::string::npos) << line;
}

TEST(TunnelAddress, TakesTheQuickAddressOutOfOneLine) {
  struct Case {
    std::string line;
    std::optional<std::string> address;
  };
  const std::vector<Case> cases = {
      {"2024 INF |  https://calm-sea.quick.test                  |", "https://calm-sea.quick.test"},
      {"INF https://calm-sea.quick.test|rest", "https://calm-sea.quick.test"},
      {"INF https://calm-sea.quick.test\xC2\xA0more", "https://calm-sea.quick.test"},
      {"INF https://calm-sea.quick.test", "https://calm-sea.quick.test"},
      {"INF https://api.other.example/x.quick.testing", std::nullopt},
      {"INF https://api.other.example then https://calm-sea.quick.test", std::nullopt},
      {"INF https:// .quick.test", std::nullopt},
      {"INF http://calm-sea.quick.test", std::nullopt},
      {"no address here", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tunnel_public_url(c.line, kQuickSuffix), c.address) << c.line;
  // Any text ends in an empty suffix, so without this rule an unset suffix would let the first
  // address of any kind through.
  EXPECT_EQ(tunnel_public_url("INF https://calm-sea.quick.test", ""), std::nullopt);
}

TEST_F(TunnelTest, NamedTunnelGoesLiveOnTheRegisteredLineOnly) {
  open_shop();
  ASSERT_TRUE(keep_local_shop_site(*app_, "b1", kKept).has_value());
  install_stand_in({"line INF Starting tunnel", "hold go", "line INF Registered tunnel connection connIndex=0",
                    "line INF Registered tunnel connection connIndex=1", "line https://calm-sea.quick.test", "wait"});
  LogCapture log;
  start_tunnel(handle_);
  EXPECT_EQ(shop_->generation.load(), 1u);
  ASSERT_NE(child(), nullptr);
  const pid_t pid = child()->pid();
  // Time for the "Starting tunnel" line to be read. Without the pause the state could still be
  // "starting" just because nothing had been read yet.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(status().state, "starting");
  const std::string cmdline = started_cmdline(pid, "cloudflared");
  // The arguments are parted by NUL bytes, so the length is given by hand: 12 + 7 + 16 + 4 = 39
  // with their closing NULs. Without it the text would end after the program's name. The token
  // must not be among the arguments.
  EXPECT_EQ(cmdline, std::string("cloudflared\0tunnel\0--no-autoupdate\0run\0", 39));
  // The token goes through the environment instead. The closing NUL in the search makes sure the
  // whole value matches and not just its beginning.
  EXPECT_NE(proc_text(pid, "environ").find(std::string("TUNNEL_TOKEN=") + kKept.token + '\0'), std::string::npos);
  release("go");
  ASSERT_TRUE(reaches("live"));
  EXPECT_EQ(status().url, kKept.url);
  // The lines after the first connection get time to arrive, so a quick address wrongly taken over
  // would show in the next check.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(status().url, kKept.url);
  EXPECT_EQ(status_events(), 2u);  // starting, live
  EXPECT_TRUE(log.contains("local shop online at https://reef.shops.test"));
  // A second start while it runs changes nothing.
  start_tunnel(handle_);
  // The generation counts starts that took place; an unchanged 1 shows that the second call did
  // not begin another run.
  EXPECT_EQ(shop_->generation.load(), 1u);
  EXPECT_EQ(status().state, "live");
  // Stopping ends the program: "off", never the stopped sentence.
  stop_local_shop(handle_);
  EXPECT_EQ(status().state, "off");
  EXPECT_EQ(status().error, std::nullopt);
  EXPECT_TRUE(process_gone(pid));
  // Ending the program also ends its output, which on its own means an error. The pause gives a
  // late notice of that the chance to overwrite "off", which it must not do.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(status().state, "off");
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find(kKept.token), std::string::npos) << line;
    EXPECT_EQ(line.find(kKept.key), std::string::npos) << line;
  }
}

TEST_F(TunnelTest, QuickTunnelWithNoBusinessOpen) {
  // The second line holds an https address of another host. It must be passed over and the reading
  // must go on to the line with the quick address.
  install_stand_in({"line INF Requesting new quick Tunnel", "line INF https://api.other.example/docs",
                    "line INF |  https://calm-sea.quick.test  |", "wait"});
  LogCapture log;
  start_tunnel(handle_);
  ASSERT_NE(child(), nullptr);
  const std::string cmdline = started_cmdline(child()->pid(), "cloudflared");
  const std::string target = "http://127.0.0.1:" + std::to_string(local_shop_port(*shop_));
  // Put together piece by piece because the NULs between the arguments would cut a plain literal
  // short. Here the program is told the local address to serve, and no "run" is among its
  // arguments.
  EXPECT_EQ(cmdline, "cloudflared" + std::string(1, '\0') + "tunnel" + '\0' + "--no-autoupdate" + '\0' + "--url" + '\0' +
                         target + '\0');
  ASSERT_TRUE(reaches("live"));
  EXPECT_EQ(status().url, "https://calm-sea.quick.test");
  // With no business open there is nothing to register, so the quick tunnel is the normal way and
  // no warning belongs in the log.
  EXPECT_FALSE(log.contains("no fixed address"));
  EXPECT_TRUE(tunnel_.bodies().empty());
}

TEST_F(TunnelTest, RegistrationFailingOfflineStartsAQuickTunnelWithAWarning) {
  open_shop();
  ScopedEnv offline{"RADIDEV_LOCAL_SHOP_API", FakeCloud::closed_port_url().c_str()};
  install_stand_in({"line INF https://calm-sea.quick.test", "wait"});
  LogCapture log;
  start_tunnel(handle_);
  ASSERT_TRUE(reaches("live"));
  // The reason in brackets is the registration's failure, so the log tells why the shop has no
  // lasting address although it went online.
  EXPECT_TRUE(log.contains("local shop: no fixed address (RADIDEV could not be reached. Check the internet.); using a quick tunnel"));
}

TEST_F(TunnelTest, MissingProgramIsAnErrorAtOnce) {
  start_tunnel(handle_);
  EXPECT_EQ(status().state, "error");
  EXPECT_EQ(status().error, kTunnelMissing);
  EXPECT_EQ(shop_->generation.load(), 0u);
  EXPECT_EQ(status_events(), 1u);
}

TEST_F(TunnelTest, OutputEndingTakesTheTunnelDown) {
  // The program ending while live, and a line that is not UTF-8 (the program still running).
  for (const std::string last : {"exit", "hex fffe41"}) {
    SCOPED_TRACE(last);
    // The release left by the first round would let the second run straight past its hold, before
    // the test has seen it live.
    std::filesystem::remove(resources_.path() / "end");
    install_stand_in({"line INF https://calm-sea.quick.test", "hold end", last, "wait"});
    start_tunnel(handle_);
    ASSERT_NE(child(), nullptr);
    const pid_t pid = child()->pid();
    ASSERT_TRUE(reaches("live"));
    release("end");
    ASSERT_TRUE(reaches("error"));
    EXPECT_EQ(status().error, kTunnelStopped);
    EXPECT_EQ(child(), nullptr);
    // Waited for, since the process may take a moment to disappear after the error is shown. In
    // the second round it is still running at that point and has to be ended.
    EXPECT_TRUE(eventually([&] { return process_gone(pid); }, kShopHangLimit));
    // Brings the shop back from the error so that the next round starts anew.
    stop_local_shop(handle_);
  }
}

}  // namespace
}  // namespace pos::test
