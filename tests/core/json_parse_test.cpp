/*
 * Feeds JSON text to the strict readers parse_json and parse_json_doc and to the more lenient
 * parse_call_line, then compares the value, or the exact error message with its position. The two
 * doc-style readers return a value together with a record of the keys that were given more than
 * once. That record is tied to the very objects of the parsed value, so the tests query it with
 * references into that value and show separately what moving, copying and carry_repeats do to the
 * tie. dump_json turns values back into text where plain equality would hide a number's kind. The
 * last tests cover call lines, including call_line_members, which still gets members out of a line
 * that was refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json.hpp"
#include "core/json/call_line.hpp"
#include "core/json/json_doc.hpp"

namespace pos {
namespace {

// One refused text and the whole message expected for it; the position is part of the message, so
// a wrong column fails the case just as a wrong reason does.
struct BadText {
  std::string text;
  std::string message;
};

// Every failure names what went wrong and where, counted as the stored records and the front
// end expect: line from 1, column = bytes read on that line, one past a byte only looked at.
TEST(JsonParse, RefusesMalformedTextWithMessageAndPosition) {
  const std::vector<BadText> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[]  x", "trailing characters at line 1 column 5"},
      {"[1]//c", "trailing characters at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[\"\xc3\xa9\" x]", "expected `,` or `]` at line 1 column 7"},  // columns count bytes
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"fx", "expected ident at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud83dx\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud83d\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\ud83d", "EOF while parsing a string at line 1 column 7"},
      {"\"\\ud83d\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\x01" "b\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},  // an encoded surrogate
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e309", "number out of range at line 1 column 5"},
      {"-1e309", "number out of range at line 1 column 6"},
      {"1e99999999999", "number out of range at line 1 column 12"},  // stops where the exponent overflows
      {"[1,\n2,\n]", "trailing comma at line 3 column 1"},
      {"{\n\"a\" 1}", "expected `:` at line 2 column 5"},
      {"\r\n  [\r\n  }", "expected value at line 3 column 3"},
      {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_json(c.text);
    // This must stop the test, not just record a failure: calling error() on a result that holds a
    // value is undefined behaviour.
    ASSERT_FALSE(parsed.has_value()) << "accepted: " << c.text;
    EXPECT_EQ(parsed.error().message, c.message) << "text: " << c.text;
  }
}

// The reader skips plain text eight bytes at a time: a byte to look at must be found wherever it
// falls in a word, and a string without one must still read whole.
TEST(JsonParse, FindsEveryByteToLookAtWhereverItFallsInAString) {
  // Twenty positions run past two whole eight-byte words, so the middle lands on each offset
  // within a word, with plain text before it, after it or on both sides.
  for (std::size_t at = 0; at < 20; ++at) {
    // The filler is always 19 bytes, "at" of them before the middle. With the opening quote in
    // column 1, the middle therefore starts at column at + 2, and the closing quote stands at
    // column 21 plus the middle's length.
    const auto quoted = [&](std::string_view middle) {
      return "\"" + std::string(at, 'a') + std::string(middle) + std::string(19 - at, 'b') + "\"";
    };
    const auto read = [&](std::string_view middle) { return parse_json(quoted(middle)); };
    // An accepted text comes back as "read: ..." and so fails the comparison with its content
    // shown, where asking a successful result for its error would be undefined.
    const auto error_of = [](const std::expected<Json, JsonError>& r) { return r ? "read: " + dump_json(*r) : r.error().message; };
    const std::string plain = std::string(at, 'a') + std::string(19 - at, 'b');
    const std::string col = std::to_string(at + 2);
    // Bad UTF-8 is reported at the closing quote, not at the bad byte: one quote, 19 filler bytes
    // and the one bad byte put that quote at column 22 whatever "at" is. The control character
    // below is reported at its own column instead.
    EXPECT_EQ(error_of(read("\xff")), "invalid unicode code point at line 1 column 22") << at;
    EXPECT_EQ(error_of(read("\xc3")), "invalid unicode code point at line 1 column 22") << at;
    EXPECT_EQ(error_of(read("\x01")),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + col) << at;
    // The column is that of the last hex digit: the opening quote, "at" filler bytes and six bytes
    // of escape make at + 7.
    EXPECT_EQ(error_of(read("\\udc00")),
              "lone leading surrogate in hex escape at line 1 column " + std::to_string(at + 7)) << at;
    // Comparing the std::expected directly with a Json is true only if it holds an equal value, so
    // a refused text fails here without a separate check.
    EXPECT_EQ(read("\xc3\xa9"), Json(std::string(at, 'a') + "\xc3\xa9" + std::string(19 - at, 'b'))) << at;
    EXPECT_EQ(read("\\n"), Json(std::string(at, 'a') + "\n" + std::string(19 - at, 'b'))) << at;
    EXPECT_EQ(read("\\u00e9"), Json(std::string(at, 'a') + "\xc3\xa9" + std::string(19 - at, 'b'))) << at;
    EXPECT_EQ(read("x"), Json(std::string(at, 'a') + "x" + std::string(19 - at, 'b'))) << at;
    // Cut short anywhere: the end of the text, never a read past it.
    EXPECT_EQ(error_of(parse_json(quoted("").substr(0, at + 1))),
              "EOF while parsing a string at line 1 column " + std::to_string(at + 1)) << at;
    // With an empty middle no byte needs attention before the closing quote, so the 19 plain bytes
    // must come back complete, including those after the last full word.
    EXPECT_EQ(dump_json(*parse_json(quoted(""))), "\"" + plain + "\"");
  }
  // Keys out of order, and a key given again, still make the same object.
  EXPECT_EQ(dump_json(*parse_json(R"({"b":1,"a":2,"c":3,"a":4})")), R"({"a":4,"b":1,"c":3})");
}

TEST(JsonParse, AcceptsNestingUpToTheLimit) {
  // 127 open containers are the most that may be nested; the refused 128 brackets in the table
  // above are one more.
  const std::string deep = std::string(127, '[') + std::string(127, ']');
  ASSERT_TRUE(parse_json(deep).has_value());
  std::string objects;
  // Objects are counted as well as lists, and the innermost 1 adds no level.
  for (int i = 0; i < 127; ++i) objects += "{\"a\":";
  objects += "1" + std::string(127, '}');
  ASSERT_TRUE(parse_json(objects).has_value());
  // The text is well formed and differs from the accepted one by a single outer object, so only
  // the depth can be the reason for refusing it.
  ASSERT_FALSE(parse_json("{\"a\":" + objects + "}").has_value());
}

// Integers keep their exact kind and value while they fit; past that they become doubles.
TEST(JsonParse, GivesNumbersTheirKind) {
  // The kind is checked apart from the text because the JSON library treats equal numbers of
  // different kinds as equal.
  struct Case {
    std::string text;
    Json::value_t kind;
    std::string written;
  };
  // 18446744073709551615 is 2^64 - 1, the last value that stays unsigned, and -9223372036854775808
  // is -2^63, the last that stays signed; one step further gives a double. A plain 5 is unsigned,
  // not signed. -0 becomes a double because an integer would lose the sign. Too small is not an
  // error as too large is: 1e-400 reads as 0.0, while 1e309 is refused.
  const std::vector<Case> cases = {
      {"5", Json::value_t::number_unsigned, "5"},
      {"18446744073709551615", Json::value_t::number_unsigned, "18446744073709551615"},
      {"18446744073709551616", Json::value_t::number_float, "1.8446744073709552e+19"},
      {"-5", Json::value_t::number_integer, "-5"},
      {"-9223372036854775808", Json::value_t::number_integer, "-9223372036854775808"},
      {"-9223372036854775809", Json::value_t::number_float, "-9.223372036854776e+18"},
      {"-0", Json::value_t::number_float, "-0.0"},
      {"0", Json::value_t::number_unsigned, "0"},
      {"1e2", Json::value_t::number_float, "100.0"},
      {"2.5", Json::value_t::number_float, "2.5"},
      {"1e-400", Json::value_t::number_float, "0.0"},
      {"-1e-99999999999", Json::value_t::number_float, "-0.0"},
      {" \t\r\n7\n ", Json::value_t::number_unsigned, "7"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_json(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().message;
    EXPECT_EQ(parsed->type(), c.kind) << c.text;
    EXPECT_EQ(dump_json(*parsed), c.written) << c.text;
  }
}

TEST(JsonParse, RoundsDecimalTextCorrectly) {
  // Values where digit-by-digit scaling lands one unit off.
  for (const char* text : {"0.1", "2.2250738585072011e-308", "9007199254740993.0", "1.7976931348623157e308",
                           "123456789012345678901234567890e-10", "4.9e-324", "0.30000000000000004"}) {
    const auto parsed = parse_json(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    // The comparison is exact, with strtod as the reference, so being one unit off fails.
    // 9007199254740993.0 is 2^53 + 1, halfway between two doubles, and must round to the even one,
    // 9007199254740992.
    EXPECT_EQ(parsed->get<double>(), std::strtod(text, nullptr)) << text;
  }
}

TEST(JsonParse, DecodesStrings) {
  const auto parsed = parse_json(R"(["\"\\\/\b\f\n\r\t", "\u00e9\ud83d\ude00", "é", "\u0000"])");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ((*parsed)[0], "\"\\/\b\f\n\r\t");
  EXPECT_EQ((*parsed)[1], "\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ((*parsed)[2], "\xc3\xa9");
  // The expected string is built by length, since a literal "\0" would be taken as a C string and
  // compare as empty.
  EXPECT_EQ((*parsed)[3].get<std::string>(), std::string(1, '\0'));
}

TEST(JsonParse, RepeatedKeyKeepsItsLastValue) {
  const auto parsed = parse_json(R"({"a":1,"b":{"c":true},"a":[2]})");
  ASSERT_TRUE(parsed.has_value());
  // The later value replaces the earlier one even when its type differs; a number and a list are
  // not merged.
  EXPECT_EQ(dump_json(*parsed), R"({"a":[2],"b":{"c":true}})");
}

TEST(JsonDoc, NotesRepeatedKeysPerObject) {
  auto doc = parse_json_doc(R"({"b":{"x":1,"y":2,"x":3,"y":4,"z":5},"a":1,"list":[{"k":1,"k":2}],"a":2})");
  ASSERT_TRUE(doc.has_value());
  // A reference, not a copy: the repeats are found through the parsed objects themselves, and a
  // copy would have none.
  const Json& v = doc->value;
  EXPECT_EQ(v["a"], 2);
  EXPECT_EQ(v["b"]["x"], 3);
  // Only the object's own keys are given. The repeats inside "b" and inside the list are not
  // reported for the root, and a key given twice is listed once.
  const auto root = doc->repeated.in(v);
  EXPECT_EQ(std::vector<std::string>(root.begin(), root.end()), std::vector<std::string>{"a"});
  const auto inner = doc->repeated.in(v["b"]);
  EXPECT_EQ(std::vector<std::string>(inner.begin(), inner.end()), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(doc->repeated.contains(v["list"][0], "k"));
  EXPECT_FALSE(doc->repeated.contains(v["b"], "z"));
  EXPECT_TRUE(doc->repeated.in(v["list"]).empty());  // not an object
  EXPECT_TRUE(doc->repeated.in(Json(5)).empty());
}

TEST(JsonDoc, LinkSurvivesMovingButNotCopying) {
  auto doc = parse_json_doc(R"({"a":{"k":1,"k":2}})");
  ASSERT_TRUE(doc.has_value());
  JsonDoc moved = std::move(*doc);
  // The value leaves the JsonDoc while the record stays behind in "moved". Moving hands over the
  // same stored objects, so "a" is still found; the copy below makes new ones that the record does
  // not know.
  Json taken = std::move(moved.value);
  EXPECT_TRUE(moved.repeated.contains(taken["a"], "k"));
  const Json copy = taken;
  EXPECT_FALSE(moved.repeated.contains(copy["a"], "k"));
}

TEST(JsonDoc, RepeatsAreCarriedToACopyAllTheWayDown) {
  auto doc = parse_json_doc(R"({"a":{"k":1,"k":2},"list":[{"m":1},{"n":1,"n":2}],"same":{"s":1}})");
  ASSERT_TRUE(doc.has_value());
  const Json copy = doc->value;
  RepeatedKeys carried;
  // The source and its copy are passed together so that what is noted for an object in the first
  // can be noted in "carried" for its counterpart in the second.
  carry_repeats(doc->repeated, doc->value, copy, carried);
  EXPECT_TRUE(carried.contains(copy["a"], "k"));
  EXPECT_TRUE(carried.contains(copy["list"][1], "n"));
  EXPECT_TRUE(carried.in(copy["list"][0]).empty());
  EXPECT_TRUE(carried.in(copy["same"]).empty());
  EXPECT_TRUE(carried.in(copy).empty());
  // Only the part copied: a member copied alone carries its own repeats.
  const Json part = doc->value["list"];
  RepeatedKeys of_part;
  carry_repeats(doc->repeated, doc->value["list"], part, of_part);
  EXPECT_TRUE(of_part.contains(part[1], "n"));
  // The record belongs to the objects of "part"; an equal object in another copy is not found in
  // it.
  EXPECT_FALSE(of_part.contains(copy["list"][1], "n"));
}

TEST(JsonDoc, ForgetsObjectsThatARepeatThrewAway) {
  // The first "x" object is freed when the second "x" replaces it; a later object may get its
  // storage and must not inherit its repeats.
  auto doc = parse_json_doc(R"({"x":{"y":1,"y":2},"x":{}})");
  ASSERT_TRUE(doc.has_value());
  // The "x" that was kept is empty and must not show the "y" repeated in the one it replaced.
  EXPECT_TRUE(doc->repeated.in(doc->value["x"]).empty());
  // Each object is freed before the next is made, which gives the allocator several chances to
  // hand out the discarded storage again.
  for (int i = 0; i < 8; ++i) {
    const Json fresh = Json::object();
    EXPECT_TRUE(doc->repeated.in(fresh).empty());
  }
  // Dropping the inner object's repeats must not drop the root's own note that "x" came twice.
  EXPECT_TRUE(doc->repeated.contains(doc->value, "x"));
}

TEST(JsonDoc, FailsLikeParseJson) {
  const auto doc = parse_json_doc("{\"a\":1,}");
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().message, "trailing comma at line 1 column 8");
  const auto clean = parse_json_doc("[1,{\"a\":2}]");
  ASSERT_TRUE(clean.has_value());
  EXPECT_TRUE(clean->repeated.empty());
}

// A shell's call line: an unpaired surrogate escape reads as U+FFFD where every other reader
// refuses it; a pair still makes its character.
TEST(JsonCallLine, ReadsUnpairedSurrogatesAsTheReplacementCharacter) {
  struct Case {
    const char* text;
    const char* value;  // UTF-8
  };
  const Case cases[] = {
      {R"("hi \ud83d")", "hi \xEF\xBF\xBD"},
      {R"("\udc00x")", "\xEF\xBF\xBDx"},
      {R"("\ud83d\u0041")", "\xEF\xBF\xBD" "A"},
      {R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"("\ud83d\n")", "\xEF\xBF\xBD\n"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    auto line = parse_call_line(c.text);
    ASSERT_TRUE(line.has_value()) << c.text << ": " << line.error().message;
    EXPECT_EQ(line->value, Json(c.value)) << c.text;
    if (std::string_view(c.text).find("\\ude00\"") == std::string_view::npos) {
      EXPECT_FALSE(parse_json(c.text).has_value()) << c.text;
      EXPECT_FALSE(parse_json_doc(c.text).has_value()) << c.text;
    }
  }
  // Keys too, and the repeats are still noted.
  auto call = parse_call_line(R"({"a\udfff":1,"k":1,"k":2})");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->value, (Json{{"a\xEF\xBF\xBD", 1}, {"k", 2}}));
  EXPECT_TRUE(call->repeated.contains(call->value, "k"));
  // Anything else still fails as the strict reader does.
  EXPECT_EQ(parse_call_line(R"({"n":1e400})").error().message, parse_json(R"({"n":1e400})").error().message);
}

// The members of a line the reader refused that can be read alone: where they stand, whatever
// fails beside them, however deep.
TEST(JsonCallLine, FindsTheReadableMembersOfARefusedLine) {
  // 300 levels are well past the nesting limit, so the value cannot be read, yet the "id" that
  // follows it must still be found.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  struct Case {
    std::string text;
    Json members;
  };
  // A member that cannot be read is left out alone, and its neighbours stay. The "}" inside a
  // string must not be taken for the end of "args". A repeated "id" gives its last value, 10.
  // Lists and objects appear in none of the results, not even the complete {"a":1} of the line
  // that was cut short. Text that is not an object gives an empty object, not null.
  const std::vector<Case> cases = {
      {R"({"id":7,"cmd":"x","args":{"n":1e400}})", Json{{"id", 7}, {"cmd", "x"}}},
      {R"({"args":{"n":[1e400,"}"]},"id":"a\ud83d","ok":3})", Json{{"id", "a\xEF\xBF\xBD"}, {"ok", 3}}},
      {R"({"cmd":"x","args":)" + deep + R"(,"id":8})", Json{{"cmd", "x"}, {"id", 8}}},
      {R"({"id":1e400,"token":"t"})", Json{{"token", "t"}}},
      {R"({"id":9,"id":10,"x":null})", Json{{"id", 10}, {"x", nullptr}}},
      {R"({"id":2,"cmd":"x","args":{"a":1})", Json{{"id", 2}, {"cmd", "x"}}},  // cut short after the id
      {R"({"id":)", Json::object()},
      {R"([{"id":1}])", Json::object()},
      {"not json", Json::object()},
  };
  for (const auto& c : cases) EXPECT_EQ(call_line_members(c.text), c.members) << c.text;
}

}  // namespace
}  // namespace pos
