#include "core/time/list_bounds.hpp"

#include "core/util/text.hpp"

#include "core/time/zones.hpp"
#include "core/util/ids.hpp"

namespace pos {

ListBound list_timestamp(std::optional<std::string_view> bound, std::string_view fill) {
  if (!bound) return {std::string(fill), false};
  if (bound->size() <= 10) return {std::string(*bound), false};
  if (const auto t = parse_rfc3339(*bound)) return {utc_text(*t), true};
  return {std::string(leading_chars(*bound, 10)), false};
}

std::string list_search_pattern(std::string_view search) {
  const std::string_view trimmed = trim_ws(search);
  std::string pattern = "%";
  pattern.reserve(trimmed.size() + 2);
  for (char c : trimmed) {
    if (c == '%') continue;
    // "_" would match any one character and "\" would escape what follows; the user means the
    // characters themselves.
    if (c == '_' || c == '\\') pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern.push_back('%');
  return pattern;
}

}  // namespace pos
