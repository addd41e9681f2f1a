// The order keys the kept sales list holds its times and ids as: a column of keys sorts as the
// values do, for texts made of every kind of byte (the ones a code of their own stands for, those
// on either side of each run spelled out, NUL, bytes no UTF-8 text holds), texts that begin one
// another, and values of every type SQLite orders apart; and each key gives its value back.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "core/kept/order_keys.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

class OrderKeys : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Every text of up to three of these bytes: each byte with a code of its own, and the bytes at
    // both ends of every run between them.
    UNWRAP(conn().execute_batch(
        "CREATE TEMP TABLE key_bytes (b);"
        "INSERT INTO key_bytes VALUES (X'00'), (X'01'), (X'20'), (X'2A'), (X'2B'), (X'2C'), (X'2D'), (X'2E'), "
        "(X'2F'), (X'30'), (X'35'), (X'39'), (X'3A'), (X'3B'), (X'53'), (X'54'), (X'55'), (X'59'), (X'5A'), "
        "(X'5B'), (X'60'), (X'61'), (X'66'), (X'67'), (X'DF'), (X'E0'), (X'FF');"
        "CREATE TEMP TABLE key_values (v);"
        "INSERT INTO key_values SELECT DISTINCT CAST(x AS TEXT) FROM (SELECT X'' AS x UNION ALL SELECT a.b FROM "
        "key_bytes AS a UNION ALL SELECT a.b || b.b FROM key_bytes AS a, key_bytes AS b UNION ALL SELECT a.b || "
        "b.b || c.b FROM key_bytes AS a, key_bytes AS b, key_bytes AS c);"
        // Stored times and ids as the documents give them, and values of the other types.
        "INSERT INTO key_values VALUES ('2025-01-01T00:06:57.938985+00:00'), ('2025-01-01T00:06:57Z'), "
        "('2025-01-01T00:06:57.938985+05:30'), ('2025-01-01'), ('2025-01-01 00:06:57'), ('2025-01-01T00:06:57'), "
        "('0000059b-d100-49ef-9ca0-09bb711a587c'), ('0000059B-D100-49EF-9CA0-09BB711A587C'), "
        "('0000059b-d100-49ef-9ca0-09bb711a587'), ('S001'), ('S001-a'), ('Café'), ('日本'), "
        "(NULL), (20260301), (-5), (0), (2.5), (-1e300), (1e300), (X''), (X'00'), (X'FF'), (X'FF00'), (X'41');"));
  }

  std::vector<std::string> listed(const std::string& order) {
    return UNWRAP(conn().query_texts("SELECT quote(v) FROM key_values ORDER BY " + order));
  }
};

TEST_F(OrderKeys, SortAsTheirValues) {
  ASSERT_GT(UNWRAP(conn().query_int("SELECT count(*) FROM key_values")), 20000);
  EXPECT_EQ(listed("pos_order_key(v)"), listed("v"));
  EXPECT_EQ(listed("pos_order_key(v) DESC"), listed("v DESC"));
  // Two keys are equal only for equal values.
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(DISTINCT pos_order_key(v)) FROM key_values")),
            UNWRAP(conn().query_int("SELECT count(DISTINCT v) FROM key_values")));
}

TEST_F(OrderKeys, GiveTheirValuesBack) {
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM key_values WHERE pos_order_value(pos_order_key(v)) IS NOT v "
                                    "OR typeof(pos_order_value(pos_order_key(v))) <> typeof(v)")),
            0);
  // A time or an id takes about two thirds of its text's bytes.
  EXPECT_EQ(text_order_key("2025-01-01T00:06:57.938985+00:00").size(), 21U);
  EXPECT_EQ(text_order_key("0000059b-d100-49ef-9ca0-09bb711a587c").size(), 24U);
  // Bytes no text's key holds.
  for (const std::string bad : {std::string("\xF8"), std::string("\x08\x00", 2), std::string("\x00\x00", 2),
                                std::string("")}) {
    EXPECT_FALSE(text_of_order_key(bad).has_value()) << bad.size();
  }
}

// The shaped keys of ids and times against texts that leave the form at each of its places: every
// prefix of an id and a time, each followed by nothing, by each byte above and by a byte and more,
// beside the texts and values above (a key of any form keeps SQLite's order of types).
class ShapedKeys : public OrderKeys {
 protected:
  void SetUp() override {
    OrderKeys::SetUp();
    UNWRAP(conn().execute_batch(
        "CREATE TEMP TABLE shaped_bases (t);"
        "INSERT INTO shaped_bases VALUES ('0000059b-d100-49ef-9ca0-09bb711a587c'), "
        "('ffffffff-ffff-ffff-ffff-ffffffffffff'), ('2025-01-01T00:06:57.938985+00:00'), "
        "('9999-12-31T23:59:59.999999+19:59'), ('2025-19-39T29:69:69.000000+29:69');"
        "INSERT INTO key_values SELECT DISTINCT v FROM (WITH RECURSIVE n(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM "
        "n WHERE n < 36) SELECT substr(s.t, 1, n.n) || CAST(b.b AS TEXT) || m.m AS v FROM shaped_bases AS s, n, "
        "(SELECT b FROM key_bytes UNION ALL SELECT X'') AS b, (SELECT '' AS m UNION ALL SELECT 'x' UNION ALL SELECT "
        "'0') AS m) AS made WHERE NOT EXISTS (SELECT 1 FROM key_values AS k WHERE k.v = made.v);"));
  }
};

TEST_F(ShapedKeys, SortAsTheirValuesAndGiveThemBack) {
  for (const std::string fn : {"pos_id", "pos_time"}) {
    const std::string key = fn + "_key(v)";
    EXPECT_EQ(listed(key), listed("v")) << fn;
    EXPECT_EQ(listed(key + " DESC"), listed("v DESC")) << fn;
    EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(DISTINCT " + key + ") FROM key_values")),
              UNWRAP(conn().query_int("SELECT count(DISTINCT v) FROM key_values")))
        << fn;
    EXPECT_EQ(UNWRAP(conn().query_int(fmt::format("SELECT count(*) FROM key_values WHERE {0}_value({1}) IS NOT v OR "
                                                  "typeof({0}_value({1})) <> typeof(v)",
                                                  fn, key))),
              0)
        << fn;
  }
  EXPECT_EQ(shaped_order_key(kIdKeyShape, "0000059b-d100-49ef-9ca0-09bb711a587c").size(), 18U);
  EXPECT_EQ(shaped_order_key(kTimeKeyShape, "2025-01-01T00:06:57.938985+00:00").size(), 12U);
  // Bytes no text's key holds: too short, a place past the text's end that is not 0, a rest whose
  // first byte is not of the value its place took, a key that goes on with an empty rest.
  const std::string id = shaped_order_key(kIdKeyShape, "0000059b-d100-49ef-9ca0-09bb711a587c");
  const std::string short_id = shaped_order_key(kIdKeyShape, "0000059b");
  const std::string upper = shaped_order_key(kIdKeyShape, "0000059B");
  for (const std::string& bad : {id.substr(0, 17), short_id.substr(0, 18) + "\xF8", std::string(18, '\x7F'),
                                 upper.substr(0, 18) + text_order_key("-"), id + text_order_key("")}) {
    EXPECT_FALSE(text_of_shaped_key(kIdKeyShape, bad).has_value()) << bad.size();
  }
  EXPECT_EQ(text_of_shaped_key(kIdKeyShape, upper), std::optional<std::string>("0000059B"));
}

}  // namespace
}  // namespace pos::test
