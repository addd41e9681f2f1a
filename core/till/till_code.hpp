#pragma once
// The till code as this till keeps it: part of every local document number, so one cleaning rule
// serves the settings that store it and the number series that print it.
#include <string>
#include <string_view>

namespace pos {

// Trimmed, upper-cased (full mapping: "ß" gives "SS"), ASCII letters and digits only, at most six.
std::string clean_till_code(std::string_view code);

// The code a local number carries: the cleaned code, "T1" when nothing is left of it.
std::string series_till_code(std::string_view code);

}  // namespace pos
