// A numbers table made from its declaration: the numbering in a trigger gives each value (or pair
// of values) one number, kept through every later write of its source, an INSERT OR REPLACE and an
// upsert among them (whose conflict clause a trigger's own gives way to), and never taken back; the
// lookups find the number and the value again, and the numbering of the rows a store holds leaves
// the numbers given alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/core.h>

#include "core/kept/kept_numbers_of.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

constexpr kept::NumberedColumn kOneColumn[] = {{"business_id", "TEXT NOT NULL"}};
constexpr kept::NumberedColumn kTwoColumns[] = {{"business_id", "TEXT NOT NULL"}, {"session", "NOT NULL"}};

class KeptNumbersOf : public StoreTest {};

TEST_F(KeptNumbersOf, AValueKeepsItsOneNumberThroughEveryWriteOfItsSource) {
  struct Case {
    std::string_view name;
    kept::NumbersTable table;
    kept::Unnumbered test;
    bool from_rows;  // the values read from a row of the trigger's own in place of `new`
  };
  const std::vector<Case> cases = {
      {"one column, no row", {"shops_a", "shop", kOneColumn}, kept::Unnumbered::no_row, false},
      {"one column, no row, written joined",
       {.table = "shops_j", .number = "shop", .columns = kOneColumn, .insert_joined = true},
       kept::Unnumbered::no_row,
       false},
      {"one column, no number", {"shops_b", "shop", kOneColumn}, kept::Unnumbered::no_number, false},
      {"two columns, no number", {"sessions_c", "no", kTwoColumns}, kept::Unnumbered::no_number, false},
      {"two columns, number null, from rows", {"sessions_d", "n", kTwoColumns}, kept::Unnumbered::number_null,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool two = c.table.columns.size() == 2;
    const std::string t(c.table.table);
    const std::string number(c.table.number);
    UNWRAP(conn().execute_batch("DROP TABLE IF EXISTS numbered_docs;"
                                "CREATE TABLE numbered_docs (id TEXT PRIMARY KEY, business_id, session);"));
    UNWRAP(conn().execute_batch(kept::numbers_table_sql(c.table)));
    std::string give;
    if (c.from_rows) {
      give = kept::give_number_sql(c.table, {"k.b", "k.s"}, "k.b IS NOT NULL", c.test,
                                   "FROM (SELECT new.business_id AS b, new.session AS s) k WHERE 1");
    } else if (two) {
      give = kept::give_number_sql(c.table, {"new.business_id", "new.session"}, "new.business_id IS NOT NULL", c.test);
    } else {
      give = kept::give_number_sql(c.table, {"new.business_id"}, "new.business_id IS NOT NULL", c.test);
    }
    UNWRAP(conn().execute_batch("CREATE TRIGGER numbered_docs_insert AFTER INSERT ON numbered_docs BEGIN " +
                                give + " END; CREATE TRIGGER numbered_docs_update AFTER UPDATE ON numbered_docs "
                                       "BEGIN " +
                                give + " END;"));
    const auto numbers = [&] {
      return UNWRAP(conn().query_texts(fmt::format("SELECT {} || ':' || {} FROM {} ORDER BY 1", number,
                                                   two ? "business_id || '/' || session" : "business_id", t)));
    };
    // The numbers the values below are given, in the order they first come: "1:b1" (or "1:b1/x").
    const auto first_numbers = [&](std::size_t n) {
      constexpr std::string_view values[][2] = {{"b1", "x"}, {"b2", "y"}, {"b3", "z"}, {"b4", "w"}};
      std::vector<std::string> out;
      for (std::size_t i = 0; i < n; ++i) {
        out.push_back(fmt::format("{}:{}{}", i + 1, values[i][0], two ? fmt::format("/{}", values[i][1]) : ""));
      }
      return out;
    };
    const auto number_of = [&](std::string_view business, std::string_view session) {
      const std::string b = fmt::format("'{}'", business), s = fmt::format("'{}'", session);
      const std::int64_t n =
          UNWRAP(conn().query_int(two ? "SELECT coalesce(" + kept::number_of_sql(c.table, {b, s}) + ", 0)"
                                      : "SELECT coalesce(" + kept::number_of_sql(c.table, {b}) + ", 0)"));
      // A read's lookup of the values it binds, in the columns' order, finds the same number.
      SqlParams bound{std::string(business)};
      if (two) bound.push_back(std::string(session));
      EXPECT_EQ(UNWRAP(conn().query_int("SELECT coalesce(" + kept::number_of_bound_sql(c.table) + ", 0)", bound)), n);
      return n;
    };

    UNWRAP(conn().execute_batch("INSERT INTO numbered_docs VALUES ('s1', 'b1', 'x'), ('s2', 'b2', 'y'), "
                                "('s3', NULL, 'x'), ('s4', 'b1', 'x');"));
    const std::vector<std::string> given = first_numbers(2);
    EXPECT_EQ(numbers(), given);
    // Written again every way a mirror writes: the numbers stay as given.
    UNWRAP(conn().execute_batch(
        "INSERT OR REPLACE INTO numbered_docs VALUES ('s1', 'b1', 'x');"
        "INSERT INTO numbered_docs VALUES ('s2', 'b2', 'y') ON CONFLICT (id) DO UPDATE SET session = excluded.session;"
        "UPDATE numbered_docs SET session = session;"));
    EXPECT_EQ(numbers(), given);
    // Gone from the source, the number stays; a new value takes the next one.
    UNWRAP(conn().execute_batch("DELETE FROM numbered_docs WHERE business_id = 'b2';"
                                "INSERT OR REPLACE INTO numbered_docs VALUES ('s5', 'b3', 'z');"));
    EXPECT_EQ(numbers(), first_numbers(3));
    EXPECT_EQ(number_of("b2", "y"), 2);
    EXPECT_EQ(number_of("b9", "y"), 0);
    EXPECT_EQ(UNWRAP(conn().query_texts("SELECT " + kept::numbered_value_sql(c.table, "business_id", "3"))),
              (std::vector<std::string>{"b3"}));
    EXPECT_EQ(UNWRAP(conn().query_texts("SELECT coalesce(" + kept::numbered_value_sql(c.table, "business_id", "7", "") +
                                        ", 'none')")),
              (std::vector<std::string>{"none"}));

    // The documents held before the table: numbered once each, the numbers given kept.
    UNWRAP(conn().execute_batch("DROP TRIGGER numbered_docs_insert; DROP TRIGGER numbered_docs_update;"
                                "INSERT INTO numbered_docs VALUES ('s6', 'b4', 'w'), ('s7', 'b4', 'w'), "
                                "('s8', 'b1', 'x');"));
    UNWRAP(conn().execute(two ? kept::give_numbers_of_sql(c.table, {"d.business_id", "d.session"},
                                                          "FROM numbered_docs AS d WHERE d.business_id IS NOT NULL")
                              : kept::give_numbers_of_sql(c.table, {"d.business_id"},
                                                          "FROM numbered_docs AS d WHERE d.business_id IS NOT NULL")));
    EXPECT_EQ(numbers(), first_numbers(4));
  }
}

}  // namespace
}  // namespace pos::test
