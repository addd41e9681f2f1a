// The rules every solar record shares: found-value texts in failures, integer ranges, the array
// form's lengths, the order faults are met in, named and untagged choices, records defaulted as
// a whole, the lenient readers, the request wrapper, and both writers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/record.hpp"
#include "core/json/record_write.hpp"
#include "solar/records/compact_text.hpp"
#include "solar/records/enums.hpp"
#include "solar/records/home_inputs.hpp"
#include "solar/records/lenient.hpp"
#include "solar/records/plan_snap.hpp"
#include "solar/records/request.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar {
namespace {

using test::refusal_of;
using test::solar_json;

// A one-field record, like the bridge's text request.
struct KitTextReq {
  std::string text;
  static const RecordReader<KitTextReq>& json_reader() {
    // The quoted name, not the C++ type's, is what refusals print: `expected struct TextReq with 1
    // element`.
    static const auto reader = RecordReader<KitTextReq>("TextReq").required("text", &KitTextReq::text);
    return reader;
  }
};

// Two keys that sort apart by letter case: "Amount" comes before "alpha" in byte order.
struct KitCaseReq {
  double alpha = 0;
  double amount = 0;
  static const RecordReader<KitCaseReq>& json_reader() {
    // alpha is declared first although "Amount" sorts first ('A' is 0x41, 'a' is 0x61). With the
    // two orders opposed, the refusal shows which one the reader followed.
    static const auto reader = RecordReader<KitCaseReq>("CaseReq")
                                   .required("alpha", &KitCaseReq::alpha)
                                   .required("Amount", &KitCaseReq::amount);
    return reader;
  }
};

// A request record defaulted as a whole: its default is not each field type's own.
struct KitPaperReq {
  // These member defaults differ from the record given to the reader below, so filling from the
  // wrong source shows: absent `copies` would read 0 instead of 2.
  std::string code = "unset";
  std::uint32_t copies = 0;
  bool stamped = false;
  bool operator==(const KitPaperReq&) const = default;
  static const RecordReader<KitPaperReq>& json_reader() {
    // The fields are marked required, yet the default record at the end of the chain supplies any
    // that are absent. A key that is present still needs the right type.
    static const auto reader = RecordReader<KitPaperReq>("PaperReq")
                                   .required("code", &KitPaperReq::code)
                                   .required("copies", &KitPaperReq::copies)
                                   .required("stamped", &KitPaperReq::stamped)
                                   .defaulted_as_whole(KitPaperReq{"Q-0", 2, true});
    return reader;
  }
};

// The found-value part of a failure, alone and inside a solar record's refusal: doubles written in
// full, never with an exponent.
TEST(SolarRecordKit, FoundValueTexts) {
  struct Case {
    const char* value;
    std::string found;
  };
  // The loop also reads each value as a u32 count and expects a refusal, so the integer has to be
  // negative: 3 would fit the type.
  const std::vector<Case> cases = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"-3", "integer `-3`"},
      {"2.0", "floating point `2.0`"},
      {"1e16", "floating point `10000000000000000.0`"},
      {"1.5e-7", "floating point `0.00000015`"},
      {"0.1", "floating point `0.1`"},
      {R"("say \"hi\"\nnow")", R"(string "say \"hi\"\nnow")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    const Json value = solar_json(c.value);
    EXPECT_EQ(describe_found(value), c.found) << c.value;
    // The same text inside a record's refusal, here a count of the questionnaire.
    const auto home = read_home_inputs(Json{{"kitchens", value}});
    // An integer has the right kind and fails on range, so it is an invalid value; the others fail
    // on kind. 2.0 is among them although it is whole, because the parser stores it as floating
    // point.
    const char* kind = value.is_number_integer() ? "invalid value: " : "invalid type: ";
    EXPECT_EQ(refusal_of(home), kind + c.found + ", expected u32") << c.value;
  }
}

