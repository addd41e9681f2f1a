#include "core/catalog/catalog_text.hpp"

#include <clocale>
#include <cstdint>
#include <cwctype>
#include <locale.h>
#include <optional>

#include "core/util/text.hpp"

namespace pos {
namespace {

// One decoded character and its length in bytes; none for a byte that starts no valid character.
struct Decoded {
  char32_t cp;
  std::size_t len;
};

std::optional<Decoded> decode(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return Decoded{b0, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return std::nullopt;
  }
  if (i + len > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  return Decoded{cp, len};
}

// The case tables of the C.UTF-8 locale, independent of the process's own locale.
locale_t utf8_locale() {
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
  }();
  return loc;
}

char32_t lower_char(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8_locale()));
}

bool ascii_alnum_cp(char32_t cp) { return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9'); }

}  // namespace

std::string slugify(std::string_view text) {
  const std::string_view trimmed = trim_ws(text);
  std::string out;
  out.reserve(trimmed.size());
  auto dash = [&out] {
    if (!out.empty() && out.back() == '-') return;
    out.push_back('-');
  };
  for (std::size_t i = 0; i < trimmed.size();) {
    const auto d = decode(trimmed, i);
    if (!d) {
      dash();
      ++i;
      continue;
    }
    i += d->len;
    // Full lower-casing turns these two into ASCII letters; every other non-ASCII letter stays
    // outside ASCII and becomes a dash.
    if (d->cp == 0x212A) {  // Kelvin sign
      out.push_back('k');
      continue;
    }
    if (d->cp == 0x0130) {  // capital I with dot: "i" and a combining dot
      out.push_back('i');
      dash();
      continue;
    }
    const char32_t lower = lower_char(d->cp);
    if (ascii_alnum_cp(lower)) {
      out.push_back(static_cast<char>(lower));
    } else {
      dash();
    }
  }
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return {};
  const auto last = out.find_last_not_of('-');
  return out.substr(first, last - first + 1);
}

}  // namespace pos
