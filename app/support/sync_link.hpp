#pragma once
// What commands need of the sync engine: its online flag, a health probe, the full-round request
// and the last published status. The sync engine's adapter implements it when the App is built;
// an App without one reads as offline with nothing to sync.
#include "cloud/sync/sync_status.hpp"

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
  // A copy of the last published status.
  virtual SyncStatus current_sync_status() const = 0;
};

}  // namespace pos
