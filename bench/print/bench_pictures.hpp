#pragma once
// Pictures for the PDF benchmarks, in the files shops really get: phone photos as JPEG, drawn
// signatures as PNG.
#include <Magick++.h>

#include <string>
#include <vector>

#include "print/print_services.hpp"

namespace pos::bench {

// `rgb` (3 bytes a pixel, rows from the top) as a `format` ("JPEG" or "PNG") file.
inline std::string bench_encoded(unsigned width, unsigned height, const std::vector<unsigned char>& rgb,
                                 const char* format) {
  print::magick_ready();
  Magick::Image image(width, height, "RGB", Magick::CharPixel, rgb.data());
  image.magick(format);
  image.quality(90);
  Magick::Blob blob;
  image.write(&blob);
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

// `format` ("JPEG" or "PNG") of a gradient, so decoding and reducing have real pixels to work
// through.
inline std::string bench_picture(unsigned width, unsigned height, const char* format) {
  std::vector<unsigned char> rgb;
  rgb.reserve(std::size_t(width) * height * 3);
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x) {
      rgb.push_back(static_cast<unsigned char>(x * 255 / width));
      rgb.push_back(static_cast<unsigned char>(y * 255 / height));
      rgb.push_back(static_cast<unsigned char>((x + y) % 256));
    }
  return bench_encoded(width, height, rgb, format);
}

inline std::string bench_photo(unsigned width, unsigned height) { return bench_picture(width, height, "JPEG"); }
inline std::string bench_signature(unsigned width, unsigned height) { return bench_picture(width, height, "PNG"); }

}  // namespace pos::bench
