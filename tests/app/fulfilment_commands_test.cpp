// The fulfilment commands through the dispatch against the cloud double: flows, steps, triggers,
// runs started, read and moved step by step. Business "b1" is open; "b2" is another business
// whose rows must never be read or changed from here.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/fulfilment/fulfilment_commands.hpp"
#include "cloud/fulfilment/fulfilment_calls.hpp"
#include "tests/support/made_ids.hpp"
#include "tests/app/support_app_fixture.hpp"
#include "tests/support/fake_cloud.hpp"

namespace pos::test {
namespace {

// These names serve twice: they key the rows held by the cloud double, and they form the end of
// the REST paths that the tests look up. The double and the commands must agree on them letter for
// letter, or a seeded row is not found.
constexpr const char* kFlows = "cloud_fulfillment_flows";
constexpr const char* kSteps = "cloud_fulfillment_steps";
constexpr const char* kRuns = "cloud_fulfillment_runs";
constexpr const char* kStepRuns = "cloud_fulfillment_step_runs";
constexpr const char* kEvents = "cloud_fulfillment_events";
constexpr const char* kTriggers = "cloud_fulfillment_triggers";

// The refusal sentences are compared whole, so a change of wording in the app has to be made here
// too. The three differ in the area they name, which is how a test tells which permission turned a
// command down.
const std::string kFulfilmentRefusal =
    "Your role does not have access to fulfilment. Ask the business owner to allow it on the web app (Settings "
    "\u2192 Team).";
const std::string kInvoicesRefusal =
    "Your role does not have access to invoices and quotes. Ask the business owner to allow it on the web app "
    "(Settings \u2192 Team).";
const std::string kSettingsRefusal =
    "Your role does not have access to this till's setup. Ask the business owner to allow it on the web app "
    "(Settings \u2192 Team).";
// A command answers this once its earlier checks have passed and the cloud cannot be reached.
// Several tests below go offline and use it as the sign that the input itself was accepted.
const std::string kFulfilmentOffline = "This needs an internet connection.";

// The cloud's time text as the fulfilment writes stamp it.
bool stamp_form(const Json& value) {
  // The fraction may be missing or have 3, 6 or 9 digits, and the zone must be written +00:00, so
  // a stamp ending in Z does not pass. "2026-01-01T10:00:00.123+00:00" fits; the same text with
  // two fraction digits does not. The pattern is static, so it is compiled once.
  static const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
  // The type is tested before the text is taken out, because get<std::string> throws on a null. A
  // null completed_at therefore gives false, which the cancellation test relies on. regex_match
  // must cover the whole text, not just a part of it.
  return value.is_string() && std::regex_match(value.get<std::string>(), form);
}

// Json keeps object keys sorted by byte, so the expected lists in the tests are written
// alphabetically, whatever order the code set the keys in. Comparing the whole list catches a key
// too many as well as one that is missing.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

// A row with every column of `columns` (null where `values` has none), as the cloud keeps them.
Json full_row(std::string_view columns, Json values) {
  Json row = Json::object();
  std::size_t start = 0;
  // The condition is <= and the step is end + 1, so the last column, which has no comma after it,
  // still gets its turn. For "id,name" start goes 0, 3, 8: "id" ends at 2, "name" ends at 7, and 8
  // is past the length of 7.
  while (start <= columns.size()) {
    const auto comma = columns.find(',', start);
    const auto end = comma == std::string_view::npos ? columns.size() : comma;
    row[std::string(columns.substr(start, end - start))] = nullptr;
    start = end + 1;
  }
  // The values go in after the nulls, so they win over them. A key that is not among the columns
  // is added as well, not dropped.
  row.update(values);
  return row;
}

// Base of the fixtures in this file that go through the app's dispatch. It starts the fulfilment
// tables empty, tells the cloud double how they embed in one another, and gives the tests filtered
// views of the requests that arrived and of the rows now stored.
class FulfilmentTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    for (const char* t : {kFlows, kSteps, kRuns, kStepRuns, kEvents, kTriggers}) cloud_.put_rows(t, {});
    // The last argument tells whether the embedded side is one object or a list. A flow embeds a
    // list of steps and a run embeds lists of step runs and events, while the flow inside a run is
    // a single object, from which flow_name and flow_accent are taken.
    cloud_.relate(kFlows, kSteps, "id", "flow_id", false);
    cloud_.relate(kRuns, kFlows, "flow_id", "id", true);
    cloud_.relate(kRuns, kStepRuns, "id", "run_id", false);
    cloud_.relate(kRuns, kEvents, "id", "run_id", false);
  }

  // Both flags go down together: the till counts as offline, and a probe for the cloud does not
  // find it either. A test that wants the connection back has to set both again, as the flow check
  // test does for each case.
  void go_offline() {
    sync_->online = false;
    sync_->probe_finds_cloud = false;
  }

  // Every request that reached the fulfilment tables or the run procedure.
  std::vector<FakeRequest> fulfilment_requests() const {
    std::vector<FakeRequest> out;
    for (auto& r : cloud_.requests()) {
      // Requests to other tables, such as those a sign-in may cause, are left out, so counts and
      // "no request" checks speak of fulfilment alone. The second prefix lets any procedure call
      // through, not just the one that starts runs.
      if (r.path.starts_with("/rest/v1/cloud_fulfillment") || r.path.starts_with("/rest/v1/rpc/")) out.push_back(r);
    }
    return out;
  }
  std::vector<FakeRequest> writes() const {
    std::vector<FakeRequest> out;
    for (auto& r : fulfilment_requests()) {
      // Whatever is not a GET counts as a write, so a procedure call sent by POST is included
      // along with inserts, patches and deletes.
      if (r.method != "GET") out.push_back(r);
    }
    return out;
  }
  // "METHOD table" of each fulfilment request, in order.
  std::vector<std::string> request_lines() const {
    std::vector<std::string> out;
    // "/rest/v1/" is 9 characters long, so the cut leaves the table name:
    // "/rest/v1/cloud_fulfillment_runs" becomes "cloud_fulfillment_runs". The filter has already
    // made certain that each path starts with that prefix.
    for (auto& r : fulfilment_requests()) out.push_back(r.method + " " + r.path.substr(9));
    return out;
  }

  // Gives a copy of the first stored row with this id, so changing the result does not touch the
  // cloud double. With no such row the answer is a null Json, which is how the delete test sees
  // that a step has gone.
  Json row_of(const char* table, const std::string& id) const {
    for (auto& r : cloud_.rows(table)) {
      if (r.value("id", "") == id) return r;
    }
    return Json();
  }

  // The raw answer text of a successful call.
  std::string answer_text(std::string_view name, Json args = Json::object()) {
    auto r = call(name, std::move(args));
    // A failed call is reported here with its error and the helper then returns empty text, so the
    // missing value is not dereferenced and the test can go on.
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
    return r ? *r : std::string();
  }
};

// ---- flows ----

TEST_F(FulfilmentTest, NewFlowsGoLastInTheirBusinessAndAnswerTheirId) {
  as_role("owner");
  // The name arrives with blanks and a tab around it and is stored as "Packing". Neither accent
  // nor description is given, so the checks below also show what they become: emerald and null.
  const Json first = ok_json("save_fulfilment_flow", {{"input", {{"name", "  Packing \t"}}}});
  ASSERT_TRUE(first.is_string());
  Json row = row_of(kFlows, first.get<std::string>());
  EXPECT_EQ(row["name"], "Packing");
  EXPECT_EQ(row["position"], 0);
  EXPECT_EQ(row["business_id"], "b1");
  EXPECT_EQ(row["created_by"], user_);
  EXPECT_EQ(row["accent"], "emerald");
  EXPECT_TRUE(row["description"].is_null());
  // The insert sends exactly these keys; the cloud stamps the rest.
  const auto posted = cloud_.requests_to("/rest/v1/cloud_fulfillment_flows", "POST");
  ASSERT_EQ(posted.size(), 1u);
  // The made id is taken off before the keys are compared, which is why the list has no "id". No
  // time key is in it either, unlike the change of a flow, which sends updated_at.
  EXPECT_EQ(keys_of(without_made_id(posted[0].json())),
            (std::vector<std::string>{"accent", "business_id", "created_by", "description", "name", "position"}));
  // This header asks the cloud to send the inserted row back. The command needs that row, since
  // the id it answers is read from it; saving a step answers nothing and sends no such header.
  EXPECT_EQ(posted[0].header("Prefer"), "return=representation");

  // Another business's higher positions do not count.
  cloud_.put_rows(kFlows, {{{"id", "far"}, {"business_id", "b2"}, {"name", "x"}, {"position", 40}},
                           {{"id", "f4"}, {"business_id", "b1"}, {"name", "x"}, {"position", 4}}});
  const Json second = ok_json("save_fulfilment_flow", {{"input", {{"name", "Delivery"}, {"id", ""}}}});
  // The highest position within b1 is 4, so the new flow gets 5. Had the 40 of b2 been counted, it
  // would have been 41.
  EXPECT_EQ(row_of(kFlows, second.get<std::string>())["position"], 5);
}

// A stored position that is null or has a fraction does not stop a new flow from being made. It
// counts as no position, and the flow gets 0.
TEST_F(FulfilmentTest, AFlowAfterAnUnreadablePositionStartsAtZero) {
  as_role("owner");
  for (const Json& position : {Json(nullptr), Json(1.5)}) {
    // Without this the flow made in the round before would still be there at position 0, and the
    // second round would no longer have just the unreadable position to go by.
    cloud_.edit_rows(kFlows, [](std::vector<Json>& rows) { rows.clear(); });
    cloud_.put_rows(kFlows, {{{"id", "old"}, {"business_id", "b1"}, {"name", "x"}, {"position", position}}});
    const Json id = ok_json("save_fulfilment_flow", {{"input", {{"name", "New"}}}});
    EXPECT_EQ(row_of(kFlows, id.get<std::string>())["position"], 0) << position.dump();
  }
}

