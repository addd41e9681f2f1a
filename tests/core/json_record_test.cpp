/*
 * Checks how JSON values become typed structs, and the exact words of the refusal when they do not
 * fit. The sample records below each carry a static reader listing their fields; a nested record
 * or list is read through its element type's reader, so an error found deep inside comes out of
 * the outermost call. The tests build up in that order: error wording, single values, records from
 * objects and arrays, choices picked by a tag, then named command arguments. Repeated keys are
 * refused when the notes made by parse_json_doc are passed along with the value, since a parsed
 * object holds one value per key. Messages are compared in full, so a change of wording in a
 * reader shows up here as a failure.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_doc.hpp"
#include "core/json/record.hpp"

namespace pos {
namespace {

// A small family of records with every kind of field: an alias, defaults, optionals, a
// nested record, lists, a count worded "usize", and an optional that a short array may not
// leave off.
struct UnitRec {
  std::string name;
  // Starts at -1, which differs from the reader's default of 0.0. A test that finds 0.0 therefore
  // knows the reader wrote the default and did not just leave the member untouched.
  double base_qty = -1;
  double base_price = -1;
  // Built on the first call and shared by reference afterwards. LineRec lists its unit member
  // without naming a reader, and errors inside it still say "struct Unit", so this is the reader
  // used for nested units too.
  static const RecordReader<UnitRec>& json_reader() {
    // The order of declaration is also the order of the array form: ["box",2] fills name, then
    // baseQty, and leaves basePrice to its default. alias() belongs to the field declared just
    // before it, so "quantity" is a second key for baseQty; moving it would attach it to another
    // field.
    static const auto reader = RecordReader<UnitRec>("Unit")
                                   .required("name", &UnitRec::name)
                                   .with_default("baseQty", &UnitRec::base_qty, 0.0)
                                   .alias("quantity")
                                   .with_default("basePrice", &UnitRec::base_price, 0.0);
    return reader;
  }
};

// The preset values are chosen to differ from what the reader gives for absent keys: a product id
// against none, one tag against an empty list, true against false. If the reader skipped an absent
// field, the preset would survive and the test would see it.
struct LineRec {
  std::string line_id;
  std::optional<std::string> product_id = "preset";
  std::uint32_t copies = 0;
  std::optional<UnitRec> unit;
  std::vector<std::string> tags = {"preset"};
  bool oversell = true;
  std::optional<std::uint64_t> index;
  static const RecordReader<LineRec>& json_reader() {
    // Seven fields, and their order matters twice: it gives the array positions, and it decides
    // which missing field is reported first. The modifier after productId means an array must
    // reach its place, although an object may leave the key out. The index member is a 64-bit
    // count, but read_usize is passed so that its errors say "usize" and not "u64".
    static const auto reader = RecordReader<LineRec>("Line")
                                   .required("lineId", &LineRec::line_id)
                                   .optional("productId", &LineRec::product_id)
                                   .required_in_array()
                                   .required("copies", &LineRec::copies)
                                   .optional("unit", &LineRec::unit)
                                   .with_default("tags", &LineRec::tags, {})
                                   .with_default("oversell", &LineRec::oversell, false)
                                   .optional("index", &LineRec::index, read_usize);
    return reader;
  }
};

// Top of the nesting used by the tests: a sale holds lines, and a line may hold a unit. The
// address is kept as raw Json, so a value of another kind than an object is accepted as well, as
// the test with "Main St" shows.
struct SaleRec {
  std::string business_id;
  std::vector<LineRec> lines;
  double delivery_fee = -1;
  std::optional<Json> delivery_address;
  static const RecordReader<SaleRec>& json_reader() {
    static const auto reader = RecordReader<SaleRec>("Sale")
                                   .required("businessId", &SaleRec::business_id)
                                   .required("lines", &SaleRec::lines)
                                   .with_default("deliveryFee", &SaleRec::delivery_fee, 0.0)
                                   .optional("deliveryAddress", &SaleRec::delivery_address);
    return reader;
  }
};

// The same fields, documented to keep the last of a repeated key.
struct LenientPick {
  std::string tag;
  static const RecordReader<LenientPick>& json_reader() {
    // Here a repeated key is no error even when the repeat is known to the reader. The modifier is
    // set on the record reader, so it must be chained here and cannot be asked for by the caller
    // of read().
    static const auto reader =
        RecordReader<LenientPick>("LenientPick").with_default("tag", &LenientPick::tag, std::string()).keep_last_repeat();
    return reader;
  }
};

// A malformed literal throws from the parser, so a typo in a test's text shows as an exception and
// not as a reader's refusal. This path gives no notes about repeated keys.
Json json(const char* text) { return Json::parse(text); }

// The value read, or a failed test and an empty value.
template <class T>
T value_of(std::expected<T, JsonError> r) {
  // ASSERT macros need a function returning void, so the failure is recorded with ADD_FAILURE and
  // an empty value is returned. The test still fails when the empty value happens to equal the
  // expected one, for example std::nullopt. T must be default constructible.
  if (!r) {
    ADD_FAILURE() << "read failed: " << r.error().message;
    return T{};
  }
  return std::move(*r);
}

// Gives the refusal as text for the tables below. A read that succeeds becomes "(read)", which
// matches none of the expected messages, so error() is not called on a result that holds a value,
// which would be undefined.
template <class T>
std::string failure_of(const RecordReader<T>& reader, const char* text, const ReadContext& ctx = {}) {
  const auto r = reader.read(json(text), ctx);
  return r ? std::string("(read)") : r.error().message;
}

TEST(JsonFoundText, DescribesEachKindOfValue) {
  struct Case {
    Json value;
    std::string text;
  };
  // The kind follows how the number is stored, not its value: 3.0 is floating point, while 7
  // stored signed and 5 parsed from text are both integers. Floating point is written without an
  // exponent and with at least one decimal, so 1e21 becomes 1 with 21 zeros and ".0". In strings,
  // control characters and invisible ones such as U+00A0 are escaped, while é and the single quote
  // stay. The zero byte is appended as a char because a literal would end at it.
  const std::vector<Case> cases = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {false, "boolean `false`"},
      {json("5"), "integer `5`"},
      {json("-5"), "integer `-5`"},
      {json("18446744073709551615"), "integer `18446744073709551615`"},
      {Json(std::int64_t{7}), "integer `7`"},
      {2.5, "floating point `2.5`"},
      {3.0, "floating point `3.0`"},
      {-0.0, "floating point `-0.0`"},
      {0.1, "floating point `0.1`"},
      {1e21, "floating point `1000000000000000000000.0`"},
      {1e-7, "floating point `0.0000001`"},
      {123456.789, "floating point `123456.789`"},
      {-1.5e-3, "floating point `-0.0015`"},
      {"abc", "string \"abc\""},
      {"", "string \"\""},
      {"a\"b\\c\nd\re\tf", R"(string "a\"b\\c\nd\re\tf")"},
      {std::string("\x1b|\x7f|") + '\0', R"(string "\u{1b}|\u{7f}|\0")"},
      {"é 'x' \u00a0\u200b\u0301", R"(string "é 'x' \u{a0}\u{200b}\u{301}")"},
      {json("[1]"), "sequence"},
      {json("{}"), "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_found(c.value), c.text) << c.value.dump();
}

TEST(JsonFoundText, MessageForms) {
  EXPECT_EQ(invalid_type(nullptr, "a string").message, "invalid type: null, expected a string");
  EXPECT_EQ(invalid_value(json("-1"), "u32").message, "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(missing_field("copies").message, "missing field `copies`");
  EXPECT_EQ(duplicate_field("kind").message, "duplicate field `kind`");
  EXPECT_EQ(invalid_length(4, "fewer elements in array").message, "invalid length 4, expected fewer elements in array");
  // The wording depends on how many names are known: one stands alone, two are joined with "or",
  // three are listed after "one of".
  const std::vector<std::string> one = {"a"}, two = {"a", "b"}, three = {"expense", "bill", "sale_payment"};
  EXPECT_EQ(unknown_variant("x", one).message, "unknown variant `x`, expected `a`");
  EXPECT_EQ(unknown_variant("x", two).message, "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(unknown_variant("x", three).message,
            "unknown variant `x`, expected one of `expense`, `bill`, `sale_payment`");
}

// Each reader takes only its own JSON type; counts refuse fractions as a type and out-of-range
// integers as a value.
TEST(JsonValueRead, TakesOnlyItsOwnType) {
  using Reader = std::function<std::string(const Json&)>;
  // Wraps readers of different result types into one signature, so that a single table can hold
  // them. A value read is turned back into JSON text after "ok ", which shows the type it was
  // given: 5 read as f64 prints as 5.0. The reader is captured by copy because the returned
  // function outlives this call.
  const auto show = [](auto read) -> Reader {
    return [read](const Json& v) {
      const auto r = read(v, ReadContext{});
      return r ? "ok " + Json(*r).dump() : r.error().message;
    };
  };
  struct Case {
    const char* name;
    Reader read;
    const char* text;
    std::string outcome;
  };
  // Rows sit on both sides of a range edge, such as 65535 and 65536 for u16. 80.0 and 8e1 are
  // whole numbers, yet the parser stores them as floating point, so a count refuses them by type.
  // In the other direction f64 takes the integer 5. 1e300 has the right type for f32 but exceeds
  // its largest value, about 3.4e38, so it is refused as a value; the expected text is 1, 300
  // zeros and ".0".
  const std::vector<Case> cases = {
      {"string", show(read_string), R"("a")", R"(ok "a")"},
      {"string", show(read_string), "12", "invalid type: integer `12`, expected a string"},
      {"string", show(read_string), "null", "invalid type: null, expected a string"},
      {"bool", show(read_bool), "false", "ok false"},
      {"bool", show(read_bool), "1", "invalid type: integer `1`, expected a boolean"},
      {"bool", show(read_bool), R"("true")", R"(invalid type: string "true", expected a boolean)"},
      {"f64", show(read_f64), "5", "ok 5.0"},
      {"f64", show(read_f64), "-5", "ok -5.0"},
      {"f64", show(read_f64), "2.5", "ok 2.5"},
      {"f64", show(read_f64), R"("2.5")", R"(invalid type: string "2.5", expected f64)"},
      {"f64", show(read_f64), "null", "invalid type: null, expected f64"},
      {"f32", show(read_f32), "50", "ok 50.0"},
      {"f32", show(read_f32), "1e300", "invalid value: floating point `" + std::string("1") + std::string(300, '0') +
                                           ".0`, expected f32"},
      {"u16", show(read_u16), "65535", "ok 65535"},
      {"u16", show(read_u16), "65536", "invalid value: integer `65536`, expected u16"},
      {"u32", show(read_u32), "4294967295", "ok 4294967295"},
      {"u32", show(read_u32), "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"u32", show(read_u32), "-1", "invalid value: integer `-1`, expected u32"},
      {"u32", show(read_u32), "2.5", "invalid type: floating point `2.5`, expected u32"},
      {"u32", show(read_u32), "80.0", "invalid type: floating point `80.0`, expected u32"},
      {"u32", show(read_u32), "8e1", "invalid type: floating point `80.0`, expected u32"},
      {"u32", show(read_u32), R"("2")", R"(invalid type: string "2", expected u32)"},
      {"u64", show(read_u64), "18446744073709551615", "ok 18446744073709551615"},
      {"u64", show(read_u64), "-1", "invalid value: integer `-1`, expected u64"},
      {"usize", show(read_usize), "-1", "invalid value: integer `-1`, expected usize"},
      {"usize", show(read_usize), "2.0", "invalid type: floating point `2.0`, expected usize"},
      {"usize", show(read_usize), "[]", "invalid type: sequence, expected usize"},
      {"i32", show(read_i32), "-2147483648", "ok -2147483648"},
      {"i32", show(read_i32), "2147483648", "invalid value: integer `2147483648`, expected i32"},
      {"i64", show(read_i64), "-9223372036854775808", "ok -9223372036854775808"},
      {"i64", show(read_i64), "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"i64", show(read_i64), "{}", "invalid type: map, expected i64"},
      {"field name", show(read_field_identifier), R"("id")", R"(ok "id")"},
      {"field name", show(read_field_identifier), "1", "invalid type: integer `1`, expected field identifier"},
      {"field name", show(read_field_identifier), "null", "invalid type: null, expected field identifier"},
      {"any", show(read_any), "null", "ok null"},
      {"any", show(read_any), R"({"b":[1]})", R"(ok {"b":[1]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(json(c.text)), c.outcome) << c.name << " " << c.text;
}

TEST(JsonValueRead, ListsAndOptionals) {
  const auto list = JsonRead<std::vector<std::string>>::read(json(R"(["a","b"])"), {});
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(*list, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(JsonRead<std::vector<std::string>>::read(json("null"), {}).error().message,
            "invalid type: null, expected a sequence");
  // The element's own error is returned as it is, with neither the position in the list nor the
  // word "sequence" added.
  EXPECT_EQ(JsonRead<std::vector<std::string>>::read(json(R"(["a",1])"), {}).error().message,
            "invalid type: integer `1`, expected a string");
  // Null means none for an optional; anything else goes to the inner type's reader, so 3 is read
  // as a u32.
  EXPECT_EQ(value_of(JsonRead<std::optional<std::uint32_t>>::read(json("null"), {})), std::nullopt);
  EXPECT_EQ(value_of(JsonRead<std::optional<std::uint32_t>>::read(json("3"), {})), 3u);
  // list_of builds a list reader around a given element reader. Passing read_usize is what puts
  // "usize" into the message for the second element.
  EXPECT_EQ(list_of<std::uint64_t>(read_usize)(json("[1,-1]"), {}).error().message,
            "invalid value: integer `-1`, expected usize");
}

TEST(JsonRecord, ReadsObjectWithDefaultsAndOptionals) {
  // Unknown keys are skipped whatever they hold. "lineid" differs from "lineId" in case alone, and
  // its value 5 would be refused as a string if keys were matched without regard to case.
  const auto line = LineRec::json_reader().read(json(R"({"lineId":"l1","copies":2,"Colour":[1,{}],"lineid":5})"));
  ASSERT_TRUE(line.has_value()) << line.error().message;
  EXPECT_EQ(line->line_id, "l1");
  EXPECT_EQ(line->copies, 2u);
  EXPECT_EQ(line->product_id, std::nullopt);  // absent optional: none, whatever the type preset
  EXPECT_EQ(line->unit.has_value(), false);
  EXPECT_TRUE(line->tags.empty());
  EXPECT_FALSE(line->oversell);

  // A null productId gives the same result as an absent one. The unit arrives with the integer 6
  // under the alias and is stored as the double 6.0.
  const auto full = LineRec::json_reader().read(json(
      R"({"lineId":"l","productId":null,"copies":1,"unit":{"name":"box","quantity":6},"tags":["a"],"oversell":true,"index":9})"));
  ASSERT_TRUE(full.has_value()) << full.error().message;
  EXPECT_EQ(full->product_id, std::nullopt);
  ASSERT_TRUE(full->unit.has_value());
  EXPECT_EQ(full->unit->name, "box");
  EXPECT_EQ(full->unit->base_qty, 6.0);  // through the alias
  EXPECT_EQ(full->unit->base_price, 0.0);
  EXPECT_EQ(full->tags, std::vector<std::string>{"a"});
  EXPECT_TRUE(full->oversell);
  EXPECT_EQ(full->index, 9u);
}

TEST(JsonRecord, ObjectFailures) {
  struct Case {
    const char* text;
    std::string message;
  };
  // A key and its alias have different spellings, so both survive parsing and the reader can see
  // the clash without notes on repeats. With baseQty 1 and quantity 2, the clash is named by the
  // field's first key. With baseQty "x" the type error wins, because "baseQty" comes before
  // "quantity" in byte order and is read before the clash is met.
  const std::vector<Case> cases = {
      {"{}", "missing field `lineId`"},
      {R"({"copies":2})", "missing field `lineId`"},  // reported in field order
      {R"({"lineId":"l"})", "missing field `copies`"},
      {R"({"lineId":"l","copies":null})", "invalid type: null, expected u32"},
      {R"({"lineId":"l","copies":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"lineId":"l","copies":2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"lineId":"l","copies":"2"})", R"(invalid type: string "2", expected u32)"},
      // Two bad fields: the first key in byte order is reported, before any missing field.
      {R"({"lineId":5,"copies":"2"})", R"(invalid type: string "2", expected u32)"},
      {R"({"oversell":0,"lineId":5})", "invalid type: integer `5`, expected a string"},
      {R"({"oversell":null,"lineId":"l"})", "invalid type: null, expected a boolean"},  // a default refuses null
      {R"({"lineId":"l","copies":1,"tags":null})", "invalid type: null, expected a sequence"},
      {R"({"lineId":"l","copies":1,"tags":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"lineId":"l","copies":1,"index":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"lineId":"l","copies":1,"unit":"box"})", R"(invalid type: string "box", expected struct Unit)"},
      {R"({"lineId":"l","copies":1,"unit":{}})", "missing field `name`"},
      {R"({"lineId":"l","copies":1,"unit":{"name":"b","baseQty":1,"quantity":2}})", "duplicate field `baseQty`"},
      {R"({"lineId":"l","copies":1,"unit":{"name":"b","baseQty":"x","quantity":2}})",
       R"(invalid type: string "x", expected f64)"},
      {"null", "invalid type: null, expected struct Line"},
      {"7", "invalid type: integer `7`, expected struct Line"},
      {R"("l1")", R"(invalid type: string "l1", expected struct Line)"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_of(LineRec::json_reader(), c.text), c.message) << c.text;
}

TEST(JsonRecord, ReadsArrayForm) {
  // The shortest array accepted: three elements reach copies, the last field that must stand. The
  // four fields after it get none or their defaults, just as absent keys do.
  const auto shortest = LineRec::json_reader().read(json(R"(["l",null,3])"));
  ASSERT_TRUE(shortest.has_value()) << shortest.error().message;
  EXPECT_EQ(shortest->line_id, "l");
  EXPECT_EQ(shortest->product_id, std::nullopt);
  EXPECT_EQ(shortest->copies, 3u);
  EXPECT_TRUE(shortest->tags.empty());
  EXPECT_FALSE(shortest->oversell);
  EXPECT_EQ(shortest->index, std::nullopt);

  // Fills the seven places in declaration order. The unit is itself in array form and shorter than
  // its three fields, so array form works at both levels at once.
  const auto full = LineRec::json_reader().read(json(R"(["l","p",3,["box",2],["t"],true,4])"));
  ASSERT_TRUE(full.has_value()) << full.error().message;
  EXPECT_EQ(full->product_id, "p");
  ASSERT_TRUE(full->unit.has_value());
  EXPECT_EQ(full->unit->base_qty, 2.0);
  EXPECT_EQ(full->tags, std::vector<std::string>{"t"});
  EXPECT_TRUE(full->oversell);
  EXPECT_EQ(full->index, 4u);

  struct Case {
    const char* text;
    std::string message;
  };
  // An array may stop early after its third place, but a place that is present is read by its
  // field's rule: null in the fifth is refused because tags has a default and is not optional. Too
  // short an array names the record and its full field count; too long a one gives the number of
  // elements found, 8 against 7 fields. The nested unit follows the same two forms with its own
  // count of 3.
  const std::vector<Case> cases = {
      {"[]", "invalid length 0, expected struct Line with 7 elements"},
      // productId is optional by key but must stand in a short array.
      {R"(["l"])", "invalid length 1, expected struct Line with 7 elements"},
      {R"(["l",null])", "invalid length 2, expected struct Line with 7 elements"},
      {R"(["l",null,3,null,null])", "invalid type: null, expected a sequence"},
      {R"(["l",null,3,null,[],false,null,"extra"])", "invalid length 8, expected fewer elements in array"},
      // A bad element is reported before the length.
      {R"(["l",null,"x",null,[],false,null,"extra"])", R"(invalid type: string "x", expected u32)"},
      {R"(["l",null,1,[]])", "invalid length 0, expected struct Unit with 3 elements"},
      {R"(["l",null,1,["b",1,2,3]])", "invalid length 4, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_of(LineRec::json_reader(), c.text), c.message) << c.text;
}

TEST(JsonRecord, NestedFailuresPassThroughUnchanged) {
  // The first line is complete and the second lacks copies. The message is the one a lone line
  // would give, so callers cannot tell from it which line failed.
  EXPECT_EQ(failure_of(SaleRec::json_reader(), R"({"businessId":"b","lines":[{"lineId":"l","copies":1},{"lineId":"m"}]})"),
            "missing field `copies`");
  EXPECT_EQ(failure_of(SaleRec::json_reader(), R"({"businessId":"b","lines":[["l"]]})"),
            "invalid length 1, expected struct Line with 7 elements");
  EXPECT_EQ(failure_of(SaleRec::json_reader(), R"({"lines":[]})"), "missing field `businessId`");
  EXPECT_EQ(failure_of(SaleRec::json_reader(), R"({"businessId":"b"})"), "missing field `lines`");
  EXPECT_EQ(failure_of(SaleRec::json_reader(), R"({"businessId":"b","lines":[],"deliveryFee":null})"),
            "invalid type: null, expected f64");
  // The 4 in the message is the number of fields, not the least that is needed: two elements are
  // enough, as the last read of this test shows.
  EXPECT_EQ(failure_of(SaleRec::json_reader(), R"(["b"])"), "invalid length 1, expected struct Sale with 4 elements");

  const auto sale = SaleRec::json_reader().read(json(R"({"businessId":"b","lines":[],"deliveryFee":5,"deliveryAddress":"Main St"})"));
  ASSERT_TRUE(sale.has_value()) << sale.error().message;
  EXPECT_EQ(sale->delivery_fee, 5.0);
  EXPECT_EQ(sale->delivery_address, Json("Main St"));
  const auto bare = SaleRec::json_reader().read(json(R"(["b",[]])"));
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->delivery_fee, 0.0);
  EXPECT_EQ(bare->delivery_address, std::nullopt);
}

TEST(JsonRecord, RepeatedKeysInTextAreRefusedWhenKnown) {
  // Two keys are repeated, but the error names copies, since no field of LineRec is called note.
  // The parsed value holds one entry for each, so the repeat can be known only from doc->repeated,
  // which is why it is passed beside the value.
  const char* text = R"({"lineId":"l","copies":1,"copies":2,"note":1,"note":2})";
  auto doc = parse_json_doc(text);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(LineRec::json_reader().read(doc->value, doc->repeated).error().message, "duplicate field `copies`");
  // Without the document's notes the value simply holds the last one.
  const auto plain = LineRec::json_reader().read(doc->value);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->copies, 2u);

  // A repeat of a key no field names is ignored.
  auto unknown = parse_json_doc(R"({"lineId":"l","copies":1,"note":1,"note":2})");
  ASSERT_TRUE(unknown.has_value());
  EXPECT_TRUE(LineRec::json_reader().read(unknown->value, unknown->repeated).has_value());

  // The alias repeated counts as the field, named by its first key; nested records see it too.
  auto nested = parse_json_doc(R"({"businessId":"b","lines":[{"lineId":"l","copies":1,"unit":{"name":"u","quantity":1,"quantity":2}}]})");
  ASSERT_TRUE(nested.has_value());
  // The notes given to the outermost read also serve the records inside it: here the repeat sits
  // in a unit, within a line, within the sale.
  EXPECT_EQ(SaleRec::json_reader().read(nested->value, nested->repeated).error().message, "duplicate field `baseQty`");

  // A record documented to keep the last value does so.
  auto lenient = parse_json_doc(R"({"tag":"a","tag":"b"})");
  ASSERT_TRUE(lenient.has_value());
  // The notes are passed on purpose. Without them "b" would prove nothing, because a plain read
  // also gives the last value.
  const auto pick = LenientPick::json_reader().read(lenient->value, lenient->repeated);
  ASSERT_TRUE(pick.has_value());
  EXPECT_EQ(pick->tag, "b");
}

// --- tagged choices ---

struct ExpenseRec {
  std::string id;
};
struct BillRec {
  std::string id;
  std::optional<std::string> payment_id;
};
struct SalePaymentRec {
  std::string id;
  std::string paid_at;
  std::optional<std::uint64_t> index;
};
using Target = std::variant<ExpenseRec, BillRec, SalePaymentRec>;

// The word given to kind() selects the reader, and the order of the calls is the order of names in
// the "unknown variant" message. struct_variant is used so that length errors speak of "struct
// variant Target::Bill" instead of a plain struct. The records have no json_reader of their own,
// so Target is read through this object.
const TaggedReader<Target>& targets() {
  static const auto reader =
      TaggedReader<Target>("Target")
          .kind("expense", RecordReader<ExpenseRec>::struct_variant("Target::Expense").required("id", &ExpenseRec::id))
          .kind("bill", RecordReader<BillRec>::struct_variant("Target::Bill")
                            .required("id", &BillRec::id)
                            .optional("paymentId", &BillRec::payment_id))
          .kind("sale_payment", RecordReader<SalePaymentRec>::struct_variant("Target::SalePayment")
                                    .required("id", &SalePaymentRec::id)
                                    .with_default("paidAt", &SalePaymentRec::paid_at, std::string())
                                    .optional("index", &SalePaymentRec::index, read_usize));
  return reader;
}

TEST(JsonTagged, ChoosesTheKindAndReadsItsRecord) {
  // The tag need not come first in an object. paymentId is a field of the bill alone, so for an
  // expense it is an unknown key and is ignored.
  const auto expense = targets().read(json(R"({"id":"e1","kind":"expense","paymentId":"ignored"})"));
  ASSERT_TRUE(expense.has_value()) << expense.error().message;
  EXPECT_EQ(std::get<ExpenseRec>(*expense).id, "e1");

  const auto bill = targets().read(json(R"({"kind":"bill","id":"b","paymentId":null})"));
  ASSERT_TRUE(bill.has_value());
  EXPECT_EQ(std::get<BillRec>(*bill).payment_id, std::nullopt);

  // In array form the tag is the first element and the record's fields follow it in their order.
  // Here "s" is the id, while paidAt and index are left to their defaults.
  const auto by_position = targets().read(json(R"(["sale_payment","s"])"));
  ASSERT_TRUE(by_position.has_value()) << by_position.error().message;
  EXPECT_EQ(std::get<SalePaymentRec>(*by_position).id, "s");
  EXPECT_EQ(std::get<SalePaymentRec>(*by_position).paid_at, "");

  const auto expense_array = targets().read(json(R"(["expense","e1"])"));
  ASSERT_TRUE(expense_array.has_value());
  EXPECT_EQ(std::get<ExpenseRec>(*expense_array).id, "e1");
}

TEST(JsonTagged, Failures) {
  struct Case {
    const char* text;
    std::string message;
  };
  // Lengths count the elements after the tag: ["sale_payment"] is length 0, and the bill row with
  // five elements is length 4. An empty array has no tag at all, so it reports the missing kind
  // and not a length. Tags are matched with case, which is why "Expense" is unknown. The message
  // for too many elements gives the exact count, with "element" in the singular for one, unlike
  // the "fewer elements in array" of a plain record.
  const std::vector<Case> cases = {
      {R"({"id":"e"})", "missing field `kind`"},
      {"[]", "missing field `kind`"},
      {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier"},
      {"[3]", "invalid type: integer `3`, expected variant identifier"},
      {R"({"kind":null,"id":"e"})", "invalid type: null, expected variant identifier"},
      {R"({"kind":"receipt"})", "unknown variant `receipt`, expected one of `expense`, `bill`, `sale_payment`"},
      {R"({"kind":"Expense","id":"e"})", "unknown variant `Expense`, expected one of `expense`, `bill`, `sale_payment`"},
      {R"({"kind":"expense"})", "missing field `id`"},
      {R"({"kind":"sale_payment","id":"s","paidAt":null})", "invalid type: null, expected a string"},
      {R"({"kind":"sale_payment","id":"s","index":1.5})", "invalid type: floating point `1.5`, expected usize"},
      {R"(["sale_payment"])", "invalid length 0, expected struct variant Target::SalePayment with 3 elements"},
      {R"(["expense"])", "invalid length 0, expected struct variant Target::Expense with 1 element"},
      {R"(["expense","e","x"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["bill","b",null,"x","y"])", "invalid length 4, expected 2 elements in sequence"},
      {R"("x")", R"(invalid type: string "x", expected internally tagged enum Target)"},
      {"null", "invalid type: null, expected internally tagged enum Target"},
  };
  for (const auto& c : cases) {
    const auto r = targets().read(json(c.text));
    // Stops the test before error() is called on a result that holds a value, which would be
    // undefined.
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

TEST(JsonTagged, RepeatedTagOrFieldInTextIsRefused) {
  // The tag is refused when repeated even though both values agree, so the check is on the key and
  // not on a conflict of values.
  for (const auto& [text, message] : std::vector<std::pair<const char*, const char*>>{
           {R"({"kind":"expense","id":"e","kind":"expense"})", "duplicate field `kind`"},
           {R"({"kind":"expense","id":"e","id":"f"})", "duplicate field `id`"},
       }) {
    auto doc = parse_json_doc(text);
    ASSERT_TRUE(doc.has_value());
    // The context is given the address of the document's notes, so doc must stay alive until the
    // read is done.
    const auto r = targets().read(doc->value, ReadContext{&doc->repeated});
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().message, message);
  }
}

// --- command arguments ---

TEST(JsonArguments, TakesRequiredAndOptionalArguments) {
  // One payload serves several made-up commands. An argument is looked up by its key and the
  // others are left alone, so the bad limit of -1 does not disturb the reads that succeed. In the
  // messages below the command name appears as the caller gave it.
  const Json payload = json(R"({"path":"/tmp/a","skip":null,"guides":true,"limit":-1,"items":null,"target":["expense","e"]})");
  EXPECT_EQ(value_of(take_argument<std::string>("attach_file", "path", payload)), "/tmp/a");
  EXPECT_EQ(value_of(take_optional_argument<bool>("label_sheet_pdf", "guides", payload)), true);
  // For an optional argument a null value and a missing key both give none.
  EXPECT_EQ(value_of(take_optional_argument<std::uint32_t>("label_sheet_pdf", "skip", payload)), std::nullopt);
  EXPECT_EQ(value_of(take_optional_argument<std::uint32_t>("label_sheet_pdf", "absent", payload)), std::nullopt);

  // Target is a plain std::variant without a json_reader, so its reader is handed over explicitly.
  // targets() returns a static object, which lives until the program ends. The array form of a
  // tagged value works inside an argument too.
  const auto target = take_argument_with<Target>("attach_file", "target", payload, targets().as_value_reader());
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(std::get<ExpenseRec>(*target).id, "e");

  struct Case {
    std::expected<int, JsonError> outcome;
    std::string message;
  };
  // Reduces results of different types to one, so that they fit in one table. The value is
  // dropped, and 0 merely marks a read that succeeded, which the loop below then reports as a
  // failure.
  const auto only_error = [](const auto& r) -> std::expected<int, JsonError> {
    if (r) return 0;
    return std::unexpected(r.error());
  };
  // A payload that is an array has no keys, so it gives the same "missing required key" as an
  // object without that key; arguments have no positional form. A null for a required argument is
  // different: the key is there, so the type's reader refuses it. After the prefix with argument
  // and command, the reader's own message follows unchanged.
  const std::vector<Case> cases = {
      {only_error(take_argument<std::string>("attach_file", "name", payload)),
       "invalid args `name` for command `attach_file`: command attach_file missing required key name"},
      {only_error(take_argument<std::string>("attach_file", "path", json("[\"/tmp/a\"]"))),
       "invalid args `path` for command `attach_file`: command attach_file missing required key path"},
      {only_error(take_argument<std::uint32_t>("print", "skip", payload)),
       "invalid args `skip` for command `print`: invalid type: null, expected u32"},
      {only_error(take_optional_argument<std::string>("products", "guides", payload)),
       "invalid args `guides` for command `products`: invalid type: boolean `true`, expected a string"},
      {only_error(take_optional_argument_with<std::uint64_t>("products", "limit", payload, read_usize)),
       "invalid args `limit` for command `products`: invalid value: integer `-1`, expected usize"},
      {only_error(take_argument<std::vector<LineRec>>("print_labels", "items", payload)),
       "invalid args `items` for command `print_labels`: invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.outcome.has_value()) << c.message;
    EXPECT_EQ(c.outcome.error().message, c.message);
  }
}

TEST(JsonArguments, RecordArgumentSeesRepeatedKeysOfTheCall) {
  // The repeat lies inside an element of items, while the notes were taken for the whole call.
  // Passing the call's notes is enough for the line's reader to find it, and the error still gets
  // the argument prefix.
  auto call = parse_json_doc(R"({"items":[{"lineId":"l","copies":1,"lineId":"m"}]})");
  ASSERT_TRUE(call.has_value());
  const auto items = take_argument<std::vector<LineRec>>("print_labels", "items", call->value, ReadContext{&call->repeated});
  ASSERT_FALSE(items.has_value());
  EXPECT_EQ(items.error().message, "invalid args `items` for command `print_labels`: duplicate field `lineId`");
}

}  // namespace
}  // namespace pos
