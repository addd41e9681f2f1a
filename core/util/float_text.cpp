#include "core/util/float_text.hpp"

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace pos {
namespace {

// The "C" locale is built into the C library, so it always loads.
locale_t c_number_locale() {
  static const locale_t loc = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

double locale_free_strtod(const char* text, char** end) { return strtod_l(text, end, c_number_locale()); }

float locale_free_strtof(const char* text, char** end) { return strtof_l(text, end, c_number_locale()); }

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
  const double value = locale_free_strtod(owned.c_str(), &end);
  if (end != owned.c_str() + owned.size()) return std::nullopt;
  return value;
}

}  // namespace pos
