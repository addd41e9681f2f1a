/*
 * Reduces phone numbers, names and e-mail addresses to plain keys that can be compared for
 * equality.
 */
#include "core/customers/customer_keys.hpp"

#include "core/till/device_settings.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

namespace pos {

std::string phone_digits(std::string_view text) {
  const std::string digits = digits_only(text);
  if (digits.size() < 7) return {};
  // "00 12-345 678" gives "2345678", so a prefix does not matter.
  return digits.substr(digits.size() - 7);
}

std::string customer_text_key(std::string_view text) { return lower_text(trim_ws(text)); }

}  // namespace pos
