#pragma once
// The fulfilment calls to the cloud: saving flows and steps, starting a run through the cloud's
// procedure, and the shaping of the flow and run rows that the read commands hand on. Every
// value put into a query is percent-encoded; column lists stand as they are.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/client/cloud_client.hpp"

namespace pos {

inline constexpr std::string_view kFlowNotHere = "That flow is not here.";
inline constexpr std::string_view kStepNotHere = "That step is not here.";
inline constexpr std::string_view kRunNotHere = "That run is not here.";
inline constexpr std::string_view kStepsChanged = "The flow's steps have changed; open it again.";

inline constexpr std::string_view kFulfilmentStepColumns =
    "id,name,description,position,action_type,auto_complete,due_offset_days,is_internal";
inline constexpr std::string_view kFulfilmentRunColumns =
    "id,flow_id,source_type,source_id,reference,customer_id,customer_name,status,started_at,completed_at";
inline constexpr std::string_view kFulfilmentStepRunColumns =
    "id,name,description,position,action_type,status,linked_type,linked_id,note,due_at,completed_at";

// What `save_fulfilment_flow` settled: a trimmed name, a known accent word, the signed-in user.
struct FlowSave {
  std::optional<std::string> id;  // none: a new flow
  std::string name;
  std::optional<std::string> description;  // trimmed here; blank is none
  std::string accent;
  std::optional<std::string> created_by;
};

// A changed flow: one PATCH filtered on id and business ("That flow is not here." when no row
// comes back). A new flow: the highest position, then the insert at that + 1 ("The flow was not
// made." when no text id comes back). The flow's id.
CloudResult<std::string> save_flow(const CloudClient& client, std::string_view token, std::string_view business_id,
                                   const FlowSave& flow);

struct StepSave {
  std::optional<std::string> id;  // none: a new step
  std::string flow_id;
  std::string name;
  std::optional<std::string> description;  // trimmed here; blank is none
  std::string action_type;
  bool auto_complete = false;
  std::optional<std::int64_t> due_offset_days;
  bool is_internal = false;
};

// A changed step: one PATCH on id and business ("That step is not here."), which never moves it
// to another flow. A new step: the flow must be the business's ("That flow is not here."), then
// the highest position in it, then the insert.
CloudResult<void> save_step(const CloudClient& client, std::string_view token, std::string_view business_id,
                            const StepSave& step);

struct RunStart {
  std::string flow_id;
  std::string source_type;  // an accepted channel word
  std::string source_id;
  std::optional<std::string> reference;
  std::optional<std::string> customer_id;  // already cleaned: none for a walk-in sale
  std::optional<std::string> customer_name;
};

// "start_fulfillment_run" with its seven arguments; its answer when that is a JSON string, else "".
CloudResult<std::string> start_run(const CloudClient& client, std::string_view token, std::string_view business_id,
                                   const RunStart& run);

// The position a new row gets after the answer of a "highest position" read: that position + 1,
// 0 for anything but a first row holding a whole position.
std::int64_t next_fulfilment_position(const Json& answer);

// A JSON integer within the signed 64-bit range; none for a fraction, an exponent, a larger
// number or any other value.
std::optional<std::int64_t> whole_position(const Json& value);

// A flow row with its embedded steps moved into "steps", in position order.
Json shape_fulfilment_flow(Json row);
// A run row with its flow's name and accent, its step runs in "steps" in position order and, when
// the events were embedded as an array, "events" newest first.
Json shape_fulfilment_run(Json row);

// The writes that put the listed steps at their 0-based places, in list order: only the steps
// whose stored position differs. None when the list does not name each stored step exactly once
// (a step missing, added, foreign or named twice).
std::optional<std::vector<std::pair<std::string, std::int64_t>>> plan_step_order(
    const Json& stored_answer, const std::vector<std::string>& ids);

}  // namespace pos
