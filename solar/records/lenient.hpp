#pragma once
// The lenient readers of the solar records: loosely typed numbers and texts that stored
// projects and datasheets carry. Each takes one JSON value and never fails; an unusable value
// gives 0, 1, none or the empty text as its line says.
//
// A number candidate comes from a JSON number (whole numbers as the nearest double) or from a
// JSON text that, trimmed of Unicode white space at both ends (U+00A0 and U+3000 included), is
// wholly a decimal number: a sign, digits with an optional point ("5." and ".5" count), an
// optional exponent, or the words inf, infinity and nan in any letter case. No thousands
// separators, units, hexadecimal or inner spaces. A text too large for a double ("1e400") is an
// infinity. Null, true/false, arrays and objects give no candidate.
//
// In a record table a lenient field is defaulted: a missing key gives the reader's own
// fallback and the reader is not called; a null is handed to the reader like any other value.
//   .with_default("targetKw", &DesignPlan::target_kw, 0.0, lenient(read_lenient_number))
#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.hpp"

namespace pos::solar {

// The candidate when it is finite, else none.
std::optional<double> read_lenient_optional_number(const Json& value);
// The candidate when it is finite, else 0.
double read_lenient_number(const Json& value);
// A count: negative values become 0, the fraction is cut toward zero (3.9 gives 3), values at or
// above 2^64 and every infinity but the negative one give 18446744073709551615; nan and no
// candidate give 0.
std::uint64_t read_lenient_count(const Json& value);
// Rounded to the nearest whole number, halves away from zero, then held to 0 ... 10000; a
// candidate that is missing or not finite gives 0.
std::uint64_t read_lenient_integer(const Json& value);
// As read_lenient_integer, but a candidate that is missing or not finite gives none.
std::optional<std::uint64_t> read_lenient_integer_field(const Json& value);
// As read_lenient_integer, but a candidate that is missing or not finite gives 1 (a value that
// comes to 0 stays 0): tracker inputs and parallel runs count from one.
std::uint64_t read_lenient_integer_or_one(const Json& value);
// The lenient text rule: a JSON text unchanged; a JSON number as its JSON text ("42", "4.5",
// "12.0" for a number written 12.0); null, true/false, arrays and objects the empty text.
std::string read_lenient_text(const Json& value);
// A JSON text unchanged; every other value none (a number is not turned into text here).
std::optional<std::string> read_lenient_optional_text(const Json& value);

// A reader that never fails, as a field reader of a record table.
template <class V>
ValueReader<V> lenient(V (*read)(const Json&)) {
  return [read](const Json& v, const ReadContext&) -> std::expected<V, JsonError> { return read(v); };
}

}  // namespace pos::solar
