/*
 * Saves fulfilment flows and steps, starts runs, reshapes fetched rows for display and plans the
 * writes of a reordering. Saving with an id is one PATCH limited to the business; saving without
 * one first reads the highest position and then inserts the row after it. Inserts and run starts
 * go through helpers that are handed a description of the request, so that a repeat can be matched
 * to the first attempt. The shaping and planning functions work on JSON passed in and send
 * nothing. Positions are read through whole_position throughout, so odd values are treated alike.
 */
#include "cloud/fulfilment/fulfilment_calls.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/json/row_read.hpp"
#include "core/time/rfc3339.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kFlowsTable = "/rest/v1/cloud_fulfillment_flows";
constexpr std::string_view kStepsTable = "/rest/v1/cloud_fulfillment_steps";

// The trimmed text, none when nothing is left.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto t = trim_ws(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Shared by the table reads and updates here. With `representation` the changed rows are asked for
// in the answer, which is how a PATCH that matched nothing can be told from one that worked: its
// answer holds no rows. A null `body` sends none.
CloudResult<Json> fulfilment_send(const CloudClient& client, std::string_view method, const std::string& path,
                                  std::string_view token, const Json* body, bool representation) {
  auto req = cloud_request(client, method, path, token);
  if (representation) req.header("Prefer", "return=representation");
  if (body) req.json(*body);
  return cloud_send_json(req);
}

bool holds_rows(const Json& answer) { return answer.is_array() && !answer.empty(); }

// A step that is not an object, or has no usable position, sorts as 0, level with a real position
// 0.
std::int64_t step_sort_key(const Json& element) {
  if (!element.is_object()) return 0;
  auto it = element.find("position");
  if (it == element.end()) return 0;
  return whole_position(*it).value_or(0);
}

// The keys are worked out once per step rather than in each comparison. The sort is stable, so
// steps with equal positions keep the order in which they arrived.
void sort_in_step_order(std::vector<Json>& steps) {
  std::vector<std::pair<std::int64_t, Json>> keyed;
  keyed.reserve(steps.size());
  // std::move is just a cast here; the step is moved inside emplace_back, after its key has been
  // read.
  for (auto& s : steps) keyed.emplace_back(step_sort_key(s), std::move(s));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < steps.size(); ++i) steps[i] = std::move(keyed[i].second);
}

// An event's `occurred_at` as text; the empty text (last, newest first) for anything else.
std::string_view event_sort_key(const Json& element) {
  if (!element.is_object()) return {};
  auto it = element.find("occurred_at");
  if (it == element.end() || !it->is_string()) return {};
  // The view points into the element's own string, so it must be used before that element is moved
  // or changed.
  return it->get_ref<const std::string&>();
}

// The array elements of `row[key]`, taken out of the row; none when the key was absent.
std::optional<Json> take_member(Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end()) return std::nullopt;
  // The value is moved out before the erase, which invalidates the iterator.
  Json value = std::move(*it);
  row.erase(it);
  return value;
}

// An absent key and a value that is not an array both give an empty list, so callers need no
// separate case for them.
std::vector<Json> array_elements(std::optional<Json> value) {
  std::vector<Json> out;
  if (!value || !value->is_array()) return out;
  out.reserve(value->size());
  for (auto& e : *value) out.push_back(std::move(e));
  return out;
}

Json as_array(std::vector<Json>&& elements) {
  Json out = Json::array();
  auto& arr = out.get_ref<Json::array_t&>();
  arr.reserve(elements.size());
  for (auto& e : elements) arr.push_back(std::move(e));
  return out;
}

}  // namespace

