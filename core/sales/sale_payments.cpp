#include "core/sales/sale_payments.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/customers/customer_figures.hpp"
#include "core/json/row_read.hpp"
#include "core/sales/customer_accounts.hpp"
#include "core/sales/line_pricing.hpp"
#include "core/sales/sale_fields.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/till/payment_verification.hpp"
#include "core/till/register_session.hpp"
#include "core/util/ids.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

namespace pos {

const RecordReader<SalePayment>& SalePayment::json_reader() {
  static const auto reader = RecordReader<SalePayment>("SalePayment")
                                 .required("transactionId", &SalePayment::transaction_id)
                                 .required("amount", &SalePayment::amount)
                                 .required("method", &SalePayment::method)
                                 .optional("label", &SalePayment::label)
                                 .optional("reference", &SalePayment::reference)
                                 .optional("accountId", &SalePayment::account_id)
                                 .optional("receiptUrl", &SalePayment::receipt_url)
                                 .optional("byUserId", &SalePayment::by_user_id);
  return reader;
}

namespace {

// Methods that spend the customer's wallet balance, as at the till.
bool spends_wallet(std::string_view method) { return method == "wallet" || method == "store_credit"; }

}  // namespace

StoreResult<Json> record_sale_payment(Tx& c, std::string_view business_id, const SalePayment& payment) {
  // 1-5: the checks, before anything is written.
  auto found = get_row(c, "cloud_transactions", payment.transaction_id);
  if (!found) return std::unexpected(found.error());
  if (!*found || json_str(**found, "business_id") != std::optional<std::string_view>(business_id)) {
    return std::unexpected(store_error("That sale is not here."));
  }
  const Json& sale = **found;
  if (json_str(sale, "status") == std::optional<std::string_view>("cancelled")) {
    return std::unexpected(store_error("A voided sale takes no payments."));
  }
  const double balance = round_money(json_f64(sale, "balance_due").value_or(0));
  if (balance <= 0.005) return std::unexpected(store_error("Nothing is owed on this sale."));
  const double amount = payment.amount;
  // Written so that an amount that is not a number is refused too.
  if (!(amount > 0)) return std::unexpected(store_error("The amount must be more than zero."));
  if (amount > balance + 0.005) {
    return std::unexpected(store_error("Only " + fmt::format("{:.2f}", balance) + " is owed on this sale."));
  }

  // Wallet, points, gift cards and the account are held in the business currency, as at the till.
  if (kept_in_business_currency(payment.method)) {
    auto business = get_row(c, "businesses", business_id);
    if (!business) return std::unexpected(business.error());
    const std::string business_currency = business_currency_of(*business ? **business : Json::object());
    const auto sale_currency = json_str(sale, "currency");
    if (sale_currency && !ascii_iequal(*sale_currency, business_currency)) {
      return std::unexpected(kept_in_business_currency_error(
          payment.label ? *payment.label : method_label(payment.method), business_currency));
    }
  }

  // The balance is already the customer's debt; "paying" it on account would clear the sale and
  // the debt with no money taken.
  if (payment.method == "credit") {
    return std::unexpected(store_error(
        "The sale is already on the customer's account; take the payment in cash, by card or by transfer."));
  }

  // A wallet payment must come out of the wallet, and points must come off the customer's
  // points; settling the balance without that would be money from nowhere.
  const std::optional<std::string> customer_id = payment_customer_id(json_string(sale, "customer_id"));
  std::optional<Json> customer;
  if (customer_id) {
    auto row = get_row(c, "cloud_customers", *customer_id);
    if (!row) return std::unexpected(row.error());
    if (*row && json_str(**row, "business_id") == std::optional<std::string_view>(business_id)) customer = std::move(*row);
  }
  const bool wallet = spends_wallet(payment.method);
  if (wallet) {
    if (!customer) return std::unexpected(store_error("A wallet payment needs a customer on the sale."));
    const double held = json_f64(*customer, "wallet_balance").value_or(0);
    if (amount > held + 0.005) {
      return std::unexpected(store_error("The customer's wallet holds " + fmt::format("{:.2f}", held) + "."));
    }
  }
  double points_redeemed = 0;
  if (payment.method == "loyalty") {
    Tender points;
    points.kind = "loyalty";
    points.amount = amount;
    auto charges = check_loyalty_and_wallet(c, business_id, customer, std::span<const Tender>(&points, 1));
    if (!charges) return std::unexpected(std::move(charges.error()));
    points_redeemed = charges->points_redeemed;
  }

  // The drawer the money goes into: this till's session open now, none when none is open.
  auto open_session = current_register_session(c, business_id);
  if (!open_session) return std::unexpected(open_session.error());
  const std::optional<std::string> session_id = *open_session ? take_id(**open_session) : std::nullopt;

  // 6-11: the payment entry and the sale's figures. The payment meets the part of the balance
  // that was never put on the customer's account first; only what goes beyond it comes off the
  // account.
  const ChangeContext group = make_change_context(payment.by_user_id, std::string(business_id));
  const double new_paid = round_money(json_f64(sale, "amount_paid").value_or(0) + amount);
  const double new_balance = round_money(std::max(balance - amount, 0.0));
  const double credit_due = sale_credit_due(sale);
  const double off_account = std::clamp(amount - std::max(balance - credit_due, 0.0), 0.0, credit_due);
  Json payments = Json::array();
  if (const auto it = sale.find("payments"); it != sale.end() && it->is_array()) payments = *it;

  std::optional<std::string> reference;
  if (payment.reference) {
    std::string trimmed(trim_ws(*payment.reference));
    if (!trimmed.empty()) reference = std::move(trimmed);
  }
  Json entry = Json::object();
  entry["method"] = payment.method;
  entry["label"] = payment.label ? *payment.label : method_label(payment.method);
  entry["amount"] = finite_or_null(amount);
  entry["reference"] = text_or_null(reference);
  entry["account_id"] = text_or_null(payment.account_id);
  entry["currency"] = text_or_null(json_string(sale, "currency"));
  entry["exchange_rate"] = nullptr;
  entry["source_amount"] = nullptr;
  entry["receipt_url"] = text_or_null(payment.receipt_url);
  entry["paid_at"] = now_text();
  entry["register_session_id"] = text_or_null(session_id);
  payments.push_back(payment_verification_state(c, business_id, std::move(entry)));

  Json patch = Json::object();
  patch["payments"] = std::move(payments);
  patch["amount_paid"] = finite_or_null(new_paid);
  patch["balance_due"] = finite_or_null(new_balance);
  patch["payment_status"] = new_balance <= 0.005 ? "paid" : "partial";
  if (new_balance <= 0.005) patch["is_credit"] = false;
  patch["credit_due"] = finite_or_null(round_money(std::max(credit_due - off_account, 0.0)));
  // Kept on the sale so that a void gives these points back as well.
  if (points_redeemed > 0) {
    patch["loyalty_points_redeemed"] =
        saturating_int(json_f64(sale, "loyalty_points_redeemed").value_or(0) + points_redeemed);
  }
  const std::string number(json_str(sale, "transaction_number").value_or(""));
  auto updated = update_row(c, group, "cloud_transactions", payment.transaction_id, std::move(patch),
                            "Payment on " + number);
  if (!updated) return std::unexpected(updated.error());
  // The sale's payments are written whole from this till's copy, so the write lands only on that
  // copy: a payment taken on the other till first refuses it, with what it took off the account.
  if (auto r = push_if_unchanged(c, "cloud_transactions", payment.transaction_id, sale.value("updated_at", Json(nullptr)),
                                 kSaleChangedElsewhere);
      !r) {
    return std::unexpected(r.error());
  }

  // 12-13: the points spent (with their ledger row), what the customer owes, and the wallet the
  // payment came out of.
  if (points_redeemed > 0) {
    CustomerPosting posting;
    posting.business_id = std::string(business_id);
    posting.customer_id = *customer_id;
    posting.sale_id = payment.transaction_id;
    posting.sale_number = number;
    posting.points_redeemed = points_redeemed;
    if (auto r = post_customer_sale(c, group, *customer, posting); !r) return std::unexpected(std::move(r.error()));
  }
  if (customer && (off_account > 0 || wallet)) {
    Json customer_patch = Json::object();
    if (off_account > 0) {
      customer_patch["outstanding_balance"] = finite_or_null(
          round_money(std::max(json_f64(*customer, "outstanding_balance").value_or(0) - off_account, 0.0)));
    }
    if (wallet) {
      customer_patch["wallet_balance"] =
          finite_or_null(round_money(json_f64(*customer, "wallet_balance").value_or(0) - amount));
    }
    auto posted = update_customer_figures(c, group, *customer_id, *customer, std::move(customer_patch));
    if (!posted) return std::unexpected(posted.error());
  }
  return std::move(*updated);
}

}  // namespace pos
