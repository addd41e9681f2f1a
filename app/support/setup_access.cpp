/*
 * Pairs a cloud token with a business id for commands about to call the cloud, and turns cloud and
 * store errors into text for the user. Gated paths check the role and then fetch the token;
 * ungated ones fetch the token and then read the open business. The first failure ends either
 * chain, so its text is the one the user sees.
 */
#include "app/support/setup_access.hpp"

#include "app/support/cloud_access.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"

namespace pos {

Gate<SetupAccess> require_setup_access(const App& app) { return require_area_access(app, PermissionArea::Settings); }

Gate<SetupAccess> require_area_access(const App& app, PermissionArea area) {
  auto business = permitted_business_id(app, area);
  if (!business) return std::unexpected(std::move(business.error()));
  return gated_access(app, *business);
}

Gate<SetupAccess> token_and_business(const App& app) {
  auto token = cloud_access_token(app);
  if (!token) return std::unexpected(std::move(token.error()));
  auto business = open_business_id(app);
  if (!business) return std::unexpected(std::move(business.error()));
  return SetupAccess{std::move(*token), std::move(*business)};
}

Gate<SetupAccess> gated_access(const App& app, const GatedBusiness& business) {
  auto token = cloud_access_token(app);
  if (!token) return std::unexpected(std::move(token.error()));
  // The business becomes a plain string here, so a SetupAccess by itself no longer proves that a
  // role was checked.
  return SetupAccess{std::move(*token), business};
}

Gate<SetupAccess> require_ai_access(const App& app) { return token_and_business(app); }

Gate<std::optional<std::string>> local_business_name(const App& app, std::string_view business_id) {
  auto guard = read_db(*app.store);
  auto row = get_row(*guard, "businesses", business_id);
  if (!row) return std::unexpected(row.error().text);
  if (!*row) return std::optional<std::string>();
  // The name is copied into its own string before the row goes away with this function.
  const auto name = json_str(**row, "name");
  return name ? std::optional<std::string>(std::string(*name)) : std::nullopt;
}

Gate<Json> setup_rpc(const App& app, std::string_view token, std::string_view name, const Json& args, bool writes) {
  auto answer = cloud_rpc(*app.cloud, token, name, args);
  // The flag changes only the wording of a failure; the call sent is the same either way.
  if (!answer) return std::unexpected(writes ? cloud_write_failure_sentence(answer.error()) : cloud_error_message(answer.error()));
  return std::move(*answer);
}

Gate<Json> setup_read_rpc(const App& app, std::string_view token, std::string_view name, const Json& args) {
  auto answer = cloud_read_rpc(*app.cloud, token, name, args);
  if (!answer) return std::unexpected(cloud_error_message(answer.error()));
  return std::move(*answer);
}

}  // namespace pos
