// The solar records written as JSON values: each value reads back through the record's own reader
// as the same record and holds exactly the keys the reader declares (every member, none extra, an
// alias under its declared key); members stand in byte order of their keys; numbers keep their
// kind, absent and non-finite values are null.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "solar/records/records.hpp"
#include "tests/solar/solar_json.hpp"
#include "tests/support/solar_project_fixture.hpp"

namespace pos::solar {
namespace {

using test::solar_json;

// A reader as a function giving the record or none.
template <class T>
using ReadBack = std::function<std::optional<T>(const Json&)>;

// Turns a record reader that takes a ReadContext into a ReadBack. The reader's error is dropped
// and only success or none is kept, so a test that needs the reason for a failure must call the
// reader itself.
template <class T, class Read>
ReadBack<T> strictly(Read read) {
  // Captured by value, because the function returned lives on in a TripCase long after the call
  // that built it has ended.
  return [read](const Json& v) -> std::optional<T> {
    // A fresh default context for each call, so nothing one read leaves in it can reach the second
    // read of a round trip.
    auto r = read(v, ReadContext{});
    if (!r) return std::nullopt;
    // The wrapping names T outright because T may itself be optional, as with
    // std::optional<SiteConditions>. Then the outer optional says whether the value was read and
    // the inner one whether the member was there, and a read that gives "no member" still counts
    // as a success.
    return std::optional<T>(std::move(*r));
  };
}

// The value of the member `key` a member writer adds.
template <class T, class Write>
std::function<Json(const T&)> member_of(std::string key, Write write) {
  // Adapts a writer that puts a named member into an object to the shape round_trip needs: a
  // function from record to bare value. The wrapper object is taken off because the matching
  // reader expects the member's value, not the object around it.
  return [key, write](const T& record) {
    ValueRecordWriter w;
    write(w, record);
    Json whole = w.take();
    // A second member would be lost when only whole[key] is returned, so the count is checked
    // here, where it can still be seen.
    EXPECT_EQ(whole.size(), 1u) << "a member writer adds one member";
    // On a non-const object operator[] gives null for a key that is not there. A writer that used
    // another key thus hands null to the second read and to the key comparison instead of ending
    // the run.
    return whole[key];
  };
}

// A value's text cut to a length a failure message can show.
std::string shown(const Json& value) {
  std::string text = dump_json(value);
  // Counted in bytes: a text of 400 is shown whole, one of 401 becomes its first 400 followed by
  // three dots.
  if (text.size() > 400) text = text.substr(0, 400) + "...";
  return text;
}

// Reads `given`, writes the record, reads the value written: the same record again. Gives the
// value written (null when the given text does not read).
template <class T>
std::function<Json(const Json&)> round_trip(ReadBack<T> read, std::function<Json(const T&)> write) {
  // The steps are read, write, read, compare. The comparison is made between two records and not
  // between two JSON values, so an alias or a number in another form in `given` is no failure
  // here; the keys are compared by the caller from the value returned.
  return [read, write](const Json& given) -> Json {
    const std::optional<T> first = read(given);
    if (!first) {
      // A failure is recorded without leaving through an ASSERT, which needs a function returning
      // void. The null returned has no key paths, so the caller's key comparison fails too and
      // lists what was wanted.
      ADD_FAILURE() << "the fixture does not read";
      return Json();
    }
    Json written = write(*first);
    // This read goes through the same reader as the first, so whatever the writer put out must
    // satisfy the reader's own rules, not only look alike.
    const std::optional<T> again = read(written);
    EXPECT_TRUE(again.has_value()) << "the value written does not read: " << shown(written);
    if (again) {
      // Needs operator== on the record. A member that the reader ignores is equal on both sides
      // here; it is the comparison of key paths that shows it.
      EXPECT_TRUE(*again == *first) << "read back differently: " << shown(written);
    }
    return written;
  };
}

// Every object key of `v` as a path, array elements by position.
void collect_key_paths(const Json& v, const std::string& at, std::set<std::string>& out) {
  // Walks the value depth first and collects keys only, never values. {"a":[{"b":1}]} gives "/a"
  // and "/a/0/b"; the element itself adds no path "/a/0". A list of plain numbers therefore adds
  // nothing beyond the key that holds it, and null, [] and {} look alike.
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string path = at + "/" + it.key();
      out.insert(path);
      // The key itself goes in before its value is walked, so a key holding null or an empty list
      // still counts as present.
      collect_key_paths(it.value(), path, out);
    }
  } else if (v.is_array()) {
    // The position is part of the path, so a key missing from the second element is not hidden by
    // the same key in the first.
    for (std::size_t i = 0; i < v.size(); ++i) collect_key_paths(v[i], at + "/" + std::to_string(i), out);
  }
}

// Starts from the empty path, so a key of the outermost object reads "/name" and a key in the
// first element of a list reads "/0/name". A plain value or null gives the empty set.
std::set<std::string> key_paths(const Json& v) {
  std::set<std::string> out;
  collect_key_paths(v, "", out);
  return out;
}

// For failure messages. The set hands the paths over in sorted order, so the two lists printed can
// be compared by eye.
std::string listed(const std::set<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) out += p + " ";
  return out;
}

// The keys of the outermost object of a JSON text, in the order the text has them.
std::vector<std::string> top_keys_in_text(const std::string& text) {
  // Scans the text instead of walking a Json value, so that the order checked is the order
  // printed. It needs well-formed, compact text: a key is known by the colon directly after its
  // closing quote. {"a":{"b":"c"},"d":1} gives a and d.
  std::vector<std::string> keys;
  // Counts open objects and lists together; 1 means directly inside the outermost one.
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A string is stepped over as a whole, so that braces, brackets or quotes in it cannot change
    // the depth or start a false key.
    if (c == '"') {
      // From the first character after the opening quote, the search moves two places at a
      // backslash and one otherwise, so an escaped quote does not end the string.
      std::size_t end = i + 1;
      while (text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      // At depth 1 a string followed by a colon is a key, and one followed by a comma or a brace
      // is a value. The key is kept as spelled in the text, with any escapes left in.
      if (depth == 1 && end + 1 < text.size() && text[end + 1] == ':') keys.push_back(text.substr(i + 1, end - i - 1));
      // Leaves i on the closing quote; the loop's own step then moves past it, so that quote is
      // not taken for the start of another string.
      i = end;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return keys;
}

// One record kind with a sample. The record type is hidden inside `trip`, which is what lets cases
// of many types share one vector. A member added to a record must be added to its sample too, or
// the written value will have a key the sample lacks.
struct TripCase {
  std::string name;
  std::string given;  // every declared key present, under its declared name
  // Reports a failed or unequal read itself and returns the value written, so that the test can
  // compare its keys with those of `given`.
  std::function<Json(const Json&)> trip;
};

// Fixtures of records nested in several cases.
constexpr const char* kYieldText = R"({"kwp":12.0,"peakSunHours":5.6,"tariff":3.5,"onSiteOnly":true,"annualKwh":17900.5,
  "usedKwh":15000,"curtailedKwh":2900.5,"specificYield":1491.7,"performanceRatio":0.78,"monthlySaving":4375.0,
  "annualSaving":52500,"lifetimeKwh":420000,"lifetimeSaving":1250000,
  "losses":{"soiling":0.02,"mismatch":0.01,"dcWiring":0.015,"acWiring":0.01,"inverter":0.03,"availability":0.005,"shading":0.0},
  "monthly":[{"month":1,"name":"January","shortName":"Jan","days":31,"sunHours":5.9,"ambientC":28.1,"cellC":52.4,
              "kwh":1550.2,"usedKwh":1300,"curtailedKwh":250.2}],
  "lifetime":[{"year":1,"kwh":17900.5,"cumulativeKwh":17900.5},{"year":2,"kwh":17810,"cumulativeKwh":35710.5}]})";

