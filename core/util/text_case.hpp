#pragma once
// Case changes and case-blind comparison of texts: ASCII for codes (currencies, units), Unicode
// for labels made from stored codes ("gift_card" -> "Gift card").
#include <string>
#include <string_view>

namespace pos {

// `text` with the ASCII letters a to z in upper case; every other byte unchanged.
std::string ascii_upper(std::string_view text);
// `text` with the ASCII letters A to Z in lower case; every other byte unchanged.
std::string ascii_lower(std::string_view text);

// Equal texts when the ASCII letters are compared without regard to case (same length).
bool ascii_iequal(std::string_view a, std::string_view b);

// `text` in lower case, character by character (Unicode; "İ" becomes "i" and a combining dot).
std::string lower_text(std::string_view text);

// A LIKE pattern (ESCAPE '\') that every text holding a part whose `lower_text` is `lowered`
// matches, so that SQL can rule texts out before they are lowered one by one: ASCII letters
// match either case, a character that another one lowers to matches any one character.
std::string lower_case_like_pattern(std::string_view lowered);

// `text` in upper case, character by character, by the full Unicode mapping ("ß" gives "SS").
// Invalid UTF-8 bytes are kept as they are.
std::string upper_text(std::string_view text);

// `text` with its first character in upper case by the full Unicode mapping, so one character may
// become several ("ß" gives "SS"); the rest unchanged. Invalid UTF-8 is left as it is.
std::string upper_first_char(std::string_view text);

}  // namespace pos
