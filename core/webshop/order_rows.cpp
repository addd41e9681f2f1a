/*
 * Reads single members out of stored JSON rows, taking a missing or wrongly typed one as absent;
 * only the order lookup goes to the store and can fail.
 */
#include "core/webshop/order_rows.hpp"

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"

namespace pos {

std::optional<std::string> or_order_customer_name(std::optional<std::string> given, const Json& order) {
  if (given) return given;
  return json_string(order, "customer_name");
}

std::optional<std::string> or_order_customer_phone(std::optional<std::string> given, const Json& order) {
  if (given) return given;
  return json_string(order, "customer_phone");
}

bool is_confirmed_order(const Json& order) {
  if (json_str(order, "status") == std::optional<std::string_view>("confirmed")) return true;
  // Any text counts here, even an empty one, so an order whose status has moved on still reads as
  // confirmed.
  return json_str(order, "confirmed_at").has_value();
}

double tax_rate_of_row(Json tax) { return json_f64(tax, "rate").value_or(0); }

std::optional<std::string_view> row_id_str(const Json& row) { return json_str(row, "id"); }

StoreError product_not_on_till_error() { return store_error("That product is not on this till."); }

StoreResult<Json> business_webshop_order(Connection& c, std::string_view business_id, std::string_view order_id) {
  auto found = get_row(c, "cloud_webshop_orders", order_id);
  if (!found) return std::unexpected(found.error());
  // The missing-row test comes first because the business check dereferences the row. A row
  // without a text `business_id` equals no business and is refused too.
  if (!*found || json_str(**found, "business_id") != business_id) {
    return std::unexpected(store_error("That order is not here."));
  }
  return std::move(**found);
}

}  // namespace pos
