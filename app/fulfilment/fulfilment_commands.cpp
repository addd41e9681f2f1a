/*
 * Edits fulfilment flows, steps and triggers, starts runs and reads all of these back, as REST
 * requests to the cloud's tables. A command checks its input and permission, takes the token and
 * business id, and sends a path narrowed to that business; what comes back is the shaped answer or
 * an error sentence. The permission gate must come before gated_access, which takes the business
 * id the gate yields. Saving a flow or step and starting a run go through save_flow, save_step and
 * start_run, while the other requests are built here. Apart from the static record readers,
 * nothing is kept between calls.
 */
#include "app/fulfilment/fulfilment_commands.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/delivery/delivery_commands.hpp"
#include "app/delivery/delivery_records.hpp"
#include "app/support/cloud_access.hpp"
#include "cloud/fulfilment/fulfilment_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/json/record.hpp"
#include "core/time/rfc3339.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// The accents a flow may be saved with. A missing or different accent is not refused: the save
// puts "emerald" in its place.
constexpr std::array<std::string_view, 6> kFlowAccents = {"sky", "rose", "amber", "slate", "violet", "emerald"};
// The kinds of step a save accepts. Unlike an unknown accent, an unknown kind ends the save with
// an error.
constexpr std::array<std::string_view, 7> kStepActions = {"manual",         "delivery",        "payment_link",
                                                          "solar_project",  "purchase_order",  "notify_customer",
                                                          "installment_plan"};
// The moments a trigger may start its flow. "manual" also has a second effect: a trigger saved
// with it is inactive even when it has a flow.
constexpr std::array<std::string_view, 3> kTriggerStarts = {"create", "paid", "manual"};
// The largest due offset in days, itself still allowed: 3650 is accepted and 3651 refused.
constexpr std::int64_t kLongestDueOffset = 3650;

// Compares whole words, case included, so "Sky" does not match "sky". The size is a template
// parameter because the three word lists have different lengths.
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view word) {
  for (auto w : words) {
    if (w == word) return true;
  }
  return false;
}

// What the page sends to save a flow. The name is the one required key; the other fields stay
// empty optionals when their keys are missing, and the command settles what that means for the id
// and the accent.
struct FlowIn {
  std::optional<std::string> id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> accent;
  // The reader is built on the first call and shared by later ones, so it can be returned by
  // reference. The other input records here do the same.
  static const RecordReader<FlowIn>& json_reader() {
    static const auto reader = RecordReader<FlowIn>("FlowIn")
                                   .optional("id", &FlowIn::id)
                                   .required("name", &FlowIn::name)
                                   .optional("description", &FlowIn::description)
                                   .optional("accent", &FlowIn::accent);
    return reader;
  }
};

// What the page sends to save a step. The two flags fall back to false when missing, but the due
// offset stays optional because "no due date" and 0, due on the day of the start, are different
// answers.
struct StepIn {
  std::optional<std::string> id;
  std::string flow_id;
  std::string name;
  std::optional<std::string> description;
  std::string action_type;
  bool auto_complete = false;
  std::optional<std::int64_t> due_offset_days;
  bool is_internal = false;
  static const RecordReader<StepIn>& json_reader() {
    static const auto reader = RecordReader<StepIn>("StepIn")
                                   .optional("id", &StepIn::id)
                                   .required("flowId", &StepIn::flow_id)
                                   .required("name", &StepIn::name)
                                   .optional("description", &StepIn::description)
                                   .required("actionType", &StepIn::action_type)
                                   .with_default("autoComplete", &StepIn::auto_complete, false)
                                   .optional("dueOffsetDays", &StepIn::due_offset_days)
                                   .with_default("isInternal", &StepIn::is_internal, false);
    return reader;
  }
};

// What the page sends to start a run: the flow to follow and the sale or document it is for. The
// source type is not used as it came; the command first passes it through fulfilment_channel.
struct StartIn {
  std::string flow_id;
  std::string source_type;
  std::string source_id;
  std::optional<std::string> reference;
  std::optional<std::string> customer_id;
  std::optional<std::string> customer_name;
  static const RecordReader<StartIn>& json_reader() {
    static const auto reader = RecordReader<StartIn>("StartIn")
                                   .required("flowId", &StartIn::flow_id)
                                   .required("sourceType", &StartIn::source_type)
                                   .required("sourceId", &StartIn::source_id)
                                   .optional("reference", &StartIn::reference)
                                   .optional("customerId", &StartIn::customer_id)
                                   .optional("customerName", &StartIn::customer_name);
    return reader;
  }
};

