#pragma once
// Business-wide settings kept as `cloud_settings` rows (one per business and key, its `value` an
// object). Readers get the key's built-in defaults with the stored object laid over them, so a
// business that never saved a setting still reads a complete object.
#include <optional>
#include <string_view>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// The settings row of the business and key; of several, the one with the smallest id.
StoreResult<std::optional<Json>> setting_row(Connection& c, std::string_view business_id, std::string_view key);

// The built-in default object of a key; `{}` for a key without defaults.
Json default_setting(std::string_view key);

// Lays `patch` over `target`: objects merge key by key, anything else (arrays included) replaces.
void deep_merge(Json& target, const Json& patch);

// The key's defaults with the stored object merged over them; a stored value that is not an
// object is ignored. Fails only when the row query fails.
StoreResult<Json> load_business_setting(Connection& c, std::string_view business_id, std::string_view key);

}  // namespace pos
