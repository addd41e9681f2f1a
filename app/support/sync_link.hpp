#pragma once
// What commands need of the sync engine: its online flag, a health probe, the full-round request,
// the last published status, the business list, a whole round run at once and the open business
// it syncs. The sync engine's adapter implements it when the App is built; an App without one
// reads as offline with nothing to sync.
#include <optional>
#include <string>
#include <vector>

#include "cloud/client/cloud_error.hpp"
#include "cloud/sync/sync_status.hpp"
#include "core/store/store.hpp"

namespace pos {

class SyncLink {
 public:
  virtual ~SyncLink() = default;
  // The last published online flag; never waits or probes.
  virtual bool is_online() const = 0;
  // One health probe now; publishes its result as the online flag and gives it.
  virtual bool probe_cloud_health() = 0;
  // Publishes `online` as the flag for every reader (a call that found no cloud says false).
  virtual void set_connectivity(bool online) = 0;
  // Asks the loop for a full round and returns at once; requests before the loop reacts count once.
  virtual void request_full_sync() = 0;
  // Wakes the loop for its next round at once (outbox entries just queued), without asking for a
  // full pull; returns at once.
  virtual void wake() = 0;
  // A copy of the last published status.
  virtual SyncStatus current_sync_status() const = 0;
  // Brings the signed-in user's businesses and memberships down from the cloud; the ids of the
  // local businesses the user owns or holds a member row of, by name.
  virtual CloudResult<std::vector<std::string>> pull_business_list() = 0;
  // One whole round now on the caller's thread (push, pull, jobs), every table pulled when `full`.
  virtual CloudResult<void> run_sync_cycle(bool full) = 0;
  // Makes `business_id` the business the loop syncs, publishes the status again and wakes the loop.
  virtual void refresh_sync_status(std::optional<std::string> business_id) = 0;
  // Empties the local mirror (`reset_local_data`) while no round is under way: a round that ends
  // after the emptying would leave pull cursors behind that skip the rows it had written.
  virtual StoreResult<void> reset_local_data() = 0;
};

}  // namespace pos
