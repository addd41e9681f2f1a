#pragma once
// The keys by which customers are matched to one another: the import's duplicate marks and the
// duplicate check while a customer is entered compare customers by these.
#include <string>
#include <string_view>

namespace pos {

// The last seven of the ASCII digits of `text`; empty when it has fewer than seven.
std::string phone_digits(std::string_view text);

// A name or e-mail address to compare: trimmed of white space, in Unicode lower case.
std::string customer_text_key(std::string_view text);

}  // namespace pos
