#pragma once
// The team screen: members and roles, single-use access keys, and what each restricted role
// reaches. Every change goes straight to the cloud, whose row rules have the last word: an answer
// without rows is a refusal. Owners and admins pass the gate on this computer's own mirror first,
// so nobody else sends anything.
#include <memory>
#include <string>
#include <string_view>

#include "app/dispatch/dispatch.hpp"
#include "app/support/cloud_access.hpp"
#include "app/support/command_context.hpp"

namespace pos {

// Team changes ask for the rows they changed: none back means the row rules refused.
inline constexpr std::string_view kReturnRows = "return=representation";

inline constexpr std::string_view kTeamAdminsOnly = "Only the owner or an admin can manage the team.";

// The roles a member or an access key can be given (never "owner").
bool givable_role(std::string_view role);
// The five roles whose areas a business sets.
bool restricted_role(std::string_view role);

struct TeamAdmin {
  std::string business_id;
  std::string token;
};

// The open business and a cloud token for a signed-in owner or admin of it; the role is read from
// the local mirror before any connection is needed.
Gate<TeamAdmin> require_team_admin(const App& app);

CommandResult cmd_team(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_set_member_role(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_remove_member(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_make_access_key(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_delete_access_key(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_set_role_permission(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

// True for an answer that is an array with no element: the cloud's rules changed nothing.
bool changed_no_row(const Json& answer);

}  // namespace pos
