#include "core/till/till_code.hpp"

#include "core/util/text.hpp"

namespace pos {
namespace {

// Reads one UTF-8 character at `i`, advancing; U+FFFD for a broken sequence.
char32_t till_code_char(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

// The ASCII letters that a character's full upper-case mapping holds. Only ASCII survives the
// code's cleaning, so characters whose upper case has none give nothing; a capital already in
// upper case (such as "ẞ") stays as it is and is dropped.
std::string_view till_code_upper_ascii(char32_t cp) {
  switch (cp) {
    case 0x00DF: return "SS";   // ß
    case 0x0131: return "I";    // dotless i
    case 0x017F: return "S";    // long s
    case 0x0149: return "N";    // ŉ -> ʼN
    case 0x01F0: return "J";    // ǰ -> J̌
    case 0x1E96: return "H";
    case 0x1E97: return "T";
    case 0x1E98: return "W";
    case 0x1E99: return "Y";
    case 0x1E9A: return "A";
    case 0xFB00: return "FF";
    case 0xFB01: return "FI";
    case 0xFB02: return "FL";
    case 0xFB03: return "FFI";
    case 0xFB04: return "FFL";
    case 0xFB05: return "ST";
    case 0xFB06: return "ST";
    default: return {};
  }
}

}  // namespace

std::string clean_till_code(std::string_view code) {
  const std::string_view trimmed = trim_ws(code);
  std::string out;
  for (std::size_t i = 0; i < trimmed.size() && out.size() < 6;) {
    const char32_t cp = till_code_char(trimmed, i);
    std::string_view add;
    char one = 0;
    if (cp < 0x80) {
      const char ch = static_cast<char>(cp);
      if ((ch >= 'a' && ch <= 'z')) one = static_cast<char>(ch - 'a' + 'A');
      else if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) one = ch;
      if (one) add = std::string_view(&one, 1);
    } else {
      add = till_code_upper_ascii(cp);
    }
    for (char ch : add) {
      if (out.size() == 6) break;
      out.push_back(ch);
    }
  }
  return out;
}

std::string series_till_code(std::string_view code) {
  std::string cleaned = clean_till_code(code);
  if (cleaned.empty()) cleaned = "T1";
  return cleaned;
}

}  // namespace pos
