#pragma once
// The search pattern and period bounds that list and report commands bind as parameters (never
// spliced into SQL text).
#include <optional>
#include <string>
#include <string_view>

#include "app/support/command_context.hpp"

namespace pos {

// "%{trimmed text without %, with _ escaped by \}%", for LIKE ... ESCAPE '\'.
std::string like_pattern(std::string_view search);

struct DateRangeBounds {
  std::string start;  // "0000" when open
  std::string end;    // "9999" when open
  bool precise = false;  // compare whole stored times rather than their dates
};
DateRangeBounds date_range_bounds(const std::optional<std::string>& start, const std::optional<std::string>& end);

}  // namespace pos
