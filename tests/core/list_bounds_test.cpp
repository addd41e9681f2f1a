/*
 * Checks how a list's date bounds and typed search become strings for a query to compare. Two
 * tests walk tables of inputs and exact expected results. The third binds the built pattern in a
 * real SQLite LIKE, so the escaping is tested by the rows it finds as well as by its spelling.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <set>

#include "core/time/list_bounds.hpp"

namespace pos {
namespace {

using std::nullopt;

struct TimestampCase {
  // nullopt yields `fill` as the text, while an empty string counts as a given bound and comes
  // back empty.
  std::optional<std::string_view> bound;
  std::string_view fill;
  std::string_view text;
  bool is_time;
};

TEST(ListBoundTimestamp, TurnsBoundsIntoComparableTexts) {
  const TimestampCase cases[] = {
      {nullopt, "0000", "0000", false},
      {nullopt, "9999", "9999", false},
      {"2024-05-01", "0000", "2024-05-01", false},
      {"2024-05", "9999", "2024-05", false},
      {"", "0000", "", false},
      {"2024-05-01T00:00:00+05:00", "0000", "2024-04-30T19:00:00.000000+00:00", true},
      {"2024-05-31T23:59:59.5Z", "9999", "2024-05-31T23:59:59.500000+00:00", true},
      {"2024-05-01T10:00:00.123456+00:00", "0000", "2024-05-01T10:00:00.123456+00:00", true},
      // Longer texts that are not times with an offset keep their date part only.
      {"2024-05-01 morning", "0000", "2024-05-01", false},
      {"2024-05-01T10:00:00", "0000", "2024-05-01", false},
      {"2024-05-01T10:00", "9999", "2024-05-01", false},
      // The length test counts bytes; the cut counts characters.
      {"ÅÅÅÅÅ", "0000", "ÅÅÅÅÅ", false},
      {"ÅÅÅÅÅÅ", "0000", "ÅÅÅÅÅÅ", false},
      {"ÅÅÅÅÅÅÅÅÅÅÅÅ", "0000", "ÅÅÅÅÅÅÅÅÅÅ", false},
  };
  for (const auto& c : cases) {
    const ListBound b = list_timestamp(c.bound, c.fill);
    EXPECT_EQ(b.text, c.text) << c.bound.value_or("(none)");
    EXPECT_EQ(b.is_time, c.is_time) << c.bound.value_or("(none)");
  }
}

TEST(ListBoundSearch, BuildsLikePatterns) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"milk", "%milk%"},
      {"  milk tea \t", "%milk tea%"},
      {"\u3000tea\u00a0", "%tea%"},
      {"50%", "%50%"},
      {"%%%", "%%"},
      {"a_b", "%a\\_b%"},
      {"100% a_b_c", "%100 a\\_b\\_c%"},
      {"C:\\dir", "%C:\\\\dir%"},
      {"ދިވެހި", "%ދިވެހި%"},
      {"   ", "%%"},
      {"", "%%"},
  };
  // White space at both ends goes, Unicode spaces included, and every "%" is dropped, while "_"
  // and "\" get a backslash: "100% a_b_c" becomes "%100 a\_b\_c%". Nothing left gives "%%", which
  // matches any text.
  for (const auto& [search, pattern] : cases) EXPECT_EQ(list_search_pattern(search), pattern) << search;
}

// The patterns are bound with "LIKE ?1 ESCAPE '\'"; check they find what the user typed in SQLite.
TEST(ListBoundSearch, MatchesInSqlite) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  // Declared before any statement exists, so it closes last; sqlite3_close refuses a connection
  // that still has unfinalized statements.
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
  ASSERT_EQ(sqlite3_exec(db.get(),
                         "CREATE TABLE t(v TEXT); INSERT INTO t VALUES ('a_b'), ('axb'), ('ab'), ('50'), "
                         "('price 50 MVR'), ('5'), ('a\\b'), ('50\\'), (NULL);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);

  const auto matches = [&](std::string_view search) {
    sqlite3_stmt* raw_st = nullptr;
    // The C++ literal '\\' reaches SQLite as one backslash; ESCAPE takes exactly one character.
    EXPECT_EQ(sqlite3_prepare_v2(db.get(), "SELECT v FROM t WHERE v LIKE ?1 ESCAPE '\\'", -1, &raw_st, nullptr),
              SQLITE_OK);
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> st(raw_st, &sqlite3_finalize);
    const std::string pattern = list_search_pattern(search);
    sqlite3_bind_text(st.get(), 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
    std::set<std::string> found;
    // NULL LIKE anything is NULL, so the NULL row is not returned and the column has text here.
    while (sqlite3_step(st.get()) == SQLITE_ROW)
      found.insert(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0)));
    return found;
  };

  EXPECT_EQ(matches("a_b"), (std::set<std::string>{"a_b"}));
  // Trimmed and without its "%", the search is "%50%", which passes over '5'.
  EXPECT_EQ(matches(" 50% "), (std::set<std::string>{"50", "price 50 MVR", "50\\"}));
  EXPECT_EQ(matches("%"), (std::set<std::string>{"a_b", "axb", "ab", "50", "price 50 MVR", "5", "a\\b", "50\\"}));
  // A backslash is searched for as itself, not taken as an escape of what follows.
  EXPECT_EQ(matches("a\\b"), (std::set<std::string>{"a\\b"}));
  // Left unescaped, the last backslash would turn the closing "%" into a literal percent sign.
  EXPECT_EQ(matches("50\\"), (std::set<std::string>{"50\\"}));
}

}  // namespace
}  // namespace pos
