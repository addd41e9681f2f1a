/*
 * Gives the customer-relations commands their way in and their cloud calls, by handing the work to
 * the shared support functions. An opening has two steps, the role gate and then the token, kept
 * apart so a command can do its own checks in between.
 */
#include "app/crm/crm_access.hpp"

#include "app/app_state.hpp"
#include "app/support/cloud_access.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "core/time/rfc3339.hpp"
#include "core/util/clock.hpp"

namespace pos {

Gate<GatedBusiness> crm_gate(const App& app) { return permitted_business_id(app, PermissionArea::Crm); }

Gate<CrmOpening> crm_connect(const App& app, const GatedBusiness& business) {
  auto token = cloud_access_token(app);
  if (!token) return std::unexpected(token.error());
  return CrmOpening{std::move(*token), business};
}

// The gate runs first, so a refused role ends here without a token being asked for.
Gate<CrmOpening> crm_open(const App& app) {
  auto gate = crm_gate(app);
  if (!gate) return std::unexpected(gate.error());
  return crm_connect(app, *gate);
}

Gate<std::vector<Json>> crm_rows(const App& app, std::string_view token, const CloudResult<std::string>& path) {
  return cloud_rows(app, token, path);
}

Gate<Json> crm_send(const App& app, std::string_view method, const CloudResult<std::string>& path,
                    std::string_view token, const Json& body, std::string_view prefer) {
  return send_cloud_call(app, method, path, token, body, prefer);
}

std::optional<std::string> crm_user_id(const App& app) { return current_user_id(app); }

// Reads the replaceable process clock, so stamps follow whatever clock is installed there.
std::string crm_now_text() { return rfc3339_utc(clock().now()); }

}  // namespace pos
