#pragma once
// Pictures and files that solar records carry as base64 text (drawing sheets, package files,
// signature marks, the supplier's stamp and identity card). One rule for all of them: the text
// trimmed (empty is no picture), a data-URL prefix up to the last comma dropped, white space and
// "=" skipped, "-" and "_" taken for "+" and "/"; a text that does not decode, or decodes to no
// bytes, is no picture. Decoding is into memory only; nothing is written anywhere.
#include <optional>
#include <string>
#include <string_view>

namespace pos::solar {

// The decoded bytes, or none for no picture.
std::optional<std::string> decode_picture_text(std::string_view text);
std::optional<std::string> decode_optional_picture_text(const std::optional<std::string>& text);

}  // namespace pos::solar
