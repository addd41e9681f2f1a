// Built agreements drawn into real PDFs and read back by qpdf and poppler.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "print/installment_agreement.hpp"
#include "print/pdf/agreement.hpp"
#include "print/plan_terms/agreement_clauses.hpp"
#include "print/supply/supply_agreement.hpp"
#include "tests/print/pdf_ops.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::print::agreement_builders_pdf_tests {
namespace {

using namespace pos::print::testing;

// The pieces in this order in the text; the first missing one fails with the text shown.
void expect_in_order(const std::string& text, const std::vector<std::string>& pieces) {
  // The search position only moves forward, so a piece listed twice must also occur twice in the
  // text. "27. Language" passes its second check only if it appears again after the Dhivehi
  // heading.
  std::size_t at = 0;
  for (const auto& piece : pieces) {
    const std::size_t found = text.find(piece, at);
    // A fatal assertion in a helper returns from the helper alone; the calling test still runs its
    // later checks.
    ASSERT_NE(found, std::string::npos) << "\"" << piece << "\" after byte " << at << "\n" << text;
    at = found + piece.size();
  }
}

// The images pdfimages lists (its two header lines left out).
long listed_images(const std::string& path) {
  // Each image takes one line, so a picture-bearing PDF with three newlines in this output counts
  // as 3 - 2 = 1 image.
  const std::string list = run_tool({"pdfimages", "-list", path}).out;
  // With no output at all the sum would be -2; the lower bound turns that into 0.
  return std::max(0L, static_cast<long>(std::count(list.begin(), list.end(), '\n')) - 2);
}

// Matches any part of a font's name, so a subset prefix or a style suffix around it makes no
// difference.
bool lists_font(const std::string& path, std::string_view name) {
  for (const auto& f : pdf_listed_fonts(path))
    if (f.name.find(name) != std::string::npos) return true;
  return false;
}

// pdftotext -layout collapses the words of a line; one space between words compares them.
std::string squeezed(const std::string& text) {
  std::string out;
  for (char c : text) {
    // A space is dropped only when the result already ends in one, so "a   b" becomes "a b". Line
    // breaks stay, which means an expected piece must lie within one printed line.
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

// The amounts have to agree with each other: 30 panels at 500 make 15,000, the advance of 3,000
// leaves 12,000, and that equals twelve instalments of 1,000. The read-back test looks for this
// 12,000.00 and for the first and last due dates.
Json instalment_detail() {
  Json schedules = Json::array();
  // k is both the instalment number and the month, so the dates run from 2026-01-01 to 2026-12-01.
  // A thirteenth instalment would need another way to make its date.
  for (int k = 1; k <= 12; ++k)
    schedules.push_back(
        {{"installment_number", k}, {"due_date", fmt::format("2026-{:02}-01", k)}, {"total_amount", 1000}});
  return Json{
      {"plan", Json::parse(R"({"plan_code":"HP-0042","currency":"MVR","borrower_full_name":"Aminath Ali",
          "borrower_id_number":"A123456","borrower_contact_number":"7771234","duration_months":12,
          "grand_total":15000,"advance_payment_amount":3000,"advance_payment_status":"paid","total_amount":15000,
          "late_payment_fine_percentage":2,"installation_option":"free",
          "agreement":{"termsLanguage":"both","specialConditions":"Payments by bank transfer only.",
                       "witnesses":[{"name":"Ahmed Witness","idNumber":"A777"},{"name":"Mariyam Witness"}]}})")},
      {"customer", Json::object()},
      {"guarantors", Json::parse(R"([{"full_name":"Hassan Guarantor","id_number":"A2"},
                                     {"full_name":"Fathimath Guarantor","id_number":"A3"}])")},
      {"items", Json::parse(R"([{"product_name":"Solar panel","quantity":30,"unit_price":500,"total_price":15000}])")},
      {"schedules", schedules}};
}

// In the raw string the backslash and n of the address reach the JSON parser as an escape, so the
// parsed address holds two lines.
Json agreement_business() {
  return Json::parse(R"({"name":"Reef Traders Pvt Ltd","registration_number":"C-1234","tin_number":"1001234GST501",
      "address":"H. Blue Lagoon\nMale'","phone":"3301234","email":"shop@reef.mv","currency":"MVR",
      "timezone":"Indian/Maldives"})");
}

// Takes the whole path once: data to agreement document, document to PDF bytes, bytes to a file
// that external tools read back. Without those tools it is skipped rather than failed.
TEST(AgreementBuildersPdf, InstalmentAgreementReadsBack) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils is not installed";
  // Index 0 is matched with the borrower. This picture is the only one handed to the document,
  // which is why one image is expected at the end.
  const PartySignatures signatures = {
      {0, SignedBy{"Aminath Ali", "5 March 2026, 3:07 PM", {}, ppm_picture(400, 120, 30)}}};
  AgreementDocument doc =
      installment_agreement_paper(agreement_business(), instalment_detail(), "2026-03-05", signatures);
  auto bytes = agreement_pdf(doc);
  // Fatal, because the value is dereferenced when the file is written.
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  pos::test::TempDir dir;
  const std::string path = (dir / "plan.pdf").string();
  write_bytes(path, *bytes);
  expect_sound_pdf(path, "HP-0042 Agreement");
  const PageSize size = pdf_page_size(path);
  // A4 in points: 210 mm / 25.4 * 72 = 595.3 wide and 297 mm / 25.4 * 72 = 841.9 high. One point
  // of tolerance allows for rounding in the file.
  EXPECT_NEAR(size.width_pt, 595.3, 1.0);
  EXPECT_NEAR(size.height_pt, 841.9, 1.0);
  const std::string text = squeezed(pdf_layout_text(path));
  // With both term languages chosen, the clause titles come twice, once before and once after the
  // Dhivehi heading. The parties, signatures and schedules frame them, so this list checks the
  // order of the sections as well as their presence.
  expect_in_order(text, {"Reef Traders Pvt Ltd",
                         "INSTALLMENT AGREEMENT",
                         "HP-0042",
                         "PARTIES TO THE AGREEMENT",
                         "Aminath Ali",
                         "Hassan Guarantor",
                         "Fathimath Guarantor",
                         "The Guarantors jointly",
                         "MVR 1,000.00 a month, due on the 1st",
                         "Sale of Sourced Goods",
                         "Governing Law",
                         "SPECIAL CONDITIONS",
                         "26. Special Conditions",
                         "27. Language",
                         "STANDARD TERMS & CONDITIONS - DHIVEHI",
                         "General terms and conditions",
                         "Sale of Sourced Goods",
                         "27. Language",
                         "EXECUTION & SIGNATURES",
                         "WITNESS - AHMED WITNESS (A777)",
                         "Schedule 1 - Goods & services purchase scope",
                         "Solar panel",
                         "Schedule 2 - Repayment schedule",
                         "1 January 2026",
                         "1 December 2026",
                         "Total after the advance",
                         "12,000.00"});
  // The Dhivehi section holds the English stand-in, drawn in the Latin faces.
  EXPECT_FALSE(lists_font(path, "NotoSansThaana")) << run_tool({"pdffonts", path}).out;
  EXPECT_EQ(listed_images(path), 1) << run_tool({"pdfimages", "-list", path}).out;
}

// Counterpart to the font check above: a single clause in Thaana script is enough to bring the
// Thaana face into the file.
TEST(AgreementBuildersPdf, ThaanaClausesUseTheThaanaFace) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils is not installed";
  AgreementDocument doc = installment_agreement_paper(agreement_business(), instalment_detail(), "2026-03-05", {});
  // The next statement writes into the first part, so an empty list has to stop the test here.
  ASSERT_FALSE(doc.terms_dv.empty());
  // A clause of real Thaana text in place of the stand-in.
  doc.terms_dv[0].clauses[0] = {"1. \xde\x89\xde\xa8 \xde\x87\xde\xac\xde\x87\xde\xb0\xde\x84\xde\xa6\xde\x90\xde\xb0",
                                false};
  auto bytes = agreement_pdf(doc);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  pos::test::TempDir dir;
  const std::string path = (dir / "thaana.pdf").string();
  write_bytes(path, *bytes);
  EXPECT_TRUE(lists_font(path, "NotoSansThaana")) << run_tool({"pdffonts", path}).out;
}