// What the page sends to save the trigger of one channel. Without a flow id the channel is saved
// with no flow, and without a minimum the stored floor is null rather than 0.
struct TriggerIn {
  std::string channel;
  std::optional<std::string> flow_id;
  std::string start_on;
  std::optional<double> min_total;
  static const RecordReader<TriggerIn>& json_reader() {
    static const auto reader = RecordReader<TriggerIn>("TriggerIn")
                                   .required("channel", &TriggerIn::channel)
                                   .optional("flowId", &TriggerIn::flow_id)
                                   .required("startOn", &TriggerIn::start_on)
                                   .optional("minTotal", &TriggerIn::min_total);
    return reader;
  }
};

// An id of the page: absent, null and the empty text all mean none.
std::optional<std::string> given_id(std::optional<std::string> id) {
  // Turns an empty text into no id, so that a blank form field is never passed on as the id of a
  // row.
  if (id && id->empty()) return std::nullopt;
  return id;
}

// The failure of a write: "may already be recorded" where it may have landed.
CommandResult cloud_failure(const CloudError& e) { return command_error(cloud_write_failure_sentence(e)); }

// Turns a list answer into the command's result. The shape function may be null, and the rows then
// pass through unchanged; an answer that is not an array gives an empty list, not an error.
CommandResult shaped_list(const Gate<Json>& answer, Json (*shape)(Json)) {
  if (!answer) return command_error(answer.error());
  // Starts as an explicit array so that a list without rows reaches the page as [] and not as
  // null.
  Json out = Json::array();
  if (answer->is_array()) {
    for (const auto& row : *answer) out.push_back(shape ? shape(row) : row);
  }
  return command_ok(out);
}

// Every row of a list of the business, read by key past the service's row cap.
Gate<Json> fulfilment_rows(const App& app, const std::string& path, std::string_view token) {
  // The rows are wrapped in one Json value so that shaped_list can take this answer and that of
  // fulfilment_call alike.
  auto rows = cloud_all_rows(app, token, CloudResult<std::string>(path));
  if (!rows) return std::unexpected(std::move(rows.error()));
  return Json(std::move(*rows));
}

// Turns the answer of a one-row read into the command's result. Unlike in shaped_list, the shape
// function is called without a null check, so callers must pass one.
CommandResult shaped_first(const Gate<Json>& answer, Json (*shape)(Json)) {
  if (!answer) return command_error(answer.error());
  // No matching row is not an error: the page receives null and can tell "not there" from a failed
  // request.
  if (!answer->is_array() || answer->empty()) return command_ok(Json(nullptr));
  return command_ok(shape(answer->front()));
}

// Gives the filter without a leading "?" or "&", which the caller must add. For the business "b1"
// the text is "business_id=eq.b1".
std::string business_filter(const FulfilmentAccess& access) {
  return "business_id=eq." + percent_encode(access.business_id);
}

// Builds the column list of a run read, with the flow's name and accent and the step runs nested
// in each run. It starts with "&", so the path before it must already hold a filter. The caller
// chooses the step columns, and whether the run's history comes along, to keep the list of many
// runs small and the page of one run complete.
std::string run_select(std::string_view steps, bool events) {
  std::string out = "&select=" + std::string(kFulfilmentRunColumns) + ",cloud_fulfillment_flows(name,accent)," +
                    "cloud_fulfillment_step_runs(" + std::string(steps) + ")";
  if (events) out += ",cloud_fulfillment_events(id,kind,body,occurred_at)";
  return out;
}

}  // namespace

// The time is in UTC, whatever the computer's time zone. A command that writes two rows for one
// change should call this once and share the text, so that both rows carry the same time.
std::string fulfilment_stamp() { return rfc3339_utc(std::chrono::system_clock::now()); }

// The path is wrapped in a CloudResult because send_cloud_call takes a path in that form; here it
// always holds a value. One call is one request, so lists that may pass the row cap use
// fulfilment_rows instead.
Gate<Json> fulfilment_call(const App& app, std::string_view method, const std::string& path, std::string_view token,
                           const Json& body, std::string_view prefer) {
  return send_cloud_call(app, method, CloudResult<std::string>(path), token, body, prefer);
}

