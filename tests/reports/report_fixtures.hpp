#pragma once
// Stored documents for the report tests, written as JSON text.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json/json.hpp"

namespace pos::testing_reports {

inline Json doc(std::string_view text) {
  auto parsed = parse_json(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : Json();
}

// The elements of a JSON array text, as the store hands rows over.
inline std::vector<Json> rows_of(std::string_view text) {
  const Json array = doc(text);
  EXPECT_TRUE(array.is_array()) << text;
  return array.is_array() ? std::vector<Json>(array.begin(), array.end()) : std::vector<Json>();
}

// The same elements as the texts the store keeps: compact, keys in byte order.
inline std::vector<std::string> texts_of(std::string_view text) {
  std::vector<std::string> out;
  for (const Json& row : rows_of(text)) out.push_back(dump_json(row));
  return out;
}

}  // namespace pos::testing_reports
