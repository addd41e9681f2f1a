#pragma once
// The sync engine's status as the front end sees it.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json.hpp"

namespace pos {

struct SyncStatus {
  bool online = false;
  std::optional<std::string> offline_since;
  bool syncing = false;
  std::int64_t pending = 0;
  std::int64_t failed = 0;
  std::optional<std::string> last_synced_at;
  std::optional<std::string> last_error;
  bool signed_in = false;
  std::optional<std::string> business_id;
  std::int64_t jobs_pending = 0;
  std::int64_t jobs_failed = 0;
  bool operator==(const SyncStatus&) const = default;
};

// The eleven keys in their fixed order; absent values as null. Used by the event and the command.
OrderedJson write_sync_status(const SyncStatus& s);

}  // namespace pos
