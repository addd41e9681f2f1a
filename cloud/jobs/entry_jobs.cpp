// Tax payments and manual entries posted to the cloud journal as the accounting commands
// prepared them; each looks for its entry first, so a lost answer never posts it twice.
#include <nlohmann/json.hpp>

#include "cloud/jobs/job_support.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"

namespace pos::jobs {
namespace {

// A tax payment posted for a report another till deleted first.
constexpr std::string_view kTaxReportGone =
    "This tax report was deleted on another till first, so its payment was not posted. Make the report again and "
    "record its payment on it.";

// A tax payment posted for a report another till deleted meanwhile, and this till's copy of it.
constexpr std::string_view kTaxReportBroughtBack =
    "was deleted on another till while its payment was posted here, so it was brought back: the payment posted for "
    "it stands.";
constexpr std::string_view kTaxReportGoneAfter =
    "A tax report was deleted on another till while its payment was posted here, and this till no longer holds it to "
    "bring it back: the payment posted for it stands. Make the report for that quarter again.";

// The tax report a payment is posted for, its name in the sentence said when it is brought back.
std::optional<PostedFor> report_posted_for(const JobContext& ctx, const Json& source_id, std::string_view source_table) {
  if (source_table.empty() || !source_id.is_string()) return std::nullopt;
  const std::string id = source_id.get<std::string>();
  auto back = [&ctx, source_table, id] {
    std::string report = "The tax report";
    auto g = lock_db(ctx.store);
    if (auto held = get_row(*g, source_table, id); held && *held) {
      if (auto name = json_str(**held, "quarter_label"); name && !name->empty()) report += " " + std::string(*name);
    }
    return report + " " + std::string(kTaxReportBroughtBack);
  };
  return PostedFor{source_table, id, kTaxReportGone, back, kTaxReportGoneAfter};
}

JobOutcome post_unless_found(const JobContext& ctx, const JobRow& job, RestQuery lookup, std::string_view source_type,
                             Json source_id, std::string_view source_table = {}) {
  // The entry rests on the row it is posted for: a delete of it on the version read before is
  // refused once this lands, and a row deleted first gets no entry.
  const auto row = report_posted_for(ctx, source_id, source_table);
  auto found = get(ctx, lookup);
  if (auto* o = std::get_if<JobOutcome>(&found)) return *o;
  if (const Json& a = std::get<Json>(found); a.is_array() && !a.empty()) {
    return confirm_found_posted(ctx, job, row, [] { return JobOutcome::done(); });
  }

  const Json& p = job.payload;
  return post_resting_on_named(ctx, job, row, [&]() -> JobOutcome {
    auto r = post(ctx, RestQuery::rpc("create_auto_journal_entry"),
                  Json{{"p_business_id", payload_str(p, "businessId")},
                       {"p_entry_date", payload_str(p, "date")},
                       {"p_description", payload_str(p, "description")},
                       {"p_source_type", std::string(source_type)},
                       {"p_source_id", source_id},
                       {"p_reference", payload_str(p, "reference")},
                       {"p_lines", payload_value(p, "lines", Json::array())}});
    if (auto* o = std::get_if<JobOutcome>(&r)) return *o;
    return JobOutcome::done();
  });
}

JobOutcome post_tax_payment(const JobContext& ctx, const JobRow& job) {
  const std::string filing = payload_str(job.payload, "filingId");
  return post_unless_found(ctx, job,
                           RestQuery::table("cloud_journal_entries")
                               .select("id")
                               .eq("business_id", payload_str(job.payload, "businessId"))
                               .eq("source_type", "tax_payment")
                               .eq("source_id", filing)
                               .limit(1),
                           "tax_payment", filing, "cloud_tax_filings");
}

JobOutcome post_manual_entry(const JobContext& ctx, const JobRow& job) {
  return post_unless_found(ctx, job,
                           RestQuery::table("cloud_journal_entries")
                               .select("id")
                               .eq("business_id", payload_str(job.payload, "businessId"))
                               .eq("source_type", "manual")
                               .eq("reference", payload_str(job.payload, "reference"))
                               .limit(1),
                           "manual", nullptr);
}

}  // namespace

void register_entry_jobs() {
  register_job_handler("post_tax_payment", post_tax_payment);
  register_job_handler("post_manual_entry", post_manual_entry);
}

}  // namespace pos::jobs
