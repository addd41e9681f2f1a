// Single-use keys that let one more person join the business with the key's role.
#include <nlohmann/json.hpp>

#include "app/records/command_helpers.hpp"
#include "app/support/cloud_access.hpp"
#include "app/team/team_commands.hpp"
#include "cloud/rest/rest_query.hpp"

namespace pos {

CommandResult cmd_make_access_key(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& role = text_arg_at(args, 0);
  auto admin = require_team_admin(*app);
  if (!admin) return command_error(admin.error());
  const auto session = current_session(*app);
  if (!session) return command_error("Sign in first.");
  const std::string user = session_user_id(*session);
  if (!givable_role(role)) return command_error("A key can't give that role.");
  // Each attempt draws a new key: the retry of one whose answer was lost finds that key by the id
  // it carried instead of making a second key for the same person.
  auto answer = insert_row_for(
      *app, admin->token, "business_access_keys", admin->business_id + " " + role,
      [&]() -> Gate<Json> {
        return Json{{"business_id", admin->business_id}, {"access_key", new_access_key_id()}, {"role", role},
                    {"is_active", true},                 {"created_by", user},                  {"max_uses", 1}};
      },
      "id,access_key,role,is_active,current_uses,max_uses,expires_at,created_at");
  // The key table's row rules refuse a key outright (403) or store nothing: the same refusal.
  constexpr std::string_view kOnlyAdmins = "Only the owner or an admin can make keys.";
  if (!answer) return command_error(refused_by_row_rules(answer.error()) ? std::string(kOnlyAdmins) : answer.error());
  if (!answer->is_array() || answer->empty()) return command_error(std::string(kOnlyAdmins));
  return command_ok((*answer)[0]);
}

CommandResult cmd_delete_access_key(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& id = text_arg_at(args, 0);
  auto admin = require_team_admin(*app);
  if (!admin) return command_error(admin.error());
  // A withdrawal whose answer was lost is remembered: its retry, finding no key to remove, is the
  // first one done, where a key of another business or none stays refused.
  const RecordingRetry retry = recording_retry(*app, "delete_access_key " + admin->business_id + " " + id);
  const auto ahead = app->cloud->unconfirmed.sending(retry.key, retry.id);
  auto answer = send_cloud_call(
      *app, "DELETE",
      RestQuery::table("business_access_keys").eq("id", id).eq("business_id", admin->business_id).build(),
      admin->token, Json(nullptr), kReturnRows);
  if (!answer) {
    if (answer.error() == kRecordingNotConfirmed) app->cloud->unconfirmed.remember(retry.key, retry.id);
    return command_error(answer.error());
  }
  app->cloud->unconfirmed.forget(retry.key);
  if (changed_no_row(*answer) && !retry.retried) return command_error("Only the owner or an admin can withdraw keys.");
  return command_ok(Json(nullptr));
}

}  // namespace pos
