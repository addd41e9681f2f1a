// A stored project of our own loads whole; copies of it with one damaged member each lose exactly
// what that member's rules say, and nothing else.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "solar/records/solar_project.hpp"
#include "tests/solar/solar_json.hpp"
#include "tests/support/solar_project_fixture.hpp"

namespace pos::solar {
namespace {

using test::read_ok;
using test::refusal_of;
using test::solar_json;

// Reads one stored project from its fixture text and pins down how much a damaged member costs.
// stored_fixture parses the text anew on each call, so a test can damage its copy without touching
// another's. The first test checks the undamaged reading member by member. The second takes that
// reading as its baseline, damages one JSON member per case and compares the new reading with a
// baseline edited by hand to show the same loss. The third turns to faults that refuse the reading
// outright and compares the full text of the refusal.
Json stored_fixture() { return solar_json(pos::test::solar_project_fixture_text()); }

TEST(SolarStoredProject, FixtureLoadsWhole) {
  const SolarProject p = read_ok(read_solar_project(stored_fixture()));
  EXPECT_EQ(p.id, "p-1");
  EXPECT_EQ(p.reference, "SP-0042");
  EXPECT_EQ(p.customer_id, "c-3");
  EXPECT_EQ(p.site.island, "Hulhumale");
  EXPECT_EQ(p.site.zoom, 18.0);
  EXPECT_EQ(p.site.daily_use_kwh, 610.5);
  EXPECT_EQ(p.notes, "Roof access from the stairwell.");
  // The ASSERT_ forms in this test stand before a dereference or an index. They end the test
  // there, where an EXPECT_ would go on to read an empty optional or past the end of a vector.
  ASSERT_TRUE(p.drawings);
  EXPECT_EQ((*p.drawings)["sheets"][0]["title"], "Roof plan");
  ASSERT_EQ(p.documents.size(), 2u);
  EXPECT_EQ(p.documents[1], (SolarProjectDocument{"d-2", "p-1", "invoice", "inv-31", ""}));

  const ProjectDesign& d = p.design;
  EXPECT_EQ(d.panel_count, 400u);
  EXPECT_EQ(d.system_type, SystemType::net_metering);
  // y_connectors is an optional, so this holds only if the member was read and is false.
  // EXPECT_FALSE would ask whether it is absent, which is a different answer.
  EXPECT_EQ(d.y_connectors, false);
  EXPECT_EQ(d.category, "business");
  EXPECT_EQ(d.runs, (Runs{18.5, 12}));
  ASSERT_TRUE(d.layout);
  EXPECT_EQ(d.layout->trackers, (std::vector<TrackerLayout>{{4, 10}, {3, 10}}));

  ASSERT_TRUE(d.system);
  ASSERT_EQ(d.system->inverters.size(), 3u);
  EXPECT_EQ(d.system->inverters[0].plan, (PlanSnap{"hybrid-50", "50 kW hybrid", solar_json(R"({"kw": 50})")}));
  EXPECT_EQ(d.system->inverters[2].id, "i-3");
  // Forty strings of the 10 panels checked below make 400, the design's panel_count above. Keep
  // the two in step when the fixture changes.
  ASSERT_EQ(d.system->strings.size(), 40u);
  for (const SystemString& s : d.system->strings) {
    EXPECT_EQ(s.panels_in_series, 10u) << s.id;  // "panels" and "panelsInSeries" alike
    EXPECT_EQ(s.panel.material_id, "m-panel-550") << s.id;
    EXPECT_EQ(s.panel.spec["wp"], 550) << s.id;
  }
  // Ids and labels count from 1 and indexes from 0, so index 4 is s-05 and index 39 carries S40.
  EXPECT_EQ(d.system->strings[4].id, "s-05");
  EXPECT_EQ(d.system->strings[39].label, "S40");
  EXPECT_EQ(d.system->strings[39].mppt, 3u);
  ASSERT_EQ(d.system->combiners.size(), 4u);
  EXPECT_EQ(d.system->combiners[0].label, "DCB-1");
  EXPECT_EQ(d.system->combiners[1], (SystemCombiner{"c-2", "i-1", "DCB-2", {3, 4}, 4, "breaker", false, "IP66"}));
  EXPECT_EQ(d.system->combiners[3].mppts, (std::vector<std::uint64_t>{1, 2, 3}));

  ASSERT_TRUE(d.inverters);
  ASSERT_EQ(d.inverters->size(), 3u);
  EXPECT_EQ((*d.inverters)[1].panel_count, 130u);
  ASSERT_TRUE((*d.inverters)[1].layout);
  // Each pair is strings and panels per string: (3 + 3 + 4 + 3) × 10 = 130, which agrees with the
  // panel_count of this block.
  EXPECT_EQ((*d.inverters)[1].layout->trackers, (std::vector<TrackerLayout>{{3, 10}, {3, 10}, {4, 10}, {3, 10}}));
  // Comparing the block as a whole also proves that its two optional members read as absent, not
  // as empty records.
  EXPECT_EQ((*d.inverters)[2], (InverterBlock{"b-3", "m-inv-50k", std::nullopt, 130, std::nullopt}));

  ASSERT_TRUE(d.plan);
  EXPECT_EQ(d.plan->target_kw, 220);
  EXPECT_EQ(d.plan->inverter.key, "hybrid-50");
  EXPECT_EQ(d.plan->battery, (BatteryPlanSnap{"lfp-5", "5 kWh LFP", 5.12, 8}));
  EXPECT_EQ(d.custom_prices, (std::map<std::string, double>{{"dc-cable", 12.5}, {"labour", 4000}, {"mounting", 950}}));
  EXPECT_EQ(d.assignments->at("string-fuse"), "m-fuse-15");
  EXPECT_EQ(d.discount, (ProjectDiscount{5000, "Launch offer"}));
  EXPECT_EQ(d.battery, (ProjectBattery{"42", 8}));
  // This record stays JSON, and its null member is part of the comparison: a reader that dropped
  // null keys would fail here.
  EXPECT_EQ(d.quota_request, solar_json(R"({"letterDate": "2026-12-05", "kw": 220, "notes": null})"));

  ASSERT_TRUE(d.net_metering);
  // The values are held as text, numbers included, so meterCount is "2" and not 2.
  EXPECT_EQ(d.net_metering->values,
            (std::map<std::string, std::string>{{"connectedLoadKw", "75.5"}, {"consumerNo", "12345"}, {"meterCount", "2"}}));
  ASSERT_TRUE(d.net_metering->documents);
  ASSERT_EQ(d.net_metering->documents->size(), 2u);
  EXPECT_EQ(d.net_metering->documents->at("sitePlan").size, 0u);

  ASSERT_TRUE(d.bill_reading);
  EXPECT_EQ(d.bill_reading->category, TariffCategory::business);
  EXPECT_EQ(d.bill_reading->meter_readings, (MeterReadings{410220, 428420}));
  ASSERT_TRUE(d.bill_reading->home);
  EXPECT_TRUE(d.bill_reading->home->water_heater);
  EXPECT_EQ(d.bill_reading->home->people, 12u);
  EXPECT_EQ(d.bill_reading->home->ac_units, (std::vector<AcUnit>{{24000, 6, true}, {18000, 2, false}}));

  ASSERT_TRUE(d.ravelund && d.ravelund->runs);
  EXPECT_EQ(d.ravelund->runs->earth_run_m, 15.0);
  ASSERT_EQ(d.ravelund->runs->per_string.size(), 40u);
  EXPECT_EQ(d.ravelund->runs->per_string[8], (RavelundStringRun{"s-09", 21, 22}));
}

// Each copy damages one member at a JSON pointer; `lose` takes from the whole reading exactly
// what that damage costs. The damaged reading must equal the result, field for field.
TEST(SolarStoredProject, DamagedMembersLoseOnlyThemselves) {
  const SolarProject whole = read_ok(read_solar_project(stored_fixture()));
  struct Case {
    const char* pointer;
    const char* damage;  // JSON text put at the pointer; "(remove)" takes the key out
    // Repeats on the whole reading, by hand, the loss the reader should show. It is given a copy,
    // so no case sees the edits of another.
    std::function<void(SolarProject&)> lose;
  };
  // How far a fault reaches depends on where it sits. A latitude given as text empties the whole
  // site, while a string with a null panel leaves the list alone and the strings after it move
  // down one place. The tracker "two" costs only that number, which falls back to 1. One bad
  // custom price loses its own entry, but one bad assignment loses the entire map. A whole number
  // written as 1024.0, 4.0 or 2.5 counts as damage.
  const std::vector<Case> cases = {
      {"/site/lat", R"("4.2")", [](SolarProject& p) { p.site = {}; }},
      {"/site", "[]", [](SolarProject& p) { p.site = {}; }},
      {"/design", "42", [](SolarProject& p) { p.design = {}; }},
      {"/drawings", "null", [](SolarProject& p) { p.drawings.reset(); }},
      {"/design/netMetering/utility", R"("STELCO")", [](SolarProject& p) { p.design.net_metering.reset(); }},
      {"/design/netMetering/documents/idCard/size", "1024.0",
       [](SolarProject& p) { p.design.net_metering->documents.reset(); }},
      {"/design/netMetering/values/meterCount", "true",
       [](SolarProject& p) { p.design.net_metering->values.erase("meterCount"); }},
      {"/design/plan/inverter", "null", [](SolarProject& p) { p.design.plan.reset(); }},
      {"/design/plan/battery/key", "(remove)", [](SolarProject& p) { p.design.plan->battery.reset(); }},
      {"/design/plan/panel", R"(["mono-550"])", [](SolarProject& p) { p.design.plan.reset(); }},
      {"/design/battery/materialId", "null", [](SolarProject& p) { p.design.battery->material_id = ""; }},
      {"/design/discount/label", "3", [](SolarProject& p) { p.design.discount.reset(); }},
      {"/design/system/strings/5/panel", "null",
       [](SolarProject& p) { p.design.system->strings.erase(p.design.system->strings.begin() + 5); }},
      {"/design/system/strings/7/panels", "10",
       [](SolarProject& p) { p.design.system->strings.erase(p.design.system->strings.begin() + 7); }},
      {"/design/system/strings/8/mppt", R"("two")", [](SolarProject& p) { p.design.system->strings[8].mppt = 1; }},
      {"/design/system/combiners/2/ways", "4.0",
       [](SolarProject& p) { p.design.system->combiners.erase(p.design.system->combiners.begin() + 2); }},
      {"/design/system/inverters/0/plan", R"({"label": "x"})",
       [](SolarProject& p) { p.design.system->inverters.erase(p.design.system->inverters.begin()); }},
      {"/design/system/strings", R"({"s-01": {}})", [](SolarProject& p) { p.design.system->strings.clear(); }},
      {"/design/system", "[[], [], [], []]", [](SolarProject& p) { p.design.system.reset(); }},
      {"/design/inverters/1/id", "12",
       [](SolarProject& p) { p.design.inverters->erase(p.design.inverters->begin() + 1); }},
      {"/design/inverters/0/plan", R"({"label": "x"})", [](SolarProject& p) { (*p.design.inverters)[0].plan.reset(); }},
      {"/design/inverters/1/layout", R"("auto")", [](SolarProject& p) { (*p.design.inverters)[1].layout.reset(); }},
      {"/design/inverters", "{}", [](SolarProject& p) { p.design.inverters.reset(); }},
      {"/design/layout/trackers/0", "5", [](SolarProject& p) { p.design.layout->trackers.erase(p.design.layout->trackers.begin()); }},
      {"/design/runs", R"("18")", [](SolarProject& p) { p.design.runs.reset(); }},
      {"/design/billReading/home/bedrooms", "2.5", [](SolarProject& p) { p.design.bill_reading.reset(); }},
      {"/design/billReading/category", R"("b")", [](SolarProject& p) { p.design.bill_reading.reset(); }},
      {"/design/assignments/dc-cable", "7", [](SolarProject& p) { p.design.assignments.reset(); }},
      {"/design/customPrices/mounting", R"("n/a")", [](SolarProject& p) { p.design.custom_prices->erase("mounting"); }},
      {"/design/systemType", R"("Off-grid")", [](SolarProject& p) { p.design.system_type.reset(); }},
      {"/design/panelCount", R"("twelve")", [](SolarProject& p) { p.design.panel_count.reset(); }},
      {"/design/yConnectors", R"("no")", [](SolarProject& p) { p.design.y_connectors.reset(); }},
      {"/design/panelMaterialId", "550", [](SolarProject& p) { p.design.panel_material_id.reset(); }},
      {"/design/ravelund/runs/perString/1", "null",
       [](SolarProject& p) {
         // The reference matters: plain auto would erase from a copy and leave the expected
         // project with all 40 runs.
         auto& runs = p.design.ravelund->runs->per_string;
         runs.erase(runs.begin() + 1);
       }},
      {"/design/ravelund/runs/earthRunM", R"("15 m")", [](SolarProject& p) { p.design.ravelund->runs->earth_run_m.reset(); }},
      {"/design/ravelund/runs", "5", [](SolarProject& p) { p.design.ravelund->runs.reset(); }},
  };
  for (const auto& c : cases) {
    // Parsed again for every case, so that damage does not add up from one case to the next.
    Json damaged = stored_fixture();
    const nlohmann::json_pointer<std::string> at(c.pointer);
    if (std::string(c.damage) == "(remove)") {
      // A key is erased from the object that holds it, so the pointer is split:
      // /design/plan/battery/key becomes the parent /design/plan/battery and the key "key".
      damaged[at.parent_pointer()].erase(at.back());
    } else {
      // The fixture has the member the case damages, or at least the record it adds a key to.
      ASSERT_TRUE(damaged.contains(at) || damaged.contains(at.parent_pointer())) << c.pointer;
      // Assigning through a pointer also creates a missing key, and one case relies on it. String
      // 7 already reads as 10 panels, so setting "panels" to 10 can cost the string only by
      // standing beside "panelsInSeries", a second spelling of the same count.
      damaged[at] = solar_json(c.damage);
    }
    const auto read = read_solar_project(damaged);
    ASSERT_TRUE(read) << c.pointer << ": " << read.error().message;
    SolarProject expected = whole;
    c.lose(expected);
    EXPECT_TRUE(*read == expected) << c.pointer << " = " << c.damage;
    // Without this check a case would prove nothing if its damage were ignored and its lose
    // function changed nothing, since both sides above would still be equal.
    EXPECT_FALSE(*read == whole) << c.pointer << ": the damage cost nothing";
  }
}

// The project's own strict keys fail the whole reading, and a fault deep inside reads as the
// innermost message alone, without a path.
TEST(SolarStoredProject, StrictFaultsCarryNoPath) {
  struct Case {
    const char* pointer;
    const char* damage;
    std::string refusal;
  };
  // In these members null is a fault and not a way to say "absent", unlike /drawings in the test
  // above, where null merely leaves the drawings out. The second case shows that a document may
  // also come as an array, but then needs all five elements in place.
  const std::vector<Case> cases = {
      {"/documents/1/source_id", "null", "invalid type: null, expected a string"},
      {"/documents/0", R"(["d-1", "p-1", "quote"])", "invalid length 3, expected struct SolarProjectDocument with 5 elements"},
      {"/documents", "null", "invalid type: null, expected a sequence"},
      {"/status", "null", "invalid type: null, expected a string"},
      {"/name", "5", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    Json damaged = stored_fixture();
    damaged[nlohmann::json_pointer<std::string>(c.pointer)] = solar_json(c.damage);
    // The text is compared whole, so a path put before or after the message would fail the case.
    EXPECT_EQ(refusal_of(read_solar_project(damaged)), c.refusal) << c.pointer;
  }
  // The same bill read on its own, strictly, gives its innermost fault unchanged.
  Json bill = stored_fixture()["design"]["billReading"];
  // An AC unit is stored as an array, and element 1 of the second one is its count, 2 in the
  // fixture. A negative count cannot be a u32. Within a project, a fault in the home record costs
  // just the bill reading, as the bedrooms case shows; read alone, the bill is refused.
  bill["home"]["acUnits"][1][1] = -2;
  EXPECT_EQ(refusal_of(read_bill_reading(bill)), "invalid value: integer `-2`, expected u32");
}

}  // namespace
}  // namespace pos::solar
