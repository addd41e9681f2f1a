// The stored project: its strict keys and documents, its tolerant site and design, the design's
// lenient keys and the small member readers, and the site written back.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_doc.hpp"
#include "core/json/record_write.hpp"
#include "solar/records/member_readers.hpp"
#include "solar/records/project_design.hpp"
#include "solar/records/project_documents.hpp"
#include "solar/records/project_site.hpp"
#include "solar/records/solar_project.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar {
namespace {

using test::read_ok;
using test::refusal_of;
using test::solar_json;

// Covers what a project may leave out, in object form and in array form, and how its design gives
// way where the project's own keys would refuse.
TEST(SolarProjectRecord, ReadsWithDefaults) {
  const SolarProject p = read_ok(read_solar_project(solar_json(R"({"id": "p", "name": "Villa", "updated_at": "x"})")));
  // Built by hand with id and name alone, so equality proves that the other members kept their
  // defaults and that `updated_at` changed nothing.
  SolarProject expected;
  expected.id = "p";
  expected.name = "Villa";
  EXPECT_EQ(p, expected);

  // A design of the wrong kind, and null, give the empty design; the project still reads.
  for (const char* design : {"42", "null", R"("text")", "true"}) {
    // `notes` accepts null as absent. It stands beside each bad design to show that the rest of
    // the project is still read normally.
    const auto r = read_solar_project(solar_json(std::string(R"({"id": "p", "name": "n", "notes": null, "design": )") + design + "}"));
    ASSERT_TRUE(r) << design << ": " << r.error().message;
    EXPECT_EQ(r->design, ProjectDesign{}) << design;
    EXPECT_EQ(r->notes, std::nullopt);
  }

  // The array form: id at position 0 and name at 3; the others may be left off.
  const SolarProject listed = read_ok(read_solar_project(solar_json(R"(["p", "b", null, "Villa"])")));
  EXPECT_EQ(listed.business_id, "b");
  EXPECT_EQ(listed.reference, std::nullopt);
  EXPECT_EQ(listed.name, "Villa");
  // All fourteen places are filled. Site, design and drawings stand ninth to eleventh, created_at
  // thirteenth and the documents last.
  const SolarProject drawn = read_ok(read_solar_project(solar_json(
      R"(["p", "", "R-1", "Villa", "", "", null, null, {"lat": 4}, {"panelCount": 3}, {"a": 1}, null, "t", []])")));
  EXPECT_EQ(drawn.site.lat, 4.0);
  EXPECT_EQ(drawn.design.panel_count, 3u);
  // The drawings are kept as plain JSON, with no reading of their content.
  EXPECT_EQ(drawn.drawings, solar_json(R"({"a": 1})"));
  EXPECT_EQ(drawn.created_at, "t");
}

TEST(SolarProjectRecord, Refusals) {
  struct Case {
    const char* text;
    std::string refusal;
  };
  // Members are checked in record order, so an id of 7 is reported and the bad name is not. In
  // array form, `["p"]` is reported as length 3: the second and third places may be missing, and
  // the name at index 3 is the first that may not. Documents are strict, unlike the site and
  // design, so one bad row refuses the project. A fifteenth value is one too many.
  const std::vector<Case> cases = {
      {"{}", "missing field `id`"},
      {R"({"id": "p"})", "missing field `name`"},
      {R"({"id": 7, "name": 5})", "invalid type: integer `7`, expected a string"},
      {R"({"id": "p", "name": "n", "status": null})", "invalid type: null, expected a string"},
      {R"({"id": "p", "name": "n", "business_id": null})", "invalid type: null, expected a string"},
      {R"({"id": "p", "name": "n", "reference": 12})", "invalid type: integer `12`, expected a string"},
      {R"({"id": "p", "name": "n", "documents": null})", "invalid type: null, expected a sequence"},
      {R"({"id": "p", "name": "n", "documents": {}})", "invalid type: map, expected a sequence"},
      {R"({"id": "p", "name": "n", "documents": [{"id": "d", "project_id": "p", "source_type": "quote"}]})",
       "missing field `source_id`"},
      {R"(["p"])", "invalid length 3, expected struct SolarProject with 14 elements"},
      {"[]", "invalid length 0, expected struct SolarProject with 14 elements"},
      {R"(["p", "", null, "n", "", "", null, null, null, null, null, null, "", [], 0])",
       "invalid length 15, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct SolarProject"},
      {R"("p")", R"(invalid type: string "p", expected struct SolarProject)"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_of(read_solar_project(solar_json(c.text))), c.refusal) << c.text;
}

// The project and the bill reading keep the last of a key the text repeats; the second spelling of a key is a
// duplicate field all the same.
TEST(SolarProjectRecord, KeyGivenTwiceInTextKeepsTheLast) {
  // Repeats stand at three depths: the project's id, the design's panel count and the panels of a
  // string inside the system. The last value must win at each of them.
  const auto doc = parse_json_doc(R"({"id": "first", "name": "n", "id": "second",
      "design": {"panelCount": 1, "panelCount": 2, "system": {"strings": [{"id": "s", "panels": 3, "panels": 4}]}}})");
  ASSERT_TRUE(doc);
  // The parsed value is read together with the parser's record of repeated keys, which a direct
  // solar_json read does not supply.
  const auto p = SolarProject::json_reader().read(doc->value, doc->repeated);
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->id, "second");
  EXPECT_EQ(p->design.panel_count, 2u);
  ASSERT_TRUE(p->design.system);
  ASSERT_EQ(p->design.system->strings.size(), 1u);
  // The text's `panels` key fills panels_in_series, here the second value, 4.
  EXPECT_EQ(p->design.system->strings[0].panels_in_series, 4u);

