// The requests of the solar papers the front end composes whole (the proposal, the drawing and
// elevation sheets, the supply agreement) and of the utility's net-metering form and its prefill:
// each read from its JSON text under its operation's name, with the record it gives or the exact
// refusal, wrapper included.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_doc.hpp"
#include "solar/records/paper_requests.hpp"
#include "solar/records/utility_requests.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar {
namespace {

using test::read_ok;
using test::refusal_of;
using test::solar_json;

// A request text, the operation it is sent to, and its refusal ("(read)" when it reads).
struct PaperRequestCase {
  const char* text;
  const char* op;
  // Holds the complete message, including the "Invalid ... request: " prefix that names the
  // operation, so a reader that dropped or doubled the wrapper would fail the comparison.
  std::string refusal;
};

// As the bridge reads: the value of the text with the keys it repeats.
template <class Read>
std::string paper_refusal_on_text(std::string_view text, Read read) {
  // A parsed object holds one value per key, so repeats in the text are visible only in the
  // separate record that this parser returns. The context carries a pointer to that record, and
  // doc therefore has to stay alive until the read is done.
  auto doc = parse_json_doc(text);
  // Text that is not JSON comes back as a message of its own, which matches no expected refusal,
  // so a mistyped case fails and shows the reason.
  if (!doc) return "bad JSON: " + doc.error().message;
  return refusal_of(read(doc->value, ReadContext{&doc->repeated}));
}

// Only members that are present change the defaults. An empty object gives the default record,
// whose proposal equals the one the proposal's own reader makes from an empty object.
TEST(ProposalPaperRequest, DefaultsAndMembersInKeyOrder) {
  const ProposalPdfRequest empty = read_ok(read_proposal_pdf_request(solar_json("{}"), "solar_proposal_pdf"));
  EXPECT_EQ(empty, ProposalPdfRequest{});
  EXPECT_EQ(empty.proposal, read_ok(proposal::read_proposal_doc(solar_json("{}"))));
  EXPECT_FALSE(empty.project_id || empty.code || empty.logo || empty.accent || empty.quotation_number);
  EXPECT_FALSE(empty.included);
  EXPECT_TRUE(empty.drawings.empty());

  const auto read = [](const char* text) {
    return read_ok(read_proposal_pdf_request(solar_json(text), "solar_proposal_pdf"), text);
  };
  // Null and a missing key mean the same for an optional member, and this holds for a text such as
  // accent and for a whole record such as included.
  EXPECT_EQ(read(R"({"accent": null})"), empty);
  EXPECT_EQ(read(R"({"included": null})"), empty);
  EXPECT_EQ(read(R"({"logo": "   "})").logo, "   ");  // kept: the paper decides it is no logo
  // A key that is not a member is skipped without complaint. The near miss quotationNo must
  // neither fill quotation_number nor stop projectId from being read.
  const ProposalPdfRequest skipped = read(R"({"quotationNo": "Q-7", "projectId": "p9"})");
  EXPECT_FALSE(skipped.quotation_number);
  EXPECT_EQ(skipped.project_id, "p9");

  // The array form may stop early: places after the last entry keep their defaults, just as
  // missing keys do.
  const ProposalPdfRequest pair = read(R"([{}, "p1"])");
  EXPECT_EQ(pair.project_id, "p1");
  EXPECT_FALSE(pair.code);
  EXPECT_EQ(pair.proposal, empty.proposal);

  // All eight places are filled, in the order proposal, project id, code, logo, accent, quotation
  // number, included list and drawings. Moving a member in the record would put these values in
  // the wrong fields without a refusal wherever two neighbours are both texts.
  const ProposalPdfRequest full = read(
      R"([{"reference": "SP-12", "customerName": " Aisha "}, "p1", "C-3", "iVBOR", "#0a7", "Q-9",
          {"quotationNumber": "Q-9", "sections": []}, [{"imageBase64": "AAAA", "width": 400, "height": 300}]])");
  EXPECT_EQ(full.proposal.reference, "SP-12");
  // The reader does not trim, so the spaces around the name survive. A consumer that needs the
  // bare name has to trim it.
  EXPECT_EQ(full.proposal.customer_name, " Aisha ");
  EXPECT_EQ(full.code, "C-3");
  EXPECT_EQ(full.logo, "iVBOR");
  EXPECT_EQ(full.accent, "#0a7");
  EXPECT_EQ(full.quotation_number, "Q-9");
  ASSERT_TRUE(full.included);
  EXPECT_EQ(full.included->quotation_number, "Q-9");
  // Stops the test here if the list is empty, since the lines below index its first entry.
  ASSERT_EQ(full.drawings.size(), 1u);
  EXPECT_EQ(full.drawings[0].image_base64, "AAAA");
  EXPECT_FLOAT_EQ(full.drawings[0].width, 400.0f);

