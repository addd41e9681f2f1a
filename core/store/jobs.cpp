/*
 * Keeps queued work as rows of the `jobs` table and moves each row through its states with single
 * SQL statements on the caller's connection. A job enters through `enqueue_job`, is read by
 * `pending_jobs` once the outbox no longer holds back its dependencies, and is claimed with
 * `hand_job_to_runner` just before it is sent. The run then ends in done, failed, or another try
 * with the row still pending. The dedupe key ties these steps together: it blocks a twin while the
 * job waits and is cleared when the job ends. Document codes lie in the meta store, and their jobs
 * go through the same queue.
 */
#include "core/store/jobs.hpp"

#include <fmt/core.h>

#include "core/store/meta.hpp"
#include "core/store/queue_counts.hpp"
#include "core/util/ids.hpp"

namespace pos {
namespace {

// All or nothing: one entry that is not a pair of strings empties the whole list, so a caller
// never sees part of the dependencies.
std::vector<JobDependency> parse_depends_on(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<JobDependency> out;
  for (const auto& pair : *parsed) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return {};
    out.push_back({pair[0].get<std::string>(), pair[1].get<std::string>()});
  }
  return out;
}



}  // namespace

// Columns are taken by position, so the numbers here must follow the order of `kJobColumns`; a
// column added in the middle there shifts every later one here.
StoreResult<JobRow> read_job_row(const Stmt& st) {
  JobRow j;
  if (auto e = take_column(st.int64(0), j.id)) return std::unexpected(std::move(*e));
  if (auto e = take_column(st.text(1), j.created_at)) return std::unexpected(std::move(*e));
  if (auto e = take_column(st.opt_text(2), j.business_id)) return std::unexpected(std::move(*e));
  if (auto e = take_column(st.text(3), j.kind)) return std::unexpected(std::move(*e));
  {
    auto payload = st.text(4);
    if (!payload) return std::unexpected(payload.error());
    auto parsed = parse_json(*payload);
    // Text that does not parse leaves a null payload instead of failing the row, so the job can
    // still be listed and marked. A column that cannot be read does fail it.
    j.payload = parsed ? std::move(*parsed) : Json(nullptr);
  }
  {
    auto deps = st.text(5);
    if (!deps) return std::unexpected(deps.error());
    j.depends_on = parse_depends_on(*deps);
  }
  if (auto e = take_column(st.text(6), j.status)) return std::unexpected(std::move(*e));
  if (auto e = take_column(st.int64(7), j.attempts)) return std::unexpected(std::move(*e));
  if (auto e = take_column(st.opt_text(8), j.error)) return std::unexpected(std::move(*e));
  if (auto e = take_column(st.opt_text(9), j.done_at)) return std::unexpected(std::move(*e));
  if (auto e = take_column(st.opt_text(10), j.label)) return std::unexpected(std::move(*e));
  return j;
}

StoreResult<std::optional<std::int64_t>> enqueue_job(Connection& c, std::optional<std::string_view> business_id,
                                                     std::string_view kind, const Json& payload,
                                                     const std::vector<JobDependency>& depends_on,
                                                     std::optional<std::string_view> label,
                                                     std::optional<std::string_view> dedupe) {
  Json deps = Json::array();
  // Stored as an array of pairs, for example [["sales","s1"]], the shape that `parse_depends_on`
  // and the query in `pending_jobs` both take apart by position.
  for (const auto& d : depends_on) deps.push_back(Json::array({d.table, d.row_id}));
  // An absent value is bound as NULL. NULLs do not conflict with each other in a unique index, so
  // jobs without a dedupe key are all inserted.
  auto opt = [](std::optional<std::string_view> s) { return s ? SqlValue(std::string(*s)) : SqlValue(); };
  auto r = c.execute(
      "INSERT INTO jobs (created_at, business_id, kind, payload, depends_on, label, dedupe) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (dedupe) DO NOTHING",
      {now_text(), opt(business_id), std::string(kind), dump_json(payload), dump_json(deps), opt(label),
       opt(dedupe)});
  if (!r) return std::unexpected(r.error());
  // No row inserted means the key is taken. This must be tested before the row id is read, since
  // after a skipped insert SQLite still reports the id of an earlier one.
  if (*r == 0) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>(c.last_insert_rowid());
}

// The wait is decided in SQL from the outbox, not from the parsed `depends_on`. A job naming
// ("sales", "s1") waits while that row has a pending or failed entry, and may run when it has
// none, even if it never had one. Stored text that is not a JSON array counts as no dependencies.
StoreResult<std::vector<JobRow>> pending_jobs(Connection& c, std::int64_t wanted) {
  // Only jobs whose dependencies are all pushed are read, so jobs waiting on a failed row can
  // never crowd the runnable ones out of the page. A change the cloud refused on its condition is
  // never sent as it was made (its row was taken again as the cloud holds it): a job does not wait
  // on it, so the posting of a payment that stands is not held up by a refused delete or edit.
  auto st = c.prepare(fmt::format(
      "SELECT {} FROM jobs j WHERE j.status = 'pending' AND j.withheld_by IS NULL AND NOT EXISTS ("
      "SELECT 1 FROM json_each(CASE WHEN json_valid(j.depends_on) AND json_type(j.depends_on) = 'array' "
      "THEN j.depends_on ELSE '[]' END) d "
      "JOIN outbox o ON o.table_name = json_extract(d.value, '$[0]') AND o.row_id = json_extract(d.value, '$[1]') "
      "AND o.status IN ('pending', 'failed') WHERE NOT EXISTS (SELECT 1 FROM outbox_conditions k "
      "WHERE k.entry_id = o.id AND k.refused = 1)) "
      "ORDER BY j.id LIMIT ?1",
      kJobColumns));
  if (!st) return std::unexpected(st.error());
  // SQLite reads a negative LIMIT as no limit, so -1 is raised to 0 and gives an empty page rather
  // than the whole queue.
  if (auto b = st->bind(1, std::max<std::int64_t>(wanted, 0)); !b) return std::unexpected(b.error());
  return collect_rows<JobRow>(*st, read_job_row);
}

