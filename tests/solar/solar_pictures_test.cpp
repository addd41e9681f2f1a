// Pictures for the solar papers: bounded before decoding, scaled to the caller's largest side,
// flattened over white, and drawing sheets counted in pages.
#include <gtest/gtest.h>

#include <Magick++.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <jpeglib.h>

#include "core/util/base64.hpp"
#include "solar/pdf/pictures.hpp"
#include "tests/print/pdf_ops.hpp"
#include "tests/solar/png_fixture.hpp"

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

// A JPEG of known samples (`components` a pixel in `space`) written with libjpeg, every channel at
// full resolution.
std::string samples_jpeg(unsigned width, unsigned height, int components, J_COLOR_SPACE space,
                         const std::vector<unsigned char>& samples, int quality = 100, bool progressive = false,
                         bool halved_colour = false) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = components;
  info.in_color_space = space;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  for (int c = 0; c < info.num_components; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
  // Colour at half resolution both ways (4:2:0), as phone cameras store it.
  if (halved_colour) info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 2;
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < height) {
    auto* row = const_cast<JSAMPLE*>(samples.data() + std::size_t(info.next_scanline) * width * components);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string file(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return file;
}

// Blocks of `block` x `block` pixels in a row, each of one colour of `colours` (`components` samples each).
std::string blocks_jpeg(unsigned block, int components, J_COLOR_SPACE space, const std::vector<std::vector<unsigned char>>& colours,
                        bool progressive = false) {
  const unsigned width = block * static_cast<unsigned>(colours.size());
  std::vector<unsigned char> samples;
  for (unsigned y = 0; y < block; ++y)
    for (unsigned x = 0; x < width; ++x) samples.insert(samples.end(), colours[x / block].begin(), colours[x / block].end());
  return samples_jpeg(width, block, components, space, samples, 100, progressive);
}

// A photo-like RGB JPEG: gradients across and down, and in blue soft waves 12 px apart that a
// too coarse reduction would blur away.
std::string gradient_jpeg(unsigned width, unsigned height, bool progressive = false, bool halved_colour = false) {
  std::vector<unsigned char> rgb;
  rgb.reserve(std::size_t(width) * height * 3);
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x)
      rgb.insert(rgb.end(), {static_cast<unsigned char>(x * 255 / width), static_cast<unsigned char>(y * 255 / height),
                             static_cast<unsigned char>(128 + 90 * std::sin((x + y) * 6.2831853 / 12))});
  return samples_jpeg(width, height, 3, JCS_RGB, rgb, 90, progressive, halved_colour);
}

// The components of a JPEG's frame and its size, read from the frame header; none without one.
struct JpegFrame {
  unsigned width = 0, height = 0, components = 0;
  bool exif = false;
};
std::optional<JpegFrame> jpeg_frame(const std::string& file) {
  JpegFrame frame;
  for (std::size_t at = 2; at + 4 <= file.size();) {
    const auto marker = static_cast<unsigned char>(file[at + 1]);
    const std::size_t length = std::size_t(static_cast<unsigned char>(file[at + 2])) << 8 | static_cast<unsigned char>(file[at + 3]);
    if (marker == 0xE1 && file.compare(at + 4, 4, "Exif") == 0) frame.exif = true;
    if (marker == 0xC0 || marker == 0xC2) {
      auto byte = [&](std::size_t i) { return unsigned(static_cast<unsigned char>(file[at + i])); };
      frame.height = byte(5) << 8 | byte(6);
      frame.width = byte(7) << 8 | byte(8);
      frame.components = byte(9);
      return frame;
    }
    at += 2 + length;
  }
  return std::nullopt;
}

// `file` claiming another size in its frame header; its data then runs out long before the end.
std::string resized_header(std::string file, unsigned width, unsigned height) {
  const auto at = file.find("\xFF\xC0");
  file[at + 5] = static_cast<char>(height >> 8);
  file[at + 6] = static_cast<char>(height & 0xFF);
  file[at + 7] = static_cast<char>(width >> 8);
  file[at + 8] = static_cast<char>(width & 0xFF);
  return file;
}

