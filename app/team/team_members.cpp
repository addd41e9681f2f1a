#include "app/team/team_commands.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "app/support/cloud_access.hpp"
#include "cloud/account/account_calls.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"

namespace pos {
namespace {

constexpr std::array<std::string_view, 6> kGivableRoles{"admin",      "cashier",      "delivery",
                                                        "accountant", "godown_staff", "warehouse_manager"};

bool local_role_is_admin(const std::optional<Json>& row) {
  if (!row) return false;
  const auto role = json_str(*row, "role");
  return role && (*role == "owner" || *role == "admin");
}

// The open business's `owner_id` from its local row; none for no row or no text.
Gate<std::optional<std::string>> local_owner_id(const App& app, std::string_view business_id) {
  auto guard = lock_db(*app.store);
  auto row = get_row(*guard, "businesses", business_id);
  if (!row) return std::unexpected(row.error().text);
  if (!*row) return std::optional<std::string>{};
  auto owner = json_str(**row, "owner_id");
  return owner ? std::optional<std::string>(*owner) : std::nullopt;
}

// Of the cloud's team rows, the first object whose `id` is the text `id`; null when there is none.
const Json* team_row(const Json& members, std::string_view id) {
  if (!members.is_array()) return nullptr;
  for (const auto& row : members) {
    if (!row.is_object()) continue;
    if (auto row_id = json_str(row, "id"); row_id && *row_id == id) return &row;
  }
  return nullptr;
}

// The owner's row: its role is "owner", or its user is the business's `owner_id`. A missing user id
// matches a missing owner id: a row that cannot be told apart from the owner's counts as the owner's.
bool owners_row(const Json& row, const std::optional<std::string>& owner) {
  const auto role = json_str(row, "role");
  const auto user = json_str(row, "user_id");
  return (role && *role == "owner") || (user ? (owner && *owner == *user) : !owner.has_value());
}

// The keys of the business, newest first; none when the read failed in any way.
Json business_keys(const App& app, const std::string& token, std::string_view business_id) {
  auto path = RestQuery::table("business_access_keys")
                  .select("id,access_key,role,is_active,current_uses,max_uses,expires_at,created_at")
                  .eq("business_id", business_id)
                  .order("created_at", true)
                  .order("id")
                  .build();
  if (!path) return Json::array();
  // Every key ever made stays a row: read past the service's row cap.
  auto rows = cloud_get_all_pages(*app.cloud, token, *path);
  if (!rows) return Json::array();
  return Json(std::move(*rows));
}

}  // namespace

bool givable_role(std::string_view role) {
  return std::find(kGivableRoles.begin(), kGivableRoles.end(), role) != kGivableRoles.end();
}

bool restricted_role(std::string_view role) { return role != "admin" && givable_role(role); }

bool changed_no_row(const Json& answer) { return answer.is_array() && answer.empty(); }

Gate<TeamAdmin> require_team_admin(const App& app) {
  if (auto unlocked = require_unlocked_till(app); !unlocked) return std::unexpected(unlocked.error());
  auto business = open_business_id(app);
  if (!business) return std::unexpected(business.error());
  // The role is the one held in the business read above: the team changed is that business's.
  auto member = member_row_of(app, *business);
  if (!member) return std::unexpected(member.error());
  if (!local_role_is_admin(*member)) return std::unexpected(std::string(kTeamAdminsOnly));
  auto token = cloud_access_token(app);
  if (!token) return std::unexpected(token.error());
  return TeamAdmin{std::move(*business), std::move(*token)};
}

CommandResult cmd_team(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  auto members = team_members(*app->cloud, *token, *business);
  if (!members) return command_error(cloud_error_message(members.error()));
  // The key texts admit whoever holds them with their role: only owners and admins, who make
  // and withdraw them, are shown them.
  auto mine = member_row_of(*app, *business);
  if (!mine) return command_error(mine.error());
  Json keys = local_role_is_admin(*mine) ? business_keys(*app, *token, *business) : Json::array();
  auto owner = local_owner_id(*app, *business);
  if (!owner) return command_error(owner.error());
  OrderedJson out = OrderedJson::object();
  out["members"] = std::move(*members);
  out["keys"] = std::move(keys);
  out["ownerId"] = *owner ? OrderedJson(**owner) : OrderedJson(nullptr);
  return command_ok(out);
}

CommandResult cmd_set_member_role(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& id = text_arg_at(args, 0);
  const auto& role = text_arg_at(args, 1);
  auto admin = require_team_admin(*app);
  if (!admin) return command_error(admin.error());
  if (!givable_role(role)) return command_error("That role can't be given here.");
  // The owner stays the owner: an owner demoted from a till could never be made owner again.
  auto owner = local_owner_id(*app, admin->business_id);
  if (!owner) return command_error(owner.error());
  auto members = team_members(*app->cloud, admin->token, admin->business_id);
  if (!members) return command_error(cloud_error_message(members.error()));
  if (const Json* target = team_row(*members, id); target && owners_row(*target, *owner)) {
    return command_error("The owner's role can't be changed.");
  }
  auto answer = send_cloud_call(*app, "PATCH",
                                 RestQuery::table("business_members").eq("id", id).eq("business_id", admin->business_id).build(),
                                 admin->token, Json{{"role", role}}, kReturnRows);
  if (!answer) return command_error(answer.error());
  if (changed_no_row(*answer)) return command_error("Only the owner or an admin can change roles.");
  app_request_full_sync(*app);
  return command_ok(Json(nullptr));
}

CommandResult cmd_remove_member(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& id = text_arg_at(args, 0);
  auto admin = require_team_admin(*app);
  if (!admin) return command_error(admin.error());
  auto owner = local_owner_id(*app, admin->business_id);
  if (!owner) return command_error(owner.error());
  auto members = team_members(*app->cloud, admin->token, admin->business_id);
  if (!members) return command_error(cloud_error_message(members.error()));
  const Json* target = team_row(*members, id);
  if (!target) return command_error("That person is no longer in the team.");
  if (owners_row(*target, *owner)) return command_error("The owner can't be removed.");
  auto answer = send_cloud_call(*app, "DELETE",
                                 RestQuery::table("business_members").eq("id", id).eq("business_id", admin->business_id).build(),
                                 admin->token, Json(nullptr), kReturnRows);
  if (!answer) return command_error(answer.error());
  if (changed_no_row(*answer)) return command_error("Only the owner or an admin can remove people.");
  return command_ok(Json(nullptr));
}

}  // namespace pos