// An accent is neither trimmed nor put into lower case, and an unknown one is not refused: it
// falls back to emerald without an error. So "Violet" and " sky" are stored as emerald, and
// "violet" is kept.
TEST_F(FulfilmentTest, FlowAccentsAreKeptOnlyWhenWrittenExactly) {
  as_role("owner");
  const std::vector<std::pair<Json, std::string>> cases = {
      {"Violet", "emerald"}, {" sky", "emerald"}, {"teal", "emerald"}, {nullptr, "emerald"}, {"violet", "violet"}};
  for (const auto& [accent, stored] : cases) {
    const Json id = ok_json("save_fulfilment_flow", {{"input", {{"name", "F"}, {"accent", accent}}}});
    EXPECT_EQ(row_of(kFlows, id.get<std::string>())["accent"], stored) << accent.dump();
  }
}

// Changing a flow writes the values of the form and nothing else. Position, creator and business
// stay because the patch does not carry them, not because they are read first and sent back.
TEST_F(FulfilmentTest, AChangedFlowKeepsItsPlaceBusinessAndCreator) {
  as_role("owner");
  cloud_.put_rows(kFlows, {{{"id", "f1"}, {"business_id", "b1"}, {"name", "Old"}, {"description", "kept?"},
                            {"accent", "rose"}, {"position", 3}, {"created_by", "someone"}, {"is_archived", false}},
                           {{"id", "f2"}, {"business_id", "b2"}, {"name", "Theirs"}, {"position", 0}}});
  // No accent is given here, and the stored rose becomes emerald: a save replaces the form's
  // values and does not merge with the old ones. A caller that leaves out the accent loses it. The
  // blank description likewise replaces the old text with null.
  EXPECT_EQ(ok_json("save_fulfilment_flow", {{"input", {{"id", "f1"}, {"name", " New "}, {"description", "   "}}}}),
            "f1");
  const auto patched = cloud_.requests_to("/rest/v1/cloud_fulfillment_flows", "PATCH");
  ASSERT_EQ(patched.size(), 1u);
  const Json body = patched[0].json();
  EXPECT_EQ(keys_of(body), (std::vector<std::string>{"accent", "description", "name", "updated_at"}));
  EXPECT_TRUE(stamp_form(body["updated_at"])) << body["updated_at"];
  // The patch is filtered by the id and by the business together. The second filter is what keeps
  // the id of another business's flow from matching a row.
  EXPECT_EQ(patched[0].params.find("id")->second, "eq.f1");
  EXPECT_EQ(patched[0].params.find("business_id")->second, "eq.b1");
  Json row = row_of(kFlows, "f1");
  EXPECT_EQ(row["name"], "New");
  EXPECT_TRUE(row["description"].is_null());
  EXPECT_EQ(row["accent"], "emerald");
  EXPECT_EQ(row["position"], 3);
  EXPECT_EQ(row["created_by"], "someone");
  EXPECT_EQ(row["business_id"], "b1");

  // Another business's flow, and one that is gone, are not here.
  for (const char* id : {"f2", "gone"}) {
    // A flow of another business and one that does not exist get the same sentence, so the answer
    // does not tell which of the two it was.
    EXPECT_EQ(error_of("save_fulfilment_flow", {{"input", {{"id", id}, {"name", "Mine"}}}}), "That flow is not here.");
  }
  EXPECT_EQ(row_of(kFlows, "f2")["name"], "Theirs");
}

TEST_F(FulfilmentTest, AFlowInsertThatGivesNoIdIsNotMade) {
  as_role("owner");
  // The position read passes; the insert's success answer holds no row.
  cloud_.fail_next("/rest/v1/cloud_fulfillment_flows", 201, "[]", 1, 1);
  EXPECT_EQ(error_of("save_fulfilment_flow", {{"input", {{"name", "F"}}}}), "The flow was not made.");
  // A success status is not enough: the row must hold its id as text. The number 7 is treated like
  // a missing row and gives the same sentence.
  cloud_.fail_next("/rest/v1/cloud_fulfillment_flows", 201, R"([{"id":7}])", 1, 1);
  EXPECT_EQ(error_of("save_fulfilment_flow", {{"input", {{"name", "F"}}}}), "The flow was not made.");
}

// The order is open business, role, name, connection. Each case but the last also breaks a later
// check, so its answer shows which comes first: the trainee's blank name gets the role refusal,
// and the offline owner's blank name gets the name sentence.
TEST_F(FulfilmentTest, FlowChecksComeInOrderBeforeTheCloud) {
  struct Case {
    std::string role;  // empty: no business open
    bool offline;
    std::string name;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"", false, " ", "No business is open."},
      {"trainee", false, "  ", kFulfilmentRefusal},  // a role with no defaults
      {"owner", true, " \n", "Give the flow a name."},
      {"owner", true, "Packing", kFulfilmentOffline},
  };
  for (const auto& c : cases) {
    // A case may have gone offline before this one, so both flags are set back first. Without it,
    // the result of a case would depend on its place in the list.
    sync_->online = true;
    sync_->probe_finds_cloud = true;
    sign_in("u-" + c.role);
    if (c.role.empty()) {
      app_->set_business_id(std::nullopt);
    } else {
      open_business("b1");
      member("b1", user_, c.role);
    }
    if (c.offline) go_offline();
    EXPECT_EQ(error_of("save_fulfilment_flow", {{"input", {{"name", c.name}}}}), c.answer) << c.role;
  }
  // None of the four cases may have sent anything to the fulfilment tables, including the one that
  // failed just for want of a connection.
  EXPECT_TRUE(fulfilment_requests().empty());
}

// ---- steps ----

TEST_F(FulfilmentTest, StepChecksComeInOrderBeforeTheCloud) {
  as_role("owner");
  go_offline();
  // Starts from an input that passes the checks and lays the case's fields over it, so a case
  // names no more than what it changes.
  const auto input = [](Json fields) {
    Json in = {{"flowId", "f1"}, {"name", "Pack"}, {"actionType", "manual"}};
    in.update(fields);
    return Json{{"input", in}};
  };
  const std::string due = "Due is a number of days after the start, from 0.";
  // The order is name, kind, due days, connection. The first case breaks three checks and gets the
  // name sentence, the second breaks two and gets the kind. Going offline makes accepted input
  // visible: 0, 3650 and null reach the connection sentence, while -1 and 3651 stop before it.
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"name", "  "}, {"actionType", "Manual"}, {"dueOffsetDays", -1}}, "Give the step a name."},
      {{{"actionType", "Manual"}, {"dueOffsetDays", -1}}, "That is not a kind of step."},
      {{{"actionType", " manual"}}, "That is not a kind of step."},
      {{{"dueOffsetDays", -1}}, due},
      {{{"dueOffsetDays", 3651}}, due},
      {{{"dueOffsetDays", 0}}, kFulfilmentOffline},
      {{{"dueOffsetDays", 3650}}, kFulfilmentOffline},
      {{{"dueOffsetDays", nullptr}}, kFulfilmentOffline},
  };
  for (const auto& [fields, answer] : cases) {
    EXPECT_EQ(error_of("save_fulfilment_step", input(fields)), answer) << fields.dump();
  }
  // The reader refuses a fraction and a null flag.
  for (const Json& fields : {Json{{"dueOffsetDays", 2.5}}, Json{{"autoComplete", nullptr}},
                             Json{{"isInternal", nullptr}}}) {
    // These inputs fail while the arguments are being read, ahead of the command's own checks, so
    // the answer is the general argument error. The start of that text is compared, as the detail
    // after it differs by field. Leaving a flag out is allowed and means false; giving it as null
    // is not.
    EXPECT_TRUE(error_of("save_fulfilment_step", input(fields))
                    .starts_with("invalid args `input` for command `save_fulfilment_step`"))
        << fields.dump();
  }
  EXPECT_TRUE(fulfilment_requests().empty());
}

TEST_F(FulfilmentTest, NewStepsJoinTheEndOfAFlowOfTheBusiness) {
  as_role("owner");
  cloud_.put_rows(kFlows, {{{"id", "f1"}, {"business_id", "b1"}, {"name", "Mine"}},
                           {{"id", "f2"}, {"business_id", "b2"}, {"name", "Theirs"}}});
  // The step of b2 at position 9 lies in another flow, so the count for f1 has to come from s1
  // alone.
  cloud_.put_rows(kSteps, {{{"id", "s1"}, {"business_id", "b1"}, {"flow_id", "f1"}, {"position", 4}},
                           {{"id", "s9"}, {"business_id", "b2"}, {"flow_id", "f2"}, {"position", 9}}});
  EXPECT_TRUE(ok_json("save_fulfilment_step", {{"input",
                                                {{"flowId", "f1"},
                                                 {"name", " Pack "},
                                                 {"description", " \t "},
                                                 {"actionType", "delivery"},
                                                 {"dueOffsetDays", 2}}}})
                  .is_null());
  const auto posted = cloud_.requests_to("/rest/v1/cloud_fulfillment_steps", "POST");
  ASSERT_EQ(posted.size(), 1u);
  // The whole body is compared: the name is trimmed, the blank description is null, the two flags
  // left out are sent as false, and the position is one past the 4 of s1.
  EXPECT_EQ(without_made_id(posted[0].json()), (Json{{"action_type", "delivery"},
                                    {"auto_complete", false},
                                    {"business_id", "b1"},
                                    {"description", nullptr},
                                    {"due_offset_days", 2},
                                    {"flow_id", "f1"},
                                    {"is_internal", false},
                                    {"name", "Pack"},
                                    {"position", 5}}));
  // No Prefer header goes out, since the command answers null and has no use for the inserted row.
  EXPECT_EQ(posted[0].header("Prefer"), "");

  // Another business's flow takes no step, and nothing is written to it.
  cloud_.clear_requests();
  // The flow is looked up within the open business before the step is inserted. Without that
  // lookup a step of b1 could end up pointing at a flow of b2.
  EXPECT_EQ(error_of("save_fulfilment_step", {{"input", {{"flowId", "f2"}, {"name", "X"}, {"actionType", "manual"}}}}),
            "That flow is not here.");
  EXPECT_TRUE(writes().empty());
}

