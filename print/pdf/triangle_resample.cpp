/*
 * Resizes 8-bit pictures to RGB with a triangle filter, each output pixel being a weighted mean of
 * nearby source pixels. The weights for columns and rows are worked out once per axis, then used
 * for every output row: first down the source columns, then along the resulting row. Four-channel
 * input is laid over white on the way. Rows are read and written tightly packed, without padding.
 */
#include "print/pdf/triangle_resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace pos::print {

namespace triangle_resample_detail {

// The source pixels one output pixel takes and their weights, which add up to 1.
struct Taps {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  // An index rather than a pointer, because the list is still growing, and may move, while the
  // taps are filled.
  std::size_t at = 0;  // into the shared weight list
};

struct Filter {
  std::vector<Taps> taps;
  std::vector<float> weights;
};

// Both sizes must be above zero; triangle_resample_pixels sees to that before calling.
Filter triangle_filter(std::uint32_t from, std::uint32_t to) {
  const double factor = double(to) / double(from);
  const double widen = std::max(1.0 / factor, 1.0);  // the filter stretched over the source when reducing
  const double support = widen;
  const double narrow = 1.0 / widen;
  Filter filter;
  filter.taps.resize(to);
  for (std::uint32_t x = 0; x < to; ++x) {
    // Pixel centres lie at half positions. Going from 4 to 2, output 0 has its centre at 1.0 and
    // support 2, so it takes sources 0 to 2 with weights 0.75, 0.75 and 0.25, which become 3/7,
    // 3/7 and 1/7 once divided by their sum.
    const double centre = (x + 0.5) / factor;
    const auto start = static_cast<std::int64_t>(std::max(centre - support + 0.5, 0.0));
    const auto stop = static_cast<std::int64_t>(std::min(centre + support + 0.5, double(from)));
    Taps& taps = filter.taps[x];
    taps.first = static_cast<std::uint32_t>(start);
    taps.at = filter.weights.size();
    double density = 0;
    for (std::int64_t j = start; j < stop; ++j) {
      const double t = std::fabs(narrow * (double(j) - centre + 0.5));
      const double weight = t < 1.0 ? 1.0 - t : 0.0;
      filter.weights.push_back(static_cast<float>(weight));
      density += weight;
    }
    taps.count = static_cast<std::uint32_t>(std::max<std::int64_t>(stop - start, 0));
    // Near the edges part of the triangle falls outside the picture, and without this division
    // those pixels would come out darker. A zero sum is skipped to avoid dividing by zero.
    if (density != 0.0 && density != 1.0)
      for (std::uint32_t n = 0; n < taps.count; ++n)
        filter.weights[taps.at + n] = static_cast<float>(filter.weights[taps.at + n] / density);
  }
  return filter;
}

std::uint8_t to_level(float value) {
  const float kept = value < 0.0f ? 0.0f : value > 255.0f ? 255.0f : value;
  return static_cast<std::uint8_t>(kept + 0.5f);
}

// One output row at a time: down the columns of the source rows it takes into one row of floats
// (an RGBA pixel laid over white as it is summed), then along that row, so nothing is rounded
// between the passes and no picture-sized buffer of floats is needed.
template <int kChannels>
void resample_rows(const std::uint8_t* bytes, std::uint32_t in_width, const Filter& across, const Filter& down,
                   RgbImage& result) {
  const std::size_t in_stride = std::size_t(in_width) * kChannels, out_stride = std::size_t(result.width) * 3;
  std::vector<float> column(std::size_t(in_width) * 3);
  for (std::uint32_t y = 0; y < result.height; ++y) {
    const Taps& taps = down.taps[y];
    float* sum = column.data();
    // The one row buffer serves all output rows, so the sums of the previous row have to be
    // cleared.
    std::fill(column.begin(), column.end(), 0.0f);
    for (std::uint32_t n = 0; n < taps.count; ++n) {
      const float weight = down.weights[taps.at + n];
      const std::uint8_t* row = bytes + std::size_t(taps.first + n) * in_stride;
      if constexpr (kChannels == 3) {
        for (std::size_t i = 0; i < in_stride; ++i) sum[i] += weight * float(row[i]);
      } else {
        for (std::size_t x = 0; x < in_width; ++x) {
          const float a = float(row[x * 4 + 3]);
          const float white = 255.0f - a;
          // Blending over white before weighting keeps the hidden colour of transparent pixels out
          // of the mean. A level of 100 at alpha 51 counts as 100 x 0.2 + 204 = 224.
          for (int c = 0; c < 3; ++c) sum[x * 3 + c] += weight * (float(row[x * 4 + c]) * a / 255.0f + white);
        }
      }
    }
    std::uint8_t* out = result.rgb.data() + std::size_t(y) * out_stride;
    for (std::uint32_t x = 0; x < result.width; ++x) {
      const Taps& along = across.taps[x];
      const float* weight = across.weights.data() + along.at;
      const float* p = sum + std::size_t(along.first) * 3;
      float r = 0, g = 0, b = 0;
      for (std::uint32_t n = 0; n < along.count; ++n, p += 3) {
        r += weight[n] * p[0];
        g += weight[n] * p[1];
        b += weight[n] * p[2];
      }
      out[x * 3] = to_level(r);
      out[x * 3 + 1] = to_level(g);
      out[x * 3 + 2] = to_level(b);
    }
  }
}

}  // namespace triangle_resample_detail

RgbImage triangle_resample_pixels(const std::uint8_t* bytes, std::uint32_t in_width,
                                                                 std::uint32_t in_height, unsigned channels,
                                                                 std::uint32_t width, std::uint32_t height) {
  namespace d = triangle_resample_detail;
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  // An empty source gives an all-white picture of at least 1 x 1, and `bytes` is not read.
  if (in_width == 0 || in_height == 0) return RgbImage{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3, 255)};
  const d::Filter across = d::triangle_filter(in_width, width);
  const d::Filter down = d::triangle_filter(in_height, height);
  RgbImage result{width, height, std::vector<std::uint8_t>(std::size_t(width) * 3 * height)};
  // Any channel count other than 4 is read as 3 bytes per pixel, so `bytes` must hold in_width x
  // in_height pixels of that size.
  if (channels == 4) {
    d::resample_rows<4>(bytes, in_width, across, down, result);
  } else {
    d::resample_rows<3>(bytes, in_width, across, down, result);
  }
  return result;
}

RgbImage triangle_resample(const RgbImage& image, std::uint32_t width, std::uint32_t height) {
  // Compared with the sizes raised to 1, as the resampler would use them. At equal size the filter
  // gives each pixel weight 1 on itself, so a copy is the same picture without the work.
  if (std::max<std::uint32_t>(width, 1) == image.width && std::max<std::uint32_t>(height, 1) == image.height) return image;
  return triangle_resample_pixels(image.rgb.data(), image.width, image.height, 3, width, height);
}

}  // namespace pos::print
