// Journal entries of payments that were taken back, cancelled by mirror entries (debits and
// credits swapped, dated the business's day the job runs). Entries are never changed or deleted; a source
// id that already has a reversal is passed over, so the job may run any number of times.
#include <algorithm>
#include <chrono>
#include <map>

#include <nlohmann/json.hpp>

#include "cloud/jobs/job_support.hpp"
#include "core/books/business_zone.hpp"
#include "core/store/store.hpp"
#include "core/time/zones.hpp"
#include "core/util/clock.hpp"

namespace pos::jobs {
namespace {

// Empty text stands for a row that is no object, a missing member and a member of another type
// alike, so callers test only for empty.
std::string member_text(const Json& row, std::string_view key) {
  if (!row.is_object()) return {};
  auto it = row.find(std::string(key));
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double member_number(const Json& row, std::string_view key) {
  if (!row.is_object()) return 0;
  auto it = row.find(std::string(key));
  return it != row.end() && it->is_number() ? it->get<double>() : 0.0;
}

// Dated the business's own day: a payment taken back after its midnight but before UTC's belongs
// to the shop's new day in the books, as every other entry the shop makes does.
std::string business_today(Store& store, std::string_view business_id) {
  // The guard stays alive until the return, as the zone lookup reads through it.
  auto guard = read_db(store);
  return today_in_business_zone(*guard, business_id);
}

// For each entry found: check for a reversal, read its lines, turn account ids into codes, post
// the mirror. Entries are handled one at a time, so a run that stops halfway leaves whole
// reversals behind, which the next run recognises and passes over.
JobOutcome reverse_payment_postings(const JobContext& ctx, const JobRow& job) {
  const Json& p = job.payload;
  const std::string business_id = payload_str(p, "businessId");
  std::vector<std::string> ids;
  // A missing or non-array list leaves `ids` empty, and members that are not text are dropped.
  if (auto list = payload_value(p, "paymentIds", nullptr); list.is_array()) {
    for (const auto& v : list) {
      if (v.is_string()) ids.push_back(v.get<std::string>());
    }
  }
  if (ids.empty()) return JobOutcome::done();

  std::sort(ids.begin(), ids.end());
  // `get_all` wants distinct ids, and `std::unique` drops only neighbouring repeats, so the sort
  // has to come first: b, a, b becomes a, b, b and then a, b.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  auto sources = get_all(
      ctx,
      [&](const std::vector<std::string>& some) {
        // Reversals carry the same source id as the entry they cancel; the source type filter
        // keeps them out, so a reversal is never itself reversed.
        return RestQuery::table("cloud_journal_entries")
            .select("id,reference,source_id")
            .eq("business_id", business_id)
            .in("source_type", {"expense", "expense_payment"})
            .in("source_id", some);
      },
      ids);
  if (auto* o = std::get_if<JobOutcome>(&sources)) return *o;
  const Json& entries = std::get<Json>(sources);
  if (!entries.is_array()) return JobOutcome::done();
  // Read once before the loop, so mirrors posted by one run share a date even when it crosses
  // midnight.
  const std::string today = business_today(ctx.store, business_id);

  for (const auto& entry : entries) {
    const std::string id = member_text(entry, "id");
    std::string source_id = member_text(entry, "source_id");
    std::string reference = member_text(entry, "reference");
    // Keeps the description and the "REV-" reference pointing at something when the entry has no
    // reference.
    if (reference.empty()) reference = id;

    // Asked right before each post and not once for the whole list, so it also sees what this run
    // has posted so far.
    auto reversed = get(ctx, RestQuery::table("cloud_journal_entries")
                                 .select("id")
                                 .eq("business_id", business_id)
                                 .eq("source_type", "reversal")
                                 .eq("source_id", source_id)
                                 .limit(1));
    if (auto* o = std::get_if<JobOutcome>(&reversed)) return *o;
    if (const Json& a = std::get<Json>(reversed); a.is_array() && !a.empty()) continue;

    // Every line of the entry, past the cloud's row cap: a reversal short of one is out of balance.
    auto fetched = get_all(ctx, [&](const std::vector<std::string>&) {
      // No ids are passed to this read, so the argument is unused and the entry's id is the
      // filter.
      return RestQuery::table("cloud_journal_lines")
          .select("id,account_id,debit,credit,description")
          .eq("journal_entry_id", id);
    });
    if (auto* o = std::get_if<JobOutcome>(&fetched)) return *o;
    const Json& lines = std::get<Json>(fetched);
    // An entry without lines has nothing to mirror; the loop goes on to the others.
    if (!lines.is_array() || lines.empty()) continue;

    // Lines hold account ids while the posting procedure takes account codes, so the distinct ids
    // are gathered here and looked up together.
    std::vector<std::string> account_ids;
    for (const auto& l : lines) {
      if (l.is_object() && l.contains("account_id") && l["account_id"].is_string()) {
        account_ids.push_back(l["account_id"].get<std::string>());
      }
    }
    std::sort(account_ids.begin(), account_ids.end());
    account_ids.erase(std::unique(account_ids.begin(), account_ids.end()), account_ids.end());
    auto accounts = get_all(
        ctx,
        [](const std::vector<std::string>& some) {
          return RestQuery::table("cloud_chart_of_accounts").select("id,account_code").in("id", some);
        },
        account_ids);
    if (auto* o = std::get_if<JobOutcome>(&accounts)) return *o;
    std::map<std::string, std::string> code_of;
    if (const Json& rows = std::get<Json>(accounts); rows.is_array()) {
      for (const auto& row : rows) {
        if (!row.is_object() || !row.contains("id") || !row["id"].is_string() || !row.contains("account_code") ||
            !row["account_code"].is_string()) {
          continue;
        }
        code_of[row["id"].get<std::string>()] = row["account_code"].get<std::string>();
      }
    }

    Json mirror = Json::array();
    for (const auto& l : lines) {
      auto code = code_of.find(member_text(l, "account_id"));
      // A line whose account has no known code goes to 5900 instead of being dropped, since the
      // mirror balances only with every line in it.
      mirror.push_back(Json{{"account_code", code == code_of.end() ? std::string("5900") : code->second},
                            {"debit", member_number(l, "credit")},
                            {"credit", member_number(l, "debit")},
                            {"description", "Reversal: " + member_text(l, "description")}});
    }
    // The "reversal" type and the source id stored here are what the check at the top of the loop
    // looks for; they must stay in step for repeated runs to post nothing new.
    auto posted = post(ctx, RestQuery::rpc("create_auto_journal_entry"),
                       Json{{"p_business_id", business_id},
                            {"p_entry_date", today},
                            {"p_description", "Reversal of " + reference},
                            {"p_source_type", "reversal"},
                            {"p_source_id", source_id.empty() ? id : source_id},
                            {"p_reference", "REV-" + reference},
                            {"p_lines", std::move(mirror)}});
    // Ends the run at the first post that does not succeed; the entries after it are left for a
    // later run.
    if (auto* o = std::get_if<JobOutcome>(&posted)) return *o;
  }
  return JobOutcome::done();
}

}  // namespace

void register_reversal_job() { register_job_handler("reverse_payment_postings", reverse_payment_postings); }

}  // namespace pos::jobs
