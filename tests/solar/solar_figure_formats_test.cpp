// The grouped and trimmed figures of the solar papers: ties to even on the exact binary value,
// the sign bit kept, never an exponent.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "solar/documents/figure_formats.hpp"

namespace pos::solar {
namespace {

// Each row compares the whole string, so rounding, commas, padding and sign are checked together.
// 1.005 gives 1.00 and 0.015 gives 0.01 because the nearest doubles lie just below those decimals,
// while 0.005 and 0.025 lie just above and round up; 2.5 and 0.125 are exact ties and go to the
// even digit. Rounding has to come before grouping: 999.5 becomes 1000 and only then gains its
// comma.
TEST(SolarFigureFormats, GroupedNumber) {
  struct Case {
    double value;
    std::uint16_t decimals;
    const char* text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {1234.5, 0, "1,234"},         {1235.5, 0, "1,236"},      {2.5, 0, "2"},
      {1234.5, 1, "1,234.5"},       {1234.5, 2, "1,234.50"},   {0.125, 2, "0.12"},
      {1.005, 2, "1.00"},           {999.996, 2, "1,000.00"},  {1234567.891, 2, "1,234,567.89"},
      {123, 0, "123"},              {-123, 0, "-123"},         {-123456, 0, "-123,456"},
      {-1234.5, 1, "-1,234.5"},     {0.004, 2, "0.00"},        {-0.004, 2, "-0.00"},
      {-0.0, 0, "-0"},              {nan, 2, "NaN"},           {-nan, 0, "NaN"},
      {-inf, 0, "-inf"},            {inf, 2, "inf"},           {1000, 0, "1,000"},
      {100, 0, "100"},              {100000, 0, "100,000"},    {1000000, 0, "1,000,000"},
      {999.5, 0, "1,000"},          {99999.999, 2, "100,000.00"},
      {1e21, 0, "1,000,000,000,000,000,000,000"},
      {0.005, 2, "0.01"},           {0.015, 2, "0.01"},        {0.025, 2, "0.03"},
      {-999.5, 0, "-1,000"},        {12, 3, "12.000"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_grouped_number(c.value, c.decimals), c.text) << c.value << " " << c.decimals;

  // The largest double in full: 309 digits in 103 groups, no exponent.
  const auto max = format_grouped_number(std::numeric_limits<double>::max(), 1);
  // 309 digits make 103 full groups, hence 102 commas, plus the point and one decimal: 413
  // characters.
  EXPECT_EQ(max.size(), 309u + 102u + 2u);
  EXPECT_TRUE(max.starts_with("179,769,313,486,231,570,")) << max;
  EXPECT_TRUE(max.ends_with(",368.0")) << max;
}

// At most two decimals are kept, then trailing zeros go, and the point with them if nothing is
// left behind it: 1234.999 rounds to 1,235.00 and ends as 1,235. Zeros before the point stay, so
// 10 is not cut to 1.
TEST(SolarFigureFormats, NumberTrimmed) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1234, "1,234"}, {1234.5, "1,234.5"}, {1234.567, "1,234.57"}, {1234.999, "1,235"}, {12.05, "12.05"},
      {10, "10"},      {0.1, "0.1"},        {0.999, "1"},           {0, "0"},            {-0.001, "-0"},
      {12.50, "12.5"}, {11.00, "11"},       {100.10, "100.1"},      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_number_trimmed(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace pos::solar