  const std::string w = "Invalid solar_proposal_pdf request: ";
  // Faults deep inside the request, in a drawing's width or the proposal's currency, carry the
  // same single prefix and no path to the member. Drawings and proposal refuse null although they
  // may be left out. The ninth entry of the array is one past the last member; the nulls before it
  // stand in optional places. The number 1e16 is written out in full in the message.
  const std::vector<PaperRequestCase> cases = {
      {R"({"accent": 12})", "solar_proposal_pdf", w + "invalid type: integer `12`, expected a string"},
      {R"({"drawings": null})", "solar_proposal_pdf", w + "invalid type: null, expected a sequence"},
      {R"({"proposal": null})", "solar_proposal_pdf", w + "invalid type: null, expected struct ProposalDoc"},
      {R"({"included": "all"})", "solar_proposal_pdf",
       w + "invalid type: string \"all\", expected struct ProposalIncludedList"},
      {R"({"drawings": [5]})", "solar_proposal_pdf", w + "invalid type: integer `5`, expected struct ProposalDrawingInput"},
      {R"({"drawings": [{"width": "4"}]})", "solar_proposal_pdf", w + "invalid type: string \"4\", expected f32"},
      // Of two bad members the one whose key sorts first is reported.
      {R"({"quotationNumber": 1, "code": 2})", "solar_proposal_pdf", w + "invalid type: integer `2`, expected a string"},
      {R"([{}, null, null, null, null, null, null, [], 1])", "solar_proposal_pdf",
       w + "invalid length 9, expected fewer elements in array"},
      {"null", "solar_proposal_pdf", w + "invalid type: null, expected struct ProposalPdfRequest"},
      {R"("p")", "solar_proposal_pdf", w + "invalid type: string \"p\", expected struct ProposalPdfRequest"},
      {R"({"proposal": {"currency": 1e16}})", "solar_proposal_pdf",
       w + "invalid type: floating point `10000000000000000.0`, expected a string"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal_of(read_proposal_pdf_request(solar_json(c.text), c.op)), c.refusal) << c.text;
}

// The two operations share one reader and one record, and the operation's name only changes the
// text of a refusal. Both names therefore run through the same checks.
TEST(DrawingsPaperRequest, OneRecordForBothPapers) {
  // The text also has a "sheets" list with an entry titled x. With one drawing expected below,
  // that entry must not be added to the drawings.
  const char* const sheets =
      R"({"meta": {"projectName": "Villa", "reference": "SP-4"}, "sheets": [{"title": "x"}],
          "drawings": [{"title": "Roof plan", "group": "plan", "full": true, "orientation": "portrait",
                        "imageBase64": "data:image/png;base64,AAAA"}]})";
  for (const char* op : {"solar_drawings_pdf", "solar_elevations_pdf"}) {
    const DrawingsPdfRequest r = read_ok(read_drawings_pdf_request(solar_json(sheets), op), op);
    EXPECT_EQ(r.meta.project_name, "Villa");
    EXPECT_EQ(r.meta.reference, "SP-4");
    ASSERT_EQ(r.drawings.size(), 1u) << op;
    EXPECT_EQ(r.drawings[0].title, "Roof plan");
    // The picture stays as text here, data prefix included. Decoding belongs to a later step, so a
    // bad picture does not make the request itself fail.
    EXPECT_EQ(r.drawings[0].image_base64, "data:image/png;base64,AAAA");  // undecoded
    EXPECT_TRUE(r.drawings[0].full);

    const DrawingsPdfRequest empty = read_ok(read_drawings_pdf_request(solar_json("{}"), op));
    EXPECT_EQ(empty, DrawingsPdfRequest{});
    // Both members given as empty values equal both left out, so the array form with an empty
    // heading and an empty list is the default record.
    EXPECT_EQ(read_ok(read_drawings_pdf_request(solar_json("[{}, []]"), op)), empty);
    // Only `drawings` holds sheets: a `sheets` key is skipped.
    EXPECT_TRUE(read_ok(read_drawings_pdf_request(solar_json(R"({"sheets": [{}]})"), op)).drawings.empty());
  }

  // The same faulty text is sent under both names, and the two messages differ only in the name.
  // Neither the heading nor the list may be null, and the message for a bad entry names the
  // sheet's type and not the request's.
  const std::vector<PaperRequestCase> cases = {
      {R"({"drawings": null})", "solar_drawings_pdf",
       "Invalid solar_drawings_pdf request: invalid type: null, expected a sequence"},
      {R"({"drawings": null})", "solar_elevations_pdf",
       "Invalid solar_elevations_pdf request: invalid type: null, expected a sequence"},
      {"[{}, [], 1]", "solar_drawings_pdf", "Invalid solar_drawings_pdf request: invalid length 3, expected fewer elements in array"},
      {"42", "solar_elevations_pdf",
       "Invalid solar_elevations_pdf request: invalid type: integer `42`, expected struct DrawingsPdfRequest"},
      {R"({"meta": null})", "solar_drawings_pdf",
       "Invalid solar_drawings_pdf request: invalid type: null, expected struct ProjectSheetMeta"},
      {R"({"drawings": ["a"]})", "solar_drawings_pdf",
       "Invalid solar_drawings_pdf request: invalid type: string \"a\", expected struct ProjectDrawingSheetInput"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal_of(read_drawings_pdf_request(solar_json(c.text), c.op)), c.refusal) << c.text;
}

