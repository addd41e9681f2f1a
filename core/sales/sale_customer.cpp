/*
 * Puts a customer on a sale in the order read, check, write, guard. Both rows are read and checked
 * before the single update, and the sale's earlier updated_at then goes into the push condition.
 * Each failure returns its error at once and nothing is rolled back here, so the caller must do
 * that, above all when the last step fails after the update.
 */
#include "core/sales/sale_customer.hpp"

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/purchasing/purchasing_rows.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/rows.hpp"

namespace pos {

StoreResult<void> set_sale_customer_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                        std::string_view sale_id, std::string_view customer_id) {
  // The sale and the customer must both be the open business's own.
  auto read_sale = get_row(c, "cloud_transactions", sale_id);
  if (!read_sale) return std::unexpected(std::move(read_sale.error()));
  auto sale = own_business_row(std::move(*read_sale), business_id);
  if (!sale) return std::unexpected(store_error("That sale is not here."));
  // An empty id or "walk-in" counts as no customer, so such a sale can still be given one.
  if (auto current = json_str(*sale, "customer_id"); current && !current->empty() && *current != "walk-in") {
    return std::unexpected(store_error(std::string(kSaleCustomerElsewhere)));
  }
  auto read_customer = get_row(c, "cloud_customers", customer_id);
  if (!read_customer) return std::unexpected(std::move(read_customer.error()));
  auto customer = own_business_row(std::move(*read_customer), business_id);
  if (!customer) return std::unexpected(store_error("That customer is not here."));
  auto name = json_string(*customer, "name");
  const std::string number = json_string(*sale, "transaction_number").value_or("the sale");
  // Taken from the copy fetched before the update, since the push condition must name the version
  // this change was based on; null when the row has none.
  const Json version = sale->value("updated_at", Json(nullptr));
  auto updated = update_row(c, ctx, "cloud_transactions", sale_id,
                            Json{{"customer_id", std::string(customer_id)}, {"customer_name", name ? Json(*name) : Json(nullptr)}},
                            "Customer on " + number);
  if (!updated) return std::unexpected(std::move(updated.error()));
  // Two tills putting a customer on one sale between syncs: the later is refused by the cloud's row.
  return push_if_unchanged(c, "cloud_transactions", sale_id, version, kSaleCustomerElsewhere);
}

}  // namespace pos
