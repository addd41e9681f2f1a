// The reading rules checked across the solar records of the stored project, the parts lists and
// the calculation results: which fault of several is reported, counts and the found-value texts,
// the array form's positional fields and optional classes, ordered maps, and the two-step reading
// of a template's block kinds and counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "print/pdf/word_block_kinds.hpp"
#include "print/pdf/word_template.hpp"
#include "solar/records/bill_reading.hpp"
#include "solar/records/bom_records.hpp"
#include "solar/records/materials.hpp"
#include "solar/records/record_lists.hpp"
#include "solar/records/site_inputs.hpp"
#include "solar/records/yield_records.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar {
namespace {

using test::read_ok;
using test::refusal_of;
using test::solar_json;
// The template blocks' kinds and counts are print's, beside the word template that reads them.
using print::BlockKind;
using print::read_block_kind;
using print::read_buffered_block_kind;
using print::read_buffered_count;
using print::read_shared_buffered_count;

using Reading = std::function<std::string(const Json&)>;

// Wraps a record reader so that readers with different result types fit one table of cases. The
// ReadContext is passed explicitly because a call through a function pointer cannot use default
// arguments. The resulting text is the refusal's message, or "(read)" when the input is accepted.
template <auto read>
Reading refusal_by() {
  return [](const Json& v) { return refusal_of(read(v, ReadContext{})); };
}

// A whole bill reading of the stored project's design, a parts-list row and a yearly yield row.
constexpr const char* kBill = R"({"units":312.5,"days":30,"category":"D"})";
// A complete row that reads without a fault; its quantity is the plain integer 3, which the count
// cases vary.
constexpr const char* kRow =
    R"({"id":"r1","kind":"panel","item":"Panels","spec":"550 W","qty":3,"unit":"pcs","basis":"layout"})";

// SolarMaterial in its array form, "datasheet_size" (position 13) and "is_active" (15) given.
std::string material_array(const std::string& size, const std::string& active) {
  // Both arguments are spliced in as raw JSON, so a text must bring its own quotes, as in
  // "\"12\"". The date at position 16 comes last and lands in created_at.
  return R"(["m1","b1",null,"panel","Panel 550",null,null,"pcs",1200,{},null,null,null,)" + size + ",null," +
         active + R"(,"2026-01-01"])";
}

// A BomRow in its array form with `needs` as its last element.
std::string row_array(const std::string& needs) {
  // Makes eleven elements, the full length of a BomRow: the seven required fields, three nulls for
  // optional ones, then `needs` at position 10.
  return R"(["r1","panel","Panels","550 W",3,"pcs","layout",null,null,null,)" + needs + "]";
}

// A BillReading in its array form whose "home" (position 17) is `home`.
std::string bill_array(const std::string& home) {
  // The array ends at "home". The fields declared after it, read_at among them, are left off and
  // take their defaults.
  return R"([null,312.5,30,"D",null,null,null,null,null,null,null,null,null,null,null,null,null,)" + home + "]";
}

TEST(SolarReadingRules, CommonRulesAcrossRecords) {
  // `what` names the rule and is printed on a failure; `read` is a type-erased reader, so each
  // case can choose its own record.
  struct Case {
    const char* what;
    Reading read;
    std::string input;
    std::string expected;
  };
  const auto yield = refusal_by<&read_yield_result>();
  const auto row = refusal_by<&read_bom_row>();
  const auto bill = refusal_by<&read_bill_reading>();
  const auto year = refusal_by<&read_yearly_yield>();
  const auto component = refusal_by<&read_bom_component>();
  // The object is left open after a comma: each case that uses it adds "basis", "qty" and the
  // closing brace.
  const std::string row_without_qty = R"({"id":"r1","kind":"panel","item":"Panels","spec":"550 W","unit":"pcs",)";
  // An input can hold several faults and only one is reported. Wrong values are met in byte order
  // of the keys, while absent fields are met in declared order: the row without "qty" and "basis"
  // reports "qty". Keys are case-sensitive, so "Units" is unknown and its bad value does no harm.
  // A count must be written as an integer: 3.0 is refused although its value is whole, and
  // fractions are quoted without an exponent.
  const std::vector<Case> cases = {
      // "annualKwh" sorts before "kwp", though the text gives kwp first.
      {"first bad key in byte order", yield, R"({"kwp":"x","annualKwh":true})",
       "invalid type: boolean `true`, expected f64"},
      {"first absent key in declared order", row, R"({"id":"r1","kind":"panel","item":"Panels","spec":"x","unit":"pcs"})",
       "missing field `qty`"},
      {"unknown key skipped whatever it holds", bill,
       R"({"units":312.5,"days":30,"category":"D","foo":{"deep":[1,"x"]},"Units":"bad"})", "(read)"},
      {"count given 3", row, kRow, "(read)"},
      {"count given 3.0", row, row_without_qty + R"("basis":"b","qty":3.0})",
       "invalid type: floating point `3.0`, expected usize"},
      {"count given -1", year, R"({"year":-1,"kwh":1,"cumulativeKwh":1})",
       "invalid value: integer `-1`, expected usize"},
      {"count given a text", row, row_without_qty + R"("basis":"b","qty":"3"})",
       "invalid type: string \"3\", expected usize"},
      {"a large fraction in full", year, R"({"year":1e16,"kwh":1,"cumulativeKwh":1})",
       "invalid type: floating point `10000000000000000.0`, expected usize"},
      {"a small fraction in full", row, row_without_qty + R"("basis":1.5e-7,"qty":3})",
       "invalid type: floating point `0.00000015`, expected a string"},
      {"null for a required number", year, R"({"year":1,"kwh":null,"cumulativeKwh":1})",
       "invalid type: null, expected f64"},
      // The optional "supersedes" has no default: an array that stops before it is short.
      {"array stops before an optional field", component, R"(["c1","cable","Cable","4 mm2",2,"m"])",
       "invalid length 6, expected struct BomComponent with 7 elements"},
      {"array gives the optional field as null", component, R"(["c1","cable","Cable","4 mm2",2,"m",null])", "(read)"},
      {"array too long", year, "[1,2,3,4]", "invalid length 4, expected fewer elements in array"},
      {"array too short", year, "[1,2]", "invalid length 2, expected struct YearlyYield with 3 elements"},
      {"neither object nor array", bill, "true", "invalid type: boolean `true`, expected struct BillReading"},
  };
  for (const auto& c : cases) {
    // Accepted inputs go through the same comparison, with "(read)" as their expected text.
    EXPECT_EQ(c.read(solar_json(c.input)), c.expected) << c.what;
  }
}

TEST(SolarReadingRules, UnknownKeysLeaveTheRecordAsWithoutThem) {
  const auto plain = read_ok(read_bill_reading(solar_json(kBill)));
  // The unknown "zzz" holds a "units" of its own. It must be skipped as a whole, so that the inner
  // 1 never reaches the bill's units.
  const auto extra = read_ok(read_bill_reading(
      solar_json(R"({"units":312.5,"days":30,"category":"D","foo":[null],"zzz":{"units":1}})")));
  EXPECT_EQ(extra, plain);
  // Equality alone would also hold if both readings had lost the units, so the value itself is
  // checked as well.
  EXPECT_EQ(extra.units, 312.5);
}

TEST(SolarReadingRules, PositionalWholeNumberAndFlagOfAMaterial) {
  struct Case {
    std::string size, active, expected;
  };
  // A null is fine for the optional size but not for the flag, so the row with two nulls is
  // refused because of the flag. Nor does 1 stand for true. This size is named u64 in its
  // refusals, where the counts of the other records are named usize.
  const std::vector<Case> cases = {
      {"-1", "true", "invalid value: integer `-1`, expected u64"},
      {"2.5", "true", "invalid type: floating point `2.5`, expected u64"},
      {"\"12\"", "true", "invalid type: string \"12\", expected u64"},
      {"null", "null", "invalid type: null, expected a boolean"},
      {"null", "1", "invalid type: integer `1`, expected a boolean"},
      {"null", "false", "(read)"},
      {"1048576", "true", "(read)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal_of(read_solar_material(solar_json(material_array(c.size, c.active)))), c.expected)
        << c.size << " " << c.active;
  }
  const auto none = read_ok(read_solar_material(solar_json(material_array("null", "false"))));
  EXPECT_FALSE(none.datasheet_size.has_value());
  EXPECT_FALSE(none.is_active);
  // The size is read back in full, and the date two places after the flag shows that the elements
  // following it have not shifted.
  const auto sized = read_ok(read_solar_material(solar_json(material_array("1048576", "true"))));
  EXPECT_EQ(sized.datasheet_size, std::optional<std::uint64_t>(1048576));
  EXPECT_EQ(sized.created_at, "2026-01-01");
}

TEST(SolarReadingRules, PositionalNestedRecordsAndMaps) {
  // The null at the position of "home" gives an empty optional, while the whole number 30 for the
  // days is held as 30.0.
  const auto bill = read_ok(read_bill_reading(solar_json(bill_array("null"))));
  EXPECT_FALSE(bill.home.has_value());
  EXPECT_EQ(bill.days, 30.0);
  EXPECT_EQ(bill.read_at, "");  // left off the end: its default
  // The refusal names the nested record, HomeInputs, and not the bill that contains it.
  EXPECT_EQ(refusal_of(read_bill_reading(solar_json(bill_array("3")))),
            "invalid type: integer `3`, expected struct HomeInputs");

  // The values under `needs` stay raw JSON: the list [1,2] is kept as it was given.
  const auto row = read_ok(read_bom_row(solar_json(row_array(R"({"strings":[1,2]})"))));
  // Both ASSERTs guard the lines after them: `needs` is dereferenced next, and at() expects the
  // entry to exist.
  ASSERT_TRUE(row.needs.has_value());
  ASSERT_EQ(row.needs->size(), 1u);
  EXPECT_EQ(row.needs->at("strings"), solar_json("[1,2]"));
  EXPECT_FALSE(row.components.has_value());
  EXPECT_EQ(refusal_of(read_bom_row(solar_json(row_array("[1,2]")))), "invalid type: sequence, expected a map");
  // A null in the last place counts as given: the array has its full length and the map is simply
  // absent.
  EXPECT_FALSE(read_ok(read_bom_row(solar_json(row_array("null")))).needs.has_value());
  // Every optional field of a row must be given in the array form, null or not.
  EXPECT_EQ(refusal_of(read_bom_row(solar_json(R"(["r1","panel","Panels","550 W",3,"pcs","layout",null,null,null])"))),
            "invalid length 10, expected struct BomRow with 11 elements");
}

TEST(SolarReadingRules, MapsHoldTheLaterOfARepeatedKeyInByteOrder) {
  // "b" is given twice and the later value wins. Byte order puts capitals before small letters, so
  // "B" comes ahead of "a", although "b" was first in the text.
  const auto texts = read_ok(read_text_map(solar_json(R"({"b":"first","a":"x","B":"y","b":"later"})")));
  // Copied into a vector of pairs so that the comparison covers the order of the entries as well
  // as their contents.
  const std::vector<std::pair<std::string, std::string>> text_entries(texts.begin(), texts.end());
  EXPECT_EQ(text_entries, (std::vector<std::pair<std::string, std::string>>{{"B", "y"}, {"a", "x"}, {"b", "later"}}));
  // One value of the wrong type refuses the whole map; the good entry for "a" is not returned on
  // its own.
  EXPECT_EQ(refusal_of(read_text_map(solar_json(R"({"a":"x","n":5})"))), "invalid type: integer `5`, expected a string");

  // The later "wp" replaces the earlier one outright, even with another type: the number 1 gives
  // way to the list [550].
  const auto values = read_ok(read_json_value_map(solar_json(R"({"wp":1,"kw":{"min":3},"wp":[550]})")));
  std::vector<std::string> keys;
  for (const auto& [key, value] : values) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"kw", "wp"}));
  EXPECT_EQ(values.at("wp"), solar_json("[550]"));
  EXPECT_EQ(values.at("kw"), solar_json(R"({"min":3})"));
  // An empty list is not taken for an empty map.
  EXPECT_EQ(refusal_of(read_json_value_map(solar_json("[]"))), "invalid type: sequence, expected a map");
}