TEST_F(FulfilmentTest, AChangedStepGetsItsSixValuesAndStaysInItsFlow) {
  as_role("owner");
  cloud_.put_rows(kSteps, {{{"id", "s1"}, {"business_id", "b1"}, {"flow_id", "f1"}, {"position", 2}, {"name", "Old"},
                            {"auto_complete", true}, {"is_internal", true}, {"due_offset_days", 3}},
                           {{"id", "s2"}, {"business_id", "b2"}, {"flow_id", "f9"}, {"name", "Theirs"}}});
  // The input names the flow "other", yet the step stays in f1: for a step that exists, flowId is
  // not written. The flags and due days are left out, so the stored true, true and 3 become false,
  // false and null.
  EXPECT_TRUE(ok_json("save_fulfilment_step",
                      {{"input", {{"id", "s1"}, {"flowId", "other"}, {"name", "New"}, {"actionType", "payment_link"}}}})
                  .is_null());
  const auto patched = cloud_.requests_to("/rest/v1/cloud_fulfillment_steps", "PATCH");
  ASSERT_EQ(patched.size(), 1u);
  // These six keys are the whole patch. Flow, position and business are not among them, so a save
  // cannot move the step, and in contrast to a changed flow no updated_at is sent.
  EXPECT_EQ(patched[0].json(), (Json{{"action_type", "payment_link"},
                                     {"auto_complete", false},
                                     {"description", nullptr},
                                     {"due_offset_days", nullptr},
                                     {"is_internal", false},
                                     {"name", "New"}}));
  const Json row = row_of(kSteps, "s1");
  EXPECT_EQ(row["flow_id"], "f1");
  EXPECT_EQ(row["position"], 2);
  EXPECT_EQ(row["auto_complete"], false);
  // The refusal speaks of the step, not the flow. When an id is given, it is the step that must
  // belong to the open business.
  EXPECT_EQ(error_of("save_fulfilment_step", {{"input", {{"id", "s2"}, {"flowId", "f9"}, {"name", "Mine"},
                                                         {"actionType", "manual"}}}}),
            "That step is not here.");
  EXPECT_EQ(row_of(kSteps, "s2")["name"], "Theirs");
}

// ---- starting runs ----

TEST_F(FulfilmentTest, StartingARunSendsTheSevenArgumentsAndTheCustomerCleaned) {
  as_role("owner");
  cloud_.put_rows(kFlows, {Json{{"id", "f1"}, {"business_id", "b1"}, {"name", "Deliver"}}});
  std::vector<Json> sent;
  cloud_.on_rpc("start_fulfillment_run", [&](const FakeRequest& r) {
    // Keeps the body of each call, so the checks after the command look at what was really sent
    // and not just at the answer.
    sent.push_back(r.json());
    return FakeReply{200, Json("run-1")};
  });
  struct Case {
    Json fields;
    Json customer;
  };
  // The word "walk-in", written exactly so, stands for no customer and is sent as null. Matching
  // is strict: "Walk-in" and " walk-in" are passed on untouched, blank included, as if they were
  // customer ids.
  const std::vector<Case> cases = {{{{"customerId", "walk-in"}}, nullptr},
                                   {{{"customerId", ""}}, nullptr},
                                   {{{"customerId", "Walk-in"}}, "Walk-in"},
                                   {{{"customerId", " walk-in"}}, " walk-in"},
                                   {Json::object(), nullptr}};
  for (const auto& c : cases) {
    Json in = {{"flowId", "f1"}, {"sourceType", "pos"}, {"sourceId", "sale-1"}};
    in.update(c.fields);
    EXPECT_EQ(ok_json("start_fulfilment", {{"input", in}}), "run-1");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back()["p_customer_id"], c.customer) << c.fields.dump();
  }
  // The last case gave no customer, name or reference. Those still go out as explicit nulls, so
  // the procedure gets its seven named arguments each time.
  EXPECT_EQ(sent.back(), (Json{{"p_business_id", "b1"},
                               {"p_customer_id", nullptr},
                               {"p_customer_name", nullptr},
                               {"p_flow_id", "f1"},
                               {"p_reference", nullptr},
                               {"p_source_id", "sale-1"},
                               {"p_source_type", "pos"}}));
  ok_json("start_fulfilment", {{"input",
                                {{"flowId", "f1"},
                                 {"sourceType", "invoice"},
                                 {"sourceId", "inv-1"},
                                 {"reference", ""},
                                 {"customerName", ""}}}});
  EXPECT_EQ(sent.back()["p_reference"], "");
  EXPECT_EQ(sent.back()["p_customer_name"], "");

  // Only a JSON string answer is passed on.
  cloud_.on_rpc("start_fulfillment_run", [](const FakeRequest&) { return FakeReply{200, Json{{"id", "run-2"}}}; });
  // The procedure now answers an object. The command still succeeds, but it does not look for an
  // id inside the object, so "run-2" does not appear in the answer.
  EXPECT_EQ(ok_json("start_fulfilment", {{"input", {{"flowId", "f1"}, {"sourceType", "pos"}, {"sourceId", "s"}}}}),
            "");
}

// The order is role, connection, source word. It matters to callers: offline, a misspelt source
// gets the connection sentence, whereas a wrong step status or trigger channel is refused by its
// word even without a connection.
TEST_F(FulfilmentTest, AStartChecksRoleThenConnectionThenTheSource) {
  int calls = 0;
  cloud_.on_rpc("start_fulfillment_run", [&](const FakeRequest&) {
    ++calls;
    return FakeReply{200, Json("r")};
  });
  const auto start = [&](const std::string& type) {
    return error_of("start_fulfilment", {{"input", {{"flowId", "f1"}, {"sourceType", type}, {"sourceId", "x"}}}});
  };
  // A cashier without "invoices" may still save flows, but may not start a run.
  as_role("cashier");
  // Takes "invoices" away from the cashiers of b1 for this test. Starting a run depends on that
  // permission, while saving a flow does not, as the two checks below show for the same user.
  permission_row("p1", "b1", "cashier", "invoices", false);
  // "POS" is a wrong source word too, so this refusal shows that the role is looked at first.
  EXPECT_EQ(start("POS"), kInvoicesRefusal);
  EXPECT_TRUE(ok_json("save_fulfilment_flow", {{"input", {{"name", "Allowed"}}}}).is_string());

  member("b1", user_, "owner");
  for (const char* wrong : {"POS", " pos", "Invoice", "", "order"}) {
    // The source words are matched exactly, with no trimming and no change of case.
    EXPECT_EQ(start(wrong), "Fulfilment does not run on that.") << wrong;
  }
  go_offline();
  EXPECT_EQ(start("POS"), kFulfilmentOffline);
  // None of the refused starts may have reached the procedure, since a call that got through would
  // make a run.
  EXPECT_EQ(calls, 0);
}

TEST_F(FulfilmentTest, AStartedRunIsFoundByItsSource) {
  as_role("owner");
  cloud_.put_rows(kFlows, {{{"id", "f1"}, {"business_id", "b1"}, {"name", "Delivery"}, {"accent", "sky"}}});
  // The procedure makes the run and its step runs, as the cloud's does.
  cloud_.on_rpc("start_fulfillment_run", [&](const FakeRequest& r) {
    const Json a = r.json();
    cloud_.edit_rows(kRuns, [&](std::vector<Json>& rows) {
      rows.push_back({{"id", "run-1"}, {"business_id", a["p_business_id"]}, {"flow_id", a["p_flow_id"]},
                      {"source_type", a["p_source_type"]}, {"source_id", a["p_source_id"]},
                      {"reference", a["p_reference"]}, {"customer_id", a["p_customer_id"]},
                      {"customer_name", a["p_customer_name"]}, {"status", "active"},
                      {"started_at", "2026-01-01T10:00:00+00:00"}, {"completed_at", nullptr}});
    });
    // The step runs are stored with "Deliver" at position 1 ahead of "Pack" at position 0. If the
    // answer kept the stored order, the checks on the steps below would fail.
    cloud_.edit_rows(kStepRuns, [&](std::vector<Json>& rows) {
      rows.push_back({{"id", "sr2"}, {"run_id", "run-1"}, {"name", "Deliver"}, {"position", 1}, {"status", "pending"}});
      rows.push_back({{"id", "sr1"}, {"run_id", "run-1"}, {"name", "Pack"}, {"position", 0}, {"status", "pending"}});
    });
    return FakeReply{200, Json("run-1")};
  });
  ok_json("start_fulfilment", {{"input",
                                {{"flowId", "f1"},
                                 {"sourceType", "webshop"},
                                 {"sourceId", "order-7"},
                                 {"reference", "W-7"},
                                 {"customerId", "c1"},
                                 {"customerName", "Aisha"}}}});
  // The read goes by source type and source id, not by the run id that the start answered. This is
  // how a sale or an order finds its run without having kept that id.
  const Json run = ok_json("fulfilment_run", {{"sourceType", "webshop"}, {"sourceId", "order-7"}});
  EXPECT_EQ(run["id"], "run-1");
  EXPECT_EQ(run["flow_name"], "Delivery");
  EXPECT_EQ(run["flow_accent"], "sky");
  EXPECT_EQ(run["reference"], "W-7");
  ASSERT_EQ(run["steps"].size(), 2u);
  EXPECT_EQ(run["steps"][0]["name"], "Pack");
  EXPECT_EQ(run["steps"][1]["name"], "Deliver");
  EXPECT_FALSE(run.contains("events"));
}

// ---- run and flow reads ----

