#pragma once
// Pictures for the PDF benchmarks.
#include <string>

namespace pos::bench {

// A picture file the decoder reads (binary PPM) with a gradient, so decoding and reducing have
// real pixels to work through.
inline std::string bench_photo(unsigned width, unsigned height) {
  std::string out = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  out.reserve(out.size() + std::size_t(width) * height * 3);
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x) {
      out += static_cast<char>(x * 255 / width);
      out += static_cast<char>(y * 255 / height);
      out += static_cast<char>((x + y) % 256);
    }
  return out;
}

}  // namespace pos::bench
