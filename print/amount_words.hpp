#pragma once
// Money amounts written out in English words with their currency's units, as on cheques.
#include <cstdint>
#include <string>
#include <string_view>

namespace pos::print {

// "Rufiyaa One Thousand Two Hundred and Thirty-Four and 50 laari only"; empty for a value that is
// not finite.
std::string amount_in_words(double amount, std::string_view currency);
// Words of a whole number, "Zero" for 0. Groups above the trillions repeat "Trillion" scales
// ("One Thousand Trillion"), so every 64-bit value still reads as a number.
std::string number_in_words(std::uint64_t n);
// 0 to 99: "Seven", "Forty", "Twenty-One".
std::string two_digit_words(unsigned n);

}  // namespace pos::print
