#pragma once
// The texts that list filters bind: date-range bounds and LIKE search patterns.
#include <optional>
#include <string>
#include <string_view>

namespace pos {

struct ListBound {
  std::string text;
  bool is_time = false;  // a full stored UTC time, so the whole stored field is compared
};

// A date-range bound as it is bound into a list query. No bound gives `fill` ("0000" or "9999").
// Up to 10 bytes is taken as a date, unchanged. A longer RFC 3339 time with an offset becomes stored
// UTC text ("YYYY-MM-DDTHH:MM:SS.ffffff+00:00"); any other longer text is cut to its first 10
// characters.
ListBound list_timestamp(std::optional<std::string_view> bound, std::string_view fill);

// A LIKE pattern (escape character "\") that finds `search` anywhere: white space trimmed, every "%"
// removed, "_" escaped, wrapped in "%...%".
std::string list_search_pattern(std::string_view search);

}  // namespace pos
