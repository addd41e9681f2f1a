#pragma once
// Reading the role-permission rows of a business.
#include <optional>
#include <span>
#include <string>

#include "core/json/json.hpp"

namespace pos {

struct RolePermission {
  std::string role;
  std::string permission_key;
  bool enabled = false;  // only a JSON true enables
  bool operator==(const RolePermission&) const = default;
};

// The next row with a text `role` and `permission_key`, advancing past what it read; none at
// the end.
std::optional<RolePermission> next_role_permission(std::span<const Json>& rows);

}  // namespace pos

#include <vector>

#include "core/store/store.hpp"

namespace pos {

// The role-permission rows of a business in row id order (at most 1000); rows without a text
// role or permission_key are skipped.
StoreResult<std::vector<RolePermission>> load_role_permissions(Connection& c, std::string_view business_id);

// The business's own row for (role, key) decides; without one, the role's built-in list. Unknown
// roles get nothing.
bool role_permission_defaults(std::string_view role, std::string_view key, const std::vector<RolePermission>& rows);

// One of the twenty areas a role can be given (exact, case-sensitive).
bool is_role_area(std::string_view key);

// "owner" and "admin" (exact) may do everything without a read; no role may do nothing.
StoreResult<bool> check_role_permission(Connection& c, std::string_view business_id,
                                        const std::optional<std::string>& role, std::string_view key);

// The answer of the role permission commands: [{role, permission_key, is_enabled}] in list order,
// "[]" for none.
std::string write_role_permissions(const std::vector<RolePermission>& rows);

struct Settings;

// Whether saving `next` over `stored` changes this till's setup (its code, printers, register,
// location, logo, labels, drawer, scanner, idle lock and customer display), which needs the
// "settings" area. Theme, currency display, voice and order alerts are personal preferences.
bool till_setup_changed(const Settings& stored, const Settings& next);

}  // namespace pos
