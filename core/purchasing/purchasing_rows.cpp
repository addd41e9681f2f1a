/*
 * Turns loosely typed JSON rows into plain values, with a missing field giving none or a neutral
 * number instead of an error. Private helpers hold the shared rules for exact text matches, usable
 * exchange rates and day parsing, and the ownership filters, money conversions and date readers
 * build on them. Order lines are read by camel-case keys such as `productId`, other rows by keys
 * such as `exchange_rate`, so a reader fits only its own kind of row. No state is kept between
 * calls, but returned spans and pointers refer to the caller's JSON.
 */
#include "core/purchasing/purchasing_rows.hpp"

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/country/country_defaults.hpp"
#include "core/time/days.hpp"
#include "core/time/zones.hpp"
#include "core/util/ids.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

// A missing key reads as none, which differs from every `value`, so such a row is dropped even
// when `value` is empty.
std::optional<Json> row_if_text_is(std::optional<Json> row, std::string_view key, std::string_view value) {
  if (!row || json_str(*row, key) != value) return std::nullopt;
  return row;
}


// Zero and negative rates count as missing, so a bad rate can't wipe out or flip an amount.
double positive_rate_or(const Json& row, double fallback) {
  const auto rate = json_f64(row, "exchange_rate");
  return rate && *rate > 0 ? *rate : fallback;
}

std::optional<std::chrono::year_month_day> day_of(const Json& row, std::string_view key) {
  const auto text = json_str(row, key);
  if (!text) return std::nullopt;
  return row_day(*text);
}

}  // namespace

std::optional<Json> own_business_row(std::optional<Json> row, std::string_view business_id) {
  return row_if_text_is(std::move(row), "business_id", business_id);
}

std::optional<Json> order_cost_row(std::optional<Json> row, std::string_view order_id) {
  return row_if_text_is(std::move(row), "purchase_order_id", order_id);
}

StoreError missing_filed_record_error() { return store_error("The record it was filed as is not here."); }
StoreError missing_payment_bill_error() { return store_error("A bill in the payment is not here."); }
StoreError cost_not_on_order_error() { return store_error("That cost is not on this order."); }
StoreError no_stock_location_error() { return store_error("The business has no stock location yet."); }
StoreError missing_bill_error() { return store_error("That bill is not here."); }

// A total of 200 at rate 1.5 gives 300; at rate 0 it stays 200.
double po_base_total(const Json& order) { return json_f64(order, "total").value_or(0) * positive_rate_or(order, 1); }

std::optional<std::chrono::year_month_day> po_expected_date(const Json& order) {
  // An arrival date, once entered, replaces the supplier's promised date even when unreadable.
  if (const auto arrival = json_str(order, "expected_arrival_date"); arrival && !arrival->empty()) {
    // Returns even when the text is no day: "soon" gives none although `expected_date` may be
    // readable, and `po_on_time` then leaves the order out.
    return row_day(*arrival);
  }
  return day_of(order, "expected_date");
}

std::optional<std::chrono::year_month_day> po_order_date(const Json& order) { return day_of(order, "order_date"); }

std::optional<std::string> row_timezone(const Json& row) { return json_string(row, "timezone"); }
std::optional<std::string> row_currency_text(const Json& row) { return json_string(row, "currency"); }

std::optional<std::string> currency_of_row_value(const Json& row) {
  const auto currency = json_str(row, "currency");
  if (!currency) return std::nullopt;
  return ascii_upper(*currency);
}

double row_stock_number(const Json& row) { return json_f64(row, "stock").value_or(0); }
std::optional<std::string> bill_date_text(const Json& row) { return json_string(row, "bill_date"); }

std::string business_today(const Json& business) {
  const auto zone = json_str(business, "timezone");
  return today_in_zone(zone);
}

std::string country_currency() { return default_currency(); }
std::string default_system_name() { return "System"; }

