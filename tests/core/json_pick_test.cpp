// Members read in place from JSON text must be exactly what the parser and the lenient readers
// give for the parsed value: same numbers to the bit, same decoded strings, same refusals.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json.hpp"
#include "core/json/json_pick.hpp"
#include "core/json/row_read.hpp"

namespace pos {
namespace {

constexpr std::array<std::string_view, 3> kPickKeys = {"a", "id", "z"};

std::string describe_field(const JsonField& f) {
  switch (f.kind) {
    case JsonField::Kind::absent: return "absent";
    case JsonField::Kind::null: return "null";
    case JsonField::Kind::boolean: return f.boolean ? "true" : "false";
    case JsonField::Kind::number: return "number " + std::to_string(std::bit_cast<std::uint64_t>(f.number));
    case JsonField::Kind::string: return "string " + std::string(f.text);
    case JsonField::Kind::array: return "array";
    case JsonField::Kind::object: return "object";
  }
  return "?";
}

// The members `keys` of `text` read both ways, described so that a difference shows in the message.
template <std::size_t N = kPickKeys.size()>
void expect_same_as_parsed(const std::string& text, const std::array<std::string_view, N>& keys = kPickKeys) {
  const auto parsed = parse_json(text);
  ASSERT_TRUE(parsed) << text;
  JsonScratch scratch;
  std::array<JsonField, N> from_text, from_tree;
  EXPECT_TRUE(pick_json_members(JsonSource::of_text(text), keys, from_text, scratch)) << text;
  EXPECT_TRUE(pick_json_members(JsonSource(*parsed), keys, from_tree, scratch)) << text;
  for (std::size_t i = 0; i < N; ++i) {
    EXPECT_EQ(describe_field(from_text[i]), describe_field(from_tree[i])) << text << " key " << keys[i];
    EXPECT_EQ(from_text[i].number_value(), from_tree[i].number_value()) << text;
    EXPECT_EQ(from_text[i].trimmed_text(), from_tree[i].trimmed_text()) << text;
  }
}

TEST(JsonPick, ReadsWhatTheParserReads) {
  const std::vector<std::string> values = {
      // Numbers: integers kept exact as u64 or i64, then converted; the edges of both ranges.
      "0", "-0", "-0.0", "7", "-7", "1E2", "1e+2", "2.5e-3", "0.1", "2.4000000000000004", "1.7976931348623157e308",
      "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
      "123456789012345678901234567890", "4.9e-324", "1e-400", "-1e-400", "0e99999999999", "1e-99999999999",
      "0.000000000000000000000000000001e+30",
      // Strings: escapes, surrogate pairs, raw UTF-8, white space kept for the readers to trim.
      R"("plain")", R"("caf\u00e9 \ud83d\ude00")", R"("tab\tquote\" slash\/ back\\")", "\"caf\xc3\xa9\"",
      R"("  12.50 ")", R"("abc")", R"("")", R"("\u0000")",
      // The other kinds.
      "null", "true", "false", "[1,{\"a\":2}]", "{\"a\":[]}"};
  for (const std::string& v : values) {
    expect_same_as_parsed("{\"a\":" + v + "}");
    expect_same_as_parsed(" {\n \"z\" : 1 ,\t\"a\" :\r" + v + " , \"b\":[[{}]] } ");
  }
  // A key stored twice keeps its last value; a key spelled with escapes is the same key.
  expect_same_as_parsed(R"({"a":1,"a":"two","id":null,"id":3})");
  expect_same_as_parsed(R"({"\u0069d":"x","i\u0064":"y"})");
  // Keys are found at the top only.
  expect_same_as_parsed(R"({"b":{"a":1,"id":2},"c":[{"z":3}]})");
}

// Many keys wanted at once, as a sale's document is read: keys of one length, one past the longest
// length told apart, the empty key, and a key wanted twice (its first place is the one filled).
TEST(JsonPick, ManyWantedKeysReadWhatTheParserReads) {
  constexpr std::array<std::string_view, 14> kMany = {
      "id", "ab", "total", "items", "a_key_longer_than_thirty_one_bytes", "a_key_longer_than_thirty_one_bytez",
      "", "x", "status", "y", "total", "created_at", "tax_amount", "z"};
  const std::vector<std::string> texts = {
      R"({"id":1,"ab":"two","total":3.5,"items":[1,2],"x":null,"y":true,"z":"last"})",
      R"({"a_key_longer_than_thirty_one_bytez":2,"a_key_longer_than_thirty_one_bytes":1,"":"empty"})",
      R"({"totals":1,"tota":2,"status":"done","created_at":"2025-01-01","tax_amount":0.1,"other":{"id":9}})",
      R"({"total":1,"total":2,"total":3})",
      R"({})"};
  for (const std::string& text : texts) expect_same_as_parsed(text, kMany);
  // The key wanted twice: filled at its first place only, both ways.
  JsonScratch scratch;
  std::array<JsonField, kMany.size()> fields;
  ASSERT_TRUE(pick_json_members(JsonSource::of_text(R"({"total":7,"z":1})"), kMany, fields, scratch));
  EXPECT_TRUE(fields[2].is_number());
  EXPECT_EQ(fields[2].number_value(), 7.0);
  EXPECT_EQ(fields[10].kind, JsonField::Kind::absent);
  EXPECT_EQ(fields[13].number_value(), 1.0);
}

// A wanted key given twice at the top is told, also when spelled once with escapes (a reader
// taking the first value, as SQLite does, would read another one); a key given twice that is not
// wanted, or twice within a nested value, is not.
TEST(JsonPick, TellsAWantedKeyGivenTwice) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"a":1,"id":2,"z":3})", false},
      {R"({"a":1,"b":2,"b":3})", false},
      {R"({"a":{"id":1,"id":2},"c":[{"z":1,"z":2}]})", false},
      {R"({"a":1,"id":2,"a":3})", true},
      {R"({"z":null,"z":null})", true},
      {R"({"id":"x","i\u0064":"y"})", true},
      {R"([{"a":1,"a":2}])", false},
  };
  for (const auto& [text, repeated] : cases) {
    JsonScratch scratch;
    std::array<JsonField, kPickKeys.size()> fields;
    bool told = !repeated;
    EXPECT_TRUE(pick_json_members(JsonSource::of_text(text), kPickKeys, fields, scratch, told)) << text;
    EXPECT_EQ(told, repeated) << text;
  }
  // A parsed value holds each key once.
  JsonScratch scratch;
  std::array<JsonField, kPickKeys.size()> fields;
  bool told = true;
  const Json parsed = *parse_json(R"({"a":1,"a":2})");
  EXPECT_TRUE(pick_json_members(JsonSource(parsed), kPickKeys, fields, scratch, told));
  EXPECT_FALSE(told);
}

