#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json.hpp"
#include "core/json/object_text.hpp"
#include "core/json/record_write.hpp"

namespace pos {
namespace {

Json parsed(const char* text) {
  auto r = parse_json(text);
  if (!r) {
    ADD_FAILURE() << r.error().message;
    return nullptr;
  }
  return *r;
}

// Equal documents give equal text, whatever order their keys were written in.
TEST(JsonDump, EqualDocumentsGiveEqualText) {
  const Json a = parsed(R"({"b":1,"a":[true,null,"x"],"c":{"z":1.5,"y":-2,"Z":0}})");
  const Json b = parsed(" { \"c\" : {\"Z\":0,\"y\":-2,\"z\":1.5},\n\"a\":[true,null,\"x\"], \"b\":1 } ");
  EXPECT_EQ(dump_json(a), R"({"a":[true,null,"x"],"b":1,"c":{"Z":0,"y":-2,"z":1.5}})");
  EXPECT_EQ(dump_json(a), dump_json(b));
  // Reading the text back gives the same text.
  EXPECT_EQ(dump_json(parsed(dump_json(a).c_str())), dump_json(a));
}

TEST(JsonDump, KeysInByteOrder) {
  // Upper case before lower case, and bytes above 0x7F after everything ASCII.
  const Json doc = parsed(R"({"é":1,"b":2,"B":3,"a":4,"_":5})");
  EXPECT_EQ(dump_json(doc), R"({"B":3,"_":5,"a":4,"b":2,"é":1})");
}

TEST(JsonDump, NumbersAndText) {
  Json doc = Json::object();
  doc["whole"] = 3.0;
  doc["nan"] = std::nan("");
  doc["inf"] = std::numeric_limits<double>::infinity();
  doc["big"] = std::uint64_t{18446744073709551615u};
  doc["neg"] = std::int64_t{-7};
  doc["bad"] = std::string("a\xff" "b");
  doc["esc"] = std::string("q\"\\\n\x01");
  EXPECT_EQ(dump_json(doc),
            R"({"bad":"a)" "\xef\xbf\xbd" R"(b","big":18446744073709551615,"esc":"q\"\\\n\u0001","inf":null,"nan":null,"neg":-7,"whole":3.0})");
}

// The writer gives the library's own text, byte for byte: stored rows and outbox entries written
// before it must compare equal to those written after.
TEST(JsonDump, SameTextAsTheLibrary) {
  const auto library = [](const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); };
  std::vector<Json> values = {
      nullptr, true, false, Json::object(), Json::array(), Json::array({Json::object(), Json::array(), nullptr}),
      std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::uint64_t>::max(), std::uint64_t{0},
      0.0, -0.0, 3.0, -3.0, 0.1, 100.0, 1e16, 1e20, 1e21, 1.5e-7, 5e-324, std::numeric_limits<double>::max(),
      std::numeric_limits<double>::lowest(), 123456.789, -0.000123, 2.675, std::nan(""),
      // Whole numbers about the edge of the short form (below 10^15, digits and ".0").
      1200.0, 999999999999999.0, -999999999999999.0, 1e15, -1e15, 1e15 + 2, 4503599627370496.0, 1e-320,
      -std::numeric_limits<double>::infinity(), Json::binary({1, 2, 3}),
      "", "plain", "q\"uote\\back/slash", "\b\f\n\r\t\x01\x1f\x7f",
      // Valid UTF-8 of two, three and four bytes (Thaana, a euro sign, an emoji).
      "\xde\x84\xde\xa6 \xe2\x82\xac \xf0\x9f\x98\x80",
      // Not UTF-8: a lone continuation byte, an overlong "/", a surrogate, past U+10FFFF, a cut
      // sequence at the end, a byte that never starts one.
      "a\x80z", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "end\xe2\x82", "\xf5x", "\xfe\xff",
  };
  // Every byte alone between two letters, and at every place of a text longer than a few words
  // (the writer tests eight bytes at once).
  for (int b = 0; b < 256; ++b) {
    values.push_back(std::string("a") + static_cast<char>(b) + "z");
    for (std::size_t at : {0u, 5u, 7u, 8u, 15u, 16u, 22u}) {
      std::string text = "abcdefghijklmnopqrstuvw";
      text[at] = static_cast<char>(b);
      values.push_back(text);
    }
  }
  values.push_back(std::string(40, '~') + "\xde\x84" + std::string(13, ' ') + "\"" + std::string(9, '\x1f'));
  values.push_back(std::string(17, 'x') + "\xe2\x82");
  Json all = Json::object();
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(dump_json(values[i]), library(values[i])) << "value " << i;
    if (!values[i].is_binary()) {
      all["k" + std::to_string(i)] = values[i];
      if (values[i].is_string()) all[values[i].get<std::string>()] = Json::array({values[i], i});
    }
  }
  // Keys are strings too, and the members nest.
  all["nested"] = Json{{"list", values.size() > 40 ? Json(std::vector<Json>(values.begin() + 6, values.begin() + 40))
                                                    : Json::array()},
                       {"inner", Json{{"a\tb", 1}, {"\xc3\xa9", Json::array({2.5, "x"})}}}};
  EXPECT_EQ(dump_json(all), library(all));
}

