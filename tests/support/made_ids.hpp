#pragma once
// Table inserts as the program sends them: each row carries an id made on this computer, so that
// a retry after a lost answer is the same row. A check of what else was sent takes the id away.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json/json.hpp"

namespace pos::test {

// `body` (one row, or an array of rows) without the id each row was given; a row without a text id
// fails the test.
inline Json without_made_id(Json body) {
  const auto strip = [](Json& row) {
    EXPECT_TRUE(row.is_object() && row.contains("id") && row["id"].is_string()) << row.dump();
    if (row.is_object()) row.erase("id");
  };
  if (body.is_array()) {
    for (auto& row : body) strip(row);
  } else {
    strip(body);
  }
  return body;
}

}  // namespace pos::test
