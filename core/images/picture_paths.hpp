#pragma once
// Which pictures this program may read or fetch, and where they lie: the uploads folder of the
// data directory ("local/" references), the cache of web pictures, and the rule of which web
// addresses may be fetched at all.
#include <sys/socket.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace pos {

// images/{16 hex of FNV-1a 64 of the address}{4 hex of its length mod 65535} under `data_dir`.
std::filesystem::path image_cache_path(const std::filesystem::path& data_dir, std::string_view address);

// False for private, loopback, link-local, shared (100.64/10), unique-local, the any-address,
// multicast and broadcast addresses; IPv4-mapped IPv6 is judged as its IPv4 address.
bool is_public_ip(std::string_view address);
bool is_public_ip(const sockaddr& address);
// An http(s) address with a public host: an IP literal that passes `is_public_ip`, or a name with
// a dot that is not "localhost", "*.localhost", "*.local", "*.internal" or "*.lan".
bool is_public_web_address(std::string_view address);

// The one plain file name a "local/" reference may carry: not empty, no "/", "\", ":" or "..".
bool is_plain_upload_name(std::string_view name);

// The file on this computer that holds the picture `reference` names, or none: "local/{name}" is
// the file of that plain name in the uploads folder; a public web address is its cached copy. Any
// other reference, a missing file, or one whose links lead out of its folder gives none.
std::optional<std::filesystem::path> resolve_upload_path(const std::filesystem::path& data_dir,
                                                         std::string_view reference);

}  // namespace pos