TEST(JsonDump, OrderedKeepsInsertionOrder) {
  OrderedJson rec = OrderedJson::object();
  rec["zeta"] = 1;
  rec["alpha"] = std::nan("");
  rec["mid"] = OrderedJson::object({{"y", 1}, {"x", 2}});
  EXPECT_EQ(dump_json(rec), R"({"zeta":1,"alpha":null,"mid":{"y":1,"x":2}})");
}

TEST(JsonDump, StringLiteral) {
  EXPECT_EQ(json_string_literal("it's \"x\"\n"), R"("it's \"x\"\n")");
  EXPECT_EQ(json_string_literal(""), R"("")");
  EXPECT_EQ(json_string_literal("\xff"), "\"\xef\xbf\xbd\"");
  const auto back = parse_json(json_string_literal("tab\there\\"));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, "tab\there\\");
}

TEST(JsonRecordWriter, WritesKeysInRecordOrder) {
  struct Unit {
    std::string name;
    double qty;
  };
  const std::vector<Unit> units = {{"box", 6}, {"each", 1}};
  const std::optional<std::string> none;
  const std::optional<double> price = 2.5;
  const OrderedJson rec = RecordWriter()
                              .put("productId", std::string("p1"))
                              .put("name", "Tea")
                              .put("copies", std::uint32_t{3})
                              .put("delta", -4)
                              .put("active", true)
                              .put("unitId", none)
                              .put("price", price)
                              .put("ratio", std::nan(""))
                              .put("tags", std::vector<std::string>{"a", "b"})
                              .put_null("parent")
                              .put_json("stored", parsed(R"({"b":1,"a":2})"))
                              .put_record("unit", RecordWriter().put("name", "box").take())
                              .put_list("units", units,
                                        [](const Unit& u) { return RecordWriter().put("qty", u.qty).put("name", u.name).take(); })
                              .take();
  EXPECT_EQ(dump_json(rec),
            R"({"productId":"p1","name":"Tea","copies":3,"delta":-4,"active":true,"unitId":null,"price":2.5,)"
            R"("ratio":null,"tags":["a","b"],"parent":null,"stored":{"a":2,"b":1},"unit":{"name":"box"},)"
            R"("units":[{"qty":6.0,"name":"box"},{"qty":1.0,"name":"each"}]})");
}

TEST(JsonRecordWriter, TakeLeavesAnEmptyWriter) {
  RecordWriter w;
  w.put("a", 1);
  EXPECT_EQ(dump_json(w.take()), R"({"a":1})");
  EXPECT_EQ(dump_json(w.take()), "{}");
  EXPECT_EQ(dump_json(RecordWriter().put_list("none", std::vector<int>{}, [](int) { return OrderedJson(); }).take()),
            R"({"none":[]})");
}