// The business, invoice and products are held as open maps whose contents are not checked on
// reading. The members around them are strict, so a wrong type there refuses the whole request.
TEST(SupplyAgreementRequest, MapsKeptAsReceivedAndStrictTexts) {
  const auto read = [](const char* text) {
    return read_ok(read_solar_supply_agreement_request(solar_json(text), "solar_supply_agreement"), text);
  };
  // Every member has a default, so an empty object is a valid request: the maps and marks are
  // empty, today is an empty text, and the pictures and codes are absent.
  const SolarSupplyAgreementRequest empty = read("{}");
  EXPECT_EQ(empty, SolarSupplyAgreementRequest{});
  EXPECT_TRUE(empty.business.empty() && empty.invoice.empty() && empty.products.empty() && empty.marks.empty());
  EXPECT_EQ(empty.supplier, SupplierInput{});
  EXPECT_EQ(empty.today, "");
  EXPECT_FALSE(empty.logo || empty.verification_code || empty.combiner_png || empty.ac_protection_png);
  EXPECT_EQ(read(R"({"logo": null})"), empty);

  // Inside the maps unknown keys such as extra are kept, since the paper may look them up; at the
  // top level the key stray is skipped. The empty combinerPng shows that a present empty text is
  // not turned into an absent one.
  const SolarSupplyAgreementRequest r = read(
      R"({"business": {"name": "A", "extra": [1, 2]}, "invoice": {"number": "INV-7", "total": 12500.5},
          "products": {"p1": {"qty": 2}}, "today": "5 May 2025", "combinerPng": "", "stray": 1,
          "marks": [{"partyIndex": 1, "name": "Ali", "geo": {"lat": 4.17}}], "supplier": {"stamp": "AAAA"}})");
  // The map is wrapped in a JSON value so that the comparison covers its nested values as well as
  // its keys.
  EXPECT_EQ(Json(r.business), solar_json(R"({"name": "A", "extra": [1, 2]})"));
  EXPECT_EQ(Json(r.invoice), solar_json(R"({"number": "INV-7", "total": 12500.5})"));
  EXPECT_EQ(Json(r.products), solar_json(R"({"p1": {"qty": 2}})"));
  EXPECT_EQ(r.today, "5 May 2025");
  EXPECT_EQ(r.combiner_png, "");  // present, if empty
  EXPECT_FALSE(r.ac_protection_png);
  ASSERT_EQ(r.marks.size(), 1u);
  EXPECT_EQ(r.marks[0].party_index, 1u);
  EXPECT_EQ(r.marks[0].name, "Ali");
  // The position is kept as it was sent, with whatever keys it has: lat stays lat and is not
  // checked on reading.
  EXPECT_EQ(r.marks[0].geo, solar_json(R"({"lat": 4.17})"));
  EXPECT_EQ(r.supplier.stamp, "AAAA");
  EXPECT_FALSE(r.supplier.signature);

  // By place the order is business, invoice, products, marks, supplier, today and then logo. The
  // three places after the logo are left out and stay absent.
  const SolarSupplyAgreementRequest by_place = read(R"([{"name": "B"}, {}, {}, [], {}, "today", "L"])");
  EXPECT_EQ(by_place.business.at("name"), "B");
  EXPECT_EQ(by_place.today, "today");
  EXPECT_EQ(by_place.logo, "L");

  const std::string w = "Invalid solar_supply_agreement request: ";
  // An array may stand for a whole record, as in the case above, but not for a map: "products": []
  // is refused although it is empty. The ten members are followed by an eleventh entry in the
  // array case, and the reported length is that of the whole array.
  const std::vector<PaperRequestCase> cases = {
      {R"({"products": []})", "solar_supply_agreement", w + "invalid type: sequence, expected a map"},
      {R"({"business": null})", "solar_supply_agreement", w + "invalid type: null, expected a map"},
      {R"({"today": null})", "solar_supply_agreement", w + "invalid type: null, expected a string"},
      {R"({"supplier": null})", "solar_supply_agreement", w + "invalid type: null, expected struct SupplierInput"},
      {R"({"marks": null})", "solar_supply_agreement", w + "invalid type: null, expected a sequence"},
      {R"({"marks": [7]})", "solar_supply_agreement", w + "invalid type: integer `7`, expected struct MarkInput"},
      {R"({"verificationCode": 123})", "solar_supply_agreement", w + "invalid type: integer `123`, expected a string"},
      // `business` sorts before `marks`, so it is the one reported.
      {R"({"marks": 5, "business": 3})", "solar_supply_agreement", w + "invalid type: integer `3`, expected a map"},
      {R"([{}, {}, {}, [], {}, "", null, null, null, null, 0])", "solar_supply_agreement",
       w + "invalid length 11, expected fewer elements in array"},
      {"true", "solar_supply_agreement", w + "invalid type: boolean `true`, expected struct SolarSupplyAgreementRequest"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal_of(read_solar_supply_agreement_request(solar_json(c.text), c.op)), c.refusal) << c.text;
}

