// The instalment agreement's model: parties, payment terms, terms by language, signature blocks
// and schedules, built from a plan's detail.
#include "print/installment_agreement.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "print/plan_terms/plan_terms.hpp"

namespace pos::print::installment_agreement_tests {
namespace {

// Builds agreement papers from JSON fixtures with installment_agreement_paper and checks the
// returned model part by part: letterhead, party rows, purchase rows, terms, signers and
// schedules. A test starts from sample_business and sample_detail, or from a small inline plan,
// sets the keys it is about and builds the document again. Rows are mostly looked up by label
// through row_of and value_of, so a check on one row does not depend on where the others stand. No
// state is shared between tests, since each fixture call parses a new Json that the caller may
// change.
Json sample_business() {
  return Json::parse(R"({"name":"Reef Traders","registration_number":"C-1234","tin_number":"1001234GST501",
      "address":"H. Blue Lagoon\nMale'","phone":"  330  1234 ","email":"shop@reef.mv","currency":"MVR"})");
}

// Guarantors, items and schedules are empty arrays, so a test fills only the list it is about. The
// borrower fields and the customer row hold different values, which shows which source a row was
// read from. The plan has no "agreement" key; assigning to detail["plan"]["agreement"] creates it.
Json sample_detail() {
  return Json::parse(R"({
    "plan":{"plan_code":"HP-0042","currency":"MVR","borrower_full_name":"Aminath Ali","borrower_id_number":"A123456",
            "borrower_contact_number":"777 1234","borrower_permanent_address":"H. Sample","borrower_permanent_island":"Male'",
            "borrower_permanent_atoll":"Kaafu","advance_payment_amount":3000,"advance_payment_status":"paid",
            "duration_months":12,"grand_total":15000,"total_amount":14000,"late_payment_fine_percentage":2.5},
    "customer":{"name":"Customer row name","mobile":"7000000","email":"c@x.mv","address":"Customer address"},
    "guarantors":[],"items":[],"schedules":[]})");
}

// Returns a pointer into the caller's vector, good only while that vector lives unchanged. The
// first row with the label wins; nullptr means there is none.
const AgreementRow* row_of(const std::vector<AgreementRow>& rows, std::string_view label) {
  for (const auto& r : rows)
    if (r.label == label) return &r;
  return nullptr;
}

// A missing row gives a text naming the label, not an empty string. So an expected value of ""
// proves that the row exists and is blank, and a lost row shows up by name in the failure message.
std::string value_of(const std::vector<AgreementRow>& rows, std::string_view label) {
  const AgreementRow* row = row_of(rows, label);
  return row ? row->value : "<no row " + std::string(label) + ">";
}

TEST(InstallmentAgreement, LetterheadAndFixedMembers) {
  Json detail = sample_detail();
  // The slashes stay in the printed reference but become hyphens in pdf_title.
  detail["plan"]["plan_code"] = "IP/2025/0007";
  const auto doc = installment_agreement_paper(sample_business(), detail, "2025-03-05", {});
  EXPECT_EQ(doc.title, "Installment agreement");
  EXPECT_EQ(doc.reference, "IP/2025/0007");
  EXPECT_EQ(doc.pdf_title, "IP-2025-0007 Agreement");
  EXPECT_EQ(doc.reference_label, "");
  EXPECT_EQ(doc.date, "5 March 2025");
  EXPECT_EQ(doc.business.name, "Reef Traders");
  // The fixture's phone is "  330  1234 ": the ends are trimmed and the inner run of spaces
  // becomes one.
  EXPECT_EQ(doc.business.phone, std::optional<std::string>("330 1234"));
  EXPECT_EQ(doc.intro, "This Installment Agreement is entered into by and between:");
  EXPECT_EQ(doc.purchase_title, "");
  // One check for five optional members: a single one that is set makes the whole expression true
  // and fails the test.
  EXPECT_FALSE(doc.stamp || doc.closing_note || doc.logo || doc.accent || doc.verification_code);
  EXPECT_TRUE(doc.identities.empty());
  EXPECT_EQ(doc.identities_title, "");
  // Reference and currency fallbacks.
  struct Case {
    const char* plan;
    // nullptr stands for a business without a currency key, which the loop produces by erasing it.
    const char* business_currency;
    const char* reference;
    const char* currency;
  };
  // In order: plan_number is used when plan_code is absent and the currency comes from the
  // business; an empty code and currency count as absent and end at "Plan" and "MVR"; the plan's
  // own EUR wins over the business's USD.
  for (const auto& c : std::vector<Case>{{R"({"plan_number":"7"})", "USD", "7", "USD"},
                                         {R"({"plan_code":"","currency":""})", nullptr, "Plan", "MVR"},
                                         {R"({"plan_code":"P","currency":"EUR"})", "USD", "P", "EUR"}}) {
    Json business = sample_business();
    if (c.business_currency)
      business["currency"] = c.business_currency;
    else
      business.erase("currency");
    // Each inner pair starts with a string, so the braces build an object with the single key
    // "plan", with no customer and no lists.
    const auto d = installment_agreement_paper(business, Json{{"plan", Json::parse(c.plan)}}, "2025-03-05", {});
    EXPECT_EQ(d.reference, c.reference) << c.plan;
    EXPECT_EQ(d.currency, c.currency) << c.plan;
  }
  // A detail that is not an object still gives a whole document.
  const auto bare = installment_agreement_paper(Json(), Json(5), "", {});
  EXPECT_EQ(bare.reference, "Plan");
  // Seller and buyer are present even with no data at all, so parties[1] can be read on the next
  // line.
  EXPECT_EQ(bare.parties.size(), 2u);
  EXPECT_EQ(value_of(bare.parties[1].rows, "Name"), "Customer");
}

