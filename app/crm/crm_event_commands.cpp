/*
 * Logs, lists, marks and deletes events on customers and deals, and handles the recordings
 * attached to them. An event is a table row, while its recording is a separate private file the
 * row points to by path, so the order of the two writes matters: the file goes up before the row
 * and is removed after it. Row queries carry the open business's id, and a path given by the
 * caller is checked against that business before use.
 */
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/crm/crm_access.hpp"
#include "app/crm/crm_commands.hpp"
#include "app/crm/crm_records.hpp"
#include "app/support/cloud_access.hpp"
#include "cloud/crm/crm_rows.hpp"
#include "cloud/files/private_files.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/util/ids.hpp"
#include "core/util/sha256.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kRecordingNotThrough = "The recording did not come through.";
constexpr std::string_view kRecordingNotHere = "That recording is not here.";

// Matches the exact lower-case word, so "Call" is refused. A new kind of event has to be added
// here before it can be logged.
bool loggable_kind(std::string_view kind) {
  for (std::string_view k : {"note", "call", "task", "email", "meeting", "message", "recording"}) {
    if (kind == k) return true;
  }
  return false;
}

// Treats an empty string like a missing one, so an empty id from a form counts as no id.
std::optional<std::string> present_text(const std::optional<std::string>& text) {
  return text && !text->empty() ? text : std::nullopt;
}

// Serves both timelines; the column, "customer_id" or "card_id", decides whose events are read. It
// goes into the query as a column name, so it must come from code, as it does in both callers, and
// not from a caller's argument.
CommandResult event_list(const App& app, std::string_view column, std::string_view id) {
  auto open = crm_open(app);
  if (!open) return command_error(open.error());
  // The 200 newest events on purpose: the timeline shows no more.
  auto rows = crm_rows(app, open->token,
                       RestQuery::table("cloud_crm_events")
                           .eq("business_id", open->business_id)
                           .eq(column, id)
                           .select("*")
                           .order("occurred_at", true)
                           .limit(200)
                           .build());
  if (!rows) return command_error(rows.error());
  return command_ok(Json(std::move(*rows)));
}

}  // namespace

// Asks for the key with the user's token on each call and keeps no copy here.
CommandResult cmd_maps_key(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  auto key = google_maps_key(*app->cloud, *token);
  if (!key) return command_error(cloud_error_message(key.error()));
  return command_ok(Json(*key));
}

// Works from the cheapest check to the costliest: input shape, role, kind and target, then the
// token, the upload and the insert. A refusal at an early step leaves nothing behind in the cloud.
CommandResult cmd_log_crm_event(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = NewEvent::json_reader().read(args.at(0), args.repeated);
  if (!input) return command_error(argument_error("log_crm_event", "input", input.error().message).message);
  // Only the gate is taken here; crm_connect follows once the input has passed, so a bad kind or a
  // missing target costs no token request.
  auto gate = crm_gate(*app);
  if (!gate) return command_error(gate.error());
  if (!loggable_kind(input->kind)) return command_error("That is not something that can be logged.");
  const auto customer = present_text(input->customer_id);
  const auto card = present_text(input->card_id);
  // One of the two is enough, and both may be given; the row then carries both ids and shows in
  // both timelines.
  if (!customer && !card) return command_error("Log it on a customer or a deal.");
  auto open = crm_connect(*app, *gate);
  if (!open) return command_error(open.error());
  const auto user = crm_user_id(*app);

  // Filled only after a successful upload, so it also tells the failure branch below whether there
  // is a file to remove.
  std::optional<std::string> media_path;
  if (input->media) {
    auto bytes = media_bytes(input->media->base64);
    // The recording is filed under the customer when there is one and under the deal otherwise.
    // The dereference of card holds because the check above refused input with neither. The fresh
    // id keeps two recordings for the same customer apart.
    auto path = recording_path(open->business_id, customer ? *customer : *card, new_id(), input->media->extension);
    // Undecodable bytes and an unusable path get the same refusal, before anything is uploaded.
    if (!bytes || !path) return command_error(std::string(kRecordingNotThrough));
    auto uploaded = upload_private_file(*app->cloud, open->token, *bytes, open->business_id, kRecordingsFolder, *path,
                                        input->media->mime);
    if (!uploaded) return command_error(cloud_error_message(uploaded.error()));
    media_path = std::move(*path);
  }

  // A view into input->body, valid only while input lives; the row takes its own copy. A body of
  // nothing but spaces ends up as null, not as empty text.
  const auto body = input->body ? trim_ws(*input->body) : std::string_view();
  Json row{{"business_id", open->business_id},
           {"customer_id", customer ? Json(*customer) : Json(nullptr)},
           {"card_id", card ? Json(*card) : Json(nullptr)},
           {"kind", input->kind},
           {"body", body.empty() ? Json(nullptr) : Json(std::string(body))},
           {"metadata", Json::object()},
           {"media_path", media_path ? Json(*media_path) : Json(nullptr)},
           {"media_mime", input->media ? Json(input->media->mime) : Json(nullptr)},
           {"media_seconds", input->media && input->media->seconds ? Json(*input->media->seconds) : Json(nullptr)},
           {"occurred_at", input->occurred_at ? *input->occurred_at : crm_now_text()},
           {"due_at", input->due_at ? Json(*input->due_at) : Json(nullptr)},
           {"created_by", user ? Json(*user) : Json(nullptr)}};
  // The moment is taken now, so the page's input (not the row) makes a retry the same event.
  auto inserted = send_cloud_insert(*app, RestQuery::table("cloud_crm_events").build(), open->token, row,
                                    "crm event " + sha256_hex(dump_json(args.at(0))));
  if (!inserted) {
    // A recording without its event would be found by nobody.
    if (media_path) delete_private_file(*app->cloud, open->token, open->business_id, kRecordingsFolder, *media_path);
    return command_error(inserted.error());
  }
  return command_ok(Json(nullptr));
}

