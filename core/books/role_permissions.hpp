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