// `base_currency` must already be upper case, since only the cost's own code is raised before
// comparing. With base "USD" and fallback 1.25, a cost of 100 in "eur" gives 110 at its own rate
// 1.1, and 125 without one.
double amount_in_base_currency(std::string_view base_currency, double fallback_rate, const Json& cost) {
  if (!cost.is_object()) return 0;
  const double amount = json_f64(cost, "amount").value_or(0);
  const auto currency = json_str(cost, "currency_code");
  // Without a currency the row's own `exchange_rate` is ignored.
  if (!currency) return amount * fallback_rate;
  if (ascii_upper(*currency) == base_currency) return amount;
  return amount * positive_rate_or(cost, fallback_rate);
}

// Gives an unscaled figure, not a fraction. For 10 ordered at weight 2.5 and cost 4, "weight"
// gives 25, "quantity" 10 and any other method 40.
double allocation_basis(std::string_view method, const Json& line) {
  if (!line.is_object()) return 0;
  const double ordered = json_f64(line, "orderedQuantity").value_or(0);
  if (method == "weight") return ordered * json_f64(line, "weight").value_or(0);
  if (method == "quantity") return ordered;
  return ordered * json_f64(line, "costPerUnit").value_or(0);
}

// Counting in `sys_days` carries over month ends: 2024-02-28 gives 2024-03-01.
std::string two_days_after(std::chrono::year_month_day day) {
  return day_text(std::chrono::year_month_day{std::chrono::sys_days(day) + std::chrono::days(2)});
}

std::string batch_label(std::string_view batch_id) { return "Batch " + std::string(leading_chars(batch_id, 8)); }

// The span views the array inside `value` without copying, so `value` must outlive it and stay
// unchanged.
std::span<const Json> json_elements(const Json& value) {
  if (!value.is_array()) return {};
  return std::span<const Json>(value.get_ref<const Json::array_t&>());
}

// The pointers lead into `values`, so they hold only while its elements stay in place.
std::vector<const Json*> object_items(std::span<const Json> values) {
  std::vector<const Json*> out;
  for (const auto& value : values) {
    if (value.is_object()) out.push_back(&value);
  }
  return out;
}

std::vector<const Json*> product_lines(std::span<const Json> values) {
  std::vector<const Json*> out;
  for (const auto& value : values) {
    const auto product = json_str(value, "productId");
    if (product && !product->empty()) out.push_back(&value);
  }
  return out;
}

std::vector<std::string> non_blank_texts(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& text : texts) {
    const auto trimmed = trim_ws(text);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

bool names_any_product(std::span<const Json> values, const std::set<std::string, std::less<>>& product_ids) {
  if (product_ids.empty()) return false;
  for (const auto& value : values) {
    const auto product = json_str(value, "productId");
    if (product && product_ids.contains(*product)) return true;
  }
  return false;
}

std::map<std::string, Json, std::less<>> rows_by_id(std::span<const Json> values) {
  std::map<std::string, Json, std::less<>> out;
  for (const auto& value : values) {
    // `insert_or_assign` lets a later duplicate replace the earlier row; `emplace` would keep the
    // first.
    if (auto id = json_string(value, "id")) out.insert_or_assign(std::move(*id), value);
  }
  return out;
}

std::vector<Json> copied_po_lines(const Json& items) {
  std::vector<Json> out;
  for (const auto& line : json_elements(items)) {
    // Setting a key on a number or text would throw, so non-objects are skipped first.
    if (!line.is_object()) continue;
    Json copy = line;
    // Every other field carries over from the source line; only the identity and the received
    // count start afresh.
    copy["id"] = new_id();
    copy["receivedQuantity"] = 0;
    out.push_back(std::move(copy));
  }
  return out;
}

// The result can be shorter than `orders`, so its positions don't match theirs. Goods received on
// the expected day count as on time, a day later as late.
std::vector<bool> po_on_time(std::span<const Json> orders) {
  std::vector<bool> out;
  for (const auto& order : orders) {
    const auto received = day_of(order, "received_date");
    const auto expected = po_expected_date(order);
    if (received && expected) out.push_back(*expected >= *received);
  }
  return out;
}

}  // namespace pos
