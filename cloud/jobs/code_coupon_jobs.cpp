// Document codes issued by the cloud and kept locally, and coupon redemptions of till sales.
#include <cmath>

#include <nlohmann/json.hpp>

#include "cloud/client/cloud_error.hpp"
#include "cloud/jobs/job_support.hpp"
#include "core/store/jobs.hpp"

namespace pos::jobs {
namespace {

// The cloud keeps no code to look for, and nothing says it gives the same code again: a call whose
// outcome is unknown is left for a person, never sent again blindly.
JobOutcome issue_code(const JobContext& ctx, const JobRow& job) {
  auto r = post_once(ctx, RestQuery::rpc("issue_document_code"),
                     Json{{"p_kind", payload_str(job.payload, "kind")}, {"p_ref_id", payload_str(job.payload, "refId")}},
                     kCloudNotConfirmed);
  if (auto* o = std::get_if<JobOutcome>(&r)) return *o;
  const Json& answer = std::get<Json>(r);
  if (!answer.is_string() || answer.get<std::string>().empty()) {
    return JobOutcome::failed("no code came back: " + dump_json(answer));
  }
  auto g = lock_db(ctx.store);
  auto stored = store_doc_code(*g, payload_str(job.payload, "kind"), payload_str(job.payload, "refId"),
                               answer.get<std::string>());
  if (!stored) return JobOutcome::retry(stored.error().text);
  return JobOutcome::done();
}

std::string lower_copy(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A LIKE pattern that matches `text` and nothing else: its "%", "_" and "\" escaped.
std::string literal_pattern(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

Json payload_text_or_null(const Json& payload, std::string_view key, bool lower = false) {
  std::string v = payload_str(payload, key);
  if (v.empty()) return nullptr;
  return lower ? lower_copy(std::move(v)) : v;
}

JobOutcome redeem_coupon(const JobContext& ctx, const JobRow& job) {
  const Json& p = job.payload;
  const std::string business_id = payload_str(p, "businessId");
  const std::string transaction_id = payload_str(p, "transactionId");

  auto seen = get(ctx, RestQuery::table("cloud_coupon_redemptions").select("id").eq("order_id", transaction_id).limit(1));
  if (auto* o = std::get_if<JobOutcome>(&seen)) return *o;
  if (const Json& a = std::get<Json>(seen); a.is_array() && !a.empty()) return JobOutcome::done();

  // Codes match whatever their letters' case, but literally: the cashier's "%" or "_" is no
  // wildcard, and rows the cloud still takes for a pattern ("*") are checked here once more.
  const std::string code = payload_str(p, "code");
  // Every row the pattern finds, past the cloud's row cap: the equal code may come after the others.
  auto found = get_all(ctx, [&](const std::vector<std::string>&) {
    return RestQuery::table("cloud_coupons")
        .select("id,code")
        .eq("business_id", business_id)
        .ilike("code", literal_pattern(code));
  });
  if (auto* o = std::get_if<JobOutcome>(&found)) return *o;
  std::optional<std::string> coupon_id;
  if (const Json& rows = std::get<Json>(found); rows.is_array()) {
    for (const auto& row : rows) {
      if (!row.is_object()) continue;
      auto id = row.find("id");
      auto c = row.find("code");
      if (id == row.end() || !id->is_string() || c == row.end() || !c->is_string()) continue;
      if (lower_copy(c->get<std::string>()) != lower_copy(code)) continue;
      coupon_id = id->get<std::string>();
      break;
    }
  }
  if (!coupon_id) return JobOutcome::failed("the coupon " + code + " is no longer there");

  const double amount = payload_number(p, "amount");
  const Json discount = std::isfinite(amount) ? Json(amount) : Json(nullptr);
  auto r = post(ctx, RestQuery::rpc("redeem_coupon"),
                Json{{"_business_id", business_id},
                     {"_coupon_id", *coupon_id},
                     {"_order_id", transaction_id},
                     {"_customer_id", payload_text_or_null(p, "customerId")},
                     {"_customer_email", payload_text_or_null(p, "customerEmail", true)},
                     {"_customer_phone", payload_text_or_null(p, "customerPhone")},
                     {"_currency", payload_text_or_null(p, "currency")},
                     {"_discount_amount", discount},
                     {"_base_currency_discount", discount},
                     {"_channel", "pos"}});
  if (auto* o = std::get_if<JobOutcome>(&r)) return *o;
  return JobOutcome::done();
}

}  // namespace

void register_code_and_coupon_jobs() {
  register_job_handler("issue_code", issue_code);
  register_job_handler("redeem_coupon", redeem_coupon);
}

}  // namespace pos::jobs