CommandResult cmd_crm_events(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return event_list(*app, "customer_id", text_arg_at(args, 0));
}

CommandResult cmd_deal_events(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return event_list(*app, "card_id", text_arg_at(args, 0));
}

// Done is kept as a moment, not a flag: true writes the current time to done_at, and false writes
// null, which opens the event again. Marking a done event once more moves its time forward.
CommandResult cmd_set_crm_event_done(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  const bool done = args.at(1).get<bool>();
  auto open = crm_open(*app);
  if (!open) return command_error(open.error());
  auto patched = crm_send(*app, "PATCH",
                          RestQuery::table("cloud_crm_events").eq("business_id", open->business_id).eq("id", id).build(),
                          open->token, Json{{"done_at", done ? Json(crm_now_text()) : Json(nullptr)}});
  if (!patched) return command_error(patched.error());
  return command_ok(Json(nullptr));
}

// The second argument is the recording's path, if the event has one; without it only the row is
// deleted.
CommandResult cmd_delete_crm_event(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  const auto media_path = present_text(optional_text_arg(args, 1));
  auto open = crm_open(*app);
  if (!open) return command_error(open.error());
  // Tested before the row is deleted, so a refused path leaves the event as it was.
  if (media_path && !recording_of_business(*media_path, open->business_id)) {
    return command_error(std::string(kRecordingNotHere));
  }
  auto deleted = crm_send(*app, "DELETE",
                          RestQuery::table("cloud_crm_events").eq("business_id", open->business_id).eq("id", id).build(),
                          open->token);
  if (!deleted) return command_error(deleted.error());
  // Removed only once the row is gone, so a failed delete never leaves an event pointing to a
  // missing file. The outcome is not looked at: the event is deleted either way and the command
  // succeeds.
  if (media_path) delete_private_file(*app->cloud, open->token, open->business_id, kRecordingsFolder, *media_path);
  return command_ok(Json(nullptr));
}

CommandResult cmd_crm_recording_url(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& path = text_arg_at(args, 0);
  auto open = crm_open(*app);
  if (!open) return command_error(open.error());
  // The path comes from the caller, so it has to belong to the open business before a download
  // address is made for it.
  if (!recording_of_business(path, open->business_id)) return command_error(std::string(kRecordingNotHere));
  auto url = private_file_download_url(*app->cloud, open->token, open->business_id, kRecordingsFolder, path);
  if (!url) return command_error(cloud_error_message(url.error()));
  return command_ok(Json(*url));
}

}  // namespace pos
