#pragma once
// JPEG files read and written with libjpeg-turbo at 8 bits a channel. Photos are most of what the
// papers embed: the image library decodes them at 16 bits a channel and always at full size, where
// libjpeg can reduce a photo while it decodes it (its scaled inverse DCT) at a fraction of the cost.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "print/print_services.hpp"

namespace pos::print {

enum class JpegFault {
  unreadable,  // not a JPEG, damaged or cut short (any warning of the decoder counts)
  too_large,   // refused by the caller from the stored size, or the decoder ran out of its memory
};

struct JpegSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What the caller wants of a JPEG whose stored size it is told: the smallest size it needs (the
// decoder gives at least that when it reduces), or a fault that ends the decoding before any pixel.
using JpegWanted = std::function<std::expected<JpegSize, JpegFault>(JpegSize stored)>;

// The JPEG in `bytes` as RGB, reduced by the smallest of the decoder's eighths (1/8 .. 8/8) that
// keeps both sides at least the wanted size. Greyscale gives grey RGB; CMYK and YCCK files are read
// as Adobe writes them (inverted samples), each channel becoming C x K / 255 of the stored values.
// The orientation tag of a camera is not applied. `memory` bounds what the decoder may allocate.
std::expected<RgbImage, JpegFault> decode_jpeg(std::string_view bytes, const JpegWanted& wanted, std::uint64_t memory);

// `image` as a baseline JFIF file (72 dpi) at `quality`, every channel at full resolution (4:4:4)
// and standard Huffman tables; none when it cannot be encoded or the image is empty.
std::optional<std::string> encode_jpeg(const RgbImage& image, int quality);

}  // namespace pos::print
