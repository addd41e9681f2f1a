/*
 * Turns the cloud's payment rows into what the review commands answer or write back.
 * slip_target_kind picks the link column and permission area, then read_slip_row and
 * write_slip_to_review carry each waiting payment from row to answer. review_metadata serves a
 * plan payment's review, and plans_waiting sums the waiting payments by plan. Nothing here calls
 * the cloud or keeps state between calls.
 */
#include "app/paylinks/slip_review.hpp"

#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"

namespace pos {
namespace {

// Empty text counts as absent, which lets the fallbacks in read_slip_row take over from a blank
// column.
std::optional<std::string> slip_text(const Json& row, std::string_view key) {
  auto t = json_string(row, key);
  if (t && !t->empty()) return t;
  return std::nullopt;
}

}  // namespace

Gate<SlipTarget> slip_target_kind(std::string_view kind) {
  if (kind == "invoice") return SlipTarget{"invoice_id", PermissionArea::Invoices};
  if (kind == "order") return SlipTarget{"order_id", PermissionArea::Orders};
  if (kind == "plan") return SlipTarget{"installment_plan_id", PermissionArea::Installments};
  return std::unexpected("Slips are for invoices, orders and plans, not " + std::string(kind) + ".");
}

SlipToReview read_slip_row(const Json& row) {
  SlipToReview s;
  // Such a row still becomes an entry, with id "" and amount 0, because cmd_slips_to_review lists
  // every row it gets.
  if (!row.is_object()) return s;
  s.id = json_string(row, "id").value_or("");
  s.amount = json_f64(row, "amount").value_or(0);
  s.currency = slip_text(row, "currency");
  s.method = slip_text(row, "payment_method");
  s.payer_name = slip_text(row, "payer_name");
  s.payer_email = slip_text(row, "payer_email");
  s.payer_phone = slip_text(row, "payer_phone");
  s.slip_url = slip_text(row, "payment_slip_url");
  if (!s.slip_url) {
    const auto meta = row.find("metadata");
    if (meta != row.end() && meta->is_object()) s.slip_url = json_string(*meta, "receiptUrl");
  }
  s.reference = slip_text(row, "payment_reference");
  if (!s.reference) s.reference = slip_text(row, "reference");
  s.created_at = slip_text(row, "created_at");
  return s;
}

OrderedJson write_slip_to_review(const SlipToReview& s) {
  OrderedJson o = OrderedJson::object();
  o["id"] = s.id;
  o["amount"] = s.amount;
  o["currency"] = ordered_text_or_null(s.currency);
  o["method"] = ordered_text_or_null(s.method);
  o["payerName"] = ordered_text_or_null(s.payer_name);
  o["payerEmail"] = ordered_text_or_null(s.payer_email);
  o["payerPhone"] = ordered_text_or_null(s.payer_phone);
  o["slipUrl"] = ordered_text_or_null(s.slip_url);
  o["reference"] = ordered_text_or_null(s.reference);
  o["createdAt"] = ordered_text_or_null(s.created_at);
  return o;
}

Json review_metadata(const Json& payment, bool approve, const std::optional<std::string>& bank_account_id) {
  const auto own = payment.is_object() ? payment.find("metadata") : payment.end();
  // A copy, so the caller's payment stays unchanged and its other keys survive:
  // review_plan_payment sends the result as the row's new metadata.
  Json meta = own != payment.end() && own->is_object() ? *own : Json::object();
  meta["reviewed_by"] = "admin";
  if (approve) {
    // review_plan_payment refuses an approval without an account before calling this, so "" does
    // not arise on that path.
    meta["bankAccountId"] = bank_account_id.value_or("");
  } else {
    meta["rejected"] = true;
  }
  return meta;
}

OrderedJson plans_waiting(const Json& answer) {
  struct Waiting {
    std::uint64_t count = 0;
    double amount = 0;
  };
  std::unordered_map<std::string, Waiting> by_plan;
  std::vector<std::string> order;  // first appearance, so the answer reads the same on each call
  if (answer.is_array()) {
    for (const Json& e : answer) {
      if (!e.is_object()) continue;
      const auto link = e.find("cloud_payment_links");
      if (link == e.end() || !link->is_object()) continue;
      const auto plan = json_str(*link, "installment_plan_id");
      if (!plan) continue;
      // try_emplace leaves an existing entry alone, so only a plan's first payment adds to the
      // order. Payments of 50 for A, 20 for B and one without a number for A give A count 2,
      // amount 50, then B count 1, amount 20.
      auto [it, fresh] = by_plan.try_emplace(std::string(*plan));
      if (fresh) order.push_back(it->first);
      ++it->second.count;
      it->second.amount += json_f64(e, "amount").value_or(0);
    }
  }
  OrderedJson out = OrderedJson::object();
  for (const auto& plan : order) {
    OrderedJson entry = OrderedJson::object();
    entry["count"] = by_plan[plan].count;
    entry["amount"] = by_plan[plan].amount;
    out[plan] = std::move(entry);
  }
  return out;
}

}  // namespace pos
