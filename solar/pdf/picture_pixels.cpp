#include "solar/pdf/picture_pixels.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

#include "print/pdf/triangle_resample.hpp"

namespace pos::solar {

namespace picture_pixels_png {

struct MemorySource {
  const unsigned char* data = nullptr;
  std::size_t size = 0, at = 0;
};

void read_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<MemorySource*>(png_get_io_ptr(png));
  if (length > source->size - source->at) png_error(png, "cut short");
  std::memcpy(out, source->data + source->at, length);
  source->at += length;
}

[[noreturn]] void quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void quiet_warning(png_structp, png_const_charp) {}

// libpng reports a fault by jumping back to the last setjmp: each step below sets its own and
// holds nothing that needs destroying, so the jump skips no destructor.
bool read_header(png_structp png, png_infop info, png_uint_32* width, png_uint_32* height) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  *width = png_get_image_width(png, info);
  *height = png_get_image_height(png, info);
  return true;
}

bool set_transforms(png_structp png, png_infop info, unsigned* channels) {
  if (setjmp(png_jmpbuf(png))) return false;
  const png_byte colour = png_get_color_type(png, info);
  // Palette to RGB, grey under 8 bits to 8, a transparency chunk to an alpha channel.
  png_set_expand(png);
  png_set_scale_16(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  *channels = png_get_channels(png, info);
  return png_get_bit_depth(png, info) == 8;
}

bool read_rows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

}  // namespace picture_pixels_png

std::expected<DecodedPixels, PngFault> decode_png_pixels(std::string_view bytes, const PngLimits& limits) {
  namespace p = picture_pixels_png;
  if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0)
    return std::unexpected(PngFault::unreadable);
  // The header chunk comes first in every PNG: its size is checked before libpng reads on (it
  // reads every chunk up to the pixel data before it reports the size).
  if (bytes.size() >= 24 && bytes.substr(12, 4) == "IHDR") {
    const auto be32 = [&](std::size_t at) {
      const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
      return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    };
    const std::uint32_t width = be32(16), height = be32(20);
    if (width > limits.side || height > limits.side ||
        std::uint64_t(width) * height * limits.bytes_per_pixel > limits.memory)
      return std::unexpected(PngFault::too_large);
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, p::quiet_error, p::quiet_warning);
  if (png == nullptr) return std::unexpected(PngFault::unreadable);
  png_infop info = png_create_info_struct(png);
  struct Release {
    png_structp* png;
    png_infop* info;
    ~Release() { png_destroy_read_struct(png, info, nullptr); }
  } release{&png, &info};
  if (info == nullptr) return std::unexpected(PngFault::unreadable);

  p::MemorySource source{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
  png_set_read_fn(png, &source, p::read_memory);
  // The sides are checked against the caller's limits below; libpng's own cap must not refuse
  // first with another reason.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);

  png_uint_32 width = 0, height = 0;
  if (!p::read_header(png, info, &width, &height)) return std::unexpected(PngFault::unreadable);
  if (width > limits.side || height > limits.side ||
      std::uint64_t(width) * height * limits.bytes_per_pixel > limits.memory)
    return std::unexpected(PngFault::too_large);

  unsigned channels = 0;
  if (!p::set_transforms(png, info, &channels) || (channels != 3 && channels != 4))
    return std::unexpected(PngFault::unreadable);

  DecodedPixels out;
  out.width = width;
  out.height = height;
  out.channels = channels;
  const std::size_t row = std::size_t(width) * channels;
  if (png_get_rowbytes(png, info) != row) return std::unexpected(PngFault::unreadable);
  out.bytes.resize(row * height);
  std::vector<png_bytep> rows(height);
  for (std::uint32_t y = 0; y < height; ++y) rows[y] = out.bytes.data() + row * y;
  if (!p::read_rows(png, rows.data())) return std::unexpected(PngFault::unreadable);
  return out;
}

print::RgbImage resample_triangle_over_white(const DecodedPixels& pixels, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || pixels.width == 0 || pixels.height == 0 ||
      pixels.bytes.size() < std::size_t(pixels.width) * pixels.height * pixels.channels)
    return {};
  return print::triangle_resample_pixels(pixels.bytes.data(), pixels.width, pixels.height, pixels.channels, width, height);
}

}  // namespace pos::solar
