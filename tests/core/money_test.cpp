/*
 * Checks how amounts are rounded, converted to the base currency, judged as owed and written as
 * text. Most tests loop over a table of inputs and expected results and stream the input into the
 * failure message; EXPECT rather than ASSERT lets the remaining rows run after a mismatch. The
 * tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/util/money.hpp"

namespace pos {
namespace {

using std::nullopt;

TEST(MoneyRound, RoundsHalfCentsAwayFromZero) {
  // The half-cent tolerance is bounded from both sides: 1.005 * 100 is 100.49999999999999 in
  // doubles and must go up, while 1.00499999999 is about 1e-9 of a cent short and must go down.
  const std::pair<double, double> cases[] = {
      {0.0, 0.0},
      {10.0, 10.0},
      {1.004, 1.0},
      {1.0049, 1.0},
      // Within a billionth of a cent below the half is a real value, not noise: it rounds down.
      {1.00499999999, 1.0},
      // Binary doubles hold these a hair below their halves.
      {1.005, 1.01},
      {2.675, 2.68},
      {1.015, 1.02},
      {0.285, 0.29},
      {8.325, 8.33},
      {-1.005, -1.01},
      {-2.675, -2.68},
      // Exact binary halves.
      {0.125, 0.13},
      {-0.125, -0.13},
      {2.5, 2.5},
      {1234567.891, 1234567.89},
      {1234567.895, 1234567.9},
      {0.1 + 0.2, 0.3},
      // Sums that land just below a half cent count as the half.
      {0.1 + 0.235, 0.34},
      {1.1 * 1.1, 1.21},
      {1e15, 1e15},
  };
  // The comparison is exact, so 0.1 + 0.2 (0.30000000000000004) must come back as the very double
  // that 0.3 is.
  for (const auto& [amount, rounded] : cases) EXPECT_EQ(round_cents(amount), rounded) << amount;
}

TEST(MoneyRound, NeverGivesNegativeZeroAndKeepsNonFinite) {
  for (double tiny : {-0.004, -0.0, -0.0049}) {
    const double r = round_cents(tiny);
    EXPECT_EQ(r, 0.0) << tiny;
    // -0.0 == 0.0 holds, so only the sign bit can tell a negative zero apart.
    EXPECT_FALSE(std::signbit(r)) << tiny;
  }
  EXPECT_TRUE(std::isnan(round_cents(std::numeric_limits<double>::quiet_NaN())));
  EXPECT_EQ(round_cents(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
  // Far outside the range of a 64-bit integer, so rounding by way of integer cents would break
  // here.
  EXPECT_EQ(round_cents(-1e300), -1e300);
}

TEST(MoneyBase, UsesTheRateOnlyWhenItIsAPositiveNumber) {
  struct Case {
    double amount;
    std::optional<double> rate;
    double fallback;
    double base;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {100.0, 15.42, 1.0, 1542.0},
      {100.0, nullopt, 1.0, 100.0},
      {100.0, 0.0, 1.0, 100.0},
      {100.0, -2.0, 1.0, 100.0},
      {100.0, nan, 1.0, 100.0},
      {100.0, inf, 1.0, 100.0},
      {100.0, nullopt, 15.42, 1542.0},
      {100.0, 0.0, 15.42, 1542.0},
      {100.0, 2.0, 15.42, 200.0},
      {-10.0, 0.5, 1.0, -5.0},
  };
  // A missing rate shows as -1 in the failure message only; the call itself gets the empty
  // optional.
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(to_base_currency(c.amount, c.rate, c.fallback), c.base)
        << c.amount << " at " << c.rate.value_or(-1) << " or " << c.fallback;
  // With no fallback given, the amount is taken at a rate of 1.
  EXPECT_DOUBLE_EQ(to_base_currency(100.0, nullopt), 100.0);
}

// The bound is strict: 0.005 is not owed, 0.0051 is, and a negative balance never counts.
TEST(MoneyOwed, OnlyMoreThanHalfACent) {
  const std::pair<double, bool> cases[] = {
      {0.0, false}, {0.004, false}, {0.005, false}, {0.0051, true}, {0.01, true}, {250.0, true}, {-5.0, false},
  };
  for (const auto& [balance, owed] : cases) EXPECT_EQ(is_owed(balance), owed) << balance;
}

TEST(MoneyText, WritesFixedDecimalsWithoutNegativeZero) {
  struct Case {
    double amount;
    int decimals;
    std::string_view text;
  };
  // Halves go away from zero at whichever place is last, and a negative count of decimals acts as
  // 0, so 1.25 at -1 gives "1".
  const Case cases[] = {
      {0.0, 2, "0.00"},
      {-0.0, 2, "0.00"},
      {-0.001, 2, "0.00"},
      {-0.004, 2, "0.00"},
      {-0.005, 2, "-0.01"},
      {1.005, 2, "1.01"},
      {2.675, 2, "2.68"},
      {-12.345, 2, "-12.35"},
      {1234.5, 2, "1234.50"},
      {1234567.891, 2, "1234567.89"},
      {1234.5, 0, "1235"},
      {-0.4, 0, "0"},
      {-0.5, 0, "-1"},
      {2.0005, 3, "2.001"},
      {-0.0004, 3, "0.000"},
      {10.0, 3, "10.000"},
      {1.25, -1, "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(money_text(c.amount, c.decimals), c.text) << c.amount << "/" << c.decimals;
  EXPECT_EQ(money_text(3.14159), "3.14");
}

// Messages and slips write figures as printf's "%.2f" does, except that a figure that rounds to
// nothing has no sign: 0.3 counted against 0.1 + 0.2 is 0.00 short, not "-0.00".
TEST(MoneyText, TwoDecimalsNeverWritesMinusZero) {
  // Unlike money_text, which gives "1.01", 1.005 is written "1.00" here: the stored double lies
  // just under the half and gets no tolerance.
  const std::pair<double, std::string_view> cases[] = {
      {0.3 - (0.1 + 0.2), "0.00"}, {-0.0, "0.00"},   {-0.004, "0.00"}, {-0.006, "-0.01"},
      {-2.5, "-2.50"},             {1.005, "1.00"}, {12.345, "12.35"}, {-1234567.891, "-1234567.89"},
  };
  for (const auto& [amount, text] : cases) EXPECT_EQ(two_decimals(amount), text) << amount;
}

}  // namespace
}  // namespace pos
