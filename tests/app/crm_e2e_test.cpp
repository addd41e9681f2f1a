// The sales pipeline through the program's own setup hook and headless shell: a pipeline made,
// a deal opened on it, linked to a quotation and moved to won, the board and the overview showing
// it, nothing kept on this computer; a role without the customers area and an offline till
// refused before anything is sent.
#include "tests/app/shell_run.hpp"
#include "tests/support/fake_crm.hpp"

namespace pos::test {
namespace {

// The shop a run signs in to: business b1 with one member, who holds the given role. The rows are
// added first and copy_to_store("b1") comes last, so the data the run opens already knows the
// role. The last test leans on that: its runs cannot reach the cloud, yet the delivery role is
// still refused by name.
class CrmShop : public CloudShop {
 public:
  CrmShop(FakeCloud& cloud, const std::string& role) : CloudShop(cloud, role + "@reef.test") {
    // The signed-in user owns the business only under the role "owner". With "delivery" the owner
    // is "someone", so what the user may do rests on the membership row m-delivery.
    add("businesses", {{"id", "b1"}, {"name", "Reef"}, {"currency", "MVR"}, {"owner_id", role == "owner" ? owner() : "someone"}});
    add("business_members", {{"id", "m-" + role}, {"business_id", "b1"}, {"user_id", owner()}, {"role", role}});
    copy_to_store("b1");
  }
};

// Keeps the order of sending, which the first test compares in full. A request counts by a piece
// of its path, so a call to whatsapp-templates is left out; a test that cares about such calls has
// to ask requests_to as well.
std::vector<std::string> crm_e2e_writes(FakeCloud& cloud) {
  std::vector<std::string> out;
  for (const auto& r : cloud.requests()) {
    if (r.method != "GET" && (r.path.find("pipeline") != std::string::npos || r.path.find("crm") != std::string::npos)) {
      out.push_back(r.method + " " + r.path);
    }
  }
  return out;
}

TEST(CrmEndToEnd, APipelineDealIsMadeLinkedWonAndShown) {
  RunEnvironment env;
  FakeCloud cloud;
  serve_crm(cloud);
  CrmShop shop(cloud, "owner");
  HeadlessRun run(shop.data(), cloud.url(), shop.credentials());
  ASSERT_TRUE(run.wait_online());
  // A starting count and not zero, as setting up may itself leave rows in the outbox. The same
  // count at the end shows that the pipeline commands queued nothing here.
  const std::int64_t queued = run.count("SELECT count(*) FROM outbox");

  const Json pipeline = run.value("save_pipeline", {{"input", Json::parse(R"({"name":"Solar","accent":"amber",
      "stages":[{"name":"Lead"},{"name":"Won","kind":"won","probability":100}]})")}});
  ASSERT_TRUE(pipeline.is_string());
  const Json pipelines = run.value("pipelines");
  ASSERT_EQ(pipelines.size(), 1u);
  ASSERT_EQ(pipelines[0]["stages"].size(), 2u);
  // save_pipeline answers the pipeline's id alone, so the stage ids are taken from this list,
  // which keeps the stages as they were given: Lead, then Won.
  const Json lead = pipelines[0]["stages"][0]["id"], won = pipelines[0]["stages"][1]["id"];

  const Json deal = run.value("start_deal", {{"input", {{"pipelineId", pipeline}, {"stageId", lead}, {"title", "Roof"},
                                                        {"docType", "quote"}, {"docId", "q1"}, {"label", "Q-1"},
                                                        {"value", 1200}, {"currency", "MVR"}}}});
  ASSERT_TRUE(deal.is_string());
  // The command names a stage and no status. The deal turns "won" because the stage it lands on is
  // of that kind.
  EXPECT_EQ(run.value("move_deal", {{"cardId", deal}, {"stageId", won}}), Json(nullptr));
  const Json board = run.value("pipeline_board", {{"pipelineId", pipeline}});
  ASSERT_EQ(board.size(), 1u);
  EXPECT_EQ(board[0]["status"], "won");
  const Json docs = run.value("document_deals", {{"docType", "quote"}, {"docId", "q1"}});
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0]["stage_name"], "Won");
  EXPECT_EQ(docs[0]["pipeline_name"], "Solar");
  const Json overview = run.value("crm_overview");
  EXPECT_EQ(overview["won_count_30"], 1);
  EXPECT_EQ(overview["won_value_30"], 1200.0);
  EXPECT_EQ(overview["activity"].size(), 2u);  // "created" and "link"
  // The card goes first because its event and its link carry its id. The deal and the link each
  // get an event; the move is one procedure call and logs none.
  EXPECT_EQ(crm_e2e_writes(cloud), (std::vector<std::string>{
                                       "POST /rest/v1/rpc/pipeline_create_with_stages", "POST /rest/v1/cloud_pipeline_cards",
                                       "POST /rest/v1/cloud_crm_events", "POST /rest/v1/cloud_pipeline_card_links",
                                       "POST /rest/v1/cloud_crm_events", "POST /rest/v1/rpc/pipeline_move_card"}));
  EXPECT_EQ(run.count("SELECT count(*) FROM outbox"), queued);
}

// The cloud takes a deal's pipeline and stage as given: only a stage of the open business, on the
// pipeline named, opens one.
TEST(CrmEndToEnd, ADealOpensOnlyOnAStageOfItsPipeline) {
  RunEnvironment env;
  FakeCloud cloud;
  serve_crm(cloud);
  CrmShop shop(cloud, "owner");
  HeadlessRun run(shop.data(), cloud.url(), shop.credentials());
  ASSERT_TRUE(run.wait_online());
  const Json ours = run.value("save_pipeline", {{"input", Json::parse(R"({"name":"Solar","stages":[{"name":"Lead"}]})")}});
  const Json other = run.value("save_pipeline", {{"input", Json::parse(R"({"name":"Roofs","stages":[{"name":"Ask"}]})")}});
  ASSERT_TRUE(ours.is_string() && other.is_string());
  const std::string our_pipeline = ours.get<std::string>();
  std::map<std::string, std::string> stage_of;
  // Each pipeline here has one stage, so one entry for it is enough; with two, the later row would
  // overwrite the earlier.
  for (const auto& s : cloud.rows("cloud_pipeline_stages")) {
    stage_of[s["pipeline_id"].get<std::string>()] = s["id"].get<std::string>();
  }
  cloud.put_rows("cloud_pipelines", {{{"id", "pipe-b2"}, {"business_id", "b2"}, {"name", "Theirs"}}});
  cloud.put_rows("cloud_pipeline_stages", {{{"id", "stage-b2"}, {"business_id", "b2"}, {"pipeline_id", "pipe-b2"},
                                            {"name", "Theirs"}, {"kind", "open"}, {"position", 0}}});
  cloud.clear_requests();
  // The first pair fits together, as stage-b2 is on pipe-b2, so the business alone rules it out.
  // The third stays inside the open business, so there the pipeline has to be compared too.
  const std::pair<std::string, std::string> refused[] = {
      {"pipe-b2", "stage-b2"},             // another business's pipeline and stage
      {our_pipeline, "stage-b2"},                         // another business's stage on our pipeline
      {our_pipeline, stage_of[other.get<std::string>()]},  // another pipeline's stage
      {our_pipeline, "no-such-stage"},
  };
  for (const auto& [pipeline, stage] : refused) {
    EXPECT_EQ(run.error("start_deal", {{"input", {{"pipelineId", pipeline}, {"stageId", stage}, {"title", "Roof"},
                                                  {"docType", "quote"}, {"docId", "q1"}, {"label", "Q-1"}}}}),
              "That stage is not on this pipeline.")
        << pipeline << " " << stage;
  }
  EXPECT_TRUE(crm_e2e_writes(cloud).empty());
  EXPECT_TRUE(cloud.requests_to("/rest/v1/cloud_pipeline_cards", "POST").empty());
  // The same deal with a matching pair is taken, so the refusals above came from the pair and not
  // from another field.
  EXPECT_TRUE(run.value("start_deal", {{"input", {{"pipelineId", ours}, {"stageId", stage_of[our_pipeline]}, {"title", "Roof"},
                                                  {"docType", "quote"}, {"docId", "q1"}, {"label", "Q-1"}}}})
                  .is_string());
}

// A key given twice in a record of the pipeline, its deals, its events and the message templates
// is refused as the other records refuse one, before anything is sent.
TEST(CrmEndToEnd, AFieldGivenTwiceIsRefusedBeforeAnyRequest) {
  RunEnvironment env;
  FakeCloud cloud;
  serve_crm(cloud);
  cloud.on_function("whatsapp-templates", [](const FakeRequest&) { return FakeReply{200, Json{{"ok", true}}}; });
  CrmShop shop(cloud, "owner");
  HeadlessRun run(shop.data(), cloud.url(), shop.credentials());
  ASSERT_TRUE(run.wait_online());
  cloud.clear_requests();
  // The arguments stay raw text because a Json object holds one value for a key: built as Json,
  // the second "name" would be gone before the command saw it.
  struct Case {
    const char* cmd;
    const char* args;
    const char* key;
  };
  const Case cases[] = {
      {"save_pipeline", R"({"input":{"name":"A","name":"B","stages":[{"name":"Lead"}]}})", "name"},
      {"save_pipeline", R"({"input":{"name":"A","stages":[{"name":"Lead","kind":"open","kind":"won"}]}})", "kind"},
      {"save_pipeline_stage", R"({"pipelineId":"p","input":{"name":"Lead","probability":10,"probability":90}})",
       "probability"},
      {"start_deal",
       R"({"input":{"pipelineId":"p","stageId":"s","stageId":"t","title":"T","docType":"quote","docId":"q","label":"Q"}})",
       "stageId"},
      {"log_crm_event", R"({"input":{"customerId":"c1","kind":"note","body":"a","body":"b"}})", "body"},
      {"log_crm_event",
       R"({"input":{"customerId":"c1","kind":"call","media":{"base64":"AA==","mime":"audio/webm","extension":"webm","extension":"exe"}}})",
       "extension"},
      {"whatsapp_create_template",
       R"({"input":{"name":"hi","language":"en","category":"UTILITY","bodyText":"a","bodyText":"b"}})", "bodyText"},
  };
  for (const auto& c : cases) {
    const Json a = run.answer(run.send_text(c.cmd, c.args));
    EXPECT_EQ(a["ok"], false) << c.args;
    EXPECT_EQ(a.value("error", std::string()),
              std::string("invalid args `input` for command `") + c.cmd + "`: duplicate field `" + c.key + "`")
        << c.args;
  }
  EXPECT_TRUE(crm_e2e_writes(cloud).empty());
  EXPECT_TRUE(cloud.requests_to("/functions/v1/").empty());
  EXPECT_TRUE(cloud.requests_to("/storage/v1/").empty());
}

// The delivery run has neither the role nor a connection and is told about the role, so the role
// is checked first. The cashier passes that check and is stopped by the connection. Both runs
// point at a closed port, which is why neither waits to be online.
TEST(CrmEndToEnd, RoleAndConnectionAreCheckedBeforeAnyRequest) {
  RunEnvironment env;
  FakeCloud cloud;
  serve_crm(cloud);
  {
    CrmShop shop(cloud, "delivery");
    HeadlessRun run(shop.data(), FakeCloud::closed_port_url(), shop.credentials());
    EXPECT_EQ(run.error("pipelines"), "Your role does not have access to customers. Ask the business owner to allow it "
                                      "on the web app (Settings \u2192 Team).");
  }
  {
    CrmShop shop(cloud, "cashier");
    HeadlessRun run(shop.data(), FakeCloud::closed_port_url(), shop.credentials());
    for (const char* cmd : {"pipelines", "crm_overview", "maps_key"}) {
      EXPECT_EQ(run.error(cmd), "This needs an internet connection.") << cmd;
    }
  }
  EXPECT_TRUE(crm_e2e_writes(cloud).empty());
}

}  // namespace
}  // namespace pos::test