TEST(InstallmentAgreement, SellerRows) {
  struct Case {
    // Keys laid over the sample business before the document is built; a null value removes the
    // key instead.
    const char* extra;
    const char* first_label;
    const char* company;
    const char* address;
    const char* signing_for;
  };
  // The registration number is added in brackets only when there is one. Address lines are
  // trimmed, empty ones dropped and the rest joined with ", ", so " H. One \r\n  Male'  \r\n\n"
  // gives "H. One, Male'". A missing address falls back to the country, while one of spaces only
  // prints as blank.
  const std::vector<Case> cases = {
      {R"({"parent_company_name":"Reef Group","parent_company_registration_number":"C-1"})", "Trading as",
       "Reef Group (Reg. C-1)", "H. Blue Lagoon, Male'", ""},
      {R"({"parent_company_name":"Reef Group"})", "Trading as", "Reef Group", "H. Blue Lagoon, Male'", ""},
      {R"({"address":" H. One \r\n  Male'  \r\n\n"})", "Name", "", "H. One, Male'", ""},
      {R"({"address":null})", "Name", "", "Republic of Maldives", ""},
      {R"({"address":"   "})", "Name", "", "", ""},
  };
  for (const auto& c : cases) {
    Json business = sample_business();
    const Json extra = Json::parse(c.extra);
    // The sample must be parsed afresh for each case, as erased or replaced keys would otherwise
    // carry over to the next one.
    for (const auto& [k, v] : extra.items())
      if (v.is_null())
        business.erase(k);
      else
        business[k] = v;
    const auto doc = installment_agreement_paper(business, sample_detail(), "2025-03-05", {});
    const auto& seller = doc.parties.at(0);
    EXPECT_EQ(seller.title, "First party - Seller");
    // The count is the same in each case: a seller without a parent company keeps an empty Company
    // row instead of losing it. The assertion also guards the rows[0] reads below.
    ASSERT_EQ(seller.rows.size(), 7u);
    EXPECT_EQ(seller.rows[0].label, c.first_label) << c.extra;
    EXPECT_EQ(seller.rows[0].value, "Reef Traders");
    EXPECT_EQ(value_of(seller.rows, "Company"), c.company) << c.extra;
    EXPECT_EQ(value_of(seller.rows, "Address"), c.address) << c.extra;
    EXPECT_EQ(value_of(seller.rows, "Contact"), "330 1234 / shop@reef.mv");
  }
  Json detail = sample_detail();
  // The name is trimmed, and a title that is a number and not text is left out along with its
  // comma.
  detail["plan"]["agreement"] = Json::parse(R"({"sellerRepName":"  Ibrahim ","sellerRepTitle":5})");
  EXPECT_EQ(value_of(installment_agreement_paper(sample_business(), detail, "", {}).parties[0].rows, "Signing for"),
            "Ibrahim");
  // Only the title changes; the name set above stays in the same agreement object.
  detail["plan"]["agreement"]["sellerRepTitle"] = "Manager";
  EXPECT_EQ(value_of(installment_agreement_paper(sample_business(), detail, "", {}).parties[0].rows, "Signing for"),
            "Ibrahim, Manager");
}

TEST(InstallmentAgreement, BuyerFallbacks) {
  // The text printed where a value is to be filled in by hand. It is copied into a std::string so
  // that it can stand in the wanted pairs.
  const std::string blank(kHandBlank);
  struct Case {
    const char* plan;
    const char* customer;
    // Only the rows a case is about; labels left out here are not compared.
    std::vector<std::pair<const char*, std::string>> want;
  };
  // Address parts that are missing are skipped without a stray comma: no island gives "H. Sample,
  // Kaafu". With no borrower fields the customer row supplies name, contact and permanent address,
  // and with neither the name is "Customer" and the others are hand blanks. Present is different:
  // it is empty when there is no such address or when it equals the permanent one.
  const std::vector<Case> cases = {
      {R"({"borrower_full_name":"Aminath","borrower_contact_number":"777 1234","borrower_email":"a@x.mv",
           "borrower_permanent_address":"H. Sample","borrower_permanent_atoll":"Kaafu",
           "borrower_present_address":"M. Rose","borrower_present_island":"Male'"})",
       "{}",
       {{"Name", "Aminath"},
        {"ID / Passport", blank},
        {"Contact", "777 1234 / a@x.mv"},
        {"Permanent", "H. Sample, Kaafu"},
        {"Present", "M. Rose, Male'"}}},
      {R"({})",
       R"({"name":"Row Name","mobile":" 700  0000 ","address":"Customer address"})",
       {{"Name", "Row Name"}, {"Contact", "700 0000"}, {"Permanent", "Customer address"}, {"Present", ""}}},
      {R"({})", R"({})", {{"Name", "Customer"}, {"Contact", blank}, {"Permanent", blank}, {"Present", ""}}},
      {R"({"borrower_permanent_address":"H. Same","borrower_present_address":"H. Same"})",
       R"({})",
       {{"Permanent", "H. Same"}, {"Present", ""}}},
  };
  for (const auto& c : cases) {
    const Json detail = {{"plan", Json::parse(c.plan)}, {"customer", Json::parse(c.customer)}};
    const auto doc = installment_agreement_paper(sample_business(), detail, "", {});
    const auto& buyer = doc.parties.at(1);
    EXPECT_EQ(buyer.title, "Second party - Buyer");
    ASSERT_EQ(buyer.rows.size(), 5u);
    // Both the plan and the label are in the message, since one case checks several rows.
    for (const auto& [label, value] : c.want) EXPECT_EQ(value_of(buyer.rows, label), value) << c.plan << " " << label;
  }
}

