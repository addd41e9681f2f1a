// The calculation requests of the solar bridge: design arrays with their site and hand-made
// tracker layouts, many designs, the proposal build, the bill and tariff requests, the yield
// input and the sizing and plan inputs; each read from its JSON text with its exact refusal.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_doc.hpp"
#include "solar/records/design_requests.hpp"
#include "solar/records/plan_inputs.hpp"
#include "solar/records/tariff_requests.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar {
namespace {

using test::read_ok;
using test::refusal_of;
using test::solar_json;

// One request text and what reading it gives: the record (checked by the test) or the refusal.
struct BridgeRequestCase {
  // Owned strings, because many cases are glued together at run time from kPanel, a project text
  // or a partial array, and the pieces are temporaries that end before the loop reads the case.
  std::string text;
  std::string refusal;  // empty: the text reads
};

// The refusal of `text` read with the repeated keys of its own text, as the bridge reads it.
template <class Read>
std::string refusal_on_text(std::string_view text, Read read) {
  // A parsed Json object holds one value per key, so a repeat in the text can't be seen in the
  // value alone. parse_json_doc also hands back the repeated keys, which is why the duplicate
  // tests come through here and not through solar_json.
  auto doc = parse_json_doc(text);
  // A text that doesn't parse comes back as a sentence matching none of the expected refusals, so
  // a mistyped case fails with the parser's message and doc is not dereferenced while it holds an
  // error.
  if (!doc) return "bad JSON: " + doc.error().message;
  // ReadContext points into doc, so the read has to finish while doc is alive. It does: the
  // refusal is already a separate string when doc goes out of scope.
  return refusal_of(read(doc->value, ReadContext{&doc->repeated}));
}

// Only wp and voc are given, so any test using this panel also relies on the other panel fields
// falling back to their defaults. The expected record in the first test sets just these two and
// compares equal.
const char* const kPanel = R"({"wp": 550, "voc": 49.6})";
const char* const kInverter = R"({"kw": 5, "mppt_count": 2})";

// Builds the object form with panel and inverter in place. A non-empty rest has to begin with its
// own comma: `, "panelCount": 12` gives {"panel": {...}, "inverter": {...}, "panelCount": 12}. An
// empty rest still closes the object properly.
std::string array_req(std::string_view rest) {
  return std::string(R"({"panel": )") + kPanel + R"(, "inverter": )" + kInverter + std::string(rest) + "}";
}

// The design and proposal readers take the operation name first and the value second, while the
// tariff, yield and plan readers take them the other way round. No ReadContext is passed here, so
// repeated keys play no part in the tests that use this helper.
std::expected<DesignArrayReq, JsonError> read_array_text(const std::string& text) {
  return read_design_array_req("solar_design_array", solar_json(text));
}

// Checks that an absent site or layout, a null one and the positional form all lead to one and the
// same record, then looks at what given values do.
TEST(DesignArrayRequest, ReadsWithSiteAndLayoutNoneOrGiven) {
  // Fields not set here keep the defaults of the record, so the comparison below also proves that
  // nothing else was filled in by the reader.
  DesignArrayReq twelve;
  twelve.panel.wp = 550;
  twelve.panel.voc = 49.6;
  twelve.inverter.kw = 5;
  twelve.inverter.mppt_count = 2;
  twelve.panel_count = 12;
  // The third text adds panel_count and PanelCount with values that would be refused if they were
  // taken for the real key; the record staying the same shows they are skipped unread. The array
  // text has to spell out both trailing nulls, because the positional form needs five elements.
  for (const std::string& same :
       {array_req(R"(, "panelCount": 12)"), array_req(R"(, "panelCount": 12, "site": null, "manualTrackers": null)"),
        array_req(R"(, "panelCount": 12, "panel_count": "x", "PanelCount": -1)"),
        std::string("[") + kPanel + "," + kInverter + ", 12, null, null]"}) {
    EXPECT_EQ(read_ok(read_array_text(same), same), twelve) << same;
  }
  // Zero panels is a readable request. The reader sets no lower limit beyond the unsigned type, so
  // code working on the record has to cope with 0.
  EXPECT_EQ(read_ok(read_array_text(array_req(R"(, "panelCount": 0)"))).panel_count, 0u);

  // An empty layout is a layout of no trackers, not the design's own spreading.
  const auto empty_layout = read_ok(read_array_text(array_req(R"(, "panelCount": 12, "manualTrackers": [])")));
  ASSERT_TRUE(empty_layout.manual_trackers.has_value());
  EXPECT_TRUE(empty_layout.manual_trackers->empty());

  // Pairs the text of a site with the conditions it should give, in the order minimum ambient,
  // maximum cell temperature, peak sun hours.
  struct SiteCase {
    const char* site;
    SiteConditions read;
  };
  // Each member falls back by itself, in both forms. [0] replaces just the first, giving 0, 70,
  // 5.6, and {"maxCellC": 65.5} replaces just the second, giving 18, 65.5, 5.6. A 0 counts as
  // given and doesn't bring the default back.
  const std::vector<SiteCase> sites = {
      {"{}", {18.0, 70.0, 5.6}},
      {"[]", {18.0, 70.0, 5.6}},
      {"[0]", {0.0, 70.0, 5.6}},
      {R"({"maxCellC": 65.5, "altitude": 3})", {18.0, 65.5, 5.6}},
      {R"({"minAmbientC": -3, "peakSunHours": 6})", {-3.0, 70.0, 6.0}},
  };
  for (const auto& c : sites) {
    const auto req =
        read_ok(read_array_text(array_req(std::string(R"(, "panelCount": 1, "site": )") + c.site)), c.site);
    EXPECT_EQ(req.site, c.read) << c.site;
  }
}

// Pins the exact sentence for each fault, since the text after the operation name is what a caller
// sees. A reworded message breaks these tests even when the request is still refused.
TEST(DesignArrayRequest, Refusals) {
  const std::string p = kPanel;
  const std::string i = kInverter;
  // A number written with a point or an exponent is a floating point value even when it is whole,
  // so 12.0 and 1e1 are both refused as a count, the latter shown as 10.0. Members that are
  // present are read before absent ones are missed: with a bad inverter and no panel, the inverter
  // is reported. Too short an array names the record and its size, while too long a one says
  // "fewer elements".
  const std::vector<BridgeRequestCase> cases = {
      {array_req(R"(, "panel_count": 12)"), "missing field `panelCount`"},
      {array_req(R"(, "PanelCount": 12)"), "missing field `panelCount`"},
      {array_req(R"(, "panelCount": 12.0)"), "invalid type: floating point `12.0`, expected usize"},
      {array_req(R"(, "panelCount": 1e1)"), "invalid type: floating point `10.0`, expected usize"},
      {array_req(R"(, "panelCount": -1)"), "invalid value: integer `-1`, expected usize"},
      {array_req(R"(, "panelCount": "12")"), R"(invalid type: string "12", expected usize)"},
      {array_req(R"(, "panelCount": null)"), "invalid type: null, expected usize"},
      {R"({"panelCount": 12})", "missing field `panel`"},
      {R"({"inverter": 5, "panelCount": 12})", "invalid type: integer `5`, expected struct InverterSpec"},
      {"[" + p + "," + i + ", 12]", "invalid length 3, expected struct DesignArrayReq with 5 elements"},
      {"[" + p + "," + i + ", 12, null]", "invalid length 4, expected struct DesignArrayReq with 5 elements"},
      {"[" + p + "," + i + ", 12, null, null, null]", "invalid length 6, expected fewer elements in array"},
      {array_req(R"(, "panelCount": 1, "site": [1, 2, 3, 4])"), "invalid length 4, expected fewer elements in array"},
      {array_req(R"(, "panelCount": 1, "site": {"maxCellC": "70"})"), R"(invalid type: string "70", expected f64)"},
      {array_req(R"(, "panelCount": 1, "site": {"maxCellC": null})"), "invalid type: null, expected f64"},
      {array_req(R"(, "panelCount": 1, "site": 5.6)"),
       "invalid type: floating point `5.6`, expected struct SiteConditions"},
      {array_req(R"(, "panelCount": 1, "manualTrackers": {"strings": 2, "panels": 10})"),
       "invalid type: map, expected a sequence"},
      {"42", "invalid type: integer `42`, expected struct DesignArrayReq"},
  };
  // The reader puts the operation name in front of whatever went wrong, even for faults deep
  // inside panel, inverter or site. The inner sentence carries no path, so it doesn't tell which
  // member was at fault.
  for (const auto& c : cases) {
    EXPECT_EQ(refusal_of(read_array_text(c.text)), "Invalid solar_design_array request: " + c.refusal) << c.text;
  }
}

// A tracker entry may be a pair or an object, and one entry that fits neither form makes the whole
// request fail.
TEST(DesignArrayRequest, TrackerEntriesInBothFormsAndTheWholeListFailing) {
  struct EntryCase {
    const char* entry;
    std::optional<TrackerEntry> read;  // none: the whole list fails
  };
  const TrackerEntry two_of_ten{2, 10};
  // The panel count has three accepted spellings: panels, panelsPerString and panels_per_string.
  // Giving two of them at once fails the list even when both say 10, because they name the same
  // field twice. The pair form takes exactly two whole, non-negative numbers, so [2], [2, 10, 1],
  // [2.0, 10] and [-1, 10] all fail.
  const std::vector<EntryCase> cases = {
      {"[2, 10]", two_of_ten},
      {R"({"strings": 2, "panelsPerString": 10})", two_of_ten},
      {R"({"strings": 2, "panels": 10})", two_of_ten},
      {R"({"strings": 2, "panels_per_string": 10})", two_of_ten},
      {R"({"strings": 2, "panels": 10, "mppt": 1, "label": "East"})", two_of_ten},
      // Other spellings are other names, ignored and never taken for a count.
      {R"({"strings": 2, "panels": 10, "string": "x", "Panels": 3, "panelsperstring": null})", two_of_ten},
      {"[0, 0]", TrackerEntry{0, 0}},
      {R"({"string": 2, "Panels": 10, "panelsperstring": 10})", std::nullopt},
      {R"({"strings": 2, "panels": 10, "panelsPerString": 10})", std::nullopt},
      {R"({"strings": 2, "panels": 10, "panels_per_string": 10})", std::nullopt},
      {R"({"panels": 10})", std::nullopt},
      {R"({"strings": 2})", std::nullopt},
      {R"({"strings": 2.0, "panels": 10})", std::nullopt},
      {"[2, 10, 1]", std::nullopt},
      {"[2]", std::nullopt},
      {"[2.0, 10]", std::nullopt},
      {"[-1, 10]", std::nullopt},
      {R"(["2", 10])", std::nullopt},
      {"null", std::nullopt},
      {R"("2x10")", std::nullopt},
  };
  for (const auto& c : cases) {
    // A good first entry does not save the list from a bad second one.
    const auto r =
        read_array_text(array_req(std::string(R"(, "panelCount": 20, "manualTrackers": [[1, 5], )") + c.entry + "]"));
    // The good result must hold both trackers in the order of the text. For "[2, 10]" that is {1,
    // 5} followed by {2, 10}.
    if (c.read) {
      const auto req = read_ok(r, c.entry);
      ASSERT_TRUE(req.manual_trackers) << c.entry;
      EXPECT_EQ(*req.manual_trackers, (std::vector<TrackerEntry>{{1, 5}, *c.read})) << c.entry;
    } else {
      // When neither form fits there is one sentence for every cause. A missing count, a wrong
      // type and a doubled spelling can't be told apart by the caller, so the table needs no
      // refusal text of its own.
      EXPECT_EQ(refusal_of(r),
                "Invalid solar_design_array request: data did not match any variant of untagged enum TrackerEntry")
          << c.entry;
    }
  }
}

// Tests the lookup of member names directly, without a request around it. An unknown name gives no
// field, which the object form above then treats as a key to ignore.
TEST(DesignArrayRequest, TrackerEntryMemberNames) {
  struct NameCase {
    std::string_view name;
    std::optional<TrackerEntryField> field;
  };
  // Matching is exact in case, separators and length. The last name is "strings" followed by a
  // zero byte, given with its length of 8; a comparison that stopped at the zero would wrongly
  // accept it.
  const std::vector<NameCase> cases = {
      {"strings", TrackerEntryField::strings},
      {"panels", TrackerEntryField::panels_per_string},
      {"panelsPerString", TrackerEntryField::panels_per_string},
      {"panels_per_string", TrackerEntryField::panels_per_string},
      {"string", std::nullopt},
      {"Strings", std::nullopt},
      {"Panels", std::nullopt},
      {"panelsperstring", std::nullopt},
      {"panels-per-string", std::nullopt},  // the right length, another name
      {"mppt", std::nullopt},
      {"", std::nullopt},
      {std::string_view("strings\0", 8), std::nullopt},
  };
  // There are two lookups, one over text and one over raw bytes, and they have to agree on every
  // name. A spelling added to one of them needs adding to the other.
  for (const auto& c : cases) {
    EXPECT_EQ(tracker_entry_field_from_text(c.name), c.field) << c.name;
    // The span looks at the same characters without copying them and takes its length from the
    // view, so the embedded zero byte and the empty name reach the byte lookup unchanged.
    const auto bytes = std::as_bytes(std::span<const char>(c.name.data(), c.name.size()));
    EXPECT_EQ(tracker_entry_field_from_bytes(bytes), c.field) << c.name;
  }
}

// Covers the two lists of the request: both may be left out, neither may be null.
TEST(ManyDesignsRequest, ProjectsAndMaterials) {
  const auto read = [](const char* text) { return read_many_designs_req("solar_projects_sizes", solar_json(text)); };
  // Both lists default to empty, so the positional form may stop after none, one or two elements
  // and still give the default record.
  for (const char* empty : {"{}", "[]", "[[]]", "[[], []]", R"({"extra": 1})"}) {
    EXPECT_EQ(read_ok(read(empty), empty), ManyDesignsReq{}) << empty;
  }
  // The first project uses the object form and has no design; the second uses the positional form,
  // id first and design second. Mixing the forms within one list is allowed.
  const auto two = read_ok(read(R"({"projects": [{"id": "p1"}, ["p2", {"panelCount": 20}]],
                                    "materials": [{"id": "m1", "kind": "panel", "name": "P"}]})"));
  // ASSERT and not EXPECT, because the lines below index into the list and must not run when its
  // size is wrong.
  ASSERT_EQ(two.projects.size(), 2u);
  EXPECT_EQ(two.projects[0].id, "p1");
  EXPECT_FALSE(two.projects[0].design.has_value());
  EXPECT_TRUE(two.projects[1].design.has_value());
  ASSERT_EQ(two.materials.size(), 1u);
  EXPECT_EQ(two.materials[0].kind, ComponentKind::panel);

  // A default stands in for an absent key only, so null is refused as not being a sequence. A
  // project may omit its design as an object, but the pair form must hold both places, which is
  // why ["p1"] fails with length 1.
  const std::vector<BridgeRequestCase> cases = {
      {R"({"projects": null})", "invalid type: null, expected a sequence"},
      {R"({"materials": {}})", "invalid type: map, expected a sequence"},
      {"[[], [], []]", "invalid length 3, expected fewer elements in array"},
      {R"({"projects": [{"design": {}}]})", "missing field `id`"},
      {R"({"projects": [["p1"]]})", "invalid length 1, expected struct IdDesign with 2 elements"},
      {R"("p1")", R"(invalid type: string "p1", expected struct ManyDesignsReq)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal_of(read(c.text.c_str())), "Invalid solar_projects_sizes request: " + c.refusal) << c.text;
  }
}

// The project is the one required member. The rest have defaults in the object form, but the
// positional form is stricter about what may be left off.
TEST(BuildProposalRequest, DefaultsPositionsAndRefusals) {
  const auto read = [](const std::string& text) {
    return read_build_proposal_req("solar_build_proposal", solar_json(text));
  };
  const std::string project = R"({"id": "p1", "name": "Roof"})";
  const auto plain = read_ok(read(R"({"project": )" + project + "}"));
  EXPECT_EQ(plain.project.id, "p1");
  EXPECT_TRUE(plain.materials.empty());
  EXPECT_EQ(plain.customer_name, std::nullopt);
  EXPECT_EQ(plain.cash_total, std::nullopt);
  EXPECT_EQ(plain.currency, "MVR");
  // Four elements are the shortest array that reads: the customer name and cash total have to hold
  // their places with null, and only the currency at the end may be dropped, which then becomes
  // MVR.
  EXPECT_EQ(read_ok(read("[" + project + ", [], null, null]")), plain);
  EXPECT_EQ(read_ok(read(R"({"cashTotal": null, "project": )" + project + "}")), plain);

  // The cash total is written as the integer 12500 and reads as 12500.0. Floating point fields
  // accept whole numbers, whereas count fields refuse floating point ones.
  const auto full = read_ok(read("[" + project + R"(, [], "Aishath", 12500, "USD"])"));
  EXPECT_EQ(full.customer_name, "Aishath");
  EXPECT_EQ(full.cash_total, 12500.0);
  EXPECT_EQ(full.currency, "USD");
  // The MVR default applies when the key is absent. An empty string is a given value and is kept.
  EXPECT_EQ(read_ok(read(R"({"currency": "", "project": )" + project + "}")).currency, "");  // not checked

  // The length in the message is the position where reading stopped, not always the number sent.
  // [project] and [project, []] both report 2: absent materials count as empty, and the customer
  // name at position 2, counted from 0, is then missing.
  const std::vector<BridgeRequestCase> cases = {
      {"[" + project + "]", "invalid length 2, expected struct BuildProposalReq with 5 elements"},
      {"[" + project + ", []]", "invalid length 2, expected struct BuildProposalReq with 5 elements"},
      {"[" + project + ", [], null]", "invalid length 3, expected struct BuildProposalReq with 5 elements"},
      {"[]", "invalid length 0, expected struct BuildProposalReq with 5 elements"},
      {"[" + project + ", [], null, null, \"MVR\", 1]", "invalid length 6, expected fewer elements in array"},
      {R"({"currency": null, "project": )" + project + "}", "invalid type: null, expected a string"},
      {R"({"cashTotal": "12500", "project": )" + project + "}", R"(invalid type: string "12500", expected f64)"},
      {R"({"customerName": 7, "project": )" + project + "}", "invalid type: integer `7`, expected a string"},
      {R"({"materials": null, "project": )" + project + "}", "invalid type: null, expected a sequence"},
      // Without a project, the faulty key visited first is reported before the missing one.
      {R"({"cashTotal": "x"})", R"(invalid type: string "x", expected f64)"},
      {R"({"cashTotal": 1})", "missing field `project`"},
      {R"({"project": {"id": "p1"}})", "missing field `name`"},
      {"null", "invalid type: null, expected struct BuildProposalReq"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal_of(read(c.text)), "Invalid solar_build_proposal request: " + c.refusal) << c.text;
  }
}

// The category has no default here, unlike in the charge and saving requests, so a request has to
// name one.
TEST(TariffRequests, UnitsForAnAmount) {
  const auto read = [](const char* text) {
    return read_units_for_amount_req(solar_json(text), "solar_units_for_amount");
  };
  // An absent days and a null days both read as none, so no month length is filled in at this
  // stage. The category may also come as an object with the letter as its key and null as its
  // value, as {"D": null}.
  const UnitsForAmountReq five_hundred{500.0, std::nullopt, TariffCategory::domestic};
  for (const char* same : {R"({"amount": 500, "category": "D"})", R"({"amount": 500, "days": null, "category": "D"})",
                           R"([500, null, "D"])", R"({"amount": 500, "category": {"D": null}, "note": [1]})"}) {
    EXPECT_EQ(read_ok(read(same), same), five_hundred) << same;
  }
  EXPECT_EQ(read_ok(read(R"([500, null, "B"])")), (UnitsForAmountReq{500.0, std::nullopt, TariffCategory::business}));
  // The negative amount is kept as it stands. The reader checks types and shape, not whether the
  // amount makes sense.
  EXPECT_EQ(read_ok(read(R"({"amount": -2.5, "days": 31, "category": "B"})")),
            (UnitsForAmountReq{-2.5, 31.0, TariffCategory::business}));
  // Days may be none, but in the positional form it still takes up its place, so [500, null] is
  // short of the category. Category letters are matched by case: "d" is an unknown variant, while
  // null is a wrong type and gets a different sentence.
  const std::vector<BridgeRequestCase> cases = {
      {"[500, null]", "invalid length 2, expected struct UnitsForAmountReq with 3 elements"},
      // "B" stands where the days are and is refused there at once.
      {R"([500, "B"])", R"(invalid type: string "B", expected f64)"},
      {R"([500, null, "B", 1])", "invalid length 4, expected fewer elements in array"},
      {R"({"category": "D"})", "missing field `amount`"},
      {"{}", "missing field `amount`"},
      {R"({"amount": 500})", "missing field `category`"},
      {R"({"amount": "500", "category": "D"})", R"(invalid type: string "500", expected f64)"},
      {R"({"amount": 500, "category": "d"})", "unknown variant `d`, expected `D` or `B`"},
      {R"({"amount": 500, "category": null})", "invalid type: null, expected string or map"},
      {"null", "invalid type: null, expected struct UnitsForAmountReq"},
      {R"("500")", R"(invalid type: string "500", expected struct UnitsForAmountReq)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal_of(read(c.text.c_str())), "Invalid solar_units_for_amount request: " + c.refusal) << c.text;
  }
}

// Two requests with different defaults: a charge fills in its days and category, a saving keeps
// what was not given as none except for the category.
TEST(TariffRequests, ChargeAndSaving) {
  const auto charge = [](const char* text) { return read_charge_req(solar_json(text), "solar_charge_for"); };
  // The defaults of a charge are 30 days and the domestic category, so [250] means 250 units over
  // 30 days at domestic rates. The units themselves have no default, and [] is refused.
  const ChargeReq units_250{250.0, 30.0, TariffCategory::domestic};
  for (const char* same : {R"({"units": 250})", "[250]", "[250, 30]", R"([250, 30, "D"])"}) {
    EXPECT_EQ(read_ok(charge(same), same), units_250) << same;
  }
  EXPECT_EQ(read_ok(charge("[250, 31]")), (ChargeReq{250.0, 31.0, TariffCategory::domestic}));
  EXPECT_EQ(read_ok(charge(R"({"units": 250, "category": "B", "anything": null})")),
            (ChargeReq{250.0, 30.0, TariffCategory::business}));

  const auto saving = [](const char* text) { return read_saving_req(solar_json(text), "solar_saving_for"); };
  // The positions are units per month, generated, used, category and export credit. Used and
  // export credit stay none when absent, so a later step can tell "not given" from 0.
  const SavingReq plain{300.0, 200.0, std::nullopt, TariffCategory::domestic, std::nullopt};
  EXPECT_EQ(read_ok(saving(R"({"unitsPerMonth": 300, "generatedKwh": 200})")), plain);
  // Null holds the place of an optional value here. The export credit can't be dropped from the
  // end of the array, even though its key can be left out of the object.
  EXPECT_EQ(read_ok(saving(R"([300, 200, null, "D", null])")), plain);
  EXPECT_EQ(read_ok(saving(R"([300, 200, 150.5, "B", 1.25])")),
            (SavingReq{300.0, 200.0, 150.5, TariffCategory::business, 1.25}));

  // is_charge picks both the reader and the operation name expected in front of the refusal, so
  // the two requests can share one table.
  struct Case {
    bool is_charge;
    const char* text;
    std::string refusal;
  };
  // Days of a charge has a default but is not optional, so null is refused, while the same null is
  // accepted for the days of solar_units_for_amount. An absent key and a null one are not
  // interchangeable here.
  const std::vector<Case> cases = {
      {true, R"({"units": 250, "days": null})", "invalid type: null, expected f64"},
      {true, "[]", "invalid length 0, expected struct ChargeReq with 3 elements"},
      {true, R"([250, 30, "D", 0])", "invalid length 4, expected fewer elements in array"},
      {true, R"({"days": 30})", "missing field `units`"},
      {true, R"({"units": 250, "category": "d"})", "unknown variant `d`, expected `D` or `B`"},
      {true, R"({"units": "250"})", R"(invalid type: string "250", expected f64)"},
      {true, "250", "invalid type: integer `250`, expected struct ChargeReq"},
      {false, R"([300, 200, null, "D"])", "invalid length 4, expected struct SavingReq with 5 elements"},
      {false, "[300, 200, null]", "invalid length 3, expected struct SavingReq with 5 elements"},
      {false, "[300, 200]", "invalid length 2, expected struct SavingReq with 5 elements"},
      {false, R"([300, 200, null, "D", null, 0])", "invalid length 6, expected fewer elements in array"},
      {false, "{}", "missing field `unitsPerMonth`"},
      {false, R"({"generatedKwh": 200})", "missing field `unitsPerMonth`"},
      {false, R"({"unitsPerMonth": 300})", "missing field `generatedKwh`"},
      {false, R"({"unitsPerMonth": 300, "generatedKwh": 200, "exportCredit": "1"})",
       R"(invalid type: string "1", expected f64)"},
      {false, R"({"unitsPerMonth": 300, "generatedKwh": 200, "category": "b"})",
       "unknown variant `b`, expected `D` or `B`"},
  };
  for (const auto& c : cases) {
    const std::string refusal = c.is_charge ? refusal_of(charge(c.text)) : refusal_of(saving(c.text));
    EXPECT_EQ(refusal,
              std::string(c.is_charge ? "Invalid solar_charge_for request: " : "Invalid solar_saving_for request: ") +
                  c.refusal)
        << c.text;
  }
}

TEST(TariffRequests, BillsAndText) {
  const auto bills = [](const char* text) { return read_bills_req(solar_json(text), "solar_combine_bills"); };
  for (const char* empty : {"{}", "[]", "[[]]", R"({"bills": []})"}) {
    EXPECT_TRUE(read_ok(bills(empty), empty).bills.empty()) << empty;
  }
  // The second bill uses the positional form, in which the days come third and the category
  // fourth, after a leading place that may be null.
  const auto two = read_ok(bills(R"({"bills": [{"units": 300, "days": 30, "category": "D"}, [null, 250, 29, "B"]]})"));
  ASSERT_EQ(two.bills.size(), 2u);
  EXPECT_EQ(two.bills[1].days, 29.0);
  EXPECT_EQ(two.bills[1].category, TariffCategory::business);

  const auto parse = [](const char* text) { return read_text_req(solar_json(text), "solar_parse_bill"); };
  // Empty text is a valid request; the missing key in the cases below is not. Whether the text
  // holds a bill is not the reader's concern.
  EXPECT_EQ(read_ok(parse(R"({"text": ""})")).text, "");
  EXPECT_EQ(read_ok(parse(R"(["STELCO bill"])")).text, "STELCO bill");

  struct Case {
    const char* text;
    std::string refusal;
  };
  // One bad bill refuses the whole request, with no hint of which one. The second bill lacks both
  // days and category, and the days are the one reported.
  const std::vector<Case> bill_cases = {
      {R"({"bills": null})", "Invalid solar_combine_bills request: invalid type: null, expected a sequence"},
      {"[[], []]", "Invalid solar_combine_bills request: invalid length 2, expected fewer elements in array"},
      {R"({"bills": [{"units": 300, "days": 30, "category": "D"}, {"units": 1}]})",
       "Invalid solar_combine_bills request: missing field `days`"},
      {"5", "Invalid solar_combine_bills request: invalid type: integer `5`, expected struct BillsReq"},
  };
  for (const auto& c : bill_cases) EXPECT_EQ(refusal_of(bills(c.text)), c.refusal) << c.text;
  const std::vector<Case> text_cases = {
      {R"({"text": 5})", "Invalid solar_parse_bill request: invalid type: integer `5`, expected a string"},
      {"[]", "Invalid solar_parse_bill request: invalid length 0, expected struct TextReq with 1 element"},
      {R"(["a", "b"])", "Invalid solar_parse_bill request: invalid length 2, expected fewer elements in array"},
      {"{}", "Invalid solar_parse_bill request: missing field `text`"},
      {R"("a bill")", R"(Invalid solar_parse_bill request: invalid type: string "a bill", expected struct TextReq)"},
  };
  for (const auto& c : text_cases) EXPECT_EQ(refusal_of(parse(c.text)), c.refusal) << c.text;
  // One reader serves both operations and names the one that called it.
  EXPECT_EQ(refusal_of(read_text_req(solar_json("null"), "solar_to_thaana")),
            "Invalid solar_to_thaana request: invalid type: null, expected struct TextReq");
}

// Kwp and peak sun hours are required, and the six members after them may be absent or null.
TEST(YieldInputRequest, ReadsWithEveryOptionalNone) {
  const auto read = [](const std::string& text) { return read_yield_input(solar_json(text), "solar_calculate_yield"); };
  const YieldInput five{5.0, 5.6};
  // Every optional place sits at the end of the array, so [5, 5.6] reads as well as the full eight
  // elements with nulls.
  for (const char* same :
       {R"({"kwp": 5, "peakSunHours": 5.6})", "[5, 5.6]", "[5, 5.6, null, null, null, null, null, null]",
        R"({"kwp": 5, "peakSunHours": 5.6, "losses": null, "onSite": null, "tariff": null})"}) {
    EXPECT_EQ(read_ok(read(same), same), five) << same;
  }
  // Each place has its own value so that a swapped pair would show. The order is kwp, peak sun
  // hours, temperature coefficient, tariff, losses, annual degradation, first year degradation,
  // on-site use. Note that the annual figure comes before the first year's.
  const auto full = read_ok(read(
      R"([5, 5.6, -0.35, 3.5, [0.03, 0.02, 0.01, 0.01, 0.025, 0.01, 0], 0.004, 0.01, {"dailyUseKwh": 12, "storageKwh": 5}])"));
  EXPECT_EQ(full.temp_coeff_pmax, -0.35);
  EXPECT_EQ(full.tariff, 3.5);
  // The optional is checked with ASSERT because the next line dereferences it.
  ASSERT_TRUE(full.losses);
  EXPECT_EQ(*full.losses, (LossBreakdown{0.03, 0.02, 0.01, 0.01, 0.025, 0.01, 0.0}));
  EXPECT_EQ(full.annual_degradation, 0.004);
  EXPECT_EQ(full.first_year_degradation, 0.01);
  EXPECT_EQ(full.on_site, (OnSiteConstraint{12.0, 5.0}));
  // The losses object is read whole by its own rules; keys beside the seven are dropped.
  const auto losses = read_ok(read(R"({"kwp": 5, "peakSunHours": 5.6, "losses": {"soiling": 0.05, "mismatch": 0,
      "dcWiring": 0, "acWiring": 0, "inverter": 0, "availability": 0, "shading": 0.1, "snow": 1}})"));
  // Soiling 0.05 and shading 0.1 land in the first and last places, which ties the key names to
  // the positional order used above. The extra key snow leaves no trace.
  EXPECT_EQ(losses.losses, (LossBreakdown{0.05, 0, 0, 0, 0, 0, 0.1}));
}

// Most cases here concern the nested records: losses and on-site use may be left out as a whole,
// but once given they have to be complete.
TEST(YieldInputRequest, Refusals) {
  // Six of the seven losses, with shading missing at the end. The cases check the same gap in both
  // forms: the array reports length 6, the object names the field `shading`.
  const std::string losses6 = "[0.03, 0.02, 0.01, 0.01, 0.025, 0.01]";
  const std::vector<BridgeRequestCase> cases = {
      {"[5]", "invalid length 1, expected struct YieldInput with 8 elements"},
      {"[]", "invalid length 0, expected struct YieldInput with 8 elements"},
      {"[5, 5.6, null, null, null, null, null, null, null]", "invalid length 9, expected fewer elements in array"},
      {"{}", "missing field `kwp`"},
      {R"({"peakSunHours": 5.6})", "missing field `kwp`"},
      {R"({"kwp": 5})", "missing field `peakSunHours`"},
      {R"({"kwp": "5", "peakSunHours": 5.6})", R"(invalid type: string "5", expected f64)"},
      {R"({"kwp": null, "peakSunHours": 5.6})", "invalid type: null, expected f64"},
      {R"({"kwp": 5, "peakSunHours": 5.6, "tariff": true})", "invalid type: boolean `true`, expected f64"},
      {R"({"kwp": 5, "peakSunHours": 5.6, "losses": {"soiling": 0.03, "mismatch": 0.02, "dcWiring": 0.01,
           "acWiring": 0.01, "inverter": 0.025, "availability": 0.01}})",
       "missing field `shading`"},
      {R"({"kwp": 5, "peakSunHours": 5.6, "losses": {}})", "missing field `soiling`"},
      {"[5, 5.6, null, null, " + losses6 + "]", "invalid length 6, expected struct LossBreakdown with 7 elements"},
      {"[5, 5.6, null, null, [0.03, 0.02, 0.01, 0.01, 0.025, 0.01, 0, 0]]",
       "invalid length 8, expected fewer elements in array"},
      {R"({"kwp": 5, "peakSunHours": 5.6, "losses": {"soiling": 0, "mismatch": 0, "dcWiring": 0, "acWiring": 0,
           "inverter": null, "availability": 0, "shading": 0}})",
       "invalid type: null, expected f64"},
      {R"({"kwp": 5, "peakSunHours": 5.6, "losses": 0.1})",
       "invalid type: floating point `0.1`, expected struct LossBreakdown"},
      {R"({"kwp": 5, "peakSunHours": 5.6, "onSite": {"storageKwh": 5}})", "missing field `dailyUseKwh`"},
      {R"({"kwp": 5, "peakSunHours": 5.6, "onSite": [12]})",
       "invalid length 1, expected struct OnSiteConstraint with 2 elements"},
      {R"({"kwp": 5, "peakSunHours": 5.6, "onSite": [12, 5, 0]})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"kwp": 5, "peakSunHours": 5.6, "onSite": true})",
       "invalid type: boolean `true`, expected struct OnSiteConstraint"},
  };
  // A fault inside losses or onSite is reported under the operation's name just like a fault of
  // the outer record, so "missing field `soiling`" has to be understood without a path.
  for (const auto& c : cases) {
    EXPECT_EQ(refusal_of(read_yield_input(solar_json(c.text), "solar_calculate_yield")),
              "Invalid solar_calculate_yield request: " + c.refusal)
        << c.text;
  }
}

