#pragma once
// Small helpers of the solar record tests: JSON text read by the program's own reader, and the
// refusal of a reading as its text.
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/json/json_doc.hpp"

namespace pos::solar::test {

// The value of `text`; a failed test and null when it is no JSON.
inline Json solar_json(std::string_view text) {
  auto v = parse_json(text);
  if (!v) {
    ADD_FAILURE() << "bad JSON in the test: " << v.error().message << "\n" << text;
    return Json();
  }
  return std::move(*v);
}

// "(read)" for a reading that succeeded, else its refusal.
template <class T>
std::string refusal_of(const std::expected<T, JsonError>& r) {
  return r ? std::string("(read)") : r.error().message;
}

// The value read, or a failed test and the type's default.
template <class T>
T read_ok(std::expected<T, JsonError> r, std::string_view what = "") {
  if (!r) {
    ADD_FAILURE() << "read failed: " << r.error().message << " " << what;
    return T{};
  }
  return std::move(*r);
}

}  // namespace pos::solar::test
