#include "core/util/outside_text.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include "core/util/text.hpp"

namespace pos {
namespace {

// The code point at `at` and its length, or none when the bytes there are not UTF-8.
std::optional<std::pair<char32_t, std::size_t>> code_point_at(std::string_view s, std::size_t at) {
  const auto c = static_cast<unsigned char>(s[at]);
  if (c < 0x80) return std::pair<char32_t, std::size_t>{c, 1};
  std::size_t n = 0;
  std::uint32_t cp = 0;
  if ((c & 0xE0) == 0xC0) {
    n = 1, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 2, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 3, cp = c & 0x07;
  } else {
    return std::nullopt;
  }
  if (at + n >= s.size()) return std::nullopt;
  for (std::size_t k = 1; k <= n; ++k) {
    const auto cc = static_cast<unsigned char>(s[at + k]);
    if ((cc & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (cc & 0x3F);
  }
  const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
  if (cp < least[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return std::nullopt;
  return std::pair<char32_t, std::size_t>{static_cast<char32_t>(cp), n + 1};
}

// Characters that change how the text around them shows, or show nothing themselves.
bool hidden_or_control(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFEFF;
}

}  // namespace

std::string shown_outside_text(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (chars == kQuotedOutsideChars) {
      out += "\u2026";
      break;
    }
    const auto read = code_point_at(text, at);
    if (!read || hidden_or_control(read->first)) {
      append_utf8(out, 0xFFFD);
      at += read ? read->second : 1;
    } else {
      out.append(text.substr(at, read->second));
      at += read->second;
    }
    ++chars;
  }
  return out;
}

std::string quoted_outside_text(std::string_view text) { return "\"" + shown_outside_text(text) + "\""; }

}  // namespace pos
