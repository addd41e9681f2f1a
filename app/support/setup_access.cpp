#include "app/support/setup_access.hpp"

#include "app/support/cloud_access.hpp"

namespace pos {

Gate<SetupAccess> require_setup_access(const App& app) {
  if (auto allowed = require_permission(app, PermissionArea::Settings); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  auto token = cloud_access_token(app);
  if (!token) return std::unexpected(std::move(token.error()));
  auto business = open_business_id(app);
  if (!business) return std::unexpected(std::move(business.error()));
  return SetupAccess{std::move(*token), std::move(*business)};
}

}  // namespace pos
