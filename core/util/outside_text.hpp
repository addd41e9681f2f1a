#pragma once
// Text from outside the program (a file's bytes, a backup's names, a row of the cloud) quoted in a
// sentence a person reads.
#include <cstddef>
#include <string>
#include <string_view>

namespace pos {

// The most characters of outside text a sentence quotes; the rest is cut with "…".
inline constexpr std::size_t kQuotedOutsideChars = 60;

// `text` in double quotes, fit to be shown: each invalid UTF-8 byte and each control or direction
// character (C0, DEL, C1, the bidirectional marks and isolates, zero-width and line separators)
// as U+FFFD, and at most kQuotedOutsideChars characters.
std::string quoted_outside_text(std::string_view text);

// The same without the quotes, for a name that stands alone in a sentence.
std::string shown_outside_text(std::string_view text);

}  // namespace pos