TEST(InstallmentAgreement, GuarantorsAndTheGuaranteeSentence) {
  // Permanent and present address are equal on purpose, so the Present row must come out empty
  // further down.
  const Json g = Json::parse(R"({"full_name":"Hassan","id_number":"A2","contact_number":"777 0000",
      "permanent_address":"H. One","present_address":"H. One"})");
  struct Case {
    Json guarantors;
    std::vector<std::string> headings;
    // Only the opening of the note is compared, so text that follows this sentence does not matter
    // here.
    const char* sentence_start;
  };
  // One guarantor guarantees and undertakes; several guarantee and undertake.
  const char* one = "The Guarantor jointly and severally guarantees the due payment of all sums payable by the Buyer "
                    "under this Agreement, and undertakes to settle any amount that falls overdue on demand by the "
                    "Seller. ";
  const char* several = "The Guarantors jointly and severally guarantee the due payment of all sums payable by the "
                        "Buyer under this Agreement, and undertake to settle any amount that falls overdue on demand "
                        "by the Seller. ";
  // Entries that are not objects are dropped before counting: {g, "text", 5} is one guarantor,
  // with an unnumbered heading and the singular sentence. With no guarantor the note is still
  // there, in the singular. Numbers appear in the headings only when there are several.
  const std::vector<Case> cases = {
      {Json::array(), {}, one},
      {Json::array({g, "text", 5}), {"Third party - Guarantor"}, one},
      {Json::array({g, g, g}),
       {"Third party - Guarantor 1", "Third party - Guarantor 2", "Third party - Guarantor 3"},
       several},
  };
  for (const auto& c : cases) {
    Json detail = sample_detail();
    detail["guarantors"] = c.guarantors;
    const auto doc = installment_agreement_paper(sample_business(), detail, "", {});
    std::vector<std::string> headings;
    // Parties 0 and 1 are the seller and the buyer, so guarantors start at index 2.
    for (std::size_t i = 2; i < doc.parties.size(); ++i) headings.push_back(doc.parties[i].title);
    EXPECT_EQ(headings, c.headings);
    ASSERT_TRUE(doc.parties_note.has_value());
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(doc.parties_note->rfind(c.sentence_start, 0), 0u) << *doc.parties_note;
  }
  Json detail = sample_detail();
  // An empty object, unlike a text or a number, counts as a guarantor and gets a block of blanks
  // to fill in by hand.
  detail["guarantors"] = Json::array({g, Json::object()});
  const auto doc = installment_agreement_paper(sample_business(), detail, "", {});
  EXPECT_EQ(value_of(doc.parties[2].rows, "Contact"), "777 0000");
  EXPECT_EQ(value_of(doc.parties[2].rows, "Present"), "");
  for (const char* label : {"Name", "ID / Passport", "Contact", "Permanent"})
    EXPECT_EQ(value_of(doc.parties[3].rows, label), std::string(kHandBlank)) << label;
  // Guarantors are read from the detail, not the plan.
  Json in_plan = sample_detail();
  // The sample's own guarantors list stays empty, so a third party could only come from the plan.
  in_plan["plan"]["guarantors"] = Json::array({g});
  EXPECT_EQ(installment_agreement_paper(sample_business(), in_plan, "", {}).parties.size(), 2u);
}

