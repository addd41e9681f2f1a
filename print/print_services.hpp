#pragma once
// What the encoders need from the rendering side: the printing language and its label tables,
// money text for labels, and the logo decoded into plain RGB.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pos::print {

// The printing language held process-wide; "en" when none (or an empty one) was set.
std::string current_language();
void set_printing_language(std::string_view code);

// The label in `language` from the built-in tables; the label itself for "en" or when the
// tables have no text for it.
std::string translate(std::string_view language, std::string_view label);

// "-MVR 1,234.50": sign, code, space, grouped whole part, two-digit cents; without a code the
// code and its space are left out.
std::string format_money(double amount, std::string_view currency);

// 8-bit RGB, row by row, already composited over white.
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3
};

// Decodes PNG, JPEG and the other common formats; none (with a log line) when the bytes do not
// decode or the picture has no pixels.
std::optional<RgbImage> load_logo(std::string_view bytes);

}  // namespace pos::print