// The instalment agreement in Dhivehi only, its terms from a small Dhivehi fixture in place of the
// English stand-in (the built parts, clause numbers and the English special conditions kept),
// drawn and compared with a picture reviewed by eye.
TEST(AgreementBuildersPdf, DhivehiTermsPageLooksAsReviewed) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils is not installed";
  Json detail = instalment_detail();
  // Choosing "dv" alone leaves the English term list empty and fills only the Dhivehi one, as the
  // assertions below require.
  detail["plan"]["agreement"]["termsLanguage"] = "dv";
  AgreementDocument doc = installment_agreement_paper(agreement_business(), detail, "2026-03-05", {});
  ASSERT_TRUE(doc.terms.empty());
  ASSERT_TRUE(doc.terms_dv_intro.has_value());
  // Four replacement titles follow, so at least four parts must have been built for each of them
  // to be used.
  ASSERT_GE(doc.terms_dv.size(), 4u);
  const std::vector<std::string> titles = {"އާންމު ޝަރުތުތައް",
                                           "ފައިސާ ދެއްކުން",
                                           "މައުލޫމާތު",
                                           "ގަވާއިދު"};
  const std::string clause_text =
      "މި އެއްބަސްވުމުގައި "
      "ވިއްކާ ފަރާތާއި ގަންނަ "
      "ފަރާތުގެ ޒިންމާތައް "
      "ބަޔާންކޮށްފައިވެއެވެ.";
  doc.terms_dv_intro = "ޝަރުތުތަކާއި ގަވާއިދުތައް";
  // Works on the document in place. Parts beyond the fourth keep their built title, but their
  // clauses are replaced just like those of the first four.
  for (std::size_t g = 0; g < doc.terms_dv.size(); ++g) {
    auto& part = doc.terms_dv[g];
    if (g < titles.size()) part.title = titles[g];
    std::vector<DvClause> kept;
    std::size_t dhivehi = 0;
    // English clauses pass through untouched and are not counted. Of the others the first two in
    // each part stay and the rest are dropped, so a part with five Dhivehi clauses and one English
    // clause ends with three.
    for (auto& clause : part.clauses) {
      if (clause.english) {
        kept.push_back(clause);
      } else if (dhivehi++ < 2) {
        // The number is taken from the built text, so a clause that began with "3." still begins
        // with "3." after its wording is replaced. A clause without a readable number stops the
        // test.
        const auto number = clause_number(clause.text, 999);
        ASSERT_TRUE(number.has_value()) << clause.text;
        kept.push_back({std::to_string(*number) + ". " + clause_text, false});
      }
    }
    // Done after the loop, since the loop is still walking the old list while the new one is
    // filled.
    part.clauses = std::move(kept);
  }
  auto bytes = agreement_pdf(doc);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  pos::test::TempDir dir;
  const std::string path = (dir / "dv.pdf").string();
  write_bytes(path, *bytes);
  EXPECT_TRUE(lists_font(path, "NotoSansThaana")) << run_tool({"pdffonts", path}).out;
  // The page the terms begin on is the one compared.
  const int pages = pdf_page_size(path).pages;
  // Pages count from 1, so 0 stands for not found; the loop ends at the first page with the
  // heading.
  int terms_page = 0;
  for (int page = 1; page <= pages && terms_page == 0; ++page)
    if (pdf_text(path, page).find("STANDARD TERMS") != std::string::npos) terms_page = page;
  ASSERT_GT(terms_page, 0) << pdf_text(path);
  // The special conditions must stand on the same page as the heading. Longer fixture text that
  // pushes clause 26 to the next page fails here, before the pictures are compared.
  EXPECT_NE(squeezed(pdf_layout_text(path, terms_page)).find("26. Special Conditions"), std::string::npos);
  // The last argument places the rendered page inside the temporary folder, apart from the stored
  // picture.
  expect_page_as_golden(path, terms_page, "instalment_agreement_dhivehi_terms.png", (dir / "page").string());
}

