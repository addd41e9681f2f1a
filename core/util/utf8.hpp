#pragma once
// Reading UTF-8 one code point at a time, strictly: overlong forms, surrogates and values past
// U+10FFFF are not UTF-8.
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace pos {

// The code point at byte `at` of `s` and its length in bytes, or none when the bytes there are not
// UTF-8. Requires `at < s.size()`.
std::optional<std::pair<char32_t, std::size_t>> utf8_code_point_at(std::string_view s, std::size_t at);

}  // namespace pos
