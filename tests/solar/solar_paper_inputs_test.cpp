// What the solar papers take from the front end beside the proposal: the sheet heading and the
// supplier's pictures, drawing sheets with their pages and bands, the net-metering package's
// files in order, proposal drawings, signature marks on the supply agreement, and the one rule
// that decodes their pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "print/supply/supply_agreement.hpp"
#include "solar/records/drawing_sheets.hpp"
#include "solar/records/marks.hpp"
#include "solar/records/pictures.hpp"
#include "solar/records/sheet_meta.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar {
namespace {

using test::read_ok;
using test::refusal_of;
using test::solar_json;

// Whatever stands before the last comma is dropped, whitespace is ignored, and the rest is read as
// base64 with or without its padding. Text that yields no bytes gives nullopt rather than an empty
// string, so a caller has one test for "no picture".
TEST(SolarPictures, OneDecodingRule) {
  struct Case {
    const char* text;
    // Nullopt and an empty string are different answers here: a rule that returned "" for the
    // blank text would fail the comparison.
    std::optional<std::string> bytes;
  };
  // Both base64 alphabets count: '-' and '_' hold the values 62 and 63 just as '+' and '/' do, so
  // -_8 and +/8 give the same two bytes. A lone "S" carries only six bits, short of one byte, and
  // is therefore no picture.
  const Case cases[] = {
      {"SGk=", "Hi"},
      {"data:image/png;base64,SGk=", "Hi"},
      {"  SG\nk =  ", "Hi"},
      {"xx,yy,SGk", "Hi"},  // only the last comma counts
      {"-_8", std::string("\xfb\xff")},
      {"+/8", std::string("\xfb\xff")},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"!!!", std::nullopt},
      {"S", std::nullopt},  // decodes, but to no bytes
      {"==", std::nullopt},
      {"data:image/png;base64,", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_picture_text(c.text), c.bytes) << c.text;
  // The optional form passes an absent text through as absent and applies the same rule to a
  // present one.
  EXPECT_EQ(decode_optional_picture_text(std::nullopt), std::nullopt);
  EXPECT_EQ(decode_optional_picture_text(std::string("SGk=")), "Hi");
}

TEST(ProjectSheetHeading, ReadsTheHeadingAndItsLines) {
  // Absent members take their defaults, whether the heading comes as an object or as an array that
  // stops early. The single entry of ["p1"] must not land in the project name.
  for (const char* text : {"{}", "[]", R"(["p1"])"}) {
    const ProjectSheetMeta meta = read_ok(read_project_sheet_meta(solar_json(text)), text);
    EXPECT_TRUE(meta.project_name.empty() && meta.system_line.empty() && meta.date_label.empty()) << text;
    EXPECT_FALSE(meta.reference || meta.site_address || meta.business_name || meta.verification_code) << text;
  }
  // An array fills the members by place: the first entry is the project id and the second the
  // name.
  const ProjectSheetMeta pair = read_ok(read_project_sheet_meta(solar_json(R"(["a", "b"])")));
  EXPECT_EQ(pair.project_id, "a");
  EXPECT_EQ(pair.project_name, "b");
  EXPECT_FALSE(read_ok(read_project_sheet_meta(solar_json(R"({"reference": null})"))).reference);

  // Null is accepted only where a member is optional. The nine-entry array has null in such places
  // and passes all eight members, so what is refused is the extra ninth entry, reported with the
  // whole length. A text with a default, such as projectName, may be left out but not given as
  // null, and that holds by key and by place alike.
  const std::vector<std::pair<const char*, std::string>> refusals = {
      {"[null, \"\", null, null, \"\", \"\", null, null, 1]", "invalid length 9, expected fewer elements in array"},
      {R"({"projectName": null})", "invalid type: null, expected a string"},
      {R"({"dateLabel": null})", "invalid type: null, expected a string"},
      {R"([null, null])", "invalid type: null, expected a string"},
      {R"({"businessName": 3})", "invalid type: integer `3`, expected a string"},
      {"true", "invalid type: boolean `true`, expected struct ProjectSheetMeta"},
  };
  for (const auto& [text, refusal] : refusals)
    EXPECT_EQ(refusal_of(read_project_sheet_meta(solar_json(text))), refusal) << text;

  // One heading is put to three functions: the joined line, the printed verification code and the
  // question of room for a QR code. The last two are listed separately because they can disagree.
  struct LineCase {
    const char* text;
    std::string line;
    std::optional<std::string> code;
    bool room_for_qr;
  };
  // Blank parts drop out together with their separator, so a siteAddress of spaces gives "R-1  -
  // 5 May 2025" and not two separators in a row. The code prints without its dash: 12345-67890
  // becomes 12345 67890, while 12-34 becomes 1234. The code abc has nothing to print but still
  // claims room for the QR; a code of spaces claims none.
  const std::vector<LineCase> lines = {
      {R"({"reference": "R-1", "siteAddress": "   ", "dateLabel": "5 May 2025", "verificationCode": "12345-67890"})",
       "R-1  -  5 May 2025", "12345 67890", true},
      {R"({"reference": "R-1", "siteAddress": "Male'", "dateLabel": "5 May 2025"})", "R-1  -  Male'  -  5 May 2025",
       std::nullopt, false},
      {R"({"siteAddress": "Hulhumale'", "verificationCode": "abc"})", "Hulhumale'", std::nullopt, true},
      {R"({"reference": "", "dateLabel": " ", "verificationCode": "12-34"})", "", "1234", true},
      {R"({"verificationCode": "  "})", "", std::nullopt, false},
  };
  for (const auto& c : lines) {
    const ProjectSheetMeta meta = read_ok(read_project_sheet_meta(solar_json(c.text)), c.text);
    EXPECT_EQ(sheet_heading_line(meta), c.line) << c.text;
    EXPECT_EQ(sheet_verification_text(meta), c.code) << c.text;
    EXPECT_EQ(sheet_leaves_room_for_qr(meta), c.room_for_qr) << c.text;
  }
}

// Reading and decoding are two steps. The reader keeps each text as it came, an empty one
// included, and supplier_marks_of then turns it into picture bytes or nothing.
TEST(SupplierPictures, ReadsAndDecodes) {
  EXPECT_EQ(read_ok(read_supplier_input(solar_json("{}"))), SupplierInput{});
  // The logo key is no member of this record. It is skipped without a refusal, and its picture
  // must not turn up among the four marks.
  const SupplierInput blank = read_ok(read_supplier_input(solar_json(R"({"stamp": "", "logo": "SGk="})")));
  ASSERT_TRUE(blank.stamp);  // present, but no picture
  EXPECT_EQ(*blank.stamp, "");
  const print::SupplierMarks marks = supplier_marks_of(blank);
  EXPECT_FALSE(marks.stamp || marks.signature || marks.id_front || marks.id_back);
  // The null in the first place leaves the stamp absent, and the second place is the signature.
  // Swapping these members would break senders that use the array form.
  EXPECT_EQ(supplier_marks_of(read_ok(read_supplier_input(solar_json(R"([null, "SGk="])")))).signature, "Hi");
  EXPECT_EQ(refusal_of(read_supplier_input(solar_json("[null, null, null, null, null]"))),
            "invalid length 5, expected fewer elements in array");
}

TEST(DrawingSheets, ReadsSheetsAndTheirOrientation) {
  EXPECT_EQ(read_ok(read_project_drawing_sheet_input(solar_json("{}"))), ProjectDrawingSheetInput{});
  // The array stops after three entries, so the orientation stays absent and the last text empty.
  // The null in the second place is allowed because that member is optional.
  const auto full = read_ok(read_project_drawing_sheet_input(solar_json(R"(["Site plan", null, true])")));
  EXPECT_EQ(full, (ProjectDrawingSheetInput{"Site plan", std::nullopt, true, std::nullopt, ""}));
  // The flag and the title have defaults for a missing key only, so an explicit null is refused.
  // The record has five places; the sixth entry is what fails in the array case, since the five
  // before it are all valid.
  const std::vector<std::pair<const char*, std::string>> refusals = {
      {R"({"full": null})", "invalid type: null, expected a boolean"},
      {R"({"title": null})", "invalid type: null, expected a string"},
      {R"(["", null, false, null, "", 1])", "invalid length 6, expected fewer elements in array"},
      {"4", "invalid type: integer `4`, expected struct ProjectDrawingSheetInput"},
  };
  for (const auto& [text, refusal] : refusals)
    EXPECT_EQ(refusal_of(read_project_drawing_sheet_input(solar_json(text))), refusal) << text;
  // A list must be a sequence: null is refused and does not count as an empty list, which is
  // written [].
  EXPECT_EQ(refusal_of(read_project_drawing_sheet_input_list(solar_json("null"))),
            "invalid type: null, expected a sequence");
  EXPECT_TRUE(read_ok(read_project_drawing_sheet_input_list(solar_json("[]"))).empty());

  struct OrientationCase {
    std::optional<std::string> orientation;
    bool portrait;
  };
  // Letter case is ignored but spaces are not trimmed, so " portrait" is not portrait. Whatever is
  // not recognised, and an absent orientation too, is treated as not portrait.
  for (const auto& c : std::vector<OrientationCase>{{"portrait", true},
                                                    {"Portrait", true},
                                                    {"PORTRAIT", true},
                                                    {" portrait", false},
                                                    {"portrait ", false},
                                                    {"landscape", false},
                                                    {std::nullopt, false}})
    EXPECT_EQ(is_portrait_sheet(c.orientation), c.portrait) << c.orientation.value_or("(none)");
}

TEST(DrawingSheets, PagesBandsAndTitles) {
  struct PagesCase {
    bool full;
    bool portrait;
    std::uint32_t width;
    std::uint32_t height;
    int pages;
  };
  // The count depends on the picture's shape against the page's: 1000x2000 takes three landscape
  // pages, while 1000x4000 takes three portrait ones. The last two cases pin the step from one
  // portrait page to two between heights 1539 and 1540 at width 1000. Very tall pictures stop at
  // four pages, a width of 0 also gives four instead of failing on a division, and a full sheet
  // stays on one page however tall it is.
  const std::vector<PagesCase> cases = {
      {false, true, 1000, 4000, 3},  {false, true, 1000, 10000, 4}, {false, false, 3000, 2000, 1},
      {false, false, 1000, 2000, 3}, {true, true, 1000, 10000, 1},  {false, true, 1000, 1, 1},
      {false, true, 0, 500, 4},      {false, true, 1000, 1539, 1},  {false, true, 1000, 1540, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(drawing_sheet_page_count(c.full, c.portrait, c.width, c.height), c.pages)
        << c.width << "x" << c.height << (c.portrait ? " portrait" : " landscape") << (c.full ? " full" : "");

  // Each band reaches 4 % of h / 3 beyond its own third; the last ends at the picture's end.
  EXPECT_EQ(drawing_sheet_bands(3000, 3), (std::vector<SheetBand>{{0, 1040}, {960, 2040}, {1960, 3000}}));
  // Rows are cut down to whole numbers. A third of 1000 is 333.33 and the overlap 13.33, so the
  // first band ends at 346.67, kept as 346, and the last starts at 653.33, kept as 653. The middle
  // band runs from 320 to 680.
  EXPECT_EQ(drawing_sheet_bands(1000, 3), (std::vector<SheetBand>{{0, 346}, {320, 680}, {653, 1000}}));
  EXPECT_EQ(drawing_sheet_bands(4000, 1), (std::vector<SheetBand>{{0, 4000}}));
  // A picture of fewer rows than pages still shows a row on every page.
  for (const auto& band : drawing_sheet_bands(2, 4)) EXPECT_GT(band.bottom, band.top);

  // The page index counts from 0 but prints from 1, and a sheet that fits on one page gets no
  // suffix.
  EXPECT_EQ(drawing_sheet_page_title("Roof layout", 0, 1), "Roof layout");
  EXPECT_EQ(drawing_sheet_page_title("Roof layout", 1, 3), "Roof layout (2 of 3)");
}

// Flattens the order to one text per part, so that a single comparison covers the sequence, the
// labels and which parts are treated as PDF.
std::vector<std::string> labels_of(const PackageOrder& order) {
  std::vector<std::string> out;
  for (const auto& p : order.parts) out.push_back(p.label + (p.is_pdf ? " [pdf]" : ""));
  return out;
}

TEST(NetMeteringPackage, OrderLabelsAndLeftOutFiles) {
  // The files arrive out of package order on purpose, and each PDF is recognised by a different
  // sign. The first sld file has no MIME type and only a blank name, so its decoded bytes must
  // tell; ownerId has its MIME type in capitals; inverterDatasheet has only the ending of its
  // name. The slots "other" and "OwnerId" are not package slots, as slot names match by exact
  // case.
  const auto attachments = read_ok(read_bundle_attachment_list(solar_json(R"([
      {"slot": "landPlan", "contentBase64": "SGk=", "fileName": "plan-a.png"},
      {"slot": "sld", "contentBase64": "JVBERi0x", "fileName": "   "},
      ["landPlan", "SGk=", null, "plan-b.png"],
      {"slot": "sld", "contentBase64": "SGk=", "mimeType": "image/png"},
      {"slot": "ownerId", "contentBase64": "SGk=", "mimeType": "APPLICATION/PDF"},
      {"slot": "other", "contentBase64": "SGk="},
      {"slot": "OwnerId", "contentBase64": "SGk="},
      {"slot": "engineerLicence", "contentBase64": "SGk=", "fileName": "licence.jpg"},
      {"slot": "yieldReport", "contentBase64": "   ", "fileName": "Yield report"},
      {"slot": "panelDatasheet", "contentBase64": "!!!", "fileName": "Sheet.PDF"},
      {"slot": "inverterDatasheet", "contentBase64": "SGk=", "fileName": "inverter.Pdf"}])")));

  // Parts follow the package's slot order, not the order of arrival, while files of one slot keep
  // their arrival order: plan-a before plan-b, and the PDF sld before the picture. A blank or
  // missing file name falls back to the slot's name as the label.
  const PackageOrder with_engineer = net_metering_package_order(attachments, false);
  EXPECT_EQ(labels_of(with_engineer),
            (std::vector<std::string>{"Application form", "ownerId [pdf]", "sld [pdf]", "sld", "plan-a.png",
                                      "plan-b.png", "licence.jpg", "inverter.Pdf [pdf]"}));
  EXPECT_TRUE(with_engineer.parts[0].is_form);
  EXPECT_EQ(with_engineer.parts[1].bytes, "Hi");
  // A file is reported as left out when its slot belongs to the package but its content gives no
  // bytes. Files in unknown slots are dropped without an entry here.
  EXPECT_EQ(with_engineer.left_out, (std::vector<LeftOutFile>{{"Yield report", "empty or not downloaded"},
                                                              {"Sheet.PDF", "empty or not downloaded"}}));

  // With the second argument true, the engineer's licence disappears from the parts. It is not
  // reported as left out either, so the count stays at two.
  const PackageOrder without = net_metering_package_order(attachments, true);
  EXPECT_EQ(labels_of(without), (std::vector<std::string>{"Application form", "ownerId [pdf]", "sld [pdf]", "sld",
                                                          "plan-a.png", "plan-b.png", "inverter.Pdf [pdf]"}));
  EXPECT_EQ(without.left_out.size(), 2u);

  // Nothing attached: the form alone, nothing left out.
  const PackageOrder bare = net_metering_package_order({}, true);
  EXPECT_EQ(labels_of(bare), std::vector<std::string>{"Application form"});
  EXPECT_TRUE(bare.left_out.empty());

  struct PdfCase {
    std::string bytes;
    std::optional<std::string> mime;
    std::optional<std::string> name;
    bool pdf;
  };
  // Any one sign is enough: scan.PDF counts although its MIME type says image/png. The byte
  // signature is case-sensitive, so "%pdf" fails, while the name must end in ".pdf" in any case;
  // neither "scan.pdf.png" nor a bare "pdf" does.
  for (const auto& c : std::vector<PdfCase>{{"%PDF-1.7", std::nullopt, std::nullopt, true},
                                            {"%pdf", std::nullopt, std::nullopt, false},
                                            {"\x89PNG", "application/x-pdf", std::nullopt, true},
                                            {"\x89PNG", "image/png", "scan.PDF", true},
                                            {"\x89PNG", "image/png", "scan.pdf.png", false},
                                            {"\x89PNG", std::nullopt, "pdf", false}})
    EXPECT_EQ(is_pdf_file(c.bytes, c.mime, c.name), c.pdf) << c.mime.value_or("-") << " " << c.name.value_or("-");

  EXPECT_EQ(refusal_of(read_bundle_attachment(solar_json(R"({"slot": null})"))),
            "invalid type: null, expected a string");
  EXPECT_EQ(refusal_of(read_bundle_attachment(solar_json(R"(["sld", "", null, null, 1])"))),
            "invalid length 5, expected fewer elements in array");
}

TEST(ProposalDrawings, ReadsAndSizesTheDrawing) {
  // Whole JSON numbers are accepted for the float members, but a number written as text or a null
  // is not.
  const auto drawing = read_ok(read_proposal_drawing_input(solar_json(R"({"imageBase64": "SGk=", "width": 2, "height": 1})")));
  EXPECT_EQ(drawing, (ProposalDrawingInput{"SGk=", 2.0f, 1.0f}));
  EXPECT_EQ(refusal_of(read_proposal_drawing_input(solar_json(R"({"width": null})"))),
            "invalid type: null, expected f32");
  EXPECT_EQ(refusal_of(read_proposal_drawing_input(solar_json(R"({"height": "1"})"))),
            "invalid type: string \"1\", expected f32");
  EXPECT_EQ(refusal_of(read_proposal_drawing_input(solar_json(R"(["", 0, 0, 0])"))),
            "invalid length 4, expected fewer elements in array");

  struct SizeCase {
    float width;
    float height;
    std::uint32_t pixel_width;
    std::uint32_t pixel_height;
    DrawingSizeMm size;
  };
  // The drawing is scaled to the largest size within 164 by 234 mm that keeps its ratio. For
  // 500x1000 pixels, a width of 164 would need a height of 328, so the height is held at 234 and
  // the width becomes 117. For 1 : 1000 the width would be 0.234 mm and is raised to 1.
  const std::vector<SizeCase> cases = {
      {2, 1, 500, 500, {164, 82}},      // the given ratio, whatever the picture's own
      {0, 0, 500, 1000, {117, 234}},    // the picture's pixels
      {-3, 0, 1000, 500, {164, 82}},    // 0 or less is the picture's
      {2.9f, 1, 500, 500, {164, 82}},   // cut to a whole number: 2 : 1
      {1, 1000, 10, 10, {1, 234}},      // no side under 1 mm
      {0.5f, 1, 500, 500, {164, 164}},  // a side that cuts to nothing counts as 1
  };
  for (const auto& c : cases) {
    const DrawingSizeMm got = proposal_drawing_size(ProposalDrawingInput{"", c.width, c.height}, c.pixel_width,
                                                    c.pixel_height);
    EXPECT_NEAR(got.width, c.size.width, 1e-9) << c.width << "x" << c.height;
    EXPECT_NEAR(got.height, c.size.height, 1e-9) << c.width << "x" << c.height;
  }
}

TEST(SignatureMarks, ReadsMarks) {
  EXPECT_EQ(read_ok(read_mark_input(solar_json("{}"))), MarkInput{});
  EXPECT_EQ(MarkInput{}.party_index, 0);
  // Device and geo are kept as raw JSON, so absence shows as a JSON null and not as an empty
  // optional.
  EXPECT_TRUE(MarkInput{}.device.is_null() && MarkInput{}.geo.is_null());
  const MarkInput listed = read_ok(read_mark_input(solar_json(R"([3, "Ali", "2025-05-05T09:03:00Z"])")));
  EXPECT_EQ(listed.party_index, 3);
  EXPECT_EQ(listed.name, "Ali");
  EXPECT_EQ(listed.signed_at, "2025-05-05T09:03:00Z");
  EXPECT_FALSE(listed.ip || listed.image_base64);
  // The reader takes any JSON value as the device, even a plain text. What can be printed from it
  // is decided later, when the agreement is drawn.
  EXPECT_EQ(read_ok(read_mark_input(solar_json(R"({"device": "phone"})"))).device, Json("phone"));

  // The party index must be written as an integer: 1.0 is refused although its value is whole.
  // 9223372036854775808 is one more than the largest signed 64-bit number, so it fails as a value
  // and not as a type.
  const std::vector<std::pair<const char*, std::string>> refusals = {
      {R"({"partyIndex": 1.0})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"partyIndex": "1"})", "invalid type: string \"1\", expected i64"},
      {R"({"partyIndex": 9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"partyIndex": null})", "invalid type: null, expected i64"},
      {R"({"signedAt": null})", "invalid type: null, expected a string"},
      {R"([0, "", "", null, null, null, null, null, null, 1])", "invalid length 10, expected fewer elements in array"},
      {"\"Ali\"", "invalid type: string \"Ali\", expected struct MarkInput"},
  };
  for (const auto& [text, refusal] : refusals) EXPECT_EQ(refusal_of(read_mark_input(solar_json(text))), refusal) << text;
  EXPECT_EQ(refusal_of(read_mark_input_list(solar_json("null"))), "invalid type: null, expected a sequence");
}

// The supply agreement paper of a business in the Maldives with one customer and the default two
// witnesses, drawn from the marks of a solar supply agreement request.
print::AgreementDocument agreement_with_marks(const char* marks_text, const char* supplier_text = "{}") {
  const Json business = Json::parse(R"({"name": "Reef Solar", "currency": "MVR", "timezone": "Indian/Maldives"})");
  Json document = Json::parse(R"({"invoice_number": "INV-7", "customer_name": "Ali", "total": 1000, "items": []})");
  document["supply_agreement"] = Json::parse(R"({"customers": [{"name": "Ali"}], "stampIncluded": true})");
  const auto marks = read_mark_input_list(solar_json(marks_text));
  const auto supplier = read_supplier_input(solar_json(supplier_text));
  // A reading failure is recorded with EXPECT because ASSERT cannot be used in a function that
  // returns a value. The value_or fallbacks below then let the paper be drawn without reaching
  // into a failed result.
  EXPECT_TRUE(marks && supplier);
  return print::supply_agreement_paper(business, document, Json::object(), signed_parties_of(marks.value_or(std::vector<MarkInput>{})),
                                       supplier_marks_of(supplier.value_or(SupplierInput{})), "2025-05-05");
}

TEST(SignatureMarks, MarksOnTheSupplyAgreement) {
  // With no marks the paper is a draft, even though the supplier's stamp, signature and identity
  // picture are all given. These are held back until somebody has signed.
  const auto draft = agreement_with_marks("[]", R"({"stamp": "SGk=", "signature": "SGk=", "idFront": "SGk="})");
  ASSERT_TRUE(draft.closing_note);
  EXPECT_NE(draft.closing_note->find("This is a draft prepared for review."), std::string::npos);
  EXPECT_TRUE(draft.identities.empty());  // nobody's identity, the supplier's included
  ASSERT_EQ(draft.signers.size(), 4u);
  EXPECT_FALSE(draft.signers[0].signature);  // no countersignature before anybody signs

  // The marks cover the distinct cases in one paper: two marks for party 0, one for a witness, and
  // one for party 7, which matches no signer of this agreement. The supplier's stamp is present
  // but empty, while the document itself asks for a stamp.
  const auto doc = agreement_with_marks(R"([
      {"partyIndex": 0, "name": "<b>Ali</b>&nbsp;Ahmed", "signedAt": "2025-05-05T09:03:00Z", "ip": "10.1.1.1",
       "device": "phone", "geo": {"latitude": 4.175, "longitude": 73.509, "accuracy": 12.5},
       "imageBase64": "SGk=", "idFrontBase64": "data:image/png;base64,SGk="},
      {"partyIndex": 0, "name": "Second", "signedAt": "2025-05-06T10:00:00Z", "idBackBase64": "SGk="},
      {"partyIndex": 100, "name": "Hawwa", "signedAt": "yesterday", "device": {"platform": "Android", "screen": 3},
       "geo": {"latitude": 4.175, "longitude": 73.509}, "idFrontBase64": "SGk="},
      {"partyIndex": 7, "name": "Nobody", "signedAt": "2025-05-07T00:00:00Z", "idFrontBase64": "   "}])",
                                        R"({"stamp": "", "signature": "SGk=", "idFront": "SGk="})");
  ASSERT_TRUE(doc.closing_note);
  EXPECT_NE(doc.closing_note->find("Executed agreement."), std::string::npos);
  ASSERT_EQ(doc.signers.size(), 4u);  // supplier, the customer, two witnesses

  // The first mark of party 0 fills the customer's block.
  ASSERT_TRUE(doc.signers[1].signature);
  // Tags are removed from the signer's name and the &nbsp; entity becomes an ordinary space.
  EXPECT_EQ(doc.signers[1].signature->name, "Ali Ahmed");
  // The time prints in the business's timezone, which is five hours ahead of UTC: 09:03Z becomes
  // 2:03 PM.
  EXPECT_EQ(doc.signers[1].signature->signed_at, "5 May 2025, 2:03 PM");
  // The device was sent as a plain text and not as an object with a platform, so it prints as
  // unknown. The accuracy of 12.5 is rounded up to 13 m; the witness below sent none, and the
  // bracket is left out there.
  EXPECT_EQ(doc.signers[1].signature->audit,
            (std::vector<std::string>{"Online \u00b7 IP 10.1.1.1", "Device unknown",
                                      "Location 4.17500, 73.50900 (+/- 13 m)"}));
  EXPECT_EQ(doc.signers[1].picture, "Hi");
  // Party 100 is the first witness; a time that is no timestamp prints as it came.
  ASSERT_TRUE(doc.signers[2].signature);
  EXPECT_EQ(doc.signers[2].signature->signed_at, "yesterday");
  EXPECT_EQ(doc.signers[2].signature->audit,
            (std::vector<std::string>{"Online \u00b7 IP unknown", "Device Android", "Location 4.17500, 73.50900"}));
  // The second witness has not signed, yet the closing note already calls the agreement executed:
  // it does not wait for every block to be filled.
  EXPECT_FALSE(doc.signers[3].signature);
  // The greatest signing text by byte order dates the countersignature; a blank stamp is no stamp.
  ASSERT_TRUE(doc.signers[0].signature);
  // The texts are compared as bytes and not as times, and 'y' is greater than '2', so "yesterday"
  // wins over every real timestamp.
  EXPECT_EQ(doc.signers[0].signature->signed_at, "yesterday");
  EXPECT_FALSE(doc.signers[0].with_stamp);

  // Schedule B: the supplier first, then every mark with an identity picture that decodes.
  std::vector<std::string> listed;
  for (const auto& entry : doc.identities) listed.push_back(entry.role + ": " + entry.name);
  // Guards the begin() + 1 below, which is undefined on an empty vector. The supplier's entry is
  // skipped in that comparison and checked by its picture instead.
  ASSERT_FALSE(listed.empty());
  // The second mark of party 0 fills no signature block but is still listed with its identity.
  // Party 7 does not appear: its only identity picture is blank.
  EXPECT_EQ(std::vector<std::string>(listed.begin() + 1, listed.end()),
            (std::vector<std::string>{"Customer 1: Ali Ahmed", "Customer 1: Second", "Witness 1: Hawwa"}));
  EXPECT_EQ(doc.identities[0].front, "Hi");
  EXPECT_EQ(doc.identities[1].front, "Hi");
  EXPECT_FALSE(doc.identities[2].front);
  EXPECT_EQ(doc.identities[2].back, "Hi");
}

}  // namespace
}  // namespace pos::solar
