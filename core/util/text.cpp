/*
 * Works on raw bytes and knows UTF-8 by its bit patterns, with no locale involved. One matcher
 * recognises a white-space character at the start of a view, and trimming, splitting and searching
 * build on it. Validation uses the strict decoder, while counting and cutting look only for
 * continuation bytes and so accept malformed text too. The views returned point into the caller's
 * text, which must outlive them.
 */
#include "core/util/text.hpp"

#include "core/util/utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace pos {
namespace {

// Length of the white-space character starting `text`, 0 when it starts with anything else.
std::size_t white_space_at(std::string_view text) {
  // Past the end this reads 0, which equals none of the bytes tested, so a sequence cut short is
  // no white space and the tests below need no length checks.
  const auto b = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const unsigned c0 = b(0);
  if (c0 == ' ' || (c0 >= 0x09 && c0 <= 0x0D)) return 1;
  if (c0 == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (c0 == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;    // U+1680
  if (c0 == 0xE2 && b(1) == 0x80) {  // U+2000..U+200A, U+2028, U+2029, U+202F
    const unsigned c2 = b(2);
    if ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) return 3;
  }
  if (c0 == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c0 == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Length of the white-space character ending `text`, 0 when it ends with anything else.
std::size_t white_space_before_end(std::string_view text) {
  for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
    // The length must equal n, so that the suffix is exactly one character: for a text ending in
    // C2 A0, n = 1 sees only A0 and fails, and n = 2 matches.
    if (white_space_at(text.substr(text.size() - n)) == n) return n;
  }
  return 0;
}
}  // namespace

std::string_view trim_ws(std::string_view text) {
  while (const std::size_t n = white_space_at(text)) text.remove_prefix(n);
  while (const std::size_t n = white_space_before_end(text)) text.remove_suffix(n);
  return text;
}

bool is_blank(std::string_view text) { return trim_ws(text).empty(); }

std::size_t utf8_char_count(std::string_view text) {
  std::size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are not counted: "é" (C3 A9) adds one.
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t n = white_space_at(text.substr(i))) {
      // At the start of the text or between neighbouring white-space characters the run is empty
      // and gives no word.
      if (i > start) words.push_back(text.substr(start, i - start));
      i += n;
      start = i;
    } else {
      // One byte is enough: no white-space form starts with a continuation byte, so none can match
      // inside another character.
      ++i;
    }
  }
  if (start < text.size()) words.push_back(text.substr(start));
  return words;
}

bool has_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (white_space_at(text.substr(i))) return true;
  }
  return false;
}

std::optional<std::pair<char32_t, std::size_t>> utf8_code_point_at(std::string_view s, std::size_t at) {
  // `at` must be below `s.size()`; callers check it first.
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
  // Here n counts the continuation bytes, so the last one, at `at + n`, must lie inside the text.
  if (at + n >= s.size()) return std::nullopt;
  for (std::size_t k = 1; k <= n; ++k) {
    const auto cc = static_cast<unsigned char>(s[at + k]);
    if ((cc & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (cc & 0x3F);
  }
  const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
  // Refuses longer forms than needed, surrogates and values above Unicode's end: C0 AF decodes to
  // 0x2F, below the 0x80 that two bytes must reach.
  if (cp < least[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return std::nullopt;
  return std::pair<char32_t, std::size_t>{static_cast<char32_t>(cp), n + 1};
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto read = utf8_code_point_at(s, i);
    if (!read) return false;
    i += read->second;
  }
  return true;
}

// The length follows from the size of `cp` alone, and the caller keeps it a valid code point.
// U+20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string_view leading_chars(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t chars = 0; chars < count && end < text.size(); ++chars) {
    // The first byte is taken whatever it is, so the loop also advances over malformed text.
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return text.substr(0, end);
}

std::string_view trailing_chars(std::string_view text, std::size_t count) {
  std::size_t begin = text.size();
  for (std::size_t chars = 0; chars < count && begin > 0; ++chars) {
    --begin;
    while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
  }
  return text.substr(begin);
}

std::string plain_decimal(double value) {
  // Also catches -0, which compares equal to 0, so no sign is written.
  if (value == 0) return "0";
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Fixed notation without a precision is the shortest text that reads back; the smallest double
  // takes 326 characters.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, ec == std::errc() ? end : buffer);
}

bool ascii_alnum(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'); }

std::optional<std::string_view> opt_view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // The view points into the string held by `text`, so it must not outlive that optional.
  return std::string_view(*text);
}

std::string digits_only(std::string_view text) {
  std::string out;
  for (char ch : text) {
    if (ch >= '0' && ch <= '9') out.push_back(ch);
  }
  return out;
}

}  // namespace pos
