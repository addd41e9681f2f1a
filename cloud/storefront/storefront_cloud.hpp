#pragma once
// The web shop's settings in the cloud: the settings page's document read in nine requests, the
// save of the shop's business-row fields and setting keys, the cache purge of the published shop,
// and its custom domain's check and removal. Nothing here touches the local store.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/client/cloud_client.hpp"
#include "cloud/rest/cloud_calls.hpp"

namespace pos {

// A GET whose answer's elements are the rows (any other answer: none).
inline CloudResult<std::vector<Json>> storefront_cloud_get(const CloudClient& client, std::string_view token,
                                                           std::string_view path) {
  return setup_cloud_get(client, token, path);
}

// {"store", "settings", "locations", "templates", "ready", "recentOrders"} of the business;
// "This business is not in the cloud." without its row.
CloudResult<Json> load_storefront(const CloudClient& client, std::string_view token, std::string_view business_id);

// Checks and writes "store" (one PATCH of the business row) and "settings" (one upsert of
// cloud_settings), then purges the shop's cache. Every check runs before the first write, so a
// refused save writes nothing. Null `store` or `settings`: no change of that half.
CloudResult<void> save_storefront_settings(const CloudClient& client, std::string_view token,
                                           std::string_view business_id, const Json* store, const Json* settings);

// Asks the cloud to drop the published shop's cached copy; never fails its caller.
void purge_storefront_cache(const CloudClient& client, std::string_view token, std::string_view business_id);

// The custom domain's check: {"domain", "verified", "message", "companion"}; the domain
// normalised and refused before any request when it has a problem. Purges after the check.
CloudResult<Json> check_store_domain_cloud(const CloudClient& client, std::string_view token,
                                           std::string_view business_id, std::string_view typed);
// Takes the custom domain off the business row, then purges.
CloudResult<void> remove_store_domain_cloud(const CloudClient& client, std::string_view token,
                                            std::string_view business_id);

}  // namespace pos
