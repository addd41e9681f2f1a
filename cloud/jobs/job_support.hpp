#pragma once
// What the job kinds share: sending one REST, procedure or function call through `job_request`,
// and reading payload members.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cloud/jobs/job_kinds.hpp"
#include "cloud/rest/rest_query.hpp"
#include "cloud/uploads/multipart.hpp"

namespace pos::jobs {

// The answer's JSON, or the outcome that ends the job.
using CallResult = std::variant<Json, JobOutcome>;

// Builds the request on the cloud client with the job's token and sends it: a JSON body when
// `body` is given, "Prefer: return=minimal" when `minimal`. A query that does not build fails the job.
CallResult call(const JobContext& ctx, std::string_view method, const RestQuery& query,
                const std::optional<Json>& body = std::nullopt, bool minimal = false);
inline CallResult post(const JobContext& ctx, const RestQuery& query, const Json& body) {
  return call(ctx, "POST", query, body);
}
inline CallResult get(const JobContext& ctx, const RestQuery& query) { return call(ctx, "GET", query); }
// A POST that must not go out twice (`job_send_once`): its unknown outcome fails the job with
// `unknown`. It is kept in the store while it waits for its answer, so a run killed meanwhile is
// not sent again by the next one, which fails the same way.
CallResult post_once(const JobContext& ctx, const RestQuery& query, const Json& body,
                     std::string_view unknown = kMayHaveBeenSent);
// Every row of a list read (its rows carry their `id`) as one array, past the cloud's row cap,
// each page through `job_request`: the first page that does not come back ends the job as it says.
// With `ids` (distinct), `query_of` gives the read of a run of a hundred of them (an `in.(...)`
// filter); without, `query_of({})` is the read.
CallResult get_all(const JobContext& ctx, const std::function<RestQuery(const std::vector<std::string>&)>& query_of,
                   const std::optional<std::vector<std::string>>& ids = std::nullopt);
// POSTs a multipart form (file and text fields) to a server function.
CallResult post_form(const JobContext& ctx, std::string_view function, const std::vector<FormPart>& parts);

// The one row a journal entry is posted for (a tax report for its payment), beside the accounts
// the payload names in "namedAccounts" (those of its accounts a command may delete,
// core/books/chart_of_accounts.hpp).
struct PostedFor {
  std::string_view table;
  std::string id;
  // Deleted on another till before the post: the job fails with this and nothing is posted.
  std::string_view gone;
  // Deleted meanwhile and brought back from this till's copy: the sentence, made once posted.
  std::function<std::string()> back;
  // Deleted meanwhile, and neither the cloud nor this till holds it.
  std::string_view gone_after;
};

// Posts an entry resting on rows another till may delete. First each is named (its version moved
// in the cloud, so a delete sent on the version read before is refused); one the cloud no longer
// has ends the job failed, saying so, and nothing is posted. Then `post` runs (the post and
// whatever links it); once it ends done each is named again, so one deleted between the naming and
// the post is brought back from this till's copy at the next push (cloud/sync/push.cpp), a
// sentence saying so, and one this till no longer holds is looked for in the cloud and, gone there
// too, the person told to add it again. The posting stands either way and the job ends done. The
// naming and the naming again are offered only together, so no posting can leave out the second.
JobOutcome post_resting_on_named(const JobContext& ctx, const JobRow& job, const std::optional<PostedFor>& row,
                                 const std::function<JobOutcome()>& post);

// A run that finds the entry posted by an earlier one (killed, or its answer lost): `finish`
// (linking it) runs, and once done what it rests on is named again as above.
JobOutcome confirm_found_posted(const JobContext& ctx, const JobRow& job, const std::optional<PostedFor>& row,
                                const std::function<JobOutcome()>& finish);

// A number member as a double; 0 when missing or not a number.
double payload_number(const Json& payload, std::string_view key);
// True only for the JSON value true.
bool payload_bool(const Json& payload, std::string_view key);
// The member as it is, or `fallback` when missing (also when the payload is no object).
Json payload_value(const Json& payload, std::string_view key, Json fallback);

// The first element of an array answer when it is an object carrying a text `id`.
std::optional<std::string> first_id(const Json& answer);

// The program's data directory: the folder that holds the store file.
inline std::filesystem::path data_dir_of(const JobContext& ctx) { return ctx.store.path().parent_path(); }

// Registration of each concern's kinds.
void register_stock_jobs();
void register_notice_jobs();
void register_storage_jobs();
void register_code_and_coupon_jobs();
void register_entry_jobs();
void register_posting_jobs();
void register_reversal_job();
void register_attachment_job(AttachmentRecorder recorder);

}  // namespace pos::jobs
