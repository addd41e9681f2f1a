#pragma once
// Row-level readers and sums of the purchasing store: order totals and dates, landed costs in the
// base currency and their spread over lines, copied order lines, price-request dates, row filters
// and the store's fixed refusals. Pure functions over rows the caller has read; an absent row may
// be passed as JSON null.
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/util/error.hpp"

namespace pos {

// The row when its text `business_id` is exactly `business_id`; else none.
std::optional<Json> own_business_row(std::optional<Json> row, std::string_view business_id);
// The landed cost when its text `purchase_order_id` is exactly `order_id`; else none.
std::optional<Json> order_cost_row(std::optional<Json> row, std::string_view order_id);

// "The record it was filed as is not here."
StoreError missing_filed_record_error();
// "A bill in the payment is not here."
StoreError missing_payment_bill_error();
// "That cost is not on this order."
StoreError cost_not_on_order_error();
// "The business has no stock location yet."
StoreError no_stock_location_error();
// "That bill is not here."
StoreError missing_bill_error();

// The order's `total` in the base currency: times `exchange_rate` when that is above 0, else as is.
double po_base_total(const Json& order);
// `expected_arrival_date` when it is non-empty text, else `expected_date`; none when the chosen
// text's first ten characters are not a day.
std::optional<std::chrono::year_month_day> po_expected_date(const Json& order);
// The day of `order_date`.
std::optional<std::chrono::year_month_day> po_order_date(const Json& order);

// `timezone` text.
std::optional<std::string> row_timezone(const Json& row);
// `currency` text.
std::optional<std::string> row_currency_text(const Json& row);
// `currency` text in upper case.
std::optional<std::string> currency_of_row_value(const Json& row);
// `stock` number, 0 when missing.
double row_stock_number(const Json& row);
// `bill_date` text.
std::optional<std::string> bill_date_text(const Json& row);
// Today "YYYY-MM-DD" in the business row's `timezone` (UTC without one).
std::string business_today(const Json& business);
// The currency of this computer's country in the country pack, "USD" when it names none.
std::string country_currency();
// The name stock movements are recorded under when no user is given: "System".
std::string default_system_name();

// A landed cost's `amount` in `base_currency`: unchanged in that currency (code compared upper
// case), times the row's `exchange_rate` when above 0, else times `fallback_rate` (also when the
// row names no currency). An absent row gives 0.
double amount_in_base_currency(std::string_view base_currency, double fallback_rate, const Json& cost);

// A line's share when costs are spread by `method`: "weight" ordered quantity × weight,
// "quantity" the ordered quantity, anything else ordered quantity × cost per unit.
double allocation_basis(std::string_view method, const Json& line);

// The day two days after `day`, "YYYY-MM-DD".
std::string two_days_after(std::chrono::year_month_day day);
// "Batch " and the first eight characters of the batch id.
std::string batch_label(std::string_view batch_id);

// The elements of a JSON array; nothing for any other value.
std::span<const Json> json_elements(const Json& value);

// The values that are objects, in order.
std::vector<const Json*> object_items(std::span<const Json> values);
// The objects whose `productId` is non-empty text, in order.
std::vector<const Json*> product_lines(std::span<const Json> values);
// Each text trimmed, the ones left empty dropped.
std::vector<std::string> non_blank_texts(const std::vector<std::string>& texts);
// Whether an object names (text `productId`) one of `product_ids`.
bool names_any_product(std::span<const Json> values, const std::set<std::string, std::less<>>& product_ids);
// Copies of the objects by their text `id`; the later of two equal ids stays.
std::map<std::string, Json, std::less<>> rows_by_id(std::span<const Json> values);
// New lines for a copied order: each object line with a new `id` and `receivedQuantity` 0.
std::vector<Json> copied_po_lines(const Json& items);
// For each order with a readable `received_date` and expected date, in order: whether it arrived
// on or before the expected date. Orders without both are left out.
std::vector<bool> po_on_time(std::span<const Json> orders);

}  // namespace pos
