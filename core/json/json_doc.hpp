#pragma once
// A JSON document read together with the keys its text gave twice, so record readers can
// refuse a repeated field even though the value itself kept only the last one.
#include <nlohmann/json.hpp>

#include "core/json/json.hpp"

namespace pos {

struct JsonDoc {
  Json value;
  // Links to object nodes of `value`; see RepeatedKeys for when the link holds.
  RepeatedKeys repeated;
};

// Reads like parse_json and also notes, per object, the keys that stood more than once.
std::expected<JsonDoc, JsonError> parse_json_doc(std::string_view text);

// Notes in `into`, for `copy` (a copy of `original`, a value `repeated` knows), the repeats of
// `original`: what a copy would otherwise lose, for a value copied out of its document.
void carry_repeats(const RepeatedKeys& repeated, const Json& original, const Json& copy, RepeatedKeys& into);

}  // namespace pos
