// Pictures for the solar papers: bounded before decoding, scaled to the caller's largest side,
// flattened over white, and drawing sheets counted in pages.
#include <gtest/gtest.h>

#include <Magick++.h>

#include <string>
#include <vector>

#include "core/util/base64.hpp"
#include "print/solar/pdf/pictures.hpp"
#include "tests/print/pdf_ops.hpp"

namespace pos::solar {
namespace {

using print::testing::ppm_picture;

// A PNG of the given RGBA pixels, made by the same library the program decodes with.
std::string rgba_png(unsigned width, unsigned height, const std::vector<unsigned char>& rgba) {
  print::magick_ready();
  Magick::Image image(width, height, "RGBA", Magick::CharPixel, rgba.data());
  image.magick("PNG");
  Magick::Blob blob;
  image.write(&blob);
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

TEST(SolarPictures, RefusalsNameTheirReason) {
  const std::string heic = std::string("\0\0\0\x18", 4) + "ftypmif1" + std::string(1, '\0');
  struct Case {
    const char* what;
    std::string bytes;
    std::string reason;
  };
  const Case cases[] = {
      {"a HEIF brand in 13 bytes", heic, "a HEIC photo, which can't be read here; save it as JPEG and attach it again"},
      {"a HEIC brand before a PNG-looking body", std::string("\0\0\0\x18", 4) + "ftypheic" + "\x89PNG\r\n\x1a\n",
       "a HEIC photo, which can't be read here; save it as JPEG and attach it again"},
      {"one byte over 50 MiB", std::string(52'428'801, 'x'), "larger than 50 MB"},
      {"an ICO file", std::string("\0\0\1\0\1\0\x10\x10\0\0\1\0\x20\0", 14) + std::string(64, '\0'),
       "not a picture this build can read"},
      {"nothing", "", "not a picture this build can read"},
      {"a PNG signature over junk", "\x89PNG\r\n\x1a\n" + std::string(40, 'z'), "not a picture this build can read"},
      {"20,000 x 100", ppm_picture(20000, 100), "too large a picture (over 16,384 pixels a side)"},
      {"100 x 16,385", ppm_picture(100, 16385), "too large a picture (over 16,384 pixels a side)"},
  };
  for (const auto& c : cases) {
    const auto picture = picture_for_pdf(c.bytes, 3600);
    ASSERT_FALSE(picture.has_value()) << c.what;
    EXPECT_EQ(picture.error(), c.reason) << c.what;
  }
  // A "ftyp" box with a brand outside the HEIF family is just not a picture; 12 bytes are too few.
  EXPECT_FALSE(is_heic_picture(std::string("\0\0\0\x18", 4) + "ftypisom" + "x"));
  EXPECT_FALSE(is_heic_picture(std::string("\0\0\0\x18", 4) + "ftypmif1"));
}

TEST(SolarPictures, ScaledToTheLargestSideWithTheAspectKept) {
  struct Case {
    unsigned width, height, side;
    std::uint32_t out_width, out_height;
  };
  const Case cases[] = {
      {4000, 3000, 3600, 3600, 2700},
      {3600, 100, 3600, 3600, 100},   // at the side already: kept
      {300, 2000, 600, 90, 600},
      {5000, 1, 600, 600, 1},         // never thinner than a pixel
  };
  for (const auto& c : cases) {
    const auto picture = picture_for_pdf(ppm_picture(c.width, c.height, 40), c.side);
    ASSERT_TRUE(picture.has_value()) << c.width << "x" << c.height << ": " << picture.error();
    EXPECT_EQ(picture->width, c.out_width) << c.width << "x" << c.height;
    EXPECT_EQ(picture->height, c.out_height) << c.width << "x" << c.height;
    ASSERT_EQ(picture->rgb.size(), std::size_t(c.out_width) * c.out_height * 3);
    EXPECT_EQ(picture->rgb[0], 40);  // one grey level stays that level through the resampling
  }
}

TEST(SolarPictures, TransparentPartsLieOverWhite) {
  // Red fully transparent, black half transparent, blue opaque.
  const auto picture = picture_for_pdf(rgba_png(3, 1, {255, 0, 0, 0, 0, 0, 0, 128, 0, 0, 255, 255}), 600);
  ASSERT_TRUE(picture.has_value()) << picture.error();
  ASSERT_EQ(picture->rgb.size(), 9u);
  EXPECT_EQ(std::vector<unsigned>(picture->rgb.begin(), picture->rgb.end()),
            (std::vector<unsigned>{255, 255, 255, 127, 127, 127, 0, 0, 255}));
}

TEST(SolarPictures, DrawingSheetsCountTheirPages) {
  struct Case {
    unsigned width, height;
    bool full;
    std::optional<std::string> orientation;
    std::uint32_t pages;
    bool portrait;
  };
  const Case cases[] = {
      {1000, 1000, false, std::nullopt, 2, false},   // 1000 x 273/1000 / 186.3 = 1.47
      {1000, 4000, false, std::nullopt, 4, false},   // 5.86, capped
      {1000, 1500, false, "portrait", 1, true},      // 0.97
      {1000, 1600, false, "portrait", 2, true},      // 1.04
      {1000, 4000, true, "portrait", 1, true},       // a full sheet is one page
      {1000, 1600, false, "Portrait", 2, true},
      {1000, 1600, false, "PORTRAIT", 2, true},
      {1000, 100, false, "portrait ", 1, false},     // a trailing space is landscape
      {1000, 100, false, "landscape", 1, false},
  };
  for (const auto& c : cases) {
    const auto sheet = prepare_picture("Roof", c.full, c.orientation, base64_encode(ppm_picture(c.width, c.height)));
    ASSERT_TRUE(sheet.has_value()) << c.width << "x" << c.height;
    EXPECT_EQ(sheet->pages, c.pages) << c.width << "x" << c.height << " " << c.orientation.value_or("-");
    EXPECT_EQ(sheet->portrait, c.portrait) << c.orientation.value_or("-");
    EXPECT_EQ(sheet->full, c.full);
    EXPECT_EQ(sheet->title, "Roof");
  }
  // A data URL with line breaks in its base64 reads.
  const auto url = prepare_picture("Plan", false, std::nullopt,
                                   "  data:image/x-portable-pixmap;base64,\n" + base64_encode(ppm_picture(20, 10)) + "\n");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->picture.width, 20u);
}

TEST(SolarPictures, UnusableSheetsGiveNoPicture) {
  const std::string cases[] = {"", "   \n\t", "not*base64", base64_encode("GIF89a but nothing after"),
                               base64_encode("P6\n20000 100\n255\n")};
  for (const auto& text : cases) EXPECT_FALSE(prepare_picture("x", false, std::nullopt, text).has_value()) << text;
}

}  // namespace
}  // namespace pos::solar
