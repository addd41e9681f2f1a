/*
 * Checks the rules that turn CRM data into rows, figures and storage paths, using literals and no
 * cloud. Each test feeds tables of JSON or text to the functions and compares the whole result, so
 * an added or dropped key shows up as well as a wrong value. Malformed rows are mixed in with good
 * ones to pin down what is counted, passed through or refused. The tests share no state and can
 * run in any order.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/crm/crm_rows.hpp"
#include "cloud/pipeline/pipeline_rows.hpp"
#include "core/util/base64.hpp"

namespace pos {
namespace {

// Keys are first brought to snake case, so "dueAt" is cleaned as "due_at", and keys that are no
// deal field are dropped without an error. A blank title is refused while blank notes become null.
TEST(DealFields, EachFieldIsCleanedByItsRule) {
  struct Case {
    const char* fields;
    const char* cleaned;  // null: refused with `refusal`
    const char* refusal;
  };
  // Values that are negative, not numeric or led by a space end as 0.0. "1e999" is too large for a
  // double and ends as null, which differs from "nan" ending as 0.0. When both spellings of a key
  // are sent, the snake-case one is kept here.
  const Case cases[] = {
      {R"({"value":-5})", R"({"value":0.0})", nullptr},
      {R"({"value":"12.5"})", R"({"value":12.5})", nullptr},
      {R"({"value":" 3"})", R"({"value":0.0})", nullptr},
      {R"({"value":"1e999"})", R"({"value":null})", nullptr},
      {R"({"value":"nan"})", R"({"value":0.0})", nullptr},
      {R"({"value":true})", R"({"value":0.0})", nullptr},
      {R"({"value":1200})", R"({"value":1200.0})", nullptr},
      // A capital T makes "_title", which is no deal field.
      {R"({"Title":"Roof"})", R"({})", nullptr},
      {R"({"title":"  Roof panels  ","notes":"  ","dueAt":" 2024-08-01 "})",
       R"({"title":"Roof panels","notes":null,"due_at":"2024-08-01"})", nullptr},
      {R"({"title":"  "})", nullptr, "Give the deal a name."},
      {R"({"ownerId":"walk-in","customerId":" c1 "})", R"({"owner_id":null,"customer_id":"c1"})", nullptr},
      // "walk-in" is compared before trimming.
      {R"({"customer_id":" walk-in"})", R"({"customer_id":"walk-in"})", nullptr},
      {R"({"customerId":"a","customer_id":"b"})", R"({"customer_id":"b"})", nullptr},
      {R"({"priority":"high","contactEmail":5})", R"({"priority":"high","contact_email":5})", nullptr},
      {R"({"priority":"High"})", nullptr, "A deal's priority is low, normal or high."},
      {R"({"priority":null})", nullptr, "A deal's priority is low, normal or high."},
      {R"({"status":"won","stage_id":"s","items":[1],"pipelineId":"p"})", R"({})", nullptr},
  };
  for (const auto& c : cases) {
    auto r = clean_deal_fields(Json::parse(c.fields));
    if (c.cleaned) {
      ASSERT_TRUE(r.has_value()) << c.fields << ": " << r.error();
      EXPECT_EQ(*r, Json::parse(c.cleaned)) << c.fields;
      // 0 and 12.5 must be floating point on the wire, never a stray integer type.
      if (r->contains("value") && (*r)["value"].is_number()) {
        // Json equality takes 1200 and 1200.0 as the same, so the comparison above would pass an
        // integer. The type has to be checked on its own.
        EXPECT_TRUE((*r)["value"].is_number_float()) << c.fields;
      }
    } else {
      ASSERT_FALSE(r.has_value()) << c.fields;
      EXPECT_EQ(r.error(), c.refusal) << c.fields;
    }
  }
}

// Neither check trims or folds case, so "Sky" and " sky" both fail.
TEST(PipelineChecks, ColoursAndKindsAreExact) {
  for (const char* ok : {"sky", "rose", "amber", "slate", "violet", "emerald"}) EXPECT_TRUE(is_pipeline_colour(ok)) << ok;
  for (const char* bad : {"Sky", " sky", "", "teal"}) EXPECT_FALSE(is_pipeline_colour(bad)) << bad;
  // A missing kind means "open", but an empty one is refused below.
  EXPECT_EQ(check_stage_kind(std::nullopt), "open");
  for (const char* ok : {"open", "won", "lost"}) EXPECT_EQ(check_stage_kind(std::string(ok)), ok);
  for (const char* bad : {"", "Won", " lost", "closed"}) {
    EXPECT_EQ(check_stage_kind(std::string(bad)).error(), "A stage is open, won or lost.") << bad;
  }
}

TEST(CrmRows, ValuesKindsAndNames) {
  // Text must be a number from its first character to its last: "12 EUR" gives 0, not 12, and " 3"
  // gives 0 as well. "-2e1" is read with its exponent as -20.
  const std::pair<const char*, double> values[] = {{R"("1500.50")", 1500.5}, {R"("12 EUR")", 0}, {R"(" 3")", 0},
                                                   {"250", 250},           {"null", 0},          {"true", 0},
                                                   {R"("-2e1")", -20},     {"[1]", 0}};
  for (const auto& [text, expected] : values) {
    const Json v = Json::parse(text);
    EXPECT_EQ(value_as_number(&v), expected) << text;
  }
  // A null pointer stands for a field the row does not have and counts as 0.
  EXPECT_EQ(value_as_number(nullptr), 0);
  const Json inf = "inf";
  // Infinity passes through here, so code that sums these values has to expect it.
  EXPECT_TRUE(std::isinf(value_as_number(&inf)));

  // Only the exact "quote" is a quote; the other types listed, even "Quote" and an empty one, fall
  // back to "invoice".
  const std::pair<const char*, const char*> kinds[] = {
      {"quote", "quote"}, {"Quote", "invoice"}, {"quotation", "invoice"}, {"", "invoice"}, {"invoice", "invoice"}};
  for (const auto& [doc_type, kind] : kinds) EXPECT_EQ(document_kind(doc_type), kind) << doc_type;

  std::vector<Json> deals = Json::parse(R"([{"id":"d1","stage_id":"s1","pipeline_id":"p1"},
      {"id":"d2","stage_id":"gone","pipeline_id":"p1"}, {"id":"d3"}, 7])");
  // Two deals name p1 and it is listed once. The deal without the key and the bare 7 add nothing.
  EXPECT_EQ(distinct_values(deals, "pipeline_id"), std::vector<std::string>{"p1"});
  const std::vector<Json> stages = Json::parse(R"([{"id":"s1","name":"Won","kind":"won"}])");
  const std::vector<Json> pipelines = Json::parse(R"([{"id":"p1","name":"Sales"}])");
  // Changes the deals in place. A stage or pipeline that is not found gives null names instead of
  // missing keys, and the bare 7 stays as it was.
  put_stage_names(deals, stages, pipelines);
  EXPECT_EQ(Json(deals), Json::parse(R"([
      {"id":"d1","stage_id":"s1","pipeline_id":"p1","stage_name":"Won","stage_kind":"won","pipeline_name":"Sales"},
      {"id":"d2","stage_id":"gone","pipeline_id":"p1","stage_name":null,"stage_kind":null,"pipeline_name":"Sales"},
      {"id":"d3","stage_name":null,"stage_kind":null,"pipeline_name":null}, 7])"));
}

TEST(CrmRows, PipelineListCountsOpenDealsOfListedPipelines) {
  const std::vector<Json> pipelines = Json::parse(R"([{"id":"p1","name":"Sales"},{"id":"p2"},{"name":"no id"},"odd"])");
  const std::vector<Json> stages = Json::parse(R"([{"id":"s2","pipeline_id":"p1","position":1},
      {"id":"s1","pipeline_id":"p1","position":0},{"id":"x","pipeline_id":null},{"id":"y"}])");
  // The deal of "archived" belongs to no listed pipeline and must not reach any total.
  const std::vector<Json> deals = Json::parse(R"([{"pipeline_id":"p1","value":100},{"pipeline_id":"p1","value":"250.5"},
      {"pipeline_id":"p1","value":null},{"pipeline_id":"p1","value":"abc"},{"pipeline_id":"archived","value":9},
      {"pipeline_id":"p2","value":"inf"},{"value":4}])");
  const auto rows = pipeline_list_rows(pipelines, stages, deals);
  ASSERT_EQ(rows.size(), 4u);
  // Stages keep the order of the stage answer.
  EXPECT_EQ(rows[0]["stages"], Json::parse(R"([{"id":"s2","pipeline_id":"p1","position":1},
      {"id":"s1","pipeline_id":"p1","position":0}])"));
  // Null and "abc" still count as deals but add 0 to the value: 100 + 250.5 + 0 + 0 = 350.5.
  EXPECT_EQ(rows[0]["open_count"], 4);
  EXPECT_EQ(rows[0]["open_value"], 350.5);
  EXPECT_EQ(rows[1]["stages"], Json::array());
  EXPECT_EQ(rows[1]["open_count"], 1);
  // The value "inf" makes the sum infinite, which JSON cannot hold, so null is given while the
  // deal is still counted.
  EXPECT_TRUE(rows[1]["open_value"].is_null());
  // A row without an id matches the stage whose pipeline_id is null, never one without the key.
  EXPECT_EQ(rows[2]["stages"], Json::parse(R"([{"id":"x","pipeline_id":null}])"));
  // The deal without a pipeline_id is not credited to the pipeline without an id.
  EXPECT_EQ(rows[2]["open_count"], 0);
  EXPECT_EQ(rows[2]["open_value"], 0.0);
  // A row that is no object is handed back untouched and keeps its place in the list.
  EXPECT_EQ(rows[3], "odd");
}

TEST(CrmRows, DealFiguresCountExactStatuses) {
  const std::vector<Json> open = Json::parse(R"([{"value":"1500.50"},{"value":"12 EUR"},{},{"value":true},"odd"])");
  const std::vector<Json> closed = Json::parse(R"([{"status":"won","value":10},{"status":"won","value":"2.5"},
      {"status":"lost","value":99},{"status":"Won","value":1},{"value":5},{"status":1}])");
  const DealFigures f = deal_figures(open, closed);
  // Each open row counts, even the empty object and "odd", though just the first has a readable
  // value.
  EXPECT_EQ(f.open_count, 5);
  EXPECT_EQ(f.open_value, 1500.5);
  // "Won", a missing status and the number 1 are neither won nor lost. The won value is 10 + 2.5 =
  // 12.5.
  EXPECT_EQ(f.won_count, 2);
  EXPECT_EQ(f.won_value, 12.5);
  EXPECT_EQ(f.lost_count, 1);
  const DealFigures none = deal_figures({}, {});
  EXPECT_EQ(none.open_count + none.won_count + none.lost_count, 0);
  EXPECT_EQ(none.open_value + none.won_value, 0);
}

TEST(CrmRecordings, MediaDecodesStrictlyAfterAnyPrefix) {
  const std::string bytes = "\x01\x02voice";
  const std::string b64 = base64_encode(bytes);
  // Seven bytes do not fill whole groups of three, so the text ends in padding. The first bad
  // input below relies on this: it cuts off one "=".
  ASSERT_EQ(b64.back(), '=');
  EXPECT_EQ(media_bytes(b64), bytes);
  EXPECT_EQ(media_bytes("data:audio/mp4;base64," + b64), bytes);
  // Missing padding, a line break inside or at the end, and a leading space are each refused, not
  // skipped over.
  for (const std::string& bad : {b64.substr(0, b64.size() - 1), b64.substr(0, 4) + "\n" + b64.substr(4), " " + b64,
                                b64 + "\n", std::string("not base64!")}) {
    EXPECT_FALSE(media_bytes(bad).has_value()) << bad;
  }
}

TEST(CrmRecordings, PathsStayInTheirOwnersFolder) {
  struct Case {
    const char* owner;
    const char* extension;
    const char* path;  // null: refused
  };
  // The path is business, owner, then name and extension. Leading dots of the extension are
  // dropped, so "..m4a" gives "f.m4a" and "..." leaves "f.". An owner that is "." or "..", or a
  // part holding a slash, backslash or control character, is refused because it could lead out of
  // the folder. A single space is still a valid owner.
  const Case cases[] = {{"c1", ".m4a", "b1/c1/f.m4a"}, {"c1", "webm", "b1/c1/f.webm"}, {"c1", "", "b1/c1/f."},
                        {" ", "m4a", "b1/ /f.m4a"},     {"../b2", "m4a", nullptr},      {"c/1", "m4a", nullptr},
                        {"c\\1", "m4a", nullptr},       {"..", "m4a", nullptr},         {".", "m4a", nullptr},
                        {"c1", "...", "b1/c1/f."},         {"c1", "m4a/x", nullptr},       {"c1", "m\x01", nullptr},
                        {"c1\n", "m4a", nullptr},       {"c1", "..m4a", "b1/c1/f.m4a"}};
  for (const auto& c : cases) {
    const auto p = recording_path("b1", c.owner, "f", c.extension);
    if (c.path) {
      EXPECT_EQ(p, std::optional<std::string>(c.path)) << c.owner << " " << c.extension;
    } else {
      EXPECT_FALSE(p.has_value()) << c.owner << " " << c.extension << " gave " << p.value_or("");
    }
  }
  // One leading slash is allowed. The business must match as a whole folder name, so "b10/x" is
  // not in b1, and "b1/../b2/x" is refused although it starts with the right folder.
  const std::pair<const char*, bool> mine[] = {{"b1/c1/f.m4a", true}, {"/b1/c1/f.m4a", true}, {"b2/c1/f.m4a", false},
                                               {"b1", false},         {"b1/../b2/x", false},   {"b1//x", false},
                                               {"b1/./x", false},     {"b10/x", false},        {"", false}};
  for (const auto& [path, ok] : mine) EXPECT_EQ(recording_of_business(path, "b1"), ok) << path;
}

}  // namespace
}  // namespace pos
