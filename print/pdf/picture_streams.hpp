#pragma once
// Large pictures written into a PDF by us instead of by cairo. Cairo deflates image data at zlib's
// default level with no predictor, seconds for the 250 MB of pixels of a project pack; the same
// pixels filtered row by row (PNG "Up") and deflated at a fast level take a tenth of that and come
// out smaller. Cairo is given a 1 x 1 stand-in for each such picture, drawn in the same box (an
// image is placed through its unit square, whatever its pixels), and the stand-ins' streams are
// then replaced in cairo's output.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "print/print_services.hpp"

namespace pos::print {

// A document holding a picture of at least this many pixels has its pictures written by us;
// smaller documents (logos, signatures) are written by cairo alone.
inline constexpr std::uint64_t kOwnStreamPixels = 1'000'000;
// Stand-ins are told apart by their one pixel: a fixed red and the index in green and blue, the
// green kept below the red so the pixel is never grey (cairo writes a grey pixel as one byte).
inline constexpr std::uint8_t kStandInRed = 0xC3;
inline constexpr std::uint32_t kMostStandIns = std::uint32_t(kStandInRed) << 8;

std::array<std::uint8_t, 3> stand_in_pixel(std::uint32_t index);

// The content of an image stream: FlateDecode with a PNG predictor (every row "Up"), 8 bits a
// component, one component when every pixel is grey (as cairo writes such pictures), else three.
struct PictureStream {
  std::string data;
  bool grey = false;
};
PictureStream deflate_picture(const RgbImage& image);

// `pdf` with the stream of the stand-in of each picture (its index in `pictures`) holding that
// picture instead. Fails with the reader's or writer's message, or when a stand-in is not found.
std::expected<std::string, std::string> put_pictures_in_place(const std::string& pdf,
                                                              const std::vector<const RgbImage*>& pictures);

}  // namespace pos::print
