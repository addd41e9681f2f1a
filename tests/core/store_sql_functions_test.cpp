// pos_utc_hour: the UTC hour a stored time names when its text begins with that same hour (the
// kept sales list then files the sale under its text's own first 13 characters), NULL for any time
// whose text does not, and for what is no time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

class SqlFunctions : public StoreTest {};

TEST_F(SqlFunctions, UtcHourOfAStoredTime) {
  struct Case {
    const char* value;  // SQL
    const char* hour;   // quoted, as quote() gives it
  };
  const std::vector<Case> cases = {
      {"'2025-01-01T00:06:57.938985+00:00'", "'2025-01-01T00'"},
      {"'2025-01-01T00:06:57Z'", "'2025-01-01T00'"},
      {"'2025-12-31T23:59:59.5z'", "'2025-12-31T23'"},
      // A time read as one whose text does not spell its hour as "…THH".
      {"'2025-12-31t23:59:59.5z'", "NULL"},
      {"'2025-01-01 00:06:57+00:00'", "NULL"},
      {"'2025-06-30T23:59:60Z'", "'2025-06-30T23'"},  // a leap second stays in its hour
      // Another offset: the instant's UTC hour is not the text's own.
      {"'2025-01-01T03:06:57+05:30'", "NULL"},
      {"'2025-01-01T00:06:57-01:00'", "NULL"},
      // An offset under an hour that keeps the instant in the text's hour.
      {"'2025-01-01T10:40:00+00:30'", "'2025-01-01T10'"},
      {"'2025-01-01T10:20:00+00:30'", "NULL"},
      // Years of fewer digits are written with their zeros; past the first or last year none matches.
      {"'0999-05-05T10:00:00Z'", "'0999-05-05T10'"},
      {"'0000-01-01T00:30:00+01:00'", "NULL"},
      {"'9999-12-31T23:59:59-01:00'", "NULL"},
      {"'9999-12-31T23:59:59Z'", "'9999-12-31T23'"},
      // Not a time, or not text.
      {"' 2025-01-01T00:06:57Z'", "NULL"},
      {"'2025-02-30T00:06:57Z'", "NULL"},
      {"'2025-01-01'", "NULL"},
      {"'2025-01-01T24:00:00Z'", "NULL"},
      {"''", "NULL"},
      {"NULL", "NULL"},
      {"20250101", "NULL"},
      {"X'323032352D30312D30315430303A30363A35375A'", "NULL"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UNWRAP(conn().query_texts(std::string("SELECT quote(pos_utc_hour(") + c.value + "))")),
              std::vector<std::string>{c.hour})
        << c.value;
  }
}

}  // namespace
}  // namespace pos::test