TEST(SolarRecordKit, IntegerRangesAndKinds) {
  // 300 is above 255, the largest u8, and has to be refused rather than wrapped to 44.
  EXPECT_EQ(refusal_of(read_u8(solar_json("300"))), "invalid value: integer `300`, expected u8");
  EXPECT_EQ(read_u8(solar_json("7")).value_or(0), 7);
  EXPECT_EQ(refusal_of(read_u32(solar_json("2.0"))), "invalid type: floating point `2.0`, expected u32");
  EXPECT_EQ(refusal_of(read_u32(solar_json("-1"))), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(refusal_of(read_u32(solar_json(R"("2")"))), R"(invalid type: string "2", expected u32)");
  EXPECT_EQ(refusal_of(read_usize(solar_json("3.0"))), "invalid type: floating point `3.0`, expected usize");
}

TEST(SolarRecordKit, ArrayFormLengthsAndFaultOrder) {
  const auto& text_req = KitTextReq::json_reader();
  EXPECT_EQ(refusal_of(text_req.read(solar_json("[]"))), "invalid length 0, expected struct TextReq with 1 element");
  EXPECT_EQ(refusal_of(text_req.read(solar_json(R"(["a", "b"])"))), "invalid length 2, expected fewer elements in array");
  EXPECT_EQ(refusal_of(read_plan_snap(solar_json(R"(["k", "l", null, 4])"))),
            "invalid length 4, expected fewer elements in array");
  // The message counts all three fields, though two elements are enough: `["k", "l"]` is read as a
  // PlanSnap in the untagged test below. One element fails because `label` is required.
  EXPECT_EQ(refusal_of(read_plan_snap(solar_json(R"(["k"])"))), "invalid length 1, expected struct PlanSnap with 3 elements");
  // Of two faulty keys the one first in byte order is met first, whatever the text's order.
  EXPECT_EQ(refusal_of(KitCaseReq::json_reader().read(solar_json(R"({"alpha": "x", "Amount": "y"})"))),
            R"(invalid type: string "y", expected f64)");
  EXPECT_EQ(refusal_of(read_plan_snap(solar_json(R"({"label": 5, "key": 4})"))),
            "invalid type: integer `4`, expected a string");
  // Missing keys are reported in declaration order, after every present key was read.
  EXPECT_EQ(refusal_of(read_plan_snap(solar_json("{}"))), "missing field `key`");
  EXPECT_EQ(refusal_of(read_plan_snap(solar_json(R"({"key": "k"})"))), "missing field `label`");
}

TEST(SolarRecordKit, NamedChoiceForms) {
  struct Case {
    const char* value;
    std::string outcome;  // the spelling read, or the refusal
  };
  // A choice is a bare spelling or a map with one key whose value is null. The key is judged
  // before its value: `{"four": 1}` is refused for the unknown name, while `{"three": 1}` gets as
  // far as the value. Spellings match exactly, with no trimming or case folding.
  const std::vector<Case> cases = {
      {R"("three")", "three"},
      {R"({"three": null})", "three"},
      {R"({"single": null})", "single"},
      {R"({"three": 1})", "invalid type: integer `1`, expected unit"},
      {R"({"three": {}})", "invalid type: map, expected unit"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"single": null, "three": null})", "invalid value: map, expected map with a single key"},
      {R"({"four": null})", "unknown variant `four`, expected `single` or `three`"},
      {R"({"four": 1})", "unknown variant `four`, expected `single` or `three`"},
      {R"("Three")", "unknown variant `Three`, expected `single` or `three`"},
      {R"(" three")", "unknown variant ` three`, expected `single` or `three`"},
      {"true", "invalid type: boolean `true`, expected string or map"},
      {"3", "invalid type: integer `3`, expected string or map"},
      {R"(["three"])", "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) {
    const auto r = read_supply_phase(solar_json(c.value));
    // Accepted and refused cases share one column: a value read is turned back into its spelling,
    // a refusal gives its message.
    EXPECT_EQ(r ? spelling(r->value()) : r.error().message, c.outcome) << c.value;
  }
  // The list of spellings is worded by its length.
  const EnumReader<int> one({{"a", 1}});
  const EnumReader<int> three({{"a", 1}, {"b", 2}, {"c", 3}});
  EXPECT_EQ(refusal_of(one.read(solar_json(R"("x")"))), "unknown variant `x`, expected `a`");
  EXPECT_EQ(refusal_of(three.read(solar_json(R"("x")"))), "unknown variant `x`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(refusal_of(read_system_type(solar_json(R"("Off-grid")"))),
            "unknown variant `Off-grid`, expected one of `net-metering`, `grid-backup`, `off-grid`");
  EXPECT_EQ(spelling(SystemType::grid_backup), "grid-backup");
}

TEST(SolarRecordKit, UntaggedChoiceTriesItsFormsInOrder) {
  using Entry = std::variant<std::vector<std::uint64_t>, PlanSnap>;
  // The list form is tried before the PlanSnap form. Whichever succeeds fills the variant
  // alternative of its own type, index 0 or 1, and std::get below throws if it is the other one.
  const auto entries = UntaggedReader<Entry>("TrackerEntry")
                           .form(ValueReader<std::vector<std::uint64_t>>(list_of<std::uint64_t>(read_u64)))
                           .form(read_plan_snap);
  const auto pair = entries.read(solar_json("[2, 10]"));
  ASSERT_TRUE(pair) << pair.error().message;
  EXPECT_EQ(std::get<0>(*pair), (std::vector<std::uint64_t>{2, 10}));
  // The first form refuses a list of texts; the second reads it as a PlanSnap.
  const auto snap = entries.read(solar_json(R"(["k", "l"])"));
  ASSERT_TRUE(snap) << snap.error().message;
  EXPECT_EQ(std::get<1>(*snap).label, "l");
  // Each text fails both forms: `[2.5]` holds no integer for the list and no string for `key`. The
  // forms' own messages give way to a single one naming the choice.
  for (const char* text : {"null", R"({"key": 1})", "[2.5]", R"("x")"}) {
    EXPECT_EQ(refusal_of(entries.read(solar_json(text))), "data did not match any variant of untagged enum TrackerEntry")
        << text;
  }
}

TEST(SolarRecordKit, RecordDefaultedAsAWhole) {
  const auto& req = KitPaperReq::json_reader();
  // Has to stay equal to the record KitPaperReq passes to defaulted_as_whole(), since the first
  // two cases expect exactly that.
  const KitPaperReq fallback{"Q-0", 2, true};
  struct Case {
    const char* text;
    std::optional<KitPaperReq> read;
    std::string refusal;
  };
  // Absent fields come from the whole default in both forms: `copies` alone keeps `Q-0` and true,
  // and `["Q-7"]` gets 2 and true for its tail. An unknown key such as `colour` is ignored, but a
  // fourth array element is refused.
  const std::vector<Case> cases = {
      {"{}", fallback, ""},
      {"[]", fallback, ""},
      {R"({"copies": 5, "colour": "red"})", KitPaperReq{"Q-0", 5, true}, ""},
      {R"(["Q-7"])", KitPaperReq{"Q-7", 2, true}, ""},
      {R"(["Q-7", 1, false])", KitPaperReq{"Q-7", 1, false}, ""},
      {R"(["Q-7", 1, false, 0])", std::nullopt, "invalid length 4, expected fewer elements in array"},
      // Null is a value, not a missing key: it is read as the field's type.
      {R"({"code": null})", std::nullopt, "invalid type: null, expected a string"},
      {"42", std::nullopt, "invalid type: integer `42`, expected struct PaperReq"},
  };
  for (const auto& c : cases) {
    const auto r = req.read(solar_json(c.text));
    if (c.read) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().message;
      EXPECT_EQ(*r, *c.read) << c.text;
    } else {
      EXPECT_EQ(refusal_of(r), c.refusal) << c.text;
    }
  }
}

