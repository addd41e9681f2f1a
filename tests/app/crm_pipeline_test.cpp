// The sales pipeline's commands against the cloud double: what each sends (method, path, body,
// headers), what it answers, and what it refuses before anything is sent.
#include <chrono>

#include "core/util/base64.hpp"
#include "core/util/clock.hpp"
#include "tests/support/made_ids.hpp"
#include "tests/app/support_app_fixture.hpp"
#include "tests/support/fake_cloud.hpp"
#include "tests/support/fake_crm.hpp"

namespace pos::test {
namespace {

using std::chrono::sys_days;

// 2024-07-30T09:30:00.250+00:00
TimePoint crm_test_now() {
  // The quarter second is there to be seen in the results: a time written now reads 09:30:00.250,
  // and the cut-offs counted back from it keep the fraction, 2024-06-30T09:30:00.250 for 30 days
  // and 2024-05-01T09:30:00.250 for 90.
  return sys_days{std::chrono::year{2024} / 7 / 30} + std::chrono::hours(9) + std::chrono::minutes(30) +
         std::chrono::milliseconds(250);
}

// Runs commands inside the test's own app against cloud_, then looks at two sides of the result:
// the requests, through sent() and its two variants, and the rows the cloud double holds
// afterwards. Requests pile up over a test, so a check on exact counts or positions needs
// clear_requests() before the command it is about.
class CrmTest : public AppTest {
 protected:
  // The base goes first, as it prepares the cloud double that serve_crm then teaches the
  // pipeline's procedures and files. files_ keeps the record of file calls for the recording
  // tests. The owner role is a starting point; a test that needs another calls member() for b1.
  void SetUp() override {
    AppTest::SetUp();
    files_ = serve_crm(cloud_);
    as_role("owner");
  }

  // Only what the commands sent to the pipeline's tables, procedures and files.
  std::vector<FakeRequest> sent() {
    // The choice is by the start of the path, so a request to a table outside the pipeline would
    // show up here too and upset an exact count. The list is built again on each call, so a test
    // may ask for it repeatedly.
    std::vector<FakeRequest> out;
    for (auto& r : cloud_.requests()) {
      if (r.path.starts_with("/rest/") || r.path.starts_with("/functions/") || r.path.starts_with("/storage/")) {
        out.push_back(std::move(r));
      }
    }
    return out;
  }
  std::vector<std::string> sent_lines() {
    // The path comes without its query, so two pages of one table give two equal lines. Tests use
    // that to count pages; a check on filters has to look at param() or target instead.
    std::vector<std::string> out;
    for (const auto& r : sent()) out.push_back(r.method + " " + r.path);
    return out;
  }
  // What of that wrote: the reads before a write left out.
  std::vector<FakeRequest> sent_writes() {
    std::vector<FakeRequest> out;
    for (auto& r : sent()) {
      if (r.method != "GET") out.push_back(std::move(r));
    }
    return out;
  }
  // Rows are added to those the table already has and replace nothing: links put in half-way
  // through a test are counted together with the ones the commands made.
  void put(const std::string& table, const char* rows) { cloud_.put_rows(table, Json::parse(rows)); }
  // A pipeline p1 of b1 with stages s-open, s-won, s-lost, and p2 of b1 with s-other; b2's p9 with s9.
  void two_pipelines() {
    put("cloud_pipelines", R"([{"id":"p1","business_id":"b1","name":"Sales","position":0,"is_archived":false},
        {"id":"p2","business_id":"b1","name":"Rentals","position":1,"is_archived":true},
        {"id":"p9","business_id":"b2","name":"Theirs","position":0,"is_archived":false}])");
    // s-lost sits at position 5 with nothing at 2 to 4. The gap tells "after the last stage" apart
    // from "number of stages": the next stage on p1 has to get 6, where counting would give 3.
    put("cloud_pipeline_stages", R"([{"id":"s-open","business_id":"b1","pipeline_id":"p1","name":"Lead","kind":"open","position":0},
        {"id":"s-won","business_id":"b1","pipeline_id":"p1","name":"Won","kind":"won","position":1},
        {"id":"s-lost","business_id":"b1","pipeline_id":"p1","name":"Lost","kind":"lost","position":5},
        {"id":"s-other","business_id":"b1","pipeline_id":"p2","name":"Ask","kind":"open","position":0},
        {"id":"s9","business_id":"b2","pipeline_id":"p9","name":"Theirs","kind":"open","position":0}])");
  }

  std::shared_ptr<CrmFiles> files_;
};

TEST_F(CrmTest, OpeningRefusesBeforeAnythingIsSent) {
  // The arguments are well formed, but no deal, pipeline or customer of these ids exists. The
  // answers are still about role and connection, so those checks come before any row is looked up.
  const std::pair<const char*, Json> calls[] = {
      {"pipelines", Json::object()},
      {"crm_overview", Json::object()},
      {"deal", {{"id", "d1"}}},
      {"move_deal", {{"cardId", "d1"}, {"stageId", "s1"}}},
      {"log_crm_event", {{"input", {{"kind", "note"}, {"customerId", "c1"}}}}},
      {"start_deal", {{"input", {{"pipelineId", "p"}, {"stageId", "s"}, {"title", "T"}, {"docType", "quote"},
                                 {"docId", "q1"}, {"label", "Q-1"}}}}},
      {"save_pipeline", {{"input", {{"name", "Sales"}, {"stages", Json::array({{{"name", "Lead"}}})}}}}},
  };
  member("b1", user_, "delivery");
  for (const auto& [cmd, args] : calls) {
    EXPECT_EQ(error_of(cmd, args), "Your role does not have access to customers. Ask the business owner to allow it on "
                                   "the web app (Settings \u2192 Team).")
        << cmd;
  }
  member("b1", user_, "cashier");
  // Both are needed: the first says the app takes itself to be offline, the second that a fresh
  // try does not find the cloud either.
  sync_->online = false;
  sync_->probe_finds_cloud = false;
  for (const auto& [cmd, args] : calls) EXPECT_EQ(error_of(cmd, args), "This needs an internet connection.") << cmd;
  // Asked apart from the list above because this command has no role check, as the last test
  // shows; it shares only the need for a connection.
  EXPECT_EQ(error_of("maps_key"), "This needs an internet connection.");
  EXPECT_TRUE(sent().empty());
}

TEST_F(CrmTest, CloudFailuresBecomeOneSentence) {
  const std::string long_body(400, 'x');
  struct Case {
    int status;
    std::string body;
    std::string sentence;  // empty: the command answers no rows
  };
  // How an error body is read: "message" wins over "error", so the 409 gives "first". A message
  // that is not text spoils the whole body: with 42 there, "bad" is not used in its place and the
  // general sentence is shown. A status of 200 whose body is no list counts as no rows, not as a
  // failure.
  const Case cases[] = {
      {400, R"({"message":"column pipelines.nope does not exist"})", "column pipelines.nope does not exist"},
      // A body that is not the service's own words is never shown.
      {503, long_body, std::string(kCloudUnreachable)},
      {400, R"({"message":42,"error":"bad"})", std::string(kCloudUnreachable)},
      {409, R"({"error":"taken","message":"first"})", "first"},
      {200, "", ""},
      {200, R"({"id":"p1"})", ""},
  };
  // With real pipelines in the cloud, an answer of "[]" below can come only from the body that was
  // put in its place, not from empty tables.
  two_pipelines();
  for (const auto& c : cases) {
    cloud_.fail_next("/rest/v1/cloud_pipelines", c.status, c.body);
    auto r = call("pipelines");
    if (c.sentence.empty()) {
      ASSERT_TRUE(r.has_value()) << c.body;
      EXPECT_EQ(*r, "[]") << c.body;
    } else {
      ASSERT_FALSE(r.has_value()) << c.body;
      EXPECT_EQ(r.error(), c.sentence) << c.status;
    }
  }
  // The pipelines are read and the stages then fail. The command passes that error on; it does not
  // answer a list of pipelines without their stages.
  cloud_.fail_next("/rest/v1/cloud_pipeline_stages", 500, R"({"code":"XX000","message":"stages are down"})");
  EXPECT_EQ(error_of("pipeline_list"), "stages are down");
}

