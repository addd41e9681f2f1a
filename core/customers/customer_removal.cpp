#include "core/customers/customer_removal.hpp"

#include <array>
#include <cmath>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/rows.hpp"

namespace pos {
namespace {

constexpr std::string_view kCustomerNotHere = "That customer is not here.";
constexpr std::string_view kOfCustomer = "business_id = ?1 AND json_extract(data, '$.customer_id') = ?2";

struct CustomerHolder {
  std::string_view table, words;
};

// In the order they are checked: the first that names the customer is the one the refusal names.
constexpr std::array<CustomerHolder, 6> kCustomerHolders{{
    {"cloud_transactions", "sales"},
    {"cloud_invoices", "invoices or quotes"},
    {"cloud_webshop_orders", "orders"},
    {"cloud_installment_plans", "installment plans"},
    {"cloud_customer_payments", "payments"},
    {"cloud_loyalty_transactions", "loyalty points"},
}};

// More than half a cent either way; an absent or non-numeric figure is 0.
bool unsettled(const Json& customer, std::string_view key) {
  return std::abs(json_f64(customer, key).value_or(0)) > 0.005;
}

}  // namespace

StoreResult<void> customer_delete_check(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                        std::string_view customer_id) {
  auto row = get_row(c, "cloud_customers", customer_id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row || json_str(**row, "business_id") != business_id) return std::unexpected(store_error(kCustomerNotHere));
  const Json& customer = **row;
  const std::string name(json_str(customer, "name").value_or("This customer"));
  // Every row counts, a cancelled sale or a deleted document too: each still names the customer.
  const std::vector<std::string> params{std::string(business_id), std::string(customer_id)};
  for (const auto& holder : kCustomerHolders) {
    auto n = count_rows(c, holder.table, kOfCustomer, params);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n > 0) {
      return std::unexpected(store_error(fmt::format(
          "{} has {} on record, so they can't be deleted. Their records still point at them.", name, holder.words)));
    }
  }
  if (unsettled(customer, "outstanding_balance") || unsettled(customer, "wallet_balance")) {
    return std::unexpected(store_error(fmt::format("{} has a balance on their account, so they can't be deleted.", name)));
  }
  return delete_row(c, ctx, "cloud_customers", customer_id, DeleteWay::on_version(kCustomerDeletedElsewhere),
                    fmt::format("Customer {} deleted", name));
}

}  // namespace pos