// The figures agree with each other: 2 groups of 1 string of 11 panels make 22 used, 24 requested
// leaves 2 over, and 22 x 550 W is 12100 W, which over 10 kW is the ratio 1.21. Used alone and
// again inside the project block.
constexpr const char* kDesignText = R"({"ok":true,"panelsRequested":24,"panelsUsed":22,"panelsLeftOver":2,"stringCount":2,
  "panelsPerString":11,"groups":[{"mppt":1,"strings":1,"panelsPerString":11},{"mppt":2,"strings":1,"panelsPerString":11}],
  "vocCold":545.2,"vmpHot":398.1,"stringVmp":459.8,"iscPerMppt":14.0,"dcWatts":12100,"dcAcRatio":1.21,
  "seriesMin":8,"seriesMax":14,"issues":[{"level":"warning","message":"2 panels are left over."}]})";

// The null set point is there on purpose: the member has to be written even when it has no value.
// The same text serves alone and as the home of a bill reading, so a change here alters both
// cases.
constexpr const char* kHomeText = R"({"kind":"house","bedrooms":3,"acRooms":2,"acHours":"day-and-night","kitchens":1,
  "electricCooking":true,"people":6,"waterHeater":true,"washingMachine":false,"freezer":true,"waterPump":false,
  "utility":"fenaka","acUnits":[{"btu":12000,"count":2,"inverter":false}],"acHoursPerDay":9.5,"acSetpointC":null})";

// The spec is free JSON, so it holds a number, a list and a number kept as text, which must come
// back as text. is_active is false because a default record has true, and a flag lost on the way
// would otherwise go unseen.
constexpr const char* kMaterialText = R"({"id":"m-1","business_id":"b-1","product_id":"p-7","kind":"panel","name":"550 W mono",
  "sku":"PV-550","model":null,"unit":"pcs","unit_price":1450.5,"spec":{"wp":550,"dims":[2278,1134,35],"voc":"49.6"},
  "brand":"Sunrise","datasheet_path":"ds/m-1.pdf","datasheet_name":"m-1.pdf","datasheet_size":1048576,
  "datasheet_uploaded_at":"2026-12-01T08:00:00Z","is_active":false,"created_at":"2026-11-30T10:00:00Z"})";

// "Size" and "size" are two separate members of the free object and both must survive. The
// component carries a supersedes value while the row itself has null, so both states of that
// member are met in one text.
constexpr const char* kBomRowText = R"({"id":"dc-cable","kind":"cable","item":"DC cable","spec":"6 mm²","qty":120,"unit":"m",
  "basis":"2 runs","suggestedMaterialId":"m-cable-6","supersedes":null,
  "components":[{"id":"red","kind":"cable","item":"Red","spec":"6 mm²","qty":60,"unit":"m","supersedes":"dc-cable"}],
  "needs":{"Size":6,"size":[1,2],"rating":{"v":1500}}})";

// A whole proposal with the odd states mixed in: a tracker without strings, an empty needs list,
// null prices and notes beside filled ones. The months of its generation are texts, unlike the
// numbered months of a yield result. It is used alone, inside the proposal request and in the test
// of key order.
std::string proposal_doc_text() {
  return R"({"reference":"SP-0042","projectName":"Blue Lagoon roof","customerName":"Aisha","businessName":"Sun Co",
  "dateLabel":"28 Dec 2026","currency":"MVR",
  "system":{"label":"12 kWp","kwp":12.1,"kw":10,"panelCount":22,"panelWatts":550,"panelLabel":"550 W mono",
            "inverterLabel":"10 kW hybrid","inverterKw":10,"phase":"three","batteryKwh":10.24,"systemType":"grid-backup",
            "roofM2":62.5,"price":185000,"installationFee":null},
  "site":{"address":null,"island":"Hulhumale","atoll":"Kaafu","sunHours":5.6,"sunBasis":"atoll"},
  "bill":{"category":"B","utility":null,"unitsPerMonth":1800,"billBefore":6300,"billAfter":1200,"coverage":0.81},
  "generation":{"annualKwh":17900,"monthlyAverageKwh":1491.7,"specificYield":1479,"performanceRatio":0.78,
                "monthly":[{"month":"Jan","kwh":1550.2},{"month":"Feb","kwh":1401}]},
  "savings":{"monthly":4375,"annual":52500,"lifetime":1250000,"paybackYear":7},
  "impact":{"dieselLitresYear":4800,"co2TonnesYear":12.9,"treesYear":590},
  "years":[{"year":1,"kwh":17900,"saving":52500,"cumulative":52500}],
  "electrical":{"status":"pass","strings":2,"maxCellC":70,"minAmbientC":18,
                "inverters":[{"name":"Inverter 1","kw":10,"kwp":12.1,
                  "trackers":[{"mppt":1,"status":"ok","strings":[{"ref":"1.1","mppt":1,"panels":11,"kwp":6.05}],
                               "portsUsed":1,"portsMax":2,"vmpMin":200,"vocMax":1000,"vmpHot":398.1,"vocCold":545.2,
                               "isc":14,"iscMax":16},
                              {"mppt":2,"status":"ok","strings":[],"portsUsed":0,"portsMax":2,"vmpMin":200,
                               "vocMax":1000,"vmpHot":0,"vocCold":0,"isc":0,"iscMax":16}]}]},
  "upgrade":{"requiredKw":15,"extraMonthly":900,
             "today":{"kw":5,"panelCount":10,"coverage":0.4,"monthlySaving":1900,"monthlyKwh":720,"price":null,
                      "paybackYear":null,"lifetime":560000},
             "full":{"kw":12,"panelCount":22,"coverage":0.81,"monthlySaving":4375,"monthlyKwh":1490,"price":185000,
                     "paybackYear":7,"lifetime":1250000}},
  "capacity":{"dailyKwh":49,"rooms":3,"atOnce":2,"inverterKw":10,
              "scenarios":[{"title":"Cool nights","description":"Two rooms cooled","share":0.6,
                            "items":[{"icon":"ac","key":"ac","name":"Air conditioner","use":"8 h","count":2}]}]},
  "home":{"dailyKwh":49,"acRooms":2,"acUse":"nights","acHoursPerDay":8,"parts":[{"key":"ac","dailyKwh":22.5}]},
  "plans":[{"months":12,"monthly":15800,"advance":37000,"total":226600}],
  "timeline":[{"title":"Survey","detail":"We visit the roof.","who":["Us"],"needs":[]}],
  "applicationPack":{"weProvide":["Single-line diagram"],"youProvide":[{"item":"ID card","note":null},
                                                                       {"item":"Bill","note":"latest"}]},
  "recommendations":["Clean the panels monthly."],"note":null,
  "contact":{"phone":"7771234","email":null},"assumptions":["Tariff stays flat."]})";
}

