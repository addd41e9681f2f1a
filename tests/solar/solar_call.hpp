#pragma once
// The answer of one bridge call as a JSON value: a failed test and null when the call answers
// an error or no operation.
#include <gtest/gtest.h>

#include <string_view>

#include "solar/bridge.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar::test {

inline Json answer_json(std::string_view op, const Json& request) {
  const auto out = solar_suite_call(op, request);
  EXPECT_EQ(out.kind, SolarOutcomeKind::answer) << op << ": " << out.text;
  return out.kind == SolarOutcomeKind::answer ? solar_json(out.text) : Json();
}

}  // namespace pos::solar::test
