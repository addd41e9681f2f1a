// The string design result and its pieces, the parts-list blocks, lines and rows, packages and
// quote lines, resolved parts lists and the shared list and map readers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "solar/records/bom_records.hpp"
#include "solar/records/packages.hpp"
#include "solar/records/quote_results.hpp"
#include "solar/records/record_lists.hpp"
#include "solar/records/resolved_rows.hpp"
#include "solar/records/string_design.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar {
namespace {

using test::read_ok;
using test::refusal_of;
using test::solar_json;

// Checks the readers that turn parsed JSON into solar design and parts-list records, and the
// writers that turn some of those records back into JSON. Nearly every test follows one path: a
// literal goes through solar_json, then a reader, and the outcome is unwrapped by read_ok or
// compared as refusal text by refusal_of. Records can arrive as an object with named keys or as an
// array with fixed positions, and the two forms treat left-out values differently. Refusals are
// compared as whole strings, so a change of wording or of check order in a reader shows up here.
// The tests share no mutable state and can run in any order; the struct pairs an input with its
// expected refusal for the table loops.
struct PartsListRefusal {
  // Points at text it does not own, so that text has to outlive every use of the entry. A string
  // literal does, because it lives as long as the program.
  const char* text;
  std::string refusal;
};

// An empty object and an empty array both give the default record, so no field of the design
// result is required in either form. The key leftOver is a second name for panelsLeftOver and
// fills the same field.
TEST(StringDesignResult, ReadsDefaultsAliasAndRefusals) {
  EXPECT_EQ(read_ok(read_design_result(solar_json("{}"))), DesignResult{});
  EXPECT_EQ(read_ok(read_design_result(solar_json("[]"))), DesignResult{});
  EXPECT_FALSE(DesignResult{}.ok);
  EXPECT_EQ(read_ok(read_design_result(solar_json(R"({"leftOver": 3})"))).panels_left_over, 3u);

  // The array form fills fields by position and leaves the rest at their defaults: true goes to
  // ok, 10 to requested, 8 to used and 2 to left over. Comparing whole records also proves that
  // nothing past the fourth field was touched, so reordering the fields breaks this check.
  const DesignResult listed = read_ok(read_design_result(solar_json("[true, 10, 8, 2]")));
  DesignResult expected;
  expected.ok = true;
  expected.panels_requested = 10;
  expected.panels_used = 8;
  expected.panels_left_over = 2;
  EXPECT_EQ(listed, expected);

  // The reader recomputes nothing: an ok result with an error finding stays ok.
  const DesignResult flagged = read_ok(read_design_result(solar_json(
      R"({"ok": true, "dcWatts": 4400, "groups": [{"mppt": 1, "strings": 2, "panelsPerString": 10}],
          "issues": [{"level": "error", "message": "Too many panels"}]})")));
  EXPECT_TRUE(flagged.ok);
  EXPECT_EQ(flagged.dc_watts, 4400.0);
  EXPECT_EQ(flagged.groups, (std::vector<StringGroup>{{1, 2, 10}}));
  EXPECT_EQ(flagged.issues, (std::vector<DesignIssue>{{"error", "Too many panels"}}));

  // A key that is absent takes its default, but an explicit null is refused with the type that was
  // expected. Whole-valued floats such as 14.0 are not accepted as counts. Using both names of the
  // left-over field counts as a duplicate, even when the spellings differ. The long array has 17
  // values against 16 positions, so the last one is one too many.
  const std::vector<PartsListRefusal> cases = {
      {R"({"leftOver": 3, "panelsLeftOver": 4})", "duplicate field `panelsLeftOver`"},
      {R"({"seriesMax": 14.0})", "invalid type: floating point `14.0`, expected usize"},
      {R"({"ok": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"groups": null})", "invalid type: null, expected a sequence"},
      {R"({"vocCold": null})", "invalid type: null, expected f64"},
      {R"({"issues": [{"message": "m"}]})", "missing field `level`"},
      {"[null]", "invalid type: null, expected a boolean"},
      {"[false,0,0,0,0,0,[],0,0,0,0,0,0,0,0,[],1]", "invalid length 17, expected fewer elements in array"},
      {"7", "invalid type: integer `7`, expected struct DesignResult"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_of(read_design_result(solar_json(c.text))), c.refusal) << c.text;
}

TEST(StringDesignPieces, ReadersOfEachPiece) {
  // The two forms differ for the optional design: an object may leave the key out, while an array
  // must still hold a null in that position. One element is therefore a length error, and the same
  // id with a null beside it reads as having no design.
  EXPECT_EQ(refusal_of(read_id_design(solar_json(R"(["p1"])"))), "invalid length 1, expected struct IdDesign with 2 elements");
  EXPECT_EQ(read_ok(read_id_design(solar_json(R"(["p1", null])"))), (IdDesign{"p1", std::nullopt}));
  EXPECT_EQ(read_ok(read_id_design(solar_json(R"({"id": "p1"})"))), (IdDesign{"p1", std::nullopt}));
  const IdDesign designed = read_ok(read_id_design(solar_json(R"({"id": "p", "design": {"panelCount": 12}})")));
  // Stops the test when the design is absent, since the next line dereferences the optional.
  ASSERT_TRUE(designed.design);
  EXPECT_EQ(designed.design->panel_count, 12u);
  // Unlike a stored project, a design of the wrong kind fails the entry.
  EXPECT_EQ(refusal_of(read_id_design(solar_json(R"({"id": "p", "design": 42})"))),
            "invalid type: integer `42`, expected struct ProjectDesign");
  EXPECT_EQ(refusal_of(read_id_design(solar_json("{}"))), "missing field `id`");

  EXPECT_EQ(read_ok(read_design_issue(solar_json(R"({"level": "info", "message": "m"})"))).level, "info");
  // A string group has no defaults on reading: all-zero values are accepted when given, but a
  // missing key is refused. That is the opposite of the design result that contains these groups.
  EXPECT_EQ(refusal_of(read_string_group(solar_json(R"({"mppt": 1, "strings": 2})"))), "missing field `panelsPerString`");
  EXPECT_EQ(read_ok(read_string_group(solar_json(R"({"mppt": 0, "strings": 0, "panelsPerString": 0})"))), StringGroup{});
  EXPECT_EQ(read_ok(read_sld_string_node(solar_json(R"({"ref": "S1", "mppt": 1, "panels": 10, "kwp": 3})"))).kwp, 3.0);
  // A negative integer has the right kind but the wrong range, so it is reported as an invalid
  // value rather than an invalid type. Code that matches on refusal texts must tell the two apart.
  EXPECT_EQ(refusal_of(read_sld_string_node(solar_json(R"({"ref": "S1", "mppt": 1, "panels": -1, "kwp": 3})"))),
            "invalid value: integer `-1`, expected usize");

  // A tracker check is fully defaulted like the design result, so a short array such as a number
  // and a status is complete. It has eleven positions, which is why twelve values are refused.
  EXPECT_EQ(read_ok(read_proposal_tracker_check(solar_json("{}"))), ProposalTrackerCheck{});
  EXPECT_EQ(read_ok(read_proposal_tracker_check(solar_json("[]"))), ProposalTrackerCheck{});
  ProposalTrackerCheck warned;
  warned.mppt = 2;
  warned.status = "warn";
  EXPECT_EQ(read_ok(read_proposal_tracker_check(solar_json(R"([2, "warn"])"))), warned);
  EXPECT_EQ(refusal_of(read_proposal_tracker_check(solar_json(R"([0, "", [], 0, 0, 0, 0, 0, 0, 0, 0, 0])"))),
            "invalid length 12, expected fewer elements in array");
  EXPECT_EQ(refusal_of(read_proposal_tracker_check(solar_json(R"({"strings": null})"))),
            "invalid type: null, expected a sequence");
  // A refusal from a nested element comes up unchanged, naming the inner struct and giving no path
  // or index to the element that failed.
  EXPECT_EQ(refusal_of(read_proposal_tracker_check(solar_json(R"({"strings": [5]})"))),
            "invalid type: integer `5`, expected struct SldStringNode");
  EXPECT_EQ(refusal_of(read_proposal_tracker_check(solar_json(R"({"isc": null})"))), "invalid type: null, expected f64");
}

TEST(RecordListReaders, CountsMapsAndWidths) {
  // Null means no count was given and stays distinct from a count of zero. The JSON number has to
  // be written as an integer: 4.0 is refused just as 2.5 is, although it has no fraction.
  EXPECT_EQ(read_ok(read_optional_count(solar_json("null"))), std::nullopt);
  EXPECT_EQ(read_ok(read_optional_count(solar_json("0"))), std::optional<std::uint64_t>(0));
  EXPECT_EQ(refusal_of(read_optional_count(solar_json("2.5"))), "invalid type: floating point `2.5`, expected usize");
  EXPECT_EQ(refusal_of(read_optional_count(solar_json("4.0"))), "invalid type: floating point `4.0`, expected usize");
  EXPECT_EQ(refusal_of(read_optional_count(solar_json("-3"))), "invalid value: integer `-3`, expected usize");
  EXPECT_EQ(refusal_of(read_count_list(solar_json("[1, 2, -3]"))), "invalid value: integer `-3`, expected usize");

  // Numeric text is not converted, so "12" is refused, while the integer 12 widens to 12.0. An
  // empty array is not taken as an empty map either.
  EXPECT_EQ(refusal_of(read_number_map(solar_json(R"({"a": "12"})"))), R"(invalid type: string "12", expected f64)");
  EXPECT_EQ(read_ok(read_number_map(solar_json(R"({"b": 12, "a": 1.5})"))), (std::map<std::string, double>{{"a", 1.5}, {"b", 12.0}}));
  EXPECT_EQ(refusal_of(read_number_map(solar_json("[]"))), "invalid type: sequence, expected a map");
  EXPECT_EQ(refusal_of(read_text_map(solar_json(R"({"a": 1})"))), "invalid type: integer `1`, expected a string");
  // The values of this map are kept as parsed JSON, so nested objects and arrays come through with
  // their structure intact.
  EXPECT_EQ(read_ok(read_json_value_map(solar_json(R"({"k": {"x": [1, 2]}})"))).at("k"), solar_json(R"({"x": [1, 2]})"));

  // Widths narrow to the nearest single-precision value; beyond its range they become infinite.
  const auto widths = read_ok(read_single_precision_list(solar_json("[0.1, 3, 1e39, -1e39]")));
  ASSERT_EQ(widths.size(), 4u);
  // Compared with the float literal on purpose: 0.1 as a double is a different value from 0.1f, so
  // the check fails if the reader keeps double precision.
  EXPECT_EQ(widths[0], 0.1f);
  EXPECT_EQ(widths[1], 3.0f);
  // 1e39 lies above the largest finite float, about 3.4e38. It is not refused, so code that uses
  // these lists can meet infinities of either sign even though JSON itself cannot spell one.
  EXPECT_TRUE(std::isinf(widths[2]) && widths[2] > 0);
  EXPECT_TRUE(std::isinf(widths[3]) && widths[3] < 0);
  EXPECT_EQ(refusal_of(read_single_precision_list(solar_json(R"([1, "2"])"))), R"(invalid type: string "2", expected f32)");
  EXPECT_EQ(refusal_of(read_bill_readings(solar_json("{}"))), "invalid type: map, expected a sequence");
}

// One complete block in object form, without the optional materialId. It is a bare object, so a
// test has to wrap it in brackets before handing it to the list reader.
constexpr const char* kBlock =
    R"({"panels": [{"name": "P", "wp": 550, "strings": [10, 10]}], "inverter": {"name": "X", "kw": 5, "phase": "single"},
        "design": {"ok": true}, "bos": [{"id": "dc-isolator", "kind": "protection", "title": "DC isolator",
        "requirement": "1000 V", "needs": {"strings": 2}, "quantity": 1, "unit": "pcs", "basis": "One per inverter"}]})";

TEST(BillOfMaterialsInput, BlocksPanelsInvertersAndLines) {
  // The first operand is made a std::string because two character pointers cannot be joined with a
  // plus sign.
  const auto blocks = read_ok(read_bom_block_list(solar_json(std::string("[") + kBlock + "]")));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].panels[0].strings, (std::vector<std::uint64_t>{10, 10}));
  EXPECT_EQ(blocks[0].panels[0].material_id, std::nullopt);
  EXPECT_EQ(blocks[0].inverter.kw, 5.0);
  EXPECT_TRUE(blocks[0].design.ok);
  // The needs of a line are open-ended: each value stays a JSON value, so the comparison is with
  // Json(2) and not with a plain integer.
  EXPECT_EQ(blocks[0].bos[0].needs.at("strings"), Json(2));
  // In the array form the material id sits third, before the strings, and needs a null when there
  // is none.
  EXPECT_EQ(read_ok(read_bom_panel(solar_json(R"(["P", 550, null, [10, 10]])"))).strings.size(), 2u);
  EXPECT_TRUE(read_ok(read_bom_block(solar_json(R"({"panels": [], "inverter": ["X", 5, "p", null], "design": [], "bos": []})"))).bos.empty());

  const std::string kinds = "one of `panel`, `inverter`, `battery`, `cable`, `protection`, `mounting`, `other`";
  // Each entry stops at its first problem. In the fourth one the panel array omits the material
  // id, so [10, 10] lands in the third position, where text is expected, and the message speaks of
  // a sequence instead of a wrong length. The inverter with three values fails on length, because
  // its optional last value still needs a place.
  const std::vector<PartsListRefusal> cases = {
      {"{}", "invalid type: map, expected a sequence"},
      {R"(["b"])", R"(invalid type: string "b", expected struct BomBlock)"},
      {R"([{"panels": []}])", "missing field `inverter`"},
      {R"([{"panels": [["P", 550, [10, 10]]], "inverter": ["X", 5, "p", null], "design": {}, "bos": []}])",
       "invalid type: sequence, expected a string"},
      {R"([{"panels": [{"name": "P", "wp": 550, "materialId": 7, "strings": []}], "inverter": ["X", 5, "p", null], "design": {}, "bos": []}])",
       "invalid type: integer `7`, expected a string"},
      {R"([{"panels": [{"name": "P", "wp": 550, "strings": [10, 10.0]}], "inverter": ["X", 5, "p", null], "design": {}, "bos": []}])",
       "invalid type: floating point `10.0`, expected usize"},
      {R"([{"panels": [], "inverter": ["X", 5, "p"], "design": {}, "bos": []}])",
       "invalid length 3, expected struct BomBlockInverter with 4 elements"},
      {R"([{"panels": [], "inverter": ["X", 5, "p", null], "design": {"seriesMax": 1.5}, "bos": []}])",
       "invalid type: floating point `1.5`, expected usize"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_of(read_bom_block_list(solar_json(c.text))), c.refusal) << c.text;

  // Left open on purpose: it has neither the needs key nor the closing brace, so that the helper
  // further down can append fields and finish the object.
  const std::string line = R"({"id": "x", "kind": "cable", "title": "t", "requirement": "r", "quantity": 1, "unit": "m", "basis": "b")";
  const std::vector<PartsListRefusal> lines = {
      {R"([{"id": "x", "kind": "cable", "title": "t", "requirement": "r", "needs": {}, "quantity": 1, "unit": "m"}])",
       "missing field `basis`"},
      {("[" + line + R"(, "needs": {}, "kind": "Panel"}])").c_str(), "unknown variant `Panel`, expected " + kinds},
  };
  (void)lines;  // texts built above must outlive the table: check them one by one instead
  EXPECT_EQ(refusal_of(read_bos_line_list(solar_json(
                R"([{"id": "x", "kind": "cable", "title": "t", "requirement": "r", "needs": {}, "quantity": 1, "unit": "m"}])"))),
            "missing field `basis`");
  // Completes the line with extra fields and reads it. A key that is already in the line may be
  // given again, and the later value wins: with kind cable first and Panel appended, the reader
  // sees Panel. The capital letter alone makes it unknown, as variant names are matched exactly.
  const auto with = [&](const std::string& extra) { return read_bos_line(solar_json(line + ", " + extra + "}")); };
  EXPECT_EQ(refusal_of(with(R"("needs": {}, "kind": "Panel")")), "unknown variant `Panel`, expected " + kinds);
  EXPECT_EQ(refusal_of(with(R"("needs": [])")), "invalid type: sequence, expected a map");
  EXPECT_EQ(refusal_of(with(R"("needs": {}, "quantity": -1)")), "invalid value: integer `-1`, expected usize");
  EXPECT_TRUE(read_ok(with(R"("needs": {})")).needs.empty());
}

