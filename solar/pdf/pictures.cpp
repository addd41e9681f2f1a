#include "solar/pdf/pictures.hpp"

#include <Magick++.h>
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "core/images/picture_format.hpp"
#include "core/util/text.hpp"
#include "print/pdf/jpeg_codec.hpp"
#include "print/pdf/triangle_resample.hpp"
#include "print/pdf/word_template.hpp"
#include "solar/pdf/picture_pixels.hpp"

namespace pos::solar {

namespace {

constexpr std::string_view kHeicReason = "a HEIC photo, which can't be read here; save it as JPEG and attach it again";
constexpr std::string_view kUnreadableReason = "not a picture this build can read";
constexpr std::string_view kTooLargeReason = "too large a picture (over 16,384 pixels a side)";

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

bool is_heic_picture(std::string_view bytes) {
  static constexpr std::array<std::string_view, 7> kBrands{"heic", "heix", "heim", "heis", "hevc", "mif1", "msf1"};
  if (bytes.size() < 13 || bytes.substr(4, 4) != "ftyp") return false;
  const std::string_view brand = bytes.substr(8, 4);
  return std::find(kBrands.begin(), kBrands.end(), brand) != kBrands.end();
}

namespace {

// What the decoders are allowed per pixel: the image library holds four 16-bit channels. The JPEG
// and PNG readers hold less, but take the same bound so that a picture's format never decides
// whether its size is accepted.
constexpr std::uint64_t kDecodeBytesPerPixel = sizeof(Magick::PixelPacket);

// A side or the decoder's memory over its bound.
bool over_decode_limits(std::uint64_t columns, std::uint64_t rows) {
  return columns > kPictureSideLimit || rows > kPictureSideLimit ||
         columns * rows * kDecodeBytesPerPixel > kPictureDecodeMemory;
}

// The size a picture is reduced to for `largest_side`: the factor in single precision, each side
// the nearest whole number to at least 1. A picture that fits keeps its size.
print::JpegSize reduced_size(std::uint32_t width, std::uint32_t height, std::uint32_t largest_side) {
  if (std::max(width, height) <= largest_side) return {width, height};
  const float factor = std::min(float(largest_side) / float(width), float(largest_side) / float(height));
  return {static_cast<std::uint32_t>(std::lround(std::max(float(width) * factor, 1.0f))),
          static_cast<std::uint32_t>(std::lround(std::max(float(height) * factor, 1.0f)))};
}

// JPEG photos are read at 8 bits a channel and reduced by the decoder to the eighth just above the
// target, then resampled to the target with the triangle filter: a 12-megapixel photo costs a
// fraction of a full decode at 16 bits.
std::expected<PdfPhoto, std::string> decode_jpeg_for_pdf(std::string_view bytes, std::uint32_t largest_side, bool keep_jpeg) {
  print::JpegSize target;
  const print::JpegWanted wanted = [&](print::JpegSize stored) -> std::expected<print::JpegSize, print::JpegFault> {
    if (over_decode_limits(stored.width, stored.height)) return std::unexpected(print::JpegFault::too_large);
    target = reduced_size(stored.width, stored.height, largest_side);
    return target;
  };
  auto decoded = print::decode_jpeg(bytes, wanted, kPictureDecodeMemory);
  if (!decoded)
    return std::unexpected(std::string(decoded.error() == print::JpegFault::too_large ? kTooLargeReason : kUnreadableReason));
  if (decoded->width == 0 || decoded->height == 0) return std::unexpected(std::string("an empty picture"));
  PdfPhoto out;
  if (decoded->width == target.width && decoded->height == target.height)
    out.picture = std::move(*decoded);
  else
    out.picture = print::triangle_resample(*decoded, target.width, target.height);
  if (keep_jpeg) out.jpeg = print::encode_jpeg(out.picture, static_cast<int>(kPdfPhotoJpegQuality));
  return out;
}

// A PNG read at 8 bits a channel and scaled with the triangle filter over white; the same
// refusals as the library's path.
std::expected<PdfPhoto, std::string> png_for_pdf(std::string_view bytes, std::uint32_t largest_side) {
  auto decoded = decode_png_pixels(bytes, {kPictureSideLimit, kPictureDecodeMemory, kDecodeBytesPerPixel});
  if (!decoded) {
    return std::unexpected(std::string(decoded.error() == PngFault::too_large ? kTooLargeReason : kUnreadableReason));
  }
  if (decoded->width == 0 || decoded->height == 0) return std::unexpected(std::string("an empty picture"));
  PdfPhoto out;
  if (std::max(decoded->width, decoded->height) > largest_side) {
    const auto target = reduced_size(decoded->width, decoded->height, largest_side);
    out.picture = resample_triangle_over_white(*decoded, target.width, target.height);
  } else if (decoded->channels == 3) {
    out.picture = {decoded->width, decoded->height, std::move(decoded->bytes)};
  } else {
    out.picture = print::logo_rgb({decoded->width, decoded->height, std::move(decoded->bytes)});
  }
  return out;
}

std::expected<PdfPhoto, std::string> decode_for_pdf(std::string_view bytes, std::uint32_t largest_side, bool keep_jpeg) {
  if (is_heic_picture(bytes)) return std::unexpected(std::string(kHeicReason));
  if (bytes.size() > kPictureFileLimit) return std::unexpected(fmt::format("larger than {} MB", 50));
  // Only the formats told by their signature reach the library: its other coders interpret their
  // input (scripts, vector languages) and must never see outside bytes.
  const char* coder = picture_coder(bytes.substr(0, 16));
  if (coder == nullptr) return std::unexpected(std::string(kUnreadableReason));
  if (std::string_view(coder) == "JPEG") return decode_jpeg_for_pdf(bytes, largest_side, keep_jpeg);
  if (std::string_view(coder) == "PNG") return png_for_pdf(bytes, largest_side);
  print::magick_ready();
  try {
    Magick::Blob blob(bytes.data(), bytes.size());
    Magick::Image image;
    // Only the first frame is drawn, so only it is decoded: an animation's other frames would
    // cost the whole file's decoding and be thrown away.
    const auto first_frame_only = [&] {
      image.magick(coder);
      image.subImage(0);
      image.subRange(1);
    };
    first_frame_only();
    // The header's size bounds the decoding before any pixel is read: the decoder allocates from it.
    image.ping(blob);
    if (over_decode_limits(image.columns(), image.rows())) return std::unexpected(std::string(kTooLargeReason));
    first_frame_only();
    image.read(blob);
    const std::uint32_t width = image.columns(), height = image.rows();
    if (width == 0 || height == 0) return std::unexpected(std::string("an empty picture"));
    if (std::max(width, height) > largest_side) {
      const auto target = reduced_size(width, height, largest_side);
      image.filterType(Magick::TriangleFilter);
      // Exactly the target: the library's own fit of the box rounds each side again and can come
      // out a pixel narrower (250 x 188 into 240 x 180 gives 239 x 180).
      Magick::Geometry exact(target.width, target.height);
      exact.aspect(true);
      image.resize(exact);
    }
    PdfPhoto out;
    out.picture.width = image.columns();
    out.picture.height = image.rows();
    if (!image.matte()) {
      out.picture.rgb.resize(std::size_t(out.picture.width) * out.picture.height * 3);
      image.write(0, 0, out.picture.width, out.picture.height, "RGB", Magick::CharPixel, out.picture.rgb.data());
    } else {
      print::RgbaImage decoded{out.picture.width, out.picture.height,
                               std::vector<std::uint8_t>(std::size_t(out.picture.width) * out.picture.height * 4)};
      image.write(0, 0, decoded.width, decoded.height, "RGBA", Magick::CharPixel, decoded.rgba.data());
      out.picture = print::logo_rgb(decoded);
    }
    return out;
  } catch (const Magick::ErrorResourceLimit&) {
    return std::unexpected(std::string(kTooLargeReason));
  } catch (const Magick::WarningResourceLimit&) {
    return std::unexpected(std::string(kTooLargeReason));
  } catch (const std::exception&) {
    return std::unexpected(std::string(kUnreadableReason));
  }
}

}  // namespace

std::optional<std::string> jpeg_for_pdf(const PdfPicture& picture) {
  return print::encode_jpeg(picture, static_cast<int>(kPdfPhotoJpegQuality));
}

std::expected<PdfPicture, std::string> picture_for_pdf(std::string_view bytes, std::uint32_t largest_side) {
  auto decoded = decode_for_pdf(bytes, largest_side, false);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return std::move(decoded->picture);
}

std::expected<PdfPhoto, std::string> photo_for_pdf(std::string_view bytes, std::uint32_t largest_side) {
  return decode_for_pdf(bytes, largest_side, true);
}

std::optional<PreparedPicture> prepare_picture(std::string title, bool full, const std::optional<std::string>& orientation,
                                               std::string_view base64) {
  const std::string_view text = trim_ws(base64);
  if (text.empty()) return std::nullopt;
  auto bytes = print::decode_base64(text);
  if (!bytes) return std::nullopt;
  auto photo = photo_for_pdf(*bytes, kSheetPictureSide);
  if (!photo) return std::nullopt;
  PdfPicture* picture = &photo->picture;
  const bool portrait = orientation && ascii_equal_ignoring_case(*orientation, "portrait");
  std::uint32_t pages = 1;
  if (!full) {
    const float w = picture->width == 0 ? 1.0f : float(picture->width), h = float(picture->height);
    const float x = portrait ? h * (186.0f / w) / 286.35f : h * (273.0f / w) / 186.3f;
    const float whole = std::ceil(x);
    pages = whole <= 0 ? 1 : whole > float(kSheetMostPages) ? kSheetMostPages : static_cast<std::uint32_t>(whole);
  }
  std::shared_ptr<const std::string> jpeg;
  if (photo->jpeg) jpeg = std::make_shared<const std::string>(std::move(*photo->jpeg));
  return PreparedPicture{std::move(title), std::move(*picture), pages, full, portrait, std::move(jpeg)};
}

}  // namespace pos::solar
