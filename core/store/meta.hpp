#pragma once
// The meta table: small values that belong to this computer rather than to the cloud.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/store.hpp"

namespace pos {

StoreResult<std::optional<std::string>> meta_get(Connection& c, std::string_view key);
StoreResult<void> meta_set(Connection& c, std::string_view key, std::string_view value);
StoreResult<void> meta_delete(Connection& c, std::string_view key);

// The key of a table's pull cursor (the cloud time its next pull reads changes from):
// "cursor:{table}" or "cursor:{table}@{business}". Without it the next pull reads the table whole.
std::string cursor_key(std::string_view table, const std::optional<std::string>& business);

// The keys that begin with `prefix` and their values, in key order, at most `limit`. `prefix` must
// end in ":" (the keys of one kind: "counter:b1:P:").
struct MetaEntry {
  std::string key;
  std::string value;
};
StoreResult<std::vector<MetaEntry>> meta_with_prefix(Connection& c, std::string_view prefix,
                                                     std::int64_t limit = 1000000);
// Deletes the keys that begin with `prefix` (ending in ":") whose value sorts before `below`: the
// marks of one kind whose value begins with the time they were made, older than a time.
StoreResult<void> meta_delete_with_prefix_below(Connection& c, std::string_view prefix, std::string_view below);

}  // namespace pos