class FulfilmentReads : public FulfilmentTest {
 protected:
  // Seeds rows whose stored order differs from the order the answers must have, next to rows that
  // must not appear at all. The base runs first, because it empties the tables and sets the
  // relations that the embedded reads use.
  void SetUp() override {
    FulfilmentTest::SetUp();
    // f1 is stored before f0 although its position is higher, fa is archived, and fx belongs to
    // b2. Each of them shows up as a wrong answer if ordering, archive filter or business filter
    // is lost.
    cloud_.put_rows(kFlows, {{{"id", "f1"}, {"business_id", "b1"}, {"name", "Delivery"}, {"description", nullptr},
                              {"accent", "sky"}, {"position", 1}, {"is_archived", false}},
                             {{"id", "f0"}, {"business_id", "b1"}, {"name", "Pickup"}, {"description", "d"},
                              {"accent", "rose"}, {"position", 0}, {"is_archived", false}},
                             {{"id", "fa"}, {"business_id", "b1"}, {"name", "Old"}, {"description", nullptr},
                              {"accent", "slate"}, {"position", 2}, {"is_archived", true}},
                             {{"id", "fx"}, {"business_id", "b2"}, {"name", "Theirs"}, {"description", nullptr},
                              {"accent", "amber"}, {"position", 0}, {"is_archived", false}}});
    const auto step = [](Json values) {
      // A step is built with its full set of columns, so values the test does not care about are
      // present as null. The key lists checked later depend on the columns being there.
      return full_row("id,name,description,position,action_type,auto_complete,due_offset_days,is_internal,"
                      "business_id,flow_id",
                      std::move(values));
    };
    cloud_.put_rows(kSteps, {step({{"id", "s2"}, {"business_id", "b1"}, {"flow_id", "f1"}, {"name", "Deliver"},
                                   {"position", 1}, {"action_type", "delivery"}}),
                             step({{"id", "s1"}, {"business_id", "b1"}, {"flow_id", "f1"}, {"name", "Pack"},
                                   {"position", 0}, {"action_type", "manual"}}),
                             step({{"id", "sa"}, {"business_id", "b1"}, {"flow_id", "fa"}, {"name", "Gone"},
                                   {"position", 0}, {"action_type", "manual"}})});
    const auto run = [](const std::string& id, const std::string& business, const std::string& flow,
                        const std::string& started) {
      return Json{{"id", id}, {"business_id", business}, {"flow_id", flow}, {"source_type", "pos"},
                  {"source_id", "sale-" + id}, {"reference", "T-" + id}, {"customer_id", nullptr},
                  {"customer_name", nullptr}, {"status", "active"}, {"started_at", started},
                  {"completed_at", nullptr}};
    };
    // r2 points at a flow that does not exist, which must not drop the run from the list. rx
    // started last of the three, so without the business filter it would head the list.
    cloud_.put_rows(kRuns, {run("r1", "b1", "f1", "2026-03-01T09:00:00+00:00"),
                            run("r2", "b1", "gone", "2026-03-02T09:00:00+00:00"),
                            run("rx", "b2", "fx", "2026-03-03T09:00:00+00:00")});
    const auto step_run = [](Json values) {
      return full_row("id,run_id,name,description,position,action_type,status,linked_type,linked_id,note,due_at,"
                      "completed_at,completed_by",
                      std::move(values));
    };
    // The later step comes first here on purpose of the order check: sr1 at position 0 must lead
    // the answer.
    cloud_.put_rows(kStepRuns, {step_run({{"id", "sr2"}, {"run_id", "r1"}, {"name", "Deliver"}, {"position", 1},
                                          {"status", "pending"}, {"note", "n"}}),
                                step_run({{"id", "sr1"}, {"run_id", "r1"}, {"name", "Pack"}, {"position", 0},
                                          {"status", "done"}})});
    cloud_.put_rows(kEvents, {{{"id", "e1"}, {"business_id", "b1"}, {"run_id", "r1"}, {"kind", "step_done"},
                               {"body", "Pack"}, {"occurred_at", "2026-03-01T09:00:00+00:00"}},
                              {{"id", "e2"}, {"business_id", "b1"}, {"run_id", "r1"}, {"kind", "completed"},
                               {"body", nullptr}, {"occurred_at", "2026-03-02T08:00:00+00:00"}}});
  }
};

TEST_F(FulfilmentReads, RunsComeNewestFirstWithShortStepsAndNoEvents) {
  as_role("owner");
  const std::string text = answer_text("fulfilment_runs");
  const Json runs = Json::parse(text);
  // Byte order of keys, compact: the text is exactly what the parsed value writes.
  EXPECT_EQ(text, runs.dump());
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["id"], "r2");
  EXPECT_EQ(runs[1]["id"], "r1");
  EXPECT_EQ(keys_of(runs[1]), (std::vector<std::string>{"completed_at", "customer_id", "customer_name", "flow_accent",
                                                        "flow_id", "flow_name", "id", "reference", "source_id",
                                                        "source_type", "started_at", "status", "steps"}));
  // The list carries five keys for a step, while the run page carries eleven. Notes and completion
  // details are therefore not to be had from the list.
  EXPECT_EQ(keys_of(runs[1]["steps"][0]), (std::vector<std::string>{"due_at", "id", "name", "position", "status"}));
  EXPECT_EQ(runs[1]["steps"][0]["id"], "sr1");
  EXPECT_EQ(runs[1]["flow_name"], "Delivery");
  // A run whose flow is gone has no name or accent.
  EXPECT_TRUE(runs[0]["flow_name"].is_null());
  EXPECT_TRUE(runs[0]["flow_accent"].is_null());
  const auto asked = cloud_.requests_to("/rest/v1/cloud_fulfillment_runs", "GET");
  ASSERT_EQ(asked.size(), 1u);
  // The list is capped at 500 runs, and the cloud does the sorting. The cap needs that order: the
  // runs that fall off are then the oldest.
  EXPECT_EQ(asked[0].param("limit"), "500");
  EXPECT_EQ(asked[0].param("order"), "started_at.desc");
}

TEST_F(FulfilmentReads, TheRunPageCarriesFullStepsAndEventsNewestFirst) {
  as_role("owner");
  const Json page = ok_json("fulfilment_run_page", {{"id", "r1"}});
  EXPECT_EQ(keys_of(page), (std::vector<std::string>{"completed_at", "customer_id", "customer_name", "events",
                                                     "flow_accent", "flow_id", "flow_name", "id", "reference",
                                                     "source_id", "source_type", "started_at", "status", "steps"}));
  EXPECT_EQ(keys_of(page["steps"][0]),
            (std::vector<std::string>{"action_type", "completed_at", "description", "due_at", "id", "linked_id",
                                      "linked_type", "name", "note", "position", "status"}));
  ASSERT_EQ(page["events"].size(), 2u);
  // e2 happened a day after e1 but is stored behind it, so its place at the front comes from the
  // time and not from the stored order.
  EXPECT_EQ(page["events"][0]["id"], "e2");
  EXPECT_EQ(keys_of(page["events"][0]), (std::vector<std::string>{"body", "id", "kind", "occurred_at"}));
  // A run without events still has the member, empty.
  EXPECT_EQ(ok_json("fulfilment_run_page", {{"id", "r2"}})["events"], Json::array());
  // Another business's run, an unknown id, and an id that tries to widen the query are null.
  for (const char* id : {"rx", "nope", "r1&business_id=eq.b2", "r1#"}) {
    // All four answer null as a success and not as an error, so a caller has to test for null
    // before using the page.
    EXPECT_TRUE(ok_json("fulfilment_run_page", {{"id", id}}).is_null()) << id;
  }
  const auto last = cloud_.requests_to("/rest/v1/cloud_fulfillment_runs", "GET").back();
  // The # must go out as %23. Left bare, it would begin the fragment of the address, the filter
  // would read id=eq.r1, and the run r1 would come back for an id that does not exist.
  EXPECT_NE(last.target.find("id=eq.r1%23"), std::string::npos) << last.target;
}

TEST_F(FulfilmentReads, TheRunOfASourceNeedsNoRoleButAKnownSourceWord) {
  as_role("trainee");
  // The same trainee is refused the list and the page but may read the run of one source. That
  // read answers full steps of eleven keys, though without events.
  EXPECT_EQ(error_of("fulfilment_runs"), kFulfilmentRefusal);
  EXPECT_EQ(error_of("fulfilment_run_page", {{"id", "r1"}}), kFulfilmentRefusal);
  const Json run = ok_json("fulfilment_run", {{"sourceType", "pos"}, {"sourceId", "sale-r1"}});
  EXPECT_EQ(run["id"], "r1");
  EXPECT_FALSE(run.contains("events"));
  EXPECT_EQ(keys_of(run["steps"][0]).size(), 11u);
  // The sale exists, but its run belongs to b2, so the answer is null just as for a source with no
  // run.
  EXPECT_TRUE(ok_json("fulfilment_run", {{"sourceType", "pos"}, {"sourceId", "sale-rx"}}).is_null());
  for (const char* wrong : {"POS", " pos", "order"}) {
    EXPECT_EQ(error_of("fulfilment_run", {{"sourceType", wrong}, {"sourceId", "sale-r1"}}),
              "Fulfilment does not run on that.");
  }
  go_offline();
  // The word is wrong and the till is offline, and the connection sentence wins: this read checks
  // the connection before the source word.
  EXPECT_EQ(error_of("fulfilment_run", {{"sourceType", "POS"}, {"sourceId", "x"}}), kFulfilmentOffline);
}

TEST_F(FulfilmentReads, FlowListsLeaveOutArchivedFlowsAndOtherBusinesses) {
  as_role("owner");
  const Json flows = ok_json("fulfilment_flows");
  ASSERT_EQ(flows.size(), 2u);
  // f0 has position 0 and f1 has position 1, so f0 leads although it was stored second. The
  // archived fa and the b2 flow fx do not count.
  EXPECT_EQ(flows[0]["id"], "f0");
  EXPECT_EQ(keys_of(flows[0]), (std::vector<std::string>{"accent", "description", "id", "name"}));
  const Json list = ok_json("fulfilment_flow_list");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(keys_of(list[1]), (std::vector<std::string>{"accent", "description", "id", "name", "position", "steps"}));
  ASSERT_EQ(list[1]["steps"].size(), 2u);
  EXPECT_EQ(list[1]["steps"][0]["id"], "s1");
  EXPECT_EQ(keys_of(list[1]["steps"][0]),
            (std::vector<std::string>{"action_type", "auto_complete", "description", "due_offset_days", "id",
                                      "is_internal", "name", "position"}));
  // A flow without steps has an empty list, not null and not a missing member.
  EXPECT_EQ(list[0]["steps"], Json::array());

  const Json archived = ok_json("fulfilment_flow", {{"id", "fa"}});
  // The two lists leave archived flows out, but a read by id still gives one, with is_archived
  // telling its state. Runs started earlier can thus still have their flow opened.
  EXPECT_EQ(archived["is_archived"], true);
  EXPECT_EQ(archived["steps"].size(), 1u);
  // The embedded rows arrive under the table's name and are handed on as "steps". The cloud's name
  // must not remain beside it.
  EXPECT_FALSE(archived.contains("cloud_fulfillment_steps"));
  EXPECT_TRUE(ok_json("fulfilment_flow", {{"id", "fx"}}).is_null());

  // The plain list asks for no role; the others do.
  member("b1", user_, "trainee");
  EXPECT_EQ(ok_json("fulfilment_flows").size(), 2u);
  EXPECT_EQ(error_of("fulfilment_flow_list"), kFulfilmentRefusal);
  EXPECT_EQ(error_of("fulfilment_flow", {{"id", "f1"}}), kFulfilmentRefusal);
}

