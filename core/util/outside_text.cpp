/*
 * Copies the text one decoded character at a time, putting U+FFFD wherever nothing decodes or the
 * character would hide or reorder its neighbours, and stops at a fixed count.
 */
#include "core/util/outside_text.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace pos {
namespace {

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
    // Checked before reading, so a text of exactly 60 characters gets no ellipsis.
    if (chars == kQuotedOutsideChars) {
      out += "\u2026";
      break;
    }
    const auto read = utf8_code_point_at(text, at);
    if (!read || hidden_or_control(read->first)) {
      append_utf8(out, 0xFFFD);
      // An undecodable byte is passed alone, so the next one gets its own try.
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
