/*
 * Decodes base64 text to bytes in memory; the optional form hands any text it holds to the plain
 * one.
 */
#include "solar/records/pictures.hpp"

#include "core/util/text.hpp"
#include "print/pdf/word_template.hpp"

namespace pos::solar {

std::optional<std::string> decode_picture_text(std::string_view text) {
  const std::string_view trimmed = trim_ws(text);
  if (trimmed.empty()) return std::nullopt;
  auto bytes = print::decode_base64(trimmed);
  // "data:image/png;base64," alone, or only "=", gives no bytes: no picture either.
  if (!bytes || bytes->empty()) return std::nullopt;
  return bytes;
}

// A missing text and one that does not decode both give none, so callers cannot tell them apart.
std::optional<std::string> decode_optional_picture_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return decode_picture_text(std::string_view(*text));
}

}  // namespace pos::solar