// `file` with a camera's orientation tag (6: turn a quarter clockwise to show) after its start.
std::string with_orientation_tag(const std::string& file) {
  const std::string tiff("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 26);
  const std::string body = std::string("Exif\0\0", 6) + tiff;
  const std::size_t length = body.size() + 2;
  return file.substr(0, 2) + "\xFF\xE1" + char(length >> 8) + char(length & 0xFF) + body + file.substr(2);
}

// An animated GIF of one flat colour a frame, each `width` x `height`, written by the picture
// library the program decodes with.
std::string animated_gif(unsigned width, unsigned height, const std::vector<std::array<unsigned char, 3>>& colours) {
  print::magick_ready();
  std::vector<Magick::Image> frames;
  for (const auto& colour : colours) {
    std::vector<unsigned char> rgb;
    for (unsigned i = 0; i < width * height; ++i) rgb.insert(rgb.end(), colour.begin(), colour.end());
    frames.emplace_back(width, height, "RGB", Magick::CharPixel, rgb.data());
    frames.back().magick("GIF");
    frames.back().animationDelay(5);
  }
  Magick::Blob blob;
  Magick::writeImages(frames.begin(), frames.end(), &blob, true);
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

// Where each frame's compressed data starts in a GIF (its code size byte), found by walking the
// blocks after the header and the global colour table.
std::vector<std::size_t> gif_frame_data(const std::string& gif) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(gif.at(at)); };
  const auto table = [](unsigned char packed) { return (packed & 0x80) ? std::size_t(3) << ((packed & 7) + 1) : 0; };
  const auto skip_sub_blocks = [&](std::size_t at) {
    while (byte(at) != 0) at += byte(at) + 1u;
    return at + 1;
  };
  std::vector<std::size_t> frames;
  std::size_t at = 13 + table(byte(10));
  while (byte(at) != 0x3B) {
    if (byte(at) == 0x21) {
      at = skip_sub_blocks(at + 2);
    } else {
      at += 10 + table(byte(at + 9));
      frames.push_back(at);
      at = skip_sub_blocks(at + 1);
    }
  }
  return frames;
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
      // JPEG files are bounded by their frame header before a pixel is decoded.
      {"a JPEG of 20,000 x 100", resized_header(gradient_jpeg(64, 32), 20000, 100), "too large a picture (over 16,384 pixels a side)"},
      {"a JPEG of 100 x 16,385", resized_header(gradient_jpeg(64, 32), 100, 16385), "too large a picture (over 16,384 pixels a side)"},
      {"a JPEG of 16,384 x 4,097, over 512 MiB", resized_header(gradient_jpeg(64, 32), 16384, 4097),
       "too large a picture (over 16,384 pixels a side)"},
      // At the memory bound exactly it is decoded, and its data runs out.
      {"a JPEG of 16,384 x 4,096", resized_header(gradient_jpeg(64, 32), 16384, 4096), "not a picture this build can read"},
      {"a JPEG cut in half", gradient_jpeg(256, 128).substr(0, gradient_jpeg(256, 128).size() / 2), "not a picture this build can read"},
      {"a progressive JPEG cut short", gradient_jpeg(256, 128, true).substr(0, 3000), "not a picture this build can read"},
      {"a JPEG without its end marker", gradient_jpeg(256, 128).substr(0, gradient_jpeg(256, 128).size() - 2),
       "not a picture this build can read"},
      {"a JPEG's start alone", "\xFF\xD8\xFF\xE0", "not a picture this build can read"},
      {"a JPEG with corrupt data", [] {
         std::string file = gradient_jpeg(256, 128);
         for (std::size_t i = 0; i < 40; ++i) file[file.size() / 2 + i] = static_cast<char>((i * 37) & 0xFE);
         return file;
       }(), "not a picture this build can read"},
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
      {250, 188, 240, 240, 180},      // 188 x 0.96 = 180.48: the nearest whole sides, not a narrower fit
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

TEST(SolarPictures, JpegPhotosReducedToTheLargestSide) {
  struct Case {
    const char* what;
    std::string file;
    unsigned side;
    std::uint32_t out_width, out_height;
  };
  const Case cases[] = {
      {"a 4,000 x 3,000 phone photo", gradient_jpeg(4000, 3000), 2400, 2400, 1800},
      {"an exact half", gradient_jpeg(480, 360), 240, 240, 180},
      {"uneven sides", gradient_jpeg(1001, 333), 600, 600, 200},   // 333 x 600/1001 = 199.6
      {"portrait", gradient_jpeg(300, 2000), 600, 90, 600},
      {"a sliver", gradient_jpeg(5000, 8), 600, 600, 1},          // never thinner than a pixel
      {"at the side already", gradient_jpeg(640, 480), 640, 640, 480},
      {"progressive", gradient_jpeg(1000, 750, true), 600, 600, 450},
      {"colour at half resolution", gradient_jpeg(1001, 751, false, true), 600, 600, 450},
      // A camera's orientation tag is not applied: the photo keeps its stored sides.
      {"turned by its tag", with_orientation_tag(gradient_jpeg(640, 320)), 320, 320, 160},
  };
  for (const auto& c : cases) {
    const auto photo = photo_for_pdf(c.file, c.side);
    ASSERT_TRUE(photo.has_value()) << c.what << ": " << photo.error();
    EXPECT_EQ(photo->picture.width, c.out_width) << c.what;
    EXPECT_EQ(photo->picture.height, c.out_height) << c.what;
    ASSERT_EQ(photo->picture.rgb.size(), std::size_t(c.out_width) * c.out_height * 3) << c.what;
    // The photo is kept as a JPEG of the same size, colour, and without the camera's data.
    ASSERT_TRUE(photo->jpeg.has_value()) << c.what;
    const auto frame = jpeg_frame(*photo->jpeg);
    ASSERT_TRUE(frame.has_value()) << c.what;
    EXPECT_EQ(frame->width, c.out_width) << c.what;
    EXPECT_EQ(frame->height, c.out_height) << c.what;
    EXPECT_EQ(frame->components, 3u) << c.what;
    EXPECT_FALSE(frame->exif) << c.what;
  }
  // Pictures of other formats keep no JPEG.
  EXPECT_FALSE(photo_for_pdf(ppm_picture(40, 30), 600)->jpeg.has_value());
}

TEST(SolarPictures, JpegColoursSurviveTheReduction) {
  // Eight bars 64 px wide: red, green, blue, cyan, magenta, yellow, white, black.
  const std::vector<std::vector<unsigned char>> bars = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},     {0, 255, 255},
                                                        {255, 0, 255}, {255, 255, 0}, {255, 255, 255}, {0, 0, 0}};
  const std::string file = blocks_jpeg(64, 3, JCS_RGB, bars);
  struct Case {
    unsigned side;
    std::uint32_t width, height;
  };
  // Stored size, the decoder's quarter exactly, and a quarter resampled further.
  for (const auto& c : {Case{512, 512, 64}, Case{128, 128, 16}, Case{100, 100, 13}}) {
    const auto picture = picture_for_pdf(file, c.side);
    ASSERT_TRUE(picture.has_value()) << picture.error();
    ASSERT_EQ(picture->width, c.width);
    ASSERT_EQ(picture->height, c.height);
    for (std::size_t bar = 0; bar < bars.size(); ++bar) {
      const std::size_t x = (bar * 2 + 1) * c.width / 16, y = c.height / 2;
      const std::uint8_t* pixel = &picture->rgb[(y * c.width + x) * 3];
      for (int channel = 0; channel < 3; ++channel)
        EXPECT_NEAR(pixel[channel], bars[bar][channel], 6) << "side " << c.side << ", bar " << bar << ", channel " << channel;
    }
  }

  // Reduced by the decoder then resampled, a photo stays within a few levels of the same photo
  // decoded whole and resampled by the image library at 16 bits a channel.
  const std::string photo = gradient_jpeg(800, 600);
  const auto ours = picture_for_pdf(photo, 480);
  ASSERT_TRUE(ours.has_value()) << ours.error();
  print::magick_ready();
  Magick::Blob blob(photo.data(), photo.size());
  Magick::Image whole(blob);
  whole.filterType(Magick::TriangleFilter);
  whole.resize(Magick::Geometry(480, 360));
  std::vector<std::uint8_t> reference(480 * 360 * 3);
  whole.write(0, 0, 480, 360, "RGB", Magick::CharPixel, reference.data());
  ASSERT_EQ(ours->rgb.size(), reference.size());
  double total = 0;
  int worst = 0;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    const int difference = std::abs(int(ours->rgb[i]) - int(reference[i]));
    total += difference;
    worst = std::max(worst, difference);
  }
  // The decoder's own reduction filters a little differently (about 1.4 levels on average, 11 at
  // most here); decoding a step too coarse and enlarging doubles and triples these.
  EXPECT_LT(total / double(reference.size()), 2.0);
  EXPECT_LE(worst, 16);
}