// Builds the table afresh on each call. A record is listed under the name of what it is; where a
// writer only adds a member to an object, member_of strips that object off again so that reader
// and writer meet on the same value.
std::vector<TripCase> trip_cases() {
  std::vector<TripCase> cases;
  // Takes its arguments by value and moves them into the case, so the table owns its texts and
  // functions and the temporaries joined together below may go.
  const auto add = [&](std::string name, std::string given, std::function<Json(const Json&)> trip) {
    cases.push_back({std::move(name), std::move(given), std::move(trip)});
  };

  // Results.
  add("yield result", kYieldText, round_trip<YieldResult>(strictly<YieldResult>(read_yield_result), yield_result_value));
  // The same text through the writer that adds the result as a member, so the bare form and the
  // member form cannot drift apart. The generic lambda calls the writer by name and leaves the
  // choice of overload or template to the call, which a bare function name could not settle.
  add("yield result as the member yieldResult", kYieldText,
      round_trip<YieldResult>(strictly<YieldResult>(read_yield_result),
                              member_of<YieldResult>("yieldResult", [](auto& w, const auto& r) { write_yield_result(w, r); })));
  add("design result", kDesignText,
      round_trip<DesignResult>(strictly<DesignResult>(read_design_result), design_result_value));
  // 11 panels of 550 W are the 6.05 kWp given here.
  add("string node", R"({"ref":"2.1","mppt":2,"panels":11,"kwp":6.05})",
      round_trip<SldStringNode>(strictly<SldStringNode>(read_sld_string_node), sld_string_node_value));

  // Datasheets, site and sheet facts.
  add("inverter datasheet", R"({"kw":10,"kva":11,"phase":"three","mppt_count":2,"strings_per_mppt":2,"mppt_v_min":200,
        "mppt_v_max":850,"max_dc_v":1000,"isc_per_mppt":20,"idc_per_mppt":16,"max_pv_w":15000,"ac_max_a":16.5,
        "ac_nominal_a":null,"startup_v":180})",
      round_trip<InverterSpec>(strictly<InverterSpec>(read_inverter_spec_record),
                               member_of<InverterSpec>("inverter", [](auto& w, const auto& s) { write_inverter_spec(w, "inverter", s); })));
  // The temperature coefficients for voltage and power are negative, so a lost sign would show as
  // an unequal record. The null factor must come out as a null member and not be left out.
  add("panel datasheet", R"({"wp":550,"voc":49.6,"vmp":41.8,"isc":14,"imp":13.2,"temp_coeff_voc":-0.27,"temp_coeff_pmax":-0.35,
        "temp_coeff_isc":0.048,"efficiency":21.3,"length_mm":2278,"width_mm":1134,"thickness_mm":35,"weight_kg":28.6,
        "max_system_v":1500,"bifacial_factor":null,"max_series_fuse":25})",
      round_trip<PanelSpec>(strictly<PanelSpec>(read_panel_spec_record),
                            member_of<PanelSpec>("spec", [](auto& w, const auto& s) { write_panel_spec(w, "spec", s); })));
  // This reader is called with the value alone and so does not fit `strictly`, which passes a
  // ReadContext. The record is wrapped in an optional only to give it the shape of a ReadBack.
  add("project site", R"({"address":"H. Blue Lagoon","atoll":"Kaafu","island":"Hulhumale","street":null,"minAmbientC":24,
        "maxCellC":68.5,"peakSunHours":5.6,"lat":4.2105,"lng":73.5401,"zoom":16.5,"shadingLoss":0.03,"tariff":3.2,
        "dailyUseKwh":610.5})",
      round_trip<ProjectSite>([](const Json& v) { return std::optional(read_project_site(v)); },
                              member_of<ProjectSite>("site", [](auto& w, const auto& s) { write_project_site(w, s); })));
  add("sheet heading", R"({"projectId":"p-1","projectName":"Roof","reference":null,"siteAddress":"H. Blue Lagoon",
        "systemLine":"12 kWp","dateLabel":"28 Dec 2026","businessName":"Sun Co","verificationCode":"1234567890"})",
      round_trip<ProjectSheetMeta>(strictly<ProjectSheetMeta>(read_project_sheet_meta),
                                   member_of<ProjectSheetMeta>("meta", [](auto& w, const auto& m) { write_project_sheet_meta(w, m); })));
  add("panel summary", R"({"name":"550 W mono","wp":550})",
      round_trip<PanelSummaryInput>(strictly<PanelSummaryInput>(read_panel_summary_input),
                                    member_of<PanelSummaryInput>("panel", [](auto& w, const auto& p) { write_panel_summary_input(w, p); })));

  // Parts lists, materials, blocks and documents.
  add("material", kMaterialText, round_trip<SolarMaterial>(strictly<SolarMaterial>(read_solar_material), write_solar_material));
  // The single material put into a list of one. The key paths start with "/0/", and the list is
  // the value of the member, not an object around it.
  add("materials member", std::string("[") + kMaterialText + "]",
      round_trip<std::vector<SolarMaterial>>(
          strictly<std::vector<SolarMaterial>>(read_solar_materials),
          member_of<std::vector<SolarMaterial>>("materials", [](auto& w, const auto& m) { write_materials_field(w, m); })));
  // Exercises the nested component row and the free needs object along with the row's own members.
  add("parts-list row", kBomRowText, round_trip<BomRow>(strictly<BomRow>(read_bom_row), write_bom_row));
  // The outer row has a material and no blocker, its component has a blocker and no material, so
  // both outcomes are written. T is an optional list: none would mean that the member is absent,
  // which is not the same as an empty list.
  add("resolved rows", std::string(R"([{"row":)") + kBomRowText + R"(,"material":)" + kMaterialText +
                           R"(,"productId":"p-7","blocker":null,"components":[{"component":{"id":"red","kind":"cable",
      "item":"Red","spec":"6 mm²","qty":60,"unit":"m","supersedes":null},"material":null,"productId":null,
      "blocker":"unmatched"}]}])",
      round_trip<std::optional<std::vector<ResolvedRow>>>(
          strictly<std::optional<std::vector<ResolvedRow>>>(read_resolved_row),
          member_of<std::optional<std::vector<ResolvedRow>>>("resolved", [](auto& w, const auto& r) { write_resolved_field(w, r); })));
  // needs is free JSON here as well; the list in it must come back as a list beside the plain
  // number.
  add("balance-of-system line", R"({"id":"dc-fuse","kind":"protection","title":"String fuses","requirement":"15 A gPV",
        "needs":{"ratingA":15,"poles":[1,2]},"quantity":4,"unit":"pcs","basis":"2 strings x 2 poles"})",
      round_trip<BosLine>(strictly<BosLine>(read_bos_line), bos_line_value));
  // Nests the design text and a balance-of-system line whose needs is an empty object. An empty
  // object adds no key path of its own, so it is the comparison of the records that would catch it
  // turning into something else.
  add("project block", std::string(R"({"label":"Block 1","inverter":{"name":"10 kW hybrid","model":"H10","kw":10,"phase":"three"},
        "design":)") + kDesignText + R"(,"bos":[{"id":"ac-cable","kind":"cable","title":"AC cable","requirement":"10 mm²",
        "needs":{},"quantity":12,"unit":"m","basis":"AC run"}],"sldPng":"iVBORw0","planPng":null,
        "inverterFacts":{"name":"10 kW hybrid","brand":"Volta","model":null,"kw":10,"phase":"three","maxPvW":15000,
        "mpptCount":2,"stringsPerMppt":2,"mpptVMin":200,"mpptVMax":850,"maxDcV":1000,"startupV":null,"iscPerMppt":20,
        "idcPerMppt":16,"acNominalA":14.5,"acMaxA":null}})",
      round_trip<ProjectBlockInput>(
          [](const Json& v) -> std::optional<ProjectBlockInput> {
            // The reader takes a list of blocks, so the one block is wrapped in a list before the
            // call.
            auto r = read_project_block_input(Json::array({v}));
            // The size is checked before the first element is taken, and a list of another length
            // counts as not read.
            if (!r || r->size() != 1) return std::nullopt;
            return (*r)[0];
          },
          project_block_input_value));
  // One attached document in a list, which gives paths such as "/0/id".
  add("project documents", R"([{"id":"d-1","project_id":"p-1","source_type":"quote","source_id":"q-9",
        "created_at":"2026-12-01T08:01:00Z"}])",
      round_trip<std::vector<SolarProjectDocument>>(
          strictly<std::vector<SolarProjectDocument>>(read_solar_project_documents),
          member_of<std::vector<SolarProjectDocument>>("documents",
                                                      [](auto& w, const auto& d) { write_solar_project_documents(w, d); })));
  // The spec is carried as JSON of any shape, here with a list that mixes a text and an object.
  add("plan snapshot", R"({"key":"mono-550","label":"550 W mono","spec":{"wp":550,"tags":["mono",{"cells":144}]}})",
      round_trip<PlanSnap>(strictly<PlanSnap>(read_plan_snap), write_plan_snap));

  // Bills, households and request members.
  add("bill reading", std::string(R"({"utility":"stelco","units":1800,"days":30,"category":"D","phase":"single",
        "meter":"M-1","account":"A-1","customerName":"Aisha","phone":"7771234","addressLine":"H. Blue Lagoon",
        "island":"Hulhumale","atoll":"Kaafu","amount":6300,"period":"Nov 2026","meterReadings":{"previous":1200.5,"current":1450},
        "charge":null,"typed":"","home":)") + kHomeText + R"(,"readAt":"2026-12-01T08:30:00Z"})",
      round_trip<BillReading>(strictly<BillReading>(read_bill_reading), write_bill_reading));
  // The same household as in the bill reading, now as the outermost value.
  add("household questionnaire", kHomeText, round_trip<HomeInputs>(strictly<HomeInputs>(read_home_inputs), write_home_inputs));
  // Three whole and broken numbers under the member "site"; T is optional because a request may
  // come without it.
  add("site conditions", R"({"minAmbientC":22,"maxCellC":68,"peakSunHours":5.4})",
      round_trip<std::optional<SiteConditions>>(
          strictly<std::optional<SiteConditions>>(read_site_conditions),
          member_of<std::optional<SiteConditions>>("site", [](auto& w, const auto& s) { write_site_conditions(w, s); })));
  add("on-site limits", R"({"dailyUseKwh":40,"storageKwh":10.24})",
      round_trip<std::optional<OnSiteConstraint>>(
          strictly<std::optional<OnSiteConstraint>>(read_on_site_constraint),
          member_of<std::optional<OnSiteConstraint>>("onSite", [](auto& w, const auto& c) { write_on_site_constraint(w, c); })));
  // One tracker as a pair and one as an object. The record remembers which form it had, and the
  // keys prove it: only "/1/strings" and "/1/panelsPerString" are wanted, so a pair written as an
  // object would add "/0/strings".
  add("hand-made trackers", R"([[2,9],{"strings":1,"panelsPerString":10}])",
      round_trip<std::optional<std::vector<TrackerEntry>>>(
          strictly<std::optional<std::vector<TrackerEntry>>>(read_tracker_entry),
          member_of<std::optional<std::vector<TrackerEntry>>>("manualTrackers",
                                                              [](auto& w, const auto& t) { write_manual_trackers(w, t); })));
  // The battery bank is an optional member, so the reader's result is none or a record, wrapped
  // once more by `strictly` for success.
  add("battery bank", R"({"name":"5 kWh LFP","kwh":5.12,"count":2})",
      round_trip<std::optional<BatterySummaryInput>>(
          strictly<std::optional<BatterySummaryInput>>(read_battery_summary_input),
          member_of<std::optional<BatterySummaryInput>>("battery",
                                                        [](auto& w, const auto& b) { write_battery_summary_input(w, b); })));
  // Only the first figures of the datasheet are filled in. The null ones have to be written as
  // well, since the key sets are compared in both directions.
  add("panel choices", R"([{"key":"mono-550","label":"550 W mono","technology":"mono","spec":{"wp":550,"voc":49.6,"vmp":41.8,
        "isc":14,"imp":13.2,"temp_coeff_voc":-0.27,"temp_coeff_pmax":null,"temp_coeff_isc":null,"efficiency":null,
        "length_mm":null,"width_mm":null,"thickness_mm":null,"weight_kg":null,"max_system_v":null,"bifacial_factor":null,
        "max_series_fuse":null}}])",
      round_trip<std::optional<std::vector<PanelClass>>>(
          strictly<std::optional<std::vector<PanelClass>>>(read_panel_class),
          member_of<std::optional<std::vector<PanelClass>>>("panelChoices",
                                                            [](auto& w, const auto& c) { write_panel_choices(w, c); })));
  // A list of plain records without nested ones; it is the optional around the list that sets it
  // apart from the documents case.
  add("battery choices", R"([{"key":"lfp-5","label":"5 kWh LFP","kwh":5.12,"nominalV":51.2,"maxStack":8}])",
      round_trip<std::optional<std::vector<BatteryClass>>>(
          strictly<std::optional<std::vector<BatteryClass>>>(read_battery_class),
          member_of<std::optional<std::vector<BatteryClass>>>("batteryChoices",
                                                              [](auto& w, const auto& c) { write_battery_choices(w, c); })));

  // Complements the inverter datasheet above: here kva and startup_v are null and the nominal
  // current is filled, there it is the other way round.
  add("inverter choices", R"([{"key":"hybrid-10","label":"10 kW hybrid","hybrid":true,"spec":{"kw":10,"kva":null,
        "phase":"single","mppt_count":2,"strings_per_mppt":1,"mppt_v_min":120,"mppt_v_max":500,"max_dc_v":550,
        "isc_per_mppt":18,"idc_per_mppt":14,"max_pv_w":13000,"ac_max_a":45.5,"ac_nominal_a":43.5,"startup_v":null}}])",
      round_trip<std::optional<std::vector<InverterClass>>>(
          strictly<std::optional<std::vector<InverterClass>>>(read_inverter_class),
          member_of<std::optional<std::vector<InverterClass>>>("inverterChoices",
                                                               [](auto& w, const auto& c) { write_inverter_choices(w, c); })));

  // The proposal.
  add("proposal document", proposal_doc_text(),
      round_trip<proposal::ProposalDoc>(strictly<proposal::ProposalDoc>(proposal::read_proposal_doc), proposal_doc_value));
  // The document text is spliced in as the value of "proposal". The request adds a section with no
  // items, an installation without a rate, and a drawing whose height has a fraction.
  add("proposal request", std::string(R"({"proposal":)") + proposal_doc_text() +
                              R"(,"projectId":"p-1","code":"1234567890","logo":null,"accent":"#0a7d4f","quotationNumber":"Q-9",
        "included":{"quotationNumber":"Q-9","sections":[{"title":"Panels","items":[{"name":"550 W mono","qty":22,"unit":"pcs"}]},
                    {"title":"Other","items":[]}],"installation":{"ratePerKw":null,"kw":12.1,"amount":12100}},
        "drawings":[{"imageBase64":"iVBORw0","width":1920,"height":1080.5}]})",
      round_trip<ProposalPdfRequest>(
          [](const Json& v) -> std::optional<ProposalPdfRequest> {
            // This reader takes a name as its second argument in place of a ReadContext, so it is
            // called directly and its result turned into an optional by hand.
            auto r = read_proposal_pdf_request(v, "solar_proposal_pdf");
            if (!r) return std::nullopt;
            return *r;
          },
          proposal_pdf_request_value));
  // One of the four texts is null, so a present and an absent picture are both written.
  add("supplier", R"({"stamp":"iVBOR","signature":null,"idFront":"front","idBack":"back"})",
      round_trip<SupplierInput>(strictly<SupplierInput>(read_supplier_input),
                                member_of<SupplierInput>("supplier", [](auto& w, const auto& s) { write_supplier_input(w, s); })));

  // The project's design records.
  add("designed system", R"({"inverters":[{"id":"i-1","label":"Inverter 1","materialId":null,"spec":{},
          "plan":{"key":"hybrid-10","label":"10 kW hybrid","spec":{"kw":10}}}],
        "strings":[{"id":"s-1","inverterId":"i-1","mppt":2,"panel":{"materialId":"m-1","label":"550 W","spec":{"wp":550}},
          "wiring":"series-parallel","panelsInSeries":11,"parallelRuns":2,"label":null}],
        "combiners":[{"id":"c-1","inverterId":"i-1","label":"DCB-1","mppts":[1,2],"ways":4,"protection":"breaker",
          "spd":false,"ip":"IP66"}]})",
      round_trip<SolarSystem>([](const Json& v) { return read_solar_system(v); }, solar_system_value));
  // One snapshot has an object for its spec and the other has null, and the writer must keep the
  // two apart. The reader already gives an optional, so it needs no adapter beyond the lambda.
  add("design plan", R"({"targetKw":12,"panel":{"key":"mono-550","label":"550 W","spec":{"wp":550}},
        "inverter":{"key":"hybrid-10","label":"10 kW","spec":null},"panelCount":22,
        "battery":{"key":"lfp-5","label":"5 kWh","kwh":5.12,"count":2}})",
      round_trip<DesignPlan>([](const Json& v) { return read_design_plan(v); }, design_plan_value));
  // 18446744073709551615 is the largest unsigned 64-bit number; a double cannot hold it and would
  // round it up by one. The keys "IdCard" and "idCard" are two documents, and a size of 0 and an
  // empty upload time are kept as they are.
  add("net-metering state", R"({"utility":"fenaka","values":{"consumerNo":"12345"},
        "documents":{"IdCard":{"path":"a","name":"A.pdf","size":18446744073709551615,"mime":"application/pdf",
          "uploadedAt":"2026-12-03T10:00:00Z"},"idCard":{"path":"b","name":"b.pdf","size":0,"mime":"image/png","uploadedAt":""}}})",
      round_trip<NetMeteringState>([](const Json& v) { return read_net_metering_state(v); }, net_metering_state_value));
  // The broadest case: nested records, free objects, lists and maps in one project. Every site
  // member is null, so the site must still be written with its full set of keys rather than as
  // null or as an empty object.
  add("project with every design member", R"({"id":"p-1","business_id":"b-1","reference":null,"name":"Roof","status":"design",
    "source_type":"quote","source_id":"q-9","customer_id":null,
    "site":{"address":null,"atoll":null,"island":null,"street":null,"minAmbientC":null,"maxCellC":null,"peakSunHours":null,
            "lat":null,"lng":null,"zoom":null,"shadingLoss":null,"tariff":null,"dailyUseKwh":null},
    "design":{"panelMaterialId":"m-1","inverterMaterialId":null,"panelCount":22,
      "layout":{"trackers":[{"strings":2,"panelsPerString":11}]},"runs":{"dcRunM":18.5,"acRunM":12},
      "packageVariantId":null,"packageLabel":"12 kWp","system":{"inverters":[],"strings":[],"combiners":[]},
      "inverters":[{"id":"b-1","materialId":"m-inv","plan":null,"panelCount":22,"layout":null}],
      "plan":null,"assignments":{"dc-cable":"m-cable-6"},"customPrices":{"labour":4000.5},
      "discount":{"amount":5000,"label":null},"battery":{"materialId":"m-bat","count":2},"netMetering":null,
      "quotaRequest":{"kw":12,"notes":[null,1.5]},"supplyAgreement":null,"stringProtection":"breaker",
      "systemType":"off-grid","yConnectors":true,"billReading":null,"category":"domestic","batteryMaterialId":"m-bat",
      "batteryCount":2,"ravelund":{"runs":{"dcRunM":21.4,"acRunM":null,"earthRunM":15,
        "perString":[{"stringId":"s-1","positiveM":20,"negativeM":0}]}}},
    "drawings":{"sheets":[{"title":"Roof plan"}]},"notes":null,"created_at":"2026-12-01T08:00:00Z","documents":[]})",
      round_trip<SolarProject>(strictly<SolarProject>(read_solar_project), write_solar_project));
  // The counterpart of the case above: a design that is there but holds nothing. Each member must
  // come out as null under its key, and the design must not shrink to null itself.
  add("design as the member design", R"({"panelMaterialId":null,"inverterMaterialId":null,"panelCount":null,"layout":null,
        "runs":null,"packageVariantId":null,"packageLabel":null,"system":null,"inverters":null,"plan":null,"assignments":null,
        "customPrices":null,"discount":null,"battery":null,"netMetering":null,"quotaRequest":null,"supplyAgreement":null,
        "stringProtection":null,"systemType":null,"yConnectors":null,"billReading":null,"category":null,
        "batteryMaterialId":null,"batteryCount":null,"ravelund":null})",
      round_trip<std::optional<ProjectDesign>>(
          [](const Json& v) -> std::optional<std::optional<ProjectDesign>> {
            // Two optionals are at work. An empty outer one means that the read failed; the design
            // itself goes into the inner one, as the member writer takes an optional design.
            auto r = read_project_design(v);
            if (!r) return std::nullopt;
            // Naming the inner type makes the outer optional full in any case, so a successful
            // read is never mistaken for a failed one.
            return std::optional<ProjectDesign>(*r);
          },
          member_of<std::optional<ProjectDesign>>("design", [](auto& w, const auto& d) { write_design_field(w, d); })));
  return cases;
}

