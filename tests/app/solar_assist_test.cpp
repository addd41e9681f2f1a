// The suite's assistant: help with a drawing and a bill's picture from the maker's web app (a
// loopback server in its place), a project's reading and the Ravelund import through server
// functions of FakeCloud, all through the command dispatch.
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/solar/solar_assist.hpp"
#include "tests/app/support_app_fixture.hpp"
#include "tests/support/local_http_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::test {
namespace {

// The web app's assistant routes: what they were sent, and the next answer, as status and raw body.
class AssistWebApp {
 public:
  // Both routes share one handler, so a request to either is recorded in arrival order and gets
  // the same stored answer. The routes are registered before start(), so no request can arrive
  // while a route is still absent. The handler captures this, which ties it to the address of this
  // object.
  AssistWebApp() {
    for (const char* path : {"/api/drawing-assist", "/api/read-bill"}) {
      web_.server().Post(path, [this](const httplib::Request& req, httplib::Response& res) {
        // httplib runs handlers on its own threads while the test thread calls answer() and
        // seen(). One lock over recording and replying keeps a request from pairing the status of
        // one answer with the body of the next.
        std::lock_guard lock(mutex_);
        seen_.push_back(req);
        res.status = status_;
        res.set_content(body_, "application/json");
      });
    }
    web_.start();
  }
  // An answer is not used up by a request: it stands until the next call, so a loop of several
  // posts can be served by one call.
  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  // Hands out a copy made under the lock, so a test can walk the list without holding up the
  // handler.
  std::vector<httplib::Request> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::string url(const std::string& path = "") const { return web_.url(path); }

 private:
  LocalHttpServer web_;
  std::mutex mutex_;
  std::vector<httplib::Request> seen_;
  // Until answer() is called a request gets 200 with an empty object, which counts as a success;
  // the slash test below relies on that.
  int status_ = 200;
  std::string body_ = "{}";
};

class SolarAssistRequest : public ::testing::Test {
 protected:
  // The token and the route are fixed, so a test varies just the base address and the body.
  CloudResult<Json> post(const std::string& base, const Json& body = Json{{"q", 1}}) {
    return post_solar_assist(*client_, "tok-1", base, "/api/read-bill", body);
  }
  FakeCloud cloud_;
  // Built from cloud_.url(), so cloud_ has to stay declared above it: members are initialised in
  // declaration order.
  std::shared_ptr<CloudClient> client_ = test_client(cloud_.url());
  AssistWebApp web_;
};

TEST_F(SolarAssistRequest, OneSlashBeforeThePathAndOnlyTheBearerGoes) {
  for (const std::string slashes : {"", "/", "///"}) {
    ASSERT_TRUE(post(web_.url(slashes), Json::array({1, "two"})).has_value()) << slashes;
  }
  const auto seen = web_.seen();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& req : seen) {
    EXPECT_EQ(req.target, "/api/read-bill");
    EXPECT_EQ(req.get_header_value("Authorization"), "Bearer tok-1");
    EXPECT_EQ(req.get_header_value("Content-Type"), "application/json");
    EXPECT_FALSE(req.has_header("apikey"));
    EXPECT_EQ(Json::parse(req.body), Json::array({1, "two"}));
  }
  // The user's token never goes in the clear or to an address that is not the web app's kind.
  for (const std::string base : {"http://example.test", "ftp://127.0.0.1", "", "https://user@web.test"}) {
    // Plain http is accepted for the loopback server above but refused for example.test. The
    // others fail on the ftp scheme, on an empty base and on a user name inside the address.
    EXPECT_FALSE(post(base).has_value()) << base;
  }
  EXPECT_EQ(web_.seen().size(), 3u);
}

