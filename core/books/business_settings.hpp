#pragma once
// Business-wide settings kept as `cloud_settings` rows (one per business and key, its `value` an
// object). Readers get the key's built-in defaults with the stored object laid over them, so a
// business that never saved a setting still reads a complete object.
#include <optional>
#include <string_view>

#include "core/json/json.hpp"
#include "core/store/row_writes.hpp"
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

// True for the nine keys the till itself saves.
bool till_saves_setting(std::string_view key);

// Merges `value` (an object) into what is stored for the key, never writing the defaults, and
// gives the effective setting after the write. Refuses keys the till does not save and values
// that are not objects before anything is read or written. Runs in the caller's transaction.
StoreResult<Json> save_setting_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                   std::string_view key, const Json& value);

// The business's `delivery_options` with cash on delivery switched `on` or off for `currency`
// (the code as given). A business that had it on without a per-currency map had it on for its
// `base_currency`. `cod_enabled` follows whether any currency is on.
Json set_cod_currencies(const std::optional<Json>& delivery_options, std::string_view base_currency,
                        std::string_view currency, bool on);

}  // namespace pos