TEST_F(FulfilmentReads, ReadsAnswerEmptyForAnAnswerThatIsNoArray) {
  as_role("owner");
  // The 2 makes the double give this answer to two requests, one for each of the two reads below.
  // An object where a list was expected counts as no rows: an empty list for the runs, null for
  // the page.
  cloud_.fail_next("/rest/v1/cloud_fulfillment_runs", 200, "{}", 2);
  EXPECT_EQ(ok_json("fulfilment_runs"), Json::array());
  EXPECT_TRUE(ok_json("fulfilment_run_page", {{"id", "r1"}}).is_null());
  cloud_.fail_next("/rest/v1/cloud_fulfillment_flows", 500, R"({"code":"XX000","message":"down for a moment"})");
  // A failing status is different from an odd success: it becomes an error, and the text shown is
  // the message from the cloud's reply.
  EXPECT_EQ(error_of("fulfilment_flows"), "down for a moment");
}

// ---- step progress and notes ----

class FulfilmentSteps : public FulfilmentTest {
 protected:
  void SetUp() override {
    FulfilmentTest::SetUp();
    // r1 has one step done and one pending, so finishing "b" is what ends the run. rx and its step
    // "x" belong to b2 and must stay as they are through each test of this fixture.
    cloud_.put_rows(kRuns, {{{"id", "r1"}, {"business_id", "b1"}, {"status", "active"}, {"completed_at", nullptr}},
                            {{"id", "rx"}, {"business_id", "b2"}, {"status", "active"}, {"completed_at", nullptr}}});
    cloud_.put_rows(kStepRuns, {{{"id", "a"}, {"run_id", "r1"}, {"status", "done"}},
                                {{"id", "b"}, {"run_id", "r1"}, {"status", "pending"}},
                                {{"id", "x"}, {"run_id", "rx"}, {"status", "pending"}}});
  }
  Json step(const std::string& run, const std::string& id, const std::string& status) {
    // The name is sent along because it becomes the body of the step's event; the request does not
    // look the step's name up.
    return ok_json("set_fulfilment_step", {{"runId", run}, {"stepId", id}, {"status", status}, {"name", "Pack"}});
  }
  std::vector<std::string> event_kinds() const {
    std::vector<std::string> out;
    for (auto& e : cloud_.rows(kEvents)) out.push_back(e["kind"]);
    return out;
  }
};

TEST_F(FulfilmentSteps, AWrongStatusWordIsRefusedBeforeAnything) {
  as_role("owner");
  go_offline();
  // "waiting" is refused although the sentence uses that word. The accepted status is "pending",
  // and the other two must be in lower case with no blanks.
  for (const char* word : {"Done", " done", "waiting", "", "DONE"}) {
    EXPECT_EQ(error_of("set_fulfilment_step", {{"runId", "r1"}, {"stepId", "b"}, {"status", word}, {"name", "P"}}),
              "A step is waiting, done or skipped.")
        << word;
  }
  // The status word first, then the role that changes runs, then the connection.
  member("b1", user_, "trainee");
  // This user has no access and the till is offline, yet the answer is about the word. With the
  // word put right, the next check gives the role refusal.
  EXPECT_EQ(error_of("set_fulfilment_step", {{"runId", "r1"}, {"stepId", "b"}, {"status", "Done"}, {"name", "P"}}),
            "A step is waiting, done or skipped.");
  EXPECT_EQ(error_of("set_fulfilment_step", {{"runId", "r1"}, {"stepId", "b"}, {"status", "done"}, {"name", "P"}}),
            kFulfilmentRefusal);
  EXPECT_EQ(error_of("save_fulfilment_note", {{"stepId", "b"}, {"note", "n"}}), kFulfilmentRefusal);
  member("b1", user_, "owner");
  EXPECT_EQ(error_of("save_fulfilment_note", {{"stepId", "b"}, {"note", "n"}}), kFulfilmentOffline);
  EXPECT_TRUE(fulfilment_requests().empty());
}

TEST_F(FulfilmentSteps, TheLastPendingStepCompletesTheRunWithOneStamp) {
  as_role("owner");
  EXPECT_TRUE(step("r1", "b", "done").is_null());
  // The order carries meaning. The run is read first to see that it belongs to the business; the
  // step is changed before the pending query, so that the query sees the new status; and the run
  // is settled from what that query found.
  EXPECT_EQ(request_lines(), (std::vector<std::string>{
                                 "GET cloud_fulfillment_runs", "PATCH cloud_fulfillment_step_runs",
                                 "POST cloud_fulfillment_events", "GET cloud_fulfillment_step_runs",
                                 "PATCH cloud_fulfillment_runs", "POST cloud_fulfillment_events"}));
  const auto w = writes();
  const Json s1 = w[0].json();
  EXPECT_EQ(keys_of(s1), (std::vector<std::string>{"completed_at", "completed_by", "status"}));
  EXPECT_TRUE(stamp_form(s1["completed_at"]));
  EXPECT_EQ(s1["completed_by"], user_);
  // The step and the run carry the same stamp, so both show one moment of completion. Taking the
  // time a second time for the run could give a slightly later value.
  EXPECT_EQ(w[2].json(), (Json{{"completed_at", s1["completed_at"]}, {"status", "completed"}}));
  EXPECT_EQ(without_made_id(w[1].json()), (Json{{"body", "Pack"}, {"business_id", "b1"}, {"kind", "step_done"}, {"run_id", "r1"}}));
  EXPECT_EQ(without_made_id(w[3].json()), (Json{{"body", nullptr}, {"business_id", "b1"}, {"kind", "completed"}, {"run_id", "r1"}}));
  EXPECT_EQ(row_of(kRuns, "r1")["status"], "completed");
  EXPECT_EQ(event_kinds(), (std::vector<std::string>{"step_done", "completed"}));

  // Waiting again reopens the run and clears the step's completion.
  cloud_.clear_requests();
  // A run that is already completed still takes step changes. The step loses both its time and its
  // user, and since a pending step is found again, the run goes back to active.
  step("r1", "b", "pending");
  EXPECT_EQ(row_of(kRuns, "r1")["status"], "active");
  EXPECT_TRUE(row_of(kRuns, "r1")["completed_at"].is_null());
  EXPECT_TRUE(row_of(kStepRuns, "b")["completed_at"].is_null());
  EXPECT_TRUE(row_of(kStepRuns, "b")["completed_by"].is_null());
  EXPECT_EQ(event_kinds(), (std::vector<std::string>{"step_done", "completed", "step_reopened"}));
  EXPECT_EQ(writes().size(), 3u);  // step, its event, the run: no "completed"

  // Skipping the last one completes it again.
  step("r1", "b", "skipped");
  // Skipped counts as finished. What holds a run open is a pending step, not the lack of a done
  // one.
  EXPECT_EQ(row_of(kRuns, "r1")["status"], "completed");
  EXPECT_EQ(event_kinds().back(), "completed");
}

TEST_F(FulfilmentSteps, ARefusedEventOrAnOddPendingAnswerStillSettlesTheRun) {
  as_role("owner");
  // The history is kept as a side record: when the cloud refuses the event rows, the step change
  // stands, the command still answers success and the run is completed.
  cloud_.refuse_changes(kEvents, true);
  EXPECT_TRUE(step("r1", "b", "done").is_null());
  EXPECT_EQ(row_of(kRuns, "r1")["status"], "completed");
  EXPECT_TRUE(cloud_.rows(kEvents).empty());
  cloud_.refuse_changes(kEvents, false);

  // The pending query answers an object: the run stays active.
  cloud_.fail_next_of("GET", "/rest/v1/cloud_fulfillment_step_runs", 200, "{}");
  EXPECT_TRUE(step("r1", "b", "done").is_null());
  // The run was completed a moment ago and now turns active. An answer that is no list cannot show
  // that nothing is pending, so the run is not taken as finished.
  EXPECT_EQ(row_of(kRuns, "r1")["status"], "active");
}

TEST_F(FulfilmentSteps, AnotherBusinesssRunAndStepAreNotHere) {
  as_role("owner");
  EXPECT_EQ(error_of("set_fulfilment_step", {{"runId", "rx"}, {"stepId", "x"}, {"status", "done"}, {"name", "P"}}),
            "That run is not here.");
  // A step of another run cannot be reached through a run of this business.
  EXPECT_TRUE(step("r1", "x", "done").is_null());
  // The command answered success, but the change is bound to the run as well as to the step, so it
  // matched no row and "x" kept its status.
  EXPECT_EQ(row_of(kStepRuns, "x")["status"], "pending");
  EXPECT_EQ(error_of("save_fulfilment_note", {{"stepId", "x"}, {"note", "mine"}}), "That step is not here.");
  // The seeded row has no note key. Its absence afterwards shows that not even a null was written.
  EXPECT_FALSE(row_of(kStepRuns, "x").contains("note"));
  EXPECT_EQ(row_of(kRuns, "rx")["status"], "active");
  for (const auto& w : writes()) EXPECT_EQ(w.target.find("rx"), std::string::npos) << w.target;
}

TEST_F(FulfilmentSteps, NotesAreTrimmedAndBlankNotesClearTheNote) {
  as_role("owner");
  // Blanks and line ends are cut at both ends, while a line break inside the note stays. A note
  // that is blank through and through is stored as null and not as blanks.
  const std::vector<std::pair<Json, Json>> cases = {
      {"  Call first \n", "Call first"}, {"two\n lines", "two\n lines"}, {" \n\t", nullptr},
      {"", nullptr}, {nullptr, nullptr}};
  for (const auto& [note, stored] : cases) {
    EXPECT_TRUE(ok_json("save_fulfilment_note", {{"stepId", "b"}, {"note", note}}).is_null());
    EXPECT_EQ(row_of(kStepRuns, "b")["note"], stored) << note.dump();
  }
  // Leaving the note out altogether is accepted too and clears it, the same as sending null.
  EXPECT_TRUE(ok_json("save_fulfilment_note", {{"stepId", "a"}}).is_null());
  EXPECT_TRUE(row_of(kStepRuns, "a")["note"].is_null());
  EXPECT_EQ(row_of(kStepRuns, "b")["status"], "pending");  // a note changes nothing else
  EXPECT_TRUE(cloud_.rows(kEvents).empty());
}

