#include "core/util/text_case.hpp"

#include "core/util/text.hpp"

#include <locale.h>
#include <wctype.h>

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace pos {
namespace {

struct DecodedChar {
  char32_t code = 0;
  std::size_t size = 0;
};

std::optional<DecodedChar> decode_first(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned c0 = b(0);
  std::size_t n = 0;
  char32_t code = 0;
  if (c0 < 0x80) return DecodedChar{c0, 1};
  if ((c0 & 0xE0) == 0xC0) n = 2, code = c0 & 0x1F;
  else if ((c0 & 0xF0) == 0xE0) n = 3, code = c0 & 0x0F;
  else if ((c0 & 0xF8) == 0xF0) n = 4, code = c0 & 0x07;
  else return std::nullopt;
  if (s.size() < n) return std::nullopt;
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (b(i) & 0x3F);
  }
  return DecodedChar{code, n};
}


// The C library's single-character mappings for all of Unicode, whatever the process locale.
locale_t unicode_ctype() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

char32_t simple_upper(char32_t c) {
  const locale_t loc = unicode_ctype();
  return loc ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc)) : c;
}

char32_t simple_lower(char32_t c) {
  const locale_t loc = unicode_ctype();
  return loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc)) : c;
}

struct Special {
  char32_t from;
  std::array<char32_t, 3> to;  // 0 ends a shorter mapping
};

// Upper-case mappings to more than one character (the unconditional ones of Unicode's special
// casing, apart from the Greek letters with a subscript iota, handled below).
constexpr Special kSpecialUpper[] = {
    {0x00DF, {0x53, 0x53, 0}},         {0x0149, {0x2BC, 0x4E, 0}},        {0x01F0, {0x4A, 0x30C, 0}},
    {0x0390, {0x399, 0x308, 0x301}},   {0x03B0, {0x3A5, 0x308, 0x301}},   {0x0587, {0x535, 0x552, 0}},
    {0x1E96, {0x48, 0x331, 0}},        {0x1E97, {0x54, 0x308, 0}},        {0x1E98, {0x57, 0x30A, 0}},
    {0x1E99, {0x59, 0x30A, 0}},        {0x1E9A, {0x41, 0x2BE, 0}},        {0x1F50, {0x3A5, 0x313, 0}},
    {0x1F52, {0x3A5, 0x313, 0x300}},   {0x1F54, {0x3A5, 0x313, 0x301}},   {0x1F56, {0x3A5, 0x313, 0x342}},
    {0x1FB2, {0x1FBA, 0x399, 0}},      {0x1FB3, {0x391, 0x399, 0}},       {0x1FB4, {0x386, 0x399, 0}},
    {0x1FB6, {0x391, 0x342, 0}},       {0x1FB7, {0x391, 0x342, 0x399}},   {0x1FBC, {0x391, 0x399, 0}},
    {0x1FC2, {0x1FCA, 0x399, 0}},      {0x1FC3, {0x397, 0x399, 0}},       {0x1FC4, {0x389, 0x399, 0}},
    {0x1FC6, {0x397, 0x342, 0}},       {0x1FC7, {0x397, 0x342, 0x399}},   {0x1FCC, {0x397, 0x399, 0}},
    {0x1FD2, {0x399, 0x308, 0x300}},   {0x1FD3, {0x399, 0x308, 0x301}},   {0x1FD6, {0x399, 0x342, 0}},
    {0x1FD7, {0x399, 0x308, 0x342}},   {0x1FE2, {0x3A5, 0x308, 0x300}},   {0x1FE3, {0x3A5, 0x308, 0x301}},
    {0x1FE4, {0x3A1, 0x313, 0}},       {0x1FE6, {0x3A5, 0x342, 0}},       {0x1FE7, {0x3A5, 0x308, 0x342}},
    {0x1FF2, {0x1FFA, 0x399, 0}},      {0x1FF3, {0x3A9, 0x399, 0}},       {0x1FF4, {0x38F, 0x399, 0}},
    {0x1FF6, {0x3A9, 0x342, 0}},       {0x1FF7, {0x3A9, 0x342, 0x399}},   {0x1FFC, {0x3A9, 0x399, 0}},
    {0xFB00, {0x46, 0x46, 0}},         {0xFB01, {0x46, 0x49, 0}},         {0xFB02, {0x46, 0x4C, 0}},
    {0xFB03, {0x46, 0x46, 0x49}},      {0xFB04, {0x46, 0x46, 0x4C}},      {0xFB05, {0x53, 0x54, 0}},
    {0xFB06, {0x53, 0x54, 0}},         {0xFB13, {0x544, 0x546, 0}},       {0xFB14, {0x544, 0x535, 0}},
    {0xFB15, {0x544, 0x53B, 0}},       {0xFB16, {0x54E, 0x546, 0}},       {0xFB17, {0x544, 0x53D, 0}},
};

