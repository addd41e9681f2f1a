#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/client/cloud_client.hpp"
#include "tests/support/cloud_test_client.hpp"
#include "tests/support/fake_cloud.hpp"

namespace pos::test {
namespace {

TEST(CloudErrorBody, FirstPresentKeyDecides) {
  const std::string long_body(500, 'x');
  // 299 ASCII characters then "é": the cut keeps the whole two-byte character.
  const std::string multibyte = std::string(299, 'a') + "\xC3\xA9" + "tail";
  const struct {
    std::string body;
    std::string message;
  } cases[] = {
      {R"({"message":"A","error":"B"})", "A"},
      {R"({"error_description":"C","error":"D"})", "C"},
      {R"({"message":null,"error":"E"})", R"({"message":null,"error":"E"})"},
      {R"({"msg":"G"})", "G"},
      {R"({"error":"  spaced  "})", "  spaced  "},
      {R"(["message","A"])", R"(["message","A"])"},
      {"plain text", "plain text"},
      {long_body, std::string(300, 'x')},
      {multibyte, std::string(299, 'a') + "\xC3\xA9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cloud_error_body(409, c.body), "409: " + c.message) << c.body;
}

TEST(CloudErrorText, MessagesAndStatusPrefix) {
  EXPECT_EQ(cloud_error_message(CloudError::unreachable()), "The cloud could not be reached");
  EXPECT_EQ(cloud_error_message(CloudError::session_ended()), "The session has ended; sign in again");
  EXPECT_EQ(cloud_error_message(CloudError::store(store_error("That order is not here."))), "That order is not here.");
  EXPECT_EQ(cloud_error_message(CloudError::other("boom")), "boom");

  const std::pair<std::string, std::string> strips[] = {
      {"404: G", "G"}, {"no prefix here", "no prefix here"}, {"G: H", "H"}, {"400: ", ""}};
  for (const auto& [in, out] : strips) EXPECT_EQ(strip_status_prefix(CloudError::api(in)).text, out) << in;
  EXPECT_EQ(strip_status_prefix(CloudError::other("a: b")).text, "a: b");
}

class CloudSend : public ::testing::Test {
 protected:
  FakeCloud cloud;
  std::string tok = cloud.user_token();
  std::shared_ptr<CloudClient> client = test_client(cloud.url() + "//");
};

TEST_F(CloudSend, RequestCarriesKeyAndBearerOnlyWhenGiven) {
  cloud.on_rpc("echo", [](const FakeRequest&) { return FakeReply{200, Json{{"ok", true}}}; });
  // Without a session the cloud refuses the call; with one it answers.
  EXPECT_EQ(cloud_send_json(cloud_request(*client, "POST", "/rest/v1/rpc/echo")).error(), CloudError::api("JWT expired"));
  ASSERT_TRUE(cloud_send_json(cloud_request(*client, "POST", "/rest/v1/rpc/echo", tok)).has_value());
  auto log = cloud.requests();
  ASSERT_EQ(log.size(), 2u);
  // One slash between base and path, however many the base ended in.
  EXPECT_EQ(log[0].target, "/rest/v1/rpc/echo");
  EXPECT_EQ(log[0].header("apikey"), FakeCloud::anon_key());
  EXPECT_EQ(log[0].header("Authorization"), "");
  EXPECT_EQ(log[1].header("Authorization"), "Bearer " + tok);
  EXPECT_EQ(log[1].header("User-Agent"), "RADIDEV-POS/3.0.2");
  EXPECT_EQ(log[1].header("x-client-info"), "radidev-desktop/3.0.2");
}

TEST_F(CloudSend, SuccessBodiesAndErrorTexts) {
  cloud.on_rpc("empty", [](const FakeRequest&) { return FakeReply{201, Json(nullptr)}; });
  cloud.on_rpc("plain", [](const FakeRequest&) { return FakeReply{200, Json(nullptr), "not json"}; });
  cloud.on_rpc("refuse", [](const FakeRequest&) { return FakeReply{404, Json{{"msg", "G"}}}; });
  cloud.on_rpc("bare", [](const FakeRequest&) { return FakeReply{400, Json(nullptr)}; });

  auto send = [&](const char* name, bool keep_status) {
    auto req = cloud_request(*client, "POST", std::string("/rest/v1/rpc/") + name, tok);
    req.json(Json::object());
    return keep_status ? send_cloud_json(req) : cloud_send_json(req);
  };
  EXPECT_EQ(send("empty", false).value(), Json(nullptr));
  EXPECT_EQ(send("plain", false).value(), Json(nullptr));
  EXPECT_EQ(send("refuse", false).error(), CloudError::api("G"));
  EXPECT_EQ(send("refuse", true).error(), CloudError::api("404: G"));
  EXPECT_EQ(send("bare", false).error(), CloudError::api(""));
  EXPECT_EQ(send("bare", true).error(), CloudError::api("400: "));
}

TEST_F(CloudSend, HeaderThatCannotBeSentFailsAtSendWithoutARequest) {
  auto req = cloud_request(*client, "GET", "/rest/v1/things?select=*", "tok\r\nX-Injected: 1");
  auto r = cloud_send_json(req);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, CloudError::Kind::Other);
  EXPECT_TRUE(cloud.requests().empty());
}

TEST(CloudUnreachable, ClosedPortAndTimeOut) {
  auto closed = test_client(FakeCloud::closed_port_url());
  auto r = cloud_send_json(cloud_request(*closed, "GET", "/rest/v1/x?select=*"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, CloudError::Kind::Unreachable);
  EXPECT_EQ(cloud_error_message(r.error()), "The cloud could not be reached");

  FakeCloud cloud;
  cloud.put_rows("things", {Json{{"id", "1"}}});
  cloud.delay_next("/rest/v1/things", std::chrono::milliseconds(1500));
  auto slow = test_client(cloud.url());
  slow->request_timeout = std::chrono::milliseconds(300);
  auto t = cloud_send_json(cloud_request(*slow, "GET", "/rest/v1/things?select=*"));
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().kind, CloudError::Kind::Unreachable);
}

TEST(CloudUnreachable, AddressThatIsNotAllowedIsOther) {
  auto c = test_client("http://example.com");
  auto r = cloud_send_json(cloud_request(*c, "GET", "/rest/v1/x"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, CloudError::Kind::Other);
}

}  // namespace
}  // namespace pos::test
