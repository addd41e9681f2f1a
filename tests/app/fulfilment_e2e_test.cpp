// A fulfilment run followed from start to end through the program's own setup hook and headless
// shell: a flow and its steps saved, a run started on a till sale by the cloud's procedure, its
// steps marked until the run completes, its history read back; nothing kept on this computer.
// A role without the invoices area and an offline till are refused before anything is sent.
#include "tests/app/shell_run.hpp"

namespace pos::test {
namespace {

class FulfilmentShop : public CloudShop {
 public:
  FulfilmentShop(FakeCloud& cloud, const std::string& role, bool invoices = true)
      : CloudShop(cloud, role + "@lagoon.test") {
    // The user owns b1 only when the role is "owner". For other roles the owner is "someone", so
    // ownership cannot grant what the membership row's role would not.
    add("businesses", {{"id", "b1"}, {"name", "Lagoon"}, {"currency", "MVR"},
                       {"owner_id", role == "owner" ? owner() : "someone"}});
    add("business_members", {{"id", "m-" + role}, {"business_id", "b1"}, {"user_id", owner()}, {"role", role}});
    // The row is written only to switch invoices off. With the default of true there is no
    // permission row at all, and the role's ordinary access applies.
    if (!invoices) {
      add("business_role_permissions", {{"id", "rp-1"}, {"business_id", "b1"}, {"role", role},
                                        {"permission_key", "invoices"}, {"is_enabled", false}});
    }
    // Comes last so that the business, membership and permission rows are already in place when
    // they are copied.
    copy_to_store("b1");
  }
};

// The cloud's procedure: a run of the flow with one pending step run per step of the flow.
void serve_fulfilment(FakeCloud& cloud) {
  for (const char* t : {"cloud_fulfillment_flows", "cloud_fulfillment_steps", "cloud_fulfillment_runs",
                        "cloud_fulfillment_step_runs", "cloud_fulfillment_events", "cloud_fulfillment_triggers"}) {
    cloud.put_rows(t, {});
  }
  // Each relation names two tables and the columns that join them. The last argument is true only
  // from a run to its flow, where there is one row to find; a flow's steps and a run's step runs
  // and events can be many.
  cloud.relate("cloud_fulfillment_flows", "cloud_fulfillment_steps", "id", "flow_id", false);
  cloud.relate("cloud_fulfillment_runs", "cloud_fulfillment_flows", "flow_id", "id", true);
  cloud.relate("cloud_fulfillment_runs", "cloud_fulfillment_step_runs", "id", "run_id", false);
  cloud.relate("cloud_fulfillment_runs", "cloud_fulfillment_events", "id", "run_id", false);
  // The handler does not check which business the flow belongs to, so a refusal of another
  // business's flow has to come from the program. It writes no events either, so those a test
  // reads back were not made by the start.
  cloud.on_rpc("start_fulfillment_run", [&cloud](const FakeRequest& r) {
    const Json a = r.json();
    // The run id is built from the source id, so tests can name it in advance: "sale-9" gives
    // "run-sale-9".
    const std::string run_id = "run-" + a["p_source_id"].get<std::string>();
    std::vector<Json> step_runs;
    for (const auto& step : cloud.rows("cloud_fulfillment_steps")) {
      if (step["flow_id"] != a["p_flow_id"]) continue;
      // Name, description, position and action type are copied from the flow's step. The id joins
      // run and step, so the same step has a different id in each run.
      step_runs.push_back({{"id", run_id + "-" + step["id"].get<std::string>()}, {"run_id", run_id},
                           {"name", step["name"]}, {"description", step["description"]},
                           {"position", step["position"]}, {"action_type", step["action_type"]},
                           {"status", "pending"}, {"linked_type", nullptr}, {"linked_id", nullptr},
                           {"note", nullptr}, {"due_at", nullptr}, {"completed_at", nullptr}});
    }
    cloud.put_rows("cloud_fulfillment_step_runs", step_runs);
    cloud.put_rows("cloud_fulfillment_runs",
                   {{{"id", run_id}, {"business_id", a["p_business_id"]}, {"flow_id", a["p_flow_id"]},
                     {"source_type", a["p_source_type"]}, {"source_id", a["p_source_id"]},
                     {"reference", a["p_reference"]}, {"customer_id", a["p_customer_id"]},
                     {"customer_name", a["p_customer_name"]}, {"status", "active"},
                     {"started_at", cloud.stamp()}, {"completed_at", nullptr}}});
    // The reply body is the bare run id as a JSON string, which is what start_fulfilment is
    // expected to hand back.
    return FakeReply{200, Json(run_id)};
  });
}

// Lists the non-GET requests whose path contains "fulfil", as "METHOD path" in the order the cloud
// recorded them. A call to start_fulfillment_run would match as well, so a list holding only flow
// saves also shows that no run was started.
std::vector<std::string> fulfilment_e2e_writes(FakeCloud& cloud) {
  std::vector<std::string> out;
  for (const auto& r : cloud.requests()) {
    if (r.method != "GET" && (r.path.find("fulfil") != std::string::npos)) out.push_back(r.method + " " + r.path);
  }
  return out;
}

TEST(FulfilmentEndToEnd, ARunOfATillSaleIsFollowedUntilItIsComplete) {
  RunEnvironment env;
  FakeCloud cloud;
  serve_fulfilment(cloud);
  FulfilmentShop shop(cloud, "owner");
  HeadlessRun run(shop.data(), cloud.url(), shop.credentials());
  ASSERT_TRUE(run.wait_online());
  // Taken as a baseline, so rows queued during setup do not matter. The same count at the end
  // shows that the commands in between left nothing in the outbox.
  const std::int64_t queued = run.count("SELECT count(*) FROM outbox");

  const Json flow = run.value("save_fulfilment_flow", {{"input", {{"name", "Home delivery"}, {"accent", "sky"}}}});
  ASSERT_TRUE(flow.is_string());
  // No position is given for either step, so the list read below has to return them in the order
  // they were saved, with Deliver second.
  for (const char* name : {"Pack", "Deliver"}) {
    EXPECT_EQ(run.value("save_fulfilment_step", {{"input", {{"flowId", flow}, {"name", name}, {"actionType", "manual"}}}}),
              Json(nullptr));
  }
  const Json flows = run.value("fulfilment_flow_list");
  ASSERT_EQ(flows.size(), 1u);
  ASSERT_EQ(flows[0]["steps"].size(), 2u);
  EXPECT_EQ(flows[0]["steps"][1]["name"], "Deliver");

  EXPECT_EQ(run.value("start_fulfilment", {{"input", {{"flowId", flow}, {"sourceType", "pos"}, {"sourceId", "sale-9"},
                                                      {"reference", "T-9"}, {"customerId", "walk-in"}}}}),
            "run-sale-9");
  Json page = run.value("fulfilment_run", {{"sourceType", "pos"}, {"sourceId", "sale-9"}});
  ASSERT_EQ(page["steps"].size(), 2u);
  // The sale was started with customerId "walk-in", which must not come back as a customer's id.
  EXPECT_TRUE(page["customer_id"].is_null());
  EXPECT_EQ(page["flow_name"], "Home delivery");
  // Marking Pack leaves one step pending; marking Deliver leaves none, and that completes the run
  // without a separate command.
  for (const auto& step : page["steps"]) {
    EXPECT_EQ(run.value("set_fulfilment_step",
                        {{"runId", "run-sale-9"}, {"stepId", step["id"]}, {"status", "done"}, {"name", step["name"]}}),
              Json(nullptr));
  }
  // The run is already complete here, so this also shows that a note can still be added
  // afterwards. The spaces around the text are trimmed before it is read back.
  EXPECT_EQ(run.value("save_fulfilment_note", {{"stepId", page["steps"][1]["id"]}, {"note", " Left at the door "}}),
            Json(nullptr));
  page = run.value("fulfilment_run_page", {{"id", "run-sale-9"}});
  EXPECT_EQ(page["status"], "completed");
  EXPECT_EQ(page["steps"][1]["note"], "Left at the door");
  // Two steps marked done plus one completion make three; saving the note adds no event.
  ASSERT_EQ(page["events"].size(), 3u);
  // A multiset ignores the order of the events but keeps repeats. A plain set would fold the two
  // step_done entries into one and hide a missing event.
  std::multiset<std::string> kinds;
  for (const auto& e : page["events"]) kinds.insert(e["kind"]);
  EXPECT_EQ(kinds, (std::multiset<std::string>{"completed", "step_done", "step_done"}));
  EXPECT_EQ(run.value("fulfilment_runs").size(), 1u);
  EXPECT_EQ(run.count("SELECT count(*) FROM outbox"), queued);
}

TEST(FulfilmentEndToEnd, AFlowOfAnotherBusinessIsNotRun) {
  RunEnvironment env;
  FakeCloud cloud;
  serve_fulfilment(cloud);
  FulfilmentShop shop(cloud, "owner");
  // The cloud's procedure takes any flow it is given; b2's flow and step sit beside b1's.
  cloud.put_rows("cloud_fulfillment_flows", {{{"id", "flow-b2"}, {"business_id", "b2"}, {"name", "Their flow"},
                                              {"accent", "rose"}, {"position", 0}, {"is_archived", false}}});
  cloud.put_rows("cloud_fulfillment_steps", {{{"id", "st-b2"}, {"business_id", "b2"}, {"flow_id", "flow-b2"},
                                              {"name", "Their step"}, {"description", nullptr}, {"position", 0},
                                              {"action_type", "manual"}}});
  HeadlessRun run(shop.data(), cloud.url(), shop.credentials());
  ASSERT_TRUE(run.wait_online());
  const Json own = run.value("save_fulfilment_flow", {{"input", {{"name", "Ours"}}}});
  ASSERT_TRUE(own.is_string());
  // Drops the requests made by connecting and by saving the business's own flow, so the check
  // further down looks only at what follows.
  cloud.clear_requests();

  // A flow of another business and one that does not exist get the same answer, so the message
  // does not reveal that flow-b2 exists.
  for (const char* flow : {"flow-b2", "no-such-flow"}) {
    EXPECT_EQ(run.error("start_fulfilment", {{"input", {{"flowId", flow}, {"sourceType", "pos"}, {"sourceId", "sale-1"}}}}),
              "That flow is not here.")
        << flow;
  }
  // The source type is still checked before the flow is read.
  EXPECT_EQ(run.error("start_fulfilment", {{"input", {{"flowId", "flow-b2"}, {"sourceType", "fax"}, {"sourceId", "s"}}}}),
            "Fulfilment does not run on that.");
  // Reads are allowed, since the flow has to be looked up; only procedure calls are ruled out.
  // This must run before the last start, which does call the procedure.
  for (const auto& r : cloud.requests()) {
    EXPECT_EQ(r.path.find("/rpc/"), std::string::npos) << r.method << " " << r.target;
  }
  EXPECT_TRUE(cloud.rows("cloud_fulfillment_runs").empty());

  // The open business's own flow still starts.
  EXPECT_EQ(run.value("start_fulfilment", {{"input", {{"flowId", own}, {"sourceType", "pos"}, {"sourceId", "sale-2"}}}}),
            "run-sale-2");
}

// Both shops use the same fake cloud and its request log is never cleared, so the final check
// covers both blocks.
TEST(FulfilmentEndToEnd, RoleAndConnectionAreCheckedBeforeAnyRequest) {
  RunEnvironment env;
  FakeCloud cloud;
  serve_fulfilment(cloud);
  {
    // A cashier kept from invoices may shape flows but not start a run.
    FulfilmentShop shop(cloud, "cashier", false);
    HeadlessRun run(shop.data(), cloud.url(), shop.credentials());
    ASSERT_TRUE(run.wait_online());
    // No flow "f" exists, yet the answer is about the role, so the role is checked before the flow
    // is looked up.
    EXPECT_EQ(run.error("start_fulfilment", {{"input", {{"flowId", "f"}, {"sourceType", "POS"}, {"sourceId", "s"}}}}),
              "Your role does not have access to invoices and quotes. Ask the business owner to allow it on the web "
              "app (Settings \u2192 Team).");
    EXPECT_TRUE(run.value("save_fulfilment_flow", {{"input", {{"name", "Allowed"}}}}).is_string());
  }
  {
    FulfilmentShop shop(cloud, "owner");
    // Nothing listens at this address, so the run never comes online and there is no wait for it.
    HeadlessRun run(shop.data(), FakeCloud::closed_port_url(), shop.credentials());
    for (const char* cmd : {"fulfilment_runs", "fulfilment_flows", "fulfilment_triggers"}) {
      EXPECT_EQ(run.error(cmd), "This needs an internet connection.") << cmd;
    }
    // The status is matched with its case: "done" is accepted elsewhere, "Done" is not. The run is
    // offline, yet the answer is about the status, so that check comes before the one for a
    // connection.
    EXPECT_EQ(run.error("set_fulfilment_step", {{"runId", "r"}, {"stepId", "s"}, {"status", "Done"}, {"name", "n"}}),
              "A step is waiting, done or skipped.");
  }
  // The single write is the cashier's "Allowed" flow.
  EXPECT_EQ(fulfilment_e2e_writes(cloud), (std::vector<std::string>{"POST /rest/v1/cloud_fulfillment_flows"}));
}

TEST(FulfilmentEndToEnd, AFieldGivenTwiceInTheInputIsRefusedBeforeAnyRequest) {
  RunEnvironment env;
  FakeCloud cloud;
  serve_fulfilment(cloud);
  FulfilmentShop shop(cloud, "owner");
  HeadlessRun run(shop.data(), cloud.url(), shop.credentials());
  ASSERT_TRUE(run.wait_online());
  struct Case {
    const char* cmd;
    const char* args;
    const char* refusal;  // null: the call goes through
  };
  // The arguments are raw text because a Json object holds one value per key, so building them as
  // Json would lose the repeat before it was sent.
  const Case cases[] = {
      {"save_fulfilment_flow", R"({"input":{"name":"Pack","name":"Ship"}})",
       "invalid args `input` for command `save_fulfilment_flow`: duplicate field `name`"},
      {"save_fulfilment_step", R"({"input":{"flowId":"f","name":"n","actionType":"manual","dueOffsetDays":1,"dueOffsetDays":2}})",
       "invalid args `input` for command `save_fulfilment_step`: duplicate field `dueOffsetDays`"},
      {"start_fulfilment", R"({"input":{"flowId":"f","flowId":"g","sourceType":"pos","sourceId":"s"}})",
       "invalid args `input` for command `start_fulfilment`: duplicate field `flowId`"},
      {"save_fulfilment_trigger", R"({"input":{"channel":"pos","channel":"pos","flowId":"","startOn":"create"}})",
       "invalid args `input` for command `save_fulfilment_trigger`: duplicate field `channel`"},
      // A repeated key no field names is ignored like any unknown key, and so is one outside the input.
      {"save_fulfilment_flow", R"({"input":{"name":"Pack","note":1,"note":2}})", nullptr},
      {"save_fulfilment_flow", R"({"input":{"name":"Ship"},"extra":1,"extra":2})", nullptr},
  };
  for (const auto& c : cases) {
    const Json a = run.answer(run.send_text(c.cmd, c.args));
    if (c.refusal) {
      EXPECT_EQ(a["ok"], false) << c.args;
      // A missing error reads as an empty string, so the check fails with a readable difference
      // instead of throwing.
      EXPECT_EQ(a.value("error", std::string()), c.refusal) << c.args;
    } else {
      EXPECT_EQ(a["ok"], true) << c.args << ": " << a.dump();
    }
  }
  // Only the two accepted flows reached the cloud; the same record without a repeat is read as before.
  EXPECT_EQ(fulfilment_e2e_writes(cloud), (std::vector<std::string>{"POST /rest/v1/cloud_fulfillment_flows",
                                                                    "POST /rest/v1/cloud_fulfillment_flows"}));
  // "Pack" comes from the case with the repeated note and "Ship" from the one with the repeated
  // extra. The first case, which repeated the name itself, left no row.
  std::vector<std::string> names;
  for (const auto& f : cloud.rows("cloud_fulfillment_flows")) names.push_back(f["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Pack", "Ship"}));
}

}  // namespace
}  // namespace pos::test
