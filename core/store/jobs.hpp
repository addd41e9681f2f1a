#pragma once
// The job queue: follow-up work that needs the cloud, run after the rows it depends on are
// pushed; and the document codes the cloud issues through "issue_code" jobs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

struct JobDependency {
  std::string table;
  std::string row_id;
  bool operator==(const JobDependency&) const = default;
};

struct JobRow {
  std::int64_t id = 0;
  std::string created_at;
  std::optional<std::string> business_id;
  std::string kind;
  Json payload;  // null when the stored text is not JSON
  std::vector<JobDependency> depends_on;
  std::string status;
  std::int64_t attempts = 0;
  std::optional<std::string> error;
  std::optional<std::string> done_at;
  std::optional<std::string> label;
};

inline constexpr std::string_view kJobColumns =
    "id, created_at, business_id, kind, payload, depends_on, status, attempts, error, done_at, label";

StoreResult<JobRow> read_job_row(const Stmt& st);

// Queues a job; none when a job with the same `dedupe` key is already waiting.
StoreResult<std::optional<std::int64_t>> enqueue_job(Connection& c, std::optional<std::string_view> business_id,
                                                     std::string_view kind, const Json& payload,
                                                     const std::vector<JobDependency>& depends_on,
                                                     std::optional<std::string_view> label = std::nullopt,
                                                     std::optional<std::string_view> dedupe = std::nullopt);

// Up to `wanted` jobs that may run now, oldest first: "pending" jobs, not held back by a queued
// delete (push_conditions.hpp), none of whose dependencies still has an unpushed outbox entry.
StoreResult<std::vector<JobRow>> pending_jobs(Connection& c, std::int64_t wanted);
StoreResult<std::vector<JobRow>> jobs_by_status(Connection& c, std::string_view status);
// The same, only the jobs of no business and those of `business_id` (none: of no business alone).
StoreResult<std::vector<JobRow>> business_jobs_by_status(Connection& c, std::string_view status,
                                                         const std::optional<std::string>& business_id);
// Every job of `kind` in `status` of `business_id`, the newest first: what one record has waiting
// is looked for among all of them, never among the newest of every kind.
StoreResult<std::vector<JobRow>> business_jobs_of_kind(Connection& c, std::string_view status, std::string_view kind,
                                                       std::string_view business_id);
StoreResult<std::pair<std::int64_t, std::int64_t>> job_counts(Connection& c);
// Takes a job the runner read to send it now: notes that it is handed over (from then on it may
// reach the cloud, whatever its outcome); false when it is no longer waiting (withdrawn since it
// was read), and then it must not be sent.
StoreResult<bool> hand_job_to_runner(Connection& c, std::int64_t id);
StoreResult<void> mark_job_done(Connection& c, std::int64_t id);
// A failed run that will be tried again: the job stays "pending".
StoreResult<void> job_attempt_failed(Connection& c, std::int64_t id, std::string_view error);
// A failed run given up: the job becomes "failed" and frees its dedupe key.
StoreResult<void> mark_job_failed(Connection& c, std::int64_t id, std::string_view error);

std::string doc_code_key(std::string_view kind, std::string_view id);
StoreResult<std::optional<std::string>> stored_doc_code(Connection& c, std::string_view kind, std::string_view id);
StoreResult<void> store_doc_code(Connection& c, std::string_view kind, std::string_view id, std::string_view code);
// Queues the "issue_code" job of a document unless its code is stored or already asked for.
StoreResult<void> issue_doc_code(Connection& c, std::optional<std::string_view> business_id, std::string_view kind,
                                 std::string_view table, std::string_view id);

}  // namespace pos
