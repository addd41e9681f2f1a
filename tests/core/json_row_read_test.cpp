/*
 * Pins down how typed fields are read from a parsed JSON row by key, and the white space and
 * number helpers beside those readers. The typed readers accept a value only in its own JSON type
 * and otherwise give an empty optional, false or an empty text; the field reader also parses
 * decimal text and falls back to 0. The `_any` forms take a list of keys in order of preference.
 * No state is shared between the tests: each parses its own rows from literals.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"

namespace pos {
namespace {

// Malformed text throws here, so a typo in a literal fails its test instead of passing as a
// missing key.
Json row(const char* text) { return Json::parse(text); }

// A key counts only when it holds the asked JSON type; anything else reads as missing.
TEST(JsonRowRead, KeyCountsOnlyWithTheExpectedType) {
  const Json r = row(R"({"s":"abc","n":5,"neg":-2,"f":2.5,"t":true,"fl":false,"z":null,"digits":"12","arr":[1],"obj":{}})");
  EXPECT_EQ(json_str(r, "s"), "abc");
  EXPECT_EQ(json_string(r, "s"), "abc");
  for (const char* key : {"n", "t", "z", "arr", "obj", "absent"}) {
    EXPECT_FALSE(json_str(r, key).has_value()) << key;
    EXPECT_FALSE(json_string(r, key).has_value()) << key;
  }
  EXPECT_EQ(json_f64(r, "n"), 5.0);
  EXPECT_EQ(json_f64(r, "neg"), -2.0);
  EXPECT_EQ(json_f64(r, "f"), 2.5);
  // "12" stays unread here: only json_str_field turns text into a number.
  for (const char* key : {"digits", "t", "z", "arr", "absent"}) EXPECT_FALSE(json_f64(r, key).has_value()) << key;
  EXPECT_TRUE(json_bool(r, "t"));
  // The result is a plain bool, so a stored false, a wrong type and an absent key look the same to
  // the caller. The number 5 is not taken as true.
  for (const char* key : {"fl", "n", "s", "z", "absent"}) EXPECT_FALSE(json_bool(r, key)) << key;
}

TEST(JsonRowRead, TextViewPointsIntoTheRow) {
  const Json r = row(R"({"s":"abc"})");
  const auto view = json_str(r, "s");
  ASSERT_TRUE(view.has_value());
  // Compares addresses, not text: the view borrows the row's own string, so the row must outlive
  // it.
  EXPECT_EQ(view->data(), r["s"].get_ptr<const std::string*>()->data());
}

TEST(JsonRowRead, NonObjectReadsAsEmptyObject) {
  // The string and the array both hold the key's own text, which must not pass for having that
  // key.
  for (const Json& v : {Json(nullptr), Json(3), Json("productId"), Json::array({"productId"})}) {
    EXPECT_FALSE(json_str(v, "productId").has_value());
    EXPECT_FALSE(json_f64(v, "productId").has_value());
    EXPECT_FALSE(json_bool(v, "productId"));
    EXPECT_EQ(json_str_field(v, "productId"), 0.0);
    EXPECT_EQ(json_date(v, "productId"), "");
    EXPECT_FALSE(json_str_any(v, {"productId", "product_id"}).has_value());
  }
}

TEST(JsonRowRead, StrFieldReadsNumbersAndDecimalText) {
  struct Case {
    const char* row;
    double value;
  };
  // The whole text must be a number once the white space around it is gone: "12abc" gives 0, not
  // 12, and "1e999" gives 0, not infinity. A caller therefore cannot tell a stored 0 from an
  // unusable value.
  const std::vector<Case> cases = {
      {R"({"v":12.5})", 12.5},        {R"({"v":7})", 7.0},           {R"({"v":"12.50"})", 12.5},
      {R"({"v":"  -3 \n"})", -3.0},   {R"({"v":"+4"})", 4.0},        {R"({"v":"1e2"})", 100.0},
      {R"({"v":".5"})", 0.5},         {R"({"v":"5."})", 5.0},        {R"({"v":"\u00a012\u3000"})", 12.0},
      {R"({"v":"12abc"})", 0.0},      {R"({"v":"abc"})", 0.0},       {R"({"v":""})", 0.0},
      {R"({"v":"1,5"})", 0.0},        {R"({"v":"inf"})", 0.0},       {R"({"v":"NaN"})", 0.0},
      {R"({"v":"1e999"})", 0.0},      {R"({"v":"0x10"})", 0.0},      {R"({"v":"."})", 0.0},
      {R"({"v":"1e"})", 0.0},         {R"({"v":true})", 0.0},        {R"({"v":null})", 0.0},
      {R"({"v":[1]})", 0.0},          {R"({})", 0.0},
  };
  for (const auto& c : cases) EXPECT_EQ(json_str_field(row(c.row), "v"), c.value) << c.row;
}

TEST(JsonRowRead, DateTakesTheFirstTenCharacters) {
  EXPECT_EQ(json_date(row(R"({"d":"2024-03-05T10:11:12Z"})"), "d"), "2024-03-05");
  EXPECT_EQ(json_date(row(R"({"d":"2024-03"})"), "d"), "2024-03");
  // Ten two-byte characters are kept, 20 bytes; a cut at ten bytes would leave five.
  EXPECT_EQ(json_date(row(R"({"d":"ééééééééééé"})"), "d"), "éééééééééé");  // characters, not bytes
  EXPECT_EQ(json_date(row(R"({"d":20240305})"), "d"), "");
}

// The first present key (exists and is not null) decides, even when its value is unusable.
TEST(JsonRowRead, FirstPresentKeyDecides) {
  struct Case {
    const char* row;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {R"({"productId":"a","product_id":"b"})", "a"},
      {R"({"product_id":"b"})", "b"},
      {R"({"productId":null,"product_id":"b"})", "b"},
      {R"({"productId":5,"product_id":"b"})", std::nullopt},
      {R"({"productId":null})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    // A temporary row is fine here because the result owns its text.
    EXPECT_EQ(json_string_any(row(c.row), {"productId", "product_id"}), c.text) << c.row;
    const Json r = row(c.row);  // the view points into it
    const auto view = json_str_any(r, {"productId", "product_id"});
    EXPECT_EQ(view ? std::optional<std::string>(*view) : std::nullopt, c.text) << c.row;
  }
  const std::initializer_list<std::string_view> price = {"unitPrice", "unit_price", "price"};
  // The order of the list decides, not the order in the row: unit_price is asked before price, so
  // 2 wins over 3.
  EXPECT_EQ(json_f64_any(row(R"({"price":3,"unit_price":2})"), price), 2.0);
  EXPECT_EQ(json_f64_any(row(R"({"unitPrice":null,"price":3})"), price), 3.0);
  EXPECT_EQ(json_f64_any(row(R"({"unitPrice":"2","price":3})"), price), std::nullopt);
}

TEST(JsonRowRead, BlankMeansOnlyWhiteSpace) {
  for (const char* text : {"", " ", "\t\r\n\v\f", "\u00a0\u2003\u3000 ", "\u2028"}) EXPECT_TRUE(is_blank(text)) << text;
  // U+200B, the zero-width space, is not white space in Unicode, so it counts as text.
  for (const char* text : {"a", " a ", "\u200b", "\u00e9", "0"}) EXPECT_FALSE(is_blank(text)) << text;
  EXPECT_EQ(trim_ws("\u00a0 x y\u3000\n"), "x y");
  // These two bytes also begin U+2003 and U+2028, which are white space, so matching on a prefix
  // would wrongly trim them.
  EXPECT_EQ(trim_ws("\xe2\x80"), "\xe2\x80");  // a cut-off character is not white space
}

TEST(JsonRowRead, FiniteOrNull) {
  EXPECT_EQ(finite_or_null(2.5), Json(2.5));
  // JSON has no way to write NaN or infinity, so null stands in for them.
  EXPECT_TRUE(finite_or_null(std::nan("")).is_null());
  EXPECT_TRUE(finite_or_null(std::numeric_limits<double>::infinity()).is_null());
  EXPECT_TRUE(finite_or_null(-std::numeric_limits<double>::infinity()).is_null());
}

}  // namespace
}  // namespace pos