StoreResult<std::vector<JobRow>> jobs_by_status(Connection& c, std::string_view status) {
  auto st = c.prepare(fmt::format("SELECT {} FROM jobs WHERE status = ?1 ORDER BY id DESC LIMIT 200", kJobColumns));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, std::string(status)); !b) return std::unexpected(b.error());
  return collect_rows<JobRow>(*st, read_job_row);
}

StoreResult<std::vector<JobRow>> business_jobs_by_status(Connection& c, std::string_view status,
                                                         const std::optional<std::string>& business_id) {
  // A NULL ?2 matches no business id, so only the jobs of no business are left.
  auto st = c.prepare(fmt::format(
      "SELECT {} FROM jobs WHERE status = ?1 AND (business_id IS NULL OR business_id = ?2) ORDER BY id DESC LIMIT 200",
      kJobColumns));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, std::string(status)); !b) return std::unexpected(b.error());
  if (auto b = st->bind(2, business_id ? SqlValue(*business_id) : SqlValue(std::monostate{})); !b) return std::unexpected(b.error());
  return collect_rows<JobRow>(*st, read_job_row);
}

StoreResult<std::vector<JobRow>> business_jobs_of_kind(Connection& c, std::string_view status, std::string_view kind,
                                                       std::string_view business_id) {
  auto st = c.prepare(fmt::format(
      "SELECT {} FROM jobs WHERE status = ?1 AND kind = ?2 AND business_id = ?3 ORDER BY id DESC", kJobColumns));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({std::string(status), std::string(kind), std::string(business_id)}); !b) {
    return std::unexpected(b.error());
  }
  return collect_rows<JobRow>(*st, read_job_row);
}

StoreResult<std::pair<std::int64_t, std::int64_t>> job_counts(Connection& c) {
  return kept_queue_counts(c, "jobs");
}

// The test and the mark are one UPDATE, so a job cannot be withdrawn between them. The status
// stays pending: until the outcome is marked, `pending_jobs` can return the job again.
StoreResult<bool> hand_job_to_runner(Connection& c, std::int64_t id) {
  // One held back by a delete since the page was read is not taken either.
  auto taken = c.execute("UPDATE jobs SET handed_at = ?2 WHERE id = ?1 AND status = 'pending' AND withheld_by IS NULL",
                         {id, now_text()});
  if (!taken) return std::unexpected(taken.error());
  return *taken > 0;
}

// Clearing `dedupe` lets the same work be queued again later, and the error of an earlier try is
// wiped. `attempts` counts failed runs only, so it stays.
StoreResult<void> mark_job_done(Connection& c, std::int64_t id) {
  return without_count(c.execute("UPDATE jobs SET status = 'done', done_at = ?2, error = NULL, dedupe = NULL WHERE id = ?1",
                        {id, now_text()}));
}

// The dedupe key is kept, so while the job awaits its next try, the same request queued again adds
// nothing.
StoreResult<void> job_attempt_failed(Connection& c, std::int64_t id, std::string_view error) {
  return without_count(c.execute("UPDATE jobs SET attempts = attempts + 1, error = ?2 WHERE id = ?1", {id, std::string(error)}));
}

// This counts the failed run itself, so call it instead of `job_attempt_failed` for the last run,
// not after it: two failures to be retried and then this one leave `attempts` at 3.
StoreResult<void> mark_job_failed(Connection& c, std::int64_t id, std::string_view error) {
  return without_count(c.execute(
      "UPDATE jobs SET status = 'failed', attempts = attempts + 1, error = ?2, dedupe = NULL WHERE id = ?1",
      {id, std::string(error)}));
}

std::string doc_code_key(std::string_view kind, std::string_view id) { return fmt::format("doc_code:{}:{}", kind, id); }

StoreResult<std::optional<std::string>> stored_doc_code(Connection& c, std::string_view kind, std::string_view id) {
  return meta_get(c, doc_code_key(kind, id));
}

StoreResult<void> store_doc_code(Connection& c, std::string_view kind, std::string_view id, std::string_view code) {
  return meta_set(c, doc_code_key(kind, id), code);
}

// Safe to repeat for one document: a stored code ends it early, and a waiting job stops a second
// one through its key, such as "code:sale:42". Finishing the job frees that key, so from then on
// only the stored code prevents a new request.
StoreResult<void> issue_doc_code(Connection& c, std::optional<std::string_view> business_id, std::string_view kind,
                                 std::string_view table, std::string_view id) {
  auto code = stored_doc_code(c, kind, id);
  if (!code) return std::unexpected(code.error());
  if (*code) return {};
  Json payload = {{"kind", kind}, {"refId", id}};
  auto r = enqueue_job(c, business_id, "issue_code", payload, {{std::string(table), std::string(id)}}, std::nullopt,
                       fmt::format("code:{}:{}", kind, id));
  // A job already waiting comes back as an empty value, not an error, and counts as success here.
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace pos
