// The local shop's writes to the tunnel service, cut in every way an answer says nothing of the
// outcome: a registration asked again is the same site, and a code e-mail that may have gone is
// not mailed again by the shopper's retry, while the code it carries works. Counted in the one
// figure of the cloud writes walk.
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "app/dispatch/dispatch.hpp"
#include "tests/app/cloud_write_walks.hpp"
#include "tests/app/local_shop/publish_fixture.hpp"
#include "tests/support/fresh_child.hpp"
#include "tests/support/shifted_clock.hpp"

namespace pos::test {
namespace {

using namespace std::chrono_literals;

// A limit the client meets only with the service holding its request unanswered.
constexpr auto kHeldLimit = 300ms;

LocalShopLimits limits_for(const WalkWay& cut) {
  LocalShopLimits limits = patient_shop_limits();
  if (cut == WalkCut::TimedOut) limits.service_timeout = kHeldLimit;
  return limits;
}

// The domain the walk sets, and the shopper whose code is asked for.
constexpr const char* kWalkedDomain = "shop.reef.test";
constexpr const char* kWalkedShopper = "ali@reef.test";

// A request of the served shop's code e-mail for `email`, as the shopper's page sends it.
std::string walked_code_request(const std::string& email) {
  const std::string body = dump_json(Json{{"email", email}});
  return "POST /functions/v1/retail-send-email-otp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The walk's program killed while the service holds its request, started afresh over the walk's
// data: the fixture's program with its session and open business, its shop's own limits, and
// for the code e-mail its own listener, which the shopper's request reaches.
const FreshChildRole kWalkTunnelRole("walk-tunnel", [](const Json& input) {
  const WalkChildClock at(input);
  auto opened = open_store(input.value("data_dir", std::string()));
  if (!opened) return 2;
  RecordingShell shell;
  Runtime runtime{4};
  AppHandle handle{shell, runtime};
  auto app = std::make_shared<App>();
  app->store = std::shared_ptr<Store>(std::move(*opened));
  app->data_dir = input.value("data_dir", std::string());
  // What the program keeps in the system's credential store: the session, the shop's own keys.
  auto kept = std::make_shared<MemoryCredentialStore>();
  const Json given = input.value("kept", Json::object());
  for (const auto& [user, value] : given.items()) kept->set(user, value.get<std::string>());
  app->cloud = test_client(input.value("cloud_url", std::string()), kept);
  if (const auto session = walk_session_of(input)) set_session(*app->cloud, *session);
  app->sync_link = std::make_shared<ScriptedSync>();
  handle.manage(app);
  if (input.value("business", Json()).is_string()) app->set_business_id(input["business"].get<std::string>());
  auto shop = std::make_shared<LocalShop>(patient_shop_limits());
  handle.place_local_shop(shop);
  const std::string action = input.value("action", std::string());
  const std::chrono::milliseconds limit(input.value("limit_ms", std::int64_t{30000}));
  if (action == "register") {
    (void)local_shop_site(*app, "b1", limit);
  } else if (action == "domain") {
    CommandArgs args;
    args.values.emplace_back(Json(kWalkedDomain));
    (void)cmd_local_shop_set_domain(handle, app, args);
  } else if (action == "send-code") {
    ShopServerOptions options = patient_shop_options();
    options.port = 0;
    std::jthread server([&handle, options](std::stop_token stop) { serve_local_shop(handle, options, stop); });
    if (!eventually([&] { return shop->serving.get(); }, kShopHangLimit)) return 3;
    ShopClient client(shop->port.load());
    client.send(walked_code_request(kWalkedShopper));
    (void)client.answer();
  } else {
    return 4;
  }
  runtime.drain();
  return 0;
});

class TunnelServiceRetry : public PublishTest {
 public:
  explicit TunnelServiceRetry(WalkWay way) : way_(std::move(way)) { shop_ = std::make_shared<LocalShop>(limits_for(way_)); }

  void a_registration_asked_again_is_the_same_site();
  void a_code_email_that_may_have_gone_is_not_mailed_again_by_the_retry();
  void a_domain_set_again_is_the_one_domain();

 protected:
  WalkWay way_;
  std::optional<ShiftedClock> later_;
  std::optional<ScopedClock> use_later_;
  static constexpr const char* kTunnelPath = "/functions/v1/local-shop-tunnel";

  // Cuts the next request of `action`; for a time-out the service holds it until the client gave
  // up, then does it.
  void cut_next(const std::string& action) {
    if (way_ == WalkCut::TimedOut) {
      tunnel_.hold(action);
    } else {
      cut_answer_in_way(cloud_, way_, kTunnelPath, {}, 0);
    }
  }
  // The cut attempt: killed, `action` is asked by a program of its own started afresh (the
  // "walk-tunnel" role below: its own store connection and, when the shop serves, its own
  // listener) killed while the service holds its request, and nothing of its answer is known here.
  template <typename Attempt>
  auto attempt_cut(std::string_view action, Attempt attempt) -> std::optional<decltype(attempt())> {
    if (way_ != WalkCut::Killed) return attempt();
    const bool serving = server_.joinable();
    const auto business = app_->business_id();
    Json kept = Json::object();
    for (const auto& [user, value] : credentials_->entries()) kept[user] = value;
    const bool reached = run_killed_while_withheld(cloud_, "walk-tunnel",
                                                   {{"data_dir", data_.path().string()},
                                                    {"kept", kept},
                                                    {"cloud_url", cloud_.url()},
                                                    {"session", walk_session_input(app_->cloud->session.get())},
                                                    {"business", business ? Json(*business) : Json()},
                                                    {"now", walk_clock_input()},
                                                    {"limit_ms", cut_limit().count()},
                                                    {"action", action}});
    EXPECT_TRUE(reached) << "the cut request was never sent";
    // Started again: what the shop held in memory is gone.
    if (serving) {
      stop_serving();
      shop_ = std::make_shared<LocalShop>(limits_for(way_));
      handle_.place_local_shop(shop_);
      serve();
    }
    return std::nullopt;
  }
  // What follows the cut attempt: the held request let go and done, the program started again.
  void after_cut() {
    if (way_ == WalkCut::TimedOut) {
      tunnel_.release();
      ASSERT_TRUE(eventually([&] { return tunnel_.held() == 0; }, kShopHangLimit));
    }
    EXPECT_EQ(cloud_.faults_waiting(), 0u) << "the cut request was never sent";
    cloud_.clear_faults();
    // The retry long after the cut, in the waited way.
    if (way_ == WalkCut::Waited) {
      later_.emplace(clock().now() + kWalkWait);
      use_later_.emplace(*later_);
    }
    if (way_ == WalkCut::Restarted || way_ == WalkCut::Killed) {
      auto reopened = open_store(data_.path());
      ASSERT_TRUE(reopened.has_value()) << reopened.error().text;
      app_->store = std::shared_ptr<Store>(std::move(*reopened));
    }
  }
  bool before_the_write() const { return walk_way_before_the_write(way_, kTunnelPath); }
  // Refused by the service: nothing was done, and the retry is a new try.
  bool refused() const {
    return way_ == WalkCut::Answered && way_.answer.status == AnswerStatus::Refused;
  }
  std::chrono::milliseconds cut_limit() const {
    return way_ == WalkCut::TimedOut ? std::chrono::milliseconds(kHeldLimit) : patient_shop_limits().service_timeout;
  }

  WireAnswer send_code(const std::string& email) {
    return request("POST", "/functions/v1/retail-send-email-otp", "Content-Type: application/json\r\n",
                   dump_json(Json{{"email", email}}));
  }
  WireAnswer verify(const std::string& email, const std::string& code) {
    return request("POST", "/functions/v1/retail-verify-email-otp", "Content-Type: application/json\r\n",
                   dump_json(Json{{"email", email}, {"otp", code}}));
  }
};

// A text that is not the system's: a gateway's page, a function's inner error.
void expect_own_text(const std::string& sentence) {
  for (const char* foreign : {"<html", "Gateway", "Internal error while sending"}) {
    EXPECT_EQ(sentence.find(foreign), std::string::npos) << sentence;
  }
}

void TunnelServiceRetry::a_registration_asked_again_is_the_same_site() {
  open_shop();
  cut_next("register");
  const auto first = attempt_cut("register", [&] { return local_shop_site(*app_, "b1", cut_limit()); });
  after_cut();
  if (first && !*first) {
    expect_own_text(first->error());
    if (!before_the_write()) EXPECT_EQ(first->error(), kShopServiceUnconfirmed);
  }
  auto again = local_shop_site(*app_, "b1", patient_shop_limits().service_timeout);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(tunnel_.sites(), 1);
  EXPECT_EQ(again->key, tunnel_.last_registration()->at("key"));
  // Every ask carried the one request key, and it is let go once the registration is kept.
  const auto asked = tunnel_.bodies("register");
  ASSERT_FALSE(asked.empty());
  for (const auto& body : asked) EXPECT_EQ(body.at("request"), asked.front().at("request"));
  EXPECT_EQ(meta("local_shop:register_request:b1"), "<none>");
}

void TunnelServiceRetry::a_code_email_that_may_have_gone_is_not_mailed_again_by_the_retry() {
  serve();
  open_shop();
  ASSERT_TRUE(local_shop_site(*app_, "b1", patient_shop_limits().service_timeout).has_value());
  cut_next("send-code");
  const auto first = attempt_cut("send-code", [&] { return send_code(kWalkedShopper); });
  after_cut();
  if (first) {
    const std::string first_error = first->json().value("error", std::string());
    expect_own_text(first->body);
    if (!before_the_write()) {
      EXPECT_EQ(first->status, "502 Bad Gateway");
      EXPECT_EQ(first_error, "The code may already have been sent: look in your mailbox before asking for another.");
    }
  }
  const WireAnswer again = send_code("ali@reef.test");
  // Long after, the hold on a code that may have gone is over: the shopper's new ask sends one.
  const bool asked_anew = way_ == WalkCut::Waited;
  if (refused() || asked_anew) {
    // Refused, nothing went: the page's retry sends the code.
    EXPECT_EQ(again.status, "200 OK") << again.body;
  } else {
    // The page's retry at once: held back, never a second e-mail.
    EXPECT_EQ(again.status, "400 Bad Request") << again.body;
    EXPECT_TRUE(again.json().value("error", std::string()).starts_with("A code was just sent.")) << again.body;
  }
  const auto mails = tunnel_.bodies("send-code");
  const std::size_t sent = (before_the_write() && !refused() ? 0 : 1) + (asked_anew ? 1 : 0);
  ASSERT_EQ(mails.size(), sent);
  // The code in the newest e-mail that went signs the shopper in.
  if (sent > 0) {
    const WireAnswer signed_in = verify("ali@reef.test", mails.back().at("code"));
    EXPECT_EQ(signed_in.status, "200 OK") << signed_in.body;
  }
}

// The shop's own domain set, its answer cut: the page's retry sets the same domain on the same
// site, the service holds it once, and this computer keeps it only once the service confirmed it.
void TunnelServiceRetry::a_domain_set_again_is_the_one_domain() {
  open_shop();
  ASSERT_TRUE(local_shop_site(*app_, "b1", patient_shop_limits().service_timeout).has_value());
  const std::string key = tunnel_.last_registration()->at("key");
  cut_next("domain");
  const auto set_domain = [&] {
    CommandArgs args;
    args.values.emplace_back(Json(kWalkedDomain));
    return cmd_local_shop_set_domain(handle_, app_, args);
  };
  const auto first = attempt_cut("domain", set_domain);
  after_cut();
  if (first && !*first) {
    expect_own_text(first->error());
    if (!before_the_write()) {
      EXPECT_EQ(first->error(), kShopServiceUnconfirmed);
    }
    EXPECT_EQ(meta("local_shop:domain:b1"), "<none>");
  }
  const auto again = set_domain();
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(tunnel_.domains_of(key), std::vector<std::string>{"shop.reef.test"});
  EXPECT_EQ(tunnel_.sites(), 1);
  EXPECT_EQ(meta("local_shop:domain:b1"), "shop.reef.test");
  // Every ask named the same site and the same domain.
  for (const auto& body : tunnel_.bodies("domain")) {
    EXPECT_EQ(body.at("key"), key);
    EXPECT_EQ(body.at("domain"), "shop.reef.test");
  }
}

// The failures the running test has met so far.
int tunnel_walk_failures() {
  const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  int failed = 0;
  for (int i = 0; i < result->total_part_count(); ++i) failed += result->GetTestPartResult(i).failed() ? 1 : 0;
  return failed;
}


}  // namespace

void walk_tunnel_writes(WalkCount& count) {
  // The walk's fixture, one for each way and case, run inside the test of the one figure.
  struct Driven final : TunnelServiceRetry {
    using TunnelServiceRetry::TunnelServiceRetry;
    void TestBody() override {}
    void start() { SetUp(); }
    void stop() { TearDown(); }
  };
  using Case = void (TunnelServiceRetry::*)();
  const std::pair<std::string_view, Case> cases[] = {
      {"register", &TunnelServiceRetry::a_registration_asked_again_is_the_same_site},
      {"send-code", &TunnelServiceRetry::a_code_email_that_may_have_gone_is_not_mailed_again_by_the_retry},
      {"domain", &TunnelServiceRetry::a_domain_set_again_is_the_one_domain},
  };
  // Every write the program may ask of the service, from its own list of them: one with no case
  // here is counted and fails.
  std::vector<std::pair<std::string_view, Case>> walked_actions;
  for (const auto& action : kShopServiceActions) {
    if (!action.writes) continue;
    const auto it = std::ranges::find(cases, action.name, &std::pair<std::string_view, Case>::first);
    if (it == std::end(cases)) {
      ADD_FAILURE() << "no walk for the tunnel service's write " << action.name;
      count.walks += walk_ways().size();
      continue;
    }
    walked_actions.push_back(*it);
  }
  for (const auto& way : walk_ways()) {
    for (const auto& [name, walked] : walked_actions) {
      SCOPED_TRACE("the tunnel service's " + std::string(name) + ", " + way.name);
      const int before = tunnel_walk_failures();
      {
        Driven walk(way);
        walk.start();
        if (tunnel_walk_failures() == before) (walk.*walked)();
        walk.stop();
      }
      ++count.walks;
      count.safe += tunnel_walk_failures() == before ? 1 : 0;
    }
  }
}

}  // namespace pos::test
