#pragma once
// The business's letterhead block and its phone number as every printed document shows them.
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/json/row_read.hpp"
#include "print/papers/document_paper.hpp"

namespace pos {

// A copy of the text under `key` when it is a JSON text of at least one character.
inline std::optional<std::string> json_str_owned(const Json& obj, std::string_view key) { return owned_text(obj, key); }

// A phone number as documents print it: a saved "+9607771234" as "+960 777 1234", seven digits
// as "777 1234", "+960" alone (a phone left empty) and blanks as ""; any other number as typed,
// trimmed, its runs of blanks made one space.
std::string format_phone(std::string_view text);

// The letterhead block of the business row: name ("" when absent), address, phone, e-mail, TIN and
// registration number.
print::PartyContact business_block(const Json& business);

}  // namespace pos