// Asks for the row by id and business together, so a row of another business gives false just like
// a missing one. A failed request is an error and not false, so callers test the outcome before
// the value. The table name goes into the path unencoded and must be a fixed name from the code,
// as it is in the calls here.
Gate<bool> business_has_row(const App& app, const FulfilmentAccess& access, std::string_view table,
                            std::string_view id) {
  auto found = fulfilment_call(app, "GET",
                               "/rest/v1/" + std::string(table) + "?id=eq." + percent_encode(id) + "&business_id=eq." +
                                   percent_encode(access.business_id) + "&select=id&limit=1",
                               access.token, Json(nullptr));
  if (!found) return std::unexpected(std::move(found.error()));
  // An answer that is not an array counts as not found, which makes the caller refuse the change.
  return found->is_array() && !found->empty();
}

// Saves a flow and returns what save_flow answers, so the page receives a value here where saving
// a step gives null. The name is checked before cloud access is asked for, so a blank name is
// refused without it.
CommandResult cmd_save_fulfilment_flow(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = read_input_record("save_fulfilment_flow", FlowIn::json_reader(), args);
  if (!input) return command_error(input.error());
  auto gate = permitted_business_id(*app, PermissionArea::Fulfillment);
  if (!gate) return command_error(gate.error());
  // The trimmed name is both checked and stored: "  " is refused, and " Delivery " is saved as
  // "Delivery".
  const auto name = trim_ws(input->name);
  if (name.empty()) return command_error("Give the flow a name.");
  // The first test guards the dereference when no accent was sent. "rose" gives true and is kept;
  // "pink" gives false and is replaced below.
  const bool known_accent = input->accent && one_of(kFlowAccents, *input->accent);
  auto access = gated_access(*app, *gate);
  if (!access) return command_error(access.error());
  FlowSave flow{.id = given_id(std::move(input->id)),
                .name = std::string(name),
                .description = std::move(input->description),
                .accent = known_accent ? *input->accent : std::string("emerald"),
                .created_by = current_user_id(*app)};
  auto saved = save_flow(*app->cloud, access->token, access->business_id, flow);
  // Uses cloud_failure rather than command_error because a failed write may still have reached the
  // cloud, and the user must be told so before trying again.
  if (!saved) return cloud_failure(saved.error());
  return command_ok(Json(*saved));
}

// Saves a step of a flow. The name, kind and due offset are all checked before cloud access is
// asked for, and the page gets null on success.
CommandResult cmd_save_fulfilment_step(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = read_input_record("save_fulfilment_step", StepIn::json_reader(), args);
  if (!input) return command_error(input.error());
  auto gate = permitted_business_id(*app, PermissionArea::Fulfillment);
  if (!gate) return command_error(gate.error());
  const auto name = trim_ws(input->name);
  if (name.empty()) return command_error("Give the step a name.");
  if (!one_of(kStepActions, input->action_type)) return command_error("That is not a kind of step.");
  // Both ends are allowed and a missing offset skips the check: 0 and 3650 pass, -1 and 3651 are
  // refused.
  if (input->due_offset_days && (*input->due_offset_days < 0 || *input->due_offset_days > kLongestDueOffset)) {
    return command_error("Due is a number of days after the start, from 0.");
  }
  auto access = gated_access(*app, *gate);
  if (!access) return command_error(access.error());
  StepSave step{.id = given_id(std::move(input->id)),
                .flow_id = std::move(input->flow_id),
                .name = std::string(name),
                .description = std::move(input->description),
                .action_type = std::move(input->action_type),
                .auto_complete = input->auto_complete,
                .due_offset_days = input->due_offset_days,
                .is_internal = input->is_internal};
  auto saved = save_step(*app->cloud, access->token, access->business_id, step);
  if (!saved) return cloud_failure(saved.error());
  return command_ok(Json(nullptr));
}