// Each case is checked twice: the trip compares the records, and the key sets compare the written
// value with the sample. A writer that forgets a member the reader merely defaults can pass the
// first check but not the second.
TEST(SolarValueWriters, EveryRecordReadsBackTheSameWithExactlyItsDeclaredKeys) {
  for (const TripCase& c : trip_cases()) {
    // Failures are also raised inside round_trip, where the case is not known; the trace puts its
    // name on them.
    SCOPED_TRACE(c.name);
    const Json given = solar_json(c.given);
    const Json written = c.trip(given);
    // The sample is the list of declared keys, which is why the samples spell aliases in their
    // declared form and keep absent members as null.
    const auto want = key_paths(given);
    const auto got = key_paths(written);
    // Equal sets rule out a missing key and an extra one alike; the message prints both lists
    // because the sets differ by only a few paths in a long row.
    EXPECT_EQ(got, want) << "written: " << listed(got) << "\ngiven:   " << listed(want);
  }
}

// Runs the large stored project through the same trip. Its text may hold aliases and attached
// columns, so the key sets are not compared with the input; chosen members are checked instead.
TEST(SolarValueWriters, StoredProjectWithItsWholeDesignReadsBackTheSame) {
  const Json given = solar_json(pos::test::solar_project_fixture_text());
  const auto trip = round_trip<SolarProject>(strictly<SolarProject>(read_solar_project), write_solar_project);
  const Json written = trip(given);
  // Second spellings come out under their own keys, and every string keeps all its members.
  const Json& strings = written["design"]["system"]["strings"];
  // Asserted, so that the loop below cannot pass by having nothing to look at.
  ASSERT_EQ(strings.size(), 40u);
  for (const Json& s : strings) {
    // The eight are id, inverterId, label, mppt, panel, panelsInSeries, parallelRuns and wiring.
    // An alias written beside its declared key would make nine.
    EXPECT_EQ(s.size(), 8u) << dump_json(s);
    EXPECT_EQ(s["panelsInSeries"], 10u) << dump_json(s);
    EXPECT_FALSE(s.contains("panels"));
  }
  // `written` is const, so operator[] cannot add a key here: the path named has to exist. Whether
  // an old spelling is left is therefore asked with contains().
  EXPECT_EQ(written["design"]["system"]["combiners"][0]["label"], "DCB-1");
  EXPECT_FALSE(written["design"]["system"]["combiners"][0].contains("name"));
  EXPECT_EQ(written["design"]["billReading"]["home"]["waterHeater"], true);
  EXPECT_FALSE(written["design"]["billReading"]["home"].contains("hotWater"));
  // Lenient members are written as what they were read as: a number, a text.
  EXPECT_EQ(dump_json(written["design"]["runs"]), R"({"acRunM":12.0,"dcRunM":18.5})");
  EXPECT_EQ(written["design"]["battery"]["materialId"], "42");
  // The business_id of an attached document row is no member of the record.
  EXPECT_FALSE(written["documents"][0].contains("business_id"));
}

