// The records of a report document read on their own: cells, columns, facts and tables in both
// JSON forms, with the reader kit's exact refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "print/report_document.hpp"

namespace pos::print {
namespace {

// Json::parse throws on malformed text, so a slip in a test literal ends the test with an
// exception and can't pass for a reader's refusal.
Json json(const char* text) { return Json::parse(text); }

// Gives the message of a result that must have failed. If the result holds a value, the failure is
// recorded here and an empty string comes back: error() isn't called on a success, and the
// caller's comparison fails as well.
template <class R>
std::string refusal(const R& r) {
  EXPECT_FALSE(r.has_value());
  return r ? std::string() : r.error().message;
}

TEST(ReportRecords, CellsTryNumberThenTextThenEmpty) {
  // Text that looks like a number stays text: the quoted 3 is not converted. The last number is
  // 2^64 - 1, too big for a signed 64-bit integer; as a double it rounds to 2^64, and the wanted
  // literal rounds the same way.
  const std::vector<std::pair<const char*, ReportCell>> read = {
      {"3", 3.0}, {"2.5", 2.5}, {"-0.125", -0.125}, {R"("3")", std::string("3")}, {"null", std::monostate{}},
      {"18446744073709551615", 18446744073709551615.0},
  };
  for (const auto& [text, want] : read) {
    auto cell = read_report_cell(json(text));
    ASSERT_TRUE(cell.has_value()) << text;
    EXPECT_EQ(*cell, want) << text;
  }
  // Null is the one value besides numbers and text that makes a cell. The refusal is the same for
  // each of these and doesn't name the value found.
  for (const char* text : {"true", "false", "[1]", R"({"v":1})"}) {
    EXPECT_EQ(refusal(read_report_cell(json(text))), "data did not match any variant of untagged enum Cell") << text;
  }
}

TEST(ReportRecords, FactsColumnsAndTablesInBothForms) {
  // Array records go by position, objects by name, so the third fact may give its value before its
  // label. The kind can be left out or null, while a null value is an empty cell and still counts
  // as given.
  auto facts = read_report_fact(json(R"([["Sales",3],["Net",null,"money"],{"value":"n/a","label":"Rate","kind":null}])"));
  ASSERT_TRUE(facts.has_value()) << facts.error().message;
  ASSERT_EQ(facts->size(), 3u);
  EXPECT_EQ((*facts)[0].value, ReportCell(3.0));
  EXPECT_FALSE((*facts)[0].kind);
  EXPECT_EQ((*facts)[1].value, ReportCell(std::monostate{}));
  EXPECT_EQ((*facts)[1].kind, "money");
  EXPECT_EQ((*facts)[2].value, ReportCell(std::string("n/a")));

  auto columns = read_report_column(json(R"([["Day"],["Total","money"],{"label":"Share","kind":"percent"}])"));
  ASSERT_TRUE(columns.has_value()) << columns.error().message;
  EXPECT_EQ((*columns)[1].kind, "money");
  EXPECT_EQ((*columns)[2].kind, "percent") << "an unknown kind is kept; the outputs treat it as none";

  // By position a table is title, columns, rows, foot and the spreadsheet-only flag. The last two
  // may be left out, and a null foot reads as no foot.
  auto tables = read_report_table(json(R"([
      {"title":"A","columns":[],"rows":[]},
      ["B",[["x"]],[[1,"y",null]],null],
      ["C",[],[],[1,2],true]])"));
  ASSERT_TRUE(tables.has_value()) << tables.error().message;
  ASSERT_EQ(tables->size(), 3u);
  EXPECT_FALSE((*tables)[0].foot);
  EXPECT_FALSE((*tables)[0].spreadsheet_only);
  EXPECT_FALSE((*tables)[1].foot);
  // Three cells under a single column are accepted: the reader doesn't hold a row's length against
  // the columns.
  EXPECT_EQ((*tables)[1].rows.at(0).size(), 3u);
  ASSERT_TRUE((*tables)[2].foot.has_value());
  EXPECT_EQ((*tables)[2].foot->size(), 2u);
  EXPECT_TRUE((*tables)[2].spreadsheet_only);
}

TEST(ReportRecords, Refusals) {
  struct Case {
    std::string got;
    const char* want;
  };
  // Each reader runs while this list is built, before the first comparison. A fact of one element
  // stops at the required value; one of four has an element too many. The table with two nulls at
  // its end shows the difference between them: the null foot passes, the null flag is refused.
  const std::vector<Case> cases = {
      {refusal(read_report_fact(json(R"([["Sales"]])"))), "invalid length 1, expected struct ReportFact with 3 elements"},
      {refusal(read_report_fact(json(R"([["Sales",1,null,"x"]])"))), "invalid length 4, expected fewer elements in array"},
      {refusal(read_report_fact(json(R"([{"label":"Sales"}])"))), "missing field `value`"},
      {refusal(read_report_fact(json(R"([{"value":1}])"))), "missing field `label`"},
      {refusal(read_report_fact(json(R"({"label":"Sales","value":1})"))), "invalid type: map, expected a sequence"},
      {refusal(read_report_column(json(R"([[]])"))), "invalid length 0, expected struct ReportColumn with 2 elements"},
      {refusal(read_report_column(json(R"([{"label":7}])"))), "invalid type: integer `7`, expected a string"},
      {refusal(read_report_column(json(R"(["Day"])"))), "invalid type: string \"Day\", expected struct ReportColumn"},
      // The missing keys are named in declared order.
      {refusal(read_report_table(json(R"([{"columns":[]}])"))), "missing field `title`"},
      {refusal(read_report_table(json(R"([{"title":"A","columns":[]}])"))), "missing field `rows`"},
      {refusal(read_report_table(json(R"([{"title":"A","columns":[],"rows":[],"spreadsheetOnly":null}])"))),
       "invalid type: null, expected a boolean"},
      {refusal(read_report_table(json(R"([["A",[],[],null,null]])"))), "invalid type: null, expected a boolean"},
      {refusal(read_report_table(json(R"([["A",[]]])"))), "invalid length 2, expected struct ReportTable with 5 elements"},
      {refusal(read_report_table(json(R"([{"title":"A","columns":[],"rows":[1]}])"))),
       "invalid type: integer `1`, expected a sequence"},
      {refusal(read_report_table(json(R"([{"title":"A","columns":[],"rows":[],"foot":[{}]}])"))),
       "data did not match any variant of untagged enum Cell"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace pos::print