TEST(InstallmentAgreement, PurchaseRows) {
  struct Case {
    const char* plan;
    std::vector<std::pair<const char*, const char*>> want;
  };
  // The first plan asks (15000 - 3000) / 12 = 1000 a month. Whole numbers are needed for months
  // and due day: 12.0 reads as 0 months and 5.0 as the 1st. A missing or empty status prints as
  // PENDING, and capitals reach beyond ASCII, as in PAYÉ. A fee of 0 is listed, but one without a
  // name is not.
  const std::vector<Case> cases = {
      {R"({"duration_months":12,"grand_total":15000,"advance_payment_amount":3000,"advance_payment_status":"paid"})",
       {{"Advance / down payment", "MVR 3,000.00 (PAID)"},
        {"Duration", "12 months"},
        {"Monthly installment", "MVR 1,000.00 a month, due on the 1st"},
        {"Late payment fine", "None"},
        {"Total payable", "MVR 15,000.00"}}},
      {R"({"duration_months":12.0,"grand_total":15000,"advance_payment_status":""})",
       {{"Advance / down payment", "MVR 0.00 (PENDING)"},
        {"Duration", "0 months"},
        {"Monthly installment", "MVR 0.00 a month, due on the 1st"}}},
      {R"({"duration_months":1,"grand_total":100,"payment_due_day":22,"late_payment_fine_percentage":2.5})",
       {{"Duration", "1 months"},
        {"Monthly installment", "MVR 100.00 a month, due on the 22nd"},
        {"Late payment fine", "2.5% on anything overdue"}}},
      {R"({"advance_payment_status":"payé en partie"})", {{"Advance / down payment", "MVR 0.00 (PAYÉ EN PARTIE)"}}},
      {R"({"payment_due_day":5.0,"installation_option":"free"})",
       {{"Monthly installment", "MVR 0.00 a month, due on the 1st"}, {"Installation", "Included, at no charge"}}},
      {R"({"installation_option":"chargeable","installation_fee":1500})",
       {{"Installation", "MVR 1,500.00, paid separately"}}},
      {R"({"fees":[{"name":"Delivery","amount":500},{"name":"Insurance","amount":0},{"amount":3}]})",
       {{"Additional fees, not financed", "Delivery: MVR 500.00\nInsurance: MVR 0.00"}}},
  };
  for (const auto& c : cases) {
    const auto doc = installment_agreement_paper(sample_business(), Json{{"plan", Json::parse(c.plan)}}, "", {});
    for (const auto& [label, value] : c.want) EXPECT_EQ(value_of(doc.purchase, label), value) << c.plan;
  }
  // Six rows is the table without its optional ones. The option "none", no option at all and a
  // nameless fee must each add no row, not an empty one.
  for (const char* plan : {R"({"installation_option":"none"})", R"({})", R"({"fees":[{"amount":3}]})"}) {
    const auto doc = installment_agreement_paper(sample_business(), Json{{"plan", Json::parse(plan)}}, "", {});
    EXPECT_EQ(doc.purchase.size(), 6u) << plan;
  }
}