// The unsigned case has to come first, because the JSON library also counts unsigned numbers as
// integers. 9223372036854775807 is accepted, while 9223372036854775808 is over the signed limit
// and gives none instead of wrapping to a negative number.
std::optional<std::int64_t> whole_position(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// A first row with position 4 gives 5. An empty answer, as for the first flow of a business, gives
// 0. Just the first row is looked at, so the query must sort by position, highest first.
std::int64_t next_fulfilment_position(const Json& answer) {
  if (!holds_rows(answer) || !answer.front().is_object()) return 0;
  auto it = answer.front().find("position");
  if (it == answer.front().end()) return 0;
  auto highest = whole_position(*it);
  // The largest position has no successor: such a list starts again at 0 instead of overflowing.
  if (!highest || *highest == std::numeric_limits<std::int64_t>::max()) return 0;
  return *highest + 1;
}

CloudResult<std::string> save_flow(const CloudClient& client, std::string_view token, std::string_view business_id,
                                   const FlowSave& flow) {
  const auto description = trimmed_or_none(flow.description);
  const std::string business = percent_encode(business_id);
  if (flow.id) {
    // The position and the creator are left out of the body, so editing a flow changes neither.
    const Json body = {{"name", flow.name},
                       {"description", text_or_null(description)},
                       {"accent", flow.accent},
                       {"updated_at", rfc3339_utc(std::chrono::system_clock::now())}};
    const std::string path =
        std::string(kFlowsTable) + "?id=eq." + percent_encode(*flow.id) + "&business_id=eq." + business;
    auto answer = fulfilment_send(client, "PATCH", path, token, &body, true);
    if (!answer) return std::unexpected(std::move(answer.error()));
    // An unknown id and a flow of another business look the same here: the filter matches no row
    // and the answer is empty.
    if (!holds_rows(*answer)) return std::unexpected(CloudError::api(std::string(kFlowNotHere)));
    return *flow.id;
  }
  // Sorting downwards with a limit of 1 puts the highest position in the first row, where
  // next_fulfilment_position looks for it.
  const std::string top =
      std::string(kFlowsTable) + "?business_id=eq." + business + "&select=position&order=position.desc&limit=1";
  auto highest = fulfilment_send(client, "GET", top, token, nullptr, false);
  if (!highest) return std::unexpected(std::move(highest.error()));
  const Json body = {{"business_id", std::string(business_id)},
                     {"name", flow.name},
                     {"description", text_or_null(description)},
                     {"accent", flow.accent},
                     {"position", next_fulfilment_position(*highest)},
                     {"created_by", text_or_null(flow.created_by)}};
  // The place is read anew each attempt: the flow as asked, without it, makes a retry the same row.
  Json asked = body;
  asked.erase("position");
  // The path selects "id" so that the answer carries the new flow's id, which is read from the
  // first row below.
  auto made = insert_asked_rows_once(client, token, std::string(kFlowsTable) + "?select=id", body, dump_json(asked));
  if (!made) return std::unexpected(std::move(made.error()));
  if (holds_rows(*made) && made->front().is_object()) {
    auto id = made->front().find("id");
    if (id != made->front().end() && id->is_string()) return id->get<std::string>();
  }
  return std::unexpected(CloudError::api("The flow was not made."));
}

CloudResult<void> save_step(const CloudClient& client, std::string_view token, std::string_view business_id,
                            const StepSave& step) {
  const std::string business = percent_encode(business_id);
  // These fields are common to both branches. The flow, business and position are added further
  // down, for a new step alone, so a PATCH cannot touch them.
  Json body = {{"name", step.name},
               {"description", text_or_null(trimmed_or_none(step.description))},
               {"action_type", step.action_type},
               {"auto_complete", step.auto_complete},
               {"due_offset_days", step.due_offset_days ? Json(*step.due_offset_days) : Json(nullptr)},
               {"is_internal", step.is_internal}};
  if (step.id) {
    const std::string path =
        std::string(kStepsTable) + "?id=eq." + percent_encode(*step.id) + "&business_id=eq." + business;
    auto answer = fulfilment_send(client, "PATCH", path, token, &body, true);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (!holds_rows(*answer)) return std::unexpected(CloudError::api(std::string(kStepNotHere)));
    return {};
  }
  // A new step joins only a flow of the open business, and is placed among that flow's steps.
  const std::string flow = percent_encode(step.flow_id);
  // The flow id comes from the caller, so its business is confirmed by a read before a row
  // pointing to it is inserted.
  const std::string owner =
      std::string(kFlowsTable) + "?id=eq." + flow + "&business_id=eq." + business + "&select=id&limit=1";
  auto found = fulfilment_send(client, "GET", owner, token, nullptr, false);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!holds_rows(*found)) return std::unexpected(CloudError::api(std::string(kFlowNotHere)));
  const std::string top = std::string(kStepsTable) + "?flow_id=eq." + flow + "&business_id=eq." + business +
                          "&select=position&order=position.desc&limit=1";
  auto highest = fulfilment_send(client, "GET", top, token, nullptr, false);
  if (!highest) return std::unexpected(std::move(highest.error()));
  body["business_id"] = std::string(business_id);
  body["flow_id"] = step.flow_id;
  // The text is taken before the position is added, and that order matters. Two attempts that read
  // the highest position as 4 and then 5 would place the step at 5 and 6, yet their asked text
  // stays equal.
  const std::string asked = dump_json(body);
  body["position"] = next_fulfilment_position(*highest);
  auto made = insert_asked_rows_once(client, token, std::string(kStepsTable), body, asked, "");
  if (!made) return std::unexpected(std::move(made.error()));
  return {};
}

