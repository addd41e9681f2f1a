#pragma once
// Calendar days in row texts: "%Y-%m-%d" read from a text or its first ten characters, and written back.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace pos {

// `text` as a valid day written "YYYY-MM-DD" (four, two and two digits), nothing else.
std::optional<std::chrono::year_month_day> parse_day(std::string_view text);

// `text` read as "%Y-%m-%d" the way the date parser of the cloud and the front end reads it (one to
// four year digits or a signed year, one or two month and day digits, white space before a
// number), or that parser's sentence: "premature end of input", "input contains invalid
// characters", "trailing input" or "input is out of range".
std::expected<std::chrono::year_month_day, std::string> read_day_or_reason(std::string_view text);

// The day of a stored date or time: its first ten characters read as above.
std::optional<std::chrono::year_month_day> row_day(std::string_view text);

// The day as "YYYY-MM-DD".
std::string day_text(std::chrono::year_month_day day);

}  // namespace pos
