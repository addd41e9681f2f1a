#include "print/solar/pdf/picture_pixels.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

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

namespace {

// For each output position, the input positions it draws on and their weights (summing to 1).
struct TriangleTaps {
  std::vector<std::uint32_t> first, count;
  std::vector<float> weights;  // `stride` a position
  std::size_t stride = 0;
};

TriangleTaps triangle_taps(std::uint32_t in, std::uint32_t out) {
  TriangleTaps taps;
  const double scale = double(out) / double(in);
  // Reducing widens the filter so that every input pixel weighs in; enlarging keeps it at one pixel.
  const double support = std::max(1.0, 1.0 / scale);
  taps.stride = std::size_t(std::ceil(2 * support)) + 2;
  taps.first.resize(out);
  taps.count.resize(out);
  taps.weights.assign(std::size_t(out) * taps.stride, 0.0f);
  std::vector<double> w(taps.stride);
  for (std::uint32_t o = 0; o < out; ++o) {
    const double centre = (o + 0.5) / scale;
    const auto lo = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - support)));
    const auto hi = std::min<std::int64_t>(std::int64_t(in) - 1, std::int64_t(std::ceil(centre + support)));
    std::int64_t first = -1;
    std::size_t n = 0;
    double sum = 0;
    for (std::int64_t j = lo; j <= hi; ++j) {
      const double weight = 1.0 - std::abs(double(j) + 0.5 - centre) / support;
      if (weight <= 0) {
        if (first >= 0) break;
        continue;
      }
      if (first < 0) first = j;
      w[n++] = weight;
      sum += weight;
    }
    // The input pixel under the centre is always within half a pixel of it, so n >= 1.
    taps.first[o] = static_cast<std::uint32_t>(first);
    taps.count[o] = static_cast<std::uint32_t>(n);
    for (std::size_t k = 0; k < n; ++k) taps.weights[o * taps.stride + k] = static_cast<float>(w[k] / sum);
  }
  return taps;
}

// A weighted mean of channels, weights positive and summing to 1: never below 0, and above 255
// only by rounding error, so truncating v + 0.5 is rounding it.
std::uint8_t to_channel(float v) { return static_cast<std::uint8_t>(static_cast<int>(std::min(v + 0.5f, 255.0f))); }

}  // namespace

print::RgbImage resample_triangle_over_white(const DecodedPixels& pixels, std::uint32_t width, std::uint32_t height) {
  print::RgbImage out;
  if (width == 0 || height == 0 || pixels.width == 0 || pixels.height == 0 ||
      pixels.bytes.size() < std::size_t(pixels.width) * pixels.height * pixels.channels)
    return out;
  out.width = width;
  out.height = height;
  out.rgb.resize(std::size_t(width) * height * 3);
  const TriangleTaps down = triangle_taps(pixels.height, height);
  const TriangleTaps across = triangle_taps(pixels.width, width);
  const std::size_t in_w = pixels.width, in_row = in_w * pixels.channels;
  // One output row at a time: the input rows it draws on are summed into `line` (colour over
  // white), then each output pixel sums its neighbours along the line.
  std::vector<float> line(in_w * 3);
  for (std::uint32_t oy = 0; oy < height; ++oy) {
    std::fill(line.begin(), line.end(), 0.0f);
    for (std::uint32_t k = 0; k < down.count[oy]; ++k) {
      const float weight = down.weights[oy * down.stride + k];
      const std::uint8_t* src = pixels.bytes.data() + in_row * (down.first[oy] + k);
      float* dst = line.data();
      if (pixels.channels == 3) {
        for (std::size_t i = 0; i < in_w * 3; ++i) dst[i] += weight * float(src[i]);
      } else {
        for (std::size_t x = 0; x < in_w; ++x) {
          const float a = float(src[x * 4 + 3]);
          const float white = 255.0f - a;
          for (int c = 0; c < 3; ++c) dst[x * 3 + c] += weight * (float(src[x * 4 + c]) * a / 255.0f + white);
        }
      }
    }
    std::uint8_t* row = out.rgb.data() + std::size_t(oy) * width * 3;
    for (std::uint32_t ox = 0; ox < width; ++ox) {
      const float* w = across.weights.data() + ox * across.stride;
      const float* src = line.data() + std::size_t(across.first[ox]) * 3;
      float r = 0, g = 0, b = 0;
      for (std::uint32_t k = 0; k < across.count[ox]; ++k) {
        r += w[k] * src[k * 3];
        g += w[k] * src[k * 3 + 1];
        b += w[k] * src[k * 3 + 2];
      }
      row[ox * 3] = to_channel(r);
      row[ox * 3 + 1] = to_channel(g);
      row[ox * 3 + 2] = to_channel(b);
    }
  }
  return out;
}

}  // namespace pos::solar