// Clauses are numbered straight through the sections, so the total over all of them is what the
// number of the last clause is checked against.
std::size_t clause_total(const std::vector<AgreementSection>& sections) {
  std::size_t n = 0;
  for (const auto& s : sections) n += s.clauses.size();
  return n;
}

TEST(InstallmentAgreement, TermsByLanguage) {
  struct Case {
    // Parsed and stored as the plan's agreement object, where termsLanguage and specialConditions
    // are read.
    const char* agreement;
    std::size_t sections;
    std::size_t english_clauses;
    bool dv;
    bool bilingual;
    const char* last_english;  // start of the last English clause
    const char* last_dv;       // start of the last Dhivehi clause
  };
  // The standard text has 25 English clauses in 4 sections. Special conditions add a clause and a
  // section of their own, and "both" adds a closing language clause: 25 + 1 + 1 = 27. With "dv"
  // there is no English part and no language clause, so the special conditions come last as number
  // 26. Conditions made of spaces count as none.
  const std::vector<Case> cases = {
      {R"({})", 4, 25, false, false, "25. ", nullptr},
      {R"({"specialConditions":"  Pay by transfer.  "})", 5, 26, false, false,
       "26. Special Conditions: Pay by transfer.", nullptr},
      {R"({"specialConditions":"   "})", 4, 25, false, false, "25. ", nullptr},
      {R"({"termsLanguage":"both"})", 4, 26, true, true, "26. Language:", "26. "},
      {R"({"termsLanguage":"both","specialConditions":"Pay by transfer."})", 5, 27, true, true,
       "27. Language:", "27. "},
      {R"({"termsLanguage":"dv","specialConditions":"Pay by transfer."})", 0, 0, true, false, nullptr,
       "26. Special Conditions: Pay by transfer."},
  };
  for (const auto& c : cases) {
    Json detail = sample_detail();
    detail["plan"]["agreement"] = Json::parse(c.agreement);
    const auto doc = installment_agreement_paper(sample_business(), detail, "", {});
    EXPECT_EQ(doc.terms.size(), c.sections) << c.agreement;
    EXPECT_EQ(clause_total(doc.terms), c.english_clauses) << c.agreement;
    // Null for the Dhivehi-only case, whose English terms are empty; calling back() on them would
    // be undefined.
    if (c.last_english) {
      ASSERT_FALSE(doc.terms.empty());
      EXPECT_EQ(doc.terms.back().clauses.back().rfind(c.last_english, 0), 0u)
          << c.agreement << ": " << doc.terms.back().clauses.back();
    }
    if (c.sections == 5) {
      EXPECT_EQ(doc.terms[4].title, "Special conditions");
    }
    EXPECT_EQ(doc.terms_dv_intro.has_value(), c.dv) << c.agreement;
    // The checks below dereference terms_dv_intro, which is empty when there is no Dhivehi part.
    if (!c.dv) continue;
    EXPECT_EQ(*doc.terms_dv_intro, plan_terms_dv().title);
    EXPECT_EQ(doc.terms_dv_labelled, c.bilingual);
    // Special conditions do not add a section here as they do in English; they join the last of
    // the four.
    ASSERT_EQ(doc.terms_dv.size(), 4u);
    const auto& last = doc.terms_dv.back().clauses.back();
    EXPECT_EQ(last.text.rfind(c.last_dv, 0), 0u) << c.agreement << ": " << last.text;
    // Looks for the key name in the case's own JSON. The case with blank conditions has it too,
    // but it has no Dhivehi part and has left the loop by now.
    if (std::string(c.agreement).find("special") != std::string::npos) {
      // The special conditions are printed as typed, so inside the Dhivehi terms their clause must
      // carry the english mark.
      bool found = false;
      for (const auto& clause : doc.terms_dv.back().clauses)
        if (clause.english && clause.text.find("Special Conditions") != std::string::npos) found = true;
      EXPECT_TRUE(found) << c.agreement;
    }
  }
  // A snapshot whose lines fill to nothing: the special conditions are clause 1, and with "both"
  // the language clause has no English section to join.
  Json detail = sample_detail();
  detail["plan"]["terms_snapshot"] = Json::parse(R"({"agreement_terms":["12.","{{fee_terms}}"]})");
  detail["plan"]["agreement"] = Json::parse(R"({"termsLanguage":"both"})");
  auto doc = installment_agreement_paper(sample_business(), detail, "", {});
  EXPECT_TRUE(doc.terms.empty());
  EXPECT_TRUE(doc.terms_dv.empty());
  // termsLanguage is still "both" from above, so the section made for the special conditions now
  // gives the language clause a place to go.
  detail["plan"]["agreement"]["specialConditions"] = "Only this.";
  doc = installment_agreement_paper(sample_business(), detail, "", {});
  ASSERT_EQ(doc.terms.size(), 1u);
  // Comparing with a vector that borrows the document's own second clause fixes the count at two
  // and the first text in full, without repeating the language clause. at(1) throws if that clause
  // is missing, which fails the test.
  EXPECT_EQ(doc.terms[0].clauses,
            (std::vector<std::string>{"1. Special Conditions: Only this.", doc.terms[0].clauses.at(1)}));
  EXPECT_EQ(doc.terms[0].clauses[1].rfind("2. Language:", 0), 0u);
}

