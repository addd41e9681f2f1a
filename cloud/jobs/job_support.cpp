/*
 * Shared steps of the job handlers: sending cloud requests, reading payload fields and guarding
 * ledger postings. A request helper answers either JSON or the JobOutcome that ends the job, so
 * callers test for the outcome first. A posting first moves the version of the rows it rests on,
 * then posts, then names those rows again in case another till deleted them meanwhile. A rerun
 * that finds its entry already posted goes straight to the last step. The only lasting state is
 * the local store and the client's record of unconfirmed writes.
 */
#include "cloud/jobs/job_support.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "cloud/rest/cloud_calls.hpp"
#include "core/books/chart_of_accounts.hpp"
#include "core/json/row_read.hpp"
#include "core/store/row_writes.hpp"
#include "core/util/ids.hpp"
#include "core/util/sha256.hpp"

namespace pos::jobs {

// With ids, the query is built from lists of them; without, query_of is called once with an empty
// list and has to describe the whole read by itself.
CallResult get_all(const JobContext& ctx, const std::function<RestQuery(const std::vector<std::string>&)>& query_of,
                   const std::optional<std::vector<std::string>>& ids) {
  // A page that ends the job stops the paging; its outcome is the answer.
  std::optional<JobOutcome> stopped;
  const CloudPageRead read_page = [&](const std::string& page, bool) -> CloudResult<CloudPage> {
    auto answer = job_request(cloud_request(ctx.client, "GET", page, ctx.access_token));
    if (auto* o = std::get_if<JobOutcome>(&answer)) {
      // The page reader can hand back only a CloudError, so the real outcome is kept aside and the
      // error merely ends the paging.
      stopped = *o;
      return std::unexpected(CloudError::other("the read ended the job"));
    }
    return CloudPage{answer_rows(std::get<Json>(answer)), ""};
  };
  const auto path_of = [&](const std::vector<std::string>& some) { return query_of(some).build(); };
  auto rows = ids ? read_rows_of_ids(read_page, *ids, path_of, false) : [&]() -> CloudResult<std::vector<Json>> {
    auto path = path_of({});
    if (!path) return std::unexpected(path.error());
    return read_all_pages(read_page, *path);
  }();
  // Tested before the rows: at this point they hold just the placeholder error, and reading that
  // first would turn a Retry into a failure.
  if (stopped) return *stopped;
  if (!rows) return JobOutcome::failed(cloud_error_message(rows.error()));
  return Json(std::move(*rows));
}

// A query that cannot be built fails the job before anything is sent. With minimal the cloud is
// asked to leave the rows out of its answer, so callers that read rows back have to leave it off.
CallResult call(const JobContext& ctx, std::string_view method, const RestQuery& query, const std::optional<Json>& body,
                bool minimal) {
  auto path = query.build();
  if (!path) return JobOutcome::failed(cloud_error_message(path.error()));
  auto request = cloud_request(ctx.client, method, *path, ctx.access_token);
  if (minimal) request.header("Prefer", "return=minimal");
  if (body) request.json(*body);
  return job_request(std::move(request));
}

// Sends a write whose repeat could do harm. The key is made of the path and the body's digest, so
// the same call made by a later run finds the mark of an earlier one, while a changed body counts
// as a new call.
CallResult post_once(const JobContext& ctx, const RestQuery& query, const Json& body, std::string_view unknown) {
  auto path = query.build();
  if (!path) return JobOutcome::failed(cloud_error_message(path.error()));
  // A digest: a body may carry a whole document.
  const std::string key =
      std::string(UnconfirmedWrites::kUntilSettled) + "job POST " + *path + " " + sha256_hex(dump_json(body));
  // The mark is dropped as the job fails, so it blocks one run only: if a person then starts the
  // job again, that run finds no mark and sends.
  if (ctx.client.unconfirmed.id_for(key)) {
    // The run that sent it ended before its answer came: a person decides, as after a lost one.
    ctx.client.unconfirmed.forget(key);
    return JobOutcome::failed(std::string(unknown));
  }
  auto request = cloud_request(ctx.client, "POST", *path, ctx.access_token);
  request.json(body);
  // Marked before the request leaves, so a run that ends halfway leaves a trace. The local keeps
  // its hold until the send has returned; it looks unused but must not be dropped.
  const auto ahead = ctx.client.unconfirmed.sending(key, "sent");
  return job_send_once(std::move(request), std::chrono::milliseconds(60000), unknown);
}

CallResult post_form(const JobContext& ctx, std::string_view function, const std::vector<FormPart>& parts) {
  auto path = RestQuery::function(function).build();
  if (!path) return JobOutcome::failed(cloud_error_message(path.error()));
  const auto form = multipart_form(parts);
  auto request = cloud_request(ctx.client, "POST", *path, ctx.access_token);
  // Type and body have to come from the same form, since the type carries the boundary that
  // separates the parts in the body.
  request.header("Content-Type", form.content_type).body(form.body);
  return job_request(std::move(request));
}

// Missing, null and text values all read as 0, so "12.5" in quotes gives 0 and a caller cannot
// tell an absent amount from a zero one.
double payload_number(const Json& payload, std::string_view key) {
  if (!payload.is_object()) return 0;
  auto it = payload.find(std::string(key));
  if (it == payload.end() || !it->is_number()) return 0;
  return it->get<double>();
}

// Only a JSON true counts; 1 and "true" read as false.
bool payload_bool(const Json& payload, std::string_view key) {
  if (!payload.is_object()) return false;
  auto it = payload.find(std::string(key));
  return it != payload.end() && it->is_boolean() && it->get<bool>();
}

// The fallback stands in for a missing key only: a key present with null gives null.
Json payload_value(const Json& payload, std::string_view key, Json fallback) {
  if (!payload.is_object()) return fallback;
  auto it = payload.find(std::string(key));
  return it == payload.end() ? fallback : *it;
}

// Looks at the first row alone: [{"id":"a"},{"id":"b"}] gives "a". A numeric id gives none.
std::optional<std::string> first_id(const Json& answer) {
  if (!answer.is_array() || answer.empty() || !answer[0].is_object()) return std::nullopt;
  auto it = answer[0].find("id");
  if (it == answer[0].end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

namespace {

// Moves the version of the rows at `path` and answers them as they stand: a row missing from the
// answer is gone.
CallResult touch_job_rows(const JobContext& ctx, const std::string& path) {
  auto request = cloud_request(ctx.client, "PATCH", path, ctx.access_token);
  // Asks for the changed rows back. A PATCH that matches no row still succeeds, so the returned
  // rows are how callers learn which ones exist.
  request.header("Prefer", "return=representation");
  request.json(Json{{"updated_at", now_text()}});
  return job_request(std::move(request));
}

// The payload's named account codes, text ones only.
std::vector<std::string> named_account_codes(const Json& payload) {
  std::vector<std::string> codes;
  const auto named = payload.is_object() ? payload.find("namedAccounts") : payload.end();
  // The object test comes first because the iterator above is a mere placeholder for any other
  // payload.
  if (!payload.is_object() || named == payload.end() || !named->is_array()) return codes;
  for (const auto& code : *named) {
    if (code.is_string()) codes.push_back(code.get<std::string>());
  }
  return codes;
}

// Moves the version of the business's accounts of `codes` in the cloud: the rows it touched, or
// the outcome that ends the job.
CallResult touch_accounts(const JobContext& ctx, const std::string& business, const std::vector<std::string>& codes) {
  Json rows = Json::array();
  // Each chunk is its own request. When a later one ends the job, the accounts of earlier chunks
  // already have their new version. Both callers return early on an empty list.
  for (const auto& some : in_chunks(codes, kIdsPerRead)) {
    auto path = RestQuery::table("cloud_chart_of_accounts").eq("business_id", business).in("account_code", some).build();
    if (!path) return JobOutcome::failed(cloud_error_message(path.error()));
    auto touched = touch_job_rows(ctx, *path);
    if (auto* o = std::get_if<JobOutcome>(&touched)) return *o;
    if (const Json& got = std::get<Json>(touched); got.is_array()) {
      for (const auto& row : got) rows.push_back(row);
    }
  }
  return rows;
}

bool has_account(const Json& rows, const std::string& code) {
  return rows.is_array() && std::ranges::any_of(rows, [&](const Json& row) {
           // Compared as JSON values, so the type counts: a row with the number 1000 does not
           // match the code "1000". A row without the key compares as null and never matches.
           return row.is_object() && row.value("account_code", Json(nullptr)) == Json(code);
         });
}

// Draws a new id on each call, so a caller takes it once and passes it to all the changes of its
// step.
ChangeContext posting_context(const JobRow& job) { return ChangeContext{new_id(), std::nullopt, job.business_id}; }

std::string posting_label(const JobRow& job) { return job.label.value_or("A posting to the ledger"); }

// Before the post: the payload's named accounts get a new version in the cloud; one gone fails the job.
std::optional<JobOutcome> name_posted_accounts(const JobContext& ctx, const Json& payload) {
  const auto codes = named_account_codes(payload);
  if (codes.empty()) return std::nullopt;
  auto touched = touch_accounts(ctx, payload_str(payload, "businessId"), codes);
  if (auto* o = std::get_if<JobOutcome>(&touched)) return *o;
  const Json& rows = std::get<Json>(touched);
  // The codes are checked in payload order and the first one missing is the one named. Nothing has
  // been posted yet, so failing here leaves the ledger as it was.
  for (const auto& code : codes) {
    if (!has_account(rows, code)) {
      return JobOutcome::failed("Account " + code +
                                " was deleted on another till first, so this posting to it was not made. Add the "
                                "account again, or move what posts to it to another account, then try the posting "
                                "again.");
    }
  }
  return std::nullopt;
}

// After the post: each named account queued again through the outbox, so one deleted meanwhile comes back.
std::optional<JobOutcome> name_posted_accounts_again(const JobContext& ctx, const JobRow& job) {
  const Json& payload = job.payload;
  const auto codes = named_account_codes(payload);
  if (codes.empty()) return std::nullopt;
  const std::string business = payload_str(payload, "businessId");
  const auto ctx_change = posting_context(job);
  const std::string label = posting_label(job);
  std::vector<std::string> not_here;
  {
    // The lock and the transaction end with this block, so the store is not held during the cloud
    // request further down.
    auto g = lock_db(ctx.store);
    auto tx = Tx::begin(*g);
    // From here on store errors ask for a retry, not a failure: the entry is already posted, and a
    // rerun that looks it up first comes back through confirm_found_posted to finish this step.
    if (!tx) return JobOutcome::retry(tx.error().text);
    for (const auto& code : codes) {
      auto held = account_by_code(*g, business, code);
      if (!held) return JobOutcome::retry(held.error().text);
      if (!*held) {
        // With codes 1000 and 2100 and only 1000 held here, 1000 is queued again now and 2100
        // waits for the cloud's word below.
        not_here.push_back(code);
        continue;
      }
      const std::string name(json_str(**held, "name").value_or(""));
      const std::string sentence = "Account " + code + (name.empty() ? "" : " " + name) +
                                   " was deleted on another till while a posting to it was made here, so it was "
                                   "brought back: the entry posted to it stands.";
      auto queued = name_again_after_posting(*tx, ctx_change, "cloud_chart_of_accounts",
                                             json_str(**held, "id").value_or(""), label, sentence);
      if (!queued) return JobOutcome::retry(queued.error().text);
    }
    if (auto r = tx->commit(); !r) return JobOutcome::retry(r.error().text);
  }
  if (not_here.empty()) return std::nullopt;
  // This till took another till's delete in before the posting was confirmed: the cloud says
  // whether the account is there still.
  auto touched = touch_accounts(ctx, business, not_here);
  if (auto* o = std::get_if<JobOutcome>(&touched)) return *o;
  const Json& rows = std::get<Json>(touched);
  auto g = lock_db(ctx.store);
  auto tx = Tx::begin(*g);
  if (!tx) return JobOutcome::retry(tx.error().text);
  for (const auto& code : not_here) {
    // Still in the cloud, so the posting rests on a live account and nothing needs saying. Only a
    // code missing from both places gets the notice.
    if (has_account(rows, code)) continue;
    const std::string sentence = "Account " + code +
                                 " was deleted on another till while a posting to it was made here, and this till "
                                 "no longer holds it to bring it back: the entry posted to it stands. Add account " +
                                 code + " to the chart again.";
    if (auto r = say_posted_row_gone(*tx, ctx_change, "cloud_chart_of_accounts", code, label, sentence); !r) {
      return JobOutcome::retry(r.error().text);
    }
  }
  if (auto r = tx->commit(); !r) return JobOutcome::retry(r.error().text);
  return std::nullopt;
}

// The same for the one row the entry is posted for.
std::optional<JobOutcome> name_row_posted_for_again(const JobContext& ctx, const JobRow& job, std::string_view table,
                                                    const std::string& id, std::string_view back,
                                                    std::string_view gone) {
  const auto ctx_change = posting_context(job);
  const std::string label = posting_label(job);
  {
    auto g = lock_db(ctx.store);
    auto tx = Tx::begin(*g);
    if (!tx) return JobOutcome::retry(tx.error().text);
    auto queued = name_again_after_posting(*tx, ctx_change, table, id, label, back);
    if (!queued) return JobOutcome::retry(queued.error().text);
    if (auto r = tx->commit(); !r) return JobOutcome::retry(r.error().text);
    // Queued means this till held the row and will send it again, so the cloud need not be asked.
    // Otherwise the touch below tells whether the row still exists there.
    if (*queued) return std::nullopt;
  }
  auto path = RestQuery::table(table).eq("id", id).build();
  if (!path) return JobOutcome::failed(cloud_error_message(path.error()));
  auto touched = touch_job_rows(ctx, *path);
  if (auto* o = std::get_if<JobOutcome>(&touched)) return *o;
  // A returned row was there to be touched, so no notice is due.
  if (const Json& rows = std::get<Json>(touched); rows.is_array() && !rows.empty()) return std::nullopt;
  auto g = lock_db(ctx.store);
  auto tx = Tx::begin(*g);
  if (!tx) return JobOutcome::retry(tx.error().text);
  if (auto r = say_posted_row_gone(*tx, ctx_change, table, id, label, gone); !r) return JobOutcome::retry(r.error().text);
  if (auto r = tx->commit(); !r) return JobOutcome::retry(r.error().text);
  return std::nullopt;
}

// Before the post: the row the entry is posted for gets a new version; gone, the job fails with `gone`.
std::optional<JobOutcome> name_row_posted_for(const JobContext& ctx, std::string_view table, const std::string& id,
                                              std::string_view gone) {
  auto path = RestQuery::table(table).eq("id", id).build();
  if (!path) return JobOutcome::failed(cloud_error_message(path.error()));
  auto touched = touch_job_rows(ctx, *path);
  if (auto* o = std::get_if<JobOutcome>(&touched)) return *o;
  const Json& rows = std::get<Json>(touched);
  // An empty answer means no row has this id any more; the job ends before its entry is posted.
  if (!rows.is_array() || rows.empty()) return JobOutcome::failed(std::string(gone));
  return std::nullopt;
}

JobOutcome confirm_named_after_entry(const JobContext& ctx, const JobRow& job, const std::optional<PostedFor>& row) {
  if (row) {
    // The sentence is built here, before the callee locks the store, because back may take that
    // same lock to read the row's name. It is also built only after posting, so it tells the name
    // held at that time. The temporary string outlives the call that views it.
    if (auto ended = name_row_posted_for_again(ctx, job, row->table, row->id, row->back ? row->back() : std::string(),
                                               row->gone_after)) {
      return *ended;
    }
  }
  // Reached only when the row's step did not end the job; a rerun repeats both steps from the
  // start.
  if (auto ended = name_posted_accounts_again(ctx, job)) return *ended;
  return JobOutcome::done();
}

}  // namespace

// The order carries the guarantee. Touching the row and accounts first means a delete based on
// their older version is refused, and one already gone stops the job with nothing posted. Naming
// them again afterwards covers a delete that slipped in between. The post callback should report
// Done only when the entry stands, since that alone starts the last step.
JobOutcome post_resting_on_named(const JobContext& ctx, const JobRow& job, const std::optional<PostedFor>& row,
                                 const std::function<JobOutcome()>& post) {
  if (row) {
    if (auto ended = name_row_posted_for(ctx, row->table, row->id, row->gone)) return *ended;
  }
  if (auto ended = name_posted_accounts(ctx, job.payload)) return *ended;
  JobOutcome posted = post();
  // Any other outcome goes back as it is: without a confirmed entry there is nothing for the rows
  // to be brought back for.
  if (posted.kind != JobOutcome::Kind::Done) return posted;
  return confirm_named_after_entry(ctx, job, row);
}

// For an entry already in the cloud. The checks before posting are left out on purpose: failing
// over a missing row would be wrong now that the entry stands, so the row is brought back or
// reported instead. The finish callback runs first, and unless it is Done the naming waits for a
// later run.
JobOutcome confirm_found_posted(const JobContext& ctx, const JobRow& job, const std::optional<PostedFor>& row,
                                const std::function<JobOutcome()>& finish) {
  JobOutcome finished = finish();
  if (finished.kind != JobOutcome::Kind::Done) return finished;
  return confirm_named_after_entry(ctx, job, row);
}

}  // namespace pos::jobs
