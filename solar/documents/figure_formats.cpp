/*
 * Figures become text with a comma between thousands, either with a fixed number of decimals or
 * with up to two and no trailing zeros, and a filled circle is drawn as a polygon. The trimmed
 * form works on the grouped text, so both share the same rounding.
 */
#include "solar/documents/figure_formats.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include "print/pdf/canvas.hpp"

namespace pos::solar {

std::string format_grouped_number(double value, std::uint16_t decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The longest whole part of a finite double, its sign and point, then the digits asked for.
  std::string fixed(std::numeric_limits<double>::max_exponent10 + 4 + decimals, '\0');
  // to_chars writes the exact value correctly rounded, ties to even, never in exponent form.
  const auto [end, ec] = std::to_chars(fixed.data(), fixed.data() + fixed.size(), value, std::chars_format::fixed,
                                       static_cast<int>(decimals));
  // If the conversion fails, the text is emptied and the result is empty too.
  fixed.resize(ec == std::errc{} ? static_cast<std::size_t>(end - fixed.data()) : 0);

  std::string_view text = fixed;
  std::string out;
  out.reserve(text.size() + text.size() / 3 + 1);
  if (text.starts_with('-')) {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const auto point = text.find('.');
  const auto whole = text.substr(0, point);
  // `place` counts the digits still to come: in 1234567 commas follow the 1 (six left) and the 4
  // (three left), giving 1,234,567.
  for (std::size_t i = 0; i < whole.size(); ++i) {
    const auto place = whole.size() - i - 1;
    out.push_back(whole[i]);
    if (place > 0 && place % 3 == 0) out.push_back(',');
  }
  if (point != std::string_view::npos) out.append(text.substr(point));
  return out;
}

// Zeros are removed only behind a point: 12.50 becomes 12.5 and 1,200.00 becomes 1,200, while
// "NaN" and "inf" pass unchanged.
std::string format_number_trimmed(double value) {
  auto s = format_grouped_number(value, 2);
  if (s.size() >= 3 && s.ends_with(".00")) {
    s.resize(s.size() - 3);
  } else if (s.find('.') != std::string::npos) {
    while (s.ends_with('0')) s.pop_back();
    while (s.ends_with('.')) s.pop_back();
  }
  return s;
}

void circle_points(print::PdfCanvas& canvas, float x, float y, float radius, print::Rgb colour) {
  constexpr float kDegree = 3.14159265358979f / 180.0f;
  std::vector<print::PdfPoint> vertices;
  vertices.reserve(24);
  // Steps of 15° end at 345°, so the first point is not repeated.
  for (int k = 0; k < 24; ++k) {
    const float angle = float(k) * 15.0f * kDegree;
    vertices.push_back({x + radius * std::cos(angle), y + radius * std::sin(angle)});
  }
  canvas.fill_polygon(vertices, colour);
}

}  // namespace pos::solar
