#include "core/books/role_permissions.hpp"

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"

namespace pos {

std::optional<RolePermission> next_role_permission(std::span<const Json>& rows) {
  while (!rows.empty()) {
    const Json& row = rows.front();
    rows = rows.subspan(1);
    auto role = json_string(row, "role");
    auto key = json_string(row, "permission_key");
    if (!role || !key) continue;
    return RolePermission{std::move(*role), std::move(*key), json_bool(row, "is_enabled")};
  }
  return std::nullopt;
}

}  // namespace pos
