#pragma once
// Pictures the user picked, made ready for the cloud: any photo becomes a JPEG of at most
// 1600 x 1600 pixels, kept in the uploads folder until its upload job sends it. Also the one
// text-field picker the barcode look-up reads its answers with.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace Magick {
class Image;
}

namespace pos {

inline constexpr std::string_view kNotAPhotoText = "That file is not a photo this app can read: ";
// The largest side a converted photo keeps.
inline constexpr std::uint32_t kPhotoLargestSide = 1600;
// A picture whose decoded pixels would take more than this is refused before it is decoded.
inline constexpr std::uint64_t kPictureDecodeLimit = 536870912;

// Starts the image library once for the whole program; every user calls this first.
void picture_library_ready();

// `image` as the one JPEG form every picture of this program takes: baseline, a JFIF header with a
// 1:1 pixel aspect (density 1 x 1, no unit), three YCbCr components each sampled 1 x 1, quality 85
// with the standard Huffman tables, no transparency (clear pixels keep their stored colours) and
// nothing of the source's metadata. Throws what the image library throws.
std::string encode_plain_jpeg(Magick::Image& image);

// The picture in `bytes` (PNG, JPEG, GIF, WebP, BMP, TIFF or PNM, told by its first bytes; only the
// first frame) scaled down with a Lanczos filter to fit 1600 x 1600, as a baseline JPEG of quality
// 85 with three colour channels, no chroma subsampling and no transparency (the colours of clear
// pixels are kept as stored). Anything else: kNotAPhotoText and the reason.
std::expected<std::string, std::string> decode_picture(std::string_view bytes);

// The whole file at `path` for decode_picture; a file larger than any picture the decoder would
// open is refused (kNotAPhotoText) before it is read into memory.
std::expected<std::string, std::string> read_picked_picture(const std::string& path);

// Whether the path, lower-cased, ends with ".pdf".
bool has_pdf_extension(std::string_view path);

// The whole PDF at `path` when it is at most `largest` bytes, else `too_large`; checked before the
// read and again on what was read, as the file may grow in between.
std::expected<std::string, std::string> read_limited_pdf(const std::string& path, std::uintmax_t largest,
                                                         std::string_view too_large);

// decode_picture, then the JPEG written as "{new UUID}.jpg" in the uploads folder of `data_dir`
// (created when missing); the file's name alone. Nothing is written when the picture does not
// decode; a file system failure gives the system's description of it.
std::expected<std::string, std::string> save_upload_picture(const std::filesystem::path& data_dir,
                                                            std::string_view bytes);

// The first of `keys` whose value in the object `value` is a text that is not blank, trimmed of
// white space (Unicode too); none when no key has one or `value` is not an object.
std::optional<std::string> first_text_field(const Json& value, std::initializer_list<std::string_view> keys);

}  // namespace pos