// ---- cancellation ----

TEST_F(FulfilmentSteps, CancellingAndTakingUpAgainFollowThePendingSteps) {
  as_role("owner");
  struct Case {
    bool cancelled;
    bool pending_left;
    std::string status;
    bool stamped;
    std::string kind;
    Json body;
  };
  // Cancelling sets no completion time. Taking a run up again looks at the steps: with one pending
  // the run is active, with none it goes straight to completed and gets a stamp. The event is
  // "started" with the body "Taken up again" in both of those cases.
  const std::vector<Case> cases = {{true, true, "cancelled", false, "cancelled", nullptr},
                                   {false, true, "active", false, "started", "Taken up again"},
                                   {false, false, "completed", true, "started", "Taken up again"}};
  for (const auto& c : cases) {
    cloud_.edit_rows(kStepRuns, [&](std::vector<Json>& rows) {
      for (auto& r : rows) {
        // Step "a" is done throughout, so the status of "b" alone decides whether anything is
        // pending.
        if (r["id"] == "b") r["status"] = c.pending_left ? "pending" : "skipped";
      }
    });
    cloud_.clear_requests();
    EXPECT_TRUE(ok_json("set_fulfilment_run_cancelled", {{"runId", "r1"}, {"cancelled", c.cancelled}}).is_null());
    const Json run = row_of(kRuns, "r1");
    EXPECT_EQ(run["status"], c.status);
    EXPECT_EQ(stamp_form(run["completed_at"]), c.stamped) << run["completed_at"];
    const auto w = writes();
    // One write for the run and one for its event, even when taking up completes the run: no extra
    // "completed" event is added, unlike when a step finishes it.
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(keys_of(w[0].json()), (std::vector<std::string>{"completed_at", "status"}));
    EXPECT_EQ(without_made_id(w[1].json()), (Json{{"body", c.body}, {"business_id", "b1"}, {"kind", c.kind}, {"run_id", "r1"}}));
    EXPECT_EQ(fulfilment_requests().size(), c.cancelled ? 2u : 3u);  // the pending query only when taken up
  }
}

TEST_F(FulfilmentSteps, CancelsLeaveOneEventEachAndNoneForAnotherBusiness) {
  as_role("owner");
  // Cancelling a run that is already cancelled is no error. It leaves a second event, so the
  // number of "cancelled" events is not the number of changes of status.
  for (int i = 0; i < 2; ++i) ok_json("set_fulfilment_run_cancelled", {{"runId", "r1"}, {"cancelled", true}});
  EXPECT_EQ(row_of(kRuns, "r1")["status"], "cancelled");
  EXPECT_EQ((std::vector<std::string>{"cancelled", "cancelled"}), event_kinds());
  for (bool cancelled : {true, false}) {
    EXPECT_EQ(error_of("set_fulfilment_run_cancelled", {{"runId", "rx"}, {"cancelled", cancelled}}),
              "That run is not here.");
  }
  EXPECT_EQ(row_of(kRuns, "rx")["status"], "active");
  EXPECT_EQ(cloud_.rows(kEvents).size(), 2u);
  member("b1", user_, "trainee");
  EXPECT_EQ(error_of("set_fulfilment_run_cancelled", {{"runId", "r1"}, {"cancelled", false}}), kFulfilmentRefusal);
}

// ---- archiving, removing and ordering ----

TEST_F(FulfilmentTest, ArchivingAFlowDetachesOnlyItsOwnTriggers) {
  as_role("owner");
  cloud_.put_rows(kFlows, {{{"id", "f1"}, {"business_id", "b1"}, {"is_archived", false}},
                           {{"id", "f1b2"}, {"business_id", "b2"}, {"is_archived", false}}});
  // t1 is the one to be detached. t2 belongs to b1 but to another flow, and t3 has the same flow
  // id under b2, so both filters, flow and business, are needed to leave them alone.
  cloud_.put_rows(kTriggers,
                  {{{"id", "t1"}, {"business_id", "b1"}, {"channel", "pos"}, {"flow_id", "f1"}, {"start_on", "paid"},
                    {"is_active", true}},
                   {{"id", "t2"}, {"business_id", "b1"}, {"channel", "invoice"}, {"flow_id", "f2"},
                    {"start_on", "create"}, {"is_active", true}},
                   {{"id", "t3"}, {"business_id", "b2"}, {"channel", "pos"}, {"flow_id", "f1"}, {"start_on", "paid"},
                    {"is_active", true}}});
  EXPECT_TRUE(ok_json("archive_fulfilment_flow", {{"id", "f1"}}).is_null());
  const auto w = writes();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(keys_of(w[0].json()), (std::vector<std::string>{"is_archived", "updated_at"}));
  // The trigger row stays but can no longer start anything: no flow, not active, start set to
  // manual. It takes the stamp of the flow's own write.
  EXPECT_EQ(w[1].json(), (Json{{"flow_id", nullptr}, {"is_active", false}, {"start_on", "manual"},
                               {"updated_at", w[0].json()["updated_at"]}}));
  EXPECT_TRUE(stamp_form(w[0].json()["updated_at"]));
  EXPECT_EQ(row_of(kFlows, "f1")["is_archived"], true);
  EXPECT_EQ(row_of(kFlows, "f1b2")["is_archived"], false);
  EXPECT_TRUE(row_of(kTriggers, "t1")["flow_id"].is_null());
  EXPECT_EQ(row_of(kTriggers, "t2")["flow_id"], "f2");
  EXPECT_EQ(row_of(kTriggers, "t2")["is_active"], true);
  EXPECT_EQ(row_of(kTriggers, "t3")["flow_id"], "f1");

  // The second write failing leaves the flow archived and answers its sentence.
  cloud_.fail_next_of("PATCH", "/rest/v1/cloud_fulfillment_triggers", 503, R"({"code":"XX000","message":"busy"})");
  EXPECT_EQ(error_of("archive_fulfilment_flow", {{"id", "f1"}}), "busy");
}

TEST_F(FulfilmentTest, DeletingAStepSendsOnlyThatDelete) {
  as_role("owner");
  cloud_.put_rows(kSteps, {{{"id", "s1"}, {"business_id", "b1"}, {"flow_id", "f1"}, {"position", 0}},
                           {{"id", "s2"}, {"business_id", "b1"}, {"flow_id", "f1"}, {"position", 1}},
                           {{"id", "sx"}, {"business_id", "b2"}, {"flow_id", "fx"}, {"position", 0}}});
  EXPECT_TRUE(ok_json("delete_fulfilment_step", {{"id", "s1"}}).is_null());
  // Deleting a step of another business answers success like any other delete. The filter matches
  // no row, and sx is still there further down.
  EXPECT_TRUE(ok_json("delete_fulfilment_step", {{"id", "sx"}}).is_null());
  // Two deletes and nothing else: the command does not look the step up first and does not number
  // the remaining steps anew.
  EXPECT_EQ(request_lines(),
            (std::vector<std::string>{"DELETE cloud_fulfillment_steps", "DELETE cloud_fulfillment_steps"}));
  EXPECT_TRUE(row_of(kSteps, "s1").is_null());
  EXPECT_EQ(row_of(kSteps, "s2")["position"], 1);  // the gap stays
  EXPECT_EQ(row_of(kSteps, "sx")["flow_id"], "fx");
  member("b1", user_, "trainee");
  go_offline();
  // The till is offline and the role has no access; the role refusal comes first.
  EXPECT_EQ(error_of("delete_fulfilment_step", {{"id", "s2"}}), kFulfilmentRefusal);
}

// Fixture for putting the steps of a flow in a new order. It lays out steps at chosen positions
// and reads the writes back as short texts, so a case can state exactly which rows are sent, and
// in which order.
class FulfilmentOrder : public FulfilmentTest {
 protected:
  // Steps of flow f1 at the given positions, named a, b, c ...; one step of b2 in a flow of its own.
  void steps_at(const std::vector<Json>& positions) {
    cloud_.edit_rows(kSteps, [](std::vector<Json>& rows) { rows.clear(); });
    std::vector<Json> rows;
    for (std::size_t i = 0; i < positions.size(); ++i) {
      // The id comes from the index: position list {0, 2, 5} gives steps "a", "b" and "c" at 0, 2
      // and 5.
      rows.push_back({{"id", std::string(1, static_cast<char>('a' + i))}, {"business_id", "b1"}, {"flow_id", "f1"},
                      {"position", positions[i]}});
    }
    // This row has the flow id f1 as well, under b2. Only the business tells it apart from the
    // steps being ordered.
    rows.push_back({{"id", "z"}, {"business_id", "b2"}, {"flow_id", "f1"}, {"position", 0}});
    cloud_.put_rows(kSteps, rows);
    // Clears what was recorded so far, so moves() tells of the ordering alone.
    cloud_.clear_requests();
  }
  // "id=position" of each write, in order.
  std::vector<std::string> moves() const {
    std::vector<std::string> out;
    // The id filter reads "eq.c", and cutting 3 characters leaves "c". A patch that sets position
    // 1 on it becomes "c=1".
    for (const auto& w : writes()) out.push_back(w.param("id").substr(3) + "=" + w.json()["position"].dump());
    return out;
  }
  Json order(const std::vector<std::string>& ids) {
    return ok_json("order_fulfilment_steps", {{"flowId", "f1"}, {"ids", ids}});
  }
};