// Reduces each signature block to its role and whether it is signed, in document order, so that a
// whole set compares in one line. It also checks on the way that no block asks for a stamp; EXPECT
// is used because ASSERT cannot return from a function with a result.
std::vector<std::pair<std::string, bool>> blocks_of(const AgreementDocument& doc) {
  std::vector<std::pair<std::string, bool>> out;
  for (const auto& s : doc.signers) {
    EXPECT_FALSE(s.with_stamp) << s.role;
    out.emplace_back(s.role, s.signature.has_value());
  }
  return out;
}

TEST(InstallmentAgreement, SignatureBlocks) {
  // Only the name differs between signatures, so it alone tells which one landed in a block.
  const auto signed_by = [](const char* name) { return SignedBy{name, "5 March 2025, 3:07 PM", {}, std::nullopt}; };
  Json detail = sample_detail();
  const Json g = Json::parse(R"({"full_name":"G"})");
  detail["guarantors"] = Json::array({g, g});
  detail["plan"]["agreement"] = Json::parse(R"({"witnesses":[{"name":"Ali"},{"name":"Hawwa","idNumber":"A9"}]})");
  // Position 0 is the buyer, guarantors count from 1 and witnesses from 100, so 2 is the second
  // guarantor and 100 is Ali. The second entry for 0 is there to show that the first one is kept.
  const PartySignatures signatures = {
      {0, signed_by("Buyer")}, {2, signed_by("G2")}, {100, signed_by("Ali")}, {0, signed_by("Late")}};
  auto doc = installment_agreement_paper(sample_business(), detail, "", signatures);
  EXPECT_EQ(blocks_of(doc), (std::vector<std::pair<std::string, bool>>{{"Second party - Buyer", true},
                                                                       {"First party - Seller", false},
                                                                       {"Guarantor 1", false},
                                                                       {"Guarantor 2", true},
                                                                       {"Witness - Ali", true},
                                                                       {"Witness - Hawwa (A9)", false}}));
  // The flag alone would also be true for "Late", so the name is compared too.
  EXPECT_EQ(doc.signers[0].signature->name, "Buyer");

  detail["guarantors"] = Json::array({g});
  // A witness with a blank name is dropped before positions are given out. Hawwa thus moves from
  // 101 to 100 and her block is signed. The signature at 2 has no guarantor left to belong to and
  // adds no block.
  detail["plan"]["agreement"] = Json::parse(R"({"witnesses":[{"name":"  "},{"name":"Hawwa","idNumber":"A9"}]})");
  doc = installment_agreement_paper(sample_business(), detail, "", signatures);
  EXPECT_EQ(blocks_of(doc), (std::vector<std::pair<std::string, bool>>{{"Second party - Buyer", true},
                                                                       {"First party - Seller", false},
                                                                       {"Guarantor", false},
                                                                       {"Witness - Hawwa (A9)", true}}));

  detail["guarantors"] = Json::array();
  // A witnesses value that is not a list counts as none, and one unnamed witness block is still
  // printed.
  detail["plan"]["agreement"] = Json::parse(R"({"witnesses":"none"})");
  doc = installment_agreement_paper(sample_business(), detail, "", {});
  EXPECT_EQ(blocks_of(doc), (std::vector<std::pair<std::string, bool>>{
                                {"Second party - Buyer", false}, {"First party - Seller", false}, {"Witness", false}}));
}

