#pragma once
// The web-address form of product names.
#include <string>
#include <string_view>

namespace pos {

// The web-address form of a text: trimmed, lower-cased, every run of characters other than ASCII
// letters and digits turned into one "-", with no "-" at either end. May be empty.
std::string slugify(std::string_view text);

}  // namespace pos
