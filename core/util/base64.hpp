#pragma once
// Standard base64 (RFC 4648: "A"-"Z", "a"-"z", "0"-"9", "+", "/", "=" padding required) read
// strictly: white space only around the text, and every fault described in one sentence.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace pos {

// The number of bytes the text decodes to, after trimming white space at both ends; the fault
// otherwise: a character outside the alphabet with its offset in the trimmed text, a length that
// is not a multiple of four, misplaced "=" padding, or unused bits set in the last character.
std::expected<std::size_t, std::string> base64_decoded_size(std::string_view text);

// The bytes of the text, trimmed of white space at both ends, read with canonical "=" padding
// required and no unused bits set in the last character. The fault in the decoder's own words,
// with byte values and offsets (in the trimmed text) in decimal: "Invalid symbol 33, offset 4.",
// "Invalid input length: 5", "Invalid last symbol 66, offset 2.", "Invalid padding".
std::expected<std::string, std::string> base64_decode(std::string_view text);

// The bytes as standard base64 with "=" padding and no line breaks.
std::string base64_encode(std::string_view bytes);

}  // namespace pos