// Starts from a text that uses only the second spellings, so the declared keys found in the output
// can come from nowhere but the writer.
TEST(SolarValueWriters, AliasesAreWrittenUnderTheirDeclaredKeys) {
  const PanelSpec panel =
      test::read_ok(read_panel_spec_record(solar_json(R"({"wp":550,"height_mm":35,"max_series_fuse_a":25})")));
  // This overload returns the datasheet as a value of its own; the one used with a writer and a
  // key adds it as a member.
  const std::string text = dump_json(write_panel_spec(panel));
  // The text gave 35, but the record holds a floating number, so it is printed as 35.0. The search
  // includes the quotes and the number, so key and value are checked together.
  EXPECT_NE(text.find(R"("thickness_mm":35.0)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("max_series_fuse":25.0)"), std::string::npos) << text;
  EXPECT_EQ(text.find("height_mm"), std::string::npos) << text;
  // The alias begins with the declared key, so the search must be for the longer name; the shorter
  // one is rightly in the text.
  EXPECT_EQ(text.find("max_series_fuse_a"), std::string::npos) << text;
}

// Prints the object and scans the print; the compact form is what the scanner relies on.
std::vector<std::string> keys_of(const Json& object) { return top_keys_in_text(dump_json(object)); }

// Byte order puts capitals before small letters and a key before any longer key that begins with
// it. So annualKwh stands before annualSaving, and lifetime before lifetimeKwh.
TEST(SolarValueWriters, MembersStandInByteOrderOfTheirKeys) {
  const auto yield = test::read_ok(read_yield_result(solar_json(kYieldText)));
  // The whole list is spelled out, so a member added to the record has to be placed here too.
  EXPECT_EQ(keys_of(yield_result_value(yield)),
            (std::vector<std::string>{"annualKwh", "annualSaving", "curtailedKwh", "kwp", "lifetime", "lifetimeKwh",
                                      "lifetimeSaving", "losses", "monthly", "monthlySaving", "onSiteOnly", "peakSunHours",
                                      "performanceRatio", "specificYield", "tariff", "usedKwh"}));
  // A default record will do, since members without a value are written as well and the keys do
  // not depend on the contents.
  const auto design_keys = keys_of(design_result_value(DesignResult{}));
  // Asserted before front() and back(), which need a list that is not empty.
  ASSERT_EQ(design_keys.size(), 16u);
  // dcAcRatio leads dcWatts because "A" comes before "W", and vocCold closes the list because "vo"
  // comes after "vm".
  EXPECT_EQ(design_keys.front(), "dcAcRatio");
  EXPECT_EQ(design_keys.back(), "vocCold");

  // The text leaves out label, wiring, protection and others, yet the lists below want them: the
  // writer puts out the full set whatever the input had.
  const SolarSystem system = *read_solar_system(solar_json(R"({"inverters":[],
      "strings":[{"id":"s","inverterId":"i","panel":{}}],"combiners":[{"id":"c","inverterId":"i","mppts":[1],"ways":2}]})"));
  const Json system_value = solar_system_value(system);
  EXPECT_EQ(keys_of(system_value["combiners"][0]),
            (std::vector<std::string>{"id", "inverterId", "ip", "label", "mppts", "protection", "spd", "ways"}));
  EXPECT_EQ(keys_of(system_value["strings"][0]), (std::vector<std::string>{"id", "inverterId", "label", "mppt", "panel",
                                                                         "panelsInSeries", "parallelRuns", "wiring"}));
  ProjectDesign design;
  // One block, so that the first element read below exists; its four other members show that nulls
  // keep their place in the order.
  design.inverters = std::vector<InverterBlock>{InverterBlock{"b-1", std::nullopt, std::nullopt, 10, std::nullopt}};
  EXPECT_EQ(keys_of(write_project_design(design)["inverters"][0]),
            (std::vector<std::string>{"id", "layout", "materialId", "panelCount", "plan"}));

  ValueRecordWriter site;
  // A default SiteConditions is a record that is present, so the member is an object with three
  // keys and not null.
  write_site_conditions(site, SiteConditions{});
  EXPECT_EQ(keys_of(site.take()["site"]), (std::vector<std::string>{"maxCellC", "minAmbientC", "peakSunHours"}));
  HomeInputs home;
  // The list is set explicitly, as a household without one is written with null and would have no
  // first unit to look into.
  home.ac_units = std::vector<AcUnit>{AcUnit{12000, 1, true}};
  EXPECT_EQ(keys_of(write_home_inputs(home)["acUnits"][0]), (std::vector<std::string>{"btu", "count", "inverter"}));

  // The nested parts of the proposal are checked one by one, since the scan reads only the keys of
  // the outermost object.
  const auto doc = test::read_ok(proposal::read_proposal_doc(solar_json(proposal_doc_text())));
  const Json doc_value = proposal_doc_value(doc);
  EXPECT_EQ(keys_of(doc_value["electrical"]),
            (std::vector<std::string>{"inverters", "maxCellC", "minAmbientC", "status", "strings"}));
  EXPECT_EQ(keys_of(doc_value["upgrade"]), (std::vector<std::string>{"extraMonthly", "full", "requiredKw", "today"}));
  EXPECT_EQ(keys_of(doc_value["home"]),
            (std::vector<std::string>{"acHoursPerDay", "acRooms", "acUse", "dailyKwh", "parts"}));

  // A documents map whose keys differ only in case: the capital first.
  const auto state = read_net_metering_state(solar_json(R"({"utility":"stelco","documents":{
      "idCard":{"path":"b","name":"b","size":1,"mime":"m","uploadedAt":"t"},
      "IdCard":{"path":"a","name":"a","size":2,"mime":"m","uploadedAt":"t"}}})"));
  // The state is an optional and is opened on the next line, so the test stops here if the text
  // did not read.
  ASSERT_TRUE(state);
  // The text gave idCard first; "I" is 0x49 and "i" is 0x69, so the written order is the reverse
  // of the order read.
  EXPECT_EQ(keys_of(net_metering_state_value(*state)["documents"]), (std::vector<std::string>{"IdCard", "idCard"}));
}