CloudResult<std::string> start_run(const CloudClient& client, std::string_view token, std::string_view business_id,
                                   const RunStart& run) {
  // The argument names are those of the cloud procedure. The optional reference and customer
  // fields are sent as null when unset, so the seven names are present in each call.
  const Json args = {{"p_business_id", std::string(business_id)},
                     {"p_flow_id", run.flow_id},
                     {"p_source_type", run.source_type},
                     {"p_source_id", run.source_id},
                     {"p_reference", text_or_null(run.reference)},
                     {"p_customer_id", text_or_null(run.customer_id)},
                     {"p_customer_name", text_or_null(run.customer_name)}};
  // The runs of this source (on this flow, when one is named): after a lost answer, one there now
  // and not before is the run this call started.
  const std::string runs = "/rest/v1/cloud_fulfillment_runs?business_id=eq." + percent_encode(business_id) +
                           "&source_type=eq." + percent_encode(run.source_type) + "&source_id=eq." +
                           percent_encode(run.source_id) +
                           (run.flow_id.empty() ? std::string() : "&flow_id=eq." + percent_encode(run.flow_id)) +
                           "&select=id&order=id";
  // Reads the ids afresh on each call, so that two results can be compared. A failed read is
  // returned as an error, not as an empty list, which would look like "no runs". Rows without a
  // text id are skipped.
  const auto run_ids = [&]() -> CloudResult<std::vector<std::string>> {
    auto rows = fulfilment_send(client, "GET", runs, token, nullptr, false);
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<std::string> ids;
    for (const auto& row : answer_rows(*rows)) {
      if (const Json id = json_member(row, "id"); id.is_string()) ids.push_back(id.get<std::string>());
    }
    return ids;
  };
  // The helper gets the arguments as text, the way to list the runs and the call that starts one,
  // and decides itself when to use them.
  auto answer = call_making_one_row(client, "fulfilment run " + dump_json(args), run_ids,
                                    [&] { return cloud_rpc(client, token, "start_fulfillment_run", args); });
  if (!answer) return std::unexpected(std::move(answer.error()));
  // An answer that is not text still counts as success and gives the empty string, so a caller
  // must not take an empty id for a failure.
  return answer->is_string() ? answer->get<std::string>() : std::string();
}

// The embedded table name is removed and "steps" is set in its place, as an empty array when there
// was nothing to move. A row that is not an object comes back unchanged.
Json shape_fulfilment_flow(Json row) {
  if (!row.is_object()) return row;
  auto steps = array_elements(take_member(row, "cloud_fulfillment_steps"));
  sort_in_step_order(steps);
  row["steps"] = as_array(std::move(steps));
  return row;
}

Json shape_fulfilment_run(Json row) {
  if (!row.is_object()) return row;
  const Json flow = take_member(row, "cloud_fulfillment_flows").value_or(Json(nullptr));
  auto steps = array_elements(take_member(row, "cloud_fulfillment_step_runs"));
  sort_in_step_order(steps);
  // The embedded events are taken out of the row whatever they hold, but "events" is set just for
  // an array. A reader can thus tell an empty history from one that was not fetched.
  if (auto events = take_member(row, "cloud_fulfillment_events"); events && events->is_array()) {
    auto list = array_elements(std::move(events));
    // Newest first is a comparison of text, which follows time as long as the timestamps share one
    // format and offset. Events without a text time have an empty key and end up last, and ties
    // keep their order.
    std::stable_sort(list.begin(), list.end(),
                     [](const Json& a, const Json& b) { return event_sort_key(a) > event_sort_key(b); });
    row["events"] = as_array(std::move(list));
  }
  row["flow_name"] = json_member(flow, "name");
  row["flow_accent"] = json_member(flow, "accent");
  row["steps"] = as_array(std::move(steps));
  return row;
}

// With a, b, c stored at 0, 1, 2 and the list a, c, b, the plan is c to 1 and b to 2; a already
// stands at 0 and is left out. An empty plan means nothing has to move, which differs from none, a
// list that does not fit.
std::optional<std::vector<std::pair<std::string, std::int64_t>>> plan_step_order(
    const Json& stored_answer, const std::vector<std::string>& ids) {
  std::unordered_map<std::string, std::int64_t, TextHash, std::equal_to<>> stored;
  if (stored_answer.is_array()) {
    stored.reserve(stored_answer.size());
    for (const auto& row : stored_answer) {
      if (!row.is_object()) continue;
      auto id = row.find("id");
      if (id == row.end() || !id->is_string()) continue;
      auto pos = row.find("position");
      // A missing or unusable position counts as 0, so such a step gets no write when it is listed
      // first.
      stored[id->get<std::string>()] = pos == row.end() ? 0 : whole_position(*pos).value_or(0);
    }
  }
  if (ids.size() != stored.size()) return std::nullopt;
  // With the count equal, every id known and none repeated, the list names each stored step once.
  std::unordered_set<std::string_view> seen;
  // The set holds views into `ids`, which outlives it, so no text is copied.
  seen.reserve(ids.size());
  for (const auto& id : ids) {
    // With a and b stored, the list a, a passes the count but fails on the second insert, and a, x
    // fails because x is not stored.
    if (!stored.contains(id) || !seen.insert(id).second) return std::nullopt;
  }
  std::vector<std::pair<std::string, std::int64_t>> writes;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto index = static_cast<std::int64_t>(i);
    if (stored.find(ids[i])->second != index) writes.emplace_back(ids[i], index);
  }
  return writes;
}

}  // namespace pos
