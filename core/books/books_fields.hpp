#pragma once
// Small readers, defaults and refusals of the books store: expenses, bills, business defaults.
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/json/row_read.hpp"
#include "core/store/store.hpp"

namespace pos {

// The tax name of an owner registered for GST who gave none: "GST".
std::string default_tax_name();
// "That expense is not here."
StoreError err_expense_not_here();
// "That payment is no longer on the sale."
StoreError err_payment_gone();

// The text without white space at both ends; none when absent or nothing is left.
std::optional<std::string> trimmed_text(std::optional<std::string_view> text);
// trimmed_or_null (core/json/row_read.hpp) gives the same as a stored value.

// The row's `id` when it is text.
std::optional<std::string> id_of(const Json& row);
// The row's `currency` when it is text.
std::optional<std::string> currency_of_row(Json row);
// The row's `expense_number` when it is text.
std::optional<std::string> take_expense_number(Json row);
// The row's `bill_number` when it is text.
std::optional<std::string> bill_number_of(const Json& row);

// The stored supplier bill; none when there is none or it cannot be read.
std::optional<Json> find_supplier_bill(Connection& c, std::string_view bill_id);

// A default row of a new local business: a new `id` and `created_at` = `now` unless the row has
// those keys (of any value), and `updated_at` = `now` always. A value that is not an object
// comes back as it is.
Json stamp_default_row(Json row, std::string_view now);

// The date of the next copy of a repeating expense: its `expense_date` (empty when not text)
// moved on by the interval.
std::string next_expense_date(const Json& expense, std::string_view interval);

}  // namespace pos
