#pragma once
// The pixel work behind the solar papers' pictures that needs no image library: PNG files read
// at 8 bits a channel, and scaling down with a triangle filter. GraphicsMagick works at 16 bits a
// channel throughout, which costs seconds on a pack of drawing sheets of 4,000 x 3,000 px.
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "print/print_services.hpp"

namespace pos::solar {

// Decoded pixels, 3 (RGB) or 4 (RGBA, not premultiplied) bytes a pixel, rows from the top.
struct DecodedPixels {
  std::uint32_t width = 0, height = 0;
  unsigned channels = 3;
  std::vector<std::uint8_t> bytes;
};

enum class PngFault {
  unreadable,  // not a PNG, damaged, or cut short
  too_large,   // the header's size is past the limits given
};

// What a PNG may be before its pixels are read: each side, and width x height x bytes_per_pixel.
struct PngLimits {
  std::uint32_t side = 0;
  std::uint64_t memory = 0;
  std::uint64_t bytes_per_pixel = 0;
};

// The PNG in `bytes` at 8 bits a channel: palette and grey expanded to RGB, 16-bit samples scaled
// to 8 (rounded), a transparency chunk or alpha channel giving RGBA. The stored values are taken
// as they are (no gamma or colour profile applied). The size is checked against `limits` from the
// header, before any pixel is allocated.
std::expected<DecodedPixels, PngFault> decode_png_pixels(std::string_view bytes, const PngLimits& limits);

// `pixels` resampled to width x height with a triangle (linear) filter whose support widens with
// the reduction, laid over white: with a = alpha / 255, a channel weighs in as c x a + 255 x (1 - a),
// so the result is the picture composited over white and then scaled, rounded once at the end.
// Sizes of 0 give an empty picture.
print::RgbImage resample_triangle_over_white(const DecodedPixels& pixels, std::uint32_t width, std::uint32_t height);

}  // namespace pos::solar
