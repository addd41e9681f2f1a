#pragma once
// Picture files made by the tests with the picture library, for papers that place pictures.
#include <Magick++.h>

#include <cstring>
#include <string>

#include "print/print_services.hpp"

namespace pos::solar::test {

// A picture of four flat quarters, red and green over blue and white, as a file of `format`:
// a flip, a mirror or swapped channels all show in a render. `comment` goes into the file.
inline std::string quarters_picture(const char* format, unsigned width, unsigned height, const std::string& comment = "") {
  print::magick_ready();
  std::string rgb(std::size_t(width) * height * 3, '\0');
  static constexpr unsigned char kQuarters[4][3] = {{220, 30, 30}, {30, 200, 40}, {30, 40, 210}, {250, 250, 250}};
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x)
      std::memcpy(&rgb[(std::size_t(y) * width + x) * 3], kQuarters[(y >= height / 2) * 2 + (x >= width / 2)], 3);
  Magick::Image image(width, height, "RGB", Magick::CharPixel, rgb.data());
  image.magick(format);
  if (!comment.empty()) image.comment(comment);
  Magick::Blob blob;
  image.write(&blob);
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

}  // namespace pos::solar::test
