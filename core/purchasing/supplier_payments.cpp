#include "core/purchasing/supplier_payments.hpp"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "core/books/expense_payments.hpp"
#include "core/json/row_read.hpp"
#include "core/purchasing/bill_payments.hpp"
#include "core/purchasing/posting_jobs.hpp"
#include "core/purchasing/purchasing_rows.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/time/zones.hpp"
#include "core/util/ids.hpp"
#include "core/util/money.hpp"

namespace pos {
namespace {

bool is_expense_target(const SupplierAllocation& a) { return a.kind == "expense"; }

StoreResult<void> apply_to_bill(Connection& c, const ChangeContext& ctx, const SupplierPaymentInput& input,
                                const SupplierAllocation& target, std::string_view payment_id,
                                std::string_view method, std::string_view date) {
  const std::string business = ctx.business_id.value_or("");
  auto read = get_row(c, "cloud_supplier_bills", target.bill_id);
  if (!read) return std::unexpected(std::move(read.error()));
  auto bill = own_business_row(std::move(*read), business);
  if (!bill) return std::unexpected(missing_payment_bill_error());
  if (json_str(*bill, "supplier_id") != std::optional<std::string_view>(input.supplier_id)) {
    return std::unexpected(store_error("A bill in the payment belongs to another supplier."));
  }
  auto paid_so_far = bill_paid_so_far(c, *bill);
  if (!paid_so_far) return std::unexpected(std::move(paid_so_far.error()));
  const double already_paid = *paid_so_far;
  const double owed = number_or_zero(*bill, "total") - already_paid;
  if (round_money(target.amount) > round_money(owed) + 0.005) {
    return std::unexpected(store_error("Bill " + json_string(*bill, "bill_number").value_or("") + " owes " +
                                       two_decimals(owed) + " but " + two_decimals(target.amount) +
                                       " was applied to it."));
  }
  const double applied = round_money(std::min(target.amount, owed));
  Json row = bill_payment_document({business, target.bill_id, applied, std::string(date), std::string(method),
                                    input.bank_account_id, input.reference, input.user_id});
  row["supplier_payment_id"] = payment_id;
  auto stored = insert_row(c, ctx, "cloud_supplier_bill_payments", std::move(row));
  if (!stored) return std::unexpected(std::move(stored.error()));
  BillPosting posting{std::string(json_str(*stored, "id").value_or("")), applied, std::string(method),
                      std::string(date), already_paid};
  if (auto queued = queue_bill_payment_posting(c, business, *bill, posting); !queued) return queued;
  return bill_payment_status(c, target.bill_id);
}

}  // namespace

const RecordReader<SupplierAllocation>& SupplierAllocation::json_reader() {
  static const auto reader = RecordReader<SupplierAllocation>("Allocation")
                                 .with_default("kind", &SupplierAllocation::kind, std::string("bill"))
                                 .required("billId", &SupplierAllocation::bill_id)
                                 .alias("id")
                                 .required("amount", &SupplierAllocation::amount);
  return reader;
}

const RecordReader<SupplierPaymentInput>& SupplierPaymentInput::json_reader() {
  static const auto reader = RecordReader<SupplierPaymentInput>("SupplierPaymentInput")
                                 .required("supplierId", &SupplierPaymentInput::supplier_id)
                                 .required("method", &SupplierPaymentInput::method)
                                 .required("allocations", &SupplierPaymentInput::allocations)
                                 .optional("currency", &SupplierPaymentInput::currency)
                                 .optional("reference", &SupplierPaymentInput::reference)
                                 .optional("bankAccountId", &SupplierPaymentInput::bank_account_id)
                                 .optional("paidTo", &SupplierPaymentInput::paid_to)
                                 .optional("userId", &SupplierPaymentInput::user_id);
  return reader;
}

StoreResult<Json> save_supplier_payment(Connection& c, std::string_view business_id, const SupplierPaymentInput& input) {
  auto read = get_row(c, "cloud_suppliers", input.supplier_id);
  if (!read) return std::unexpected(std::move(read.error()));
  auto supplier = own_business_row(std::move(*read), business_id);
  if (!supplier) return std::unexpected(store_error("That supplier is not here."));
  const std::string business(json_str(*supplier, "business_id").value_or(""));
  if (input.allocations.empty()) return std::unexpected(store_error("A payment has to be applied to something."));

  // "bill", "Bill" and "invoice" all name a bill, so the duplicate test keys on the target kind.
  std::set<std::string, std::less<>> seen;
  double total = 0;
  for (const auto& a : input.allocations) {
    if (!seen.insert(std::string(is_expense_target(a) ? "expense" : "bill") + ":" + a.bill_id).second) {
      return std::unexpected(store_error("The same document appears twice in one payment."));
    }
    if (!(round_money(a.amount) > 0)) {
      return std::unexpected(store_error("Every allocation needs an amount above nothing."));
    }
    total += round_money(a.amount);
  }
  total = round_money(total);
  const std::string method = payment_method_name(input.method);
  const ChangeContext ctx = make_change_context(input.user_id, business);
  const std::string paid_at = now_text();
  const std::string date = today_in_zone(std::nullopt);

  Json row = Json::object();
  row["business_id"] = business;
  row["supplier_id"] = input.supplier_id;
  row["payment_method"] = method;
  row["currency"] = input.currency ? *input.currency : country_currency();
  row["amount"] = finite_or_null(total);
  row["base_currency_amount"] = finite_or_null(total);
  row["bank_account_id"] = text_or_null(input.bank_account_id);
  row["reference"] = text_or_null(input.reference);
  row["paid_to"] = text_or_null(input.paid_to);
  row["paid_at"] = paid_at;
  row["created_by"] = text_or_null(input.user_id);
  const auto name = json_string(*supplier, "name");
  auto stored = insert_row(c, ctx, "cloud_supplier_payments", std::move(row), "Payment to " + name.value_or("supplier"));
  if (!stored) return stored;
  const std::string payment_id(json_str(*stored, "id").value_or(""));

  for (const auto& a : input.allocations) {
    StoreResult<void> applied;
    if (is_expense_target(a)) {
      applied = expense_payment_status(c, ctx, a.bill_id, a.amount, method, date, input.bank_account_id,
                                       input.reference, payment_id);
    } else {
      applied = apply_to_bill(c, ctx, input, a, payment_id, method, date);
    }
    if (!applied) return std::unexpected(std::move(applied.error()));
  }
  return stored;
}

}  // namespace pos