TEST(SolarRecordKit, LenientReaders) {
  // This is 2^64 - 1. As a double it rounds to 2^64, just outside the type, so the case with this
  // number also tests the conversion at its upper limit.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string value;  // JSON text
    // Absent for whatever gives no finite number: other JSON kinds, NaN, infinities, and text that
    // is not a number through to its end. Outer white space is trimmed first, so `" 12.5 "` is
    // read but `"12 kW"` is not.
    std::optional<double> optional_number;
    double number;
    // Cut toward zero and held to the type's range: 3.9 gives 3 and -7 gives 0. Positive infinity
    // gives the largest value, and so does `"1e400"`, which overflows a double, although
    // read_lenient_number() gives 0 for both.
    std::uint64_t count;
    // Rounded rather than cut, with positive halves going up: 2.5 gives 3, 0.4 gives 0. The result
    // is held to 0 through 10000, so 25000 gives 10000. Infinity counts as unreadable here and
    // gives 0.
    std::uint64_t integer;
    // Same rounding and limits, but unreadable input stays apart from zero: `"-7"` gives 0, null
    // gives nothing.
    std::optional<std::uint64_t> integer_field;
    // The 1 replaces unreadable input, not small numbers: 0.4 and -3 still give 0.
    std::uint64_t integer_or_one;
  };
  const std::vector<Case> cases = {
      {R"(" 12.5 ")", 12.5, 12.5, 12, 13, 13, 13},
      {"12.5", 12.5, 12.5, 12, 13, 13, 13},
      {R"("1,200")", std::nullopt, 0, 0, 0, std::nullopt, 1},
      {"true", std::nullopt, 0, 0, 0, std::nullopt, 1},
      {"null", std::nullopt, 0, 0, 0, std::nullopt, 1},
      {"[1]", std::nullopt, 0, 0, 0, std::nullopt, 1},
      {R"({"v": 1})", std::nullopt, 0, 0, 0, std::nullopt, 1},
      {R"("-7")", -7, -7, 0, 0, 0, 0},
      {"-3", -3, -3, 0, 0, 0, 0},
      {"25000", 25000, 25000, 25000, 10000, 10000, 10000},
      {R"("NaN")", std::nullopt, 0, 0, 0, std::nullopt, 1},
      {R"("1e3")", 1000, 1000, 1000, 1000, 1000, 1000},
      {R"("inf")", std::nullopt, 0, kMax, 0, std::nullopt, 1},
      {R"("Infinity")", std::nullopt, 0, kMax, 0, std::nullopt, 1},
      {R"("-inf")", std::nullopt, 0, 0, 0, std::nullopt, 1},
      {R"("1e400")", std::nullopt, 0, kMax, 0, std::nullopt, 1},
      {R"("5.")", 5, 5, 5, 5, 5, 5},
      {R"(".5")", 0.5, 0.5, 0, 1, 1, 1},
      {"2.5", 2.5, 2.5, 2, 3, 3, 3},
      {"0.4", 0.4, 0.4, 0, 0, 0, 0},
      {"3.9", 3.9, 3.9, 3, 4, 4, 4},
      {"18446744073709551615", 18446744073709551615.0, 18446744073709551615.0, kMax, 10000, 10000, 10000},
      {"1e19", 1e19, 1e19, 10000000000000000000ull, 10000, 10000, 10000},
      // Trimmed of Unicode white space: a no-break space and an ideographic space.
      {"\"\u00a07\u3000\"", 7, 7, 7, 7, 7, 7},
      {R"("")", std::nullopt, 0, 0, 0, std::nullopt, 1},
      {R"("1 200")", std::nullopt, 0, 0, 0, std::nullopt, 1},
      {R"("0x10")", std::nullopt, 0, 0, 0, std::nullopt, 1},
      {R"("12 kW")", std::nullopt, 0, 0, 0, std::nullopt, 1},
      {R"("$5")", std::nullopt, 0, 0, 0, std::nullopt, 1},
      {R"(".")", std::nullopt, 0, 0, 0, std::nullopt, 1},
      {R"("1e")", std::nullopt, 0, 0, 0, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    const Json v = solar_json(c.value);
    EXPECT_EQ(read_lenient_optional_number(v), c.optional_number) << c.value;
    EXPECT_EQ(read_lenient_number(v), c.number) << c.value;
    EXPECT_EQ(read_lenient_count(v), c.count) << c.value;
    EXPECT_EQ(read_lenient_integer(v), c.integer) << c.value;
    EXPECT_EQ(read_lenient_integer_field(v), c.integer_field) << c.value;
    EXPECT_EQ(read_lenient_integer_or_one(v), c.integer_or_one) << c.value;
  }
}

