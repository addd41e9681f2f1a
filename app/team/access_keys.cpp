// Single-use keys that let one more person join the business with the key's role.
#include <nlohmann/json.hpp>

#include "app/records/command_helpers.hpp"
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
  const Json row = {{"business_id", admin->business_id}, {"access_key", new_access_key_id()}, {"role", role},
                    {"is_active", true},                 {"created_by", user},                  {"max_uses", 1}};
  auto answer = send_cloud_call(
      *app, "POST",
      RestQuery::table("business_access_keys")
          .select("id,access_key,role,is_active,current_uses,max_uses,expires_at,created_at")
          .build(),
      admin->token, row, kReturnRows);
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
  auto answer = send_cloud_call(
      *app, "DELETE",
      RestQuery::table("business_access_keys").eq("id", id).eq("business_id", admin->business_id).build(),
      admin->token, Json(nullptr), kReturnRows);
  if (!answer) return command_error(answer.error());
  if (changed_no_row(*answer)) return command_error("Only the owner or an admin can withdraw keys.");
  return command_ok(Json(nullptr));
}

}  // namespace pos
