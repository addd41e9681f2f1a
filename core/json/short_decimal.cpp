#include "core/json/short_decimal.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace pos {
namespace short_decimal_detail {

// Powers of ten exact in 64 bits.
constexpr std::array<std::uint64_t, 19> kTens = [] {
  std::array<std::uint64_t, 19> t{};
  std::uint64_t v = 1;
  for (auto& p : t) {
    p = v;
    v *= 10;
  }
  return t;
}();

char* put_literal(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

}  // namespace short_decimal_detail

char* short_decimal_text(char* at, double value) {
  using short_decimal_detail::kTens;
  using short_decimal_detail::put_literal;
  const double x = std::fabs(value);
  if (!(x >= 1e-4 && x < 1e15)) return nullptr;
  const auto bits = std::bit_cast<std::uint64_t>(x);
  // x = f * 2^e exactly, f of 53 bits (x is normal here).
  const std::uint64_t f = (bits & 0x000F'FFFF'FFFF'FFFFULL) | 0x0010'0000'0000'0000ULL;
  const int e = static_cast<int>(bits >> 52) - 1075;
  if (e >= 0) return nullptr;  // x >= 2^52: whole
  const int shift = -e;        // 1..66 here
  using Wide = unsigned __int128;

  // The places that give x fifteen significant digits. Every decimal of at most fifteen digits
  // that reads back as x, times 10^places, is a whole number within a ninth of x * 10^places
  // (half of x's last place is below a ninth of one there), so it is the nearest one: there is
  // one candidate, and it is the shortest text with its zeros at the end dropped. (A guess a
  // place short near a power of ten only sends more values to the library.)
  std::size_t places = 15;
  if (x >= 1) {
    std::size_t before = 1;
    while (before < 15 && x >= static_cast<double>(kTens[before])) ++before;
    places = 15 - before;
  } else {
    for (const double edge : {0.1, 0.01, 0.001}) {
      if (x < edge) ++places;
    }
  }
  const Wide scaled = static_cast<Wide>(f) * kTens[places];
  auto m = static_cast<std::uint64_t>((scaled + (static_cast<Wide>(1) << (shift - 1))) >> shift);
  if (m >= kTens[15]) return nullptr;  // sixteen digits
  std::size_t k = places;
  while (k > 0 && m % 10 == 0) {
    m /= 10;
    --k;
  }
  if (k == 0) return nullptr;  // a whole candidate: not this path's
  // R = x * 10^k - m in units of 2^-shift: |x - m / 10^k| = |R| / 10^k of x's last place (2^e).
  const Wide exact = static_cast<Wide>(f) * kTens[k];
  const Wide back = static_cast<Wide>(m) << shift;
  const Wide rest = exact > back ? exact - back : back - exact;
  // Within 0.45 of a last place: well inside the values that read back as x, so the library's
  // search, whose bounds lie a small fraction of a place inside those, finds this one candidate
  // too. Otherwise the candidate is outside or too near the edge to say, and the shortest text
  // may be longer. (Only at a power of two is the lower neighbour nearer, half as far; between
  // 0.0001 and 10^15 such a value is whole or a short decimal exactly, at no distance at all.)
  if (!(20 * rest < 9 * static_cast<Wide>(kTens[k]))) return nullptr;

  char digits[24];
  const auto len = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, m).ptr - digits);
  if (std::signbit(value)) *at++ = '-';
  if (len <= k) {
    at = put_literal(at, "0.");
    std::memset(at, '0', k - len);
    at += k - len;
    return put_literal(at, std::string_view(digits, len));
  }
  at = put_literal(at, std::string_view(digits, len - k));
  *at++ = '.';
  return put_literal(at, std::string_view(digits + (len - k), k));
}

}  // namespace pos