TEST(SolarRecordKit, LenientTextRule) {
  // Numbers are written from the parsed value, not copied from the text: 4.50 loses its last zero,
  // while 12.0 keeps `.0` as a double. The largest unsigned integer keeps every digit, which a
  // detour through double would lose. Strings keep their outer spaces.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"42", "42"},   {"-3", "-3"},         {"4.50", "4.5"}, {"12.0", "12.0"}, {R"(" m-1 ")", " m-1 "},
      {"true", ""},   {"null", ""},         {"[]", ""},      {"{}", ""},       {"18446744073709551615", "18446744073709551615"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(read_lenient_text(solar_json(value)), text) << value;
  // Unlike read_lenient_text(), this reader does not turn a number into text. An empty string
  // still counts as present, as the next check shows.
  EXPECT_EQ(read_lenient_optional_text(solar_json("42")), std::nullopt);
  EXPECT_EQ(read_lenient_optional_text(solar_json(R"("")")), std::string());
}

TEST(SolarRecordKit, RequestReaderNamesTheOperation) {
  EXPECT_EQ(refusal_of(read_request("solar_drawings_pdf", solar_json("42"), PlanSnap::json_reader())),
            "Invalid solar_drawings_pdf request: invalid type: integer `42`, expected struct PlanSnap");
  // A null under a required key is read as the field's type and refused as such, not reported as a
  // missing field.
  EXPECT_EQ(refusal_of(read_request("solar_x", solar_json(R"({"key": "k", "label": null})"), PlanSnap::json_reader())),
            "Invalid solar_x request: invalid type: null, expected a string");
  const auto ok = read_request("solar_x", solar_json(R"({"key": "k", "label": "l", "extra": 1})"), PlanSnap::json_reader());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->key, "k");
}

