/*
 * Turns tenders and fee lines into the JSON arrays a sale row stores; record_sale puts them under
 * payments and fee_lines. The payment builder alone takes the connection, because each of its
 * entries passes through payment_verification_state before it is appended. Optional values go
 * through the opt helpers.
 */
#include "core/sales/payment_entries.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/sales/line_pricing.hpp"
#include "core/till/payment_verification.hpp"
#include "core/util/ids.hpp"
#include "core/util/text.hpp"

namespace pos {

namespace {
// An empty optional becomes JSON null, so the key is still present in the entry.
Json opt(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }
Json opt(const std::optional<double>& v) { return v ? finite_or_null(*v) : Json(nullptr); }
}  // namespace

Json sale_payment_rows(Connection& c, std::string_view business_id, std::span<const Tender> tenders,
                       std::string_view paid_at) {
  Json out = Json::array();
  for (const Tender& t : tenders) {
    Json entry = Json::object();
    entry["method"] = t.kind;
    entry["label"] = t.label;
    entry["amount"] = finite_or_null(t.amount);
    entry["reference"] = opt(t.reference);
    entry["account_id"] = opt(t.account_id);
    entry["currency"] = opt(t.currency);
    entry["exchange_rate"] = opt(t.exchange_rate);
    entry["source_amount"] = opt(t.source_amount);
    entry["receipt_url"] = nullptr;
    entry["paid_at"] = std::string(paid_at);
    // The entry is moved in and the returned one is stored, so fields must be set before this
    // call.
    out.push_back(payment_verification_state(c, business_id, std::move(entry)));
  }
  return out;
}

Json refund_payment_rows(std::span<const Tender> tenders, std::string_view paid_at) {
  Json out = Json::array();
  for (const Tender& t : tenders) {
    Json entry = Json::object();
    entry["method"] = t.kind;
    entry["label"] = t.label;
    // Subtracting from 0.0 turns 25 into -25 but keeps a zero refund at 0, where negation would
    // give -0.
    entry["amount"] = finite_or_null(0.0 - t.amount);
    entry["reference"] = opt(t.reference);
    entry["account_id"] = opt(t.account_id);
    entry["paid_at"] = std::string(paid_at);
    out.push_back(std::move(entry));
  }
  return out;
}

Json sale_fee_entries(std::span<const FeeLine> fees) {
  Json out = Json::array();
  for (const FeeLine& fee : fees) {
    Json entry = Json::object();
    entry["id"] = fee.id ? *fee.id : new_id_text();
    entry["description"] = std::string(trim_ws(fee.description));
    entry["amount"] = finite_or_null(fee.amount);
    // Both sides are raised to 0 first: amount 10 with tax 12 keeps 10, while amount -5 gives 0
    // and so no tax keys.
    const double tax = round_money(std::min(std::max(fee.amount, 0.0), std::max(fee.tax, 0.0)));
    if (tax > 0) {
      entry["tax"] = tax;
      entry["taxRate"] = opt(fee.tax_rate);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace pos