// Neither input has a required member, so an empty object and an empty array both give the default
// record, and any leading part of the array form is enough.
TEST(SizeAndPlanInputs, EmptyRequestsTakeEveryDefault) {
  for (const char* empty : {"{}", "[]"}) {
    EXPECT_EQ(read_ok(read_size_input(solar_json(empty), "solar_size_from_usage"), empty), SizeInput{}) << empty;
    const PlanInput plan = read_ok(read_plan_input(solar_json(empty), "solar_plan_candidates"), empty);
    EXPECT_EQ(plan, PlanInput{}) << empty;
    EXPECT_EQ(plan.target_kw, 0.0);
    EXPECT_FALSE(plan.panel_choices.has_value());  // none: the built-in classes
    EXPECT_FALSE(plan.catalogue);
  }
  // Two of the ten places are given; the system type falls back to net metering, and the absent
  // places cause no length error.
  const SizeInput business = read_ok(read_size_input(solar_json(R"([400, "B"])"), "solar_size_from_usage"));
  EXPECT_EQ(business.units_per_month, 400.0);
  EXPECT_EQ(business.category, TariffCategory::business);
  EXPECT_EQ(business.system_type, SystemType::net_metering);

  // Values outside a sensible range, such as -50 units or a coverage of 0.05, are there to show
  // that the reader passes them on. Code using this record directly can't assume they were
  // limited.
  const SizeInput keyed = read_ok(read_size_input(solar_json(R"({"unitsPerMonth": -50, "systemType": "off-grid",
      "backupHours": 12, "phase": "three", "coverage": 0.05, "peakSunHours": 6.1, "tempCoeffPmax": -0.35,
      "site": {}, "atoll": "Kaafu"})"),
                                                  "solar_size_from_usage"));
  EXPECT_EQ(keyed.units_per_month, -50.0);  // the sizing counts it as 0; the reader keeps it
  EXPECT_EQ(keyed.system_type, SystemType::off_grid);
  EXPECT_EQ(keyed.backup_hours, 12.0);
  EXPECT_EQ(keyed.phase, "three");
  EXPECT_EQ(keyed.coverage, 0.05);  // kept within 0.1 to 1 by the sizing, not here
  EXPECT_EQ(keyed.site, SiteConditions{});
  EXPECT_EQ(keyed.atoll, "Kaafu");

  // The three choice lists show three different states: panelChoices is given but empty,
  // inverterChoices has one entry, and batteryChoices is null and so reads as none. Code that
  // treats empty and none alike would bring back the built-in panel classes against the request.
  const PlanInput plan = read_ok(read_plan_input(solar_json(R"({"targetKw": 10, "phase": "single", "panelChoices": [],
      "inverterChoices": [{"key": "h5", "label": "Hybrid 5 kW", "hybrid": true, "spec": {"kw": 5, "phase": "single"}}],
      "batteryChoices": null, "catalogue": true, "minInverterKw": 3})"),
                                                 "solar_plan_candidates"));
  EXPECT_EQ(plan.target_kw, 10.0);
  EXPECT_EQ(plan.phase, "single");
  ASSERT_TRUE(plan.panel_choices.has_value());
  EXPECT_TRUE(plan.panel_choices->empty());  // no panel classes at all, not the built-in ones
  // Both the presence and the size are asserted before front() is called, which must not be used
  // on an empty list.
  ASSERT_TRUE(plan.inverter_choices.has_value());
  ASSERT_EQ(plan.inverter_choices->size(), 1u);
  EXPECT_TRUE(plan.inverter_choices->front().hybrid);
  EXPECT_EQ(plan.inverter_choices->front().spec.kw, 5.0);
  EXPECT_FALSE(plan.battery_choices.has_value());
  EXPECT_TRUE(plan.catalogue);
  EXPECT_EQ(plan.min_inverter_kw, 3.0);
}

