/*
 * Reads typed values out of JSON rows and makes the small JSON values written back. Lookups by key
 * go through an object check, so a value that is not an object reads as one with no keys. A
 * missing key, a null and a wrong type end alike, as nullopt, a null pointer, false, an empty
 * string or 0, depending on the reader. Views and pointers returned here point into the caller's
 * JSON and last only while that value stays alive and unchanged.
 */
#include "core/json/row_read.hpp"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/util/text.hpp"

namespace pos {
namespace {

// A key holding null still gives a non-null pointer, so callers test the type as well.
const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto& members = *obj.get_ptr<const Json::object_t*>();
  const auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}

// The first key that exists with a non-null value.
const Json* first_present(const Json& obj, std::initializer_list<std::string_view> keys) {
  for (const auto key : keys) {
    const Json* v = member(obj, key);
    if (v && !v->is_null()) return v;
  }
  return nullptr;
}

std::optional<std::string_view> as_str(const Json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(*v->get_ptr<const std::string*>());
}

// Strict: the text "12" gives nullopt here, while json_number_value reads it as 12.
std::optional<double> as_f64(const Json* v) {
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}


// A plain decimal number: sign, digits with an optional point, optional exponent.
std::optional<double> read_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t i = 0;
  if (text[i] == '+' || text[i] == '-') ++i;
  // Moves the shared `i` past a run of digits and returns the run's length, which may be 0.
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from;
  };
  std::size_t mantissa_digits = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa_digits += digits();
  }
  // Counting both sides of the point together lets "5." and ".5" pass, while "." and "-" fail.
  if (mantissa_digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  // Anything left over, as in "12abc" or "1,200", rejects the whole text rather than yielding its
  // leading number. The scan also keeps out "inf" and "nan", which from_chars would accept.
  if (i != text.size()) return std::nullopt;
  // from_chars refuses a leading '+'.
  std::string_view body = text[0] == '+' ? text.substr(1) : text;
  double value = 0;
  const auto r = std::from_chars(body.data(), body.data() + body.size(), value);
  // Well-formed text can still be too large for a double, such as "1e999".
  if (r.ec == std::errc::result_out_of_range) return std::nullopt;
  if (r.ec != std::errc{} || r.ptr != body.data() + body.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string_view> json_str(const Json& obj, std::string_view key) { return as_str(member(obj, key)); }

const std::string* json_text_ptr(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

std::optional<std::string> json_string(const Json& obj, std::string_view key) {
  const auto text = json_str(obj, key);
  if (!text) return std::nullopt;
  return std::string(*text);
}

// Empty text counts as absent, but text of spaces only is returned as it is.
std::optional<std::string> owned_text(const Json& obj, std::string_view key) {
  auto text = json_string(obj, key);
  if (text && text->empty()) return std::nullopt;
  return text;
}

std::optional<double> json_f64(const Json& obj, std::string_view key) { return as_f64(member(obj, key)); }

// True only for a JSON true; the number 1 and the text "true" both give false.
bool json_bool(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  return v && v->is_boolean() && v->get<bool>();
}

double json_str_field(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  return v ? json_number_value(*v) : 0;
}

double json_number_value(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return text_number_value(*value.get_ptr<const std::string*>());
  return 0;
}

double text_number_value(std::string_view text) { return read_decimal(trim_ws(text)).value_or(0); }

std::string json_date(const Json& obj, std::string_view key) {
  const auto text = json_str(obj, key);
  if (!text) return {};
  // Ten characters, not bytes, so a stray multi-byte character is never cut in half.
  return std::string(leading_chars(*text, 10));
}

// The first non-null value decides, even with the wrong type: for keys a, b and {"a": 5, "b": "x"}
// the result is nullopt, not "x".
std::optional<std::string_view> json_str_any(const Json& obj, std::initializer_list<std::string_view> keys) {
  return as_str(first_present(obj, keys));
}

std::optional<std::string> json_string_any(const Json& obj, std::initializer_list<std::string_view> keys) {
  const auto text = json_str_any(obj, keys);
  if (!text) return std::nullopt;
  return std::string(*text);
}

std::optional<double> json_f64_any(const Json& obj, std::initializer_list<std::string_view> keys) {
  return as_f64(first_present(obj, keys));
}

Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

OrderedJson ordered_text_or_null(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

Json trimmed_or_null(std::optional<std::string_view> text) {
  if (!text || is_blank(*text)) return nullptr;
  return std::string(trim_ws(*text));
}

double number_or_zero(const Json& obj, std::string_view key) { return json_f64(obj, key).value_or(0); }

// The fields are read strictly, so an amount stored as text counts as absent.
double base_currency_rate(const Json& row) {
  return base_currency_rate(json_f64(row, "total"), json_f64(row, "base_currency_total"), json_f64(row, "exchange_rate"));
}

double base_currency_rate(std::optional<double> total, std::optional<double> base_total,
                          std::optional<double> exchange_rate) {
  const double t = total.value_or(0);
  const double b = base_total.value_or(0);
  // Both amounts must exceed 0.005 in size, which also rules out dividing by zero. A total of 200
  // with a base total of 50 gives 0.25, whatever exchange_rate says; two negative amounts work the
  // same way.
  if (std::fabs(t) > 0.005 && std::fabs(b) > 0.005) return b / t;
  // With a total of 0, a stored rate of 1.5 is used; a missing, zero or negative one gives 1.0, so
  // amounts pass unchanged.
  return exchange_rate && *exchange_rate > 0 ? *exchange_rate : 1.0;
}

}  // namespace pos
