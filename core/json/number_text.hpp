#pragma once
// Doubles as decimal text, from their shortest round-trip digits. Two forms are in use: the one
// written in full that record failure texts carry ("floating point `10000000000000000.0`"), and
// forms that choose an exponent for very large and very small values (the solar records' compact
// text). Both start from the same digits.
#include <string>

namespace pos {

// The fewest significant digits that read back as the same double: `digits` without a point,
// the value being 0.digits × 10^(exponent + 1), i.e. the first digit stands at 10^exponent.
// Zero gives the digits "0" and exponent 0. Only for finite values.
struct ShortestDigits {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};
ShortestDigits shortest_digits(double value);

// Written out in full, never with an exponent, with ".0" on a whole value: "2.5", "3.0",
// "0.00000015", "10000000000000000.0"; "NaN", "inf" and "-inf" for the values that are not finite.
std::string full_decimal_text(double value);

}  // namespace pos
