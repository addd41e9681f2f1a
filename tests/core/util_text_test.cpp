// Text helpers shared across the store.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/util/text.hpp"

namespace pos {
namespace {

TEST(PlainDecimal, WritesTheShortestDecimalWithoutExponent) {
  struct Case {
    double value;
    std::string text;
  };
  const Case cases[] = {
      {3, "3"},
      {2.5, "2.5"},
      {-1.25, "-1.25"},
      {0.0, "0"},
      {-0.0, "0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-05, "0.00001"},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000"},
      {123456789012.5, "123456789012.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_decimal(c.value), c.text) << c.text;
  // The largest and the smallest doubles still come out whole: 309 digits, and 0. with 323 zeros.
  const std::string largest = plain_decimal(std::numeric_limits<double>::max());
  EXPECT_EQ(largest.size(), 309u);
  EXPECT_TRUE(largest.starts_with("17976931348623157"));
  EXPECT_EQ(plain_decimal(std::numeric_limits<double>::denorm_min()), "0." + std::string(323, '0') + "5");
}

}  // namespace
}  // namespace pos
