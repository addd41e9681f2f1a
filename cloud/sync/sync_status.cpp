/*
 * Turns a status snapshot into ordered JSON, one put per key; the order of the calls sets the key
 * order, and a new field stays out until it gets a put here.
 */
#include "cloud/sync/sync_status.hpp"

#include "core/json/record_write.hpp"

namespace pos {

OrderedJson write_sync_status(const SyncStatus& s) {
  return RecordWriter()
      .put("online", s.online)
      .put("offlineSince", s.offline_since)
      .put("syncing", s.syncing)
      .put("pending", s.pending)
      .put("failed", s.failed)
      .put("lastSyncedAt", s.last_synced_at)
      .put("lastError", s.last_error)
      .put("signedIn", s.signed_in)
      .put("businessId", s.business_id)
      .put("jobsPending", s.jobs_pending)
      .put("jobsFailed", s.jobs_failed)
      .take();
}

}  // namespace pos
