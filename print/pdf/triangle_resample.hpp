#pragma once
// Resampling RGB pictures with a linear (triangle) filter, as the image library's resize with its
// Triangle filter does it, on 8-bit pixels and in single precision.
#include <cstdint>

#include "print/print_services.hpp"

namespace pos::print {

// `image` at `width` x `height` (each at least 1). Each output pixel x of a row is the normalised
// weighted sum of the source pixels j around its centre c = (x + 0.5) / f, f = width / source
// width: weight 1 - |f' (j + 0.5 - c)| where f' is f when reducing and 1 otherwise, over the
// support 1 / f' either side of the centre; then the same down the columns. Rounded to the nearest
// level. The same size gives the picture back unchanged.
RgbImage triangle_resample(const RgbImage& image, std::uint32_t width, std::uint32_t height);

// The same over `channels` bytes a pixel from the top row down: 3 (RGB) or 4 (RGBA, not
// premultiplied), an RGBA pixel laid over white as it is summed (with a = alpha / 255 a channel
// weighs in as c x a + 255 x (1 - a)), so the result is the picture composited over white and then
// scaled, rounded once at the end.
RgbImage triangle_resample_pixels(const std::uint8_t* bytes, std::uint32_t in_width, std::uint32_t in_height,
                                  unsigned channels, std::uint32_t width, std::uint32_t height);

}  // namespace pos::print
