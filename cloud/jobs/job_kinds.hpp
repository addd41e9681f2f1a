#pragma once
// The job kinds the sync engine runs: stock holds, e-mails and notices, photo and file uploads,
// storage cleanup, document codes, coupon redemptions and journal postings. Each kind registers
// its handler with the job runner once, before the sync loop starts.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cloud/sync/jobs.hpp"

namespace pos {

// A file the cloud now keeps for a record: where it is, and what it is.
struct StoredAttachment {
  std::string path;  // the key, public address or object name the cloud gave
  std::string name;
  std::uint64_t size = 0;
  std::string mime;
};

// How an uploaded attachment is written onto the record it belongs to. The attachment target
// and the record writers live above this layer, so the program hands them in.
struct AttachmentRecorder {
  // True when `target` names a record kind that can take a file.
  std::function<bool(const Json& target)> readable;
  // Writes the stored file onto the record; runs under the store lock the job holds.
  std::function<StoreResult<void>(Connection& c, std::string_view business_id, const Json& target,
                                  const StoredAttachment& file)>
      record;
};

struct SyncJobsOptions {
  AttachmentRecorder attachments;  // empty: attachment uploads wait (Retry) and keep their file
};

// Registers every job kind with the runner. Safe to call again (the handlers are replaced).
void register_sync_jobs(SyncJobsOptions options = {});

}  // namespace pos
