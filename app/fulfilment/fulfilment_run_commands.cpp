// The commands that move a run: a step done, skipped or waiting again, a note on a step, and a
// run cancelled or taken up again. Each change leaves a row in the run's history; a history row
// the cloud refuses does not undo the change it follows.
#include <nlohmann/json.hpp>

#include "app/fulfilment/fulfilment_commands.hpp"
#include "app/support/cloud_access.hpp"
#include "cloud/fulfilment/fulfilment_calls.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// The three table paths carry no query, so each use adds its own "?" and filters.
constexpr std::string_view kRunsPath = "/rest/v1/cloud_fulfillment_runs";
constexpr std::string_view kStepRunsPath = "/rest/v1/cloud_fulfillment_step_runs";
constexpr std::string_view kEventsPath = "/rest/v1/cloud_fulfillment_events";

// Sends one history row; whatever the cloud answers, the change it records stands.
void append_run_event(const App& app, const FulfilmentAccess& access, std::string_view run_id,
                      std::string_view kind, std::optional<std::string_view> body) {
  (void)fulfilment_call(app, "POST", std::string(kEventsPath), access.token,
                 fulfilment_event_row(access.business_id, run_id, kind, body));
}

// True only for an empty array: any other answer leaves the run open.
Gate<bool> nothing_pending(const App& app, const FulfilmentAccess& access, std::string_view run_id) {
  // Asks for the ids of steps still waiting: [] gives true and a single row gives false. A run
  // without any steps gives true as well. The filter names only the run, so tying the run to the
  // open business is left to the callers.
  auto pending = fulfilment_call(app, "GET",
                          std::string(kStepRunsPath) + "?run_id=eq." + percent_encode(run_id) +
                              "&status=eq.pending&select=id",
                          access.token, Json(nullptr));
  if (!pending) return std::unexpected(std::move(pending.error()));
  return pending->is_array() && pending->empty();
}

}  // namespace

// Copies the views into strings, so the row does not depend on the caller's texts. A missing body
// is written as an explicit null, while an empty one stays an empty text.
Json fulfilment_event_row(std::string_view business_id, std::string_view run_id, std::string_view kind,
                          std::optional<std::string_view> body) {
  return Json{{"business_id", std::string(business_id)},
              {"run_id", std::string(run_id)},
              {"kind", std::string(kind)},
              {"body", body ? Json(std::string(*body)) : Json(nullptr)}};
}

// Changes one step, then brings its run in line with it. The requests depend on their order: check
// the run, write the step, record it, count what is still waiting, write the run, and record its
// completion. An error on the way returns at once and leaves the earlier writes in place.
CommandResult cmd_set_fulfilment_step(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& run_id = text_arg_at(args, 0);
  const std::string& step_id = text_arg_at(args, 1);
  const std::string& status = text_arg_at(args, 2);
  const std::string& name = text_arg_at(args, 3);
  // The history's word for the change. Choosing it also checks the status, so an unknown one is
  // refused before anything is asked of the cloud.
  std::string_view kind;
  if (status == "done") {
    kind = "step_done";
  } else if (status == "skipped") {
    kind = "step_skipped";
  } else if (status == "pending") {
    kind = "step_reopened";
  } else {
    return command_error("A step is waiting, done or skipped.");
  }
  auto gate = permitted_business_id(*app, PermissionArea::Fulfillment);
  if (!gate) return command_error(gate.error());
  auto access = gated_access(*app, *gate);
  if (!access) return command_error(access.error());
  const auto user = current_user_id(*app);
  // Shared by both writes: when the last step is finished, the step and the run get the same
  // completion time.
  const std::string stamp = fulfilment_stamp();
  // The step's write below filters by step and run but not by business, so this check is what ties
  // it to the open business.
  auto known = business_has_row(*app, *access, "cloud_fulfillment_runs", run_id);
  if (!known) return command_error(known.error());
  if (!*known) return command_error(std::string(kRunNotHere));

  // Done and skipped both count as finished. Setting a step back to waiting clears its time and
  // its user, and a finished step has a null user when none is known.
  const bool finished = status != "pending";
  const Json step_change = {{"completed_at", finished ? Json(stamp) : Json(nullptr)},
                            {"completed_by", finished && user ? Json(*user) : Json(nullptr)},
                            {"status", status}};
  // The step run must also be of this run, so that the run checked above is the one it changes.
  auto changed = fulfilment_call(*app, "PATCH",
                          std::string(kStepRunsPath) + "?id=eq." + percent_encode(step_id) + "&run_id=eq." +
                              percent_encode(run_id),
                          access->token, step_change);
  if (!changed) return command_error(changed.error());
  // The row's text is the step name the page sent, not one read from the cloud.
  append_run_event(*app, *access, run_id, kind, name);

  // Must follow the step's write so that the answer includes it. With two of three steps done,
  // finishing the third gives no waiting rows and the run is completed; reopening one gives a row
  // and the run is active.
  auto completed = nothing_pending(*app, *access, run_id);
  if (!completed) return command_error(completed.error());
  const Json run_change = {{"completed_at", *completed ? Json(stamp) : Json(nullptr)},
                           {"status", *completed ? "completed" : "active"}};
  auto run_saved = fulfilment_call(*app, "PATCH",
                            std::string(kRunsPath) + "?id=eq." + percent_encode(run_id) + "&business_id=eq." +
                                percent_encode(access->business_id),
                            access->token, run_change);
  if (!run_saved) return command_error(run_saved.error());
  // Comes after the run's own write, so the history does not report a completion the cloud
  // refused.
  if (*completed) append_run_event(*app, *access, run_id, "completed", std::nullopt);
  return command_ok(Json(nullptr));
}