// A small value to write and a piece of text that must be found in it. The writing is held back in
// a function, so it runs inside the loop that reports the case by name.
struct ValueCase {
  std::string name;
  std::function<Json()> write;
  std::string want;  // the compact text of the value, or of a part of it
};

TEST(SolarValueWriters, NumbersKeepTheirKindAndAbsentValuesAreNull) {
  // JSON has no way to write NaN or infinity as a number, which is why the cases using these two
  // expect null.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Lends a new writer to the call and returns the whole object, key included. That is the
  // difference from member_of, which returns only the value under the key.
  const auto member = [](auto write) {
    ValueRecordWriter w;
    write(w);
    return w.take();
  };
  // Each expected text is a run of neighbouring members, so it pins the order and the commas as
  // well as the values. The lambdas may capture by reference because they are run before this test
  // function ends.
  const std::vector<ValueCase> cases = {
      {"a performance ratio of NaN is null, the member kept",
       [&] {
         YieldResult r;
         // The wanted text runs on into specificYield, which shows the null standing in its usual
         // place.
         r.performance_ratio = nan;
         return yield_result_value(r);
       },
       R"("performanceRatio":null,"specificYield":0.0)"},
      {"a DC/AC ratio of +inf is null",
       [&] {
         DesignResult d;
         // The text begins with the opening brace, so it also fixes dcAcRatio as the first member.
         d.dc_ac_ratio = inf;
         return design_result_value(d);
       },
       R"({"dcAcRatio":null,"dcWatts":0.0,"groups":[],"iscPerMppt":0.0,"issues":[],"ok":false,)"},
      {"a whole double stays a float",
       [&] {
         YieldResult r;
         // Without the ".0" a reader of the text would take the value for an integer; the kind of
         // the number is part of what is tested.
         r.kwp = 12.0;
         return yield_result_value(r);
       },
       R"("kwp":12.0,)"},
      {"the largest whole number is exact",
       [&] {
         DesignResult d;
         // The count of strings is an unsigned 64-bit number. Passing it through a double would
         // print another number in place of 18446744073709551615.
         d.groups = {StringGroup{1, std::numeric_limits<std::uint64_t>::max(), 10}};
         return design_result_value(d);
       },
       R"("groups":[{"mppt":1,"panelsPerString":10,"strings":18446744073709551615}])"},
      {"a single-precision drawing size is widened exactly",
       [&] {
         // 0.1f is not 0.1: the nearest single-precision number is 0.10000000149011612 when
         // printed as a double. 1920 is exact in both and only gains its ".0".
         return member([](auto& w) { write_proposal_drawings(w, {ProposalDrawingInput{"x", 0.1f, 1920.0f}}); });
       },
       R"({"drawings":[{"height":1920.0,"imageBase64":"x","width":0.10000000149011612}]})"},
      {"an included quantity of 2 is the float 2.0",
       [&] {
         proposal::ProposalIncludedList list;
         // The quantity is given as the integer 2 and comes out as 2.0, since it is the type of
         // the member and not the way it was set that decides the form.
         list.sections = {proposal::ProposalIncludedSection{"Panels", {proposal::ProposalIncludedItem{"550 W", 2, "pcs"}}}};
         return member([&](auto& w) { write_proposal_included_list(w, list); });
       },
       R"({"included":{"installation":null,"quotationNumber":null,"sections":[{"items":[{"name":"550 W","qty":2.0,"unit":"pcs"}],"title":"Panels"}]}})"},
      {"a generation month is text",
       [&] {
         // To be read with the next case: the same key "month" holds a text here and a whole
         // number there.
         return member([](auto& w) { write_proposal_month_gens(w, {proposal::ProposalMonthGen{"Jan", 1550}}); });
       },
       R"({"monthly":[{"kwh":1550.0,"month":"Jan"}]})"},
      {"a yield month is a whole number",
       [&] {
         MonthlyYield m;
         // Expected as 1 and not 1.0; the comma in the wanted text rules out a fraction.
         m.month = 1;
         return member([&](auto& w) { write_monthly_yields(w, {m}); });
       },
       R"("month":1,)"},
      {"a string without a label keeps the member",
       [&] { return solar_system_value(SolarSystem{{}, {SystemString{}}, {}}); }, R"("label":null,)"},
      {"a bill without meter readings, phase or home",
       [&] {
         // The run of nulls covers plain texts, the phase and whole nested records; an absent
         // record is null and not an empty object.
         BillReading b;
         return write_bill_reading(b);
       },
       R"("home":null,"island":null,"meter":null,"meterReadings":null,"period":null,"phase":null,)"},
      {"meter readings of 1200.5 and 1450",
       [&] {
         BillReading b;
         // Given as previous then current, written as current then previous, because keys are
         // ordered and the fields are not.
         b.meter_readings = MeterReadings{1200.5, 1450};
         return write_bill_reading(b);
       },
       R"("meterReadings":{"current":1450.0,"previous":1200.5},)"},
      {"no air-conditioning list is null, an empty one []",
       [&] {
         // None and an empty list differ in meaning and must not fall together: the first gives
         // null and the second [].
         HomeInputs none;
         HomeInputs empty;
         empty.ac_units = std::vector<AcUnit>{};
         return Json::array({write_home_inputs(none)["acUnits"], write_home_inputs(empty)["acUnits"]});
       },
       "[null,[]]"},
      {"a yield request without on-site limits, and one whose storage is NaN",
       [&] {
         // With no limits the member itself is null; with a NaN inside, the object stays and only
         // that number becomes null.
         return Json::array({member([](auto& w) { write_on_site_constraint(w, std::nullopt); }),
                             member([&](auto& w) { write_on_site_constraint(w, OnSiteConstraint{40, nan}); })});
       },
       R"([{"onSite":null},{"onSite":{"dailyUseKwh":40.0,"storageKwh":null}}])"},
      {"a block without facts or pictures",
       [&] {
         // A default block: the absent pictures and facts are null, while the label is a plain
         // text and so is written as "".
         ProjectBlockInput b;
         return project_block_input_value(b);
       },
       R"("inverterFacts":null,"label":"","planPng":null,"sldPng":null})"},
      {"a proposal system without a price or installation fee",
       [&] { return member([](auto& w) { write_proposal_system(w, proposal::ProposalSystem{}); }); },
       R"("installationFee":null,"inverterKw":0.0,"inverterLabel":"","kw":0.0,"kwp":0.0,"label":"","panelCount":0,)"
       R"("panelLabel":"","panelWatts":0.0,"phase":"","price":null,"roofM2":0.0,"systemType":"net-metering"})"},
      {"savings without a payback year, and one of 7",
       [&] {
         proposal::ProposalSavings later;
         // The year is a whole number and prints as 7 next to amounts that print as 0.0.
         later.payback_year = 7;
         return Json::array({member([](auto& w) { write_proposal_savings(w, proposal::ProposalSavings{}); }),
                             member([&](auto& w) { write_proposal_savings(w, later); })});
       },
       R"([{"savings":{"annual":0.0,"lifetime":0.0,"monthly":0.0,"paybackYear":null}},)"
       R"({"savings":{"annual":0.0,"lifetime":0.0,"monthly":0.0,"paybackYear":7}}])"},
      {"an installation fee without a rate per kW",
       [&] {
         proposal::ProposalIncludedList list;
         // Only the rate is optional; kW and amount are always numbers, so the fee remains an
         // object with one null in it.
         list.installation = proposal::ProposalInstallationFee{std::nullopt, 12.1, 12100};
         return member([&](auto& w) { write_proposal_included_list(w, list); });
       },
       R"("installation":{"amount":12100.0,"kw":12.1,"ratePerKw":null},)"},
      {"a hand-made layout of a pair and an object",
       [&] {
         // Each entry carries its form. The pair becomes [2,9], strings first, and the object has
         // its keys in byte order, which puts panelsPerString first.
         const std::vector<TrackerEntry> layout = {TrackerEntry{2, 9, TrackerEntryForm::pair},
                                                   TrackerEntry{1, 10, TrackerEntryForm::object}};
         return member([&](auto& w) { write_manual_trackers(w, layout); });
       },
       R"({"manualTrackers":[[2,9],{"panelsPerString":10,"strings":1}]})"},
      {"a system with no parts",
       [&] { return member([](auto& w) { write_solar_system(w, SolarSystem{}); }); },
       R"({"system":{"combiners":[],"inverters":[],"strings":[]}})"},
      {"a design without a system, plan or link",
       [&] { return write_project_design(ProjectDesign{}); },
       R"("supplyAgreement":null,"system":null,"systemType":null,"yConnectors":null})"},
      {"a plan without a battery still has both snapshots",
       [&] {
         DesignPlan plan;
         // An empty object was given for the panel's spec, while the untouched inverter snapshot
         // has null; the two come out as {} and null.
         plan.panel = PlanSnap{"p", "P", Json::object()};
         return design_plan_value(plan);
       },
       R"({"battery":null,"inverter":{"key":"","label":"","spec":null},"panel":{"key":"p","label":"P","spec":{}},"panelCount":0,"targetKw":0.0})"},
      {"a Ravelund run never measured, and one of NaN",
       [&] {
         ProjectDesign d;
         // A NaN length and an absent one both end as null, so the written value no longer tells
         // them apart. The 9.0 stands second in the record and first in the text.
         d.ravelund = RavelundLink{RavelundRuns{nan, 9.0, std::nullopt, {}}};
         return write_project_design(d)["ravelund"];
       },
       R"({"runs":{"acRunM":9.0,"dcRunM":null,"earthRunM":null,"perString":[]}})"},
      {"an empty layout",
       [&] {
         ProjectDesign d;
         // The layout is present without trackers, so it is an object with an empty list; null
         // would say that there is no layout.
         d.layout = LayoutOverride{};
         return write_project_design(d)["layout"];
       },
       R"({"trackers":[]})"},
      {"a free object copied with numbers keeping their kind, a NaN inside as null",
       [&] {
         // The NaN sits in an object in a list in the map, so the rule for non-finite numbers has
         // to reach to any depth. 1 and 2.0 keep their different forms on the way.
         std::map<std::string, Json> products = {{"a", Json::array({1, 2.0, Json::object({{"n", nan}})})}, {"b", "x"}};
         return member([&](auto& w) { write_json_object_field(w, "products", products); });
       },
       R"({"products":{"a":[1,2.0,{"n":null}],"b":"x"}})"},
      {"an ok design with an error is written as held",
       [&] {
         DesignResult d;
         // The writer does not weigh `ok` against the issues; it puts out what the record holds,
         // even where the two seem to disagree.
         d.ok = true;
         d.issues = {DesignIssue{"error", "Too many panels."}};
         return design_result_value(d);
       },
       R"("issues":[{"level":"error","message":"Too many panels."}],"ok":true,)"},
      {"an unpriced summary line keeps its price",
       [&] {
         const std::vector<BomSummaryLine> lines = {
             BomSummaryLine{"l-1", ComponentKind::battery, "LFP", 2, "pcs", -5, -10, true}};
         return member([&](auto& w) { write_quote_lines(w, "unpriced", lines); });
       },
       R"({"unpriced":[{"id":"l-1","kind":"battery","lineTotal":-10.0,"name":"LFP","price":-5.0,"qty":2,"unit":"pcs","unpriced":true}]})"},
      {"empty lists under their keys",
       [&] {
         // Four writers share one object. They are called in the order bos, blocks, materials,
         // documents, and the text has the keys sorted all the same.
         return member([](auto& w) {
           write_bos_lines(w, {});
           write_inverter_blocks(w, {});
           write_materials_field(w, {});
           write_solar_project_documents(w, {});
         });
       },
       R"({"blocks":[],"bos":[],"documents":[],"materials":[]})"},
      {"a capacity result's scenarios",
       [&] {
         ProposalCapacityScenario s;
         s.title = "Nights";
         // The last field is the absent note, and note is also the last key of an item, so the
         // wanted text begins at the end of the item and runs on through the scenario's own
         // members.
         s.items = {ProposalCapacityItem{Appliance{8, "ac", "ac", "AC", "nights", 900}, 2, 14.4, std::nullopt}};
         return member([&](auto& w) { write_scenarios_field(w, {s}); });
       },
       R"("note":null}],"kwh":0.0,"share":0.0,"title":"Nights"}]})"},
  };
  for (const ValueCase& c : cases) {
    const std::string text = dump_json(c.write());
    // A search and not an equality: a case may name only the part of the text it is about, and the
    // message shows the full text when the part is not found.
    EXPECT_NE(text.find(c.want), std::string::npos) << c.name << "\n  want: " << c.want << "\n  text: " << text;
  }
}

