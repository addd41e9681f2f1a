#pragma once
// The next date of something that repeats monthly, quarterly or yearly.
#include <string>
#include <string_view>

namespace pos {

// The date part of `date` (its first 10 characters) moved on by 12 months for "yearly", 3 for
// "quarterly" and 1 for any other interval, the day clamped to the end of the month (31 January
// gives the last day of February). A text whose date does not read comes back unchanged.
std::string next_recurrence_date(std::string_view date, std::string_view interval);

}  // namespace pos