TEST_F(CrmTest, NewPipelineGoesThroughTheProcedureWithItsNamedStages) {
  // Stages with a blank name are dropped before the rest is checked. That is why the fourth does
  // not stop the command, though its kind "bad" and its probability 500 would each be refused on a
  // named stage.
  const Json input = Json::parse(R"({"name":"  Solar  ","stages":[{"name":"Lead","probability":0},{"name":"  "},
      {"name":" Won ","kind":"won","probability":100},{"name":"","kind":"bad","probability":500}]})");
  const Json id = ok_json("save_pipeline", {{"input", input}});
  ASSERT_TRUE(id.is_string());
  const auto reqs = sent();
  // The pipelines of that name are read first: a retry after a lost answer tells the new one by them.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/rest/v1/cloud_pipelines?business_id=eq.b1&name=eq.Solar&select=id");
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].path, "/rest/v1/rpc/pipeline_create_with_stages");
  EXPECT_EQ(reqs[1].header("apikey"), FakeCloud::anon_key());
  EXPECT_TRUE(reqs[1].header("Authorization").starts_with("Bearer "));
  // What was left out is filled in before sending: the colour is "sky", a stage without a kind is
  // "open". A probability of 0 is a real value and goes out as 0, not as a missing one.
  EXPECT_EQ(reqs[1].json(), Json::parse(R"({"p_business_id":"b1","p_name":"Solar","p_description":"","p_accent":"sky",
      "p_stages":[{"name":"Lead","kind":"open","probability":0},{"name":"Won","kind":"won","probability":100}]})"));
  EXPECT_EQ(cloud_.rows("cloud_pipeline_stages").size(), 2u);

  struct Refusal {
    const char* input;
    const char* sentence;
  };
  // Names are trimmed, but colours and kinds are compared exactly, so "Sky", " sky" and "Won" are
  // refused. The chance of winning includes both ends: 0 and 100 were taken above, while -1 and
  // 101 fail.
  const Refusal refusals[] = {
      {R"({"name":"S","stages":[{"name":" "},{"name":"","kind":"x"}]})", "A pipeline needs at least one stage."},
      {R"({"name":"S"})", "A pipeline needs at least one stage."},
      {R"({"name":"S","accent":"Sky","stages":[{"name":"a"}]})", "That colour is not one of the pipeline colours."},
      {R"({"name":"S","accent":" sky","stages":[{"name":"a"}]})", "That colour is not one of the pipeline colours."},
      {R"({"name":" ","stages":[{"name":"a"}]})", "Give the pipeline a name."},
      {R"({"name":"S","stages":[{"name":"a","probability":-1}]})", "The chance of winning is between 0 and 100."},
      {R"({"name":"S","stages":[{"name":"a","probability":101}]})", "The chance of winning is between 0 and 100."},
      {R"({"name":"S","stages":[{"name":"a","kind":"Won"}]})", "A stage is open, won or lost."},
  };
  cloud_.clear_requests();
  for (const auto& r : refusals) EXPECT_EQ(error_of("save_pipeline", {{"input", Json::parse(r.input)}}), r.sentence) << r.input;
  // These checks need nothing from the cloud, so not even the read of the pipelines of that name
  // has gone out.
  EXPECT_TRUE(sent().empty());
  EXPECT_NE(error_of("save_pipeline", {{"input", Json::parse(R"({"name":"S","stages":null})")}}), "");
}

TEST_F(CrmTest, PipelineChangesSendOnlyTheirKeys) {
  two_pipelines();
  // An id turns the command into an edit of the pipeline's own fields. The stages given with it
  // are not looked at, so the kind "bad" goes unnoticed; stages are changed through
  // save_pipeline_stage.
  EXPECT_EQ(ok_json("save_pipeline", {{"input", Json::parse(R"({"id":"p1","name":" Big ","description":"  ",
      "stages":[{"name":"x","kind":"bad"}]})")}}), "p1");
  EXPECT_EQ(ok_json("archive_pipeline", {{"id", "p1"}, {"archived", false}}), Json(nullptr));
  const auto reqs = sent();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.method, "PATCH");
    EXPECT_EQ(r.path, "/rest/v1/cloud_pipelines");
    EXPECT_EQ(r.param("business_id"), "eq.b1");
    EXPECT_EQ(r.param("id"), "eq.p1");
    EXPECT_EQ(r.header("Prefer"), "");
  }
  // An edit still writes all three fields: a blank description becomes null, where a new pipeline
  // got an empty text, and a colour left out is sent as "sky".
  EXPECT_EQ(reqs[0].json(), Json::parse(R"({"name":"Big","description":null,"accent":"sky"})"));
  EXPECT_EQ(reqs[1].json(), Json::parse(R"({"is_archived":false})"));
  EXPECT_EQ(cloud_.rows("cloud_pipelines")[0]["name"], "Big");
  // Another business's pipeline is out of reach.
  EXPECT_EQ(ok_json("delete_pipeline", {{"id", "p9"}}), Json(nullptr));
  // The delete is limited to the open business and so matches no row. That is not an error: the
  // command answers null as usual and p9 is still there.
  EXPECT_EQ(cloud_.rows("cloud_pipelines").size(), 3u);
}

TEST_F(CrmTest, StagesAreAddedAtTheEndOrderedAndChanged) {
  two_pipelines();
  EXPECT_TRUE(ok_json("save_pipeline_stage", {{"pipelineId", "p1"}, {"input", {{"name", " Quote "}}}}).is_string());
  put("cloud_pipelines", R"([{"id":"p3","business_id":"b1","name":"Empty","position":2,"is_archived":false}])");
  EXPECT_TRUE(ok_json("save_pipeline_stage", {{"pipelineId", "p3"}, {"input", {{"name", "First"}, {"kind", "won"}}}}).is_string());
  auto posts = cloud_.requests_to("/rest/v1/cloud_pipeline_stages", "POST");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].header("Prefer"), "return=representation");
  EXPECT_EQ(posts[0].param("select"), "id");
  // The new stage goes one past the highest position, 5 + 1 = 6. The id is made on this side and
  // differs from run to run, so it is taken out before comparing. A pipeline without stages starts
  // at 0, as p3 shows next.
  EXPECT_EQ(without_made_id(posts[0].json()), Json::parse(R"({"business_id":"b1","pipeline_id":"p1","name":"Quote","kind":"open",
      "probability":null,"position":6})"));
  EXPECT_EQ(posts[1].json()["position"], 0);

  cloud_.clear_requests();
  // The pipeline is looked up in the open business first. For p9 that ends the matter: the stages
  // table is neither read nor written.
  EXPECT_EQ(error_of("save_pipeline_stage", {{"pipelineId", "p9"}, {"input", {{"name", "Sneak"}}}}), "That pipeline is not here.");
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_pipeline_stages").empty());
  EXPECT_EQ(error_of("save_pipeline_stage", {{"pipelineId", "p1"}, {"input", {{"name", "x"}, {"probability", 101}}}}),
            "The chance of winning is between 0 and 100.");

  cloud_.clear_requests();
  // The place in the list becomes the position, one request for each stage. A stage not named,
  // here s-lost, is not touched and keeps its 5.
  EXPECT_EQ(ok_json("order_pipeline_stages", {{"ids", {"s-won", "s-open"}}}), Json(nullptr));
  const auto patches = sent();
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_EQ(patches[0].param("id"), "eq.s-won");
  EXPECT_EQ(patches[0].json(), Json::parse(R"({"position":0})"));
  EXPECT_EQ(patches[1].param("id"), "eq.s-open");
  EXPECT_EQ(patches[1].json(), Json::parse(R"({"position":1})"));
  EXPECT_EQ(patches[1].param("business_id"), "eq.b1");

  // With an id the stage is changed where it is. The pipeline named beside it plays no part, and
  // no position is sent, so an edit cannot shift the order.
  EXPECT_EQ(ok_json("save_pipeline_stage", {{"pipelineId", "ignored"}, {"input", {{"id", "s-lost"}, {"name", "Gone"},
                                                                                  {"kind", "lost"}, {"probability", 0}}}}),
            "s-lost");
  EXPECT_EQ(cloud_.requests_to("/rest/v1/cloud_pipeline_stages", "PATCH").back().json(),
            Json::parse(R"({"name":"Gone","kind":"lost","probability":0})"));
}

