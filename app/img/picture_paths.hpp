#pragma once
// What the "img" scheme and the picture cache are made of: decoding request paths, naming cache files,
// deciding which web addresses and network addresses may be fetched, and the answer's headers.
#include <sys/socket.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "app/shell/shell.hpp"

namespace pos {

// "%" and two hexadecimal digits become that byte; the bytes are then read as UTF-8 with each
// invalid sequence replaced by U+FFFD. Never fails.
std::string percent_decode_path(std::string_view text);
// `bytes` as UTF-8, invalid sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// images/{16 hex of FNV-1a 64 of the address}{4 hex of its length mod 65535} under `data_dir`.
std::filesystem::path image_cache_path(const std::filesystem::path& data_dir, std::string_view address);

// False for private, loopback, link-local, shared (100.64/10), unique-local, the any-address,
// multicast and broadcast addresses; IPv4-mapped IPv6 is judged as its IPv4 address.
bool is_public_ip(std::string_view address);
bool is_public_ip(const sockaddr& address);
// An http(s) address with a public host: an IP literal that passes `is_public_ip`, or a name with
// a dot that is not "localhost", "*.localhost", "*.local", "*.internal" or "*.lan".
bool is_public_web_address(std::string_view address);

// Where the served bytes came from: the user's own uploads, or a picture from the web.
enum class PictureSource { Upload, Web };

// The Content-Type of a body by its first bytes.
std::string_view sniff_picture_type(std::string_view body);
// The scheme's answer: "Content-Type", "Cache-Control" "max-age=86400", "X-Content-Type-Options"
// "nosniff". Pictures served from the web cache may be read by any page ("Access-Control-Allow-Origin" "*"),
// uploads may not; an SVG from the web goes out as "application/octet-stream", so it can never run
// script in a page of ours.
SchemeResponse serve_upload_headers(int status, std::string body, PictureSource source);

}  // namespace pos
