#pragma once
// The business's own time zone, which cuts its days.
#include <optional>
#include <string>
#include <string_view>

#include "core/store/store.hpp"

namespace pos {

// The `timezone` text of the business's row; none when the row or the text is missing, the store's
// error when the row cannot be read.
StoreResult<std::optional<std::string>> read_business_timezone(Connection& c, std::string_view business_id);

// The `timezone` text of the business's row; none when the row, the text or the read is missing.
std::optional<std::string> business_timezone(Connection& c, std::string_view business_id);

// Today as the business's own calendar has it (UTC when its row names no zone): the day that
// dates its rows and decides what is overdue.
std::string today_in_business_zone(Connection& c, std::string_view business_id);

// The day a record is given, as it was given; today in the business's zone when none is given or
// it is blank, so a record never goes undated past the books lock and out of every period.
std::string given_day_or_today(Connection& c, std::string_view business_id, const std::optional<std::string>& given);

}  // namespace pos
