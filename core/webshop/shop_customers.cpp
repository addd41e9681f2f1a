/*
 * Compares members of raw order and customer rows to decide who a row stands for. Nothing here
 * reads the store: callers pass rows already fetched, and the answers depend on those rows alone.
 */
#include "core/webshop/shop_customers.hpp"

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/util/text_case.hpp"

namespace pos {

std::optional<Json> active_business_customer(std::optional<Json> customer, std::string_view business_id) {
  // A row without a text `business_id` yields none, which never equals the given id, so it is
  // refused too.
  if (!customer || json_str(*customer, "business_id") != std::optional<std::string_view>(business_id)) {
    return std::nullopt;
  }
  if (const auto d = customer->find("is_deleted"); d != customer->end() && d->is_boolean() && d->get<bool>()) {
    return std::nullopt;
  }
  return customer;
}

bool is_other_customer(std::string_view customer_id, Json customer) {
  return json_str(customer, "id") != std::optional<std::string_view>(customer_id);
}

std::string email_local_part(std::string_view email) { return std::string(email.substr(0, email.find('@'))); }

bool order_customer_match(const Json& order, const Json& customer) {
  const auto order_customer = json_str(order, "customer_id");
  // The presence test comes first because two missing ids would compare equal.
  if (order_customer && order_customer == json_str(customer, "id")) return true;
  const auto order_email = json_str(order, "customer_email");
  const auto email = json_str(customer, "email");
  return order_email && email && !email->empty() && ascii_iequal(*order_email, *email);
}

StoreError session_ended_error() { return store_error("Your session has ended. Sign in again."); }

}  // namespace pos
