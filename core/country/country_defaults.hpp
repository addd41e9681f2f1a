#pragma once
// The computer's default country and currency, for records that name none.
#include <optional>
#include <string>
#include <string_view>

namespace pos {

// The country code stored for exactly `zone` (byte for byte) in the built-in zone map, or none.
std::optional<std::string> country_of_zone(std::string_view zone);
inline std::optional<std::string> country_of_timezone(std::string_view zone) { return country_of_zone(zone); }

// The currency of the country pack entry of this computer's country when it is a non-empty text,
// else "USD".
std::string default_currency();

}  // namespace pos