TEST(SizeAndPlanInputs, Refusals) {
  // SizeInput has ten places. This text fills them acceptably, with null for the later ones, so
  // the eleventh element is the only fault.
  const std::string eleven = "[0, \"D\", \"net-metering\", null, null, null, null, null, null, null, null]";
  // The members with a plain default, such as unitsPerMonth and systemType, refuse null although
  // they may be absent. System type names are matched exactly, and the refusal lists the three
  // that are accepted.
  const std::vector<BridgeRequestCase> size_cases = {
      {eleven, "invalid length 11, expected fewer elements in array"},
      {R"({"unitsPerMonth": null})", "invalid type: null, expected f64"},
      {R"(["400"])", R"(invalid type: string "400", expected f64)"},
      {R"({"phase": 3})", "invalid type: integer `3`, expected a string"},
      {R"({"atoll": true})", "invalid type: boolean `true`, expected a string"},
      {R"({"systemType": null})", "invalid type: null, expected string or map"},
      {R"({"systemType": "Off-grid"})",
       "unknown variant `Off-grid`, expected one of `net-metering`, `grid-backup`, `off-grid`"},
      {R"({"category": "b"})", "unknown variant `b`, expected `D` or `B`"},
      {R"({"coverage": "1"})", R"(invalid type: string "1", expected f64)"},
      {R"({"site": {"peakSunHours": "5"}})", R"(invalid type: string "5", expected f64)"},
      {"7", "invalid type: integer `7`, expected struct SizeInput"},
  };
  for (const auto& c : size_cases) {
    EXPECT_EQ(refusal_of(read_size_input(solar_json(c.text), "solar_size_from_usage")),
              "Invalid solar_size_from_usage request: " + c.refusal)
        << c.text;
  }
  // The ninth place is the catalogue flag, which is given as false because it refuses null; the
  // places after targetKw that are lists or limits accept null. An entry of panelChoices needs its
  // spec even when key and label are there.
  const std::vector<BridgeRequestCase> plan_cases = {
      {"[0, null, null, null, null, null, null, null, false, null, null]",
       "invalid length 11, expected fewer elements in array"},
      {R"({"targetKw": null})", "invalid type: null, expected f64"},
      {R"({"catalogue": null})", "invalid type: null, expected a boolean"},
      {R"({"catalogue": "yes"})", R"(invalid type: string "yes", expected a boolean)"},
      {R"({"phase": 3})", "invalid type: integer `3`, expected a string"},
      {R"({"batteryChoices": "x"})", R"(invalid type: string "x", expected a sequence)"},
      {R"({"panelChoices": [{"key": "p", "label": "P"}]})", "missing field `spec`"},
      {R"({"maxKw": false})", "invalid type: boolean `false`, expected f64"},
  };
  // One reader serves both planning operations and names the one that called it.
  for (const char* op : {"solar_plan_shortfall", "solar_plan_candidates"}) {
    // The cases run once per operation, so a reader that wrote a fixed name into its sentence
    // would fail for one of the two.
    for (const auto& c : plan_cases) {
      EXPECT_EQ(refusal_of(read_plan_input(solar_json(c.text), op)),
                "Invalid " + std::string(op) + " request: " + c.refusal)
          << op << " " << c.text;
    }
  }
}

