#include "core/books/expense_payments.hpp"

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/jobs.hpp"
#include "core/store/rows.hpp"

namespace pos {
namespace {

// The ledger account the expense is posted to: its category's code, else general expenses.
StoreResult<std::string> expense_account_code(Connection& c, const Json& expense) {
  const auto category_id = json_str(expense, "category_id");
  if (!category_id) return std::string("5900");
  auto category = get_row(c, "cloud_expense_categories", *category_id);
  if (!category) return std::unexpected(std::move(category.error()));
  if (*category) {
    if (auto code = json_string(**category, "account_code")) return *code;
  }
  return std::string("5900");
}

}  // namespace

StoreResult<Json> save_expense_payment(Connection& c, const ChangeContext& group, const Json& expense,
                                       const ExpensePayment& payment) {
  const std::string business(json_str(expense, "business_id").value_or(""));
  Json row = Json::object();
  row["business_id"] = business;
  row["expense_id"] = payment.expense_id;
  row["amount"] = finite_or_null(payment.amount);
  row["payment_date"] = payment.payment_date;
  row["payment_method"] = payment.method;
  row["bank_account_id"] = text_or_null(payment.bank_account_id);
  row["reference"] = text_or_null(payment.reference);
  row["notes"] = text_or_null(payment.notes);
  row["created_by"] = text_or_null(group.user_id);
  row["supplier_payment_id"] = text_or_null(payment.supplier_payment_id);
  auto stored = insert_row(c, group, "cloud_expense_payments", std::move(row));
  if (!stored) return std::unexpected(std::move(stored.error()));
  const std::string payment_id(json_str(*stored, "id").value_or(""));

  auto account = expense_account_code(c, expense);
  if (!account) return std::unexpected(std::move(account.error()));
  Json payload = Json::object();
  payload["businessId"] = business;
  payload["paymentId"] = payment_id;
  payload["expenseId"] = payment.expense_id;
  payload["total"] = finite_or_null(json_f64(expense, "total").value_or(0));
  payload["subtotal"] = finite_or_null(json_f64(expense, "subtotal").value_or(0));
  payload["tax"] = finite_or_null(json_f64(expense, "tax_amount").value_or(0));
  payload["accountCode"] = *account;
  payload["amount"] = finite_or_null(payment.amount);
  payload["method"] = payment.method;
  payload["date"] = payment.payment_date;
  payload["alreadyPaid"] = finite_or_null(payment.already_paid);
  auto queued = enqueue_job(c, business, "post_expense_payment", payload,
                            {{"cloud_expense_payments", payment_id}, {"cloud_expenses", payment.expense_id}},
                            "Post an expense payment to the ledger", "post:" + payment_id);
  if (!queued) return std::unexpected(std::move(queued.error()));
  return std::move(*stored);
}

}  // namespace pos
