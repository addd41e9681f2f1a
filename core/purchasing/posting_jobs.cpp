#include "core/purchasing/posting_jobs.hpp"

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/jobs.hpp"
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

StoreResult<void> queue_posting_reversal(Connection& c, std::string_view business_id,
                                         const std::vector<std::string>& payment_ids, std::string_view reference) {
  std::vector<std::string> left;
  for (const auto& id : payment_ids) {
    // A posting that never ran needs no reversal: taking its job out of the queue is enough.
    auto withdrawn = c.execute("DELETE FROM jobs WHERE dedupe = ?1 AND status IN ('pending', 'failed')",
                               {std::string("post:") + id});
    if (withdrawn && *withdrawn > 0) continue;
    left.push_back(id);
  }
  if (left.empty()) return {};
  std::string key = "reverse:";
  for (std::size_t i = 0; i < left.size(); ++i) key += (i ? "," : "") + left[i];
  Json payload = Json::object();
  payload["businessId"] = business_id;
  payload["paymentIds"] = left;
  payload["reference"] = reference;
  auto queued = enqueue_job(c, business_id, "reverse_payment_postings", payload, {},
                            "Reverse the ledger entries of " + std::string(reference),
                            key);
  if (!queued) return std::unexpected(std::move(queued.error()));
  return {};
}

}  // namespace pos