// Writing the same member again replaces it: the object does not end up with the key twice, nor
// with a mixture of both records.
TEST(SolarValueWriters, AMemberPutTwiceKeepsOnlyTheSecondValue) {
  ValueRecordWriter w;
  write_design_result(w, DesignResult{});
  DesignResult second;
  // Set only on the second record, so the value found below tells which of the two was kept.
  second.panels_used = 7;
  write_design_result(w, second);
  const Json value = w.take();
  ASSERT_EQ(value.size(), 1u);
  EXPECT_EQ(value["design"]["panelsUsed"], 7u);
}

// 37 is chosen so that growth step by step would be seen: a list that doubles its room goes 1, 2,
// 4 and so on up to 64. A capacity of exactly 37 means that the room was asked for once, in
// advance.
TEST(SolarValueWriters, ListsAreReservedAtTheirFullLength) {
  std::vector<SolarMaterial> materials(37);
  ValueRecordWriter w;
  write_materials_field(w, materials);
  const Json value = w.take();
  // get_ref gives the list inside the value itself; a copy would have a capacity of its own and
  // say nothing about the writer.
  EXPECT_EQ(value["materials"].get_ref<const Json::array_t&>().capacity(), 37u);
}

}  // namespace
}  // namespace pos::solar

namespace pos::solar {
namespace {

// A catalogue that is only printed goes straight to text; the bytes must be the value's own, or
// a caller switching between the two paths would change its answers.
TEST(SolarValueWriters, MaterialsPrintedStraightGiveTheValuesBytes) {
  // Used below both as a price and inside a datasheet, two places where the two printing paths
  // have to agree on null.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<SolarMaterial> materials;
  materials.push_back(SolarMaterial{});  // every optional member absent, the datasheet null
  {
    SolarMaterial m;
    m.id = "m-1";
    m.business_id = "b-1";
    m.product_id = "p-1";
    m.kind = ComponentKind::panel;
    // Quotes, a backslash, a line break, a tab and a control character without a short escape: the
    // characters that JSON text must escape, each a place where two printers could differ.
    m.name = "Mono \"550\" \\ panel\n\ttab\x01";
    // An empty text that is present, unlike the default record above, where the member is absent.
    m.sku = "";
    // Characters of two, three and more bytes mixed with plain ones, as the two paths must treat
    // them alike.
    m.model = "Ünïcode ދިވެހި 太陽";
    m.unit = "pcs";
    m.unit_price = 1500.0;  // whole: written as 1500.0
    // Collects the number forms: a negative integer, the largest unsigned one, very small and very
    // large fractions and a whole float. The keys are out of order on purpose, so the straight
    // path has to sort them as the value does.
    m.spec = solar_json(R"({"wp":550,"voc":49.6,"neg":-3,"big":18446744073709551615,"tiny":0.00001,
                           "huge":2.5e20,"whole":12.0,"list":[1,2.5,null,"x"],"nested":{"Z":1,"a":[]},"on":true})");
    m.brand = "Brand/Co";
    m.datasheet_path = "ds/m-1.pdf";
    m.datasheet_name = "sheet.pdf";
    m.datasheet_size = std::numeric_limits<std::uint64_t>::max();
    m.datasheet_uploaded_at = "2026-12-01T08:00:00Z";
    m.is_active = false;
    m.created_at = "2026-12-01T08:00:00Z";
    materials.push_back(m);
  }
  // Three values that are no JSON numbers, then negative zero, a fraction without an exact binary
  // form, and a very small and a very large price.
  for (const double price : {nan, inf, -inf, -0.0, 0.1, 1e-7, 1e16}) {
    SolarMaterial m;
    m.id = "price";
    m.kind = ComponentKind::cable;
    m.unit_price = price;
    m.spec = Json::object();
    m.spec["ratio"] = price;  // a datasheet number that is not finite prints as null too
    materials.push_back(m);
  }
  {
    SolarMaterial m;
    // The literal is in two pieces because "b" is a hex digit: written as one, the escape would
    // run on into the word and name a number too large for a char.
    m.id = "bad\xff" "bytes";  // not UTF-8: both paths mend it the same way
    // A datasheet that is a list instead of an object; the straight path must accept any JSON
    // here.
    m.spec = Json::array();
    materials.push_back(m);
  }