// A stage is placed after the last one and a pipeline is made by a procedure, so neither attempt
// is the same as the one before: with the answer lost and the look after it failing too, the
// retry finds what the first attempt made.
TEST_F(CrmTest, ARetryAfterALostAnswerAndAFailedLookAddsNoSecondStageOrPipeline) {
  two_pipelines();
  // The sentence for a write whose outcome is unknown. It says neither that the write worked nor
  // that it failed, since here the row is in the cloud while the app has seen no answer.
  const std::string kept = "The cloud did not confirm this. It may already be recorded: look before trying again.";
  const Json stage = {{"pipelineId", "p1"}, {"input", {{"name", "Quote"}}}};
  // The insert takes effect and its answer is then lost, which a plain failure would not show: the
  // row is there and a careless second attempt would add another.
  cloud_.drop_after_apply("/rest/v1/cloud_pipeline_stages", 1, "POST");
  // The position is read before the insert, the row after it.
  cloud_.fail_next_of("GET", "/rest/v1/cloud_pipeline_stages", 503, R"({"code":"XX000","message":"busy"})", 1);
  EXPECT_EQ(error_of("save_pipeline_stage", stage), kept);
  const Json id = ok_json("save_pipeline_stage", stage);
  std::vector<Json> quotes;
  for (const auto& row : cloud_.rows("cloud_pipeline_stages")) {
    if (row["name"] == "Quote") quotes.push_back(row);
  }
  ASSERT_EQ(quotes.size(), 1u);
  EXPECT_EQ(quotes[0]["id"], id);
  // The second sign that nothing was inserted again: a fresh stage would have been placed after
  // the first attempt's and got position 7.
  EXPECT_EQ(quotes[0]["position"], 6);

  // The name is that of p1 on purpose: a look by name alone would find p1 and take it for the new
  // pipeline. What counts is which ids of that name were not there before the first attempt.
  const Json pipeline = {{"input", {{"name", "Sales"}, {"stages", {{{"name", "Lead"}}}}}}};
  cloud_.drop_after_apply("/rest/v1/rpc/pipeline_create_with_stages");
  // The first read, of the pipelines called "Sales" before the attempt, goes through; the one
  // after the lost answer fails. The retry then has the earlier list to compare with.
  cloud_.fail_next_of("GET", "/rest/v1/cloud_pipelines", 503, R"({"code":"XX000","message":"busy"})", 1);
  EXPECT_EQ(error_of("save_pipeline", pipeline), kept);
  const Json made = ok_json("save_pipeline", pipeline);
  std::vector<Json> named;
  for (const auto& row : cloud_.rows("cloud_pipelines")) {
    if (row["name"] == "Sales") named.push_back(row);
  }
  // The one of that name before and the new one.
  ASSERT_EQ(named.size(), 2u);
  // The retry answers the id of the row the first attempt made, not that of p1, and there is no
  // third "Sales".
  EXPECT_EQ(named[1]["id"], made);
}

TEST_F(CrmTest, DeletingAStageMovesItsDealsFirst) {
  two_pipelines();
  put("cloud_pipeline_cards", R"([{"id":"d1","business_id":"b1","pipeline_id":"p1","stage_id":"s-open","status":"open"},
      {"id":"d2","business_id":"b1","pipeline_id":"p1","stage_id":"s-open","status":"open"}])");
  // No target, a blank one and the stage itself come to the same thing: the deals would have
  // nowhere to stay once the stage is gone. For the first the key is left out of the arguments,
  // not sent as null.
  for (const Json& move_to : {Json(nullptr), Json(""), Json("s-open")}) {
    cloud_.clear_requests();
    Json args{{"id", "s-open"}};
    if (!move_to.is_null()) args["moveTo"] = move_to;
    EXPECT_EQ(error_of("delete_pipeline_stage", args), "Its deals need a stage to go to first.") << move_to;
    // The stage's deals are read page by page, to an empty one; nothing is written.
    EXPECT_EQ(sent_lines(), (std::vector<std::string>{"GET /rest/v1/cloud_pipeline_cards", "GET /rest/v1/cloud_pipeline_cards"}));
  }
  // Not to a stage of another pipeline or business.
  for (const char* target : {"s-other", "s9"}) {
    EXPECT_EQ(error_of("delete_pipeline_stage", {{"id", "s-open"}, {"moveTo", target}}), "That stage is not on this pipeline.");
  }
  // The refused targets changed nothing: s-open is still among the five stages, and its deals have
  // not been moved.
  EXPECT_EQ(cloud_.rows("cloud_pipeline_stages").size(), 5u);

  cloud_.clear_requests();
  // The delete comes after the last move, so no deal is left pointing at a missing stage. Both
  // stages are fetched in one read, which makes six requests: two pages, one read, two moves, one
  // delete.
  EXPECT_EQ(ok_json("delete_pipeline_stage", {{"id", "s-open"}, {"moveTo", "s-won"}}), Json(nullptr));
  const auto reqs = sent();
  // Two pages of the stage's deals, the two stages, a move for each deal, then the delete.
  ASSERT_EQ(reqs.size(), 6u);
  EXPECT_EQ(reqs[3].path, "/rest/v1/rpc/pipeline_move_card");
  EXPECT_EQ(reqs[3].json(), Json::parse(R"({"p_card_id":"d1","p_stage_id":"s-won","p_position":null})"));
  EXPECT_EQ(reqs[4].json()["p_card_id"], "d2");
  EXPECT_EQ(reqs[5].method + " " + reqs[5].path, "DELETE /rest/v1/cloud_pipeline_stages");
  EXPECT_EQ(cloud_.rows("cloud_pipeline_stages").size(), 4u);
  // Moving has a side effect to keep in mind: the deals take on the kind of the stage they go to.
  // d1 was open and counts as won after its old stage is deleted.
  EXPECT_EQ(cloud_.rows("cloud_pipeline_cards")[0]["status"], "won");
}

TEST_F(CrmTest, DeletingAStageMovesEveryDealPastOneAnswerOfTheCloud) {
  // More deals than one answer of the cloud holds (1,000): a deal left out would stay on a stage
  // that is gone.
  two_pipelines();
  // Counting from 10000 gives the ids one length, d10000 to d11199, so their order as text is also
  // their order as numbers when the deals are read by key.
  std::vector<Json> deals;
  for (int i = 0; i < 1200; ++i) {
    deals.push_back({{"id", "d" + std::to_string(10000 + i)}, {"business_id", "b1"}, {"pipeline_id", "p1"},
                     {"stage_id", "s-open"}, {"status", "open"}});
  }
  cloud_.put_rows("cloud_pipeline_cards", std::move(deals));
  EXPECT_EQ(ok_json("delete_pipeline_stage", {{"id", "s-open"}, {"moveTo", "s-won"}}), Json(nullptr));
  std::size_t left = 0;
  for (const auto& deal : cloud_.rows("cloud_pipeline_cards")) left += deal.value("stage_id", "") == "s-open";
  EXPECT_EQ(left, 0u);
  // One move for each deal: a page read twice would give more than 1,200 calls, a page missed
  // would give fewer.
  EXPECT_EQ(cloud_.requests_to("/rest/v1/rpc/pipeline_move_card").size(), 1200u);
}

