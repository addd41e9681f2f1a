#pragma once
// Readers of web-shop order, tax and product rows used when an order is changed.
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// `given` when there is one, else the order's text `customer_name` (or `customer_phone`).
std::optional<std::string> or_order_customer_name(std::optional<std::string> given, const Json& order);
std::optional<std::string> or_order_customer_phone(std::optional<std::string> given, const Json& order);

// True when the order's `status` is exactly "confirmed" or it has a text `confirmed_at`.
bool is_confirmed_order(const Json& order);

// The tax's `rate` when it is a number, else 0.
double tax_rate_of_row(Json tax);

// The row's `id` when it is text (a view into the row).
std::optional<std::string_view> row_id_str(const Json& row);

// "That product is not on this till."
StoreError product_not_on_till_error();

// The web-shop order's document when the order is the business's; "That order is not here."
// when there is none, and for another business's order alike.
StoreResult<Json> business_webshop_order(Connection& c, std::string_view business_id, std::string_view order_id);

}  // namespace pos
