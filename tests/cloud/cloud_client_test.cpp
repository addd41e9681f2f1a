#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/client/cloud_client.hpp"
#include "tests/support/cloud_test_client.hpp"
#include "tests/support/fake_cloud.hpp"

namespace pos::test {
namespace {

// The service's own words are shown; any other body (a gateway's page, a bare `{}`, plain text)
// is no verdict of the service and never reaches the user.
TEST(CloudErrorBody, OnlyTheServicesOwnWordsAreShown) {
  const std::string unreached(kCloudUnreachable);
  const struct {
    std::string body;
    std::string message;
  } cases[] = {
      {R"({"message":"A","error":"B"})", "A"},
      {R"({"error_description":"C","error":"D"})", "C"},
      {R"({"message":null,"error":"E"})", unreached},
      {R"({"msg":"G"})", "G"},
      {R"({"error":"  spaced  "})", "  spaced  "},
      {R"(["message","A"])", unreached},
      {"plain text", unreached},
      {"<html><head><title>504 Gateway Time-out</title></head><body>nginx</body></html>", unreached},
      {"{}", unreached},
      {std::string(500, 'x'), unreached},
      {"", unreached},
  };
  for (const auto& c : cases) EXPECT_EQ(cloud_error_body(409, c.body), "409: " + c.message) << c.body;
}

// The one decision of what a failed answer means: a write's outcome is unknown unless the answer
// is the service's own verdict on it.
TEST(CloudErrorFromAnswer, AWriteIsRefusedOnlyByTheServicesOwnVerdict) {
  const std::string page = "<html><head><title>504 Gateway Time-out</title></head></html>";
  const std::string own = R"({"code":"P0001","message":"The plan is closed."})";
  enum class Meant { Refused, Unknown, Unreached };
  const struct {
    int status;
    std::string body;
    bool writes;
    AnsweredBy by;
    Meant meant;
    std::string text;  // a refusal's text
  } cases[] = {
      {504, page, true, AnsweredBy::Rest, Meant::Unknown, {}},
      {502, "", true, AnsweredBy::Rest, Meant::Unknown, {}},
      {503, "{}", true, AnsweredBy::Rest, Meant::Unknown, {}},
      {500, "Internal Server Error", true, AnsweredBy::Other, Meant::Unknown, {}},
      // A server function that failed may have sent or stored before it did, whatever it says.
      {500, R"({"error":"mail server down"})", true, AnsweredBy::Function, Meant::Unknown, {}},
      // A procedure's own error: its statement was rolled back.
      {500, own, true, AnsweredBy::Rest, Meant::Refused, "500: The plan is closed."},
      {400, own, true, AnsweredBy::Rest, Meant::Refused, "400: The plan is closed."},
      {422, R"({"error":"No address"})", true, AnsweredBy::Function, Meant::Refused, "422: No address"},
      {413, page, true, AnsweredBy::Rest, Meant::Refused, "413: " + std::string(kCloudUnreachable)},
      // A read changes nothing: a gateway's answer is a cloud out of reach, the service's own
      // words stay its words.
      {504, page, false, AnsweredBy::Rest, Meant::Unreached, {}},
      {503, "{}", false, AnsweredBy::Function, Meant::Unreached, {}},
      {503, R"({"error":"try again later"})", false, AnsweredBy::Function, Meant::Refused, "503: try again later"},
      // A gateway's JSON when its upstream fails is no verdict of the service behind it: for a
      // write its outcome is unknown, for a read the cloud is out of reach, and its sentence is
      // never shown.
      {504, R"({"message":"The upstream server is timing out"})", true, AnsweredBy::Rest, Meant::Unknown, {}},
      {502, R"({"message":"An invalid response was received from the upstream server"})", true, AnsweredBy::Rest,
       Meant::Unknown, {}},
      {503, R"({"message":"failure to get a peer from the ring-balancer"})", true, AnsweredBy::Rest, Meant::Unknown, {}},
      {503, R"({"message":"failure to get a peer from the ring-balancer"})", true, AnsweredBy::Other, Meant::Unknown, {}},
      {504, R"({"message":"The upstream server is timing out"})", true, AnsweredBy::Function, Meant::Unknown, {}},
      {503, R"({"message":"try again later"})", false, AnsweredBy::Function, Meant::Unreached, {}},
      {504, R"({"message":"The upstream server is timing out"})", false, AnsweredBy::Rest, Meant::Unreached, {}},
      // The REST service's error carries its code; the sign-in service's its `msg`.
      {503, R"({"code":"PGRST001","message":"Database client error. Retrying the connection."})", true,
       AnsweredBy::Rest, Meant::Refused, "503: Database client error. Retrying the connection."},
      {503, R"({"code":503,"error_code":"unexpected_failure","msg":"busy"})", true, AnsweredBy::Other,
       Meant::Refused, "503: busy"},
      // A 4xx is the refusal whatever its body.
      {429, R"({"message":"API rate limit exceeded"})", true, AnsweredBy::Rest, Meant::Refused,
       "429: API rate limit exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    const CloudError e = cloud_error_from_answer(c.status, c.body, c.writes, c.by);
    switch (c.meant) {
      case Meant::Refused:
        EXPECT_EQ(e, CloudError::api(c.text));
        EXPECT_FALSE(may_have_landed(e));
        break;
      case Meant::Unknown:
        EXPECT_EQ(e.kind, CloudError::Kind::Other);
        EXPECT_TRUE(e.unconfirmed && may_have_landed(e) && may_land_later(e));
        EXPECT_EQ(cloud_error_message(e), kCloudNotConfirmed);
        break;
      case Meant::Unreached:
        EXPECT_EQ(e.kind, CloudError::Kind::Other);
        EXPECT_FALSE(e.unconfirmed);
        EXPECT_EQ(cloud_error_message(e), kCloudUnreachable);
        break;
    }
  }
  EXPECT_EQ(answered_by("http://127.0.0.1:5/functions/v1/retail-send-invoice"), AnsweredBy::Function);
  EXPECT_EQ(answered_by("http://127.0.0.1:5/rest/v1/rpc/apply_installment_payment"), AnsweredBy::Rest);
  EXPECT_EQ(answered_by("http://127.0.0.1:5/auth/v1/token"), AnsweredBy::Other);
}

// The classes the decision tells apart are the ones the cloud double answers in: for every class,
// at every kind of service, the double's answer is read back as that class. A class added to the
// decision that the double (and with it every walk of the cloud writes) cannot answer in fails
// here.
TEST(CloudErrorFromAnswer, TheDoubleAnswersInEveryClassTheDecisionTellsApart) {
  std::vector<AnswerClass> seen;
  for (const AnswerClass c : kAnswerClasses) {
    EXPECT_EQ(std::ranges::count(kAnswerClasses, c), 1) << answer_class_name(c);
    for (const char* path : {"/rest/v1/cloud_invoices", "/rest/v1/rpc/apply_installment_payment",
                             "/functions/v1/whatsapp-send", "/auth/v1/token"}) {
      for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(answer_class_name(c) + " at " + path);
        const auto a = FakeCloud::classed_answer(c, path, variant);
        EXPECT_EQ(answer_status_class(a.status), c.status);
        EXPECT_EQ(answer_body_form(a.body, answered_by(path)), c.body) << a.body;
        // Whatever the class, the answer is never a success.
        EXPECT_TRUE(a.status < 200 || a.status > 299);
      }
    }
    seen.push_back(c);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(AnswerStatus::kCount) * static_cast<std::size_t>(AnswerBody::kCount));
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
  EXPECT_EQ(send("bare", false).error(), CloudError::api(std::string(kCloudUnreachable)));
  EXPECT_EQ(send("bare", true).error(), CloudError::api("400: " + std::string(kCloudUnreachable)));
}

// Over HTTP: a write the cloud applied and a gateway then answered for fails as a lost answer
// does, before any caller reads the status, and the page stays out of every text.
TEST_F(CloudSend, AGatewaysAnswerAfterTheWriteIsAnUnknownOutcomeNeverThePage) {
  int calls = 0;
  cloud.on_rpc("count", [&](const FakeRequest&) {
    ++calls;
    return FakeReply{200, Json{{"ok", true}}};
  });
  auto req = cloud_request(*client, "POST", "/rest/v1/rpc/count", tok);
  req.json(Json::object());
  cloud.cut_answer("/rest/v1/rpc/count", FakeCloud::AnswerCut::GatewayPage);
  auto sent = req.send();
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(sent.error().unconfirmed);
  EXPECT_EQ(cloud_error_message(sent.error()), kCloudNotConfirmed);

  cloud.cut_answer("/rest/v1/rpc/count", FakeCloud::AnswerCut::GatewayPage);
  auto read = cloud_request(*client, "POST", "/rest/v1/rpc/count", tok);
  read.reading().json(Json::object());
  auto answer = send_cloud_json(read);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(cloud_error_message(answer.error()), kCloudUnreachable);
  EXPECT_EQ(cloud_error_log_text(answer.error()).find("<html"), std::string::npos);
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
