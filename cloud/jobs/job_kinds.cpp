/*
 * Runs the registration of each job group in turn; the attachment recorder is moved on because
 * nothing here needs it afterwards.
 */
#include "cloud/jobs/job_kinds.hpp"

#include "cloud/jobs/job_support.hpp"

namespace pos {

void register_sync_jobs(SyncJobsOptions options) {
  jobs::register_stock_jobs();
  jobs::register_notice_jobs();
  jobs::register_storage_jobs();
  jobs::register_code_and_coupon_jobs();
  jobs::register_entry_jobs();
  jobs::register_posting_jobs();
  jobs::register_reversal_job();
  jobs::register_attachment_job(std::move(options.attachments));
}

}  // namespace pos