  // One material at a time first, so that a difference is reported with the id of the record that
  // caused it.
  for (const SolarMaterial& m : materials) {
    std::string straight;
    write_solar_material_text(straight, m);
    // The expected bytes come from the value path and not from a fixed text, so a deliberate
    // change of number format in both paths does not break this test.
    EXPECT_EQ(straight, write_json_value_text(write_solar_material(m))) << m.id;
  }

  // The same comparison for the list as a member, once with the records above and once empty,
  // where no element is there to place commas or brackets by.
  for (const std::vector<SolarMaterial>& list : {materials, std::vector<SolarMaterial>{}}) {
    ValueRecordWriter value;
    // The same function is called with both kinds of writer; only the writer decides whether a
    // value is built or text is put out.
    write_materials_field(value, list);
    std::string straight;
    CompactWriter text(straight);
    write_materials_field(text, list);
    // Must come before the text is compared, as the writer is still at work on `straight` until
    // then.
    text.finish();
    EXPECT_EQ(straight, write_json_value_text(value.take()));
  }
}

// Complements the test above, which only shows that the two paths agree: here the text is fixed
// outright and is also read back.
TEST(SolarValueWriters, AMaterialPrintedStraightReadsBackAndShowsItsNumberForms) {
  SolarMaterial m;
  m.id = "m-7";
  m.kind = ComponentKind::inverter;
  m.name = "Hybrid \"10\" kW";
  m.unit_price = 12.0;
  // Given with kw first and expected with eff first. 10 stays an integer inside the free
  // datasheet, while the price of 12 is a float by its type and prints as 12.0.
  m.spec = solar_json(R"({"kw":10,"eff":0.975})");
  m.datasheet_size = 1048576;
  std::string text;
  write_solar_material_text(text, m);
  // The whole text is pinned, defaults included: absent members are null, business_id and
  // created_at are empty texts, the unit is "pcs" and is_active is true.
  EXPECT_EQ(text,
            R"({"brand":null,"business_id":"","created_at":"","datasheet_name":null,"datasheet_path":null,)"
            R"("datasheet_size":1048576,"datasheet_uploaded_at":null,"id":"m-7","is_active":true,"kind":"inverter",)"
            R"("model":null,"name":"Hybrid \"10\" kW","product_id":null,"sku":null,"spec":{"eff":0.975,"kw":10},)"
            R"("unit":"pcs","unit_price":12.0})");
  const auto back = read_solar_material(solar_json(text));
  // Stops the test before the record is opened; error() is only asked for when there is no record,
  // as the message is built on failure alone.
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, m);
}

}  // namespace
}  // namespace pos::solar
