#pragma once
// Doubles of few decimal places, which money and quantities mostly are, written from their digits
// worked out exactly with integers: the same text as the JSON library's own shortest round-trip
// digits, without its digit search.
#include <cstddef>

namespace pos {

// The longest text a double is written as ("-2.2250738585072014e-308" and the like), with room.
inline constexpr std::size_t kNumberTextRoom = 32;

// The digits of a double of few decimal places, as the library writes it ("12.5", "0.015",
// "-3.0"), into `at` (kNumberTextRoom bytes of room); null when the value is not one it can
// write exactly so (more than fifteen digits, below 0.0001, whole, or too near the edge of the
// values that read back as the same double), and the library's own search must decide. Finite
// values only.
char* short_decimal_text(char* at, double value);

}  // namespace pos
