#pragma once
// The shells' reading of one call line: as lenient as a page's JSON.stringify needs, and no more.
#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/json_doc.hpp"

namespace pos {

// Reads a call line as parse_json_doc does, except that an unpaired \uD800-\uDFFF escape (a page's
// JSON.stringify writes one for a cut emoji) reads as U+FFFD. Every other reader stays strict.
std::expected<JsonDoc, JsonError> parse_call_line(std::string_view text);

// The members of the object of a call line that the reader refused (a number beyond a double,
// nesting past its depth): those holding a text, number, true, false or null readable on its own;
// {} when the line is no object. The shells answer such a line under its id with these.
Json call_line_members(std::string_view text);

}  // namespace pos
