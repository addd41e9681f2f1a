#pragma once
// The two text rules of the supply agreement: rich text reduced to plain text, and counts in words.
#include <string>
#include <string_view>

namespace pos::print {

// Tags become one space (an unclosed "<" drops the rest), then "&nbsp;", "&amp;", "&lt;" and "&gt;"
// are decoded and "**" removed, then white space is collapsed and trimmed. Decoding after the tags
// keeps an escaped tag as visible text.
std::string html_to_plain_text(std::string_view text);

// "One (1)" up to "Twenty (20)"; above twenty the figure alone. Rounded half away from zero;
// negative or not a number gives Zero (0).
std::string count_in_words(double count);

// `value` rounded half away from zero to a whole number, clamped to the 64-bit range; 0 when it is
// not a number.
long long round_whole(double value);

}  // namespace pos::print