// Starts a run for a sale or document and returns what start_run answers. It asks for the Invoices
// permission, not Fulfillment, so someone who handles sales can start a flow without the right to
// edit flows.
CommandResult cmd_start_fulfilment(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = read_input_record("start_fulfilment", StartIn::json_reader(), args);
  if (!input) return command_error(input.error());
  auto gate = permitted_business_id(*app, PermissionArea::Invoices);
  if (!gate) return command_error(gate.error());
  auto access = gated_access(*app, *gate);
  if (!access) return command_error(access.error());
  // The run is stored under the channel this yields, not under the text the page sent.
  // cmd_fulfilment_run converts its argument the same way, which lets it find the run again by its
  // source.
  auto source = fulfilment_channel(input->source_type);
  if (!source) return command_error(source.error());
  // The cloud's procedure takes the flow as given: only a flow of the open business may be run.
  if (!input->flow_id.empty()) {
    // An empty flow id skips this lookup and reaches start_run as it is. For a given id, a failed
    // lookup and a flow that is not there end the command with different sentences.
    auto known = business_has_row(*app, *access, "cloud_fulfillment_flows", input->flow_id);
    if (!known) return command_error(known.error());
    if (!*known) return command_error(std::string(kFlowNotHere));
  }
  // The till's sale without a customer carries exactly "walk-in": that is no customer.
  auto customer = std::move(input->customer_id);
  // Compares exactly: "walk-in" and the empty text become no customer, while "Walk-in" would be
  // kept as an id. The customer's name is passed on either way.
  if (customer && (customer->empty() || *customer == "walk-in")) customer.reset();
  // The flow id is moved only here, after the lookup above has read it.
  RunStart run{.flow_id = std::move(input->flow_id),
               .source_type = std::move(*source),
               .source_id = std::move(input->source_id),
               .reference = std::move(input->reference),
               .customer_id = std::move(customer),
               .customer_name = std::move(input->customer_name)};
  auto started = start_run(*app->cloud, access->token, access->business_id, run);
  if (!started) return cloud_failure(started.error());
  return command_ok(Json(*started));
}

// Lists the latest runs, newest first, with a few columns of each step. It is one request limited
// to 500 runs, so older ones beyond that are left out; the other lists here read all their rows
// through fulfilment_rows.
CommandResult cmd_fulfilment_runs(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto gate = permitted_business_id(*app, PermissionArea::Fulfillment);
  if (!gate) return command_error(gate.error());
  auto access = gated_access(*app, *gate);
  if (!access) return command_error(access.error());
  const std::string path = "/rest/v1/cloud_fulfillment_runs?" + business_filter(*access) +
                           run_select("id,name,position,status,due_at", false) +
                           "&order=started_at.desc&limit=500";
  return shaped_list(fulfilment_call(*app, "GET", path, access->token, Json(nullptr)), &shape_fulfilment_run);
}

// Reads one run for its own page, with the full step columns and the history that the list leaves
// out. An id that is not of the open business gives null.
CommandResult cmd_fulfilment_run_page(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  auto gate = permitted_business_id(*app, PermissionArea::Fulfillment);
  if (!gate) return command_error(gate.error());
  auto access = gated_access(*app, *gate);
  if (!access) return command_error(access.error());
  const std::string path = "/rest/v1/cloud_fulfillment_runs?" + business_filter(*access) + "&id=eq." +
                           percent_encode(id) + run_select(kFulfilmentStepRunColumns, true) + "&limit=1";
  return shaped_first(fulfilment_call(*app, "GET", path, access->token, Json(nullptr)), &shape_fulfilment_run);
}

// Finds the run of a given sale or document by its source rather than by its own id, and gives
// null when it has none. It names no permission area, unlike the list and page of runs.
CommandResult cmd_fulfilment_run(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& source_type = text_arg_at(args, 0);
  const std::string& source_id = text_arg_at(args, 1);
  auto access = token_and_business(*app);
  if (!access) return command_error(access.error());
  auto source = fulfilment_channel(source_type);
  if (!source) return command_error(source.error());
  // Both parts of the source are needed in the filter, since a source id is looked up only within
  // its type. The history is not asked for.
  const std::string path = "/rest/v1/cloud_fulfillment_runs?" + business_filter(*access) + "&source_type=eq." +
                           percent_encode(*source) + "&source_id=eq." + percent_encode(source_id) +
                           run_select(kFulfilmentStepRunColumns, false) + "&limit=1";
  return shaped_first(fulfilment_call(*app, "GET", path, access->token, Json(nullptr)), &shape_fulfilment_run);
}

// Gives the flows that can be chosen, without their steps and without archived ones. Like
// cmd_fulfilment_run, it names no permission area; the rows need no shaping, hence the null.
CommandResult cmd_fulfilment_flows(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto access = token_and_business(*app);
  if (!access) return command_error(access.error());
  const std::string path = "/rest/v1/cloud_fulfillment_flows?" + business_filter(*access) +
                           "&is_archived=eq.false&select=id,name,description,accent&order=position";
  return shaped_list(fulfilment_rows(*app, path, access->token), nullptr);
}

