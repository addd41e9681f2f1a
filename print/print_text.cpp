/*
 * Turns UTF-8 bytes into code points and back, and builds on that the counting, cutting,
 * splitting, case changing, trimming and control removal that text goes through before it is
 * printed. Splitting and full case mapping decode with to_u32, work on code points and encode with
 * to_utf8; counting and cutting look at lead bytes only, and the control filter goes byte by byte.
 * Malformed input raises no error, since decoding puts U+FFFD in its place and goes on. The only
 * state kept between calls is the locale handle that each of the two case functions creates at
 * first use.
 */
#include "print/print_text.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace pos::print {

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length of the sequence: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is
    // 14, so three; 0xF0 >> 3 is 30, so four. A continuation byte such as 0xA9 fits none of these
    // and gives 0.
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of the text counts as a bad byte too. This test must come
    // before the loop that reads s[i + k], as it keeps those reads inside the text.
    if (n == 0 || i + n > s.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // The mask drops the length bits and each further byte adds six bits: 0xC3 0xA9 starts as 3
    // and becomes (3 << 6) | 0x29 = 0xE9, which is é.
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = true;
    for (int k = 1; k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 2) ok = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Only one byte is skipped after a broken sequence, so a good character right behind it is
    // still read: 0xC3 0x41 gives U+FFFD and then A.
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += n;
  }
  return out;
}

// The size of the value picks the number of bytes, so U+20AC becomes E2 82 AC. A U+FFFD left by
// decoding is written as three bytes, so text with bad bytes can come back longer than it went in.
std::string to_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Counts the bytes that are not continuation bytes (10xxxxxx) and decodes nothing: é is C3 A9 and
// counts once.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // The cut falls on the lead byte of the first unwanted character, so no sequence is split:
      // "éa" with a count of 1 stops at byte 2. A text with `count` characters or fewer never gets
      // here and is returned whole.
      if (seen == count) return std::string(text.substr(0, i));
      ++seen;
    }
  }
  return std::string(text);
}