TEST_F(FulfilmentOrder, OnlyTheStepsOutOfPlaceAreWrittenInListOrder) {
  as_role("owner");
  struct Case {
    std::vector<Json> stored;
    std::vector<std::string> ids;
    std::vector<std::string> moves;
  };
  // A step is written when its stored position differs from its index in the list. For {0, 2, 5}
  // in the same order, "a" already fits and gives no write, while "b" goes to 1 and "c" to 2. Null
  // and 1.5 count as 0, so the null at index 0 is left alone and the 1.5 at index 1 is replaced.
  const std::vector<Case> cases = {
      {{0, 1, 2, 3}, {"a", "b", "c", "d"}, {}},
      {{0, 1, 2, 3}, {"a", "c", "b", "d"}, {"c=1", "b=2"}},
      {{0, 1, 2, 3}, {"d", "a", "b", "c"}, {"d=0", "a=1", "b=2", "c=3"}},
      {{0, 2, 5}, {"a", "b", "c"}, {"b=1", "c=2"}},
      {{1, 2, 3}, {"a", "b", "c"}, {"a=0", "b=1", "c=2"}},
      {{0, 0}, {"a", "b"}, {"b=1"}},
      {{nullptr, 1.5}, {"a", "b"}, {"b=1"}},
  };
  for (const auto& c : cases) {
    steps_at(c.stored);
    EXPECT_TRUE(order(c.ids).is_null());
    EXPECT_EQ(moves(), c.moves) << Json(c.stored).dump();
    // Afterwards every step counts as its index, a left-alone null at index 0 included.
    for (std::size_t i = 0; i < c.ids.size(); ++i) {
      const Json position = row_of(kSteps, c.ids[i])["position"];
      // Reads a position as the command does, with anything that is no whole number counting as 0.
      // The null left at index 0 passes through this rule.
      EXPECT_EQ(position.is_number_integer() ? position.get<std::size_t>() : 0u, i) << c.ids[i];
    }
  }
  EXPECT_EQ(row_of(kSteps, "z")["position"], 0);
}

TEST_F(FulfilmentOrder, AListThatNoLongerMatchesTheStepsWritesNothing) {
  as_role("owner");
  steps_at({0, 1, 2});
  // The list must hold each step of the flow exactly once. Besides lists that are too short or too
  // long, "z" is a step of b2, and {"a", "a", "c"} has the right length but repeats one step and
  // lacks another, so comparing counts would not be enough.
  for (const auto& ids : std::vector<std::vector<std::string>>{
           {}, {"a", "b"}, {"a", "b", "c", "d"}, {"a", "b", "z"}, {"a", "a", "c"}}) {
    EXPECT_EQ(error_of("order_fulfilment_steps", {{"flowId", "f1"}, {"ids", ids}}),
              "The flow's steps have changed; open it again.")
        << Json(ids).dump();
  }
  EXPECT_TRUE(writes().empty());
  // A flow with no steps of this business takes the empty list.
  EXPECT_TRUE(ok_json("order_fulfilment_steps", {{"flowId", "elsewhere"}, {"ids", Json::array()}}).is_null());
}

TEST_F(FulfilmentOrder, AFailedWriteKeepsTheMovesBeforeIt) {
  as_role("owner");
  steps_at({0, 1, 2});
  // The read, the first write, then the second write fails.
  cloud_.fail_next("/rest/v1/cloud_fulfillment_steps", 500, R"({"code":"XX000","message":"lost the row"})", 1, 2);
  EXPECT_EQ(error_of("order_fulfilment_steps", {{"flowId", "f1"}, {"ids", {"c", "a", "b"}}}), "lost the row");
  EXPECT_EQ(row_of(kSteps, "c")["position"], 0);
  // There is no way back once a write has gone out. "c" has moved to 0, "a" still has its old 0,
  // and "b" keeps 1, so two steps share a position until the order is saved again.
  EXPECT_EQ(row_of(kSteps, "a")["position"], 0);
  EXPECT_EQ(row_of(kSteps, "b")["position"], 1);
  EXPECT_EQ(writes().size(), 2u);  // the third was never sent
}

TEST_F(FulfilmentOrder, MovingOneOfTwoHundredStepsWritesOnlyTheStretchBetween) {
  as_role("owner");
  std::vector<Json> rows;
  std::vector<std::string> ids;
  // The steps start at positions equal to their index, so a write can only come from the move made
  // below.
  for (int i = 0; i < 200; ++i) {
    const std::string id = "s" + std::to_string(i);
    rows.push_back({{"id", id}, {"business_id", "b1"}, {"flow_id", "f1"}, {"position", i}});
    ids.push_back(id);
  }
  cloud_.put_rows(kSteps, rows);
  // Step 150 moves to the front: it and the 150 before it shift.
  std::rotate(ids.begin(), ids.begin() + 150, ids.begin() + 151);
  EXPECT_TRUE(order(ids).is_null());
  // s150 goes to 0 and s0 to s149 each go up by one, which makes 1 + 150 writes. s151 to s199 keep
  // their index and are not sent.
  EXPECT_EQ(writes().size(), 151u);
}

// ---- triggers ----

TEST_F(FulfilmentTest, TriggersAreActiveOnlyWithAFlowThatStartsByItself) {
  as_role("owner");
  cloud_.put_rows(kFlows, {{{"id", "f1"}, {"business_id", "b1"}}, {{"id", "fx"}, {"business_id", "b2"}}});
  struct Case {
    Json flow;
    std::string start;
    bool active;
  };
  // The active flag is worked out from the other two values and not taken from the input. It needs
  // both a flow and a start of "create" or "paid"; with "manual" somebody starts the flow by hand,
  // so the trigger is off.
  const std::vector<Case> cases = {{"f1", "create", true}, {"f1", "paid", true}, {"f1", "manual", false},
                                   {"", "create", false},  {nullptr, "paid", false}};
  for (const auto& c : cases) {
    cloud_.clear_requests();
    EXPECT_TRUE(ok_json("save_fulfilment_trigger",
                        {{"input", {{"channel", "pos"}, {"flowId", c.flow}, {"startOn", c.start}, {"minTotal", 0}}}})
                    .is_null());
    const auto posted = cloud_.requests_to("/rest/v1/cloud_fulfillment_triggers", "POST");
    ASSERT_EQ(posted.size(), 1u);
    const Json body = posted[0].json();
    EXPECT_EQ(keys_of(body), (std::vector<std::string>{"business_id", "channel", "flow_id", "is_active", "min_total",
                                                       "start_on", "updated_at"}));
    EXPECT_EQ(body["is_active"], c.active) << c.flow.dump() << " " << c.start;
    EXPECT_EQ(body["flow_id"], c.flow == "" ? Json(nullptr) : c.flow);
    // A floor of 0 is sent as 0 and not turned into null.
    EXPECT_EQ(body["min_total"], 0);
    // The pair of business and channel decides whether the save makes a row or replaces one, so no
    // id is needed and a channel keeps a single trigger.
    EXPECT_EQ(posted[0].target, "/rest/v1/cloud_fulfillment_triggers?on_conflict=business_id,channel");
    // merge-duplicates makes the cloud overwrite the row that has the same pair instead of
    // refusing the insert; return=minimal spares the reply, which nobody reads.
    EXPECT_EQ(posted[0].header("Prefer"), "resolution=merge-duplicates,return=minimal");
  }
  // Every save was for one channel: one row, with the last save's values.
  const auto rows = cloud_.rows(kTriggers);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["start_on"], "paid");
  EXPECT_TRUE(rows[0]["flow_id"].is_null());

  // Another business's flow is not tied to this business's channel; nothing is written.
  cloud_.clear_requests();
  // The flow is checked to be of this business before the trigger is written, so the channel of b1
  // cannot start a flow of b2.
  EXPECT_EQ(error_of("save_fulfilment_trigger", {{"input", {{"channel", "pos"}, {"flowId", "fx"}, {"startOn", "paid"}}}}),
            "That flow is not here.");
  EXPECT_TRUE(writes().empty());
}

TEST_F(FulfilmentTest, TriggerChecksComeInOrder) {
  const std::string channel = "Fulfilment does not run on that.";
  const std::string start = "A flow starts when the sale is made, when it is paid, or when someone says so.";
  const std::string floor = "The floor is an amount from 0.";
  // Starts from a trigger that passes the checks and lays the case's fields over it, as the step
  // check test does.
  const auto save = [&](Json fields) {
    Json in = {{"channel", "pos"}, {"startOn", "create"}};
    in.update(fields);
    return error_of("save_fulfilment_trigger", {{"input", in}});
  };
  as_role("cashier");
  // The permission needed is the one for the till's setup, not fulfilment. The wrong channel and
  // the negative floor do not show, as the role comes first.
  EXPECT_EQ(save({{"channel", "POS"}, {"minTotal", -1}}), kSettingsRefusal);
  member("b1", user_, "owner");
  go_offline();
  // Channel, start, floor, connection: each line here mends the fault that answered before it and
  // meets the next one. The channel is not trimmed, so "pos " is refused.
  EXPECT_EQ(save({{"channel", "pos "}, {"startOn", "Paid"}}), channel);
  EXPECT_EQ(save({{"startOn", "Paid"}, {"minTotal", -1}}), start);
  // The floor may be 0 but not below it, not even by a hundredth. The next line shows 0 passing on
  // to the connection check.
  EXPECT_EQ(save({{"minTotal", -0.01}}), floor);
  EXPECT_EQ(save({{"minTotal", 0}}), kFulfilmentOffline);
  // Text in place of a number is not converted, and a flow id must be text. Both fail while the
  // arguments are read, which is why the general argument error appears and not the floor
  // sentence.
  EXPECT_TRUE(save({{"minTotal", "50"}}).starts_with("invalid args `input` for command `save_fulfilment_trigger`"));
  EXPECT_TRUE(save({{"flowId", 5}}).starts_with("invalid args `input` for command `save_fulfilment_trigger`"));
  EXPECT_TRUE(fulfilment_requests().empty());
}

TEST_F(FulfilmentTest, TheTriggerListIsTheBusinesssRowsAsTheCloudSendsThem) {
  as_role("owner");
  cloud_.put_rows(kTriggers, {{{"id", "t1"}, {"business_id", "b1"}, {"channel", "pos"}, {"flow_id", nullptr},
                               {"start_on", "manual"}, {"is_active", false}, {"min_total", nullptr}},
                              {{"id", "t2"}, {"business_id", "b2"}, {"channel", "pos"}, {"flow_id", "f"},
                               {"start_on", "paid"}, {"is_active", true}, {"min_total", 10}}});
  // The raw text is compared, so the nulls must be kept, the keys sorted and business_id left out.
  // The row of b2 does not appear.
  EXPECT_EQ(answer_text("fulfilment_triggers"),
            R"([{"channel":"pos","flow_id":null,"id":"t1","is_active":false,"min_total":null,"start_on":"manual"}])");
  cloud_.fail_next("/rest/v1/cloud_fulfillment_triggers", 200, "");
  EXPECT_EQ(answer_text("fulfilment_triggers"), "[]");
  member("b1", user_, "trainee");
  go_offline();
  EXPECT_EQ(error_of("fulfilment_triggers"), kFulfilmentRefusal);
}