TEST(AgreementBuildersPdf, SignedSupplyAgreementReadsBack) {
  if (!pdf_readers_installed()) GTEST_SKIP() << "poppler-utils is not installed";
  // The slashes in the invoice number matter: the page prints INV/2026/0012-AGR-S, while the PDF
  // title carries INV-2026-0012-AGR-S.
  Json document = Json::parse(R"({"invoice_number":"INV/2026/0012","customer_name":"Customer One","total":12500,
      "currency":"MVR","items":[{"productName":"Solar panel","sku":"SP-1","quantity":30,"unitName":"pcs"}],
      "supply_agreement":{"customers":[{"name":"Customer One","idNumber":"A111"},{"name":"Customer Two"}],
        "witnesses":[{"name":"Ali Witness"},{"name":"Hawwa Witness"}],"supplierRepName":"Ibrahim",
        "specialConditions":"Delivery to the harbour only."}})");
  SignedParty customer;
  customer.party_index = 0;
  customer.party_name = "Customer One";
  customer.signed_at = "2026-03-05T10:07:00Z";
  customer.ip = "10.0.0.7";
  customer.device = Json::parse(R"({"platform":"Win32","screen":"1920x1080"})");
  // The page shows five decimals for the coordinates and a whole number of metres. The accuracy of
  // 12.5 is expected as 13, where plain "%.0f" formatting would round the tie to 12.
  customer.geo = Json::parse(R"({"latitude":4.1755,"longitude":73.5093,"accuracy":12.5})");
  customer.signature = ppm_picture(400, 120, 30);
  customer.id_front = ppm_picture(320, 200, 120);
  customer.id_back = ppm_picture(320, 200, 160);
  SignedParty witness;
  // Customers are indexed from 0, while 100 belongs to the first entry of the witnesses.
  witness.party_index = 100;
  witness.party_name = "Ali Witness";
  witness.signed_at = "2026-03-05T11:00:00Z";
  witness.signature = ppm_picture(400, 120, 50);
  SupplierMarks marks;
  marks.stamp = ppm_picture(200, 200, 70);
  marks.signature = ppm_picture(400, 120, 90);
  // Customer Two and the second witness have no entry among the signed parties, yet the title
  // checked below still ends in "signed".
  AgreementDocument doc =
      supply_agreement_paper(agreement_business(), document, Json::object(), {customer, witness}, marks, "2026-03-05");
  auto bytes = agreement_pdf(doc);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  pos::test::TempDir dir;
  const std::string path = (dir / "supply.pdf").string();
  write_bytes(path, *bytes);
  expect_sound_pdf(path, "Customer One - INV-2026-0012-AGR-S - signed");
  const std::string text = squeezed(pdf_layout_text(path));
  // The sentence on joint liability is checked only up to "and", because a piece cannot reach
  // across a line break.
  expect_in_order(text, {"SUPPLY AGREEMENT",
                         "INV/2026/0012-AGR-S",
                         "PARTIES TO THE AGREEMENT",
                         "THE CUSTOMER (1)",
                         "The Customers are bound jointly and",
                         "THE PURCHASE",
                         "MVR 12,500.00",
                         "1. SCOPE OF SUPPLY",
                         "13. GOVERNING LAW",
                         "SPECIAL CONDITIONS",
                         "Delivery to the harbour only.",
                         "EXECUTION & SIGNATURES",
                         "Countersigned for the supplier",
                         "Online \u00b7 IP 10.0.0.7",
                         "Device Win32, 1920x1080",
                         "Location 4.17550, 73.50930 (+/- 13 m)",
                         "Schedule A - Goods supplied",
                         "Solar panel",
                         "Executed agreement.",
                         "SCHEDULE B - SIGNATORY IDENTIFICATION",
                         "Customer One \u00b7 Customer 1"});
  // Signatures of the customer, the witness and the supplier, the stamp, two identity photos.
  EXPECT_EQ(listed_images(path), 6) << run_tool({"pdfimages", "-list", path}).out;
}

}  // namespace
}  // namespace pos::print::agreement_builders_pdf_tests
