// Pictures for the solar papers: bounded before decoding, scaled to the caller's largest side,
// flattened over white, and drawing sheets counted in pages.
#include <gtest/gtest.h>

#include <Magick++.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/base64.hpp"
#include "print/solar/pdf/pictures.hpp"
#include "tests/print/pdf_ops.hpp"
#include "tests/print/png_fixture.hpp"

namespace pos::solar {
namespace {

using print::testing::png_file;
using print::testing::PngFixture;
using print::testing::ppm_picture;
using print::testing::rgb_png;

// The signature and a header chunk claiming width x height, and nothing after: a file whose size
// the decoder learns before it has a single pixel to read.
std::string png_header_only(std::uint32_t width, std::uint32_t height) {
  const auto crc32 = [](std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
      crc ^= c;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  };
  const auto be32 = [](std::uint32_t v) {
    return std::string{char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
  };
  const std::string chunk = "IHDR" + be32(width) + be32(height) + std::string("\x08\x02\0\0\0", 5);
  return "\x89PNG\r\n\x1a\n" + be32(13) + chunk + be32(crc32(chunk));
}

std::vector<unsigned> channels_of(const PdfPicture& picture) {
  return std::vector<unsigned>(picture.rgb.begin(), picture.rgb.end());
}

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

TEST(SolarPictures, PngSizesAreRefusedFromTheHeaderAlone) {
  struct Case {
    std::uint32_t width, height;
    std::string reason;
  };
  // 16,384 x 4,096 px is exactly the decoding memory at 8 bytes a pixel: allowed, and then found
  // to have no pixels. One row more is over it.
  const Case cases[] = {
      {16385, 1, "too large a picture (over 16,384 pixels a side)"},
      {1, 16385, "too large a picture (over 16,384 pixels a side)"},
      {16384, 4097, "too large a picture (over 16,384 pixels a side)"},
      {16384, 4096, "not a picture this build can read"},
      {20, 10, "not a picture this build can read"},
  };
  for (const auto& c : cases) {
    const auto picture = picture_for_pdf(png_header_only(c.width, c.height), 3600);
    ASSERT_FALSE(picture.has_value()) << c.width << "x" << c.height;
    EXPECT_EQ(picture.error(), c.reason) << c.width << "x" << c.height;
  }
  // A whole file cut short, or with a damaged byte in its pixel data, is not a picture.
  std::vector<std::uint8_t> rgb(64 * 64 * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 37);
  const std::string whole = rgb_png(64, 64, rgb);
  ASSERT_TRUE(picture_for_pdf(whole, 3600).has_value());
  std::string damaged = whole;
  damaged[damaged.size() / 2] ^= 0x55;
  for (const std::string& bytes : {whole.substr(0, whole.size() / 2), damaged}) {
    const auto picture = picture_for_pdf(bytes, 3600);
    ASSERT_FALSE(picture.has_value());
    EXPECT_EQ(picture.error(), "not a picture this build can read");
  }
}

TEST(SolarPictures, PngOfEveryKindGivesItsStoredColours) {
  struct Case {
    const char* what;
    PngFixture file;
    std::vector<unsigned> rgb;
  };
  const Case cases[] = {
      {"RGB", {.width = 2, .height = 1, .rows = {10, 20, 30, 250, 128, 0}}, {10, 20, 30, 250, 128, 0}},
      {"grey", {.width = 2, .height = 1, .colour_type = PNG_COLOR_TYPE_GRAY, .rows = {0, 77}}, {0, 0, 0, 77, 77, 77}},
      {"1-bit grey", {.width = 3, .height = 1, .bit_depth = 1, .colour_type = PNG_COLOR_TYPE_GRAY, .rows = {0b10100000}},
       {255, 255, 255, 0, 0, 0, 255, 255, 255}},
      // 16-bit samples come down to the nearest 8-bit level, not their high byte:
      // 0x12F0 / 257 = 18.9, 0xAB00 / 257 = 170.3.
      {"16-bit RGB", {.width = 1, .height = 1, .bit_depth = 16, .rows = {0x12, 0xF0, 0xAB, 0x00, 0xFF, 0xFF}}, {19, 170, 255}},
      // Transparent over white, opaque as it is, half transparent black halfway.
      {"grey and alpha",
       {.width = 3, .height = 1, .colour_type = PNG_COLOR_TYPE_GRAY_ALPHA, .rows = {100, 0, 100, 255, 0, 128}},
       {255, 255, 255, 100, 100, 100, 127, 127, 127}},
      {"palette with transparency",
       {.width = 3, .height = 1, .colour_type = PNG_COLOR_TYPE_PALETTE, .rows = {0, 1, 2},
        .palette = {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}}, .palette_alpha = {0, 255, 128}},
       {255, 255, 255, 0, 200, 0, 127, 127, 227}},
  };
  for (const auto& c : cases) {
    const auto picture = picture_for_pdf(png_file(c.file), 3600);
    ASSERT_TRUE(picture.has_value()) << c.what << ": " << picture.error();
    EXPECT_EQ(picture->width, c.file.width) << c.what;
    EXPECT_EQ(picture->height, c.file.height) << c.what;
    EXPECT_EQ(channels_of(*picture), c.rgb) << c.what;
  }
  // Interlaced rows are put back in their places.
  PngFixture interlaced{.width = 9, .height = 7, .interlaced = true};
  for (std::size_t i = 0; i < 9 * 7 * 3; ++i) interlaced.rows.push_back(static_cast<std::uint8_t>(i * 11 + 3));
  const auto picture = picture_for_pdf(png_file(interlaced), 3600);
  ASSERT_TRUE(picture.has_value()) << picture.error();
  EXPECT_EQ(channels_of(*picture), std::vector<unsigned>(interlaced.rows.begin(), interlaced.rows.end()));
}

TEST(SolarPictures, PngScaledWithATriangleFilterOverWhite) {
  // Four pixels halved: each output pixel spans two, the filter four (weights 1/4, 3/4, 3/4, 1/4
  // about its centre, those past the edge dropped and the rest normalised):
  // (0.75 x 0 + 0.75 x 70 + 0.25 x 140) / 1.75 = 50, (0.25 x 70 + 0.75 x 140 + 0.75 x 210) / 1.75 = 160.
  const auto ramp = picture_for_pdf(
      png_file({.width = 4, .height = 1, .colour_type = PNG_COLOR_TYPE_GRAY, .rows = {0, 70, 140, 210}}), 2);
  ASSERT_TRUE(ramp.has_value()) << ramp.error();
  ASSERT_EQ(ramp->width, 2u);
  ASSERT_EQ(ramp->height, 1u);
  EXPECT_EQ(channels_of(*ramp), (std::vector<unsigned>{50, 50, 50, 160, 160, 160}));

  // Opaque black beside transparent red: laid over white, they average to mid grey. A transparent
  // pixel's own colour must not tint the result (averaging colour and alpha apart gives a pink, 191, 128, 128).
  const auto mixed = picture_for_pdf(
      png_file({.width = 2, .height = 1, .colour_type = PNG_COLOR_TYPE_RGB_ALPHA, .rows = {0, 0, 0, 255, 255, 0, 0, 0}}), 1);
  ASSERT_TRUE(mixed.has_value()) << mixed.error();
  EXPECT_EQ(channels_of(*mixed), (std::vector<unsigned>{128, 128, 128}));

  struct Case {
    std::uint32_t width, height, side, out_width, out_height;
  };
  const Case sizes[] = {
      {4000, 3000, 3600, 3600, 2700},
      {10000, 5000, 3600, 3600, 1800},
      {3600, 100, 3600, 3600, 100},
      {5000, 1, 600, 600, 1},
  };
  for (const auto& c : sizes) {
    const std::vector<std::uint8_t> level(std::size_t(c.width) * c.height * 3, 201);
    const auto picture = picture_for_pdf(rgb_png(c.width, c.height, level), c.side);
    ASSERT_TRUE(picture.has_value()) << c.width << "x" << c.height << ": " << picture.error();
    EXPECT_EQ(picture->width, c.out_width) << c.width << "x" << c.height;
    EXPECT_EQ(picture->height, c.out_height) << c.width << "x" << c.height;
    // One level everywhere, edges included, stays that level.
    ASSERT_EQ(picture->rgb.size(), std::size_t(c.out_width) * c.out_height * 3);
    EXPECT_TRUE(std::all_of(picture->rgb.begin(), picture->rgb.end(), [](std::uint8_t v) { return v == 201; }))
        << c.width << "x" << c.height;
  }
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
