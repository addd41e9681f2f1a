/*
 * Holds the sale rules that must be applied alike wherever they are needed: who counts as a named
 * customer, which currency applies, and how much of a sale is still on account. The functions keep
 * no state and write nothing to the store. The business currency falls back from the business row
 * to this computer's country and then to a fixed code, so that chain ends in a text.
 */
#include "core/sales/sale_fields.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/country/country_pack.hpp"
#include "core/json/row_read.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

std::optional<std::string> named_customer(const std::optional<std::string>& id) {
  if (!id || id->empty() || *id == "walk-in") return std::nullopt;
  return id;
}

}  // namespace

std::string default_staff_name() { return "Staff"; }

std::string default_customer_name() { return "Walk-in"; }

std::string default_fulfillment_type() { return "pickup"; }

StoreError err_line_not_on_sale() { return store_error("That line is not on the sale."); }

std::optional<std::string> sale_currency(const std::optional<std::string>& currency, const Json& business) {
  if (currency) return currency;
  return json_string(business, "currency");
}

bool row_currency_is(const Json& row, std::string_view currency) {
  // A row without a text currency gives an empty optional, which equals no text, not even "".
  return json_str(row, "currency") == std::optional<std::string_view>(currency);
}

std::optional<std::string> take_id(Json row) { return json_string(row, "id"); }

Json currency_value_of(const Json& country_entry) {
  const auto currency = json_str(country_entry, "currency");
  if (currency && !currency->empty()) return std::string(*currency);
  return "USD";
}

Json default_currency_value() { return currency_value_of(country_config(device_country())); }

std::optional<std::string> sale_customer_id(const std::optional<std::string>& customer_id) {
  return named_customer(customer_id);
}

std::optional<std::string> payment_customer_id(const std::optional<std::string>& customer_id) {
  return named_customer(customer_id);
}

std::optional<std::string> delivery_only(const std::optional<std::string>& id,
                                         const std::optional<std::string>& fulfillment_type) {
  // An empty optional never equals the text, so a sale with no fulfillment type gets no id.
  if (fulfillment_type == "delivery") return id;
  return std::nullopt;
}

std::string method_label(std::string_view method) {
  std::string spaced(method);
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  return upper_first_char(spaced);
}

std::string session_tag(std::string_view session_id) {
  return " (session " + std::string(leading_chars(session_id, 8)) + ")";
}

double payments_total_by_method(const Json& sale, std::string_view method) {
  double total = 0;
  if (!sale.is_object()) return total;
  const auto payments = sale.find("payments");
  if (payments == sale.end() || !payments->is_array()) return total;
  for (const auto& payment : *payments) {
    if (json_str(payment, "method") != std::optional<std::string_view>(method)) continue;
    total += json_f64(payment, "amount").value_or(0);
  }
  return total;
}

double sale_credit_due(const Json& sale) {
  // A kept figure wins even at 0, so a credit sale that was paid off is not worked out again from
  // its payments.
  if (const auto kept = json_f64(sale, "credit_due")) return std::max(*kept, 0.0);
  const double credit = payments_total_by_method(sale, "credit");
  // Credit payments of 50 with 30 still due give 30; with 80 due they give 50, since the other 30
  // was never put on account.
  return std::max(std::min(credit, json_f64(sale, "balance_due").value_or(0)), 0.0);
}

std::string business_currency_of(const Json& business) {
  if (auto currency = json_string(business, "currency")) return std::move(*currency);
  // currency_value_of gives a text on both of its paths, so this get can't throw over a wrong
  // type.
  return default_currency_value().get<std::string>();
}

bool kept_in_business_currency(std::string_view kind) {
  return kind == "credit" || kind == "wallet" || kind == "loyalty" || kind == "gift_card" || kind == "store_credit";
}

StoreError kept_in_business_currency_error(std::string_view label, std::string_view business_currency) {
  const std::string currency(business_currency);
  return store_error(std::string(label) + " is kept in " + currency + "; take the sale in " + currency + " to use it.");
}

}  // namespace pos