TEST(JsonPick, RefusesWhatTheParserRefuses) {
  const std::vector<std::string> texts = {
      "", "   ", "{", "{\"a\":1,}", "{\"a\":1 \"id\":2}", "{\"a\" 1}", "{1:2}", "{\"a\":1} x", "{\"a\":[1,]}",
      "{\"a\":01}", "{\"a\":1.}", "{\"a\":-}", "{\"a\":.5}", "{\"a\":1e}", "{\"a\":+1}", "{\"a\":1e999}",
      "{\"a\":-1e99999999999}", "{\"a\":tru}", "{\"a\":nul}", "{\"a\":NaN}", "{\"a\":\"open}",
      "{\"a\":\"bad \\x escape\"}", "{\"a\":\"\\u12\"}", "{\"a\":\"\\udc00\"}", "{\"a\":\"\\ud83d\"}",
      "{\"a\":\"\\ud83d\\u0041\"}", "{\"a\":\"line\nbreak\"}", "{\"a\":\"\xff\"}", "{\"a\":\"\xc3\"}",
      "{\"a\":\"\xed\xa0\x80\"}", "{\"b\":\"\xc0\xaf\",\"a\":1}", "[1,]"};
  JsonScratch scratch;
  std::array<JsonField, kPickKeys.size()> fields;
  for (const std::string& text : texts) {
    EXPECT_FALSE(parse_json(text)) << text;  // the table itself is checked against the parser
    fields[0].kind = JsonField::Kind::number;
    EXPECT_FALSE(pick_json_members(JsonSource::of_text(text), kPickKeys, fields, scratch)) << text;
    for (const JsonField& f : fields) EXPECT_FALSE(f.present()) << text;
  }
  // 127 open brackets inside the object make 128: refused; one fewer is read.
  const auto nested = [](int depth) {
    return "{\"a\":" + std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']') + "}";
  };
  EXPECT_FALSE(parse_json(nested(127)));
  EXPECT_FALSE(pick_json_members(JsonSource::of_text(nested(127)), kPickKeys, fields, scratch));
  ASSERT_TRUE(parse_json(nested(126)));
  EXPECT_TRUE(pick_json_members(JsonSource::of_text(nested(126)), kPickKeys, fields, scratch));
  EXPECT_EQ(fields[0].kind, JsonField::Kind::array);
}

