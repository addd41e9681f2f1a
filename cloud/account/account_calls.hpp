#pragma once
// Cloud calls of the account and team features: sign-in identities, settings written under
// several keys at once, the team list and the import shipment of a purchase order.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/client/cloud_client.hpp"

namespace pos {

// GET "/auth/v1/user": the "identities" elements (empty when there are none).
CloudResult<std::vector<Json>> sign_in_identities(const CloudClient& client, std::string_view token);
// Writes `value` under every key of the business's cloud_settings (insert or update); the rows stored.
CloudResult<std::vector<Json>> upsert_cloud_settings(const CloudClient& client, std::string_view token,
                                                     std::string_view business_id,
                                                     const std::vector<std::string>& keys, std::string_view value);
// The business's members, oldest first, each with its profile's e-mail and name.
CloudResult<Json> team_members(const CloudClient& client, std::string_view token, std::string_view business_id);
// The shipment a purchase order is on, or null; with `business_id`, only an order row of that
// business counts.
CloudResult<Json> import_shipment_orders(const CloudClient& client, std::string_view token,
                                         std::string_view purchase_order_id,
                                         std::optional<std::string_view> business_id = std::nullopt);

}  // namespace pos
