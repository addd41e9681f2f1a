#pragma once
// Calendar days in row texts: "%Y-%m-%d" read from a text or its first ten characters, and written back.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace pos {

// `text` as a valid day written "YYYY-MM-DD" (four, two and two digits), nothing else.
std::optional<std::chrono::year_month_day> parse_day(std::string_view text);

// The day of a stored date or time: its first ten characters read as above.
std::optional<std::chrono::year_month_day> row_day(std::string_view text);

// The day as "YYYY-MM-DD".
std::string day_text(std::chrono::year_month_day day);

}  // namespace pos