TEST(SolarRecordKit, CompactNumberForms) {
  // The cases sit on both sides of the switch to exponent form: 0.00001 is plain and 0.0000095 is
  // not; 9999999999999998.0 is plain and 1e16 is not. Positive exponents carry a plus sign, and
  // -0.0 keeps its minus. describe_found() differs by writing 1e16 in full.
  const std::vector<std::pair<double, std::string>> cases = {
      {5.0, "5.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.25, "0.25"},
      {123, "123.0"},
      {0.00001, "0.00001"},
      {0.0000095, "9.5e-6"},
      {1.5e-6, "1.5e-6"},
      {1e16, "1e+16"},
      {9999999999999998.0, "9999999999999998.0"},
      {2.5e20, "2.5e+20"},
      {-1.25e-7, "-1.25e-7"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(compact_number_text(value), text) << value;
}

// Declaration order, no white space, the compact escapes, null for absent and non-finite values,
// integers as integers; a free value keeps its objects in byte order with the same number form.
TEST(SolarRecordKit, CompactTextWriter) {
  std::string out = "[";
  // The writer appends to `out` behind the bracket already there, and finish() closes the object.
  // The nested `runs` object is written by a second CompactWriter with its own finish().
  CompactWriter(out)
      .put("zeta", "quote \" backslash \\ slash / tab \t nl \n cr \r bs \b ff \f unit \x1f é")
      .put("kw", 3.0)
      .put("tiny", 1.5e-6)
      .put("count", std::uint64_t{7})
      .put("delta", -2)
      .put("ok", false)
      .put("label", std::optional<std::string>())
      .put("ratio", std::nan(""))
      .put("utility", spelling(ElectricUtility::fenaka))
      .put("tags", std::vector<std::string>{"a", "b"})
      .put_list("empty", std::vector<int>{}, [](std::string&, int) {})
      .put_with("runs", [](std::string& o) { CompactWriter(o).put("dcRunM", 12.0).finish(); })
      .put_json("spec", solar_json(R"({"wp": 550, "b": 0.00001, "a": [1e16, "x", null, true]})"))
      .finish();
  out += "]";
  EXPECT_EQ(out,
            R"([{"zeta":"quote \" backslash \\ slash / tab \t nl \n cr \r bs \b ff \f unit \u001f é",)"
            R"("kw":3.0,"tiny":1.5e-6,"count":7,"delta":-2,"ok":false,"label":null,"ratio":null,"utility":"fenaka",)"
            R"("tags":["a","b"],"empty":[],"runs":{"dcRunM":12.0},"spec":{"a":[1e+16,"x",null,true],"b":0.00001,"wp":550}}])");
}

// The writer to a JSON value: keys come out in byte order whatever order they were put in; an
// absent value and a number that is not finite are null; a whole double stays a double.
TEST(SolarRecordKit, ValueWriterKeepsKeysInByteOrder) {
  const Json written = ValueRecordWriter()
                           .put("panelCount", std::uint64_t{12})
                           .put("acRunM", 3.0)
                           .put("Zone", "x")
                           .put("label", std::optional<std::string>())
                           .put("ratio", std::numeric_limits<double>::infinity())
                           .take();
  // Capitals sort first in byte order: `Zone` starts with 0x5a, `acRunM` with 0x61. `panelCount`
  // was put first and comes out fourth.
  EXPECT_EQ(dump_json(written), R"({"Zone":"x","acRunM":3.0,"label":null,"panelCount":12,"ratio":null})");
  // Looks at the stored kind directly, so the check does not rest on how dump_json() prints a
  // whole number.
  EXPECT_TRUE(written["acRunM"].is_number_float());
}

}  // namespace
}  // namespace pos::solar
