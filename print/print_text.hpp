#pragma once
// Text helpers of the printer encoders: widths on printers count Unicode characters, never bytes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pos::print {

// Characters (UTF-8 sequences) in `text`.
std::size_t char_count(std::string_view text);
// The first `count` characters of `text`.
std::string first_chars(std::string_view text, std::size_t count);
// Decodes UTF-8 into code points; an invalid byte becomes U+FFFD.
std::u32string to_u32(std::string_view text);
std::string to_utf8(std::u32string_view text);
bool is_unicode_space(char32_t c);
// Words of `text` split at runs of Unicode white space; no empty words.
std::vector<std::string> split_words(std::string_view text);
// Upper case by the full Unicode mapping, not bound to a locale: a character may become several
// ("straße" becomes "STRASSE").
std::string unicode_upper(std::string_view text);
// Lower case character by character ("SPÉCIALE" becomes "spéciale"), not bound to a locale.
std::string unicode_lower(std::string_view text);
// `s` without Unicode white space at both ends.
std::string trim_unicode(std::string_view s);
std::string_view trim_unicode_view(std::string_view s);
// `text` with every `what` replaced by `with`, left to right; replaced text is not scanned again.
std::string replace_all_text(std::string text, std::string_view what, std::string_view with);

// `text` as it may go into printer bytes (ESC/POS, ZPL, TSPL): every C0 control character and DEL
// taken out, a tab or a line feed turned into a space, so no stored text becomes a printer command.
// Byte by byte: the bytes of a UTF-8 sequence are all 0x80 or above and stay as they are.
std::string printer_text(std::string_view text);
// The same for a text the layout prints line by line: its line feeds stay.
std::string printer_text_lines(std::string_view text);
// printer_text in place, on a text and on an optional one.
void to_printer_text(std::string& text);
void to_printer_text(std::optional<std::string>& text);

}  // namespace pos::print

namespace pos::print {
// Empty once Unicode white space is trimmed.
inline bool is_blank_text(std::string_view s) { return trim_unicode(s).empty(); }
// An optional text trimmed of Unicode white space; none when absent or blank.
inline std::optional<std::string> non_blank_trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}
}  // namespace pos::print