TEST_F(CrmTest, NewDealsTakeTheirStagesKind) {
  // The clock stands still for the whole test, so closed_at can be compared to the millisecond.
  ManualClock at(crm_test_now());
  ScopedClock use(at);
  two_pipelines();
  // Each field has a twist: the title is trimmed, the text "12.5" becomes a number, the owner
  // "walk-in" becomes no owner, and the status "lost" loses to the stage, which is a won one.
  const Json won = ok_json("save_deal", {{"input", {{"pipelineId", "p1"}, {"stageId", "s-won"}, {"currency", "MVR"},
                                                   {"fields", {{"title", " Roof "}, {"value", "12.5"}, {"ownerId", "walk-in"},
                                                               {"status", "lost"}}}}}});
  ASSERT_TRUE(won.is_string());
  auto posts = cloud_.requests_to("/rest/v1/cloud_pipeline_cards", "POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].header("Prefer"), "return=representation");
  EXPECT_EQ(without_made_id(posts[0].json()), Json({{"business_id", "b1"}, {"pipeline_id", "p1"}, {"stage_id", "s-won"}, {"origin", "custom"},
                                   {"items", Json::array()}, {"currency", "MVR"}, {"title", "Roof"}, {"value", 12.5},
                                   {"priority", "normal"}, {"owner_id", nullptr}, {"created_by", user_},
                                   {"status", "won"}, {"closed_at", "2024-07-30T09:30:00.250+00:00"}}));
  const auto events = cloud_.rows("cloud_crm_events");
  ASSERT_EQ(events.size(), 1u);
  // The event carries the id the command answered with, which ties the history to the deal that
  // was just made.
  EXPECT_EQ(events[0]["card_id"], won);
  EXPECT_EQ(events[0]["kind"], "created");
  EXPECT_EQ(events[0]["metadata"], Json::object());
  EXPECT_EQ(events[0]["created_by"], user_);

  // An open stage adds neither; a refused event is no failure.
  cloud_.fail_next_of("POST", "/rest/v1/cloud_crm_events", 500, R"({"code":"XX000","message":"events are down"})");
  // The event is refused by the cloud and the deal is still answered as made: by then the card
  // exists, and reporting a failure would invite a second one.
  EXPECT_TRUE(ok_json("save_deal", {{"input", {{"pipelineId", "p1"}, {"stageId", "s-open"}, {"fields", {{"title", "B"}}}}}}).is_string());
  const Json open = cloud_.requests_to("/rest/v1/cloud_pipeline_cards", "POST").back().json();
  EXPECT_FALSE(open.contains("status"));
  EXPECT_FALSE(open.contains("closed_at"));
  // An owner left out is the signed-in user, unlike "walk-in" above, which was given and means
  // nobody. A currency left out stays null; none is filled in.
  EXPECT_EQ(open["owner_id"], user_);
  EXPECT_EQ(open["currency"], nullptr);

  cloud_.clear_requests();
  // Field names are matched exactly, so "Title" counts as no title at all. The last entry is an
  // edit: its priority is checked although no deal d1 exists, so the input is judged before the
  // row.
  const std::pair<Json, const char*> refusals[] = {
      {{{"pipelineId", "p1"}, {"stageId", "s-other"}, {"fields", {{"title", "x"}}}}, "That stage is not on this pipeline."},
      {{{"pipelineId", "p9"}, {"stageId", "s9"}, {"fields", {{"title", "x"}}}}, "That stage is not on this pipeline."},
      {{{"pipelineId", "p1"}, {"stageId", "nope"}, {"fields", {{"title", "x"}}}}, "That stage is not on this pipeline."},
      {{{"pipelineId", "p1"}, {"stageId", "s-open"}, {"fields", {{"Title", "x"}}}}, "Give the deal a name."},
      {{{"pipelineId", "p1"}, {"fields", {{"title", "x"}}}}, "Choose the pipeline and stage it starts in."},
      {{{"id", "d1"}, {"fields", {{"priority", "High"}}}}, "A deal's priority is low, normal or high."},
  };
  for (const auto& [input, sentence] : refusals) EXPECT_EQ(error_of("save_deal", {{"input", input}}), sentence) << input;
  // Some of these refusals need the stage from the cloud first, so reads are allowed here; what
  // must not appear is a write.
  for (const auto& r : sent()) EXPECT_EQ(r.method, "GET") << r.path;
  EXPECT_EQ(cloud_.rows("cloud_pipeline_cards").size(), 2u);
}

TEST_F(CrmTest, DealsAreEditedReadMovedAndDeleted) {
  two_pipelines();
  put("cloud_pipeline_cards", R"([{"id":"d1","business_id":"b1","pipeline_id":"p1","stage_id":"s-open","title":"A","status":"open"},
      {"id":"d9","business_id":"b2","pipeline_id":"p9","stage_id":"s9","title":"Theirs","status":"open"}])");
  // The later link is put in first. The deal has to list l1 of 1 July before l2 of 2 July, so the
  // order comes from created_at and not from how the rows lie in the table.
  put("cloud_pipeline_card_links", R"([{"id":"l2","business_id":"b1","card_id":"d1","doc_type":"invoice","doc_id":"i1","label":"INV-1","created_at":"2024-07-02T00:00:00+00:00"},
      {"id":"l1","business_id":"b1","card_id":"d1","doc_type":"quote","doc_id":"q1","label":"Q-1","created_at":"2024-07-01T00:00:00+00:00"}])");
  // An edit without fields has nothing to write. It answers the id as a real edit would and sends
  // no request.
  EXPECT_EQ(ok_json("save_deal", {{"input", {{"id", "d1"}, {"fields", Json::object()}}}}), "d1");
  EXPECT_TRUE(sent().empty());
  // The stage in an edit is ignored: the request holds the notes and nothing else. Changing stage
  // takes move_deal, which also changes the status.
  EXPECT_EQ(ok_json("save_deal", {{"input", {{"id", "d1"}, {"stageId", "s-won"}, {"fields", {{"notes", " call back "}}}}}}), "d1");
  auto patch = sent().back();
  EXPECT_EQ(patch.method, "PATCH");
  EXPECT_EQ(patch.param("business_id"), "eq.b1");
  EXPECT_EQ(patch.json(), Json::parse(R"({"notes":"call back"})"));

  const Json deal = ok_json("deal", {{"id", "d1"}});
  EXPECT_EQ(deal["title"], "A");
  // The row put in above has six fields, yet the answer has every deal column: a column the row
  // lacks is still present, so a caller can read any of them without first asking whether it is
  // there.
  EXPECT_EQ(deal.size(), 27u);  // the 26 deal columns and the links
  ASSERT_EQ(deal["links"].size(), 2u);
  EXPECT_EQ(deal["links"][0], Json::parse(R"({"id":"l1","doc_type":"quote","doc_id":"q1","label":"Q-1",
      "created_at":"2024-07-01T00:00:00+00:00"})"));
  // A deal of another business and one that does not exist get the same answer, so the command
  // does not reveal which of the two it was.
  EXPECT_EQ(ok_json("deal", {{"id", "d9"}}), Json(nullptr));
  EXPECT_EQ(ok_json("deal", {{"id", "none"}}), Json(nullptr));

  cloud_.clear_requests();
  // Without a position the procedure is sent null; a given one, like the 3 below, is passed on.
  // Moving back to an open stage goes through the same call as closing the deal.
  EXPECT_EQ(ok_json("move_deal", {{"cardId", "d1"}, {"stageId", "s-lost"}}), Json(nullptr));
  EXPECT_EQ(sent().back().json(), Json::parse(R"({"p_card_id":"d1","p_stage_id":"s-lost","p_position":null})"));
  EXPECT_EQ(cloud_.rows("cloud_pipeline_cards")[0]["status"], "lost");
  EXPECT_EQ(ok_json("move_deal", {{"cardId", "d1"}, {"stageId", "s-open"}, {"position", 3}}), Json(nullptr));
  EXPECT_EQ(sent().back().json()["p_position"], 3);
  cloud_.clear_requests();
  // The deal is held to the open business and the stage to the deal's own pipeline. s-other
  // belongs to b1 as well but is on p2, so it is refused just like b2's s9.
  EXPECT_EQ(error_of("move_deal", {{"cardId", "d9"}, {"stageId", "s-open"}}), "That deal is not here.");
  EXPECT_EQ(error_of("move_deal", {{"cardId", "d1"}, {"stageId", "s9"}}), "That stage is not on this pipeline.");
  EXPECT_EQ(error_of("move_deal", {{"cardId", "d1"}, {"stageId", "s-other"}}), "That stage is not on this pipeline.");
  for (const auto& r : sent()) EXPECT_EQ(r.method, "GET") << r.path;

  EXPECT_EQ(ok_json("delete_deal", {{"id", "d9"}}), Json(nullptr));
  EXPECT_EQ(ok_json("delete_deal", {{"id", "d1"}}), Json(nullptr));
  ASSERT_EQ(cloud_.rows("cloud_pipeline_cards").size(), 1u);
  EXPECT_EQ(cloud_.rows("cloud_pipeline_cards")[0]["id"], "d9");
}

