#pragma once
// Lenient readers for stored rows and documents. A key counts only when it holds a value of
// the JSON type asked for; otherwise it reads as missing (no text, 0, false). A value that is
// not an object reads as an object without keys, so callers never check shapes first.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/util/text.hpp"

namespace pos {

// The text of `key` when it is a JSON string (a view into `obj`; no copy).
std::optional<std::string_view> json_str(const Json& obj, std::string_view key);
std::optional<std::string> json_string(const Json& obj, std::string_view key);
// A copy of the text of `key` when it is a JSON string of at least one character.
std::optional<std::string> owned_text(const Json& obj, std::string_view key);
// The stored text of `key` itself, or null when `obj` is no object or the value is no string.
const std::string* json_text_ptr(const Json& obj, std::string_view key);

// Any JSON number as a double, whatever its stored form. Text is never read as a number.
std::optional<double> json_f64(const Json& obj, std::string_view key);

// True only for JSON true.
bool json_bool(const Json& obj, std::string_view key);

// Amount fields that older rows stored as text: a number gives its value; a string is trimmed
// and read as a plain decimal number ("12.50", "-3", "1e2"), giving 0 when it does not read or
// is not finite; anything else gives 0.
double json_str_field(const Json& obj, std::string_view key);
// The same reading of a value already in hand (an array element, a key found by the caller).
double json_number_value(const Json& value);
// The same reading of a string's text.
double text_number_value(std::string_view text);

// The first ten characters of a text (the "%Y-%m-%d" part of a stored time); empty otherwise.
std::string json_date(const Json& obj, std::string_view key);

// Lines shared by several document kinds spell some keys differently (`productId` or
// `product_id`). The first key that is present decides, where present means the key exists
// and is not null; its value must then be of the asked type, else the reading is missing
// (a later key is not consulted). So {"productId": null, "product_id": "p"} reads "p", while
// {"productId": 5, "product_id": "p"} reads nothing.
std::optional<std::string_view> json_str_any(const Json& obj, std::initializer_list<std::string_view> keys);
std::optional<std::string> json_string_any(const Json& obj, std::initializer_list<std::string_view> keys);
std::optional<double> json_f64_any(const Json& obj, std::initializer_list<std::string_view> keys);


// A computed number to store: itself when finite, else JSON null.
Json finite_or_null(double value);

// An optional text to store: itself when present, else JSON null.
Json text_or_null(const std::optional<std::string>& text);
// The same for an answer whose keys keep their order.
OrderedJson ordered_text_or_null(const std::optional<std::string>& text);

// An optional text to store trimmed: JSON null when absent or blank.
Json trimmed_or_null(std::optional<std::string_view> text);

// Any JSON number under `key`, else 0.
double number_or_zero(const Json& obj, std::string_view key);

// Base-currency units per unit of a sale's or a document's amounts: base_currency_total / total
// when both are above half a cent in size, else a positive "exchange_rate", else 1. The rule the
// month series, the sale facts and the cash lines share.
double base_currency_rate(const Json& row);
// The same of the row's numeric `total`, `base_currency_total` and `exchange_rate` (none where the
// member is not a number).
double base_currency_rate(std::optional<double> total, std::optional<double> base_total,
                          std::optional<double> exchange_rate);

}  // namespace pos
