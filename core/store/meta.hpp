#pragma once
// The meta table: small values that belong to this computer rather than to the cloud.
#include <optional>
#include <string>
#include <string_view>

#include "core/store/store.hpp"

namespace pos {

StoreResult<std::optional<std::string>> meta_get(Connection& c, std::string_view key);
StoreResult<void> meta_set(Connection& c, std::string_view key, std::string_view value);
StoreResult<void> meta_delete(Connection& c, std::string_view key);

}  // namespace pos