TEST_F(SolarAssistRequest, TheServicesErrorTextWinsWhateverTheStatus) {
  // 413 characters of HTML: 6 for the opening tag, 400 of filler and 7 for the closing tag.
  const std::string page = "<html>" + std::string(400, 'x') + "</html>";
  // A case fills either value or text. The loop looks at value first and dereferences text
  // otherwise, so a case with neither would read an empty optional.
  struct Case {
    int status;
    std::string body;
    std::optional<Json> value;        // a success with this value
    std::optional<std::string> text;  // else a failure with this text
  };
  // Here {} leaves an optional empty, while Json(nullptr) fills it with a JSON null: an empty or
  // unparsable 200 body is a success whose value is null. A text "error" makes a failure even at
  // 200 and even when it is "", whereas null, 5 or an object under that key stays part of the
  // value. At 400, the number 7 under "error" is passed over and "msg" supplies the text.
  const Case cases[] = {
      {200, R"({"error":"The image is unreadable"})", {}, "The image is unreadable"},
      {200, R"({"error":""})", {}, ""},
      {200, R"({"error":null,"total":12})", Json{{"error", nullptr}, {"total", 12}}, {}},
      {200, R"({"error":5})", Json{{"error", 5}}, {}},
      {200, R"({"error":{"why":"x"}})", Json{{"error", {{"why", "x"}}}}, {}},
      {200, "", Json(nullptr), {}},
      {200, "not json", Json(nullptr), {}},
      {201, "[1,2]", Json::array({1, 2}), {}},
      {500, R"({"error":"The assistant is busy"})", {}, "The assistant is busy"},
      {404, R"({"message":"Not found"})", {}, "Not found"},
      {400, R"({"error":7,"msg":"bad"})", {}, "bad"},
      // A gateway's page or an empty body is no answer of the service: never shown.
      {502, page, {}, std::string(kCloudUnreachable)},
      {503, "", {}, std::string(kCloudUnreachable)},
  };
  for (const auto& c : cases) {
    // The answer has to be in place before the post, because the handler replies with whatever is
    // stored when the request arrives.
    web_.answer(c.status, c.body);
    auto r = post(web_.url());
    if (c.value) {
      ASSERT_TRUE(r.has_value()) << c.status << " " << c.body;
      EXPECT_EQ(*r, *c.value) << c.body;
    } else {
      ASSERT_FALSE(r.has_value()) << c.status << " " << c.body;
      EXPECT_EQ(cloud_error_message(r.error()), *c.text) << c.body;
    }
  }
}

TEST_F(SolarAssistRequest, AServiceThatCannotBeReachedIsTheUnreachableCloud) {
  // Loopback http is an address kind the request accepts, so what fails here is the connection.
  // The test counts on nothing listening on port 9.
  auto r = post("http://127.0.0.1:9");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, CloudError::Kind::Unreachable);
}

// Two services stand behind these commands: web_ for the drawing and the bill, and two server
// functions of cloud_ for the project's reading and the Ravelund calls. A test sets the answer on
// the matching one and then looks at what that one received.
class SolarAssistCommands : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    for (const char* name : {"solar-describe-project", "solar-ravelund-import"}) {
      // Both functions record into one list and share one reply, so the bodies are told apart by
      // order alone. Tests that compare by index therefore call a single function up to that
      // point.
      cloud_.on_function(name, [this](const FakeRequest& r) {
        std::lock_guard lock(mutex_);
        function_bodies_.push_back(r.json());
        return function_reply_;
      });
    }
  }
  // As with the web app, the reply stays until it is replaced; the handler returns a copy of it.
  void function_answers(FakeReply reply) {
    std::lock_guard lock(mutex_);
    function_reply_ = std::move(reply);
  }
  std::vector<Json> function_bodies() {
    std::lock_guard lock(mutex_);
    return function_bodies_;
  }
  std::size_t function_calls() const {
    return cloud_.requests_to("/functions/v1/solar-describe-project").size() +
           cloud_.requests_to("/functions/v1/solar-ravelund-import").size();
  }

  AssistWebApp web_;
  // Trailing slashes in the setting still give one "/" before "api".
  std::string base_ = web_.url("//");
  // Depends on the two members above: web_ supplies the address and base_ owns the characters
  // passed here. Being a member, the variable is set when the fixture is constructed, before SetUp
  // runs.
  ScopedEnv web_base_{"RADIDEV_WEB_APP_BASE", base_.c_str()};
  std::mutex mutex_;
  std::vector<Json> function_bodies_;
  FakeReply function_reply_{200, Json::object()};
};