TEST(SolarPictures, GreyAndCmykJpegsBecomeRgb) {
  // Grey levels give grey pixels.
  const auto grey = photo_for_pdf(blocks_jpeg(16, 1, JCS_GRAYSCALE, {{0}, {64}, {200}, {255}}), 600);
  ASSERT_TRUE(grey.has_value()) << grey.error();
  ASSERT_EQ(grey->picture.width, 64u);
  const unsigned levels[] = {0, 64, 200, 255};
  for (unsigned block = 0; block < 4; ++block) {
    const std::uint8_t* pixel = &grey->picture.rgb[(8 * 64 + block * 16 + 8) * 3];
    EXPECT_NEAR(pixel[0], levels[block], 2) << block;
    EXPECT_EQ(pixel[0], pixel[1]) << block;
    EXPECT_EQ(pixel[0], pixel[2]) << block;
  }
  ASSERT_TRUE(grey->jpeg.has_value());
  EXPECT_EQ(jpeg_frame(*grey->jpeg)->components, 3u);  // embedded as colour

  // CMYK samples as Adobe stores them (inverted: 255 is no ink); each channel is C x K / 255.
  struct Ink {
    const char* what;
    std::vector<unsigned char> stored;
    std::vector<unsigned> rgb;
  };
  const Ink inks[] = {
      {"cyan", {0, 255, 255, 255}, {0, 255, 255}},
      {"magenta at half black", {255, 0, 255, 128}, {128, 0, 128}},
      {"no ink", {255, 255, 255, 255}, {255, 255, 255}},
      {"black alone", {255, 255, 255, 0}, {0, 0, 0}},
      {"yellow at a quarter", {255, 255, 191, 255}, {255, 255, 191}},
  };
  std::vector<std::vector<unsigned char>> colours;
  for (const auto& ink : inks) colours.push_back(ink.stored);
  const std::string cmyk = blocks_jpeg(16, 4, JCS_CMYK, colours);
  for (const unsigned side : {600u, 40u}) {  // whole, and through the decoder's reduction
    const auto photo = photo_for_pdf(cmyk, side);
    ASSERT_TRUE(photo.has_value()) << photo.error();
    const std::uint32_t width = photo->picture.width, height = photo->picture.height;
    ASSERT_EQ(width, side == 600 ? 80u : 40u);
    for (std::size_t i = 0; i < std::size(inks); ++i) {
      const std::size_t x = (i * 2 + 1) * width / 10, y = height / 2;
      const std::uint8_t* pixel = &photo->picture.rgb[(y * width + x) * 3];
      for (int channel = 0; channel < 3; ++channel)
        EXPECT_NEAR(pixel[channel], inks[i].rgb[channel], 4) << inks[i].what << ", side " << side << ", channel " << channel;
    }
    ASSERT_TRUE(photo->jpeg.has_value());
    EXPECT_EQ(jpeg_frame(*photo->jpeg)->components, 3u);
  }
}