TEST(InstallmentAgreement, Schedules) {
  Json detail = sample_detail();
  // The second item has no name, quantity or total, to show the defaults, and the bare text must
  // be dropped.
  detail["items"] = Json::parse(
      R"([{"product_name":"Panel","description":"400 W","quantity":2,"unit_price":5000,"total_price":10000},
          {"unit_price":4000},"skip"])");
  detail["plan"]["duration_months"] = 3;
  detail["plan"]["payment_due_day"] = 5;
  detail["plan"]["grand_total"] = 15000;
  detail["plan"]["advance_payment_amount"] = 3000;
  auto doc = installment_agreement_paper(sample_business(), detail, "", {});
  // An assertion, since the references taken below index into this vector.
  ASSERT_EQ(doc.schedules.size(), 2u);
  const auto& goods = doc.schedules[0];
  EXPECT_EQ(goods.title, "Schedule 1 - Goods & services purchase scope");
  EXPECT_FALSE(goods.spreadsheet_only);
  ASSERT_EQ(goods.columns.size(), 4u);
  EXPECT_EQ(goods.columns[1].kind, std::optional<std::string>("quantity"));
  EXPECT_EQ(goods.columns[3].kind, std::optional<std::string>("money"));
  ASSERT_EQ(goods.rows.size(), 2u);
  // A missing quantity reads as 1 and a missing total as 0; the total is not worked out from
  // quantity and price.
  EXPECT_EQ(goods.rows[1], (std::vector<TableCell>{std::string(""), 1.0, 4000.0, 0.0}));
  // Empty cells are monostate, not empty text. The foot shows 14000, the plan's total_amount,
  // while the totals in the rows add up to only 10000.
  EXPECT_EQ(*goods.foot, (std::vector<TableCell>{std::string("Goods"), std::monostate{}, std::monostate{}, 14000.0}));

  const auto& repay = doc.schedules[1];
  EXPECT_EQ(repay.title, "Schedule 2 - Repayment schedule");
  EXPECT_EQ(repay.columns[0].kind, std::optional<std::string>("count"));
  ASSERT_EQ(repay.rows.size(), 3u);
  // (15000 - 3000) / 3 = 4000. Counts are held as double in a cell, hence 1.0 for the first month.
  EXPECT_EQ(repay.rows[0], (std::vector<TableCell>{1.0, std::string("Month 1, on the 5th"), 4000.0}));
  EXPECT_EQ(repay.rows[2][1], TableCell(std::string("Month 3, on the 5th")));
  EXPECT_EQ(*repay.foot, (std::vector<TableCell>{std::monostate{}, std::string("Total after the advance"), 12000.0}));

  // Stored schedules replace the monthly rows worked out from the plan. The entry that is not an
  // object is dropped, and one without number or date shows 0 and an empty text.
  detail["schedules"] =
      Json::parse(R"([{"installment_number":4,"due_date":"2025-03-05","total_amount":700},{"total_amount":300},1])");
  doc = installment_agreement_paper(sample_business(), detail, "", {});
  ASSERT_EQ(doc.schedules[1].rows.size(), 2u);
  EXPECT_EQ(doc.schedules[1].rows[0], (std::vector<TableCell>{4.0, std::string("5 March 2025"), 700.0}));
  EXPECT_EQ(doc.schedules[1].rows[1], (std::vector<TableCell>{0.0, std::string(""), 300.0}));
  // The rows now add up to 1000, yet the foot keeps the plan's 15000 - 3000.
  EXPECT_EQ(doc.schedules[1].foot->at(2), TableCell(12000.0));

  detail["schedules"] = Json::array();
  // With no months there is nothing to divide by: the table has no rows, but its foot still states
  // the amount.
  detail["plan"]["duration_months"] = 0;
  doc = installment_agreement_paper(sample_business(), detail, "", {});
  EXPECT_TRUE(doc.schedules[1].rows.empty());
  EXPECT_EQ(doc.schedules[1].foot->at(2), TableCell(12000.0));
}

