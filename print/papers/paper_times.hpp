#pragma once
// Stored times as printed papers show them: in the business's time zone, "Indian/Maldives" when
// it names none or one this computer does not know.
#include <optional>
#include <string>
#include <string_view>

namespace pos {

// "%d/%m/%Y, %H:%M:%S" of an RFC 3339 time in the zone; a text that is no such time comes back as
// it is.
std::string session_time_text(std::string_view stamp, std::optional<std::string_view> zone);

// "YYYY-MM-DD", the stored date form, of an RFC 3339 time in the zone; a text that is no such time
// gives its first 10 characters.
std::string paper_stored_date(std::string_view stamp, std::optional<std::string_view> zone);

// "%d %b %Y" (05 Mar 2025) of an RFC 3339 time in the zone; empty when it is no such time.
std::string paper_date_text(std::string_view stamp, std::optional<std::string_view> zone);

// "%-d %b %Y, %H:%M" (5 Mar 2025, 14:07) of an RFC 3339 time in the zone; a text that is no such
// time comes back as it is.
std::string receipt_day_time_text(std::string_view stamp, std::optional<std::string_view> zone);

// "%-d %B %Y, %-I:%M %p" (5 March 2025, 2:30 PM) of an RFC 3339 time in the zone; a text that is
// no such time comes back trimmed.
std::string format_date_time_long(std::string_view stamp, std::optional<std::string_view> zone);

}  // namespace pos
