#pragma once
// Text helpers shared by the readers of rows, records and dates.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pos {

// Hash of texts for unordered maps keyed by std::string that are searched with a string_view
// (with std::equal_to<>), so a lookup copies nothing.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// `text` without white space at both ends (ASCII and Unicode white space).
std::string_view trim_ws(std::string_view text);
// Empty once white space is trimmed from both ends.
bool is_blank(std::string_view text);
// The words of `text`: the runs between white-space characters (ASCII or Unicode), none empty.
std::vector<std::string_view> split_white_space(std::string_view text);
// True when `text` holds a white-space character anywhere (ASCII or Unicode).
bool has_white_space(std::string_view text);
// True when `text` is well-formed UTF-8.
bool valid_utf8(std::string_view text);
// Appends the UTF-8 form of the code point `cp`.
void append_utf8(std::string& out, char32_t cp);
// The first `count` UTF-8 characters of `text` (all of it when shorter); never cuts a character.
std::string_view leading_chars(std::string_view text, std::size_t count);
// The number of UTF-8 characters of `text` (bytes that do not continue a character).
std::size_t utf8_char_count(std::string_view text);
// True for an ASCII letter or digit.
bool ascii_alnum(char ch);
// Only the characters "0" to "9" of `text`, in order; used to compare phone numbers.
std::string digits_only(std::string_view text);
// A view of an optional text.
std::optional<std::string_view> opt_view(const std::optional<std::string>& text);
// The last `count` UTF-8 characters of `text` (all of it when shorter); never cuts a character.
std::string_view trailing_chars(std::string_view text, std::size_t count);

// A quantity as sentences write it: the shortest decimal that reads back as `value`, never in
// exponent form (0.00001, 1000000000000000000000, 2.5, 3); -0 as 0.
std::string plain_decimal(double value);

}  // namespace pos