TEST_F(SolarAssistCommands, WebAppRequestsCarryThePageValueAndAnswerUnchanged) {
  // The "error" here is the number 0, not a text, so the answer counts as a success and has to
  // come back with that key still in it.
  web_.answer(200, R"({"shapes":[{"kind":"roof"}],"error":0})");
  const Json answer = Json::parse(R"({"shapes":[{"kind":"roof"}],"error":0})");
  // The drawing's payload is the whole body, whatever its JSON kind.
  const Json payloads[] = {Json{{"panels", 12}}, Json::array({1, {{"x", 2}}}), "just text", nullptr};
  for (const auto& payload : payloads) {
    EXPECT_EQ(ok_json("solar_drawing_assist", {{"payload", payload}}), answer) << payload.dump();
  }
  // The bill's picture travels under an "image" key, unlike the drawing's payload, which is sent
  // without a wrapper.
  EXPECT_EQ(ok_json("solar_read_bill_image", {{"image", "data:image/png;base64,iVBORw0K"}}), answer);
  const auto seen = web_.seen();
  // Four drawings and one bill. The commands run one after another, so seen[i] belongs to
  // payloads[i].
  ASSERT_EQ(seen.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[i].target, "/api/drawing-assist");
    EXPECT_EQ(Json::parse(seen[i].body), payloads[i]);
  }
  EXPECT_EQ(seen[4].target, "/api/read-bill");
  EXPECT_EQ(Json::parse(seen[4].body), (Json{{"image", "data:image/png;base64,iVBORw0K"}}));
  const std::string bearer = seen[4].get_header_value("Authorization");
  // "Bearer " is seven characters long, so a size above 7 means a token really follows. Its value
  // belongs to the fixture's session and is not fixed here.
  EXPECT_TRUE(bearer.starts_with("Bearer ") && bearer.size() > 7) << bearer;
  EXPECT_FALSE(seen[4].has_header("apikey"));

  // The answer rules of the plain request hold through the commands too: a text error at 200
  // fails, an HTML page becomes the unreachable message, and an empty 200 body answers null.
  web_.answer(200, R"({"error":"The image is unreadable"})");
  EXPECT_EQ(error_of("solar_read_bill_image", {{"image", "x"}}), "The image is unreadable");
  web_.answer(500, "<html><body>Internal error</body></html>");
  EXPECT_EQ(error_of("solar_drawing_assist", {{"payload", 1}}), kCloudUnreachable);
  web_.answer(200, "");
  EXPECT_TRUE(ok_json("solar_drawing_assist", {{"payload", 1}}).is_null());
}

TEST_F(SolarAssistCommands, TheDescriptionIsTheAnswersReadingAlone) {
  struct Case {
    FakeReply reply;
    std::optional<Json> value;
    std::optional<std::string> text;
  };
  // An answer without "reading" gives null, and so does an array, even though its element has that
  // key. An empty "error" is no failure here, unlike in the web app's answers, while a filled one
  // wins over a reading sent beside it.
  const Case cases[] = {
      {{200, Json{{"reading", {{"kw", 5}}}, {"other", 1}}}, Json{{"kw", 5}}, {}},
      {{200, Json{{"reading", "a text"}}}, Json("a text"), {}},
      {{200, Json{{"other", 1}}}, Json(nullptr), {}},
      {{200, Json{{"error", ""}}}, Json(nullptr), {}},
      {{200, Json::array({Json{{"reading", 1}}})}, Json(nullptr), {}},
      {{200, Json{{"error", "Prompt too long"}, {"reading", 1}}}, {}, "Prompt too long"},
      {{500, Json{{"error", "busy"}}}, {}, "busy"},
      // A gateway's words for its upstream are no answer of the function: never shown.
      {{502, Json{{"message", "Bad gateway"}}}, {}, std::string(kCloudUnreachable)},
  };
  for (const auto& c : cases) {
    function_answers(c.reply);
    auto r = call("solar_describe_project", {{"prompt", "A 5 kW roof in Male'"}});
    if (c.value) {
      // The message may call r.error() because gtest evaluates what is streamed into an assertion
      // only when that assertion fails.
      ASSERT_TRUE(r.has_value()) << c.reply.body.dump() << ": " << r.error();
      EXPECT_EQ(Json::parse(*r), *c.value) << c.reply.body.dump();
    } else {
      ASSERT_FALSE(r.has_value()) << c.reply.body.dump();
      EXPECT_EQ(r.error(), *c.text);
    }
  }
  // The page passes just the prompt; businessId is added by the command from the open business.
  for (const auto& body : function_bodies()) {
    EXPECT_EQ(body, (Json{{"prompt", "A 5 kW roof in Male'"}, {"businessId", "b1"}}));
  }
}