TEST(BillOfMaterialsBattery, OptionalBankOfFourValues) {
  // Null stands for a system without a battery and gives an empty optional. An empty object is not
  // the same thing: it is read as a battery and refused for its missing name.
  EXPECT_EQ(read_ok(read_bom_battery(solar_json("null"))), std::nullopt);
  EXPECT_EQ(read_ok(read_bom_battery(solar_json(R"({"name": "B", "kwh": 5, "count": 2})"))),
            std::optional<BomBattery>(BomBattery{"B", 5, 2, std::nullopt}));
  // The material id may be left out of the object form but not the array form, so three values are
  // refused against four positions, and a fifth value is refused as surplus.
  const std::vector<PartsListRefusal> cases = {
      {R"({"name": "B", "kwh": 5})", "missing field `count`"},
      {R"({"name": "B", "kwh": 5, "count": 2.5})", "invalid type: floating point `2.5`, expected usize"},
      {R"({"name": "B", "kwh": 5, "count": -1})", "invalid value: integer `-1`, expected usize"},
      {"{}", "missing field `name`"},
      {R"(["B", 5, 2])", "invalid length 3, expected struct BomBattery with 4 elements"},
      {R"(["B", 5, 2, null, 1])", "invalid length 5, expected fewer elements in array"},
      {R"("B")", R"(invalid type: string "B", expected struct BomBattery)"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_of(read_bom_battery(solar_json(c.text))), c.refusal) << c.text;
  EXPECT_EQ(read_ok(read_bom_battery(solar_json(R"(["B", 5, 2, "m1"])"))).value().material_id, "m1");
}

TEST(BillOfMaterialsRows, ReadAndWritten) {
  const std::string base = R"("id": "r", "kind": "cable", "item": "DC cable", "spec": "6 mm2", "qty": 2, "unit": "m", "basis": "b")";
  // Adds fields after a complete base row. Repeating a base key such as qty or kind replaces its
  // value, which lets a single helper cover both additional and altered fields.
  const auto row = [&](const std::string& extra) { return read_bom_row(solar_json("{" + base + extra + "}")); };
  const BomRow plain = read_ok(row(""));
  EXPECT_EQ(plain.components, std::nullopt);
  EXPECT_EQ(plain.needs, std::nullopt);
  // Optional fields that hold nothing are written as explicit nulls rather than dropped, so the
  // key set stays the same for each row. The keys come out in alphabetical order, not in the order
  // in which they were read.
  EXPECT_EQ(write_json_value_text(write_bom_row(plain)),
            R"({"basis":"b","components":null,"id":"r","item":"DC cable","kind":"cable","needs":null,"qty":2,)"
            R"("spec":"6 mm2","suggestedMaterialId":null,"supersedes":null,"unit":"m"})");

  // A kind may also be written as an object with the variant name as its one key and null as its
  // value, in addition to plain text.
  EXPECT_EQ(read_ok(row(R"(, "kind": {"cable": null})")).kind, ComponentKind::cable);
  EXPECT_EQ(read_ok(row(R"(, "needs": {})")).needs, std::optional<BomNeeds>(BomNeeds{}));
  const BomRow empty_parts = read_ok(row(R"(, "components": [])"));
  // An empty list of components and no list at all are different states. The first is written as
  // an empty array and the second as null, so merging them would break reading back.
  EXPECT_EQ(write_bom_row(empty_parts)["components"], Json::array());

  const BomRow box = read_ok(row(R"(, "needs": {"kw": 5, "phase": "single", "x": {"y": [1]}},
      "components": [{"id": "c", "kind": "protection", "item": "SPD", "spec": "Type 2", "qty": 1, "unit": "pcs"}])"));
  EXPECT_EQ(write_bom_row(box)["needs"], solar_json(R"({"kw": 5, "phase": "single", "x": {"y": [1]}})"));
  // A component has a smaller key set than a row: basis, needs, suggestedMaterialId and nested
  // components do not appear in it.
  EXPECT_EQ(write_json_value_text(write_bom_rows({box})[0]["components"]),
            R"([{"id":"c","item":"SPD","kind":"protection","qty":1,"spec":"Type 2","supersedes":null,"unit":"pcs"}])");
  // Reading back what was written must give an equal row, including the nested needs and the
  // components. A field added to only one of the reader and the writer would be lost here.
  EXPECT_EQ(read_ok(read_bom_row(write_bom_row(box))), box);

  const std::string kinds = "one of `panel`, `inverter`, `battery`, `cable`, `protection`, `mounting`, `other`";
  EXPECT_EQ(refusal_of(row(R"(, "needs": [])")), "invalid type: sequence, expected a map");
  EXPECT_EQ(refusal_of(row(R"(, "components": {})")), "invalid type: map, expected a sequence");
  EXPECT_EQ(refusal_of(row(R"(, "components": [{"id": "c", "kind": "other", "item": "i", "spec": "s", "qty": 1}])")),
            "missing field `unit`");
  EXPECT_EQ(refusal_of(row(R"(, "components": [{"id": "c", "kind": "other", "item": "i", "spec": "s", "qty": 1, "unit": "u", "supersedes": 5}])")),
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(refusal_of(row(R"(, "qty": 2.5)")), "invalid type: floating point `2.5`, expected usize");
  EXPECT_EQ(refusal_of(row(R"(, "qty": "2")")), R"(invalid type: string "2", expected usize)");
  EXPECT_EQ(refusal_of(row(R"(, "kind": "box")")), "unknown variant `box`, expected " + kinds);
  EXPECT_EQ(refusal_of(read_bom_row(solar_json(R"({"id": "r", "kind": "cable", "item": "i", "spec": "s", "qty": 1})"))),
            "missing field `unit`");
  // The array form of a row needs all eleven positions, even when the trailing ones are null. The
  // object form needs only the seven named in the base text above, as the first row of this test
  // shows.
  EXPECT_EQ(refusal_of(read_bom_row(solar_json(R"(["r", "cable", "i", "s", 1, "u", "b", null, null, null])"))),
            "invalid length 10, expected struct BomRow with 11 elements");
  EXPECT_EQ(read_ok(read_bom_row(solar_json(R"(["r", "cable", "i", "s", 1, "u", "b", null, null, null, null])"))).basis, "b");
  EXPECT_EQ(refusal_of(read_bom_component(solar_json(R"(["c", "other", "i", "s", 1, "u", null, 1])"))),
            "invalid length 8, expected fewer elements in array");
}

TEST(SystemPackages, ReadAndWrittenAsCompactText) {
  // The keys are deliberately out of order, since objects are read by name. Leaving out sku gives
  // no value and leaving out components gives an empty list, so neither is required.
  const SystemPackage p = read_ok(read_system_package(solar_json(
      R"({"price": 90000, "label": "5 kW single-phase", "kw": 5, "parentName": "Home kit", "parentId": "p1", "variantId": "v1"})")));
  EXPECT_EQ(p.sku, std::nullopt);
  EXPECT_TRUE(p.components.empty());
  EXPECT_EQ(p.kw, 5.0);
  std::string out;
  write_system_package_json(p, out);
  // Packages are written straight to text in a fixed field order that starts with variantId,
  // unlike the sorted keys of the rows. Whole doubles keep a decimal part, so 5 is written as 5.0
  // and 90000 as 90000.0.
  EXPECT_EQ(out, R"({"variantId":"v1","parentId":"p1","parentName":"Home kit","label":"5 kW single-phase","kw":5.0,)"
                 R"("sku":null,"price":90000.0,"components":[]})");

  // Array and object forms can be mixed inside one record: the package is an array, its first
  // component is an array and its second is an object with the keys reversed.
  SystemPackage priced = read_ok(read_system_package(solar_json(
      R"(["v", "p", "n", "l", 3.5, "SKU-1", 1, [["prod", 2], {"quantity": 2.5, "productId": "q"}]])")));
  EXPECT_EQ(priced.components, (std::vector<PackageComponent>{{"prod", 2.0}, {"q", 2.5}}));
  // JSON has no way to write infinity, so a price that is not finite comes out as null instead of
  // making the text invalid.
  priced.price = std::numeric_limits<double>::infinity();
  // Emptied before reuse so that the comparison sees the second package alone.
  out.clear();
  write_system_package_json(priced, out);
  EXPECT_EQ(out, R"({"variantId":"v","parentId":"p","parentName":"n","label":"l","kw":3.5,"sku":"SKU-1","price":null,)"
                 R"("components":[{"productId":"prod","quantity":2.0},{"productId":"q","quantity":2.5}]})");

  // The components come last and have a default, so seven values are enough. The positions before
  // them must be filled up to the price.
  EXPECT_TRUE(read_ok(read_system_package(solar_json(R"(["v", "p", "n", "l", 5, null, 1])"))).components.empty());
  // The length in a refusal is the index of the first required position left empty, not always the
  // number of values given. With five values the sku at index 5 falls back to none and the price
  // at index 6 is what is missing, so the message says 6, the same as with six values. With two
  // values the parent name at index 2 is missing, so it says 2.
  const std::vector<PartsListRefusal> cases = {
      {R"(["v", "p", "n", "l", 5, null])", "invalid length 6, expected struct SystemPackage with 8 elements"},
      {R"(["v", "p", "n", "l", 5])", "invalid length 6, expected struct SystemPackage with 8 elements"},
      {R"(["v", "p"])", "invalid length 2, expected struct SystemPackage with 8 elements"},
      {R"(["v", "p", "n", "l", 5, null, 1, [], 0])", "invalid length 9, expected fewer elements in array"},
      {R"({"variantId": "v", "parentId": "p", "parentName": "n", "kw": 5})", "missing field `label`"},
      {R"({"variantId": "v", "parentId": "p", "parentName": "n", "label": "l", "kw": 5, "price": 1, "components": null})",
       "invalid type: null, expected a sequence"},
      {R"({"variantId": "v", "parentId": "p", "parentName": "n", "label": "l", "kw": "5", "price": 1})",
       R"(invalid type: string "5", expected f64)"},
      {R"(["v", "p", "n", "l", 5, null, 1, [["prod"]]])", "invalid length 1, expected struct PackageComponent with 2 elements"},
      {R"(["v", "p", "n", "l", 5, null, 1, [{"productId": "x"}]])", "missing field `quantity`"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_of(read_system_package(solar_json(c.text))), c.refusal) << c.text;
  EXPECT_EQ(refusal_of(read_system_package_list(solar_json("{}"))), "invalid type: map, expected a sequence");
  EXPECT_EQ(refusal_of(read_system_package_list(solar_json(R"([["v", "p", "n", "l", 5, null, 1], 3])"))),
            "invalid type: integer `3`, expected struct SystemPackage");
}

TEST(QuoteLines, EveryFieldDefaulted) {
  EXPECT_EQ(read_ok(read_quote_line_in(solar_json("{}"))), QuoteLineIn{});
  EXPECT_EQ(read_ok(read_quote_line_in(solar_json("[]"))), QuoteLineIn{});
  // The positions are an optional first value, the name, the price and the quantity. Trailing ones
  // may be left out and become zero, but a null for the name is refused because only the first
  // value is optional.
  EXPECT_EQ(read_ok(read_quote_line_in(solar_json(R"([null, "Panels"])"))), (QuoteLineIn{std::nullopt, "Panels", 0, 0}));
  EXPECT_EQ(read_ok(read_quote_line_in(solar_json(R"({"name": "n", "qty": 3})"))), (QuoteLineIn{std::nullopt, "n", 0, 3.0}));
  const std::vector<PartsListRefusal> cases = {
      {R"([null, "n", 1, 2, 3])", "invalid length 5, expected fewer elements in array"},
      {R"({"name": null})", "invalid type: null, expected a string"},
      {R"({"price": "12"})", R"(invalid type: string "12", expected f64)"},
      {R"("line")", R"(invalid type: string "line", expected struct QuoteLineIn)"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_of(read_quote_line_in(solar_json(c.text))), c.refusal) << c.text;
  EXPECT_EQ(refusal_of(read_quote_line_in_list(solar_json("{}"))), "invalid type: map, expected a sequence");
}

TEST(ResolvedPartsList, ReadWrittenAndReadBack) {
  // Despite its singular name, the reader takes a whole list and returns an optional vector, so
  // the presence of the list is asserted before its size and its first entry.
  const auto rows = read_ok(read_resolved_row(solar_json(
      R"([{"row": {"id": "r", "kind": "panel", "item": "Solar panel", "spec": "P · 550 W", "qty": 20, "unit": "pcs", "basis": "b"}}])")));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  const ResolvedRow& only = (*rows)[0];
  EXPECT_EQ(only.material, std::nullopt);
  EXPECT_EQ(only.blocker, std::nullopt);
  EXPECT_EQ(only.components, std::nullopt);
  const Json written = write_resolved_rows(*rows);
  EXPECT_TRUE(written[0]["material"].is_null());
  EXPECT_TRUE(written[0]["productId"].is_null());
  EXPECT_TRUE(written[0]["blocker"].is_null());
  EXPECT_TRUE(written[0]["components"].is_null());
  // The nulls written for absent fields must read back as absent, so the whole optional vector
  // compares equal to the one first read.
  EXPECT_EQ(read_ok(read_resolved_row(written)), rows);

  // A resolved row with its material, a blocked part and both in the array form.
  const auto full = read_ok(read_resolved_row(solar_json(
      R"([[["r", "protection", "Box", "s", 1, "pcs", "b", null, "dc-isolator", [], null],
           {"id": "m", "kind": "protection", "name": "Box", "product_id": "prod"}, "prod", null,
           [[["c", "protection", "SPD", "t2", 1, "pcs", null], null, null, "unmatched"]]]])")));
  ASSERT_TRUE(full);
  const ResolvedRow& r = (*full)[0];
  ASSERT_TRUE(r.material);
  EXPECT_EQ(r.material->product_id, "prod");
  ASSERT_TRUE(r.components);
  EXPECT_EQ((*r.components)[0].blocker, "unmatched");
  EXPECT_EQ(read_ok(read_resolved_row(write_resolved_rows(*full))), full);

  // Positions decide which field is blamed: a 7 in the fourth place is a bad blocker and a 7 in
  // the third a bad product id, though both give the same text. In the entry with a single nested
  // component, the extra pair of brackets makes an array holding just the component, hence length
  // 1 of 4.
  const std::vector<PartsListRefusal> cases = {
      {"{}", "invalid type: map, expected a sequence"},
      {R"([{"material": null}])", "missing field `row`"},
      {R"([[["r", "other", "i", "s", 1, "u", "b", null, null, null, null], null, null, null]])", "invalid length 4, expected struct ResolvedRow with 5 elements"},
      {R"([[["r", "other", "i", "s", 1, "u", "b", null, null, null, null], null, null, 7, null]])",
       "invalid type: integer `7`, expected a string"},
      {R"([[["r", "other", "i", "s", 1, "u", "b", null, null, null, null], null, 7, null, null]])",
       "invalid type: integer `7`, expected a string"},
      {R"([[["r", "other", "i", "s", 1, "u", "b", null, null, null, null], null, null, null, {}]])",
       "invalid type: map, expected a sequence"},
      {R"([[["r", "other", "i", "s", 1, "u", "b", null, null, null, null], null, null, null, [{"material": null}]]])",
       "missing field `component`"},
      {R"([[["r", "other", "i", "s", 1, "u", "b", null, null, null, null], null, null, null, [[["c", "other", "i", "s", 1, "u", null]]]]])",
       "invalid length 1, expected struct ResolvedComponent with 4 elements"},
      {R"([[["r", "other", "i", "s", 1, "u", "b", null, null, null, null], {"id": "m"}, null, null, null]])",
       "missing field `kind`"},
      {R"([7])", "invalid type: integer `7`, expected struct ResolvedRow"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_of(read_resolved_row(solar_json(c.text))), c.refusal) << c.text;
  // Null is a valid answer meaning no list, for rows and for components alike, and differs from
  // the empty object refused in the table above.
  EXPECT_EQ(read_ok(read_resolved_row(solar_json("null"))), std::nullopt);
  EXPECT_EQ(read_ok(read_resolved_component(solar_json("null"))), std::nullopt);
}

}  // namespace
}  // namespace pos::solar