TEST(SolarReadingRules, BlockKindsFromTextAndPosition) {
  struct Case {
    std::string input;
    std::string top;     // read_block_kind
    std::string nested;  // read_buffered_block_kind
  };
  // Turns either outcome into one text, the kind's name or the error's message, so that a single
  // column can hold both accepted and refused cases.
  const auto kind_text = [](const std::expected<BlockKind, JsonError>& r) {
    if (!r) return r.error().message;
    switch (*r) {
      case BlockKind::paragraph: return std::string("paragraph");
      case BlockKind::table: return std::string("table");
      case BlockKind::page_break: return std::string("break");
    }
    // Reached only for a value outside the three enumerators; it gives the function a result on
    // that path too.
    return std::string("?");
  };
  const std::string unknown = "unknown variant `Table`, expected one of `p`, `table`, `break`";
  // The two readers agree on texts and differ on whole numbers. The first refuses them all, while
  // the buffered one takes 0, 1 and 2 as positions in the list of kinds. For it, 3 is an index out
  // of range, but -1 and 1.0 are not indexes at all and are refused by type.
  const std::vector<Case> cases = {
      {R"("p")", "paragraph", "paragraph"},
      {R"("table")", "table", "table"},
      {R"("break")", "break", "break"},
      {R"("Table")", unknown, unknown},
      {"0", "invalid type: integer `0`, expected variant identifier", "paragraph"},
      {"1", "invalid type: integer `1`, expected variant identifier", "table"},
      {"2", "invalid type: integer `2`, expected variant identifier", "break"},
      {"3", "invalid type: integer `3`, expected variant identifier",
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"-1", "invalid type: integer `-1`, expected variant identifier",
       "invalid type: integer `-1`, expected variant identifier"},
      {"1.0", "invalid type: floating point `1.0`, expected variant identifier",
       "invalid type: floating point `1.0`, expected variant identifier"},
      {"null", "invalid type: null, expected variant identifier", "invalid type: null, expected variant identifier"},
      {R"({"p":null})", "invalid type: map, expected variant identifier", "invalid type: map, expected variant identifier"},
  };
  // Both readers get the same parsed value, so a difference between the columns comes from the
  // reader and not from the input.
  for (const auto& c : cases) {
    const Json v = solar_json(c.input);
    EXPECT_EQ(kind_text(read_block_kind(v)), c.top) << c.input;
    EXPECT_EQ(kind_text(read_buffered_block_kind(v)), c.nested) << c.input;
  }
}

