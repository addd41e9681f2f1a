#pragma once
// Numbers that the front end sends as text.
#include <optional>
#include <string_view>

namespace pos {

// `text` when it is wholly a decimal floating-point number: an optional sign, digits with an
// optional point, an optional exponent, or the names of infinity and not-a-number. No spaces
// around it and no hexadecimal form; anything else gives none.
std::optional<double> float_text_value(std::string_view text);

}  // namespace pos