// Before the cloud makes the schedule, the monthly rows are whole cents that add up to the total
// after the advance printed under them, none negative and none more than a cent from another (the
// odd cents fall on the last months); the payment terms say what the rows ask.
TEST(InstallmentAgreement, MonthlyRowsAddUpToTheTotalAfterTheAdvance) {
  struct Case {
    double total, advance;
    int months;
    double each;     // the first months
    int higher;      // the last months asking a cent more
    const char* monthly_row;
  };
  // Each case is a division in cents: 1100 - 100 is 100000 cents, over 7 months 14285 each with 5
  // left, so the last 5 months ask 142.86. The row text has a form for no odd cents, one for a
  // single higher month and one for several. When there are fewer cents than months, as with 5
  // cents over 7, the first months ask 0.00.
  const std::vector<Case> cases = {
      {1000, 0, 3, 333.33, 1, "MVR 333.33 a month, the last MVR 333.34, due on the 1st"},
      {2000, 0, 3, 666.66, 2, "MVR 666.66 a month, MVR 666.67 for the last 2 months, due on the 1st"},
      {1100, 100, 7, 142.85, 5, "MVR 142.85 a month, MVR 142.86 for the last 5 months, due on the 1st"},
      {15000, 3000, 12, 1000, 0, "MVR 1,000.00 a month, due on the 1st"},
      {100.01, 0, 1, 100.01, 0, "MVR 100.01 a month, due on the 1st"},
      {1, 0, 200, 0, 100, "MVR 0.00 a month, MVR 0.01 for the last 100 months, due on the 1st"},
      {10, 0, 120, 0.08, 40, "MVR 0.08 a month, MVR 0.09 for the last 40 months, due on the 1st"},
      {0.05, 0, 7, 0, 5, "MVR 0.00 a month, MVR 0.01 for the last 5 months, due on the 1st"},
  };
  for (const auto& c : cases) {
    // Names the case in each failure below, as most of those messages give only a row number or
    // nothing.
    SCOPED_TRACE(std::to_string(c.total) + " over " + std::to_string(c.months));
    Json detail = sample_detail();
    // Without a due day the text ends in "due on the 1st", as the wanted rows expect.
    detail["plan"].erase("payment_due_day");
    detail["plan"]["grand_total"] = c.total;
    detail["plan"]["advance_payment_amount"] = c.advance;
    detail["plan"]["duration_months"] = c.months;
    const auto doc = installment_agreement_paper(sample_business(), detail, "", {});
    EXPECT_EQ(value_of(doc.purchase, "Monthly installment"), c.monthly_row);
    const auto& rows = doc.schedules.at(1).rows;
    // Must stop the test on a mismatch: the loop subtracts c.higher from the row count, which
    // would wrap round if there were too few rows.
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.months));
    long long cents = 0;
    // Starting at the opposite extremes lets the first row set both bounds.
    long long lowest = LLONG_MAX;
    long long highest = LLONG_MIN;
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const double amount = std::get<double>(rows[k][2]);
      // For 7 rows with 5 higher this holds from k = 2, so rows 3 to 7 are the ones asking a cent
      // more.
      const bool higher = k >= rows.size() - static_cast<std::size_t>(c.higher);
      EXPECT_NEAR(amount, higher ? c.each + 0.01 : c.each, 1e-9) << "row " << k + 1;
      // Rounded, not cut off, because an amount such as 333.33 is not exact in a double and its
      // product with 100 may fall just below the whole cent.
      const long long row_cents = std::llround(amount * 100);
      lowest = std::min(lowest, row_cents);
      highest = std::max(highest, row_cents);
      cents += row_cents;
    }
    EXPECT_GE(lowest, 0);
    EXPECT_LE(highest - lowest, 1);
    // Compared as whole cents, so no rounding error builds up over the rows: 33333 + 33333 + 33334
    // = 100000.
    EXPECT_EQ(cents, std::llround((c.total - c.advance) * 100));
  }
}

}  // namespace
}  // namespace pos::print::installment_agreement_tests