TEST_F(CrmTest, ListsCountOpenDealsAndTheBoardShowsRecentClosedOnes) {
  ManualClock at(crm_test_now());
  ScopedClock use(at);
  // With no pipelines the first page is already the empty one. Each command stops there, one
  // request apiece, and asks for neither stages nor deals.
  EXPECT_EQ(ok_json("pipeline_list"), Json::array());
  EXPECT_EQ(ok_json("pipelines"), Json::array());
  EXPECT_EQ(sent().size(), 2u);

  two_pipelines();
  // Values come as numbers, as text, as null and as text that is no number. w89 and l91 lie one
  // day either side of the 90-day line. x1 stands on p1 but belongs to b2, so it would add 1000 to
  // the total if the business were not checked.
  put("cloud_pipeline_cards", R"([
      {"id":"o1","business_id":"b1","pipeline_id":"p1","stage_id":"s-open","status":"open","value":100,"position":2,"created_at":"2024-07-01"},
      {"id":"o2","business_id":"b1","pipeline_id":"p1","stage_id":"s-open","status":"open","value":"250.5","position":1,"created_at":"2024-07-03"},
      {"id":"o3","business_id":"b1","pipeline_id":"p1","stage_id":"s-open","status":"open","value":null,"position":1,"created_at":"2024-07-02"},
      {"id":"o4","business_id":"b1","pipeline_id":"p1","stage_id":"s-open","status":"open","value":"abc","position":3,"created_at":"2024-07-01"},
      {"id":"w89","business_id":"b1","pipeline_id":"p1","stage_id":"s-won","status":"won","value":5,"closed_at":"2024-05-02T09:30:00+00:00"},
      {"id":"w10","business_id":"b1","pipeline_id":"p1","stage_id":"s-won","status":"won","value":5,"closed_at":"2024-07-20T09:30:00+00:00"},
      {"id":"l91","business_id":"b1","pipeline_id":"p1","stage_id":"s-lost","status":"lost","value":5,"closed_at":"2024-04-30T09:30:00+00:00"},
      {"id":"e1","business_id":"b1","pipeline_id":"p1","stage_id":"s-lost","status":"lost","closed_at":""},
      {"id":"a1","business_id":"b1","pipeline_id":"p2","stage_id":"s-other","status":"open","value":7},
      {"id":"x1","business_id":"b2","pipeline_id":"p1","stage_id":"s-open","status":"open","value":1000}])");

  cloud_.clear_requests();
  const Json list = ok_json("pipeline_list");
  ASSERT_EQ(list.size(), 1u);
  // All four open deals count, but only two have a usable value: 100 + 250.5 = 350.5. A null and
  // "abc" add 0 and do not spoil the sum or drop the deal from the count.
  EXPECT_EQ(list[0]["open_count"], 4);
  EXPECT_EQ(list[0]["open_value"], 350.5);
  EXPECT_EQ(list[0]["stages"].size(), 3u);
  EXPECT_EQ(list[0]["stages"][0].size(), 6u);
  // The pipelines, their stages and the open deals are each read by key, to the empty page after the last.
  EXPECT_EQ(sent_lines(), (std::vector<std::string>{"GET /rest/v1/cloud_pipelines", "GET /rest/v1/cloud_pipelines",
                                                    "GET /rest/v1/cloud_pipeline_stages", "GET /rest/v1/cloud_pipeline_stages",
                                                    "GET /rest/v1/cloud_pipeline_cards", "GET /rest/v1/cloud_pipeline_cards"}));
  EXPECT_EQ(sent()[0].param("is_archived"), "eq.false");
  for (const Json& all : {Json(false), Json(nullptr)}) EXPECT_EQ(ok_json("pipeline_list", {{"all", all}}).size(), 1u);
  // Archived pipelines are left out unless "all" is true; false and null mean the same as leaving
  // it out. The second entry is p2, whose one open deal is worth 7.
  const Json everything = ok_json("pipeline_list", {{"all", true}});
  ASSERT_EQ(everything.size(), 2u);
  EXPECT_EQ(everything[1]["open_count"], 1);
  EXPECT_EQ(everything[1]["open_value"], 7.0);

  const Json short_list = ok_json("pipelines");
  EXPECT_EQ(short_list, Json::parse(R"([{"id":"p1","name":"Sales","stages":[
      {"id":"s-open","name":"Lead","kind":"open","position":0},{"id":"s-won","name":"Won","kind":"won","position":1},
      {"id":"s-lost","name":"Lost","kind":"lost","position":5}]}])"));

  cloud_.clear_requests();
  const Json board = ok_json("pipeline_board", {{"pipelineId", "p1"}});
  std::vector<std::string> ids;
  for (const auto& d : board) ids.push_back(d["id"].get<std::string>());
  // Open deals come first, by position and then by age: o3 and o2 share position 1, and o3 was
  // made a day earlier. The closed ones follow, latest first. l91 is too old, and e1 has no usable
  // closing time.
  EXPECT_EQ(ids, (std::vector<std::string>{"o3", "o2", "o1", "o4", "w10", "w89"}));
  EXPECT_EQ(board[0].size(), 26u);
  // The open deals, then the recently closed ones, each read by key to its empty page.
  const auto reqs = sent();
  ASSERT_EQ(reqs.size(), 4u);
  // The plus sign of the time zone has to go out as %2B, since a bare one in a query is read as a
  // space. The cut-off is 90 days before the clock, to the millisecond.
  EXPECT_NE(reqs[2].target.find("closed_at=gte.2024-05-01T09%3A30%3A00.250%2B00%3A00"), std::string::npos) << reqs[2].target;
  EXPECT_EQ(reqs[2].param("status"), "neq.open");
  EXPECT_EQ(ok_json("pipeline_board", {{"pipelineId", "p9"}}), Json::array());
}

TEST_F(CrmTest, DocumentsAreLinkedOnceAndListTheirDeals) {
  two_pipelines();
  // d2 names a pipeline and a stage that do not exist, and d3 names none at all. Both must still
  // be listed, with their names as null.
  put("cloud_pipeline_cards", R"([
      {"id":"d1","business_id":"b1","pipeline_id":"p1","stage_id":"s-won","title":"One","status":"won","created_at":"2024-07-01","notes":"x"},
      {"id":"d2","business_id":"b1","pipeline_id":"gone","stage_id":"gone","title":"Two","status":"open","created_at":"2024-07-02"},
      {"id":"d3","business_id":"b1","title":"Bare","status":"open","customer_id":"c7","created_at":"2024-07-03"}])");
  // Only the exact word "quote" makes a quote; anything else, "Quote" and "quotation" included, is
  // stored as an invoice. The document ids differ, so four separate links come out of this.
  const std::pair<const char*, const char*> kinds[] = {{"quote", "quote"}, {"Quote", "invoice"}, {"quotation", "invoice"}, {"", "invoice"}};
  for (const auto& [doc_type, kind] : kinds) {
    EXPECT_EQ(ok_json("attach_deal_document", {{"cardId", "d1"}, {"docType", doc_type}, {"docId", std::string("doc-") + doc_type},
                                               {"label", ""}}),
              Json(nullptr));
    EXPECT_EQ(cloud_.rows("cloud_pipeline_card_links").back()["doc_type"], kind) << doc_type;
  }
  const Json link = without_made_id(cloud_.requests_to("/rest/v1/cloud_pipeline_card_links", "POST")[0].json());
  EXPECT_EQ(link, Json({{"business_id", "b1"}, {"card_id", "d1"}, {"doc_type", "quote"}, {"doc_id", "doc-quote"},
                        {"label", ""}, {"created_by", user_}}));
  EXPECT_EQ(cloud_.rows("cloud_crm_events")[0]["metadata"], Json::parse(R"({"doc_type":"quote","doc_id":"doc-quote","label":""})"));

  // Again: nothing inserted, no event.
  EXPECT_EQ(ok_json("attach_deal_document", {{"cardId", "d1"}, {"docType", "quote"}, {"docId", "doc-quote"}, {"label", "Q"}}),
            Json(nullptr));
  EXPECT_EQ(cloud_.rows("cloud_pipeline_card_links").size(), 4u);
  EXPECT_EQ(cloud_.rows("cloud_crm_events").size(), 4u);
  // A refused event leaves the link.
  cloud_.fail_next_of("POST", "/rest/v1/cloud_crm_events", 403, R"({"message":"no"})");
  // The same document may hang on a second deal, so this one is inserted. The counts then part:
  // five links, four events.
  EXPECT_EQ(ok_json("attach_deal_document", {{"cardId", "d2"}, {"docType", "quote"}, {"docId", "doc-quote"}, {"label", "Q"}}),
            Json(nullptr));
  EXPECT_EQ(cloud_.rows("cloud_pipeline_card_links").size(), 5u);
  EXPECT_EQ(cloud_.rows("cloud_crm_events").size(), 4u);
  // Put straight into the table, past the check for repeats. "dup" ties d1 to the document a
  // second time, and "dead" points at a deal that is gone; the list has to show d1 once and leave
  // the other out.
  put("cloud_pipeline_card_links", R"([{"id":"dup","business_id":"b1","card_id":"d1","doc_type":"quote","doc_id":"doc-quote","label":"again"},
      {"id":"dead","business_id":"b1","card_id":"deleted-deal","doc_type":"quote","doc_id":"doc-quote","label":"x"}])");

  cloud_.clear_requests();
  const Json deals = ok_json("document_deals", {{"docType", "quote"}, {"docId", "doc-quote"}});
  // The newest deal comes first. A stage or pipeline that cannot be found gives null names, while
  // the ids the deal carries are still answered.
  EXPECT_EQ(deals, Json::parse(R"([
      {"id":"d2","title":"Two","reference":null,"value":null,"currency":null,"status":"open","stage_id":"gone",
       "pipeline_id":"gone","created_at":"2024-07-02","closed_at":null,"stage_name":null,"stage_kind":null,"pipeline_name":null},
      {"id":"d1","title":"One","reference":null,"value":null,"currency":null,"status":"won","stage_id":"s-won",
       "pipeline_id":"p1","created_at":"2024-07-01","closed_at":null,"stage_name":"Won","stage_kind":"won","pipeline_name":"Sales"}])"));
  // The links are read by key to the empty page after the last; the deals, stages and pipelines of
  // known ids end on the cloud's count.
  EXPECT_EQ(sent_lines(), (std::vector<std::string>{"GET /rest/v1/cloud_pipeline_card_links",
                                                    "GET /rest/v1/cloud_pipeline_card_links", "GET /rest/v1/cloud_pipeline_cards",
                                                    "GET /rest/v1/cloud_pipeline_stages", "GET /rest/v1/cloud_pipelines"}));

  cloud_.clear_requests();
  const Json bare = ok_json("customer_deals", {{"customerId", "c7"}});
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0]["stage_name"], nullptr);
  // A deal without a stage or pipeline gives no ids to look up, so the reads of those two tables
  // are skipped.
  EXPECT_EQ(sent_lines(), std::vector<std::string>{"GET /rest/v1/cloud_pipeline_cards"});
  EXPECT_EQ(sent()[0].param("business_id"), "eq.b1");
  EXPECT_EQ(ok_json("document_deals", {{"docType", "invoice"}, {"docId", "none"}}), Json::array());

  const std::string link_id = cloud_.rows("cloud_pipeline_card_links")[0]["id"].get<std::string>();
  EXPECT_EQ(ok_json("detach_deal_document", {{"linkId", link_id}}), Json(nullptr));
  EXPECT_EQ(ok_json("detach_deal_document", {{"linkId", "no-such"}}), Json(nullptr));
  // Five links, plus the two put in by hand, less the one detached, makes six. Detaching an
  // unknown id answers null and removes nothing.
  EXPECT_EQ(cloud_.rows("cloud_pipeline_card_links").size(), 6u);
}