// Utility is the one member without a default. Both the object and the array form may stop right
// after it, leaving no values and the engineer included.
TEST(NetMeteringFormRequest, UtilityRequiredValuesOnlyTexts) {
  const auto read = [](const char* text) {
    return read_ok(read_net_metering_form_req(solar_json(text), "solar_net_metering"), text);
  };
  const NetMeteringFormReq fenaka = read(R"({"utility": "fenaka"})");
  EXPECT_EQ(fenaka.utility, ElectricUtility::fenaka);
  EXPECT_TRUE(fenaka.values.empty());
  EXPECT_FALSE(fenaka.without_engineer);
  const NetMeteringFormReq stelco = read(R"(["stelco"])");
  EXPECT_EQ(stelco.utility, ElectricUtility::stelco);
  EXPECT_TRUE(stelco.values.empty());
  EXPECT_FALSE(stelco.without_engineer);

  // A variant may be written as a text or as an object with the variant's name as its only key and
  // null as its value; both read as the same utility.
  const NetMeteringFormReq filled = read(
      R"({"utility": {"fenaka": null}, "withoutEngineer": true, "other": 5,
          "values": {"distributionPercentage": "100", "installerName": "Ahmed", "applicantEmail": ""}})");
  EXPECT_EQ(filled.utility, ElectricUtility::fenaka);
  EXPECT_TRUE(filled.without_engineer);
  // The map sorts its keys, so the order in the text does not matter. The empty applicantEmail is
  // kept as an entry: a field given as empty differs from one not given.
  EXPECT_EQ(filled.values, (std::map<std::string, std::string>{
                               {"applicantEmail", ""}, {"distributionPercentage", "100"}, {"installerName", "Ahmed"}}));
  EXPECT_EQ(read(R"(["stelco", {"meterNumber": "M-1"}, true])").values.at("meterNumber"), "M-1");

  const std::string w = "Invalid solar_net_metering request: ";
  // The empty array and the empty object both lack the utility but are refused in different words,
  // one by length and one by field name. Variant names match by exact case. Values must be texts,
  // so a percentage sent as the number 100 is refused while "100" is read.
  const std::vector<PaperRequestCase> cases = {
      {"[]", "solar_net_metering", w + "invalid length 0, expected struct NetMeteringFormReq with 3 elements"},
      {"{}", "solar_net_metering", w + "missing field `utility`"},
      {R"({"utility": "STELCO"})", "solar_net_metering", w + "unknown variant `STELCO`, expected `fenaka` or `stelco`"},
      {R"({"utility": "fenaka", "values": {"distributionPercentage": 100}})", "solar_net_metering",
       w + "invalid type: integer `100`, expected a string"},
      {R"({"utility": "fenaka", "values": {"meterNumber": null}})", "solar_net_metering",
       w + "invalid type: null, expected a string"},
      {R"({"utility": "fenaka", "values": ["a"]})", "solar_net_metering", w + "invalid type: sequence, expected a map"},
      {R"({"utility": "fenaka", "withoutEngineer": null})", "solar_net_metering",
       w + "invalid type: null, expected a boolean"},
      {R"(["stelco", {}, false, 1])", "solar_net_metering", w + "invalid length 4, expected fewer elements in array"},
      {R"({"utility": "stelco", "utility": "fenaka"})", "solar_net_metering", w + "duplicate field `utility`"},
      {"null", "solar_net_metering", w + "invalid type: null, expected struct NetMeteringFormReq"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(paper_refusal_on_text(c.text, [&](const Json& v, const ReadContext& ctx) {
                return read_net_metering_form_req(v, c.op, ctx);
              }),
              c.refusal)
        << c.text;
}

// Nothing is required here, unlike in the form request: the utility itself may be absent, and
// form_utility() then supplies the default without changing the stored member.
TEST(AutofillRequest, DefaultsAndStrictMembers) {
  const auto read = [](const char* text) {
    return read_ok(read_autofill_req(solar_json(text), "solar_autofill_net_metering"), text);
  };
  const AutofillReq empty = read("{}");
  EXPECT_EQ(empty, AutofillReq{});
  EXPECT_FALSE(empty.project || empty.customer_name || empty.customer_mobile || empty.customer_email);
  EXPECT_FALSE(empty.utility || empty.island || empty.meter_number || empty.subscription_number);
  EXPECT_TRUE(empty.materials.empty());
  EXPECT_EQ(empty.today_iso, "");
  EXPECT_FALSE(empty.without_engineer);
  EXPECT_EQ(empty.form_utility(), ElectricUtility::stelco);  // no utility: the STELCO form
  // The first place is the project, which is optional, so a lone null leaves the default record.
  EXPECT_EQ(read("[null]"), empty);
  EXPECT_EQ(read(R"({"project": null, "customerEmail": null})"), empty);

  // The project's design is a text where a design would be expected, and the project still reads
  // with its id and name. A damaged design therefore does not block the prefill, whereas a missing
  // project id does, as the refusals below show.
  const AutofillReq r = read(
      R"({"project": {"id": "p1", "name": "Villa", "design": "broken"},
          "materials": [{"id": "m1", "kind": "panel", "name": "JA 550"}], "customerName": "Aisha",
          "customerMobile": "", "todayIso": "2024-11-30", "utility": "fenaka", "island": " Hulhumale ",
          "meterNumber": "M-77", "subscriptionNumber": "S-1", "withoutEngineer": true, "extra": [1]})");
  ASSERT_TRUE(r.project);
  EXPECT_EQ(r.project->id, "p1");
  EXPECT_EQ(r.project->name, "Villa");
  ASSERT_EQ(r.materials.size(), 1u);
  EXPECT_EQ(r.materials[0].name, "JA 550");
  EXPECT_EQ(r.customer_name, "Aisha");
  // An empty mobile number stays present while the email that was not sent is absent; code that
  // uses these members has to handle both.
  EXPECT_EQ(r.customer_mobile, "");  // present
  EXPECT_FALSE(r.customer_email);
  EXPECT_EQ(r.today_iso, "2024-11-30");
  // A utility that was sent is used as it is; the fallback applies only when there is none.
  EXPECT_EQ(r.form_utility(), ElectricUtility::fenaka);
  EXPECT_EQ(r.island, " Hulhumale ");  // trimmed by the letter, not by the reader
  EXPECT_EQ(r.meter_number, "M-77");
  EXPECT_EQ(r.subscription_number, "S-1");
  EXPECT_TRUE(r.without_engineer);

  const std::string w = "Invalid solar_autofill_net_metering request: ";
  const char* const op = "solar_autofill_net_metering";
  // One bad entry refuses the whole request: the materials list fails on its second entry although
  // the first is good. Kinds match by exact case, so Panel is not panel. The record has eleven
  // places, and in the long array the twelfth entry is the fault.
  const std::vector<PaperRequestCase> cases = {
      {R"({"materials": null})", op, w + "invalid type: null, expected a sequence"},
      {R"({"todayIso": null})", op, w + "invalid type: null, expected a string"},
      {R"({"meterNumber": 12345})", op, w + "invalid type: integer `12345`, expected a string"},
      {R"({"withoutEngineer": "true"})", op, w + "invalid type: string \"true\", expected a boolean"},
      {R"({"withoutEngineer": null})", op, w + "invalid type: null, expected a boolean"},
      {R"({"utility": "Fenaka"})", op, w + "unknown variant `Fenaka`, expected `fenaka` or `stelco`"},
      {R"({"project": {"name": "no id"}})", op, w + "missing field `id`"},
      {R"({"project": 5})", op, w + "invalid type: integer `5`, expected struct SolarProject"},
      {R"({"materials": [{"id": "m1", "kind": "panel", "name": "JA 550"}, 3]})", op,
       w + "invalid type: integer `3`, expected struct SolarMaterial"},
      {R"({"materials": [{"id": "m1", "kind": "Panel", "name": "JA 550"}]})", op,
       w + "unknown variant `Panel`, expected one of `panel`, `inverter`, `battery`, `cable`, `protection`, `mounting`, `other`"},
      {R"([null, [], null, null, null, "", null, null, null, null, false, 0])", op,
       w + "invalid length 12, expected fewer elements in array"},
      {"null", op, w + "invalid type: null, expected struct AutofillReq"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_of(read_autofill_req(solar_json(c.text), c.op)), c.refusal) << c.text;
}

// Unlike the net-metering form, these requests keep the last value of a key the text repeats,
// read with the repeated keys of their own text as the bridge reads them.
TEST(PaperRequestRepeats, KeepTheLastValue) {
  // Parses the text and hands back the value together with its repeated keys. If parsing fails,
  // the failure is recorded and an empty document is returned, so the test goes on without reading
  // a failed result.
  const auto doc_of = [](const char* text) {
    auto doc = parse_json_doc(text);
    EXPECT_TRUE(doc) << text;
    return doc ? std::move(*doc) : JsonDoc{};
  };
  // The document is a named constant because the context points at its repeated keys; it has to
  // outlive the read that uses them.
  const JsonDoc proposal = doc_of(R"({"code": "a", "code": "b"})");
  EXPECT_EQ(read_ok(read_proposal_pdf_request(proposal.value, "solar_proposal_pdf", {&proposal.repeated})).code, "b");
  const JsonDoc agreement = doc_of(R"({"today": "a", "today": "b"})");
  EXPECT_EQ(read_ok(read_solar_supply_agreement_request(agreement.value, "solar_supply_agreement",
                                                        {&agreement.repeated}))
                .today,
            "b");
  const JsonDoc autofill = doc_of(R"({"todayIso": "2024-01-01", "todayIso": "2024-02-01"})");
  EXPECT_EQ(read_ok(read_autofill_req(autofill.value, "solar_autofill_net_metering", {&autofill.repeated})).today_iso,
            "2024-02-01");
  // The first value would be refused as null if it were read, so the clean read shows that an
  // earlier value of a repeated key is not even checked.
  const JsonDoc drawings = doc_of(R"({"drawings": null, "drawings": []})");
  EXPECT_EQ(refusal_of(read_drawings_pdf_request(drawings.value, "solar_drawings_pdf", {&drawings.repeated})), "(read)");
}

}  // namespace
}  // namespace pos::solar
