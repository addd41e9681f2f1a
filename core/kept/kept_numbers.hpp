#pragma once
// Part of the kept figures' engine, which every figure's entry goes through (the way in:
// kept_tables.hpp, where a figure is declared).
//
// Numbers of the kept figures written in as few bytes as they take: a kept table of figures holds
// a row for most products or hours of a shop's history, and its fixed-size sums were mostly zeros.
// A count is a varint (seven bits a byte, the low ones first); an exact sum (2^-64 units) its
// trailing zero bits in a byte (0 for a zero sum) and the rest as a zigzag varint, so a whole number
// of units is two bytes and an amount in cents about nine.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pos::kept_numbers {

inline void put_varint(std::string& out, unsigned __int128 v) {
  while (v >= 0x80) {
    out += static_cast<char>(static_cast<unsigned char>(v) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

// False, `at` anywhere, when the bytes end first or the number runs past 128 bits.
inline bool take_varint(std::string_view blob, std::size_t& at, unsigned __int128& v) {
  v = 0;
  for (int shift = 0; shift < 128; shift += 7) {
    if (at >= blob.size()) return false;
    const auto byte = static_cast<unsigned char>(blob[at++]);
    v |= static_cast<unsigned __int128>(byte & 0x7f) << shift;
    if (!(byte & 0x80)) return true;
  }
  return false;
}

// A signed count as the varint of its two's complement.
inline void put_count(std::string& out, std::int64_t v) { put_varint(out, static_cast<std::uint64_t>(v)); }
inline bool take_count(std::string_view blob, std::size_t& at, std::int64_t& v) {
  unsigned __int128 u = 0;
  if (!take_varint(blob, at, u) || (u >> 64) != 0) return false;
  v = static_cast<std::int64_t>(static_cast<std::uint64_t>(u));
  return true;
}

inline void put_sum(std::string& out, __int128 v) {
  if (v == 0) {
    out += '\0';
    return;
  }
  const auto u = static_cast<unsigned __int128>(v);
  const auto low = static_cast<std::uint64_t>(u), high = static_cast<std::uint64_t>(u >> 64);
  const int zeros = low ? __builtin_ctzll(low) : 64 + __builtin_ctzll(high);
  const __int128 rest = v >> zeros;
  out += static_cast<char>(zeros + 1);
  put_varint(out, (static_cast<unsigned __int128>(rest) << 1) ^ static_cast<unsigned __int128>(rest >> 127));
}

inline bool take_sum(std::string_view blob, std::size_t& at, __int128& v) {
  if (at >= blob.size()) return false;
  const int zeros = static_cast<unsigned char>(blob[at++]);
  if (zeros == 0) {
    v = 0;
    return true;
  }
  if (zeros > 128) return false;
  unsigned __int128 z = 0;
  if (!take_varint(blob, at, z)) return false;
  const auto rest = static_cast<__int128>((z >> 1) ^ (~(z & 1) + 1));
  v = static_cast<__int128>(static_cast<unsigned __int128>(rest) << (zeros - 1));
  return true;
}

}  // namespace pos::kept_numbers
