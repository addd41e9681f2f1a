#pragma once
// Files the user picks for the business's pictures (logos, stamp, signatures, the registration
// certificate): the checks of a picked path, and the shrinking of a picture to the size it prints.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "cloud/uploads/public_uploads.hpp"

namespace pos {

// A picked PNG, JPEG or WebP file of at most 5 MB, told by its extension alone ("jpeg" gives
// "jpg"). Sentences, in this order: not picked here, another extension, the file system's own
// text when it cannot be read, too large.
std::expected<Picture, std::string> picture_type(std::string_view path);

// A picked PDF, PNG or JPEG file of at most 10 MB, for the registration certificate; the same
// order of checks as `picture_type`.
std::expected<Picture, std::string> brand_file_type(std::string_view path);

// A picked photo for a support ticket: JPEG, PNG, WebP, GIF or HEIC/HEIF of at most 10 MB
// (10,485,760 bytes), keeping its own extension lower-cased; the same order of checks.
std::expected<Picture, std::string> ticket_photo_type(std::string_view path);

// The picture scaled down (Lanczos) to fit `max_width` x `max_height`, never enlarged, as PNG
// when it was picked as one or has transparency, else as a quality-85 JPEG. Keeps the picture it
// was given when it is no PNG, JPEG or WebP by its first bytes, when it cannot be decoded within
// the memory bound, or when it needed no scaling and the new bytes are not fewer. Never fails.
Picture reencode_picture(const Picture& picture, std::uint32_t max_width, std::uint32_t max_height);

}  // namespace pos
