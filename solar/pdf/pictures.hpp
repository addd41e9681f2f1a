#pragma once
// Pictures that reach the solar papers from users and the front end (drawing sheets, diagrams,
// plans, logos, uploads), made ready for the PDF writer: bounded before decoding, scaled down to
// the caller's largest side and flattened over white.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "print/print_services.hpp"

namespace pos::solar {

// 8-bit RGB pixels, transparent parts laid over white: what the canvas embeds.
using PdfPicture = print::RgbImage;

// A drawing sheet ready for its pages.
struct PreparedPicture {
  std::string title;
  PdfPicture picture;
  std::uint32_t pages = 1;  // 1 to 4
  bool full = false;
  bool portrait = false;
  // For a JPEG photo, the same pixels as a JPEG file that the PDF writer embeds as it is: a photo
  // deflated costs seconds and tens of MB. None for other formats, whose pixels stay exact.
  std::shared_ptr<const std::string> jpeg;
};

// Decoding bounds: the file, each side and the decoder's memory.
inline constexpr std::uint64_t kPictureFileLimit = 52'428'800;      // 50 MiB
inline constexpr std::uint32_t kPictureSideLimit = 16'384;
inline constexpr std::uint64_t kPictureDecodeMemory = 536'870'912;  // 512 MiB
// The largest side of drawing sheets, diagrams, plans and elevations.
inline constexpr std::uint32_t kSheetPictureSide = 3'600;
inline constexpr std::uint32_t kSheetMostPages = 4;

// Whether bytes 4 to 11 are a HEIC or HEIF file type box ("ftyp" and one of its brands).
bool is_heic_picture(std::string_view bytes);

// The picture in `bytes` no larger than `largest_side` px a side (aspect kept, never enlarged), or
// the reason it cannot be placed.
std::expected<PdfPicture, std::string> picture_for_pdf(std::string_view bytes, std::uint32_t largest_side);

// A picture for a PDF page and, for a JPEG photo, the same pixels as a JPEG file that the PDF
// writer embeds as it is (a photo then costs its JPEG's bytes, not its pixels compressed).
struct PdfPhoto {
  PdfPicture picture;
  std::optional<std::string> jpeg;  // none for other formats, or when it cannot be encoded
};
// The quality a photo is stored at again: no loss a reader sees at print size.
inline constexpr std::uint32_t kPdfPhotoJpegQuality = 92;
// picture_for_pdf, keeping a JPEG of the result when `bytes` are a JPEG. The file holds the
// pixels only: no camera data (place, time) or profile of the source rides along.
std::expected<PdfPhoto, std::string> photo_for_pdf(std::string_view bytes, std::uint32_t largest_side);
// `picture` as a JPEG file at the photo quality, pixels only; none when it cannot be encoded.
std::optional<std::string> jpeg_for_pdf(const PdfPicture& picture);

// A drawing sheet from its base64 text (a data URL works); none when the picture cannot be used.
// "portrait" in any letter case makes a portrait sheet; anything else is landscape. A JPEG keeps
// its JPEG (photo_for_pdf).
std::optional<PreparedPicture> prepare_picture(std::string title, bool full, const std::optional<std::string>& orientation,
                                               std::string_view base64);

}  // namespace pos::solar