  // `category` given twice is accepted and the reading goes on. `hotWater` and `waterHeater` are
  // two spellings of one member, so having both is refused, whatever their values.
  const auto home = parse_json_doc(R"({"units": 1, "days": 30, "category": "D", "category": "B",
      "home": {"hotWater": true, "waterHeater": false}})");
  ASSERT_TRUE(home);
  EXPECT_EQ(refusal_of(BillReading::json_reader().read(home->value, home->repeated)), "duplicate field `waterHeater`");
}

TEST(SolarProjectDocuments, ReadsRowsAndRefusesBadOnes) {
  // Rows may be objects or arrays within one list. The first carries a `business_id`, which has no
  // place in the record and is skipped; created_at may be left off and is then empty.
  const auto docs = read_ok(read_solar_project_documents(solar_json(R"([
      {"id": "d1", "project_id": "p", "source_type": "quote", "source_id": "q1", "business_id": "b", "created_at": "t"},
      {"id": "d2", "project_id": "p", "source_type": "invoice", "source_id": "i1"},
      ["d3", "p", "installment_plan", "ip1"],
      ["d4", "p", "quote", "q1", "t4"]])")));
  const std::vector<SolarProjectDocument> expected = {
      {"d1", "p", "quote", "q1", "t"},
      {"d2", "p", "invoice", "i1", ""},
      {"d3", "p", "installment_plan", "ip1", ""},
      {"d4", "p", "quote", "q1", "t4"},  // the same document again: kept, nothing is deduplicated
  };
  EXPECT_EQ(docs, expected);
  // An empty list is a valid answer and no refusal.
  EXPECT_EQ(read_ok(read_solar_project_documents(solar_json("[]"))), std::vector<SolarProjectDocument>{});

  struct Case {
    const char* text;
    std::string refusal;
  };
  // Four members are required, and null does not stand in for one. A row as an array needs four
  // values and may have five, so 3 and 6 are both refused. The last case shows that a good first
  // row does not save the list: one bad row refuses all of it.
  const std::vector<Case> cases = {
      {R"([{"id": "d", "project_id": "p", "source_type": "quote"}])", "missing field `source_id`"},
      {R"([{"id": "d", "source_type": "quote"}])", "missing field `project_id`"},
      {R"([{"id": "d", "project_id": "p", "source_type": "quote", "source_id": null}])",
       "invalid type: null, expected a string"},
      {R"([{"id": "d", "project_id": "p", "source_type": "quote", "source_id": 9}])",
       "invalid type: integer `9`, expected a string"},
      {R"([["d", "p", "quote"]])", "invalid length 3, expected struct SolarProjectDocument with 5 elements"},
      {R"([["d", "p", "quote", "q", "t", "x"]])", "invalid length 6, expected fewer elements in array"},
      {"[5]", "invalid type: integer `5`, expected struct SolarProjectDocument"},
      {R"({"d1": {}})", "invalid type: map, expected a sequence"},
      {R"([["d1", "p", "quote", "q1"], {"id": "d2"}])", "missing field `project_id`"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_of(read_solar_project_documents(solar_json(c.text))), c.refusal) << c.text;
}

// The site reader answers with a site for any JSON value, so there is no refusal to check:
// unusable input simply equals the empty site.
TEST(SolarProjectSite, ReadsTolerantly) {
  ProjectSite lat_lng;
  lat_lng.lat = 4.0;
  lat_lng.lng = 73.5;
  ProjectSite zoomed;
  zoomed.zoom = 16.5;
  ProjectSite listed;
  listed.address = "H. Orchid";
  listed.min_ambient_c = 20.0;
  // An empty address is a given value and must stay different from an absent one.
  ProjectSite empty_text;
  empty_text.address = "";
  struct Case {
    const char* text;
    ProjectSite site;
  };
  // Whole numbers are accepted as coordinates, but the text "4.17" is not converted, and it takes
  // the valid address beside it down as well. Keys match by exact case, so `Address` is merely
  // unknown. In array form the fifth place is `minAmbientC`. The list of fourteen nulls is one
  // longer than the site's thirteen members and comes out empty too.
  const std::vector<Case> cases = {
      {"{}", {}},
      {"null", {}},
      {R"({"lat": 4, "lng": 73.5})", lat_lng},
      {R"({"zoom": 16.5})", zoomed},
      {R"({"address": "", "tariff": null})", empty_text},
      {R"({"address": null, "tariff": null})", {}},
      // One bad member costs the whole site.
      {R"({"address": "x", "lat": "4.17"})", {}},
      {R"({"address": 5, "lat": 4})", {}},
      {R"({"Address": "x", "site_name": "y"})", {}},
      {R"(["H. Orchid", null, null, null, 20])", listed},
      {"[null, null, null, null, null, null, null, null, null, null, null, null, null, null]", {}},
      {R"("Male'")", {}},
      {"12", {}},
      {"true", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_project_site(solar_json(c.text)), c.site) << c.text;
}

// Writing and reading must be inverse to each other, for an empty site, for one with a single
// value and for a full one.
TEST(SolarProjectSite, WrittenUnderSiteAndReadBack) {
  ValueRecordWriter nothing;
  write_project_site(nothing, ProjectSite{});
  const Json written = nothing.take();
  ASSERT_TRUE(written.contains("site"));
  // Absent members are written as null and not left out, so a stored site has the same thirteen
  // keys whatever is known of it.
  EXPECT_EQ(written["site"].size(), 13u);
  for (const auto& [key, value] : written["site"].items()) EXPECT_TRUE(value.is_null()) << key;
  // Pins the exact text: key spelling, alphabetical order and no blanks.
  EXPECT_EQ(dump_json(written["site"]),
            R"({"address":null,"atoll":null,"dailyUseKwh":null,"island":null,"lat":null,"lng":null,"maxCellC":null,)"
            R"("minAmbientC":null,"peakSunHours":null,"shadingLoss":null,"street":null,"tariff":null,"zoom":null})");

  ProjectSite only_lat;
  only_lat.lat = 4.1755;
  ValueRecordWriter w;
  write_project_site(w, only_lat);
  // Twelve nulls come back beside the one number, and each must read as absent for the records to
  // be equal.
  EXPECT_EQ(read_project_site(w.take()["site"]), only_lat);

  // The quotes inside the address make the round trip pass through escaping.
  const ProjectSite full = read_project_site(solar_json(R"({"address": "H. \"Blue\" Lagoon", "atoll": "Kaafu",
      "island": "Hulhumale", "street": "Nirolhu Magu", "minAmbientC": 24, "maxCellC": 68.5, "peakSunHours": 5.6,
      "lat": 4.2105, "lng": 73.5401, "zoom": 18, "shadingLoss": 0.03, "tariff": 3.2, "dailyUseKwh": 42.5})"));
  // One unreadable member would have emptied the whole site, and comparing two empty sites below
  // would then pass for nothing. This makes sure that the values arrived.
  ASSERT_EQ(full.daily_use_kwh, 42.5);
  ValueRecordWriter again;
  write_project_site(again, full);
  EXPECT_EQ(read_project_site(again.take()["site"]), full);
}

// A design drops what it cannot read key by key, so these checks look for the single lost member
// and for its neighbours that survive.
TEST(SolarProjectDesign, LenientKeys) {
  EXPECT_EQ(read_ok(read_project_design(solar_json("{}"))), ProjectDesign{});
  EXPECT_EQ(read_ok(read_project_design(solar_json("[]"))), ProjectDesign{});

  struct Count {
    const char* value;
    std::optional<std::uint64_t> count;
  };
  // A count may be a number or a numeric text. It is rounded, with 12.5 going up to 13 and 12.4
  // down to 12, then held between 0 and 10000, so -3 gives 0 and 25000 gives 10000. Words,
  // booleans, null and infinity give no count, which is not the same as 0.
  for (const Count& c : std::vector<Count>{{R"("12.5")", 13},
                                           {"-3", 0},
                                           {"25000", 10000},
                                           {"12.4", 12},
                                           {R"("twelve")", std::nullopt},
                                           {"true", std::nullopt},
                                           {"null", std::nullopt},
                                           {R"("inf")", std::nullopt}}) {
    const auto d = read_ok(read_project_design(solar_json(std::string(R"({"panelCount": )") + c.value + "}")));
    EXPECT_EQ(d.panel_count, c.count) << c.value;
  }

  // Puts one value under `systemType` and returns what the design kept of it, an empty optional
  // when the value was dropped.
  const auto typed = [](const char* value) {
    return read_ok(read_project_design(solar_json(std::string(R"({"systemType": )") + value + "}"))).system_type;
  };
  EXPECT_EQ(typed(R"("off-grid")"), SystemType::off_grid);
  // A name may also come as the single key of an object, provided its value is null; with 1 in its
  // place, below, it is dropped. Letter case and the hyphen must match exactly.
  EXPECT_EQ(typed(R"({"off-grid": null})"), SystemType::off_grid);
  EXPECT_EQ(typed(R"("Off-grid")"), std::nullopt);
  EXPECT_EQ(typed(R"("OFF-GRID")"), std::nullopt);
  EXPECT_EQ(typed(R"("offgrid")"), std::nullopt);
  EXPECT_EQ(typed(R"({"off-grid": 1})"), std::nullopt);

  // Good and bad members are set side by side in one design, so a fault that spread to its
  // neighbours would show in the checks below.
  const ProjectDesign d = read_ok(read_project_design(solar_json(R"({
      "customPrices": {"a": "120", "b": "n/a", "c": 95, "d": null, "e": " 7 ", "f": "1e3", "g": "inf", "h": "NaN"},
      "assignments": {"a": "m1", "b": 7},
      "inverters": [{"id": "b1"}, 5], "yConnectors": "yes",
      "quotaRequest": {"kw": 5, "nested": {"z": null}}, "supplyAgreement": null,
      "panelMaterialId": 42, "packageLabel": "", "category": " business ", "batteryCount": "8",
      "billReading": {"units": 1}, "netMetering": {"utility": "fenaka"}, "colour": "red"})")));
  // Prices are dropped one at a time: "n/a", null, "inf" and "NaN" go, while "120", " 7 " and
  // "1e3" are read from text as 120, 7 and 1000.
  const std::map<std::string, double> prices = {{"a", 120}, {"c", 95}, {"e", 7}, {"f", 1000}};
  EXPECT_EQ(d.custom_prices, prices);
  // Unlike the prices, a text map is all or nothing: the 7 under `b` costs the good entry `a` too.
  EXPECT_EQ(d.assignments, std::nullopt);
  ASSERT_TRUE(d.inverters);
  // The stray 5 is left out of the list and the valid block before it is kept.
  ASSERT_EQ(d.inverters->size(), 1u);
  EXPECT_EQ((*d.inverters)[0].id, "b1");
  EXPECT_EQ(d.y_connectors, std::nullopt);
  // Kept as raw JSON, with the null inside preserved; a null in place of the whole value, as for
  // the supply agreement, means none.
  EXPECT_EQ(d.quota_request, solar_json(R"({"kw": 5, "nested": {"z": null}})"));
  EXPECT_EQ(d.supply_agreement, std::nullopt);
  EXPECT_EQ(d.panel_material_id, std::nullopt);  // a design's texts take no numbers
  EXPECT_EQ(d.package_label, std::string());
  EXPECT_EQ(d.category, " business ");           // kept as read
  EXPECT_EQ(d.battery_count, 8u);
  EXPECT_EQ(d.bill_reading, std::nullopt);       // "missing field `days`" dropped
  ASSERT_TRUE(d.net_metering);
  EXPECT_EQ(d.net_metering->utility, ElectricUtility::fenaka);

  // An object is no list, so there are no inverters at all. A list whose entries are all unusable
  // is still a list, and comes out present and empty.
  EXPECT_EQ(read_ok(read_project_design(solar_json(R"({"inverters": {}})"))).inverters, std::nullopt);
  EXPECT_EQ(read_ok(read_project_design(solar_json(R"({"inverters": [5, null]})"))).inverters,
            std::vector<InverterBlock>{});

  // The array form: the keys by position, the same member readers.
  const ProjectDesign listed = read_ok(read_project_design(solar_json(R"(["m-p", 7, "9", null, [12, 30]])")));
  EXPECT_EQ(listed.panel_material_id, "m-p");
  EXPECT_EQ(listed.inverter_material_id, std::nullopt);
  EXPECT_EQ(listed.panel_count, 9u);
  EXPECT_EQ(listed.runs, (Runs{12, 30}));
}

TEST(SolarProjectDesign, RefusedAloneEmptyInAProject) {
  EXPECT_EQ(refusal_of(read_project_design(solar_json("42"))), "invalid type: integer `42`, expected struct ProjectDesign");
  EXPECT_EQ(refusal_of(read_project_design(solar_json("null"))), "invalid type: null, expected struct ProjectDesign");
  // Builds a list of 26 nulls, one more than the design's 25 places. The values would do no harm
  // in themselves, so the length is what gets refused.
  std::string long_list = "[";
  for (int i = 0; i < 26; ++i) long_list += i == 0 ? "null" : ",null";
  long_list += "]";
  EXPECT_EQ(refusal_of(read_project_design(solar_json(long_list))), "invalid length 26, expected fewer elements in array");
  // Inside a project the same two values that were refused above turn into an empty design, which
  // keeps the project readable.
  EXPECT_EQ(read_design_member(solar_json(long_list)), ProjectDesign{});
  EXPECT_EQ(read_design_member(solar_json("42")), ProjectDesign{});
  // Nothing of a partly readable design survives only when the design itself is refused; a bad
  // key alone costs that key.
  EXPECT_EQ(read_design_member(solar_json(R"({"panelCount": 4, "runs": "x"})")).panel_count, 4u);
}

TEST(SolarProjectMembers, SmallReaders) {
  // Only a JSON boolean is a flag. Comparing with `false` also demands that a value is present,
  // since an empty optional is not equal to it.
  EXPECT_EQ(read_flag_member(solar_json("false")), false);
  EXPECT_EQ(read_flag_member(solar_json(R"("true")")), std::nullopt);
  EXPECT_EQ(read_flag_member(solar_json("1")), std::nullopt);

  const std::map<std::string, std::string> xy = {{"a", "x"}, {"b", "y"}};
  EXPECT_EQ(read_text_map_member(solar_json(R"({"a": "x", "b": "y"})")), xy);
  // A single value that is not a text, null included, loses the whole map. An empty object is
  // nevertheless a map, present with no entries.
  EXPECT_EQ(read_text_map_member(solar_json(R"({"a": "x", "b": 1})")), std::nullopt);
  EXPECT_EQ(read_text_map_member(solar_json(R"({"a": "x", "b": null})")), std::nullopt);
  EXPECT_EQ(read_text_map_member(solar_json("[]")), std::nullopt);
  EXPECT_EQ(read_text_map_member(solar_json("{}")), (std::map<std::string, std::string>{}));

  // Four of the seven entries survive: "abc", null and the list are left out without touching the
  // others.
  const std::map<std::string, double> prices = {{"p1", 100}, {"p2", 95.5}, {"p3", 7}, {"p6", 1000}};
  EXPECT_EQ(read_price_map_member(solar_json(
                R"({"p1": 100, "p2": "95.5", "p3": " 7 ", "p4": "abc", "p5": null, "p6": "1e3", "p7": [1]})")),
            prices);
  EXPECT_EQ(read_price_map_member(solar_json("[100]")), std::nullopt);
  // When no price can be read the map is still there, empty, while the array above gives no map.
  EXPECT_EQ(read_price_map_member(solar_json(R"({"p": "abc"})")), (std::map<std::string, double>{}));

  EXPECT_EQ(read_json_member(solar_json(R"("x")")), Json("x"));
  // Null is the one value that counts as absent here; texts, lists and nested values are handed on
  // as they are.
  EXPECT_EQ(read_json_member(solar_json("null")), std::nullopt);
  EXPECT_EQ(read_json_member(solar_json("[1, {}]")), solar_json("[1, {}]"));

  EXPECT_EQ(read_system_type_member(solar_json(R"("grid-backup")")), SystemType::grid_backup);
  // The hyphen is part of the name, so a blank in its place matches no system type.
  EXPECT_EQ(read_system_type_member(solar_json(R"("grid backup")")), std::nullopt);
  EXPECT_EQ(read_system_type_member(solar_json("null")), std::nullopt);

  const auto bill = read_bill_reading_member(solar_json(R"({"units": 5, "days": 30, "category": "B"})"));
  ASSERT_TRUE(bill);
  EXPECT_EQ(bill->category, TariffCategory::business);
  // A refusal inside the bill reading becomes an absent one. The lower-case letter is an unknown
  // category, and units and days are lost along with it.
  EXPECT_EQ(read_bill_reading_member(solar_json(R"({"units": 5, "days": 30, "category": "b"})")), std::nullopt);
}

}  // namespace
}  // namespace pos::solar
