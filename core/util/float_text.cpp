#include "core/util/float_text.hpp"

#include <cstdlib>
#include <string>

namespace pos {

std::optional<double> float_text_value(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // strtod would also skip leading white space and read hexadecimal and "nan(...)" forms.
  for (const char ch : text) {
    const bool allowed = (ch >= '0' && ch <= '9') || ch == '+' || ch == '-' || ch == '.' || ch == 'e' || ch == 'E' ||
                         (ch >= 'a' && ch <= 'z' && ch != 'x') || (ch >= 'A' && ch <= 'Z' && ch != 'X');
    if (!allowed) return std::nullopt;
  }
  const std::string owned(text);
  char* end = nullptr;
  const double value = std::strtod(owned.c_str(), &end);
  if (end != owned.c_str() + owned.size()) return std::nullopt;
  return value;
}

}  // namespace pos
