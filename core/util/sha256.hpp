#pragma once
// SHA-256 digests (OpenSSL) and the comparison of secrets' digests.
#include <array>
#include <string>
#include <string_view>

namespace pos {

using Sha256Digest = std::array<unsigned char, 32>;

// The digest of the text's bytes.
Sha256Digest sha256_digest(std::string_view bytes);

// The same digest as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

// Whether the two texts are equal, in a time that depends only on their lengths: for digests of
// secrets, so that a wrong guess tells nothing about how much of it was right.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace pos
