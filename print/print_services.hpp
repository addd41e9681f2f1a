#pragma once
// What the encoders need from the rendering side: the printing language and its label tables,
// money text for labels, and the logo decoded into plain RGB.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print/pdf/language.hpp"

namespace pos::print {

// The printing language is the document language (print/pdf/language.hpp).
inline void set_printing_language(std::string_view code) { paper_language(std::string(code)); }

// "-MVR 1,234.50": sign, code, space, grouped whole part, two-digit cents; without a code the
// code and its space are left out.
std::string format_money(double amount, std::string_view currency);

// 8-bit RGB, row by row, already composited over white.
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3
};

// 8-bit RGBA as a decoder gives it, row by row; alpha 255 is opaque.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4
};

// The picture laid over white: each channel becomes round(C x a + (1 - a) x 255), a = A / 255.
RgbImage logo_rgb(const RgbaImage& image);

// Sets the image library up once for the process; every decoder and resizer of pictures calls it
// first.
void magick_ready();

// The most pixels a picture may have to be decoded for printing (a 48-megapixel photo fits).
inline constexpr double kLogoMaxPixels = 50e6;

// Decodes PNG, JPEG and the other common formats; none (with a log line) when the bytes do not
// decode, the picture has no pixels or more than kLogoMaxPixels. With `fit_width` x `fit_height`
// (the largest size the picture is drawn at), a JPEG larger than that is decoded at 1/2, 1/4 or 1/8
// scale, never below the size that fits the box: a 12-megapixel photo costs a fraction to decode.
std::optional<RgbImage> load_logo(std::string_view bytes, std::uint32_t fit_width = 0, std::uint32_t fit_height = 0);

}  // namespace pos::print
