#include "core/customers/account_payments.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/customers/customer_figures.hpp"
#include "core/json/row_read.hpp"
#include "core/country/country_defaults.hpp"
#include "core/sales/customer_accounts.hpp"
#include "core/store/rows.hpp"
#include "core/till/register_session.hpp"
#include "core/util/ids.hpp"
#include "core/util/money.hpp"

namespace pos {

const RecordReader<AccountPaymentInput>& AccountPaymentInput::json_reader() {
  static const auto reader = RecordReader<AccountPaymentInput>("AccountPaymentInput")
                                 .required("customerId", &AccountPaymentInput::customer_id)
                                 .required("amount", &AccountPaymentInput::amount)
                                 .required("method", &AccountPaymentInput::method)
                                 .optional("reference", &AccountPaymentInput::reference)
                                 .optional("bankAccountId", &AccountPaymentInput::bank_account_id)
                                 .optional("notes", &AccountPaymentInput::notes);
  return reader;
}

StoreResult<Json> record_account_payment_row(Tx& c, const ChangeContext& ctx, const AccountPaymentInput& input) {
  auto customer = get_row(c, "cloud_customers", input.customer_id);
  if (!customer) return std::unexpected(customer.error());
  // Another business's customer is as absent as a missing one.
  if (!*customer || !ctx.business_id || json_str(**customer, "business_id") != *ctx.business_id) {
    return std::unexpected(store_error("That customer is not here."));
  }
  const Json& row = **customer;
  const std::string name(json_str(row, "name").value_or(""));
  const auto currency = json_string(row, "currency");
  // Money beyond what is owed would be credited nowhere; the account keeps no credit balance.
  const double owed = std::max(json_f64(row, "outstanding_balance").value_or(0), 0.0);
  if (input.amount > owed + 0.005) {
    return std::unexpected(store_error("The customer owes " + money_text(owed) + "; take at most that on account."));
  }

  auto session = open_session_stamp(c, *ctx.business_id);
  if (!session) return std::unexpected(session.error());
  Json payment = {{"business_id", *ctx.business_id},
                  {"customer_id", input.customer_id},
                  {"amount", input.amount},
                  {"payment_method", input.method},
                  {"reference", text_or_null(input.reference ? input.reference : input.notes)},
                  {"bank_account_id", text_or_null(input.bank_account_id)},
                  {"currency", currency ? *currency : default_currency()},
                  {"base_currency_amount", input.amount},
                  {"received_at", now_text()},
                  {"created_by", text_or_null(ctx.user_id)},
                  {"register_session_id", std::move(*session)}};
  // The sales on account it pays off, oldest first, so that what they still owe (and the ageing of
  // the statement) agrees with the balance; what no sale takes only lowers the balance. They go
  // first: a sale the other till paid first refuses its share, and the payment row after it is
  // undone with it.
  if (auto r = settle_sales_on_account(c, ctx, *ctx.business_id, input.customer_id, input.amount); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (auto r = insert_row(c, ctx, "cloud_customer_payments", std::move(payment), "Payment from " + name); !r) {
    return std::unexpected(r.error());
  }
  const double left = round_money(json_f64(row, "outstanding_balance").value_or(0) - input.amount);
  return update_customer_figures(c, ctx, input.customer_id, row, Json{{"outstanding_balance", left < 0 ? 0.0 : left}},
                                 "Customer " + name);
}

}  // namespace pos
