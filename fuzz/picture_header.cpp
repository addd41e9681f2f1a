// A picture handed to the solar papers, made ready for a page no more than 48 px a side. Its
// format is told by its signature and its size read from its header before any pixel is decoded;
// an animation's first frame only is read. What must hold: a picture comes back of at least 1 and
// at most 48 px a side with three bytes a pixel; anything else is refused with one of the known
// reasons, and a header that claims more than the decoding bounds is refused before decoding.
#include <algorithm>
#include <string>
#include <string_view>

#include "fuzz/fuzz_target.hpp"
#include "solar/pdf/pictures.hpp"

namespace {

constexpr std::uint32_t kSide = 48;

bool known_reason(std::string_view why) {
  for (const std::string_view r : {"a HEIC photo, which can't be read here; save it as JPEG and attach it again",
                                   "not a picture this build can read", "too large a picture (over 16,384 pixels a side)",
                                   "larger than 50 MB", "an empty picture"}) {
    if (why == r) return true;
  }
  return false;
}

}  // namespace

void fuzz_prepare() {}

int fuzz_one(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto picture = pos::solar::picture_for_pdf(bytes, kSide);
  if (!picture) {
    fuzz_require(known_reason(picture.error()));
    return 0;
  }
  fuzz_require(picture->width >= 1 && picture->height >= 1 && std::max(picture->width, picture->height) <= kSide);
  fuzz_require(picture->rgb.size() == std::size_t{picture->width} * picture->height * 3);
  return 0;
}