// Gives the flows for editing: the same selection as cmd_fulfilment_flows, but with positions and
// steps nested in each flow, and behind the Fulfillment permission.
CommandResult cmd_fulfilment_flow_list(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto gate = permitted_business_id(*app, PermissionArea::Fulfillment);
  if (!gate) return command_error(gate.error());
  auto access = gated_access(*app, *gate);
  if (!access) return command_error(access.error());
  const std::string path = "/rest/v1/cloud_fulfillment_flows?" + business_filter(*access) +
                           "&is_archived=eq.false&select=id,name,description,accent,position,cloud_fulfillment_steps(" +
                           std::string(kFulfilmentStepColumns) + ")&order=position";
  return shaped_list(fulfilment_rows(*app, path, access->token), &shape_fulfilment_flow);
}

// Reads one flow with its steps. Archived flows are not filtered out here, so is_archived is among
// the columns for the page to tell them apart.
CommandResult cmd_fulfilment_flow(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  auto gate = permitted_business_id(*app, PermissionArea::Fulfillment);
  if (!gate) return command_error(gate.error());
  auto access = gated_access(*app, *gate);
  if (!access) return command_error(access.error());
  const std::string path = "/rest/v1/cloud_fulfillment_flows?" + business_filter(*access) + "&id=eq." +
                           percent_encode(id) +
                           "&select=id,name,description,accent,position,is_archived,cloud_fulfillment_steps(" +
                           std::string(kFulfilmentStepColumns) + ")&limit=1";
  return shaped_first(fulfilment_call(*app, "GET", path, access->token, Json(nullptr)), &shape_fulfilment_flow);
}

// Takes a flow out of use by marking its row, which stays in the cloud and can still be read by
// id. The lists of flows leave it out from then on.
CommandResult cmd_archive_fulfilment_flow(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  auto gate = permitted_business_id(*app, PermissionArea::Fulfillment);
  if (!gate) return command_error(gate.error());
  auto access = gated_access(*app, *gate);
  if (!access) return command_error(access.error());
  // Read once so that the flow and its triggers carry the same time of change.
  const std::string stamp = fulfilment_stamp();
  const std::string flow = percent_encode(id);
  auto archived = send_cloud_call(
      *app, "PATCH",
      CloudResult<std::string>("/rest/v1/cloud_fulfillment_flows?id=eq." + flow + "&" + business_filter(*access)),
      access->token, Json{{"is_archived", true}, {"updated_at", stamp}});
  // A refusal here returns before any trigger is touched, so no trigger loses a flow that is still
  // in use.
  if (!archived) return command_error(archived.error());
  // The triggers that start this flow stop and let it go; a later save of the trigger picks a flow.
  auto detached = send_cloud_call(
      *app, "PATCH",
      CloudResult<std::string>("/rest/v1/cloud_fulfillment_triggers?flow_id=eq." + flow + "&" +
                               business_filter(*access)),
      access->token,
      Json{{"flow_id", nullptr}, {"is_active", false}, {"start_on", "manual"}, {"updated_at", stamp}});
  if (!detached) return command_error(detached.error());
  return command_ok(Json(nullptr));
}

// Deletes the row itself, unlike the archiving of a flow. The path filters by id and business, so
// the step of another business cannot match.
CommandResult cmd_delete_fulfilment_step(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  auto gate = permitted_business_id(*app, PermissionArea::Fulfillment);
  if (!gate) return command_error(gate.error());
  auto access = gated_access(*app, *gate);
  if (!access) return command_error(access.error());
  auto deleted = send_cloud_call(
      *app, "DELETE",
      CloudResult<std::string>("/rest/v1/cloud_fulfillment_steps?id=eq." + percent_encode(id) + "&" +
                               business_filter(*access)),
      access->token, Json(nullptr));
  if (!deleted) return command_error(deleted.error());
  return command_ok(Json(nullptr));
}

