// The pricing requests of the solar bridge, the results assembled as JSON values, the figures of
// many projects by id and the fixed form field tables.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "solar/records/form_fields.hpp"
#include "solar/records/project_figures.hpp"
#include "solar/records/quote_requests.hpp"
#include "solar/records/quote_results.hpp"
#include "tests/solar/solar_form_field_rows.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar {
namespace {

using test::read_ok;
using test::refusal_of;
using test::solar_json;

// One refused input and the message it must give. The loops compare the whole string, so the
// request's name at the front, the backticks and the wording of the types are all pinned by each
// row.
struct RequestRefusal {
  const char* text;
  std::string refusal;
};

// Unlike the readers in the next tests, read_bom_quote_req is not handed the request's name, yet
// its refusals still start with solar_bom_quote, so that name is fixed inside the reader.
TEST(PricingRequests, PartsListQuote) {
  // The unknown key "notes" is skipped and a null battery counts as none, so the result equals a
  // default request.
  const BomQuoteReq plain = read_ok(read_bom_quote_req(solar_json(R"({"blocks": [], "battery": null, "notes": "x"})")));
  EXPECT_EQ(plain, BomQuoteReq{});
  // The array form gives the fields by position: blocks, then battery. The five fields after them
  // may be left off and take their defaults, but battery may not: the cases below refuse [[]] at
  // length 1.
  EXPECT_EQ(read_ok(read_bom_quote_req(solar_json("[[], null]"))), BomQuoteReq{});

  // Sets each of the seven fields to something other than its default, so a field that is read
  // into the wrong place or dropped shows up below. The block's inverter is itself in array form,
  // inside a block in object form.
  const BomQuoteReq full = read_ok(read_bom_quote_req(solar_json(
      R"({"blocks": [{"panels": [], "inverter": ["X", 5, "single", null], "design": {}, "bos": []}],
          "battery": {"name": "B", "kwh": 5, "count": 2}, "assignments": {"panel": "m1"},
          "materials": [{"id": "m1", "kind": "panel", "name": "P"}], "customPrices": {"l1": 0},
          "overrides": {"l2": 12}, "quantities": {"l3": 2.5}})")));
  EXPECT_EQ(full.blocks.size(), 1u);
  // This has to be an ASSERT because the next line dereferences the optional; an EXPECT would
  // carry on into an empty one.
  ASSERT_TRUE(full.battery);
  EXPECT_EQ(full.battery->count, 2u);
  // The lookups with at() throw when the key or element is absent, which fails the test instead of
  // comparing a default.
  EXPECT_EQ(full.assignments.at("panel"), "m1");
  EXPECT_EQ(full.materials.at(0).id, "m1");
  // A custom price of 0 is a real entry. Were zero treated as "no price" and left out, at() would
  // throw here.
  EXPECT_EQ(full.custom_prices.at("l1"), 0.0);
  EXPECT_EQ(full.overrides.at("l2"), 12.0);
  EXPECT_EQ(full.quantities.at("l3"), 2.5);

  // A null is refused for a list ("materials") and for a map ("overrides"), although it is
  // accepted for battery. An eighth element is refused even when the first seven are good, with
  // other wording than an array that is too short.
  const std::vector<RequestRefusal> cases = {
      {"{}", "Invalid solar_bom_quote request: missing field `blocks`"},
      {"[]", "Invalid solar_bom_quote request: invalid length 0, expected struct BomQuoteReq with 7 elements"},
      {"[[]]", "Invalid solar_bom_quote request: invalid length 1, expected struct BomQuoteReq with 7 elements"},
      {"[[], null, {}, [], {}, {}, {}, 1]", "Invalid solar_bom_quote request: invalid length 8, expected fewer elements in array"},
      {R"({"blocks": [], "quantities": {"x": "3"}})",
       R"(Invalid solar_bom_quote request: invalid type: string "3", expected f64)"},
      {R"({"blocks": [], "materials": null})", "Invalid solar_bom_quote request: invalid type: null, expected a sequence"},
      {R"({"blocks": [], "assignments": {"r": 1}})",
       "Invalid solar_bom_quote request: invalid type: integer `1`, expected a string"},
      {R"({"blocks": [], "overrides": null})", "Invalid solar_bom_quote request: invalid type: null, expected a map"},
      {R"({"blocks": {}})", "Invalid solar_bom_quote request: invalid type: map, expected a sequence"},
      {"5", "Invalid solar_bom_quote request: invalid type: integer `5`, expected struct BomQuoteReq"},
  };
  // The input is streamed after each check because all rows share this one line, and the line
  // number alone would not tell which of them failed.
  for (const auto& c : cases) EXPECT_EQ(refusal_of(read_bom_quote_req(solar_json(c.text))), c.refusal) << c.text;
}

TEST(PricingRequests, PackageMatch) {
  // The caller passes the request's name, and it comes back at the front of each refusal below.
  const auto read = [](const char* text) { return read_match_package_req("solar_match_package", solar_json(text)); };
  // The value that five spellings must give: an absent phase, a null phase and trailing elements
  // left off the array are all the same request. Here [5] is enough, since both fields after kwp
  // may be missing.
  const MatchPackageReq five{5.0, std::nullopt, {}};
  for (const char* same : {R"({"kwp": 5})", R"({"kwp": 5, "phase": null})", "[5]", "[5, null]", "[5, null, []]"}) {
    EXPECT_EQ(read_ok(read(same)), five) << same;
  }
  // A negative size is read as it stands: the reader checks the type of a number and leaves its
  // range alone.
  EXPECT_EQ(read_ok(read(R"({"kwp": -3, "phase": "three"})")), (MatchPackageReq{-3.0, "three", {}}));
  // Null is accepted for phase but refused for kwp and packages. The array may hold one to three
  // elements: [] reports length 0 and four elements report length 4.
  const std::vector<RequestRefusal> cases = {
      {R"({"kwp": "5"})", R"(Invalid solar_match_package request: invalid type: string "5", expected f64)"},
      {R"({"kwp": null})", "Invalid solar_match_package request: invalid type: null, expected f64"},
      {R"({"phase": "three"})", "Invalid solar_match_package request: missing field `kwp`"},
      {R"({"kwp": 5, "phase": 3})", "Invalid solar_match_package request: invalid type: integer `3`, expected a string"},
      {R"({"kwp": 5, "packages": null})", "Invalid solar_match_package request: invalid type: null, expected a sequence"},
      {"[]", "Invalid solar_match_package request: invalid length 0, expected struct MatchPackageReq with 3 elements"},
      {"[5, null, [], 1]", "Invalid solar_match_package request: invalid length 4, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_of(read(c.text)), c.refusal) << c.text;
}

TEST(PricingRequests, QuotationCheckAndMaterialImport) {
  const auto check = [](const char* text) { return read_check_quotation_req("solar_check_quotation", solar_json(text)); };
  // No field of this request is required in either form, so an empty object and an empty array
  // both read as the default. The two requests above refuse both of these inputs.
  EXPECT_EQ(read_ok(check("{}")), CheckQuotationReq{});
  EXPECT_EQ(read_ok(check("[]")), CheckQuotationReq{});
  // A null "attached" reads as an empty optional, not as an optional that holds a JSON null.
  EXPECT_EQ(read_ok(check(R"({"attached": null})")).attached, std::nullopt);
  // Any other JSON is kept unchanged, whatever its type. The entries are spliced in as raw JSON,
  // which is why the text "x" carries its own quotes. The joined string is a temporary that lives
  // until the end of the full expression, so the pointer from c_str() stays valid during the read.
  for (const char* attached : {"7", R"("x")", "[1, 2]"}) {
    EXPECT_EQ(read_ok(check((std::string(R"({"attached": )") + attached + "}").c_str())).attached, solar_json(attached));
  }
  // The positions are attached, lines, discount and customer id. The whole number 50 is accepted
  // for the discount and held as 50.0.
  const CheckQuotationReq full = read_ok(check(R"([{"id": "q"}, [{"name": "Panels", "qty": 2}], 50, "c1"])"));
  EXPECT_EQ(full.lines.size(), 1u);
  EXPECT_EQ(full.discount, 50.0);
  EXPECT_EQ(full.customer_id, "c1");

  const auto import = [](const char* text) { return read_import_material_req("solar_import_material", solar_json(text)); };
  // In object form each of the three fields may be absent. The array form is stricter, as the
  // `imports` cases below show.
  EXPECT_EQ(read_ok(import("{}")), ImportMaterialReq{});
  EXPECT_EQ(read_ok(import(R"({"kind": "inverter"})")).kind, ComponentKind::inverter);
  // The null in third place reads as no kind, but it has to be there. The specifications stay raw
  // JSON, so the "5" inside them remains a text and is not turned into a number.
  const ImportMaterialReq listed = read_ok(import(R"(["Deye 5K", {"kw": "5"}, null])"));
  EXPECT_EQ(listed.name, "Deye 5K");
  EXPECT_EQ(listed.specifications, solar_json(R"({"kw": "5"})"));
  EXPECT_EQ(listed.kind, std::nullopt);

  // A fault inside a list names the record expected at that place: "x" among the lines is refused
  // as a QuoteLineIn, not as a CheckQuotationReq. Null passes for attached, discount and
  // customerId in the five-element case, where only the length is refused.
  const std::vector<RequestRefusal> cases = {
      {R"({"discount": "50"})", R"(Invalid solar_check_quotation request: invalid type: string "50", expected f64)"},
      {R"({"customerId": 12})", "Invalid solar_check_quotation request: invalid type: integer `12`, expected a string"},
      {R"({"lines": null})", "Invalid solar_check_quotation request: invalid type: null, expected a sequence"},
      {R"({"lines": ["x"]})", R"(Invalid solar_check_quotation request: invalid type: string "x", expected struct QuoteLineIn)"},
      {"[null, [], null, null, 1]", "Invalid solar_check_quotation request: invalid length 5, expected fewer elements in array"},
      {"true", "Invalid solar_check_quotation request: invalid type: boolean `true`, expected struct CheckQuotationReq"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_of(check(c.text)), c.refusal) << c.text;
  // The length reported is the position of the first field that cannot be left off, not the number
  // of elements given. ["n"] holds one element but reports 2: the specifications at position 1 may
  // be missing, while the kind at position 2 may not. For the same reason ["n", {}] reports 2 as
  // well.
  const std::vector<RequestRefusal> imports = {
      {"[]", "Invalid solar_import_material request: invalid length 0, expected struct ImportMaterialReq with 3 elements"},
      {R"(["n"])", "Invalid solar_import_material request: invalid length 2, expected struct ImportMaterialReq with 3 elements"},
      {R"(["n", {}])", "Invalid solar_import_material request: invalid length 2, expected struct ImportMaterialReq with 3 elements"},
      {R"(["n", {}, null, 1])", "Invalid solar_import_material request: invalid length 4, expected fewer elements in array"},
      {R"({"kind": "solar"})",
       "Invalid solar_import_material request: unknown variant `solar`, expected one of `panel`, `inverter`, `battery`, "
       "`cable`, `protection`, `mounting`, `other`"},
      {R"({"name": 5})", "Invalid solar_import_material request: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : imports) EXPECT_EQ(refusal_of(import(c.text)), c.refusal) << c.text;
}

// The results are compared as complete texts, so a member that is missing, renamed or out of order
// fails the test, and so does a null that is left out.
TEST(QuoteResults, WrittenWithMembersInByteOrder) {
  // The optional fields of the row are left unset on purpose: the text must still show
  // "components", "needs", "suggestedMaterialId" and "supersedes", each as null.
  BomRow row;
  row.id = "panel";
  row.kind = ComponentKind::panel;
  row.item = "Solar panel";
  row.spec = "P · 550 W";
  row.qty = 10;
  row.unit = "pcs";
  row.basis = "1 × 10 in series";
  // Only the blocker is given beside the row; the product id, the material and the components are
  // empty and come out as null.
  ResolvedRow unmatched{row, std::nullopt, std::nullopt, "unmatched", std::nullopt};

  BomQuote quote;
  quote.rows = {row};
  // The same row is used here and in the plan's `missing`, which lets resolved_text below stand
  // for both places.
  quote.resolved = {unmatched};
  quote.quote_plan.lines = {QuotePlanLine{true, "Panels", "l1", ComponentKind::panel, "P", 1500, std::nullopt, 10, "pcs"}};
  quote.quote_plan.missing = {unmatched};
  quote.purchase_lines = {PurchaseLine{"l1", ComponentKind::panel, "P", std::nullopt, 10, "550 W", "pcs"}};
  // The line totals are typed in, not worked out by the writer: 10 × 1500 = 15000 here and 4 × -5
  // = -20 on the next line.
  const BomSummaryLine priced{"l1", ComponentKind::panel, "P", 10, "pcs", 1500, 15000, false};
  const BomSummaryLine unpriced{"l2", ComponentKind::other, "Glands", 4, "pcs", -5, -20, true};  // keeps its price
  quote.summary.rows = {priced, unpriced};
  quote.summary.groups = {BomSummaryGroup{ComponentKind::panel, "Solar panels", {priced}, 15000}};
  // The total leaves out the unpriced line. The two rows add up to 14980, yet 15000.0 is expected
  // in the text, so the writer has to copy this field and not sum the rows again.
  quote.summary.total = 15000;
  quote.summary.unpriced = {unpriced};

  const std::string rows_text =
      R"([{"basis":"1 × 10 in series","components":null,"id":"panel","item":"Solar panel","kind":"panel","needs":null,)"
      R"("qty":10,"spec":"P · 550 W","suggestedMaterialId":null,"supersedes":null,"unit":"pcs"}])";
  // rows_text is an array of one object. Taking size() - 2 characters from index 1 strips its
  // square brackets and leaves the bare object for the "row" member.
  const std::string resolved_text =
      R"([{"blocker":"unmatched","components":null,"material":null,"productId":null,"row":)" +
      rows_text.substr(1, rows_text.size() - 2) + "}]";
  // Prices and totals are floating point and keep a decimal part even when whole (-20.0), while
  // the quantity is written as the integer 4.
  const std::string glands =
      R"({"id":"l2","kind":"other","lineTotal":-20.0,"name":"Glands","price":-5.0,"qty":4,"unit":"pcs","unpriced":true})";
  const std::string panels =
      R"({"id":"l1","kind":"panel","lineTotal":15000.0,"name":"P","price":1500.0,"qty":10,"unit":"pcs","unpriced":false})";
  EXPECT_EQ(write_json_value_text(write_bom_quote(quote)),
            R"({"purchaseLines":[{"id":"l1","kind":"panel","name":"P","productId":null,"qty":10,"spec":"550 W","unit":"pcs"}],)"
            R"("quotePlan":{"lines":[{"custom":true,"description":"Panels","id":"l1","kind":"panel","name":"P","price":1500.0,)"
            R"("productId":null,"qty":10,"unit":"pcs"}],"missing":)" + resolved_text + "},"
            R"("resolved":)" + resolved_text + R"(,"rows":)" + rows_text + ","
            R"("summary":{"groups":[{"kind":"panel","rows":[)" + panels + R"(],"title":"Solar panels","total":15000.0}],)"
            R"("rows":[)" + panels + "," + glands + R"(],"total":15000.0,"unpriced":[)" + glands + "]}}");

  // An inverter size that is not known is written as null; the member itself stays.
  EXPECT_EQ(write_json_value_text(write_array_estimate(ArrayEstimate{12, 6.6, true, std::nullopt})),
            R"({"estimated":true,"inverterKw":null,"kwp":6.6,"panelCount":12})");
  // The value of a figure is a text already, so "~6.60" keeps its sign and its trailing zero.
  EXPECT_EQ(write_json_value_text(write_design_figures({DesignFigure{"kWp", "~6.60"}})), R"([{"label":"kWp","value":"~6.60"}])");

  ProposalCapacity capacity;
  capacity.at_once = 4;
  capacity.daily_kwh = 22.5;
  capacity.rooms = 2;
  // JSON has no number for infinity, so the infinite share must come out as null, just like the
  // note that was never set.
  capacity.scenarios = {ProposalCapacityScenario{
      "Two rooms", {ProposalCapacityItem{Appliance{8, "ac", "ac", "Air conditioner", "Nights", 1200}, 2, 5.28, std::nullopt}},
      5.28, std::numeric_limits<double>::infinity(), "Evenings"}};
  EXPECT_EQ(write_json_value_text(write_proposal_capacity(capacity)),
            R"({"atOnce":4,"dailyKwh":22.5,"inverterKw":null,"rooms":2,"scenarios":[{"description":"Two rooms","items":[)"
            R"({"appliance":{"hours":8.0,"icon":"ac","key":"ac","name":"Air conditioner","use":"Nights","watts":1200.0},)"
            R"("count":2,"kwh":5.28,"note":null}],"kwh":5.28,"share":null,"title":"Evenings"}]})");

  // Unset values are written in two ways: the texts as "" and the utility, an optional, as null.
  QuotaRequestValues letter;
  letter.name = "Aminath";
  EXPECT_EQ(write_json_value_text(write_quota_request_values(letter)),
            R"({"address":"","addressee":"","date":"","island":"","meterNumber":"","name":"Aminath","officeIsland":"",)"
            R"("officeName":"","phone":"","salutation":"","subscriptionNumber":"","utility":null})");
  // Once set, the utility is written by name, not as the enum's number.
  letter.utility = ElectricUtility::fenaka;
  EXPECT_EQ(write_quota_request_values(letter)["utility"], Json("fenaka"));
}

TEST(ProjectFiguresById, SortedByIdKeepingTheLastOfAnId) {
  // The ids are out of order and "b" comes twice, first without a design and then with one. The
  // result must list a, ab, b and hold the later "b", with 9 panels and not 0.
  std::vector<IdDesign> projects = {
      {"b", std::nullopt}, {"a", ProjectDesign{}}, {"b", ProjectDesign{}}, {"ab", std::nullopt}};
  // Only the projects at 1 and 2 were built with a design. Dereferencing `design` at 0 or 3 would
  // be undefined behaviour.
  projects[1].design->panel_count = 4;
  projects[2].design->panel_count = 9;
  const std::vector<SolarMaterial> materials(2);
  std::size_t calls = 0;
  // The counter is captured by reference, so this function must not be called after the test's
  // locals are gone. A project without a design is passed too, as an empty optional, and still
  // gets an estimate with 0 panels and a null kwp.
  const DesignFiguresFn figures = [&](const std::optional<ProjectDesign>& design, const std::vector<SolarMaterial>& m) {
    ++calls;
    EXPECT_EQ(m.size(), 2u);  // the whole catalogue every time
    ArrayEstimate e;
    if (design) {
      e.panel_count = design->panel_count.value_or(0);
      // Gives numbers that tell the projects apart: 4 × 0.55 = 2.2 for "a" and 9 × 0.55 = 4.95 for
      // the later "b".
      e.kwp = static_cast<double>(e.panel_count) * 0.55;
    }
    return e;
  };
  const auto sizes = project_figures_by_id(projects, materials, figures);
  // Four calls for three ids: the function runs once for each project in the list, including the
  // first "b", whose figures are then replaced.
  EXPECT_EQ(calls, 4u);
  std::string out;
  write_project_sizes_json(sizes, out);
  EXPECT_EQ(out,
            R"({"a":{"estimated":false,"inverterKw":null,"kwp":2.2,"panelCount":4},)"
            R"("ab":{"estimated":false,"inverterKw":null,"kwp":null,"panelCount":0},)"
            R"("b":{"estimated":false,"inverterKw":null,"kwp":4.95,"panelCount":9}})");

  // The text is emptied first, so the check on "{}" holds whether the writer appends to its
  // argument or replaces it.
  out.clear();
  write_project_sizes_json(project_figures_by_id({}, materials, figures), out);
  EXPECT_EQ(out, "{}");
}

TEST(FormFieldTables, EveryRowAsTheFormsExpect) {
  // `written` is built from the live table and `want` is the expected text, parsed only in the
  // loop.
  struct Table {
    const char* name;
    Json written;
    const char* want;
  };
  const std::vector<Table> tables = {
      {"panel", write_material_spec_fields(material_spec_fields(ComponentKind::panel)), test::kPanelSpecFieldsJson},
      {"inverter", write_material_spec_fields(material_spec_fields(ComponentKind::inverter)), test::kInverterSpecFieldsJson},
      {"battery", write_material_spec_fields(material_spec_fields(ComponentKind::battery)), test::kBatterySpecFieldsJson},
      {"cable", write_material_spec_fields(material_spec_fields(ComponentKind::cable)), test::kCableSpecFieldsJson},
      {"protection", write_material_spec_fields(material_spec_fields(ComponentKind::protection)),
       test::kProtectionSpecFieldsJson},
      {"mounting", write_material_spec_fields(material_spec_fields(ComponentKind::mounting)), test::kMountingSpecFieldsJson},
      {"fenaka", write_utility_form_fields(utility_form_fields(ElectricUtility::fenaka)), test::kFenakaFormFieldsJson},
      {"stelco", write_utility_form_fields(utility_form_fields(ElectricUtility::stelco)), test::kStelcoFormFieldsJson},
  };
  for (const auto& t : tables) {
    const Json want = solar_json(t.want);
    // The sizes must agree before the rows are compared, because the inner loop runs over `want`
    // and would index past the end of a shorter `written`. A mismatch ends the whole test, so the
    // tables after it are not compared.
    ASSERT_EQ(t.written.size(), want.size()) << t.name;
    // Compares row by row, so a failure names the table and a row counted from 1 instead of
    // printing two whole tables.
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(t.written[i], want[i]) << t.name << " row " << i + 1;
  }
  // The loop only compares the tables with the expected texts, so a row dropped from both would
  // pass it. These counts catch that. `other` has no spec fields and therefore no entry in the
  // list above.
  EXPECT_EQ(material_spec_fields(ComponentKind::panel).size(), 14u);
  EXPECT_EQ(material_spec_fields(ComponentKind::inverter).size(), 14u);
  EXPECT_EQ(material_spec_fields(ComponentKind::battery).size(), 6u);
  EXPECT_EQ(material_spec_fields(ComponentKind::cable).size(), 5u);
  EXPECT_EQ(material_spec_fields(ComponentKind::protection).size(), 10u);
  EXPECT_EQ(material_spec_fields(ComponentKind::mounting).size(), 2u);
  EXPECT_TRUE(material_spec_fields(ComponentKind::other).empty());
  EXPECT_EQ(utility_form_fields(ElectricUtility::fenaka).size(), 28u);
  EXPECT_EQ(utility_form_fields(ElectricUtility::stelco).size(), 29u);

  // Absent captions are null, not empty; Thaana stays UTF-8; positions are widened floats.
  const Json panel = write_material_spec_fields(material_spec_fields(ComponentKind::panel));
  EXPECT_EQ(write_json_value_text(panel[9]),
            R"({"aliases":["height","thickness","frame depth"],"isText":false,"key":"height_mm","label":"Frame depth",)"
            R"("matchRegex":null,"required":false,"short":null,"unit":"mm"})");
  const Json battery = write_material_spec_fields(material_spec_fields(ComponentKind::battery));
  EXPECT_EQ(battery[0]["matchRegex"], Json("(?i)kwh"));
  const Json stelco = write_utility_form_fields(utility_form_fields(ElectricUtility::stelco));
  // A position such as 565.2 has no exact float. The nearest one, widened to double, prints as
  // 565.2000122070312, and 445.2 prints as 445.20001220703125. Positions held as doubles would
  // print the short form and fail here.
  EXPECT_EQ(write_json_value_text(stelco[10]),
            "{\"acro\":null,\"at\":null,\"dateStyle\":\"slashed\",\"dhivehi\":\"ހިދުމަތަށް އެދޭ ފަރާތަކީ\","
            "\"group\":\"Application\",\"hint\":null,\"key\":\"applicantRelation\",\"kind\":\"choice\","
            "\"label\":\"Applicant relation\",\"options\":["
            "{\"label\":\"The owner\",\"page\":0,\"value\":\"owner\",\"x\":565.2000122070312,\"y\":618.7000122070312},"
            "{\"label\":\"The owner's family\",\"page\":0,\"value\":\"family\",\"x\":445.20001220703125,\"y\":619.7000122070312},"
            "{\"label\":\"One of the owners\",\"page\":0,\"value\":\"coOwner\",\"x\":565.2000122070312,\"y\":601.9000244140625},"
            "{\"label\":\"A tenant\",\"page\":0,\"value\":\"tenant\",\"x\":445.20001220703125,\"y\":602.2999877929688}],"
            "\"script\":\"latin\"}");
  EXPECT_EQ(write_json_value_text(stelco[0]["at"]), R"({"page":0,"width":210.0,"x":347.0,"y":716.0})");
  // Both 27 and 715.5 are exact in a float, so widening adds no tail of digits, and the whole
  // number still prints with ".0".
  EXPECT_EQ(write_json_value_text(stelco[5]["at"]["x"]), "27.0");
  EXPECT_EQ(write_json_value_text(stelco[5]["at"]["y"]), "715.5");
  const Json fenaka = write_utility_form_fields(utility_form_fields(ElectricUtility::fenaka));
  // A field without a position has a null "at", but a field without options has an empty array,
  // not null.
  EXPECT_TRUE(fenaka[0]["at"].is_null());
  EXPECT_EQ(fenaka[0]["options"], Json::array());
  EXPECT_EQ(fenaka[0]["acro"], Json("Text1"));
}

}  // namespace
}  // namespace pos::solar
