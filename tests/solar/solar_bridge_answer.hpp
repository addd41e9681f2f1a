#pragma once
// The answer of one bridge call, for the tests of the calculations: a failed test when the call
// did not answer.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "solar/bridge.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar::test {

inline std::string answer_text(std::string_view op, std::string_view request) {
  const SolarOutcome out = solar_suite_call(op, solar_json(request));
  EXPECT_EQ(out.kind, SolarOutcomeKind::answer) << op << " " << request << ": " << out.text;
  return out.kind == SolarOutcomeKind::answer ? out.text : std::string();
}

// The answer read back as JSON; null when the call did not answer.
inline Json answer_of(std::string_view op, std::string_view request) {
  const std::string text = answer_text(op, request);
  return text.empty() ? Json() : solar_json(text);
}

}  // namespace pos::solar::test