// Puts the steps of a flow in the order of the ids given. The stored steps are read first, because
// the new positions are worked out against what the cloud holds now and not against what the page
// last saw.
CommandResult cmd_order_fulfilment_steps(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& flow_id = text_arg_at(args, 0);
  // A second argument that is not an array of strings makes get throw here, before any request is
  // sent.
  const auto ids = args.at(1).get<std::vector<std::string>>();
  auto gate = permitted_business_id(*app, PermissionArea::Fulfillment);
  if (!gate) return command_error(gate.error());
  auto access = gated_access(*app, *gate);
  if (!access) return command_error(access.error());
  const std::string business = business_filter(*access);
  // Every step of the flow, past the cloud's row cap: the order asked for names them all.
  auto stored = cloud_all_rows(*app, access->token,
                               "/rest/v1/cloud_fulfillment_steps?flow_id=eq." + percent_encode(flow_id) + "&" + business +
                                   "&select=id,position",
                               true);
  if (!stored) return command_error(stored.error());
  // Yields pairs of step id and new position to write. When it fails, nothing has been written yet
  // and the user gets one fixed sentence.
  auto writes = plan_step_order(Json(std::move(*stored)), ids);
  if (!writes) return command_error(std::string(kStepsChanged));
  // One step at a time, in list order: a failed write keeps the moves before it and ends here.
  for (const auto& [id, position] : *writes) {
    auto moved = send_cloud_call(
        *app, "PATCH",
        CloudResult<std::string>("/rest/v1/cloud_fulfillment_steps?id=eq." + percent_encode(id) + "&" + business),
        access->token, Json{{"position", position}});
    if (!moved) return command_error(moved.error());
  }
  return command_ok(Json(nullptr));
}

// Saves the trigger of one channel, of which a business has one row. Changing it needs the
// Settings permission, whereas reading the triggers needs Fulfillment.
CommandResult cmd_save_fulfilment_trigger(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = read_input_record("save_fulfilment_trigger", TriggerIn::json_reader(), args);
  if (!input) return command_error(input.error());
  auto gate = permitted_business_id(*app, PermissionArea::Settings);
  if (!gate) return command_error(gate.error());
  auto channel = fulfilment_channel(input->channel);
  if (!channel) return command_error(channel.error());
  if (!one_of(kTriggerStarts, input->start_on)) {
    return command_error("A flow starts when the sale is made, when it is paid, or when someone says so.");
  }
  // The finite test is needed on its own: NaN < 0 is false, so NaN would pass the second test, and
  // JSON has no form for NaN or infinity. -0 passes as well and is turned into 0 below.
  if (input->min_total && (!std::isfinite(*input->min_total) || *input->min_total < 0)) {
    return command_error("The floor is an amount from 0.");
  }
  auto access = gated_access(*app, *gate);
  if (!access) return command_error(access.error());
  // Having no flow is allowed and skips the lookup; the channel is then saved with a null flow.
  const auto flow = given_id(std::move(input->flow_id));
  if (flow) {
    // Only a flow of the open business may be tied to its channel.
    auto known = business_has_row(*app, *access, "cloud_fulfillment_flows", *flow);
    if (!known) return command_error(known.error());
    if (!*known) return command_error(std::string(kFlowNotHere));
  }
  // A floor of -0 is the floor 0.
  const Json floor = input->min_total ? Json(*input->min_total == 0 ? 0.0 : *input->min_total) : Json(nullptr);
  // is_active is derived, not sent by the page: a flow with "paid" gives true, a flow with
  // "manual" gives false, and no flow gives false whatever the start. The chosen start is stored
  // in each of these cases.
  const Json body = {{"business_id", access->business_id},
                     {"channel", *channel},
                     {"flow_id", flow ? Json(*flow) : Json(nullptr)},
                     {"is_active", flow.has_value() && input->start_on != "manual"},
                     {"min_total", floor},
                     {"start_on", input->start_on},
                     {"updated_at", fulfilment_stamp()}};
  // The conflict key with merge-duplicates makes this insert or update in one request: a second
  // save for the same business and channel changes the existing row. return=minimal asks the cloud
  // not to send the row back.
  auto saved = send_cloud_call(*app, "POST",
                               CloudResult<std::string>("/rest/v1/cloud_fulfillment_triggers?on_conflict=business_id,channel"),
                               access->token, body, "resolution=merge-duplicates,return=minimal");
  if (!saved) return command_error(saved.error());
  return command_ok(Json(nullptr));
}

// Lists the triggers of the business as stored, inactive ones included, so the page can show
// channels that have no flow or start by hand.
CommandResult cmd_fulfilment_triggers(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto gate = permitted_business_id(*app, PermissionArea::Fulfillment);
  if (!gate) return command_error(gate.error());
  auto access = gated_access(*app, *gate);
  if (!access) return command_error(access.error());
  const std::string path = "/rest/v1/cloud_fulfillment_triggers?" + business_filter(*access) +
                           "&select=id,channel,flow_id,start_on,is_active,min_total";
  return shaped_list(fulfilment_rows(*app, path, access->token), nullptr);
}

}  // namespace pos
