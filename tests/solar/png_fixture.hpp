#pragma once
// PNG files for the picture tests, written with libpng so each colour type, bit depth and
// interlacing can be asked for by name.
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pos::print::testing {

struct PngFixture {
  std::uint32_t width = 0, height = 0;
  int bit_depth = 8;
  int colour_type = PNG_COLOR_TYPE_RGB;
  // Packed rows as the format stores them (16-bit samples big-endian), top row first.
  std::vector<std::uint8_t> rows;
  std::vector<png_color> palette;
  std::vector<std::uint8_t> palette_alpha;  // a transparency chunk for palette entries
  bool interlaced = false;
};

inline void png_fixture_append(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

inline std::string png_file(const PngFixture& f) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, png_fixture_append, nullptr);
  png_set_IHDR(png, info, f.width, f.height, f.bit_depth, f.colour_type,
               f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!f.palette.empty()) png_set_PLTE(png, info, f.palette.data(), static_cast<int>(f.palette.size()));
  if (!f.palette_alpha.empty())
    png_set_tRNS(png, info, f.palette_alpha.data(), static_cast<int>(f.palette_alpha.size()), nullptr);
  png_write_info(png, info);
  const std::size_t stride = f.rows.size() / f.height;
  std::vector<png_bytep> rows(f.height);
  for (std::uint32_t y = 0; y < f.height; ++y) rows[y] = const_cast<png_bytep>(f.rows.data() + stride * y);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// An RGB PNG of `rgb` (3 bytes a pixel).
inline std::string rgb_png(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgb) {
  return png_file({.width = width, .height = height, .rows = std::move(rgb)});
}

}  // namespace pos::print::testing
