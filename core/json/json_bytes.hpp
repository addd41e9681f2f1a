#pragma once
// Eight bytes of JSON string text tested at once, for the reader and the writer.
#include <cstdint>

namespace pos {

// Whether any of the eight bytes in `w` needs a look of its own: a control character, '"', '\\' or
// a byte of a multi-byte character. (A byte is flagged by the borrow of a subtraction; a borrow
// can only run on from a byte that is itself flagged.)
inline bool json_word_needs_look(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
  const auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  return (((w - ones * 0x20) & ~w) | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\')) | w) & highs;
}

}  // namespace pos