// Writes or clears the note of a step. A step that is missing and one whose run belongs to another
// business get the same answer, and no history row is added.
CommandResult cmd_save_fulfilment_note(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& step_id = text_arg_at(args, 0);
  const auto note = optional_text_arg(args, 1);
  auto gate = permitted_business_id(*app, PermissionArea::Fulfillment);
  if (!gate) return command_error(gate.error());
  auto access = gated_access(*app, *gate);
  if (!access) return command_error(access.error());
  // A step run names its run only: the note is written when that run is the open business's.
  auto step = fulfilment_call(*app, "GET",
                       std::string(kStepRunsPath) + "?id=eq." + percent_encode(step_id) + "&select=run_id&limit=1",
                       access->token, Json(nullptr));
  if (!step) return command_error(step.error());
  // Becomes null when there is no row, so the test below handles a missing step and a missing run
  // id together.
  const Json run_id = step->is_array() && !step->empty() ? json_member(step->front(), "run_id") : Json(nullptr);
  if (!run_id.is_string()) return command_error(std::string(kStepNotHere));
  auto known = business_has_row(*app, *access, "cloud_fulfillment_runs", run_id.get_ref<const std::string&>());
  if (!known) return command_error(known.error());
  if (!*known) return command_error(std::string(kStepNotHere));

  // No note, an empty one and one of spaces all store null, which clears an earlier note; " call
  // first " is stored as "call first".
  const auto trimmed = note ? trim_ws(*note) : std::string_view();
  const Json value = trimmed.empty() ? Json(nullptr) : Json(std::string(trimmed));
  // Repeats the run id so that the note is written only while the step still belongs to the run
  // just checked.
  auto saved = fulfilment_call(*app, "PATCH",
                        std::string(kStepRunsPath) + "?id=eq." + percent_encode(step_id) + "&run_id=eq." +
                            percent_encode(run_id.get_ref<const std::string&>()),
                        access->token, Json{{"note", value}});
  if (!saved) return command_error(saved.error());
  return command_ok(Json(nullptr));
}

// Cancels a run or takes it up again. The steps are not changed by either, which is why the status
// after taking up can be worked out from them.
CommandResult cmd_set_fulfilment_run_cancelled(AppHandle&, const std::shared_ptr<App>& app,
                                               const CommandArgs& args) {
  const std::string& run_id = text_arg_at(args, 0);
  // An argument that is not a boolean makes get throw before any request is sent.
  const bool cancelled = args.at(1).get<bool>();
  auto gate = permitted_business_id(*app, PermissionArea::Fulfillment);
  if (!gate) return command_error(gate.error());
  auto access = gated_access(*app, *gate);
  if (!access) return command_error(access.error());
  const std::string stamp = fulfilment_stamp();
  std::string status = "cancelled";
  // Taking up again does not restore a remembered status: a run with a waiting step becomes
  // active, and one with none becomes completed.
  if (!cancelled) {
    auto completed = nothing_pending(*app, *access, run_id);
    if (!completed) return command_error(completed.error());
    status = *completed ? "completed" : "active";
  }
  // Only a completed run carries a time. Cancelling clears the one it had, and a run that comes
  // back as completed gets the time of this call.
  const Json change = {{"completed_at", status == "completed" ? Json(stamp) : Json(nullptr)}, {"status", status}};
  // return=representation makes the cloud send back the rows it changed. An empty list then means
  // that the business has no such run, which saves a lookup beforehand.
  auto saved = fulfilment_call(*app, "PATCH",
                        std::string(kRunsPath) + "?id=eq." + percent_encode(run_id) + "&business_id=eq." +
                            percent_encode(access->business_id),
                        access->token, change, "return=representation");
  if (!saved) return command_error(saved.error());
  if (!saved->is_array() || saved->empty()) return command_error(std::string(kRunNotHere));
  // Recorded only once the answer has shown that a run was changed. Taking up again is kept as
  // "started" with a text that tells it from a first start.
  if (cancelled) {
    append_run_event(*app, *access, run_id, "cancelled", std::nullopt);
  } else {
    append_run_event(*app, *access, run_id, "started", "Taken up again");
  }
  return command_ok(Json(nullptr));
}

}  // namespace pos