// Repeated keys follow two rules: some requests refuse them at their own top level, while nested
// records and the design and proposal requests keep the last value. Only reads given a ReadContext
// from the parsed text can tell that a key was repeated.
TEST(BridgeRequests, KeyGivenTwiceInTheText) {
  // The bill, tariff, yield and plan requests refuse a key their text repeats, naming it.
  const std::vector<BridgeRequestCase> refused = {
      {R"({"units": 250, "units": 300})", "Invalid solar_charge_for request: duplicate field `units`"},
      {R"({"days": 30, "units": 250, "days": 31})", "Invalid solar_charge_for request: duplicate field `days`"},
  };
  // The second text has another key between the two days, so the repeat is found wherever it
  // stands. The refusal comes although both values would read well by themselves.
  for (const auto& c : refused) {
    EXPECT_EQ(
        refusal_on_text(
            c.text, [](const Json& v, const ReadContext& ctx) { return read_charge_req(v, "solar_charge_for", ctx); }),
        c.refusal)
        << c.text;
  }
  // The repeated key is reported even though amount and category are both present and valid, so
  // the second amount does not quietly replace the first.
  EXPECT_EQ(refusal_on_text(R"({"amount": 1, "category": "D", "amount": 2})",
                            [](const Json& v, const ReadContext& ctx) {
                              return read_units_for_amount_req(v, "solar_units_for_amount", ctx);
                            }),
            "Invalid solar_units_for_amount request: duplicate field `amount`");
  EXPECT_EQ(
      refusal_on_text(R"({"text": "a", "text": "b"})",
                      [](const Json& v, const ReadContext& ctx) { return read_text_req(v, "solar_parse_bill", ctx); }),
      "Invalid solar_parse_bill request: duplicate field `text`");
  EXPECT_EQ(refusal_on_text(
                R"({"bills": [], "bills": []})",
                [](const Json& v, const ReadContext& ctx) { return read_bills_req(v, "solar_combine_bills", ctx); }),
            "Invalid solar_combine_bills request: duplicate field `bills`");
  // usedKwh is optional, and repeating it is refused all the same. Being allowed to leave a key
  // out doesn't allow giving it twice.
  EXPECT_EQ(refusal_on_text(
                R"({"unitsPerMonth": 1, "generatedKwh": 2, "usedKwh": 1, "usedKwh": 2})",
                [](const Json& v, const ReadContext& ctx) { return read_saving_req(v, "solar_saving_for", ctx); }),
            "Invalid solar_saving_for request: duplicate field `usedKwh`");
  EXPECT_EQ(refusal_on_text(R"({"kwp": 5, "peakSunHours": 5.6, "kwp": 6})",
                            [](const Json& v, const ReadContext& ctx) {
                              return read_yield_input(v, "solar_calculate_yield", ctx);
                            }),
            "Invalid solar_calculate_yield request: duplicate field `kwp`");
  EXPECT_EQ(refusal_on_text(
                R"({"atoll": "Kaafu", "atoll": "Addu"})",
                [](const Json& v, const ReadContext& ctx) { return read_size_input(v, "solar_size_from_usage", ctx); }),
            "Invalid solar_size_from_usage request: duplicate field `atoll`");
  // The planning reader is called with one of its two operation names, and the duplicate sentence
  // carries that name like the other refusals.
  EXPECT_EQ(refusal_on_text(
                R"({"targetKw": 5, "targetKw": 6})",
                [](const Json& v, const ReadContext& ctx) { return read_plan_input(v, "solar_plan_shortfall", ctx); }),
            "Invalid solar_plan_shortfall request: duplicate field `targetKw`");

  // Records nested inside them keep the last value, as their own rules say.
  const auto nested = [](std::string_view text, auto read) {
    // The record is returned by value and doc ends with this call, so nothing in the result may
    // still point into the parsed text or its list of repeated keys.
    auto doc = parse_json_doc(text);
    EXPECT_TRUE(doc.has_value());
    return read_ok(read(doc->value, ReadContext{&doc->repeated}), text);
  };
  const auto yield =
      nested(R"({"kwp": 5, "peakSunHours": 5.6, "onSite": {"dailyUseKwh": 1, "storageKwh": 0, "dailyUseKwh": 12}})",
             [](const Json& v, const ReadContext& ctx) { return read_yield_input(v, "solar_calculate_yield", ctx); });
  // dailyUseKwh is given as 1 and then 12, and 12 is kept. The same context is passed as for the
  // refusals above, so it is the nesting that makes the difference, not a missing list of repeats.
  EXPECT_EQ(yield.on_site, (OnSiteConstraint{12.0, 0.0}));
  const auto plan =
      nested(R"({"panelChoices": [{"key": "a", "label": "A", "spec": {}, "key": "b"}]})",
             [](const Json& v, const ReadContext& ctx) { return read_plan_input(v, "solar_plan_candidates", ctx); });
  ASSERT_TRUE(plan.panel_choices.has_value());
  ASSERT_EQ(plan.panel_choices->size(), 1u);
  // The entry first calls itself "a" and then "b", with other members in between; the later name
  // wins.
  EXPECT_EQ(plan.panel_choices->front().key, "b");
  const auto bills =
      nested(R"({"bills": [{"units": 1, "days": 30, "category": "D", "units": 300}]})",
             [](const Json& v, const ReadContext& ctx) { return read_bills_req(v, "solar_combine_bills", ctx); });
  ASSERT_EQ(bills.bills.size(), 1u);
  // The bill starts with 1 unit and ends with 300. A repeated `bills` key in the same request
  // would have been refused, but a repeated key inside one bill is not.
  EXPECT_EQ(bills.bills[0].units, 300.0);

  // The design, many-designs and proposal requests keep the last value of their own keys too.
  const auto design =
      nested(array_req(R"(, "panelCount": 1, "panelCount": 12)"),
             [](const Json& v, const ReadContext& ctx) { return read_design_array_req("solar_design_array", v, ctx); });
  // The counts are 1 and then 12, and the request reads with 12. This differs from the charge
  // request, where a repeated key of its own ends the read, so the two groups can't share one rule
  // for duplicates.
  EXPECT_EQ(design.panel_count, 12u);
  const auto proposal = nested(
      R"({"project": {"id": "p1", "name": "Roof"}, "currency": "USD", "currency": "MVR"})",
      [](const Json& v, const ReadContext& ctx) { return read_build_proposal_req("solar_build_proposal", v, ctx); });
  EXPECT_EQ(proposal.currency, "MVR");
}

}  // namespace
}  // namespace pos::solar
