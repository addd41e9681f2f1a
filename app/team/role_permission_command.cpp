// Switching one area on or off for one restricted role of the business.
#include <nlohmann/json.hpp>

#include "app/team/team_commands.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/books/role_permissions.hpp"
#include "core/store/row_writes.hpp"

namespace pos {

CommandResult cmd_set_role_permission(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& role = text_arg_at(args, 0);
  const auto& key = text_arg_at(args, 1);
  const bool enabled = args.at(2).get<bool>();
  auto admin = require_team_admin(*app);
  if (!admin) return command_error(admin.error());
  // The check is false for "admin", "owner" and any unknown role alike, so all of them get this
  // answer.
  if (!restricted_role(role)) return command_error("The owner and admins reach everything; that can't be narrowed.");
  if (!is_role_area(key)) return command_error(key + " is not an area a role can be given.");
  const Json row = {
      {"business_id", admin->business_id}, {"role", role}, {"permission_key", key}, {"is_enabled", enabled}};
  // An upsert on business, role and area: switching the same area twice changes its one row
  // instead of adding a second.
  auto answer = send_cloud_call(
      *app, "POST",
      RestQuery::table("business_role_permissions").param("on_conflict", "business_id,role,permission_key").build(),
      admin->token, row, "resolution=merge-duplicates,return=representation");
  constexpr std::string_view kOnlyAdmins = "Only the owner or an admin can change what a role reaches.";
  // A refusal can come as an error or, just below, as an answer without rows; both give the same
  // sentence.
  if (!answer) return command_error(refused_by_row_rules(answer.error()) ? std::string(kOnlyAdmins) : answer.error());
  if (!answer->is_array() || answer->empty()) return command_error(std::string(kOnlyAdmins));
  // The store is locked only after the cloud has answered, so a slow connection does not hold up
  // other commands.
  auto guard = lock_db(*app->store);
  // The row the cloud returned, not the one sent, goes into the local mirror, so the permissions
  // loaded below already include the change without waiting for a sync round.
  if (const Json& stored = (*answer)[0]; stored.is_object()) {
    if (auto applied = apply_cloud_row(*guard, "business_role_permissions", stored); !applied) {
      return command_error(applied.error().text);
    }
  }
  auto rows = load_role_permissions(*guard, admin->business_id);
  if (!rows) return command_error(rows.error().text);
  return write_role_permissions(*rows);
}

}  // namespace pos
