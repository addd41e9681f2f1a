/*
 * Joins a gated business with a cloud access token, passing on the first error met.
 */
#include "app/solar/solar_access.hpp"

#include "app/support/cloud_access.hpp"
#include "cloud/auth/tokens.hpp"

namespace pos {

Gate<SolarAccess> solar_access(const App& app) {
  // Business first: when both would fail, its error is returned and no token is asked for.
  auto business = open_business_id(app);
  if (!business) return std::unexpected(business.error());
  auto token = cloud_access_token(app);
  if (!token) return std::unexpected(token.error());
  return SolarAccess{std::move(*business), std::move(*token)};
}

Gate<SolarAccess> solar_access_in(const App& app, const GatedBusiness& business) {
  auto token = cloud_access_token(app);
  if (!token) return std::unexpected(token.error());
  return SolarAccess{business, std::move(*token)};
}

std::optional<std::string> solar_user_id(const App& app) {
  auto session = current_session(app);
  if (!session) return std::nullopt;
  auto id = session_user_id(*session);
  // An empty id counts as no session, so a returned id is never empty.
  if (id.empty()) return std::nullopt;
  return id;
}

}  // namespace pos
