// Resampling with the triangle filter: the weights worked by hand on a row of four, and agreement
// with the image library's own Triangle resize on noisy pictures, reducing by large and small steps.
#include <gtest/gtest.h>

#include <Magick++.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "print/pdf/triangle_resample.hpp"
#include "print/print_services.hpp"

namespace pos::print {
namespace {

RgbImage grey_row(const std::vector<std::uint8_t>& levels) {
  RgbImage image{static_cast<std::uint32_t>(levels.size()), 1, {}};
  for (const auto level : levels) image.rgb.insert(image.rgb.end(), {level, level, level});
  return image;
}

TEST(TriangleResample, WeightsOfAHalvedRow) {
  // 4 -> 2: factor 1/2, support 2. Pixel 0: centre 1, taps 0..2 at |0.5 (j + 0.5 - 1)| = 0.25,
  // 0.25, 0.75, weights 0.75, 0.75, 0.25 over 1.75: (0 x 0.75 + 100 x 0.75 + 200 x 0.25) / 1.75
  // = 71.43. Pixel 1: centre 3, taps 1..3, weights 0.25, 0.75, 0.75 over 1.75: (25 + 150 +
  // 191.25) / 1.75 = 209.29.
  const auto halved = triangle_resample(grey_row({0, 100, 200, 255}), 2, 1);
  ASSERT_EQ(halved.width, 2u);
  ASSERT_EQ(halved.height, 1u);
  EXPECT_EQ(std::vector<unsigned>(halved.rgb.begin(), halved.rgb.end()), (std::vector<unsigned>{71, 71, 71, 209, 209, 209}));
  // The same size is the picture itself; one pixel high stays one pixel high down the columns.
  const auto same = triangle_resample(grey_row({0, 100, 200, 255}), 4, 1);
  EXPECT_EQ(same.rgb, grey_row({0, 100, 200, 255}).rgb);
  // Channels stay apart: a red-blue row keeps its red and blue where they are.
  RgbImage bar{4, 1, {255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255}};
  const auto two = triangle_resample(bar, 2, 1);
  // Pixel 0 takes 0.75/1.75 + 0.75/1.75 of red and 0.25/1.75 of blue.
  EXPECT_EQ(std::vector<unsigned>(two.rgb.begin(), two.rgb.end()), (std::vector<unsigned>{219, 0, 36, 36, 0, 219}));
}

TEST(TriangleResample, AgreesWithTheImageLibrary) {
  magick_ready();
  struct Case {
    std::uint32_t width, height, to_width, to_height;
  };
  const Case cases[] = {
      {250, 188, 240, 180},  // the small step after the decoder's 5/8
      {400, 300, 240, 180},  // 0.6, the whole step of a 4,000 x 3,000 photo to 2,400
      {333, 101, 100, 30},   // uneven factors across and down
      {64, 48, 64, 20},      // only down the columns
  };
  std::mt19937 random(7);
  for (const auto& c : cases) {
    RgbImage source{c.width, c.height, std::vector<std::uint8_t>(std::size_t(c.width) * c.height * 3)};
    for (auto& level : source.rgb) level = static_cast<std::uint8_t>(random() % 256);
    Magick::Image image(c.width, c.height, "RGB", Magick::CharPixel, source.rgb.data());
    image.filterType(Magick::TriangleFilter);
    Magick::Geometry exact(c.to_width, c.to_height);
    exact.aspect(true);  // the size asked, not the largest that fits with the aspect kept
    image.resize(exact);
    ASSERT_EQ(image.columns(), c.to_width);
    ASSERT_EQ(image.rows(), c.to_height);
    std::vector<std::uint8_t> expected(std::size_t(c.to_width) * c.to_height * 3);
    image.write(0, 0, c.to_width, c.to_height, "RGB", Magick::CharPixel, expected.data());

    const auto ours = triangle_resample(source, c.to_width, c.to_height);
    ASSERT_EQ(ours.width, c.to_width);
    ASSERT_EQ(ours.height, c.to_height);
    ASSERT_EQ(ours.rgb.size(), expected.size());
    int worst = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(int(ours.rgb[i]) - int(expected[i])));
    // The library rounds to 16 bits between its two passes; this keeps single precision.
    EXPECT_LE(worst, 1) << c.width << "x" << c.height << " -> " << c.to_width << "x" << c.to_height;
  }
}

}  // namespace
}  // namespace pos::print