TEST(JsonPick, DocumentsThatAreNoObjectHaveNoMembers) {
  JsonScratch scratch;
  std::array<JsonField, kPickKeys.size()> fields;
  for (const std::string text : {"[{\"a\":1}]", " 5 ", "\"a\"", "null"}) {
    EXPECT_TRUE(pick_json_members(JsonSource::of_text(text), kPickKeys, fields, scratch)) << text;
    for (const JsonField& f : fields) EXPECT_FALSE(f.present()) << text;
    EXPECT_FALSE(JsonSource::of_text(text).is_object()) << text;
  }
  EXPECT_TRUE(JsonSource::of_text(" \n{}").is_object());
}

// The elements of an array read from text, each readable again, match those of the parsed array.
TEST(JsonPick, WalksArrayElements) {
  const std::string text = R"({"a":[ {"id":"x\n"} , 2,"s" ,[3],{"id":"y","z":{"id":0}}, null ]})";
  const auto parsed = parse_json(text);
  ASSERT_TRUE(parsed);
  JsonScratch scratch;
  // Each element found and then read, or read with its members in one pass.
  const auto elements_of = [&](const JsonSource& source, bool one_pass) {
    std::array<JsonField, kPickKeys.size()> doc;
    EXPECT_TRUE(pick_json_members(source, kPickKeys, doc, scratch));
    std::vector<std::string> out;
    JsonElements elements(doc[0]);
    std::array<JsonField, kPickKeys.size()> f;
    f[2].kind = JsonField::Kind::null;  // left over from before: must not survive a read
    bool is_object = false;
    while (true) {
      if (one_pass) {
        if (!elements.next_members(kPickKeys, f, scratch, is_object)) break;
      } else {
        const auto element = elements.next();
        if (!element) break;
        is_object = element->is_object();
        EXPECT_TRUE(pick_json_members(*element, kPickKeys, f, scratch));
      }
      out.push_back((is_object ? "object " : "other ") + describe_field(f[1]) + (f[2].present() ? " z" : ""));
    }
    return out;
  };
  const std::vector<std::string> want = {"object string x\n", "other absent", "other absent",
                                         "other absent", "object string y z", "other absent"};
  for (const bool one_pass : {false, true}) {
    EXPECT_EQ(elements_of(JsonSource::of_text(text), one_pass), want);
    EXPECT_EQ(elements_of(JsonSource(*parsed), one_pass), want);
  }

  // Fields of other kinds have no elements, a text that looks like an array included.
  for (const JsonField& f : {JsonField{}, json_field_of(Json("[1]")), json_field_of(Json::object())}) {
    JsonElements none(f);
    EXPECT_FALSE(none.next());
  }
}

}  // namespace
}  // namespace pos
