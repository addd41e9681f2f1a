#pragma once
// What the "img" scheme is made of: decoding request paths and the answer's headers. Where pictures
// lie and which web addresses may be fetched is core/images/picture_paths.hpp.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/shell.hpp"
#include "core/images/picture_paths.hpp"

namespace pos {

// "%" and two hexadecimal digits become that byte; the bytes are then read as UTF-8 with each
// invalid sequence replaced by U+FFFD. Never fails.
std::string percent_decode_path(std::string_view text);
// `bytes` as UTF-8, invalid sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Where the served bytes came from: the user's own uploads, or a picture from the web.
enum class PictureSource { Upload, Web };

// The Content-Type of a body by its first bytes: PNG, JPEG, GIF, WebP and SVG (exact,
// case-sensitive; white space before "<svg" is not SVG), else "application/octet-stream".
std::string_view picture_mime(std::string_view body);

// The scheme's answer: "Content-Type", "Cache-Control" "max-age=86400", "X-Content-Type-Options"
// "nosniff". Pictures served from the web cache may be read by any page ("Access-Control-Allow-Origin" "*"),
// uploads may not; an SVG from the web goes out as "application/octet-stream", so it can never run
// script in a page of ours.
SchemeResponse serve_upload_headers(int status, std::string body, PictureSource source);

}  // namespace pos