TEST_F(CrmTest, StartingADealSendsItsFourWrites) {
  // No pipeline row is needed: the stage's own pipeline_id and business_id are what the command
  // compares with its input.
  put("cloud_pipeline_stages", R"([{"id":"s1","business_id":"b1","pipeline_id":"p1","name":"Lead","kind":"open"}])");
  const Json base = Json::parse(R"({"pipelineId":"p1","stageId":"s1","title":"  Roof quote ","docType":"quote",
      "docId":"q1","label":"Q-0001","customerName":""})");
  EXPECT_TRUE(ok_json("start_deal", {{"input", base}}).is_string());
  const auto reqs = sent_writes();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].path, "/rest/v1/cloud_pipeline_cards");
  EXPECT_EQ(reqs[0].header("Prefer"), "return=representation");
  const std::string id = cloud_.rows("cloud_pipeline_cards")[0]["id"].get<std::string>();
  // A deal started from a document takes its origin from the document type. With no value given it
  // is worth 0, and the open stage adds neither a status nor a closing time.
  EXPECT_EQ(without_made_id(reqs[0].json()), Json({{"business_id", "b1"}, {"pipeline_id", "p1"}, {"stage_id", "s1"}, {"origin", "quote"},
                                  {"title", "Roof quote"}, {"customer_id", nullptr}, {"customer_name", ""}, {"value", 0},
                                  {"items", Json::array()}, {"currency", nullptr}, {"priority", "normal"},
                                  {"owner_id", user_}, {"created_by", user_}}));
  EXPECT_EQ(reqs[1].path, "/rest/v1/cloud_crm_events");
  EXPECT_EQ(without_made_id(reqs[1].json()), Json({{"business_id", "b1"}, {"card_id", id}, {"kind", "created"}, {"metadata", Json::object()},
                                  {"created_by", user_}}));
  EXPECT_EQ(reqs[2].path, "/rest/v1/cloud_pipeline_card_links");
  EXPECT_EQ(without_made_id(reqs[2].json()), Json({{"business_id", "b1"}, {"card_id", id}, {"doc_type", "quote"}, {"doc_id", "q1"},
                                  {"label", "Q-0001"}, {"created_by", user_}}));
  EXPECT_EQ(reqs[3].json()["metadata"], Json::parse(R"({"doc_type":"quote","doc_id":"q1","label":"Q-0001"})"));
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(reqs[i].header("Prefer"), "") << i;

  // "walk-in" and null stand for no customer and are sent as null. The comparison is exact: "
  // walk-in" with its space passes for a customer's id and goes out unchanged. The value -5 below
  // shows that a negative amount is not refused.
  const std::pair<Json, Json> customers[] = {{"walk-in", nullptr}, {"", nullptr}, {nullptr, nullptr}, {" walk-in", " walk-in"}};
  for (const auto& [given, sent_id] : customers) {
    Json input = base;
    input["customerId"] = given;
    input["value"] = -5;
    cloud_.clear_requests();
    EXPECT_TRUE(ok_json("start_deal", {{"input", input}}).is_string());
    EXPECT_EQ(sent_writes()[0].json()["customer_id"], sent_id) << given;
    EXPECT_EQ(sent_writes()[0].json()["value"], -5);
  }

  cloud_.clear_requests();
  // A success status with no row in it does not count as an opened deal. The command stops after
  // that one write, so no event or link is made for a card that may not exist.
  cloud_.fail_next_of("POST", "/rest/v1/cloud_pipeline_cards", 201, "[]");
  EXPECT_EQ(error_of("start_deal", {{"input", base}}), "The cloud did not open the deal.");
  EXPECT_EQ(sent_writes().size(), 1u);

  Json invoice = base;
  invoice["docType"] = "Quote";
  cloud_.fail_next_of("POST", "/rest/v1/cloud_pipeline_card_links", 500, R"({"code":"XX000","message":"links are down"})");
  // This empties the record of requests but leaves the planned failure in place, so the link below
  // still fails.
  cloud_.clear_requests();
  // By this point the card is in the cloud and stays there. The sentence therefore says both
  // things, that the deal is open and that the document is not on it, and ends in the cloud's own
  // words.
  EXPECT_EQ(error_of("start_deal", {{"input", invoice}}), "The deal is open, but the invoice was not attached: links are down");
  // The deal and its "created" event stay; no "link" event follows.
  EXPECT_EQ(sent_lines(), (std::vector<std::string>{"GET /rest/v1/cloud_pipeline_stages", "POST /rest/v1/cloud_pipeline_cards",
                                                    "POST /rest/v1/cloud_crm_events", "POST /rest/v1/cloud_pipeline_card_links"}));
  EXPECT_EQ(sent_writes()[0].json()["origin"], "invoice");
  EXPECT_EQ(error_of("start_deal", {{"input", {{"pipelineId", "p"}, {"stageId", "s"}, {"title", " \t\n"}, {"docType", "quote"},
                                               {"docId", "q"}, {"label", "l"}}}}),
            "Give the deal a name.");
}

TEST_F(CrmTest, AFailingLinkNamesTheUnreachableCloud) {
  put("cloud_pipeline_stages", R"([{"id":"s1","business_id":"b1","pipeline_id":"p1","name":"Lead","kind":"open"}])");
  // Every request after the deal and its event finds no cloud.
  const Json input = Json::parse(R"({"pipelineId":"p1","stageId":"s1","title":"T","docType":"invoice","docId":"i1","label":"INV"})");
  cloud_.delay_next("/rest/v1/cloud_pipeline_card_links", std::chrono::milliseconds(1500));
  // A third of the delay set above: the link's request gives up after 500 ms, while its answer
  // would take 1,500. The earlier requests are not delayed and finish in time.
  app_->cloud->request_timeout = std::chrono::milliseconds(500);
  // The link's time ran out: it may still land, so the user is told to look, never that it failed.
  EXPECT_EQ(error_of("start_deal", {{"input", input}}),
            "The deal is open, but the invoice was not attached: The cloud did not confirm this. It may already be "
            "recorded: look before trying again.");
  EXPECT_EQ(cloud_.rows("cloud_pipeline_cards").size(), 1u);
}

