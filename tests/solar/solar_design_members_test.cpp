// The tolerant members of a project design: plan snapshots and panel references, the plan with
// its battery choice, battery and discount, the designed system, inverter blocks and tracker
// layouts, cable runs and the drawing-app link, and the net-metering state with its documents.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "solar/records/cable_runs.hpp"
#include "solar/records/design_plan.hpp"
#include "solar/records/designed_system.hpp"
#include "solar/records/inverter_blocks.hpp"
#include "solar/records/net_metering.hpp"
#include "solar/records/plan_snap.hpp"
#include "solar/records/system_panel_ref.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar {
namespace {

using test::read_ok;
using test::refusal_of;
using test::solar_json;

// A snapshot reads from an object or from a positional list in the order key, label, spec. Key and
// label are required, while the spec is free-form JSON that is carried along unchecked.
TEST(SolarPlanSnap, ReadsAndRefuses) {
  // The datasheet is compared as parsed JSON, so a list, a number, a text or null must come back
  // unchanged; turning it into an object or dropping it would fail here.
  for (const char* datasheet : {R"({"wp": 550})", "[1, 2]", "5.5", R"("mono")", "null"}) {
    const PlanSnap snap =
        read_ok(read_plan_snap(solar_json(std::string(R"({"key": "k", "label": "l", "spec": )") + datasheet + "}")));
    EXPECT_EQ(snap.spec, solar_json(datasheet)) << datasheet;
  }
  // Both forms leave a missing spec as `Json()`, which is JSON null, so a spec that was left out
  // and one written as null cannot be told apart afterwards.
  EXPECT_EQ(read_ok(read_plan_snap(solar_json(R"(["k", "l"])"))), (PlanSnap{"k", "l", Json()}));
  EXPECT_EQ(read_ok(read_plan_snap(solar_json(R"({"key": "k", "label": "l"})"))), (PlanSnap{"k", "l", Json()}));
  // A missing label and a null label are both refused, but with different messages: null counts as
  // a value of the wrong type, not as absence.
  EXPECT_EQ(refusal_of(read_plan_snap(solar_json(R"({"key": "k"})"))), "missing field `label`");
  EXPECT_EQ(refusal_of(read_plan_snap(solar_json(R"({"key": "k", "label": null})"))), "invalid type: null, expected a string");
  EXPECT_EQ(refusal_of(read_plan_snap(solar_json("null"))), "invalid type: null, expected struct PlanSnap");
  // The optional reader turns a refusal into nullopt. Here the key is missing, so there is no
  // snapshot and no message.
  EXPECT_EQ(read_optional_plan_snap(solar_json(R"({"label": "x"})")), std::nullopt);
}

// Unlike a plan snapshot, a panel reference has no required member, so an empty object or list
// gives the default value.
TEST(SolarSystemPanelRef, ReadsAndRefuses) {
  EXPECT_EQ(read_ok(read_system_panel_ref(solar_json("{}"))), SystemPanelRef{});
  EXPECT_EQ(read_ok(read_system_panel_ref(solar_json("[]"))), SystemPanelRef{});
  const SystemPanelRef listed = read_ok(read_system_panel_ref(solar_json(R"([null, "550 W mono", {"wp": 550}])")));
  EXPECT_EQ(listed, (SystemPanelRef{std::nullopt, "550 W mono", solar_json(R"({"wp": 550})")}));
  EXPECT_EQ(read_ok(read_system_panel_ref(solar_json(R"({"materialId": null, "spec": "text"})"))),
            (SystemPanelRef{std::nullopt, "", Json("text")}));
  EXPECT_EQ(read_ok(read_system_panel_ref(solar_json(R"({"materialId": "m", "spec": 4})"))).material_id, "m");
  EXPECT_EQ(refusal_of(read_system_panel_ref(solar_json(R"({"label": null})"))), "invalid type: null, expected a string");
  // Three members make three positions; a fourth element refuses the whole list even when it is
  // null.
  EXPECT_EQ(refusal_of(read_system_panel_ref(solar_json(R"([null, "l", null, null])"))),
            "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(refusal_of(read_system_panel_ref(solar_json("5"))), "invalid type: integer `5`, expected struct SystemPanelRef");
}

TEST(SolarDesignPlan, PlanBatteryAndDiscount) {
  const PlanSnap panel{"mono", "Mono", Json()};
  const PlanSnap inverter{"hy", "Hybrid", Json()};
  // One snapshot is written as an object and the other as a list, so the cases built on this text
  // also cover mixing the two forms.
  const std::string snaps = R"("panel": {"key": "mono", "label": "Mono"}, "inverter": ["hy", "Hybrid"])";
  // `rest` is pasted straight after the inverter, so it must be empty or begin with a comma to
  // keep the text valid JSON.
  const auto plan = [&](const std::string& rest) { return read_design_plan(solar_json("{" + snaps + rest + "}")); };

  EXPECT_EQ(plan(""), (DesignPlan{0, panel, inverter, 0, std::nullopt}));
  EXPECT_EQ(plan(R"(, "targetKw": "5.5", "panelCount": "12")"), (DesignPlan{5.5, panel, inverter, 12, std::nullopt}));
  // Counts are rounded with halves going up and capped at 10000: 12.5 becomes 13, 20000 becomes
  // 10000. Unreadable text and null give 0 without costing the plan.
  for (const auto& [count, want] : std::vector<std::pair<const char*, std::uint64_t>>{
           {"12.6", 13}, {"12.5", 13}, {"20000", 10000}, {R"("x")", 0}, {"null", 0}}) {
    const auto p = plan(std::string(R"(, "panelCount": )") + count);
    ASSERT_TRUE(p) << count;
    EXPECT_EQ(p->panel_count, want) << count;
  }
  EXPECT_EQ(plan(R"(, "targetKw": -3)")->target_kw, -3);  // no range beyond the lenient rules
  // The battery choice costs only itself.
  EXPECT_EQ(plan(R"(, "battery": {"label": "LFP"})")->battery, std::nullopt);
  EXPECT_EQ(plan(R"(, "battery": {"key": "lfp", "label": null})")->battery, std::nullopt);
  // Only the key is needed for a battery choice: a missing label becomes empty text, whereas the
  // null label above discards the choice.
  EXPECT_EQ(plan(R"(, "battery": {"key": "lfp"})")->battery, (BatteryPlanSnap{"lfp", "", 0, 0}));
  // Numbers may arrive as text, so "5.12" reads as 5.12, and the trailing count follows the
  // rounding of panel counts: 2.5 gives 3.
  EXPECT_EQ(plan(R"(, "battery": ["lfp", "LFP", "5.12", 2.5])")->battery, (BatteryPlanSnap{"lfp", "LFP", 5.12, 3}));
  // A bad or missing panel or inverter costs the whole plan.
  EXPECT_EQ(read_design_plan(solar_json(R"({"panel": {"key": "m", "label": "M"}, "inverter": null})")), std::nullopt);
  EXPECT_EQ(read_design_plan(solar_json(R"({"panel": {"key": "m", "label": "M"}})")), std::nullopt);
  EXPECT_EQ(read_design_plan(solar_json(R"({"panel": {"key": "m"}, "inverter": ["h", "H"]})")), std::nullopt);
  // The list order is target kW, panel, inverter, panel count, battery. Two elements stop before
  // the inverter, which is required, so there is no plan.
  EXPECT_EQ(read_design_plan(solar_json(R"([1, ["m", "M"]])")), std::nullopt);
  EXPECT_EQ(read_design_plan(solar_json(R"([1, ["m", "M"], ["h", "H"]])")),
            (DesignPlan{1, {"m", "M", Json()}, {"h", "H", Json()}, 0, std::nullopt}));
  // Six elements are one more than the plan has members, so the list is refused although its first
  // five would read.
  EXPECT_EQ(read_design_plan(solar_json(R"([1, ["m", "M"], ["h", "H"], 2, null, 6])")), std::nullopt);

  // A numeric material id is turned into text, 42 becoming "42", and null becomes empty text. The
  // battery therefore survives with an empty id that a caller has to expect.
  EXPECT_EQ(read_project_battery(solar_json(R"({"materialId": 42, "count": "3"})")), (ProjectBattery{"42", 3}));
  EXPECT_EQ(read_project_battery(solar_json(R"({"materialId": null})")), (ProjectBattery{"", 0}));
  EXPECT_EQ(read_project_battery(solar_json(R"("x")")), std::nullopt);
  EXPECT_EQ(read_project_discount(solar_json(R"({"amount": "100"})")), (ProjectDiscount{100, std::nullopt}));
  // A negative amount is kept as it is; the reader sets no lower bound.
  EXPECT_EQ(read_project_discount(solar_json(R"({"amount": -50, "label": "Promo"})")), (ProjectDiscount{-50, "Promo"}));
  // Amounts are lenient but the label is not: a numeric label discards the whole discount, amount
  // included.
  EXPECT_EQ(read_project_discount(solar_json(R"({"amount": 5, "label": 3})")), std::nullopt);

  // The empty object and the empty array give the same four results.
  for (const char* empty : {"{}", "[]"}) {
    // The results differ because of required members: a plan needs its panel and inverter and a
    // battery choice its key, while the project battery and the discount default throughout.
    EXPECT_EQ(read_design_plan(solar_json(empty)), std::nullopt) << empty;
    EXPECT_EQ(read_battery_plan_snap(solar_json(empty)), std::nullopt) << empty;
    EXPECT_EQ(read_project_battery(solar_json(empty)), (ProjectBattery{"", 0})) << empty;
    EXPECT_EQ(read_project_discount(solar_json(empty)), (ProjectDiscount{0, std::nullopt})) << empty;
  }
  for (const char* nothing : {"null", "true", "5"}) {
    EXPECT_EQ(read_project_battery(solar_json(nothing)), std::nullopt) << nothing;
    EXPECT_EQ(read_project_discount(solar_json(nothing)), std::nullopt) << nothing;
  }
}

TEST(SolarDesignedSystem, SystemShapes) {
  EXPECT_EQ(read_solar_system(solar_json("{}")), SolarSystem{});
  EXPECT_EQ(read_solar_system(solar_json("[[], [], []]")), SolarSystem{});
  // A member that is not a list reads as an empty list, so damage in one member does not cost the
  // system. A lone string object is not wrapped into a list either.
  EXPECT_EQ(read_solar_system(solar_json(R"({"strings": {"id": "s"}, "combiners": "x"})")), SolarSystem{});
  // Nullopt is left for values that are not a system at all, including a list with more than its
  // three positions.
  for (const char* none : {"null", R"("system")", "4", "false", "[[], [], [], []]"}) {
    EXPECT_EQ(read_solar_system(solar_json(none)), std::nullopt) << none;
  }
}

TEST(SolarDesignedSystem, Strings) {
  // Only the two ids are set, so the comparison also pins that a sparse string equals a
  // default-constructed one in its other members.
  SystemString bare;
  bare.id = "s1";
  bare.inverter_id = "i1";
  EXPECT_EQ(read_ok(read_system_string(solar_json(R"({"id": "s1", "inverterId": "i1"})"))), bare);

  // The unreadable entry is skipped and the rest keep their order, so positions in the result need
  // not match positions in the input. Callers should match by id.
  const auto strings = read_system_strings(solar_json(R"([{"id": "a"}, {"id": 7}, {"id": "c"}])"));
  ASSERT_EQ(strings.size(), 2u);
  EXPECT_EQ(strings[0].id, "a");
  EXPECT_EQ(strings[1].id, "c");

  struct Case {
    const char* text;
    std::uint64_t mppt, panels_in_series, parallel_runs;
  };
  // Unreadable input falls back to the member's own default, not to 0: "two" gives tracker 1 and
  // null gives 1 parallel run. Readable numbers are rounded and then held within 0 to 10000, so -4
  // gives 0, 0.2 gives 0 and an explicit 0 runs stays 0. `panels` is accepted as another name for
  // `panelsInSeries`.
  const std::vector<Case> lenient = {
      {R"({"mppt": "2.5"})", 3, 0, 1},
      {R"({"mppt": -4})", 0, 0, 1},
      {R"({"mppt": 12000})", 10000, 0, 1},
      {R"({"mppt": "two"})", 1, 0, 1},
      {R"({"mppt": 0.2})", 0, 0, 1},
      {R"({"parallelRuns": null})", 1, 0, 1},
      {R"({"parallelRuns": 0})", 1, 0, 0},
      {R"({"panels": "12"})", 1, 12, 1},
      {R"({"panelsInSeries": 11.5})", 1, 12, 1},
  };
  for (const auto& c : lenient) {
    const SystemString s = read_ok(read_system_string(solar_json(c.text)), c.text);
    EXPECT_EQ(s.mppt, c.mppt) << c.text;
    EXPECT_EQ(s.panels_in_series, c.panels_in_series) << c.text;
    EXPECT_EQ(s.parallel_runs, c.parallel_runs) << c.text;
  }

  // The list has eight positions, with the panel fourth, the wiring fifth, the parallel runs
  // seventh and the label last, where null means no label.
  const SystemString full = read_ok(read_system_string(solar_json(
      R"(["s9", "i2", 2, {"materialId": "m", "label": "550 W"}, "series-parallel", 9, 2, null])")));
  EXPECT_EQ(full.panel.label, "550 W");
  EXPECT_EQ(full.wiring, "series-parallel");
  EXPECT_EQ(full.parallel_runs, 2u);
  EXPECT_EQ(full.label, std::nullopt);

  // Each text is wrapped in a one-element list, so size 0 shows that the string was dropped.
  // Counts are forgiving, but a null or mistyped panel, wiring, label text or inverter id costs
  // the string.
  for (const char* dropped : {R"({"panels": 10, "panelsInSeries": 10})", R"({"panel": null})", R"({"panel": 5})",
                              R"({"label": 4})", R"({"wiring": null})", R"({"inverterId": 2})",
                              "[null, null, null, null, null, null, null, null, null]", R"("s")"}) {
    EXPECT_EQ(read_system_strings(solar_json(std::string("[") + dropped + "]")).size(), 0u) << dropped;
  }
  EXPECT_EQ(read_ok(read_system_string(solar_json(R"({"label": null})"))).label, std::nullopt);
  // Both names fill the same member, so giving the two together is a duplicate even when the
  // values agree. The message uses `panelsInSeries` whichever name was written.
  EXPECT_EQ(refusal_of(read_system_string(solar_json(R"({"panels": 10, "panelsInSeries": 10})"))),
            "duplicate field `panelsInSeries`");
}

TEST(SolarDesignedSystem, InvertersAndCombiners) {
  // The third position is the material id, null for none. The spec and plan left off the end
  // become JSON null and nullopt.
  const SystemInverter listed = read_ok(read_system_inverter(solar_json(R"(["i1", "Main", null])")));
  EXPECT_EQ(listed, (SystemInverter{"i1", "Main", std::nullopt, Json(), std::nullopt}));
  const SystemInverter texted = read_ok(read_system_inverter(solar_json(R"({"id": "i", "spec": "10 kW", "plan": null})")));
  EXPECT_EQ(texted.spec, Json("10 kW"));
  EXPECT_EQ(texted.plan, std::nullopt);
  const auto planned = read_ok(read_system_inverter(solar_json(R"({"id": "i", "plan": ["hy", "Hybrid", {"kw": 5}]})")));
  EXPECT_EQ(planned.plan, (PlanSnap{"hy", "Hybrid", solar_json(R"({"kw": 5})")}));
  // A plan without a key drops the whole inverter here, as do a null label and a numeric material
  // id. An inverter block, tested further down, loses only the plan.
  const auto inverters = read_system_inverters(solar_json(R"([{"id": "a", "plan": {"label": "x"}}, {"id": "b", "label": null},
      {"id": "c", "materialId": 5}, {"id": "d"}])"));
  ASSERT_EQ(inverters.size(), 1u);
  EXPECT_EQ(inverters[0].id, "d");

  const SystemCombiner named = read_ok(read_system_combiner(solar_json(R"({"id": "c1", "name": "DCB"})")));
  // `name` lands in the label, and the members left out take the defaults listed here, such as 0
  // ways, "fuse" and "IP65".
  EXPECT_EQ(named, (SystemCombiner{"c1", "", "DCB", {}, 0, "fuse", true, "IP65"}));
  EXPECT_EQ(read_ok(read_system_combiner(solar_json(R"({"ways": 4, "mppts": [0, 3]})"))).ways, 4u);
  // Ways and tracker numbers must be non-negative JSON integers: 4.0, "4" and null each drop the
  // combiner, unlike the lenient counts of a string. `name` beside `label` is a duplicate and
  // drops it too, while 0 ways is valid.
  const auto combiners = read_system_combiners(solar_json(R"([{"ways": 4.0}, {"ways": -1}, {"ways": "4"}, {"ways": null},
      {"mppts": [2.0]}, {"mppts": [-1]}, {"mppts": 2}, {"spd": "yes"}, {"spd": null}, {"name": "a", "label": "b"},
      {"id": "kept", "ways": 0}])"));
  ASSERT_EQ(combiners.size(), 1u);
  EXPECT_EQ(combiners[0].id, "kept");
}

TEST(SolarInverterBlocks, BlocksAndLayouts) {
  // Nullopt means the value was not a list; an empty list gives an empty vector. A caller can thus
  // tell no block list from a list without blocks.
  for (const char* none : {"null", "{}", R"("b1")", "3"}) {
    EXPECT_EQ(read_inverter_blocks(solar_json(none)), std::nullopt) << none;
  }
  EXPECT_EQ(read_inverter_blocks(solar_json("[]")), std::vector<InverterBlock>{});
  EXPECT_EQ(read_inverter_blocks(solar_json(R"([{"id": "b1"}])")),
            (std::vector<InverterBlock>{{"b1", std::nullopt, std::nullopt, 0, std::nullopt}}));
  // Only "ok" survives. The others lack an id, carry a numeric id or material id, have six
  // elements for five members, or are not a block at all.
  EXPECT_EQ(read_inverter_blocks(solar_json(R"([{"materialId": "m"}, {"id": 12}, {"id": "ok"}, [], ["x", 5],
      ["a", null, null, 0, null, 1], true])"))->size(),
            1u);

  const auto block = [](const char* text) { return read_ok(read_inverter_block(solar_json(text)), text); };
  EXPECT_EQ(block(R"({"id": "b", "plan": {"label": "x"}})").plan, std::nullopt);
  EXPECT_EQ(block(R"({"id": "b", "plan": null})").plan, std::nullopt);
  EXPECT_EQ(block(R"({"id": "b", "layout": "auto"})").layout, std::nullopt);
  // An empty object or list is a layout with default contents, which differs from having no
  // layout. A text or a two-element list gives nullopt, and the block is kept in each case.
  EXPECT_EQ(block(R"({"id": "b", "layout": {}})").layout, LayoutOverride{});
  EXPECT_EQ(block(R"({"id": "b", "layout": []})").layout, LayoutOverride{});
  EXPECT_EQ(block(R"({"id": "b", "layout": [[], []]})").layout, std::nullopt);
  EXPECT_EQ(block(R"(["b1"])"), (InverterBlock{"b1", std::nullopt, std::nullopt, 0, std::nullopt}));
  for (const auto& [count, want] : std::vector<std::pair<const char*, std::uint64_t>>{
           {R"("24")", 24}, {"-3", 0}, {"25000", 10000}, {"true", 0}}) {
    EXPECT_EQ(block((std::string(R"({"id": "b", "panelCount": )") + count + "}").c_str()).panel_count, want) << count;
  }

  // Four of the eight entries survive: 9.6 rounds to 10, an empty object gives zeros and `[4]`
  // leaves the second count at 0. Bare values and the three-element list are dropped.
  const auto trackers = read_tracker_layouts(solar_json(R"([[2, 10], {"strings": "3", "panelsPerString": 9.6}, 5, null,
      [1, 2, 3], {}, [4], "x"])"));
  const std::vector<TrackerLayout> expected = {{2, 10}, {3, 10}, {0, 0}, {4, 0}};
  EXPECT_EQ(trackers, expected);
  // A value that is not a list gives an empty vector here, not nullopt as for inverter blocks.
  EXPECT_EQ(read_tracker_layouts(solar_json(R"({"strings": 2})")), std::vector<TrackerLayout>{});
}

TEST(SolarCableRuns, RunsAndRavelundLink) {
  struct Case {
    const char* text;
    std::optional<Runs> runs;
  };
  // Within a valid shape, a length that is missing, null or unreadable becomes 0. Nullopt appears
  // only when the value is not an object or a list of at most two elements.
  const std::vector<Case> cases = {
      {R"({"dcRunM": 18.5})", Runs{18.5, 0}},
      {R"({"dcRunM": "18.5"})", Runs{18.5, 0}},
      {R"({"dcRunM": null, "acRunM": "x"})", Runs{0, 0}},
      {"[12, 30]", Runs{12, 30}},
      {"[]", Runs{0, 0}},
      {"null", std::nullopt},
      {R"("18.5")", std::nullopt},
      {"[1, 2, 3]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_runs(solar_json(c.text)), c.runs) << c.text;

  EXPECT_EQ(read_ravelund_link(solar_json("{}")), RavelundLink{});
  // Unreadable runs cost only themselves, so the link still equals a default one.
  EXPECT_EQ(read_ravelund_link(solar_json(R"({"runs": "x"})")), RavelundLink{});
  EXPECT_EQ(read_ravelund_link(solar_json("null")), std::nullopt);
  EXPECT_EQ(read_ravelund_link(solar_json("7")), std::nullopt);
  EXPECT_EQ(read_ravelund_link(solar_json("[null, null]")), std::nullopt);

  // Three outcomes need telling apart: -1 means the runs as a whole were refused, nullopt that
  // they were read without an earth length, and a number the length itself.
  const auto earth = [](const char* value) {
    const auto runs = read_ravelund_runs(solar_json(std::string(R"({"earthRunM": )") + value + "}"));
    return runs ? runs->earth_run_m : std::optional<double>(-1);
  };
  // An earth length of 0 is a value of its own, while unreadable text gives nullopt; the DC and AC
  // lengths above read as 0 in both cases. Spaces around a number in text are ignored.
  EXPECT_EQ(earth("0"), 0.0);
  EXPECT_EQ(earth(R"("abc")"), std::nullopt);
  EXPECT_EQ(earth(R"(" 15 ")"), 15.0);
  EXPECT_EQ(read_ravelund_runs(solar_json("{}"))->earth_run_m, std::nullopt);
  EXPECT_EQ(read_ravelund_runs(solar_json("[1, 2, 3, [], 5]")), std::nullopt);

  // The id is lenient: 7 becomes "7", while true and an object become empty text and keep their
  // entry. Several entries can therefore share an empty id, so it cannot serve as a unique key.
  // Null and the four-element list are dropped.
  const auto per_string = read_string_runs(solar_json(R"([{"stringId": "s1", "positiveM": 22, "negativeM": 23}, null,
      {"stringId": 7}, {"stringId": true}, {"stringId": {}}, ["s9", "4.5"], [1, 2, 3, 4]])"));
  const std::vector<RavelundStringRun> expected = {{"s1", 22, 23}, {"7", 0, 0}, {"", 0, 0}, {"", 0, 0}, {"s9", 4.5, 0}};
  EXPECT_EQ(per_string, expected);
  EXPECT_EQ(read_string_runs(solar_json(R"({"stringId": "s1"})")), std::vector<RavelundStringRun>{});
}

TEST(SolarNetMetering, StateValuesAndDocuments) {
  // `doc` and `ref` are the same document as JSON and as a struct; the cases below reuse the pair
  // and must change together.
  const std::string doc = R"({"path": "f/a.pdf", "name": "a.pdf", "size": 1024, "mime": "application/pdf", "uploadedAt": "t"})";
  const ProjectDocumentRef ref{"f/a.pdf", "a.pdf", 1024, "application/pdf", "t"};

  const auto only = read_net_metering_state(solar_json(R"({"utility": "stelco"})"));
  EXPECT_EQ(only, (NetMeteringState{ElectricUtility::stelco, {}, std::nullopt}));
  // The utility is the one required member and its name is case-sensitive, so "STELCO", null or a
  // missing name leaves no state, as does a list of more than three elements.
  for (const char* absent : {R"({"utility": "STELCO"})", R"({"values": {}, "documents": {}})", R"({"utility": null})", "[]",
                             R"(["fenaka", {}, {}, 1])", "null", R"("stelco")", "1"}) {
    EXPECT_EQ(read_net_metering_state(solar_json(absent)), std::nullopt) << absent;
  }
  EXPECT_EQ(read_net_metering_state(solar_json(R"(["fenaka"])")),
            (NetMeteringState{ElectricUtility::fenaka, {}, std::nullopt}));

  // Numbers become text in their parsed form: 2.50 loses its trailing zero, while 12.0 stays a
  // decimal and gives "12.0", not "12". Null, booleans, lists and objects are left out, and their
  // keys with them.
  const std::map<std::string, std::string> values = {{"a", "1"}, {"b", "2"}, {"c", "2.5"}, {"f", "-4"}, {"g", "12.0"}};
  EXPECT_EQ(read_net_metering_values(solar_json(R"({"a": "1", "b": 2, "c": 2.50, "d": null, "e": true, "f": -4,
      "g": 12.0, "h": [], "i": {}})")),
            values);
  for (const char* empty : {"[]", "null", R"("x")", "5"}) {
    EXPECT_EQ(read_net_metering_values(solar_json(empty)), (std::map<std::string, std::string>{})) << empty;
  }
  // Unreadable values become an empty map and unreadable documents become nullopt, so the two
  // members fail differently.
  const auto kept = read_net_metering_state(solar_json(R"({"utility": "fenaka", "values": ["x"], "documents": {"a": {"path": "p"}}})"));
  EXPECT_EQ(kept, (NetMeteringState{ElectricUtility::fenaka, {}, std::nullopt}));  // the utility survives

  EXPECT_EQ(read_net_metering_documents(solar_json("{\"id\": " + doc + "}")),
            (std::map<std::string, ProjectDocumentRef>{{"id", ref}}));
  EXPECT_EQ(read_net_metering_documents(solar_json(R"({"id": ["f/a.pdf", "a.pdf", 1024, "application/pdf", "t"]})")),
            (std::map<std::string, ProjectDocumentRef>{{"id", ref}}));
  EXPECT_EQ(read_net_metering_documents(solar_json("{}")), (std::map<std::string, ProjectDocumentRef>{}));
  // Size 0 and an empty upload time are accepted, since the members have to be present and of the
  // right type but not filled. `at` throws if the entry is missing, which fails the test.
  EXPECT_EQ(read_net_metering_documents(solar_json(R"({"z": {"path": "p", "name": "n", "size": 0, "mime": "m", "uploadedAt": ""}})"))
                ->at("z")
                .size,
            0u);
  // The size must be a non-negative integer, so 1024.0, -1 and "1024" are refused without
  // conversion. A missing or null member and a list of four or six elements fail as well.
  for (const char* bad : {R"({"path": "p", "name": "n", "size": 1024.0, "mime": "m", "uploadedAt": "t"})",
                          R"({"path": "p", "name": "n", "size": -1, "mime": "m", "uploadedAt": "t"})",
                          R"({"path": "p", "name": "n", "size": "1024", "mime": "m", "uploadedAt": "t"})",
                          R"({"path": "p", "name": "n", "size": 1, "uploadedAt": "t"})",
                          R"({"path": null, "name": "n", "size": 1, "mime": "m", "uploadedAt": "t"})",
                          R"(["p", "n", 1, "m"])", R"(["p", "n", 1, "m", "t", "x"])", "null"}) {
    // One bad document costs the whole map, the good one beside it included.
    EXPECT_EQ(read_net_metering_documents(solar_json("{\"good\": " + doc + ", \"bad\": " + bad + "}")), std::nullopt) << bad;
  }
  // Documents are keyed by name, so an empty list is refused, although an empty object gives an
  // empty map and the values reader accepts both.
  for (const char* none : {"null", "[]", R"("x")"}) {
    EXPECT_EQ(read_net_metering_documents(solar_json(none)), std::nullopt) << none;
  }
}

}  // namespace
}  // namespace pos::solar
