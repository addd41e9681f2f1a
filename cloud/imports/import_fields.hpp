#pragma once
// Readers of one key of a raw JSON object as the import forms send them: texts trimmed, numbers
// as JSON numbers or, where a form may type them, as text. None checks sign or size.
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace pos {

// The key's string trimmed of white space at both ends, when not empty; none otherwise (no
// object, no key, no string, blank).
std::optional<std::string> json_trimmed_text(const Json& object, std::string_view key);
// The key's JSON number as a double; none for anything else, texts included.
std::optional<double> json_number(const Json& object, std::string_view key);
// A JSON number, or a string that trimmed reads whole as a decimal number (infinity and NaN
// words included); none otherwise.
std::optional<double> json_number_or_text(const Json& object, std::string_view key);

}  // namespace pos