TEST(SolarReadingRules, BufferedCounts) {
  struct Case {
    std::string input, expected;
  };
  // The third row is 2^64 - 1, the largest 64-bit unsigned number. It must come back digit for
  // digit, which a detour through a double would not allow.
  const std::vector<Case> cases = {
      {"2", "2"},
      {"0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-1", "invalid value: integer `-1`, expected usize"},
      {"2.0", "invalid type: floating point `2.0`, expected usize"},
      {"\"2\"", "invalid type: string \"2\", expected usize"},
      {"null", "invalid type: null, expected usize"},
  };
  for (const auto& c : cases) {
    const Json v = solar_json(c.input);
    const auto once = read_buffered_count(v);
    EXPECT_EQ(once ? std::to_string(*once) : once.error().message, c.expected) << c.input;
    // The shared variant is held to the same expected text as the plain one, in its results and in
    // its refusals.
    const auto shared = read_shared_buffered_count(v);
    EXPECT_EQ(shared ? std::to_string(*shared) : shared.error().message, c.expected) << c.input;
  }
  // A tracker entry's counts follow the same rule: a pair with 2.0 is no pair.
  EXPECT_EQ(read_ok(read_tracker_entry_value(solar_json("[2,10]"))), (TrackerEntry{2, 10}));
  // The entry may be a pair or an object, and when neither form fits, the refusal speaks of the
  // entry as a whole. The message about the 2.0 inside it does not come through.
  EXPECT_EQ(refusal_of(read_tracker_entry_value(solar_json("[2.0,10]"))),
            "data did not match any variant of untagged enum TrackerEntry");
  // The object form gives the same record as the pair: strings first, then panels.
  EXPECT_EQ(read_ok(read_tracker_entry_value(solar_json(R"({"strings":1,"panels":12})"))), (TrackerEntry{1, 12}));
}

