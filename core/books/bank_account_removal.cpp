#include "core/books/bank_account_removal.hpp"

#include <algorithm>
#include <array>

#include "core/json/row_read.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/registry.hpp"
#include "core/store/rows.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

constexpr std::string_view kSalePaidIntoAccount =
    "business_id = ?1 AND EXISTS (SELECT 1 FROM json_each(json_extract(data, '$.payments')) "
    "WHERE json_extract(value, '$.account_id') = ?2)";
// The same, first passing over sales whose text does not hold the id at all, so that most sales
// are never parsed. Only for ids that a stored JSON text cannot write in another form.
constexpr std::string_view kSaleTextHoldsAccount =
    "business_id = ?1 AND instr(data, ?2) > 0 AND EXISTS (SELECT 1 FROM json_each(json_extract(data, '$.payments')) "
    "WHERE json_extract(value, '$.account_id') = ?2)";
constexpr std::string_view kPaymentNamesAccount = "business_id = ?1 AND json_extract(data, '$.bank_account_id') = ?2";

// The payment tables a removal looks at; a count adds the supplier and landed-cost payments.
constexpr std::array<std::string_view, 4> kRemovalPaymentTables = {
    "cloud_invoice_payments", "cloud_supplier_bill_payments", "cloud_expense_payments", "cloud_customer_payments"};
constexpr std::array<std::string_view, 2> kOtherPaymentTables = {"cloud_supplier_payments", "po_landed_cost_payments"};

// The payments of `tables` that name the account; a failed count ends it, so a short total is
// never taken for the right one.
template <std::size_t N>
StoreResult<std::int64_t> account_payment_count(Connection& c, const std::string& business_id, const std::string& id,
                                                 const std::array<std::string_view, N>& tables) {
  std::int64_t total = 0;
  for (std::string_view table : tables) {
    // A payment table this computer does not keep holds no payment here.
    if (!find_mirror_table(table)) continue;
    auto n = count_rows(c, table, kPaymentNamesAccount, {business_id, id});
    if (!n) return n;
    total += *n;
  }
  return total;
}

// Letters, digits, "-" and "_" are written as themselves in every stored JSON text (our own and
// the cloud's), so a sale whose text lacks the id cannot name it.
bool plain_account_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char ch) { return ascii_alnum(ch) || ch == '-' || ch == '_'; });
}

StoreResult<std::int64_t> sales_into_account(Connection& c, const std::string& business_id, const std::string& id) {
  return count_rows(c, "cloud_transactions", plain_account_id(id) ? kSaleTextHoldsAccount : kSalePaidIntoAccount,
                    {business_id, id});
}

}  // namespace

StoreResult<std::int64_t> bank_account_payment_count(Connection& c, const std::string& business_id,
                                                     const std::string& id) {
  auto payments = account_payment_count(c, business_id, id, kRemovalPaymentTables);
  if (!payments) return payments;
  auto others = account_payment_count(c, business_id, id, kOtherPaymentTables);
  if (!others) return others;
  auto sales = sales_into_account(c, business_id, id);
  if (!sales) return sales;
  return *payments + *others + *sales;
}

StoreResult<bool> delete_bank_account_row(Tx& c, const ChangeContext& ctx, const std::string& business_id,
                                          const std::string& id) {
  auto stored = get_row(c, "cloud_bank_accounts", id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return false;
  if (json_str(**stored, "business_id") != std::optional<std::string_view>(business_id)) {
    return std::unexpected(store_error("That bank account is not here."));
  }
  auto sales = sales_into_account(c, business_id, id);
  if (!sales) return std::unexpected(std::move(sales.error()));
  auto payments = account_payment_count(c, business_id, id, kRemovalPaymentTables);
  if (!payments) return std::unexpected(std::move(payments.error()));
  if (*sales > 0 || *payments > 0) {
    return std::unexpected(store_error(
        "Payments have gone into this account, so it stays on record. Switch it off at checkout instead."));
  }
  // On the version read: a sale or payment into it that another till sent first moves it
  // (RowReference), and the removal is refused and undone.
  if (auto gone = delete_row(c, ctx, "cloud_bank_accounts", id, DeleteWay::on_version(kBankAccountDeletedElsewhere),
                             "Bank account removed");
      !gone) {
    return std::unexpected(std::move(gone.error()));
  }
  return true;
}

}  // namespace pos