// ---- shaping the replies ----

std::vector<Json> fulfilment_field_of(const Json& list, const char* key) {
  std::vector<Json> out;
  // An element that is no object, or lacks the key, gives "-" and is not skipped, so the result
  // keeps its length and a mismatch shows at the right place.
  for (const auto& e : list) out.push_back(e.is_object() && e.contains(key) ? e[key] : Json("-"));
  return out;
}

TEST(FulfilmentShapes, StepsComeInPositionOrderAndOddPositionsCountAsZero) {
  struct Case {
    Json positions;  // in the cloud's order; each element tagged by its index
    std::vector<int> order;
  };
  // A position counts when it is a whole number that fits a signed 64-bit value, and as 0
  // otherwise. In the first case -1 leads, then the null as 0, then the two 1s in their given
  // order, then 2. In the second, 1.5 and even 3.0 count as 0 and stand before the 1. In the
  // third, text, true and the oversized number are all 0, behind -5.
  const std::vector<Case> cases = {
      {{2, nullptr, 1, -1, 1}, {3, 1, 2, 4, 0}},
      {{1, 1.5, 3.0, 0}, {1, 2, 3, 0}},
      {{"2", true, 18446744073709551615ull, -5}, {3, 0, 1, 2}},
  };
  for (const auto& c : cases) {
    Json steps = Json::array();
    for (std::size_t i = 0; i < c.positions.size(); ++i) {
      steps.push_back({{"tag", i}, {"position", c.positions[i]}});
    }
    std::vector<Json> expected;
    for (int i : c.order) expected.push_back(i);
    const Json flow = shape_fulfilment_flow({{"id", "f"}, {"cloud_fulfillment_steps", steps}});
    EXPECT_EQ(fulfilment_field_of(flow["steps"], "tag"), expected) << c.positions.dump();
    // The same rows go through the run shaping, since flows and runs must order their steps by one
    // rule.
    const Json run = shape_fulfilment_run({{"id", "r"}, {"cloud_fulfillment_step_runs", steps}});
    EXPECT_EQ(fulfilment_field_of(run["steps"], "tag"), expected) << c.positions.dump();
  }
  // Equal positions keep the cloud's order at any length.
  Json many = Json::array();
  // An unstable sort may happen to keep the order of a short list. With 25 equal positions it is
  // likely to show.
  for (int i = 0; i < 25; ++i) many.push_back({{"tag", i}, {"position", 7}});
  std::vector<Json> same;
  for (int i = 0; i < 25; ++i) same.push_back(i);
  EXPECT_EQ(fulfilment_field_of(shape_fulfilment_flow({{"cloud_fulfillment_steps", many}})["steps"], "tag"), same);
}

TEST(FulfilmentShapes, EventsComeNewestFirstAndOnlyWhenEmbedded) {
  const Json run = shape_fulfilment_run(
      {{"id", "r"},
       {"cloud_fulfillment_events",
        {{{"id", "first"}, {"occurred_at", "2026-05-01T09:00:00+00:00"}},
         {{"id", "none"}},
         {{"id", "second"}, {"occurred_at", "2026-05-02T08:00:00+00:00"}},
         {{"id", "second-too"}, {"occurred_at", "2026-05-02T08:00:00+00:00"}},
         {{"id", "number"}, {"occurred_at", 5}}}}});
  // Times are ordered newest first, and the two equal ones keep their given order. An event with
  // no time, or with one that is not text, goes behind the dated ones, again in the given order.
  EXPECT_EQ(fulfilment_field_of(run["events"], "id"),
            (std::vector<Json>{"second", "second-too", "first", "none", "number"}));
  EXPECT_EQ(shape_fulfilment_run({{"cloud_fulfillment_events", Json::array()}})["events"], Json::array());
  for (const Json& events : {Json(nullptr), Json::object()}) {
    // Null or an object in place of the list leaves the member out, while an empty list above
    // gives an empty member. So "no events" and "events were not asked for" can be told apart.
    EXPECT_FALSE(shape_fulfilment_run({{"cloud_fulfillment_events", events}}).contains("events"));
  }
  EXPECT_FALSE(shape_fulfilment_run({{"id", "r"}}).contains("events"));
}

TEST(FulfilmentShapes, TheFlowsNameAndAccentComeOntoTheRun) {
  const Json plain = shape_fulfilment_run({{"id", "r"}, {"status", "active"},
                                           {"cloud_fulfillment_flows", {{"name", "Delivery"}, {"accent", 3}}}});
  // The embedded flow is gone and its two values stand on the run. They are copied without a look
  // at their type, hence the accent 3. The steps member is added even though no step runs were
  // embedded.
  EXPECT_EQ(plain, (Json{{"flow_accent", 3}, {"flow_name", "Delivery"}, {"id", "r"}, {"status", "active"},
                         {"steps", Json::array()}}));
  for (const Json& flow : {Json(nullptr), Json::array(), Json{{"accent", "sky"}}}) {
    const Json run = shape_fulfilment_run({{"id", "r"}, {"cloud_fulfillment_flows", flow}});
    // With no flow object, or one without a name, the name is null and shaping does not fail.
    EXPECT_TRUE(run["flow_name"].is_null()) << flow.dump();
    EXPECT_FALSE(run.contains("cloud_fulfillment_flows"));
  }
  EXPECT_TRUE(shape_fulfilment_run({{"id", "r"}})["flow_accent"].is_null());
  // Anything but an object passes through either shaping unchanged.
  for (const Json& value : {Json(nullptr), Json::array({1}), Json("text")}) {
    EXPECT_EQ(shape_fulfilment_run(value), value);
    EXPECT_EQ(shape_fulfilment_flow(value), value);
  }
  for (const Json& steps : {Json(nullptr), Json("x")}) {
    // The embedded rows decide the steps member. An older value under that name is replaced, and
    // embedded data that is no list gives an empty one.
    const Json flow = shape_fulfilment_flow({{"id", "f"}, {"steps", "stale"}, {"cloud_fulfillment_steps", steps}});
    EXPECT_EQ(flow, (Json{{"id", "f"}, {"steps", Json::array()}}));
  }
}

TEST(FulfilmentShapes, ANewRowGoesAfterTheHighestWholePosition) {
  // The next position is one more than a whole number found, so 4 gives 5 and -3 gives -2. What
  // cannot be read gives 0: no row, null, 2.0, a missing key, or an object instead of a list. The
  // largest signed 64-bit value gives 0 too, because adding one would overflow.
  const std::vector<std::pair<Json, std::int64_t>> cases = {
      {Json::array(), 0},
      {Json::array({{{"position", 4}}}), 5},
      {Json::array({{{"position", nullptr}}}), 0},
      {Json::array({{{"position", 2.0}}}), 0},
      {Json::array({Json::object()}), 0},
      {Json{{"position", 4}}, 0},
      {Json::array({{{"position", -3}}}), -2},
      {Json::array({{{"position", 9223372036854775807ll}}}), 0},
  };
  for (const auto& [answer, position] : cases) EXPECT_EQ(next_fulfilment_position(answer), position) << answer.dump();
}

// ---- the cloud layer's flow save ----

TEST(FulfilmentSaveFlow, TheCreatorIsNullWithoutAUserAndKeptAsGivenWithOne) {
  FakeCloud cloud;
  cloud.put_rows("cloud_fulfillment_flows", {});
  // These calls go straight to the cloud layer with a client and token of their own, so no role,
  // name or connection check of the app stands in front of them.
  auto client = test_client(cloud.url());
  const std::string token = cloud.user_token();
  for (const std::optional<std::string>& creator : {std::optional<std::string>(), std::optional<std::string>("")}) {
    cloud.clear_requests();
    // No id is set, which makes this an insert. The description is blank to show that turning it
    // into null happens at this level and not just in the command.
    const FlowSave flow{.name = "Packing", .description = "  ", .accent = "emerald", .created_by = creator};
    auto id = save_flow(*client, token, "b1", flow);
    ASSERT_TRUE(id.has_value()) << cloud_error_message(id.error());
    const auto posted = cloud.requests_to("/rest/v1/cloud_fulfillment_flows", "POST");
    ASSERT_EQ(posted.size(), 1u);
    // A creator that is not set is sent as an explicit null, so the key is in the body either way;
    // one that is set goes out unchanged.
    EXPECT_EQ(posted[0].json()["created_by"], creator ? Json(*creator) : Json(nullptr));
    EXPECT_TRUE(posted[0].json()["description"].is_null());
    EXPECT_FALSE(posted[0].json().contains("updated_at"));
  }
  // A failed position read sends no insert.
  cloud.clear_requests();
  // The failing answer meets the first request, which is the read of the highest position. Going
  // on without it would give the flow a made-up place, so the save stops there and hands on the
  // cloud's message.
  cloud.fail_next("/rest/v1/cloud_fulfillment_flows", 503, R"({"code":"XX000","message":"try later"})");
  auto failed = save_flow(*client, token, "b1", FlowSave{.name = "X", .accent = "sky"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(cloud_error_message(failed.error()), "try later");
  EXPECT_TRUE(cloud.requests_to("/rest/v1/cloud_fulfillment_flows", "POST").empty());
}

// ---- the history row ----

TEST(FulfilmentEventRow, HoldsExactlyItsFourKeysCopiedAsGiven) {
  // The row holds no time and no id, and a missing body is sent as null, not left out. Comparing
  // the whole object would reveal any key added later.
  EXPECT_EQ(fulfilment_event_row("b1", "r1", "completed", std::nullopt),
            (Json{{"body", nullptr}, {"business_id", "b1"}, {"kind", "completed"}, {"run_id", "r1"}}));
  EXPECT_EQ(fulfilment_event_row(" b ", "R 1", "step_done", "")["body"], "");
  // Nothing is trimmed here, neither the body nor the business id below. A caller that wants a
  // clean name must trim it before building the row.
  EXPECT_EQ(fulfilment_event_row(" b ", "R 1", "step_done", " Pack ")["body"], " Pack ");
  EXPECT_EQ(fulfilment_event_row(" b ", "R 1", "step_done", "x")["business_id"], " b ");
}

}  // namespace
}  // namespace pos::test