TEST(SolarPictures, ProgressiveJpegsDecodeAsTheirBaseline) {
  const std::vector<std::vector<unsigned char>> colours = {{200, 30, 90}, {10, 240, 120}, {90, 90, 250}, {255, 255, 255}};
  const std::string baseline = blocks_jpeg(24, 3, JCS_RGB, colours), progressive = blocks_jpeg(24, 3, JCS_RGB, colours, true);
  ASSERT_NE(baseline, progressive);
  for (const unsigned side : {96u, 40u}) {
    const auto a = picture_for_pdf(baseline, side), b = picture_for_pdf(progressive, side);
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_EQ(a->width, b->width);
    EXPECT_EQ(a->rgb, b->rgb) << "side " << side;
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

TEST(SolarPictures, AnAnimationGivesItsFirstFrameAlone) {
  const std::vector<std::array<unsigned char, 3>> colours = {{200, 20, 20}, {20, 180, 40}, {20, 40, 200}, {240, 240, 240}};
  const std::string gif = animated_gif(40, 20, colours);
  ASSERT_EQ(gif_frame_data(gif).size(), colours.size());
  // The frames after the first are never decoded: the last one's code size, beyond what any GIF
  // may use, would make the whole file unreadable if they were.
  std::string damaged = gif;
  damaged[gif_frame_data(gif).back()] = 13;
  for (const auto& [what, file] : {std::pair{"whole", gif}, std::pair{"last frame damaged", damaged}}) {
    const auto picture = picture_for_pdf(file, 3600);
    ASSERT_TRUE(picture.has_value()) << what << ": " << picture.error();
    EXPECT_EQ(picture->width, 40u) << what;
    EXPECT_EQ(picture->height, 20u) << what;
    std::vector<unsigned> first_colour;
    for (std::size_t i = 0; i < 40 * 20; ++i) first_colour.insert(first_colour.end(), {200, 20, 20});
    EXPECT_EQ(channels_of(*picture), first_colour) << what;
  }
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
