// Catalogue materials, the datasheet values of inverters and panels, and the equipment classes:
// what reads, what is refused with which text, and what the writers give back.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "solar/design/electrical_page.hpp"
#include "solar/records/design_values.hpp"
#include "solar/records/equipment_classes.hpp"
#include "solar/records/equipment_specs.hpp"
#include "solar/records/materials.hpp"
#include "solar/records/quote_results.hpp"
#include "solar/records/request.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar {
namespace {

using test::read_ok;
using test::refusal_of;
using test::solar_json;

// Holds the readers and writers of the solar records to exact results. JSON text goes through
// `solar_json` into a reader; `read_ok` then yields the record, or `refusal_of` the message, which
// is compared word for word, so rewording a refusal breaks a test here. Records are also written
// and read back to show what survives the trip, and where a number that is not finite stops it.
// Two tests send the same text through a copying reader and a taking one and demand the same
// outcome from both. The tests share no state and may run in any order.
constexpr const char* kKindList =
    "one of `panel`, `inverter`, `battery`, `cable`, `protection`, `mounting`, `other`";

TEST(SolarMaterialRecord, ReadsWithDefaultsAndWritesEveryKey) {
  const SolarMaterial m = read_ok(read_solar_material(solar_json(R"({"id": "m1", "kind": "battery", "name": "Pack"})")));
  // Only id, kind and name were given, so everything else compared here is a default. Comparing
  // with a struct built in code ties the reader's defaults to those of `SolarMaterial`; the
  // literal checks below pin the values, because a default changed in both places would still
  // compare equal.
  SolarMaterial expected;
  expected.id = "m1";
  expected.kind = ComponentKind::battery;
  expected.name = "Pack";
  EXPECT_EQ(m, expected);
  EXPECT_EQ(m.unit, "pcs");
  EXPECT_EQ(m.unit_price, 0.0);
  EXPECT_TRUE(m.spec.is_null());
  EXPECT_TRUE(m.is_active);

  // The exact text fixes three habits of the writer: keys come in byte order, an unset optional is
  // written as null instead of being left out, and a whole price keeps its `.0`.
  EXPECT_EQ(write_json_value_text(write_solar_material(m)),
            R"({"brand":null,"business_id":"","created_at":"","datasheet_name":null,"datasheet_path":null,)"
            R"("datasheet_size":null,"datasheet_uploaded_at":null,"id":"m1","is_active":true,"kind":"battery",)"
            R"("model":null,"name":"Pack","product_id":null,"sku":null,"spec":null,"unit":"pcs","unit_price":0.0})");
}

TEST(SolarMaterialRecord, ReadsTheValuesItTakes) {
  // The kind may come as a map with one key and a null value, which reads like the bare string.
  // `Id` and `updated_at` match no field name exactly, so they are passed over whatever they hold.
  // The integer price 12 becomes the float 12.0.
  const SolarMaterial full = read_ok(read_solar_material(solar_json(
      R"({"id": "m", "kind": {"inverter": null}, "name": "Inv", "sku": "", "unit_price": 12, "datasheet_size": 2048,
          "is_active": false, "spec": [1, "a"], "product_id": null, "Id": "ignored", "updated_at": 5})")));
  EXPECT_EQ(full.kind, ComponentKind::inverter);
  EXPECT_EQ(full.sku, std::optional<std::string>(""));  // an empty code is kept, not dropped
  EXPECT_EQ(full.unit_price, 12.0);
  EXPECT_EQ(full.datasheet_size, 2048u);
  EXPECT_FALSE(full.is_active);
  // The datasheet is kept as the JSON it came as, here an array, with no check of its shape at
  // this stage.
  EXPECT_EQ(full.spec, solar_json(R"([1, "a"])"));
  EXPECT_EQ(full.product_id, std::nullopt);
  EXPECT_EQ(write_solar_material(full)["sku"], Json(""));

  const SolarMaterial no_size =
      read_ok(read_solar_material(solar_json(R"({"id": "m", "kind": "cable", "name": "c", "datasheet_size": null})")));
  EXPECT_EQ(no_size.datasheet_size, std::nullopt);

  // The array form reads like the object holding the same keys.
  EXPECT_EQ(read_ok(read_solar_material(solar_json(R"(["m", "b", null, "panel", "P"])"))),
            read_ok(read_solar_material(solar_json(R"({"id": "m", "business_id": "b", "kind": "panel", "name": "P"})"))));

  // Written and read back, a material with a finite price is the same material.
  EXPECT_EQ(read_ok(read_solar_material(write_solar_material(full))), full);
}

TEST(SolarMaterialRecord, Refusals) {
  struct Case {
    const char* text;
    std::string refusal;
  };
  // A `std::string` is needed because two string literals cannot be joined with `+` when the
  // expected text is put together below.
  const std::string kinds = kKindList;
  // In the array form the reported length is the index of the first required field that is absent,
  // not the number of elements given. `["m"]` has one element, but indexes 1 and 2 have defaults,
  // so the refusal comes at index 3, the kind, and says 3. With the kind present it is the name at
  // index 4. Too many elements are reported by their full count, 18 against 17 fields.
  const std::vector<Case> cases = {
      {"{}", "missing field `id`"},
      {R"({"kind": "panel"})", "missing field `id`"},
      {R"({"id": "m"})", "missing field `kind`"},
      {R"({"id": "m", "kind": "panel"})", "missing field `name`"},
      {R"({"id": "m", "kind": "panel", "name": "n", "is_active": null})", "invalid type: null, expected a boolean"},
      {R"({"id": "m", "kind": "panel", "name": "n", "unit_price": "12"})",
       R"(invalid type: string "12", expected f64)"},
      {R"({"id": "m", "kind": "panel", "name": "n", "unit_price": null})", "invalid type: null, expected f64"},
      {R"({"id": "m", "kind": "panel", "name": "n", "datasheet_size": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"id": "m", "kind": "panel", "name": "n", "datasheet_size": 2048.5})",
       "invalid type: floating point `2048.5`, expected u64"},
      {R"({"id": "m", "kind": "panel", "name": "n", "datasheet_size": 1234.0})",
       "invalid type: floating point `1234.0`, expected u64"},
      {R"({"id": "m", "kind": "panel", "name": "n", "unit": null})", "invalid type: null, expected a string"},
      {R"({"id": "m", "kind": "panel", "name": "n", "brand": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"id": "m", "kind": "Inverter", "name": "n"})", "unknown variant `Inverter`, expected " + kinds},
      {R"({"id": "m", "kind": 3, "name": "n"})", "invalid type: integer `3`, expected string or map"},
      {R"({"id": "m", "kind": {}, "name": "n"})", "invalid value: map, expected map with a single key"},
      {R"({"id": "m", "kind": {"inverter": 1}, "name": "n"})", "invalid type: integer `1`, expected unit"},
      {"[]", "invalid length 0, expected struct SolarMaterial with 17 elements"},
      {R"(["m"])", "invalid length 3, expected struct SolarMaterial with 17 elements"},
      {R"(["m", "b", null, "panel"])", "invalid length 4, expected struct SolarMaterial with 17 elements"},
      {R"(["m", "", null, "panel", "n", null, null, "pcs", 0, null, null, null, null, null, null, true, "", 1])",
       "invalid length 18, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct SolarMaterial"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_of(read_solar_material(solar_json(c.text))), c.refusal) << c.text;
}

TEST(SolarMaterialRecord, PriceThatIsNotFiniteIsWrittenAsNullAndRefusedOnReadingBack) {
  SolarMaterial m;
  m.id = "m";
  m.name = "n";
  // JSON has no infinity, so the writer puts null, while the reader wants a number for the price.
  // The round trip therefore holds for finite prices only.
  m.unit_price = std::numeric_limits<double>::infinity();
  const Json written = write_solar_material(m);
  EXPECT_TRUE(written["unit_price"].is_null());
  EXPECT_EQ(refusal_of(read_solar_material(written)), "invalid type: null, expected f64");
}

TEST(SolarMaterialRecord, MaterialListFailsOnItsFirstBadElement) {
  EXPECT_EQ(refusal_of(read_solar_materials(solar_json("null"))), "invalid type: null, expected a sequence");
  EXPECT_TRUE(read_ok(read_solar_materials(solar_json("[]"))).empty());
  // Two good rows come before the one without a name, and the result is still a refusal: the
  // reader gives no partial list. The message does not say which row failed.
  EXPECT_EQ(refusal_of(read_solar_materials(solar_json(
                R"([{"id": "a", "kind": "panel", "name": "A"}, {"id": "b", "kind": "panel", "name": "B"}, {"id": "c", "kind": "panel"}])"))),
            "missing field `name`");
}

// One field of an inverter or panel datasheet, the value it is given, and what it reads as.
// A catalogue taken over from its request must read and refuse exactly as one read by copy: the
// datasheet is lifted out of each row before the row is read, so a fault on either side of the
// datasheet member in key order, rows in the array form and datasheets of every kind are where the
// two could part.
TEST(SolarMaterialRows, TakenOverReadAndRefuseAsCopied) {
  // The cases cover a value that is no list, datasheets that are an object, text, null or absent,
  // the largest u64 as a size, a row in array form, and faults in keys sorting before `spec`
  // (`id`, `is_active`, `kind`) and after it (`unit`, `unit_price`). The row with both `kind` and
  // `unit` wrong shows which of two faults is reported first.
  const char* const cases[] = {
      "[]",
      "null",
      R"({"id":"a","kind":"panel","name":"P"})",
      R"([{"id":"a","kind":"panel","name":"P","spec":{"wp":550,"x":[1,{"y":null}],"z":-0.27}},
          {"id":"b","kind":"cable","name":"C"},
          {"id":"c","kind":"other","name":"T","spec":"text"},
          {"id":"d","kind":"other","name":"N","spec":null,"sku":"","datasheet_size":18446744073709551615},
          ["e","b-1",null,"battery","Array form",null,null,"m",5,{"kwh":5},"Brand"]])",
      R"([{"id":"a","kind":"panel","name":"P","spec":{}},{"id":"b","kind":"nope","name":"Q","spec":{"a":1}}])",
      R"([{"id":"a","kind":3,"name":"P","spec":{"a":1},"unit":5}])",
      R"([{"id":"a","kind":"panel","name":"P","spec":{"a":1},"unit_price":"9"}])",
      R"([{"kind":"panel","name":"P","spec":{"a":1}}])",
      R"([{"id":"a","kind":"panel","name":"P","spec":{"a":1},"is_active":null}])",
      R"([{"id":"a","kind":"panel","name":"P"},5])",
      R"([["a","b",null,"panel"]])",
  };
  for (const char* text : cases) {
    // The text is parsed anew for each reader, since the taking one is handed its own JSON to lift
    // the datasheets from.
    const auto copied = read_solar_materials(solar_json(text));
    const auto taken = take_solar_materials(solar_json(text));
    // A fatal check, so that a case where only one reader succeeds ends the test before `*taken`
    // is dereferenced without a value.
    ASSERT_EQ(refusal_of(taken), refusal_of(copied)) << text;
    if (copied) {
      EXPECT_EQ(*taken, *copied) << text;
    }
  }
  // Agreement between the two readers would not show a datasheet that both had lost, so one is
  // checked against its own text.
  const auto read = take_solar_materials(solar_json(R"([{"id":"a","kind":"panel","name":"P","spec":{"wp":550}}])"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->at(0).spec, solar_json(R"({"wp":550})"));
}

// A request whose catalogue is taken over reports the same first fault as the table reading the
// whole request: a fault before "materials" in key order wins over the rows', the rows' fault wins
// over one after them and over a missing field.
TEST(SolarMaterialRows, RequestTakingItsCatalogueReadsAsTheTable) {
  // A default design that has been through the writer is complete and readable, so a refusal in
  // the cases below comes from the part that was changed.
  const std::string design = dump_json(write_project_design(ProjectDesign{}));
  const std::string rows = R"([{"id":"m","kind":"panel","name":"P","spec":{"wp":550}}])";
  const std::string bad_rows = R"([{"id":"m","kind":"panel","name":5,"spec":{"wp":550}}])";
  // Keys are read in the order design, materials, site. With the bad rows, `"design":5` is
  // reported before the rows' fault, and the rows' fault before `"site":5`. The cases without a
  // design show the last rank: bad rows still win over the missing field, and only good rows let
  // it be reported. The array form and a bare 5 take the paths where there is no `materials` key
  // to lift out.
  const std::string cases[] = {
      "{\"design\":" + design + ",\"materials\":" + rows + "}",
      "{\"design\":" + design + "}",
      "{\"design\":5,\"materials\":" + bad_rows + "}",
      "{\"design\":" + design + ",\"materials\":" + bad_rows + ",\"site\":5}",
      "{\"design\":" + design + ",\"materials\":" + rows + ",\"site\":5}",
      "{\"materials\":" + bad_rows + "}",
      "{\"materials\":" + rows + "}",
      "{\"design\":" + design + ",\"materials\":{}}",
      "[" + design + "," + rows + ",null]",
      "5",
  };
  for (const std::string& text : cases) {
    // Both readers get the same operation name and the same text, so whole messages can be
    // compared.
    const auto copied = read_design_materials_req("solar_electrical_and_sld", solar_json(text));
    // The reader table and the pointer to member tell the general function how to read the request
    // and where the catalogue it took belongs.
    const auto taken = read_request_taking_materials("solar_electrical_and_sld", solar_json(text),
                                                     DesignMaterialsReq::json_reader(), &DesignMaterialsReq::materials);
    ASSERT_EQ(refusal_of(taken), refusal_of(copied)) << text;
    if (copied) {
      EXPECT_EQ(*taken, *copied) << text;
    }
  }
}

TEST(EquipmentSpecs, DatasheetValuesReadLeniently) {
  // Gives back either the refusal or the written record as one string, so a single comparison
  // covers both outcomes.
  const auto inverter = [](const char* text) -> std::string {
    auto r = read_inverter_spec_record(solar_json(text));
    if (!r) return r.error().message;
    return write_json_value_text(write_inverter_spec(*r));
  };
  // Works like `inverter` but picks one key, so that a case states only the field it is about.
  const auto field = [&](const char* text, const char* key) -> std::string {
    auto r = read_inverter_spec_record(solar_json(text));
    if (!r) return r.error().message;
    return write_json_value_text(write_inverter_spec(*r)[key]);
  };
  struct FieldCase {
    const char* text;
    const char* key;
    std::string want;
  };
  // A figure that cannot be read never refuses the record: a plain one falls back to 0.0 and an
  // optional one, such as `kva`, to null, while a real 0 stays 0.0. Text counts as a number only
  // when all of it is one after trimming, so `" 5.5 "` gives 5.5 but `"5 kW"` gives 0.0, and
  // `"inf"` and `"NaN"` are not accepted. Counts drop their fraction, 2.9 to 2, and stop at zero,
  // -2 to 0. `phase` is the strict exception: null or a number there refuses the whole record.
  const std::vector<FieldCase> cases = {
      {R"({"kw": 5})", "kw", "5.0"},
      {R"({"kw": "5"})", "kw", "5.0"},
      {R"({"kw": " 5.5 "})", "kw", "5.5"},
      {R"({"kw": "1e3"})", "kw", "1000.0"},
      {R"({"kw": "5 kW"})", "kw", "0.0"},
      {R"({"kw": "inf"})", "kw", "0.0"},
      {R"({"kw": null})", "kw", "0.0"},
      {R"({"kw": true})", "kw", "0.0"},
      {R"({"Kw": 5})", "kw", "0.0"},
      {R"({"kva": "abc"})", "kva", "null"},
      {R"({"kva": "NaN"})", "kva", "null"},
      {R"({"kva": 0})", "kva", "0.0"},
      {R"({"mppt_count": 2.9})", "mppt_count", "2"},
      {R"({"mppt_count": "3"})", "mppt_count", "3"},
      {R"({"mppt_count": "-2"})", "mppt_count", "0"},
      {R"({"strings_per_mppt": [2]})", "strings_per_mppt", "0"},
      {R"({"phase": "three"})", "phase", R"("three")"},
      {R"({"phase": null})", "phase", "invalid type: null, expected a string"},
      {R"({"phase": 3})", "phase", "invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(field(c.text, c.key), c.want) << c.text;

  // Each field has a default, so an empty array is as good as an empty object, unlike a material,
  // which needs its id.
  EXPECT_EQ(inverter("{}"), inverter("[]"));
  EXPECT_EQ(read_ok(read_inverter_spec_record(solar_json("{}"))), InverterSpec{});
  EXPECT_EQ(refusal_of(read_inverter_spec_record(solar_json("5"))), "invalid type: integer `5`, expected struct InverterSpec");
  // Fifteen elements against 14 fields; the third must be text because it is the phase, and a
  // number there would be refused before the length is looked at.
  EXPECT_EQ(refusal_of(read_inverter_spec_record(solar_json("[0,0,\"\",0,0,0,0,0,0,0,0,0,0,0,0]"))),
            "invalid length 15, expected fewer elements in array");

  const auto panel = [](const char* text) { return read_panel_spec_record(solar_json(text)); };
  // `height_mm` is a second spelling of `thickness_mm`, and `max_series_fuse_a` of
  // `max_series_fuse`. Giving both spellings is refused as a duplicate under the first name,
  // instead of one value silently winning. `max_fuse_a` is no spelling of either and is ignored.
  EXPECT_EQ(read_ok(panel(R"({"height_mm": 35})")).thickness_mm, 35.0);
  EXPECT_EQ(refusal_of(panel(R"({"thickness_mm": 35, "height_mm": 40})")), "duplicate field `thickness_mm`");
  EXPECT_EQ(read_ok(panel(R"({"max_series_fuse_a": "20"})")).max_series_fuse, 20.0);
  EXPECT_EQ(refusal_of(panel(R"({"max_series_fuse": 1, "max_series_fuse_a": 2})")), "duplicate field `max_series_fuse`");
  EXPECT_EQ(read_ok(panel(R"({"max_fuse_a": 20})")), PanelSpec{});
  // The array form may stop early: the first two places are wp and voc, the rest keep their
  // defaults, and text still reads as a number.
  PanelSpec short_array;
  short_array.wp = 550;
  short_array.voc = 49.5;
  EXPECT_EQ(read_ok(panel(R"([550, "49.5"])")), short_array);
  EXPECT_EQ(refusal_of(panel("[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]")), "invalid length 17, expected fewer elements in array");
  EXPECT_EQ(refusal_of(panel("null")), "invalid type: null, expected struct PanelSpec");

  // The summary inputs are strict where the records are lenient: the text `"550"` is refused here
  // but reads as 550 in a panel record.
  EXPECT_EQ(refusal_of(read_panel_summary_input(solar_json(R"({"wp": "550"})"))),
            R"(invalid type: string "550", expected f64)");
  EXPECT_EQ(read_ok(read_panel_summary_input(solar_json(R"({"wp": 550})"))), (PanelSummaryInput{"", 550}));
  EXPECT_EQ(refusal_of(read_inverter_summary_input(solar_json(R"({"model": 5})"))),
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read_ok(read_inverter_summary_input(solar_json(R"(["X"])"))), (InverterSummaryInput{"X", std::nullopt, 0, ""}));
}

TEST(EquipmentSpecs, WrittenInByteOrderAndReadBack) {
  InverterSpec s;
  s.kw = 5;
  s.phase = "three";
  s.mppt_count = 2;
  s.strings_per_mppt = 1;
  s.ac_nominal_a = std::numeric_limits<double>::quiet_NaN();  // not finite: written as null
  EXPECT_EQ(write_json_value_text(write_inverter_spec(s)),
            R"({"ac_max_a":0.0,"ac_nominal_a":null,"idc_per_mppt":0.0,"isc_per_mppt":0.0,"kva":null,"kw":5.0,)"
            R"("max_dc_v":0.0,"max_pv_w":0.0,"mppt_count":2,"mppt_v_max":0.0,"mppt_v_min":0.0,"phase":"three",)"
            R"("startup_v":null,"strings_per_mppt":1})");
  // The NaN has to go before the round trip: it would be written as null and read back as unset,
  // and a NaN does not even equal itself.
  s.ac_nominal_a.reset();
  EXPECT_EQ(read_ok(read_inverter_spec_record(write_inverter_spec(s))), s);

  PanelSpec p;
  p.wp = 550;
  p.thickness_mm = 35;
  p.max_series_fuse = 20;
  const Json written = write_panel_spec(p);
  EXPECT_TRUE(written.contains("thickness_mm"));
  EXPECT_FALSE(written.contains("height_mm"));  // never the second spelling
  // Sixteen keys, one for each field, which is also why 17 array elements are refused above.
  EXPECT_EQ(written.size(), 16u);
  EXPECT_EQ(read_ok(read_panel_spec_record(written)), p);
}

TEST(EquipmentClasses, PanelAndInverterClasses) {
  // The datasheet inside a class reads as leniently as one on its own, so the text `"550"` becomes
  // 550.0 and is written back as a number. The missing technology becomes empty text.
  const auto panels = read_ok(read_panel_class(solar_json(R"([{"key": "mono", "label": "Mono", "spec": {"wp": "550"}}])")));
  ASSERT_TRUE(panels);
  ASSERT_EQ(panels->size(), 1u);
  EXPECT_EQ((*panels)[0].technology, "");
  EXPECT_EQ((*panels)[0].spec.wp, 550.0);
  const Json written = write_panel_class(*panels);
  EXPECT_EQ(written[0]["technology"], Json(""));
  EXPECT_EQ(written[0]["spec"]["wp"], Json(550.0));
  EXPECT_EQ(read_ok(read_panel_class(written)), panels);

  struct Case {
    const char* text;
    std::string refusal;
  };
  // The array form is stricter than the object form: technology may be left out of an object, but
  // `["k", "L"]` is refused at index 2, where technology belongs. Nor can it be skipped, since a
  // datasheet in third place is taken for the technology and refused as a map.
  const std::vector<Case> refusals = {
      {R"([["k", "L", {"wp": 550}]])", "invalid type: map, expected a string"},
      {R"([["k", "L", "mono"]])", "invalid length 3, expected struct PanelClass with 4 elements"},
      {R"([["k", "L"]])", "invalid length 2, expected struct PanelClass with 4 elements"},
      {R"([{"key": "k", "label": "L", "spec": {}}, {"key": "k2", "spec": {}}])", "missing field `label`"},
      {R"([{"key": "k", "label": "L"}])", "missing field `spec`"},
      {R"([{"key": "k", "label": "L", "spec": {"height_mm": 1, "thickness_mm": 2}}])", "duplicate field `thickness_mm`"},
      {R"([5])", "invalid type: integer `5`, expected struct PanelClass"},
      {"{}", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : refusals) EXPECT_EQ(refusal_of(read_panel_class(solar_json(c.text))), c.refusal) << c.text;
  EXPECT_EQ(read_ok(read_panel_class(solar_json(R"([["k", "L", "mono", {"wp": 550}]])"))).value()[0].technology, "mono");
  // Null means that no list was given and reads as an unset optional, which callers can tell from
  // an empty list.
  EXPECT_EQ(read_ok(read_panel_class(solar_json("null"))), std::nullopt);
  const auto empty = read_ok(read_panel_class(solar_json("[]")));
  ASSERT_TRUE(empty);  // an empty list, not no list
  EXPECT_TRUE(empty->empty());

  // `hybrid` may be absent and is then false, but an explicit null is refused.
  EXPECT_EQ(refusal_of(read_inverter_class(solar_json(R"([{"key": "k", "label": "L", "hybrid": null, "spec": {}}])"))),
            "invalid type: null, expected a boolean");
  EXPECT_EQ(refusal_of(read_inverter_class(solar_json(R"([["k", "L", true]])"))),
            "invalid length 3, expected struct InverterClass with 4 elements");
  const auto inverters = read_ok(read_inverter_class(solar_json(R"([{"key": "k", "label": "L", "spec": {"kw": 5}}])")));
  ASSERT_TRUE(inverters);
  EXPECT_FALSE((*inverters)[0].hybrid);
  EXPECT_EQ(write_json_value_text(write_inverter_class(*inverters)[0]["hybrid"]), "false");
  EXPECT_EQ(read_ok(read_inverter_class(write_inverter_class(*inverters))), inverters);
}

TEST(EquipmentClasses, BatteryClasses) {
  // The left-out values are filled in as 0 for the nominal voltage and 16 for the stack limit.
  // Here the array form accepts a missing last element, so four of five are enough.
  const auto read = read_ok(read_battery_class(solar_json(R"([{"key": "lfp", "label": "LFP", "kwh": 5.12}, ["b", "B", 10, 51.2]])")));
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)[0], (BatteryClass{"lfp", "LFP", 5.12, 0, 16}));
  EXPECT_EQ((*read)[1], (BatteryClass{"b", "B", 10, 51.2, 16}));

  struct Case {
    const char* text;
    std::string refusal;
  };
  // Battery figures are read strictly, unlike a datasheet's: for `maxStack`, 2.0 is refused for
  // being a float, although it is whole, and so is the text `"4"`.
  const std::vector<Case> refusals = {
      {R"([{"key": "k", "label": "L", "kwh": 5, "maxStack": 2.0}])", "invalid type: floating point `2.0`, expected usize"},
      {R"([{"key": "k", "label": "L", "kwh": 5, "maxStack": -1}])", "invalid value: integer `-1`, expected usize"},
      {R"([{"key": "k", "label": "L", "kwh": 5, "maxStack": "4"}])", R"(invalid type: string "4", expected usize)"},
      {R"([{"key": "k", "label": "L"}])", "missing field `kwh`"},
      {R"([{"nothing": 1}])", "missing field `key`"},
      {R"([{"key": "k", "label": "L", "kwh": null}])", "invalid type: null, expected f64"},
      {R"([["k", "L"]])", "invalid length 2, expected struct BatteryClass with 5 elements"},
      {R"([["k", "L", 1, 2, 3, 4]])", "invalid length 6, expected fewer elements in array"},
  };
  for (const auto& c : refusals) EXPECT_EQ(refusal_of(read_battery_class(solar_json(c.text))), c.refusal) << c.text;

  // An infinite capacity is written as null, and since `kwh` is required to be a number, the
  // written list cannot be read back.
  const Json written = write_battery_class({BatteryClass{"k", "L", std::numeric_limits<double>::infinity(), 48, 4}});
  EXPECT_EQ(write_json_value_text(written), R"([{"key":"k","kwh":null,"label":"L","maxStack":4,"nominalV":48.0}])");
  EXPECT_EQ(refusal_of(read_battery_class(written)), "invalid type: null, expected f64");
}

}  // namespace
}  // namespace pos::solar