// A template's blocks: the top-level kind is a text only, a block in a table cell may give its
// kind by position, and the cell's span is a count.
TEST(SolarReadingRules, TemplateBlocksAtTheTopAndInsideCells) {
  // Puts one cell's JSON inside a table with a single row, so the blocks in it are read as nested
  // ones.
  const auto cell_with = [](const std::string& cell) {
    return solar_json(R"({"body":[{"type":"table","widths":[40,40],"rows":[{"cells":[)" + cell + "]}]}]}");
  };
  const auto template_refusal = [](const Json& v) { return refusal_of(print::read_word_template(v)); };

  // At the top level the number 1 is refused, although inside a cell it means a table, as the
  // nested template further down shows.
  EXPECT_EQ(template_refusal(solar_json(R"({"body":[{"type":1}]})")),
            "invalid type: integer `1`, expected variant identifier");
  EXPECT_EQ(template_refusal(solar_json(R"({"body":[{"type":"Table"}]})")),
            "unknown variant `Table`, expected one of `p`, `table`, `break`");
  // Here the number gets as far as the range check, which shows that blocks inside cells follow
  // the buffered rule.
  EXPECT_EQ(template_refusal(cell_with(R"({"blocks":[{"type":3}]})")),
            "invalid value: integer `3`, expected variant index 0 <= i < 3");
  EXPECT_EQ(template_refusal(cell_with(R"({"blocks":[{"type":"Table"}]})")),
            "unknown variant `Table`, expected one of `p`, `table`, `break`");
  // The span has the same limits as other counts: neither a negative number nor 2.0 will do.
  EXPECT_EQ(template_refusal(cell_with(R"({"span":-1})")), "invalid value: integer `-1`, expected usize");
  EXPECT_EQ(template_refusal(cell_with(R"({"span":2.0})")), "invalid type: floating point `2.0`, expected usize");

  // Nested by position: a table (1) holding a paragraph (0) and a break (2), in a spanned cell.
  const auto read = read_ok(print::read_word_template(cell_with(
      R"({"span":2,"blocks":[{"type":1,"rows":[{"cells":[{"blocks":[{"type":0,"runs":[{"t":"in"}]},{"type":2}]}]}]}]})")));
  // Guards the index on the next line, since operator[] on an empty vector is undefined.
  ASSERT_EQ(read.body.size(), 1u);
  // std::get throws when the block is of another kind, so each of these calls also checks that
  // position 1 was read as a table.
  const auto& outer = std::get<print::WordTable>(read.body[0].value);
  const auto& cell = outer.rows.at(0).cells.at(0);
  EXPECT_EQ(cell.span, 2u);
  ASSERT_EQ(cell.blocks.size(), 1u);
  const auto& inner = std::get<print::WordTable>(cell.blocks[0].value);
  const auto& inner_blocks = inner.rows.at(0).cells.at(0).blocks;
  ASSERT_EQ(inner_blocks.size(), 2u);
  // The run's text is optional, so it is compared with a filled optional; an absent text would
  // fail the check and not be dereferenced.
  EXPECT_EQ(std::get<print::WordPara>(inner_blocks[0].value).runs.at(0).t, std::optional<std::string>("in"));
  EXPECT_TRUE(std::holds_alternative<print::WordPageBreak>(inner_blocks[1].value));

  // The array form of a nested block: its kind first, then that kind's fields; left over elements
  // are counted without the kind.
  const auto arrayed = read_ok(print::read_word_template(cell_with(R"({"blocks":[[0,"center"]]})")));
  const auto& para = std::get<print::WordPara>(
      std::get<print::WordTable>(arrayed.body[0].value).rows.at(0).cells.at(0).blocks.at(0).value);
  // In [0,"center"] the 0 selects the paragraph and "center" then fills its first field, the
  // alignment.
  EXPECT_EQ(para.align, std::optional<std::string>("center"));
  // A break has no fields, so in [2,1] the 1 is left over. The length reported is 1 and not 2,
  // because the kind has already been taken off.
  EXPECT_EQ(template_refusal(cell_with(R"({"blocks":[[2,1]]})")), "invalid length 1, expected 0 elements in sequence");
}

}  // namespace
}  // namespace pos::solar