TEST_F(CrmTest, EventsAreLoggedWithTheirRecordings) {
  ManualClock at(crm_test_now());
  ScopedClock use(at);
  // Kinds are matched exactly. A recording must be whole base64: "AAE" lacks its padding and
  // "AA\nE=" has a line break inside, while "AAE=" would decode to two bytes. The deal's id and
  // the extension become part of the file's path, so a slash in either is refused.
  const std::pair<Json, const char*> refusals[] = {
      {{{"kind", "Note"}, {"customerId", "c1"}}, "That is not something that can be logged."},
      {{{"kind", " note"}}, "That is not something that can be logged."},
      {{{"kind", "note"}, {"customerId", ""}}, "Log it on a customer or a deal."},
      {{{"kind", "recording"}, {"cardId", "d1"}, {"media", {{"base64", "AAE"}, {"mime", "audio/mp4"}, {"extension", "m4a"}}}},
       "The recording did not come through."},
      {{{"kind", "recording"}, {"cardId", "d1"}, {"media", {{"base64", "AA\nE="}, {"mime", "audio/mp4"}, {"extension", "m4a"}}}},
       "The recording did not come through."},
      {{{"kind", "recording"}, {"cardId", "../b2"}, {"media", {{"base64", "AAE="}, {"mime", "audio/mp4"}, {"extension", "m4a"}}}},
       "The recording did not come through."},
      {{{"kind", "recording"}, {"cardId", "d1"}, {"media", {{"base64", "AAE="}, {"mime", "audio/mp4"}, {"extension", "/x"}}}},
       "The recording did not come through."},
  };
  for (const auto& [input, sentence] : refusals) EXPECT_EQ(error_of("log_crm_event", {{"input", input}}), sentence) << input;
  EXPECT_TRUE(sent().empty());

  // A customer id of one space counts as given and is kept as it is, while the body is trimmed.
  // With no time given, the event happened now.
  EXPECT_EQ(ok_json("log_crm_event", {{"input", {{"kind", "note"}, {"customerId", " "}, {"body", "  hello  "}}}}), Json(nullptr));
  EXPECT_EQ(without_made_id(sent()[0].json()), Json({{"business_id", "b1"}, {"customer_id", " "}, {"card_id", nullptr}, {"kind", "note"},
                                    {"body", "hello"}, {"metadata", Json::object()}, {"media_path", nullptr},
                                    {"media_mime", nullptr}, {"media_seconds", nullptr},
                                    {"occurred_at", "2024-07-30T09:30:00.250+00:00"}, {"due_at", nullptr},
                                    {"created_by", user_}}));

  // The length is spelled out because the text begins with a zero byte, at which a string made
  // from the bare literal would end. Two bytes and the eleven of "voice-bytes" make 13.
  const std::string bytes("\x00\x01voice-bytes", 13);
  cloud_.clear_requests();
  // The data-URL prefix is taken off before decoding, and the dot before the extension is not
  // doubled. Both a customer and a deal are named; the file then goes under the customer, b1/c1/.
  EXPECT_EQ(ok_json("log_crm_event", {{"input", {{"kind", "recording"}, {"customerId", "c1"}, {"cardId", "d1"},
                                                 {"body", "   "}, {"occurredAt", ""}, {"dueAt", "2024-08-01"},
                                                 {"media", {{"base64", "data:audio/mp4;base64," + base64_encode(bytes)},
                                                            {"mime", "audio/mp4"}, {"extension", ".m4a"}, {"seconds", nullptr}}}}}}),
            Json(nullptr));
  const Json row = cloud_.rows("cloud_crm_events").back();
  const std::string path = row["media_path"].get<std::string>();
  EXPECT_TRUE(path.starts_with("b1/c1/")) << path;
  EXPECT_TRUE(path.ends_with(".m4a") && !path.ends_with("..m4a")) << path;
  // Between folder and extension stands a made name of 36 characters, so two recordings of one
  // customer do not share a path; ".m4a" adds the last four.
  EXPECT_EQ(path.size(), std::string("b1/c1/").size() + 36 + 4);
  EXPECT_EQ(row["card_id"], "d1");
  EXPECT_EQ(row["body"], nullptr);
  EXPECT_EQ(row["occurred_at"], "");
  EXPECT_EQ(row["due_at"], "2024-08-01");
  EXPECT_EQ(row["media_mime"], "audio/mp4");
  EXPECT_EQ(row["media_seconds"], nullptr);
  const auto calls = files_->calls_copy();
  ASSERT_EQ(calls.size(), 2u);
  // The size announced is that of the decoded bytes, 13, not of the longer base64 text.
  EXPECT_EQ(calls[0], Json({{"action", "put-url"}, {"businessId", "b1"}, {"folder", "pipeline-recordings"}, {"path", path},
                            {"bytes", bytes.size()}, {"contentType", "audio/mp4"}}));
  EXPECT_EQ(calls[1]["action"], "complete");
  const auto stored = cloud_.object(recording_object_key(path));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->bytes, bytes);
  // The file is asked for, uploaded and confirmed before the event is written, so an event in the
  // table does not point at a recording that was never stored.
  EXPECT_EQ(sent_lines(), (std::vector<std::string>{"POST /functions/v1/retail-private-files", "PUT /storage/v1/upload/sign/pipeline-recordings/" + path,
                                                    "POST /functions/v1/retail-private-files", "POST /rest/v1/cloud_crm_events"}));

  // A refused insert takes its recording away again.
  cloud_.fail_next_of("POST", "/rest/v1/cloud_crm_events", 403, R"({"message":"not yours"})");
  // The second recording is uploaded and confirmed as calls 2 and 3, and its event is then
  // refused. Call 4 deletes that same path, leaving the first recording as the one object stored;
  // without it the file would lie there with no event to lead to it.
  EXPECT_EQ(error_of("log_crm_event", {{"input", {{"kind", "call"}, {"cardId", "d1"},
                                                  {"media", {{"base64", "AAE="}, {"mime", "audio/webm"}, {"extension", "webm"}, {"seconds", 2.5}}}}}}),
            "not yours");
  const auto after = files_->calls_copy();
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(after[4]["action"], "delete");
  EXPECT_EQ(after[4]["path"], after[2]["path"]);
  EXPECT_FALSE(cloud_.object(recording_object_key(after[2]["path"].get<std::string>())).has_value());
  EXPECT_EQ(cloud_.object_keys().size(), 1u);
}

// An event whose answer and the read after it are both lost may still be in the cloud: its retry,
// a moment later, carries the same id, so the event is there once however the clock moved.
TEST_F(CrmTest, AnEventRetriedAfterALostAnswerIsLoggedOnce) {
  ManualClock at(crm_test_now());
  ScopedClock use(at);
  cloud_.put_rows("cloud_crm_events", {});
  const Json input = {{"input", {{"kind", "call"}, {"customerId", "c1"}, {"body", "Asked for a quote"}}}};
  cloud_.drop_after_apply("/rest/v1/cloud_crm_events", 1, "POST");
  // No read is let through first, unlike with stages and pipelines: logging writes straight away,
  // so the first read of this table is the look after the lost answer.
  cloud_.fail_next_of("GET", "/rest/v1/cloud_crm_events", 503, R"({"code":"XX000","message":"busy"})");
  EXPECT_EQ(error_of("log_crm_event", input),
            "The cloud did not confirm this. It may already be recorded: look before trying again.");
  // No time is given in the input, so an attempt made now would be stamped 09:30:03.250 and not
  // 09:30:00.250. The retry must still be known as the same event.
  at.advance(std::chrono::seconds(3));
  EXPECT_EQ(ok_json("log_crm_event", input), Json(nullptr));
  EXPECT_EQ(cloud_.rows("cloud_crm_events").size(), 1u);

  // A second event asked for once the first was settled is an event of its own.
  EXPECT_EQ(ok_json("log_crm_event", input), Json(nullptr));
  EXPECT_EQ(cloud_.rows("cloud_crm_events").size(), 2u);
}