// The no-break spaces U+00A0 and U+202F count as white space, so they split and trim like a plain
// space. The zero-width space U+200B lies just past the range below and stays part of a word.
bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::u32string cur;
  for (char32_t c : to_u32(text)) {
    if (is_unicode_space(c)) {
      // `cur` is empty at leading white space and from the second space of a run on; this test
      // keeps empty words out.
      if (!cur.empty()) words.push_back(to_utf8(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  // The last word has no white space behind it to close it, so it is added here.
  if (!cur.empty()) words.push_back(to_utf8(cur));
  return words;
}

namespace {

// Characters whose capital form is more than one character (Unicode's unconditional special
// casing): the sharp s becomes SS, the ligature ﬁ becomes FI. Sorted by code point.
struct WideUpper {
  char32_t from;
  char32_t to[3];  // unused places are 0
};
// unicode_upper finds rows by binary search, so a new row must go in at its place by code point;
// out of order, it or its neighbours may not be found.
constexpr WideUpper kWideUpper[] = {
    {0x00DF, {0x0053, 0x0053, 0x0000}},
    {0x0149, {0x02BC, 0x004E, 0x0000}},
    {0x01F0, {0x004A, 0x030C, 0x0000}},
    {0x0390, {0x0399, 0x0308, 0x0301}},
    {0x03B0, {0x03A5, 0x0308, 0x0301}},
    {0x0587, {0x0535, 0x0552, 0x0000}},
    {0x1E96, {0x0048, 0x0331, 0x0000}},
    {0x1E97, {0x0054, 0x0308, 0x0000}},
    {0x1E98, {0x0057, 0x030A, 0x0000}},
    {0x1E99, {0x0059, 0x030A, 0x0000}},
    {0x1E9A, {0x0041, 0x02BE, 0x0000}},
    {0x1F50, {0x03A5, 0x0313, 0x0000}},
    {0x1F52, {0x03A5, 0x0313, 0x0300}},
    {0x1F54, {0x03A5, 0x0313, 0x0301}},
    {0x1F56, {0x03A5, 0x0313, 0x0342}},
    {0x1F80, {0x1F08, 0x0399, 0x0000}},
    {0x1F81, {0x1F09, 0x0399, 0x0000}},
    {0x1F82, {0x1F0A, 0x0399, 0x0000}},
    {0x1F83, {0x1F0B, 0x0399, 0x0000}},
    {0x1F84, {0x1F0C, 0x0399, 0x0000}},
    {0x1F85, {0x1F0D, 0x0399, 0x0000}},
    {0x1F86, {0x1F0E, 0x0399, 0x0000}},
    {0x1F87, {0x1F0F, 0x0399, 0x0000}},
    {0x1F88, {0x1F08, 0x0399, 0x0000}},
    {0x1F89, {0x1F09, 0x0399, 0x0000}},
    {0x1F8A, {0x1F0A, 0x0399, 0x0000}},
    {0x1F8B, {0x1F0B, 0x0399, 0x0000}},
    {0x1F8C, {0x1F0C, 0x0399, 0x0000}},
    {0x1F8D, {0x1F0D, 0x0399, 0x0000}},
    {0x1F8E, {0x1F0E, 0x0399, 0x0000}},
    {0x1F8F, {0x1F0F, 0x0399, 0x0000}},
    {0x1F90, {0x1F28, 0x0399, 0x0000}},
    {0x1F91, {0x1F29, 0x0399, 0x0000}},
    {0x1F92, {0x1F2A, 0x0399, 0x0000}},
    {0x1F93, {0x1F2B, 0x0399, 0x0000}},
    {0x1F94, {0x1F2C, 0x0399, 0x0000}},
    {0x1F95, {0x1F2D, 0x0399, 0x0000}},
    {0x1F96, {0x1F2E, 0x0399, 0x0000}},
    {0x1F97, {0x1F2F, 0x0399, 0x0000}},
    {0x1F98, {0x1F28, 0x0399, 0x0000}},
    {0x1F99, {0x1F29, 0x0399, 0x0000}},
    {0x1F9A, {0x1F2A, 0x0399, 0x0000}},
    {0x1F9B, {0x1F2B, 0x0399, 0x0000}},
    {0x1F9C, {0x1F2C, 0x0399, 0x0000}},
    {0x1F9D, {0x1F2D, 0x0399, 0x0000}},
    {0x1F9E, {0x1F2E, 0x0399, 0x0000}},
    {0x1F9F, {0x1F2F, 0x0399, 0x0000}},
    {0x1FA0, {0x1F68, 0x0399, 0x0000}},
    {0x1FA1, {0x1F69, 0x0399, 0x0000}},
    {0x1FA2, {0x1F6A, 0x0399, 0x0000}},
    {0x1FA3, {0x1F6B, 0x0399, 0x0000}},
    {0x1FA4, {0x1F6C, 0x0399, 0x0000}},
    {0x1FA5, {0x1F6D, 0x0399, 0x0000}},
    {0x1FA6, {0x1F6E, 0x0399, 0x0000}},
    {0x1FA7, {0x1F6F, 0x0399, 0x0000}},
    {0x1FA8, {0x1F68, 0x0399, 0x0000}},
    {0x1FA9, {0x1F69, 0x0399, 0x0000}},
    {0x1FAA, {0x1F6A, 0x0399, 0x0000}},
    {0x1FAB, {0x1F6B, 0x0399, 0x0000}},
    {0x1FAC, {0x1F6C, 0x0399, 0x0000}},
    {0x1FAD, {0x1F6D, 0x0399, 0x0000}},
    {0x1FAE, {0x1F6E, 0x0399, 0x0000}},
    {0x1FAF, {0x1F6F, 0x0399, 0x0000}},
    {0x1FB2, {0x1FBA, 0x0399, 0x0000}},
    {0x1FB3, {0x0391, 0x0399, 0x0000}},
    {0x1FB4, {0x0386, 0x0399, 0x0000}},
    {0x1FB6, {0x0391, 0x0342, 0x0000}},
    {0x1FB7, {0x0391, 0x0342, 0x0399}},
    {0x1FBC, {0x0391, 0x0399, 0x0000}},
    {0x1FC2, {0x1FCA, 0x0399, 0x0000}},
    {0x1FC3, {0x0397, 0x0399, 0x0000}},
    {0x1FC4, {0x0389, 0x0399, 0x0000}},
    {0x1FC6, {0x0397, 0x0342, 0x0000}},
    {0x1FC7, {0x0397, 0x0342, 0x0399}},
    {0x1FCC, {0x0397, 0x0399, 0x0000}},
    {0x1FD2, {0x0399, 0x0308, 0x0300}},
    {0x1FD3, {0x0399, 0x0308, 0x0301}},
    {0x1FD6, {0x0399, 0x0342, 0x0000}},
    {0x1FD7, {0x0399, 0x0308, 0x0342}},
    {0x1FE2, {0x03A5, 0x0308, 0x0300}},
    {0x1FE3, {0x03A5, 0x0308, 0x0301}},
    {0x1FE4, {0x03A1, 0x0313, 0x0000}},
    {0x1FE6, {0x03A5, 0x0342, 0x0000}},
    {0x1FE7, {0x03A5, 0x0308, 0x0342}},
    {0x1FF2, {0x1FFA, 0x0399, 0x0000}},
    {0x1FF3, {0x03A9, 0x0399, 0x0000}},
    {0x1FF4, {0x038F, 0x0399, 0x0000}},
    {0x1FF6, {0x03A9, 0x0342, 0x0000}},
    {0x1FF7, {0x03A9, 0x0342, 0x0399}},
    {0x1FFC, {0x03A9, 0x0399, 0x0000}},
    {0xFB00, {0x0046, 0x0046, 0x0000}},
    {0xFB01, {0x0046, 0x0049, 0x0000}},
    {0xFB02, {0x0046, 0x004C, 0x0000}},
    {0xFB03, {0x0046, 0x0046, 0x0049}},
    {0xFB04, {0x0046, 0x0046, 0x004C}},
    {0xFB05, {0x0053, 0x0054, 0x0000}},
    {0xFB06, {0x0053, 0x0054, 0x0000}},
    {0xFB13, {0x0544, 0x0546, 0x0000}},
    {0xFB14, {0x0544, 0x0535, 0x0000}},
    {0xFB15, {0x0544, 0x053B, 0x0000}},
    {0xFB16, {0x054E, 0x0546, 0x0000}},
    {0xFB17, {0x0544, 0x053D, 0x0000}},
};

}  // namespace

// ASCII is raised by arithmetic, then the table is tried, and the C library's mapping comes last.
// The table has to come before towupper_l, which returns one character and so cannot turn ß into
// SS.
std::string unicode_upper(std::string_view text) {
  // Created once and kept for the life of the process. Naming the locale keeps the result
  // independent of the one the process runs in. If the system lacks it the handle is null, and
  // non-ASCII characters outside the table stay unchanged.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : to_u32(text)) {
    if (c < 0x80) {
      out.push_back(c >= 'a' && c <= 'z' ? c - 32 : c);
      continue;
    }
    auto wide = std::lower_bound(std::begin(kWideUpper), std::end(kWideUpper), c,
                                 [](const WideUpper& w, char32_t v) { return w.from < v; });
    // lower_bound gives the first row not below `c`, which need not be a match: for U+00E9 it
    // lands on the row of U+0149, and the character goes on to towupper_l.
    if (wide != std::end(kWideUpper) && wide->from == c) {
      for (char32_t t : wide->to)
        if (t != 0) out.push_back(t);
    } else {
      out.push_back(loc ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc)) : c);
    }
  }
  return to_utf8(out);
}