// An object written straight to text reads as the tree it stands for and is the text `dump_json`
// writes for that tree, byte for byte: stored rows written either way must not differ.
TEST(JsonObjectText, IsTheTextOfTheSameTree) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string bad_utf8 = std::string("caf") + static_cast<char>(0xE9);
  ObjectText w;
  w.text("name", "Tea \"green\"\n\t\u00e9")
      .number("unit_price", 3)
      .number("unitPrice", 0.1)
      .number("Total", 1e20)
      .number("tiny", -0.0)
      .number("missing", nan)
      .integer("points", -42)
      .boolean("isAuto", false)
      .null("note")
      .text_or_null("sku", std::nullopt)
      .text_or_null("tax_id", std::string("vat"))
      .text("bad", bad_utf8)
      .text("control", std::string("a\x01" "b", 3))
      .json("payments", Json::array({Json{{"method", "cash"}, {"amount", 2.5}}}))
      .raw("items", json_array_text({ObjectText().number("b", 1).integer("a", 2).finish(), ObjectText().finish()}))
      .text("twice", "first")
      .text("twice", "last");
  const std::string text = w.finish();

  Json tree = {{"name", "Tea \"green\"\n\t\u00e9"},
               {"unit_price", 3.0},
               {"unitPrice", 0.1},
               {"Total", 1e20},
               {"tiny", -0.0},
               {"missing", nullptr},
               {"points", -42},
               {"isAuto", false},
               {"note", nullptr},
               {"sku", nullptr},
               {"tax_id", "vat"},
               {"bad", bad_utf8},
               {"control", std::string("a\x01" "b", 3)},
               {"payments", Json::array({Json{{"method", "cash"}, {"amount", 2.5}}})},
               {"items", Json::array({Json{{"b", 1.0}, {"a", 2}}, Json::object()})},
               {"twice", "last"}};
  EXPECT_EQ(text, dump_json(tree));
  auto read = parse_json(text);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(dump_json(*read), text);
  EXPECT_TRUE((*read)["unit_price"].is_number_float());  // a double stays a double: "3.0"
  EXPECT_TRUE((*read)["points"].is_number_integer());
  // Members set in key order are written as they stand; one out of order anywhere, or a key set
  // again, and the object is sorted.
  EXPECT_EQ(ObjectText().integer("A", 1).text("B_", "x").number("a", 2.5).null("ab").finish(),
            dump_json(Json{{"A", 1}, {"B_", "x"}, {"a", 2.5}, {"ab", nullptr}}));
  EXPECT_EQ(ObjectText().integer("a", 1).integer("c", 3).integer("b", 2).finish(), R"({"a":1,"b":2,"c":3})");
  EXPECT_EQ(ObjectText().integer("a", 1).integer("b", 2).integer("b", 3).finish(), R"({"a":1,"b":3})");
  EXPECT_EQ(ObjectText().text("a\"b", "q").text("z", "y").finish(), dump_json(Json{{"a\"b", "q"}, {"z", "y"}}));
  // Objects far longer than the writer's first buffer, keys given from short-lived strings.
  for (const bool reversed : {false, true}) {
    ObjectText big;
    Json tree = Json::object();
    for (int i = 0; i < 60; ++i) {
      const int n = reversed ? 59 - i : i;
      const std::string key = (n < 10 ? "k0" : "k") + std::to_string(n);
      big.text(std::string(key), std::string(30, static_cast<char>('a' + n % 26))).number(key + "_x", n + 0.5);
      tree[key] = std::string(30, static_cast<char>('a' + n % 26));
      tree[key + "_x"] = n + 0.5;
    }
    EXPECT_EQ(big.finish(), dump_json(tree)) << (reversed ? "reversed" : "in order");
  }
  EXPECT_EQ(json_number_text(12.5) + json_number_text(3) + json_number_text(std::nan("")), "12.53.0null");
  EXPECT_EQ(ObjectText().finish(), "{}");
  EXPECT_EQ(json_array_text({}), "[]");
}

}  // namespace
}  // namespace pos