TEST_F(SolarAssistCommands, RavelundImportSendsATrimmedLinkAndAnswersTheProject) {
  struct Case {
    const char* name;
    Json args;
    Json body;  // what the server function received
  };
  const Case cases[] = {
      {"no link", Json{{"projectId", "p1"}}, Json{{"projectId", "p1"}, {"businessId", "b1"}}},
      {"null link", Json{{"projectId", "p1"}, {"link", nullptr}}, Json{{"projectId", "p1"}, {"businessId", "b1"}}},
      {"blank link", Json{{"projectId", "p1"}, {"link", " \n\t \u00a0"}}, Json{{"projectId", "p1"}, {"businessId", "b1"}}},
      {"padded link", Json{{"projectId", "p1"}, {"link", "  https://ravelund.test/s/Ab3 \r\n"}},
       Json{{"projectId", "p1"}, {"link", "https://ravelund.test/s/Ab3"}, {"businessId", "b1"}}},
  };
  // The reply carries "warnings" beside "project", so the comparison below shows that the project
  // alone is handed on.
  function_answers({200, Json{{"project", {{"id", "p1"}, {"design", {{"kw", 4}}}}}, {"warnings", Json::array()}}});
  for (const auto& c : cases) {
    EXPECT_EQ(ok_json("solar_import_ravelund", c.args), (Json{{"id", "p1"}, {"design", {{"kw", 4}}}})) << c.name;
  }
  const auto bodies = function_bodies();
  // One request per case, checked first because the loop below indexes cases by the position of
  // the body.
  ASSERT_EQ(bodies.size(), std::size(cases));
  for (std::size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(bodies[i], cases[i].body) << cases[i].name;

  // Without "project" the import answers null, while a drawing is the whole answer.
  function_answers({200, Json{{"svg", "<svg/>"}}});
  EXPECT_TRUE(ok_json("solar_import_ravelund", {{"projectId", "p1"}}).is_null());
  const Json drawing = {{"svg", "<svg/>"}, {"project", {{"id", "p1"}}}};
  function_answers({200, drawing});
  EXPECT_EQ(ok_json("solar_ravelund_drawing", {{"projectId", "p1"}, {"slot", "roof-plan"}}), drawing);
  // The drawing goes through the same server function as the import, with the page's "slot" sent
  // as "drawing".
  EXPECT_EQ(function_bodies().back(), (Json{{"projectId", "p1"}, {"drawing", "roof-plan"}, {"businessId", "b1"}}));
  function_answers({404, Json{{"error", "That design link has expired."}}});
  EXPECT_EQ(error_of("solar_import_ravelund", {{"projectId", "p1"}, {"link", "x"}}), "That design link has expired.");
  EXPECT_EQ(error_of("solar_ravelund_drawing", {{"projectId", "p1"}, {"slot", "x"}}), "That design link has expired.");
}

// Both Ravelund calls only read the design: an answer lost on the way is a read that failed, never
// "may already be recorded", and asking again answers it.
TEST_F(SolarAssistCommands, ALostRavelundAnswerIsAFailedReadThatTheRetryAnswers) {
  // Holds both "project" and "svg", so one reply serves the import and the drawing.
  const Json design = {{"project", {{"id", "p1"}}}, {"svg", "<svg/>"}};
  function_answers({200, design});
  const std::pair<const char*, Json> calls[] = {
      {"solar_import_ravelund", Json{{"projectId", "p1"}, {"link", "https://ravelund.test/s/Ab3"}}},
      {"solar_ravelund_drawing", Json{{"projectId", "p1"}, {"slot", "roof-plan"}}},
  };
  for (const auto& [command, args] : calls) {
    SCOPED_TRACE(command);
    // Armed anew for each command: the first call loses its answer after the function has run, and
    // the second gets through.
    cloud_.drop_after_apply("/functions/v1/solar-ravelund-import");
    EXPECT_EQ(error_of(command, args), kCloudUnreachable);
    const Json again = ok_json(command, args);
    // The import answers the project itself and the drawing the whole reply, so the project is
    // taken out of the latter before comparing.
    EXPECT_EQ(std::string(command) == "solar_import_ravelund" ? again : again["project"], design["project"]);
  }
}

TEST_F(SolarAssistCommands, NothingIsSentWithoutABusinessOrOffline) {
  const std::pair<const char*, Json> calls[] = {
      {"solar_drawing_assist", Json{{"payload", Json::object()}}},
      {"solar_read_bill_image", Json{{"image", "x"}}},
      {"solar_describe_project", Json{{"prompt", "x"}}},
      {"solar_import_ravelund", Json{{"projectId", "p1"}, {"link", "x"}}},
      {"solar_ravelund_drawing", Json{{"projectId", "p1"}, {"slot", "x"}}},
  };
  // Both flags are cleared so that a fresh probe cannot find the cloud either and let the commands
  // through.
  sync_->online = false;
  sync_->probe_finds_cloud = false;
  for (const auto& [name, args] : calls) EXPECT_EQ(error_of(name, args), "This needs an internet connection.") << name;
  // No business comes before the connection: the token is not even asked for.
  app_->set_business_id(std::nullopt);
  // Taken after the offline round, so an unchanged count after the next loop shows that the
  // missing business is refused before any probe.
  const int probes = sync_->probes.load();
  for (const auto& [name, args] : calls) EXPECT_EQ(error_of(name, args), "No business is open.") << name;
  EXPECT_EQ(sync_->probes.load(), probes);
  EXPECT_TRUE(web_.seen().empty());
  EXPECT_EQ(function_calls(), 0u);
}

}  // namespace
}  // namespace pos::test