void append_upper(char32_t c, std::string& out) {
  // Greek capitals and small letters with a subscript iota: the capital without it, then Iota.
  if (c >= 0x1F80 && c <= 0x1FAF) {
    const char32_t base = c & ~char32_t{0x8};  // 1F80..1F87 and 1F88..1F8F map alike
    const char32_t capital = base <= 0x1F87 ? 0x1F08 + (base - 0x1F80)
                             : base <= 0x1F97 ? 0x1F28 + (base - 0x1F90)
                                              : 0x1F68 + (base - 0x1FA0);
    append_utf8(out, capital);
    append_utf8(out, 0x399);
    return;
  }
  for (const auto& special : kSpecialUpper) {
    if (special.from == c) {
      for (const char32_t part : special.to) {
        if (part != 0) append_utf8(out, part);
      }
      return;
    }
  }
  append_utf8(out, simple_upper(c));
}

// `text` with each character written by `write`; bytes that are not UTF-8 are kept as they are.
template <class Write>
std::string each_char(std::string_view text, Write write) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto ch = decode_first(text);
    if (!ch) {
      out += text.front();
      text.remove_prefix(1);
      continue;
    }
    write(ch->code, out);
    text.remove_prefix(ch->size);
  }
  return out;
}

}  // namespace

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string lower_text(std::string_view text) {
  return each_char(text, [](char32_t c, std::string& out) {
    if (c == 0x130) {  // capital I with dot: "i" and a combining dot
      append_utf8(out, 0x69);
      append_utf8(out, 0x307);
    } else {
      append_utf8(out, simple_lower(c));
    }
  });
}

namespace {

// Whether a character of U+0080 and above lowers to `c` (the Kelvin sign to "k", "Ä" to "ä"):
// worked out once from the same mapping lower_text uses.
bool lowered_from_another(char32_t c) {
  static const std::vector<bool> images = [] {
    std::vector<bool> marked(0x110000, false);
    for (char32_t cp = 0x80; cp < 0x110000; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      const char32_t lower = simple_lower(cp);
      if (lower != cp && lower < 0x110000) marked[lower] = true;
    }
    return marked;
  }();
  return c < images.size() && images[c];
}

}  // namespace

std::string lower_case_like_pattern(std::string_view lowered) {
  std::string out = "%";
  while (!lowered.empty()) {
    const auto ch = decode_first(lowered);
    if (!ch) {  // a byte that is no character stays as it is
      out += '%';
      lowered.remove_prefix(1);
      continue;
    }
    const std::string_view bytes = lowered.substr(0, ch->size);
    lowered.remove_prefix(ch->size);
    // "i" and a combining dot: the lower case of one capital I with a dot, or of those two.
    if (ch->code == U'i' && lowered.starts_with("\u0307")) {
      out += '%';
      lowered.remove_prefix(2);
      continue;
    }
    if (lowered_from_another(ch->code)) {
      out += '_';
      continue;
    }
    if (ch->code == U'%' || ch->code == U'_' || ch->code == U'\\') out += '\\';
    out += bytes;
  }
  out += '%';
  return out;
}

std::string upper_text(std::string_view text) { return each_char(text, append_upper); }

std::string upper_first_char(std::string_view text) {
  const auto first = decode_first(text);
  if (!first) return std::string(text);
  std::string out;
  append_upper(first->code, out);
  out.append(text.substr(first->size));
  return out;
}

}  // namespace pos
