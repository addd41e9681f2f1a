#pragma once
// Numbers that the front end, the cloud and outside files send as text.
#include <optional>
#include <string_view>

namespace pos {

// `text` when it is wholly a decimal floating-point number: an optional sign, digits with an
// optional point, an optional exponent, or the names of infinity and not-a-number. No spaces
// around it and no hexadecimal form; anything else gives none.
std::optional<double> float_text_value(std::string_view text);

// strtod and strtof as the "C" locale reads them, whatever locale the process runs in: the
// desktop's toolkit sets the locale from the environment at its start, and there a decimal-comma
// language would stop the C library's own reader at the point ("12.34" read as 12). Same grammar,
// end pointer and ERANGE as the C library's; the program reads numbers only through these.
double locale_free_strtod(const char* text, char** end);
float locale_free_strtof(const char* text, char** end);

}  // namespace pos
