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
#include "core/books/attachments.hpp"

namespace pos {

// How an uploaded attachment is written onto the record it belongs to. The program hands it in,
// so a build without it leaves uploads waiting rather than filing them nowhere.
struct AttachmentRecorder {
  // True when `target` names a record kind that can take a file.
  std::function<bool(const Json& target)> readable;
  // Writes the stored file onto the record; runs inside the transaction the job holds, so its
  // row writes and their outbox entries commit together.
  std::function<StoreResult<void>(Tx& c, std::string_view business_id, const Json& target,
                                  const StoredAttachment& file)>
      record;
};

// The books store's recorder: the target read as a `Target`, the file filed by
// `record_attachment`.
AttachmentRecorder books_attachment_recorder();

struct SyncJobsOptions {
  AttachmentRecorder attachments;  // empty: attachment uploads wait (Retry) and keep their file
};

// Registers every job kind with the runner. Safe to call again (the handlers are replaced).
void register_sync_jobs(SyncJobsOptions options = {});

}  // namespace pos
