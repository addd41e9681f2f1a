/*
 * Splits the standard library's shortest scientific form of a double into sign, digits and
 * exponent, then places the decimal point by that exponent alone, so nothing is rounded again.
 */
#include "core/json/number_text.hpp"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace pos {

ShortestDigits shortest_digits(double value) {
  ShortestDigits out;
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));  // "-d.ddde+XX"
  if (sci.front() == '-') {
    out.negative = true;
    sci.remove_prefix(1);
  }
  const auto e = sci.find('e');
  for (char c : sci.substr(0, e)) {
    if (c != '.') out.digits += c;
  }
  // from_chars takes a minus sign but no plus, so the plus of "e+16" is stepped over first.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), out.exponent);
  return out;
}

std::string full_decimal_text(double value) {
  // NaN and infinities go first: their text has no exponent to split at.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  const ShortestDigits d = shortest_digits(value);
  std::string out = d.negative ? "-" : "";
  const int point = d.exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    // 1.5e-7 has exponent -7, so point is -6 and six zeros precede "15".
    out.append(static_cast<std::size_t>(-point), '0');
    out += d.digits;
  } else if (static_cast<std::size_t>(point) >= d.digits.size()) {
    out += d.digits;
    // 1e16 has one digit and point 17, so 16 zeros follow.
    out.append(static_cast<std::size_t>(point) - d.digits.size(), '0');
    out += ".0";
  } else {
    out += d.digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace pos
