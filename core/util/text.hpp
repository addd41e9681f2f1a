#pragma once
// Text helpers shared by the readers of rows, records and dates.
#include <cstddef>
#include <string>
#include <string_view>

namespace pos {

// `text` without white space at both ends (ASCII and Unicode white space).
std::string_view trim_ws(std::string_view text);
// Empty once white space is trimmed from both ends.
bool is_blank(std::string_view text);
// True when `text` holds a white-space character anywhere (ASCII or Unicode).
bool has_white_space(std::string_view text);
// True when `text` is well-formed UTF-8.
bool valid_utf8(std::string_view text);
// Appends the UTF-8 form of the code point `cp`.
void append_utf8(std::string& out, char32_t cp);
// The first `count` UTF-8 characters of `text` (all of it when shorter); never cuts a character.
std::string_view leading_chars(std::string_view text, std::size_t count);
// The last `count` UTF-8 characters of `text` (all of it when shorter); never cuts a character.
std::string_view trailing_chars(std::string_view text, std::size_t count);

}  // namespace pos
