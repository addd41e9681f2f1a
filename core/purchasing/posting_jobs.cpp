#include "core/purchasing/posting_jobs.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/books/chart_of_accounts.hpp"
#include "core/json/row_read.hpp"
#include "core/store/jobs.hpp"
#include "core/store/push_conditions.hpp"
#include "core/util/text.hpp"

namespace pos {

std::string bill_account_code(const Json& bill) {
  if (auto code = json_str(bill, "account_code")) {
    const auto trimmed = trim_ws(*code);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  if (json_str(bill, "linked_purchase_order_id") || json_str(bill, "linked_import_shipment_id")) return "1300";
  return "5900";
}

StoreResult<void> queue_bill_payment_posting(Connection& c, std::string_view business_id, const Json& bill,
                                             const BillPosting& posting) {
  const std::string number = json_string(bill, "bill_number").value_or("");
  double rate = 1;
  if (posting.rate_differs) {
    rate = posting.rate;
  } else if (auto stored = json_f64(bill, "exchange_rate"); stored && *stored > 0) {
    rate = *stored;
  }
  Json payload = Json::object();
  payload["businessId"] = business_id;
  payload["paymentId"] = posting.payment_id;
  payload["billNumber"] = number;
  payload["total"] = finite_or_null(number_or_zero(bill, "total"));
  payload["subtotal"] = finite_or_null(number_or_zero(bill, "subtotal"));
  payload["tax"] = finite_or_null(number_or_zero(bill, "tax_amount"));
  payload["exchangeRate"] = finite_or_null(rate);
  payload["bankCharges"] = finite_or_null(posting.bank_charges);
  payload["accountCode"] = bill_account_code(bill);
  auto named = deletable_account_codes(c, business_id, {bill_account_code(bill)});
  if (!named) return std::unexpected(std::move(named.error()));
  if (!named->empty()) payload["namedAccounts"] = *named;
  payload["amount"] = finite_or_null(posting.amount);
  payload["method"] = posting.method;
  payload["date"] = posting.payment_date;
  payload["alreadyPaid"] = finite_or_null(posting.already_paid);
  auto queued = enqueue_job(c, business_id, "post_bill_payment", payload,
                            {JobDependency{"cloud_supplier_bill_payments", posting.payment_id}},
                            "Post payment on " + number + " to the ledger", "post:" + posting.payment_id);
  if (!queued) return std::unexpected(std::move(queued.error()));
  return {};
}

namespace {

// The posting jobs of one payment still in the queue: waiting under its dedupe key, or refused by
// the cloud (a refusal frees the key, and such a job may be sent again from the jobs list).
constexpr std::string_view kPostingJobsOf =
    "(dedupe = ?1 OR (status = 'failed' AND kind IN ('post_expense_payment', 'post_bill_payment') AND "
    "json_valid(payload) AND json_extract(payload, '$.paymentId') = ?2))";

// The posting jobs of one payment still in the queue, and whether one of them was ever handed to
// the job runner (tried, or being sent right now), so that its entry may be in the cloud, or none
// was found (posted already, or never queued). Only a posting never handed over needs no reversal.
struct QueuedPosting {
  std::vector<std::int64_t> jobs;
  bool may_be_posted = false;
};

StoreResult<QueuedPosting> queued_posting(Connection& c, const std::string& id) {
  const SqlParams params{"post:" + id, id};
  auto found = c.query_texts(
      fmt::format("SELECT CAST(id AS TEXT) FROM jobs WHERE {} AND status IN ('pending', 'failed') ORDER BY id",
                  kPostingJobsOf), params);
  if (!found) return std::unexpected(std::move(found.error()));
  auto any = c.query_int(fmt::format("SELECT count(*) FROM jobs WHERE {}", kPostingJobsOf), params);
  if (!any) return std::unexpected(std::move(any.error()));
  auto sent = c.query_int(fmt::format("SELECT count(*) FROM jobs WHERE {} AND (handed_at IS NOT NULL OR attempts > 0 OR "
                                      "status <> 'pending')",
                                      kPostingJobsOf),
                          params);
  if (!sent) return std::unexpected(std::move(sent.error()));
  QueuedPosting out;
  for (const auto& job : *found) out.jobs.push_back(std::stoll(job));
  out.may_be_posted = *any == 0 || *sent > 0;
  return out;
}

}  // namespace

StoreResult<std::string> queue_posting_reversal(Connection& c, std::string_view business_id,
                                                const std::vector<std::string>& payment_ids,
                                                std::string_view reference, std::optional<DeletedOnVersion> deleted) {
  std::vector<std::string> left;
  std::vector<std::int64_t> withdrawn;
  for (const auto& id : payment_ids) {
    auto queued = queued_posting(c, id);
    if (!queued) return std::unexpected(std::move(queued.error()));
    withdrawn.insert(withdrawn.end(), queued->jobs.begin(), queued->jobs.end());
    // A job handed to the runner is withdrawn all the same: if its request is out right now, the
    // reversal queued here is run in a later round, after that request has ended, and the runner
    // never sends it again.
    if (queued->may_be_posted) left.push_back(id);
  }
  // A delete the cloud may still refuse holds the postings back rather than dropping them: undone,
  // its payments stand again and their postings run as they were queued, not lost.
  bool held = false;
  if (deleted && !withdrawn.empty()) {
    auto h = withhold_jobs_with_entry(c, deleted->table, deleted->row_id, withdrawn);
    if (!h) return std::unexpected(std::move(h.error()));
    held = *h;
  }
  if (!held) {
    for (const auto job : withdrawn) {
      if (auto gone = c.execute("DELETE FROM jobs WHERE id = ?1", {job}); !gone) {
        return std::unexpected(std::move(gone.error()));
      }
    }
  }
  if (left.empty()) return std::string();
  std::string key = "reverse:";
  for (std::size_t i = 0; i < left.size(); ++i) key += (i ? "," : "") + left[i];
  Json payload = Json::object();
  payload["businessId"] = business_id;
  payload["paymentIds"] = left;
  payload["reference"] = reference;
  // After a delete, the reversal waits for it to reach the cloud: sent before, a refusal would
  // leave the payments standing with their postings reversed.
  std::vector<JobDependency> waits_for;
  if (deleted) waits_for.push_back({std::string(deleted->table), std::string(deleted->row_id)});
  auto queued = enqueue_job(c, business_id, "reverse_payment_postings", payload, waits_for,
                            "Reverse the ledger entries of " + std::string(reference),
                            key);
  if (!queued) return std::unexpected(std::move(queued.error()));
  // Refused, the delete never happened: what was posted stands, so its reversal is not sent.
  if (deleted) {
    if (auto r = job_falls_with_entry(c, deleted->table, deleted->row_id, key); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  return key;
}

}  // namespace pos