TEST_F(CrmTest, EventsAreListedMarkedAndDeletedInTheOpenBusinessOnly) {
  ManualClock at(crm_test_now());
  ScopedClock use(at);
  // e9 has the same customer and the same deal as our events. Only the business tells it apart, so
  // a list that filtered by customer or deal alone would show it.
  put("cloud_crm_events", R"([{"id":"e1","business_id":"b1","customer_id":"c1","kind":"note","occurred_at":"2024-07-01"},
      {"id":"e2","business_id":"b1","customer_id":"c1","card_id":"d1","kind":"call","occurred_at":"2024-07-02"},
      {"id":"e9","business_id":"b2","customer_id":"c1","card_id":"d1","kind":"note","occurred_at":"2024-07-03"}])");
  const Json events = ok_json("crm_events", {{"customerId", "c1"}});
  ASSERT_EQ(events.size(), 2u);
  // The latest comes first, which matters together with the limit of 200: it is the oldest events
  // that fall off a long history.
  EXPECT_EQ(events[0]["id"], "e2");
  const auto list = sent().back();
  EXPECT_EQ(list.param("limit"), "200");
  EXPECT_EQ(list.param("order"), "occurred_at.desc");
  EXPECT_EQ(list.param("customer_id"), "eq.c1");
  EXPECT_EQ(ok_json("deal_events", {{"cardId", "d1"}}).size(), 1u);
  EXPECT_EQ(sent().back().param("card_id"), "eq.d1");

  // Marking as done writes the time of the clock, and taking the mark off writes null. For e9 the
  // command also answers null, but the row of the other business gets no done_at.
  EXPECT_EQ(ok_json("set_crm_event_done", {{"id", "e1"}, {"done", true}}), Json(nullptr));
  EXPECT_EQ(sent().back().json(), Json::parse(R"({"done_at":"2024-07-30T09:30:00.250+00:00"})"));
  EXPECT_EQ(ok_json("set_crm_event_done", {{"id", "e1"}, {"done", false}}), Json(nullptr));
  EXPECT_EQ(sent().back().json(), Json::parse(R"({"done_at":null})"));
  EXPECT_EQ(ok_json("set_crm_event_done", {{"id", "e9"}, {"done", true}}), Json(nullptr));
  EXPECT_FALSE(cloud_.rows("cloud_crm_events")[2].contains("done_at"));

  cloud_.put_object("pipeline-recordings/b1/c1/r.m4a", StoredObject{"abc", "audio/mp4", {}});
  cloud_.put_object("pipeline-recordings/b2/c1/r.m4a", StoredObject{"xyz", "audio/mp4", {}});
  cloud_.clear_requests();
  // A path must start with the open business's folder and hold no empty, "." or ".." part.
  // "b1/../b2/c1/r.m4a" shows why the start alone is not enough: it begins with b1 and leads into
  // b2's folder.
  for (const char* path : {"b2/c1/r.m4a", "b1/../b2/c1/r.m4a", "b1//r.m4a", "b1/./r.m4a", "r.m4a", ""}) {
    EXPECT_EQ(error_of("crm_recording_url", {{"path", path}}), "That recording is not here.") << path;
    // A blank path is left out here because for a delete it means an event without a recording,
    // which is tried on its own below.
    if (*path) {
      EXPECT_EQ(error_of("delete_crm_event", {{"id", "e1"}, {"mediaPath", path}}), "That recording is not here.") << path;
    }
  }
  EXPECT_EQ(ok_json("delete_crm_event", {{"id", "e1"}, {"mediaPath", ""}}), Json(nullptr));
  // The empty path deletes the row alone; the refused ones sent nothing.
  EXPECT_EQ(sent_lines(), std::vector<std::string>{"DELETE /rest/v1/cloud_crm_events"});
  // The link comes from the private-files function, which is told the business along with the
  // path.
  const Json url = ok_json("crm_recording_url", {{"path", "b1/c1/r.m4a"}});
  EXPECT_EQ(url, cloud_.download_url("pipeline-recordings/b1/c1/r.m4a"));
  EXPECT_EQ(files_->calls_copy().back(), Json::parse(R"({"action":"download-url","businessId":"b1",
      "folder":"pipeline-recordings","path":"b1/c1/r.m4a"})"));

  EXPECT_EQ(ok_json("delete_crm_event", {{"id", "e9"}, {"mediaPath", nullptr}}), Json(nullptr));
  EXPECT_EQ(cloud_.rows("cloud_crm_events").size(), 2u);
  // One leading slash is accepted, and the path then means the same file. Row and recording both
  // go, while b2's file of the same name is untouched.
  EXPECT_EQ(ok_json("delete_crm_event", {{"id", "e2"}, {"mediaPath", "/b1/c1/r.m4a"}}), Json(nullptr));
  EXPECT_FALSE(cloud_.object("pipeline-recordings/b1/c1/r.m4a").has_value());
  EXPECT_TRUE(cloud_.object("pipeline-recordings/b2/c1/r.m4a").has_value());
  EXPECT_EQ(cloud_.rows("cloud_crm_events").size(), 1u);
}

TEST_F(CrmTest, OverviewGathersFiveReads) {
  ManualClock at(crm_test_now());
  ScopedClock use(at);
  // With nothing in the cloud the lists are empty and the figures are zeros, none of them null, so
  // a reader of the overview needs no special case for a new shop.
  EXPECT_EQ(ok_json("crm_overview"), Json::parse(R"({"follow_ups":[],"activity":[],"deals_due":[],"open_count":0,
      "open_value":0.0,"won_count_30":0,"won_value_30":0.0,"lost_count_30":0})"));
  const auto reqs = sent();
  ASSERT_EQ(reqs.size(), 5u);
  // The deal and the customer are asked for together with each event, which saves a read of their
  // own; the command later turns them into plain names.
  EXPECT_EQ(reqs[0].param("select"), "*,cloud_pipeline_cards(id,title,reference),cloud_customers(id,name)");
  EXPECT_EQ(reqs[0].param("due_at"), "not.is.null");
  EXPECT_EQ(reqs[0].param("done_at"), "is.null");
  EXPECT_EQ(reqs[1].param("limit"), "40");
  EXPECT_NE(reqs[4].target.find("closed_at=gte.2024-06-30T09%3A30%3A00.250%2B00%3A00"), std::string::npos) << reqs[4].target;

  put("cloud_customers", R"([{"id":"c1","business_id":"b1","name":"Aminath"}])");
  // The won and lost deals are set around the 30-day line of 30 June 09:30:00.250: w1 is after it,
  // w2 a day before it, and l1 exactly on it, which still counts.
  put("cloud_pipeline_cards", R"([
      {"id":"d1","business_id":"b1","title":"Roof","status":"open","value":"1500.50","due_at":"2024-08-01"},
      {"id":"d2","business_id":"b1","title":"Fan","status":"open","value":"12 EUR"},
      {"id":"w1","business_id":"b1","status":"won","value":10,"closed_at":"2024-07-01T09:30:00+00:00"},
      {"id":"w2","business_id":"b1","status":"won","value":10,"closed_at":"2024-06-29T09:30:00+00:00"},
      {"id":"l1","business_id":"b1","status":"lost","value":3,"closed_at":"2024-06-30T09:30:00.250+00:00"},
      {"id":"x1","business_id":"b2","status":"open","value":99}])");
  put("cloud_crm_events", R"([{"id":"e1","business_id":"b1","card_id":"d1","customer_id":"c1","kind":"task","due_at":"2024-08-02","occurred_at":"2024-07-01"},
      {"id":"e2","business_id":"b1","kind":"note","due_at":"2024-08-01","done_at":"2024-07-02","occurred_at":"2024-07-02"}])");
  const Json o = ok_json("crm_overview");
  EXPECT_EQ(o["open_count"], 2);
  // Both open deals are counted, but "12 EUR" is not a number and adds 0, so the sum is that of
  // the "1500.50" alone.
  EXPECT_EQ(o["open_value"], 1500.5);
  EXPECT_EQ(o["won_count_30"], 1);
  EXPECT_EQ(o["won_value_30"], 10.0);
  EXPECT_EQ(o["lost_count_30"], 1);
  // e2 has a due date too but is done, so it is no follow-up; it does appear in the activity,
  // where being done makes no difference.
  ASSERT_EQ(o["follow_ups"].size(), 1u);
  EXPECT_EQ(o["follow_ups"][0]["deal_title"], "Roof");
  EXPECT_EQ(o["follow_ups"][0]["customer_name"], "Aminath");
  // The nested rows have been flattened into deal_title and customer_name and must not travel
  // along with them. An event without a deal, like e2, has a null title.
  EXPECT_FALSE(o["follow_ups"][0].contains("cloud_pipeline_cards"));
  EXPECT_FALSE(o["follow_ups"][0].contains("cloud_customers"));
  ASSERT_EQ(o["activity"].size(), 2u);
  EXPECT_EQ(o["activity"][0]["id"], "e2");
  EXPECT_EQ(o["activity"][0]["deal_title"], nullptr);
  ASSERT_EQ(o["deals_due"].size(), 1u);
  EXPECT_EQ(o["deals_due"][0].size(), 26u);

  // One failing read among the five fails the whole command with that read's message, so figures
  // that lack a part are not shown as if complete.
  cloud_.fail_next("/rest/v1/cloud_pipeline_cards", 500, R"({"code":"XX000","message":"deals are down"})", 1, 1);
  EXPECT_EQ(error_of("crm_overview"), "deals are down");
}

TEST_F(CrmTest, MapsKeyNeedsOnlyAConnection) {
  member("b1", user_, "delivery");
  cloud_.on_function("retail-get-google-maps-key", [](const FakeRequest&) { return FakeReply{200, Json{{"key", ""}}}; });
  // A key that is there but blank is answered as it is. The refusal below is for an answer with no
  // "key" in it.
  EXPECT_EQ(ok_json("maps_key"), "");
  EXPECT_EQ(cloud_.requests_to("/functions/v1/retail-get-google-maps-key")[0].json(), Json::object());
  cloud_.on_function("retail-get-google-maps-key", [](const FakeRequest&) { return FakeReply{200, Json{{"other", 1}}}; });
  EXPECT_EQ(error_of("maps_key"), "Maps are not set up.");
}

}  // namespace
}  // namespace pos::test