std::string unicode_lower(std::string_view text) {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  // Pure ASCII text, the empty text included, is lowered directly on its bytes and is neither
  // decoded nor encoded.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
  }
  std::u32string out = to_u32(text);
  // Each character maps to exactly one here, so the decoded string can be rewritten in place.
  for (char32_t& c : out) {
    if (c < 0x80)
      c = c >= 'A' && c <= 'Z' ? c + 32 : c;
    else if (loc)
      c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
  }
  return to_utf8(out);
}

namespace {

// The code point that starts at `i` and its length in bytes; an invalid byte counts as one
// character that is not white space.
std::pair<char32_t, std::size_t> code_point_at(std::string_view s, std::size_t i) {
  // `i` must be below s.size(). Both loops of trim_unicode_view see to that.
  const unsigned char c = static_cast<unsigned char>(s[i]);
  const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return {0xFFFD, 1};
  // `n` is at least 1 here, so the decoded text has a first character to take.
  return {to_u32(s.substr(i, n)).front(), n};
}

}  // namespace

// Copies the trimmed view, so the result does not depend on how long the bytes of `s` live.
std::string trim_unicode(std::string_view s) { return std::string(trim_unicode_view(s)); }

std::string replace_all_text(std::string text, std::string_view what, std::string_view with) {
  // An empty `what` is found at every position, and the loop below would not end.
  if (what.empty()) return text;
  // The search goes on behind the inserted text, so replacing "a" with "aa" ends: "aba" becomes
  // "aaba", the search resumes at 2, and the result is "aabaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

namespace {

// A carriage return is dropped without a space in its place, so CR LF comes out as one space or,
// when line feeds are kept, as one line feed.
std::string without_controls(std::string_view text, bool keep_line_feeds) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Plain char may be signed. Without the cast the bytes of a UTF-8 sequence would compare as
    // negative and be dropped as controls.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      out.push_back(c);
    } else if (c == '\n') {
      out.push_back(keep_line_feeds ? '\n' : ' ');
    } else if (c == '\t') {
      out.push_back(' ');
    }
  }
  return out;
}

}  // namespace

std::string printer_text(std::string_view text) { return without_controls(text, false); }

std::string printer_text_lines(std::string_view text) { return without_controls(text, true); }

void to_printer_text(std::string& text) { text = printer_text(text); }

void to_printer_text(std::optional<std::string>& text) {
  // An absent text stays absent, and a text that loses all its characters stays present but empty.
  if (text) *text = printer_text(*text);
}

// The result points into the bytes of `s`, so the caller must keep them alive while using it.
std::string_view trim_unicode_view(std::string_view s) {
  // Cut at both ends only; the bytes in between stay exactly as they are.
  std::size_t b = 0;
  while (b < s.size()) {
    auto [c, n] = code_point_at(s, b);
    if (!is_unicode_space(c)) break;
    b += n;
  }
  std::size_t e = s.size();
  while (e > b) {
    // Steps back over at most three continuation bytes to the lead byte of the last character: for
    // five bytes ending in E3 80 80 (U+3000), `start` goes from 4 to 2.
    std::size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && e - start < 4) --start;
    auto [c, n] = code_point_at(s, start);
    // The character found must end exactly at `e`. If a stray byte follows it, trimming stops
    // there and the byte is kept.
    if (start + n != e || !is_unicode_space(c)) break;
    e = start;
  }
  // For a text of white space only, the first loop has moved `b` to the end, so this gives an
  // empty view.
  return s.substr(b, e - b);
}

}  // namespace pos::print
