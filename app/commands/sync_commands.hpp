#pragma once
// Watching and steering the sync: sync_status, sync_now, the refused outbox entries
// (needs_attention, retry_entry, discard_entry), the jobs (jobs_list, retry_job, discard_job) and
// the business's stored role permissions (role_permissions).
#include <memory>

#include "app/dispatch/dispatch.hpp"
#include "core/store/jobs.hpp"
#include "core/store/outbox.hpp"

namespace pos {

// The outbox entry with its snake_case column names; a member row's PIN fields and any PIN hash
// in the error are shown as "[hidden]".
OrderedJson outbox_row_json(const OutboxRow& row);
// The job with camelCase keys; dependsOn as [table, row id] pairs.
OrderedJson job_row_json(const JobRow& row);

CommandResult cmd_sync_status(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_sync_now(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_needs_attention(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_retry_entry(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_discard_entry(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_jobs_list(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_retry_job(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_discard_job(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_role_permissions(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
