#pragma once
// Document ids for the kept figures' fixtures, in the forms a store meets: the canonical id the
// program makes (lowercase, 8-4-4-4-12, which kept copies hold packed), the same in capitals and
// inside a longer text (held as they are, and around a packed id), and a short plain one.
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace pos::test {

inline std::string document_id(std::string_view plain, int n) {
  const auto canonical = fmt::format("{:08x}-{:04x}-4{:03x}-a{:03x}-{:012x}", 0x5a1e0000u + static_cast<unsigned>(n),
                                     n % 65536, n % 4096, (n * 7) % 4096, static_cast<unsigned long long>(n) * 2654435761ull);
  switch (n % 4) {
    case 0: return canonical;
    case 1: return fmt::format("{}{}", plain, n);
    case 2: {
      std::string upper = canonical;
      for (char& ch : upper) {
        if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 'a' + 'A');
      }
      return upper;
    }
    default: return fmt::format("{}-{}", plain, canonical);
  }
}

}  // namespace pos::test
