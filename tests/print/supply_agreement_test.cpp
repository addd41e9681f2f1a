// The supply agreement's model: parties, purchase figures, clauses, signature blocks with their
// audit lines, Schedule A, Schedule B and the title.
#include "print/supply/supply_agreement.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace pos::print::supply_agreement_tests {
namespace {

// The address holds a Windows line end and a trailing newline, which the paper must turn into "H.
// Blue Lagoon, Male'" on one line. The time zone is five hours ahead of UTC, and the signing times
// expected further down rest on that.
Json supply_business() {
  return Json::parse(R"({"name":"Reef Traders","registration_number":"C-1234","address":"H. Blue Lagoon\r\nMale'\n",
      "phone":"3301234","currency":"MVR","timezone":"Indian/Maldives"})");
}

// Without edits the "supply_agreement" key is absent, not empty, so the paper is built from the
// invoice alone. With them, the JSON text is stored under that key. The two items differ on
// purpose: one has productName, a SKU and a unit, the other has name, a description and no unit,
// so both ways of filling a schedule row are met. The total of 12500 serves as the default unit
// price.
Json supply_document(const char* edits = nullptr) {
  Json doc = Json::parse(R"({"invoice_number":"INV/2026/0012","customer_name":"Customer One","total":12500,
      "items":[{"productName":"Panel","sku":"SP-1","quantity":2,"unitName":"pcs"},
               {"name":"Inverter","quantity":1.5,"description":"5 kW","productId":"p1"}]})");
  if (edits) doc["supply_agreement"] = Json::parse(edits);
  return doc;
}

// The index decides which block a signature fills: 0 is the first customer and 101 the second
// witness. Device and location stay unset, and the IP address ends up in the first audit line.
SignedParty signature_of(std::int64_t index, const char* name, const char* at) {
  SignedParty s;
  s.party_index = index;
  s.party_name = name;
  s.signed_at = at;
  s.ip = "10.0.0.7";
  return s;
}

// Comparing the whole list as pairs also checks the order and number of the rows, which value_of
// can't do.
std::vector<std::pair<std::string, std::string>> pairs_of(const std::vector<AgreementRow>& rows) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& r : rows) out.emplace_back(r.label, r.value);
  return out;
}

// The first row with the label wins. A missing row gives a text naming the label, so the
// comparison in the test fails with a readable message and the remaining checks still run.
std::string value_of(const std::vector<AgreementRow>& rows, std::string_view label) {
  for (const auto& r : rows)
    if (r.label == label) return r.value;
  return "<no row " + std::string(label) + ">";
}

TEST(SupplyAgreement, DraftFromTheDocumentAlone) {
  const auto doc = supply_agreement_paper(supply_business(), supply_document(), Json::object(), {}, {}, "2026-03-05");
  EXPECT_EQ(doc.title, "Supply agreement");
  EXPECT_EQ(doc.reference, "INV/2026/0012-AGR-S");
  EXPECT_EQ(doc.reference_label, "Agreement");
  EXPECT_EQ(doc.date, "5 March 2026");
  EXPECT_EQ(doc.currency, "MVR");
  EXPECT_EQ(doc.purchase_title, "The purchase");
  EXPECT_EQ(doc.identities_title, "Schedule B - Signatory identification");
  // The slashes of the invoice number become hyphens here, since the title follows the file name's
  // rules, while the printed reference keeps them.
  EXPECT_EQ(doc.pdf_title, "Customer One - INV-2026-0012-AGR-S");
  ASSERT_EQ(doc.parties.size(), 2u);
  EXPECT_EQ(doc.parties[0].title, "The supplier");
  EXPECT_EQ(value_of(doc.parties[0].rows, "Address"), "H. Blue Lagoon, Male'");
  EXPECT_EQ(value_of(doc.parties[0].rows, "Represented by"), "Owner");
  EXPECT_EQ(doc.parties[1].title, "The customer");
  // An ID number nobody entered prints as fourteen underscores, a blank to fill in by hand.
  EXPECT_EQ(value_of(doc.parties[1].rows, "ID Number"), std::string(14, '_'));
  EXPECT_EQ(*doc.parties_note,
            "Hereinafter collectively referred to as the \"Parties\" and individually as a \"Party\".");
  // With no quantity given one unit is counted, so the unit price and the contract value are the
  // same 12,500.00. There are no discount or bank rows, which makes six rows the base that
  // PurchaseFigures counts on.
  EXPECT_EQ(pairs_of(doc.purchase), (std::vector<std::pair<std::string, std::string>>{
                                        {"Products", "One (1) x Goods as scheduled"},
                                        {"Unit price", "MVR 12,500.00"},
                                        {"Total contract value", "MVR 12,500.00"},
                                        {"Payment", "100% before despatch"},
                                        {"Delivery", "Male' City, Maldives, 45-70 days from payment"},
                                        {"Installation", "Not included - supply only"}}));
  ASSERT_EQ(doc.terms.size(), 13u);
  std::vector<std::string> roles;
  for (const auto& s : doc.signers) {
    EXPECT_FALSE(s.signature.has_value());
    roles.push_back(s.role);
  }
  // Two witness lines are present though the document names no witness, so the paper can be signed
  // by hand.
  EXPECT_EQ(roles, (std::vector<std::string>{"For the supplier - Owner", "For the customer - Customer One", "Witness 1",
                                             "Witness 2"}));
  ASSERT_EQ(doc.schedules.size(), 1u);
  const auto& a = doc.schedules[0];
  EXPECT_EQ(a.title, "Schedule A - Goods supplied");
  EXPECT_FALSE(a.foot.has_value());
  EXPECT_EQ(a.columns[0].kind, std::optional<std::string>("count"));
  EXPECT_EQ(a.columns[3].label, "Qty");
  ASSERT_EQ(a.rows.size(), 2u);
  // The leading cell is the row's number, held as a double. The third cell shows the SKU for one
  // item and the description for the other, and a quantity without a unit prints bare: "1.5", not
  // "1.5 pcs".
  EXPECT_EQ(a.rows[0],
            (std::vector<TableCell>{1.0, std::string("Panel"), std::string("SKU SP-1"), std::string("2 pcs")}));
  EXPECT_EQ(a.rows[1], (std::vector<TableCell>{2.0, std::string("Inverter"), std::string("5 kW"), std::string("1.5")}));
  EXPECT_EQ(*doc.closing_note,
            "The schedule lists what is included in the Goods as scheduled supplied under this Agreement. This is a "
            "draft prepared for review. Quantities are stated per order. Items may be substituted under clause 8.1 for "
            "equivalent or superior specification.");
  EXPECT_TRUE(doc.identities.empty());
  // These parts stay unset, not empty, when neither the marks nor the business supply them.
  EXPECT_FALSE(doc.stamp || doc.logo || doc.accent || doc.verification_code || doc.terms_dv_intro);
}

TEST(SupplyAgreement, CustomersAndWitnesses) {
  const auto doc =
      supply_agreement_paper(supply_business(), supply_document(R"({"customers":[{"name":"Ali"},{"name":""}],
                          "witnesses":[{"name":" Hawwa ","idNumber":"A9"}]})"),
                             Json::object(), {}, {}, "2026-03-05");
  ASSERT_EQ(doc.parties.size(), 3u);
  // Numbers appear in the titles only when there is more than one customer; the draft with a
  // single one says just "The customer".
  EXPECT_EQ(doc.parties[1].title, "The customer (1)");
  EXPECT_EQ(doc.parties[2].title, "The customer (2)");
  // A customer without a name still gets a party and a signature line. The party's row says "The
  // Customer", and the role below ends after its number with no dash.
  EXPECT_EQ(value_of(doc.parties[2].rows, "Name"), "The Customer");
  EXPECT_EQ(
      *doc.parties_note,
      "Hereinafter collectively referred to as the \"Parties\" and individually as a \"Party\". The Customers are "
      "bound jointly and severally.");
  std::vector<std::string> roles;
  for (const auto& s : doc.signers) roles.push_back(s.role);
  // The witness's name is trimmed and the ID number follows in brackets. The second line is filled
  // up because only one witness was given.
  EXPECT_EQ(roles, (std::vector<std::string>{"For the supplier - Owner", "For the customer (1) - Ali",
                                             "For the customer (2)", "Witness 1 - Hawwa (A9)", "Witness 2"}));
}

TEST(SupplyAgreement, PurchaseFigures) {
  struct Case {
    const char* edits;
    // Only the rows listed here are compared; a case says nothing about the others.
    std::vector<std::pair<const char*, const char*>> want;
    const char* qty_column;
  };
  // The quantity is rounded and never falls below one: 0.4 counts as 1, so 100 - 10 = 90, and 2.5
  // counts as 3, so 3 x 100 = 300 before the discount. A discount larger than the price is cut to
  // it, so 500 off 100 leaves 0.00. A deposit of 30% on 10,000 is 3,000, leaving 7,000. The 44.5
  // days round up to 45. With more than one unit the schedule's quantity column says "Qty per
  // unit". A blank account name gives no name, but the account number alone is enough to bring in
  // the bank row.
  const std::vector<Case> cases = {
      {R"({"quantity":0.4,"unitPrice":100,"discountAmount":10})",
       {{"Price", "MVR 100.00"}, {"Discount", "- MVR 10.00"}, {"Total contract value", "MVR 90.00"}},
       "Qty"},
      {R"({"quantity":2.5,"unitPrice":100,"discountAmount":10,"discountLabel":"Loyalty"})",
       {{"Products", "Three (3) x Goods as scheduled"}, {"Subtotal", "MVR 300.00"}, {"Loyalty", "- MVR 10.00"}},
       "Qty per unit"},
      {R"({"unitPrice":100,"discountAmount":500})", {{"Total contract value", "MVR 0.00"}}, "Qty"},
      {R"({"unitPrice":10000,"paymentTerms":"deposit_balance","depositPercent":30})",
       {{"Payment", "30% deposit (MVR 3,000.00), balance MVR 7,000.00 before despatch"}},
       "Qty"},
      {R"({"deliveryLocation":"","deliveryMinDays":44.5,"installationIncluded":"true"})",
       {{"Delivery", ", 45-70 days from payment"}, {"Installation", "Included in the total contract value"}},
       "Qty"},
      {R"({"bankAccountNumber":"7730000","bankAccountName":" "})",
       {{"Account number", "7730000"}, {"Bank", "Bank of Maldives PLC"}},
       "Qty"},
  };
  for (const auto& c : cases) {
    const auto doc = supply_agreement_paper(supply_business(), supply_document(c.edits), Json::object(), {}, {}, "");
    for (const auto& [label, value] : c.want) EXPECT_EQ(value_of(doc.purchase, label), value) << c.edits;
    EXPECT_EQ(doc.schedules[0].columns[3].label, c.qty_column) << c.edits;
  }
  // A negative discount shows no discount rows; only a bank name shows no bank rows.
  for (const char* edits : {R"({"discountAmount":-5})", R"({"bankName":"BML"})"}) {
    const auto doc = supply_agreement_paper(supply_business(), supply_document(edits), Json::object(), {}, {}, "");
    // Six is the row count of the draft without edits, so neither edit has added a row.
    EXPECT_EQ(doc.purchase.size(), 6u) << edits;
  }
  const auto three = supply_agreement_paper(
      supply_business(), supply_document(R"({"quantity":3,"productLabel":"Kit"})"), Json::object(), {}, {}, "");
  // Both sides are cut to 120 characters, so the tail of the expected sentence is there for
  // reading and isn't compared. With three units the schedule describes one of them, hence "ONE
  // (1) Kit" beside a purchase of three.
  EXPECT_EQ(three.closing_note->substr(0, 120),
            std::string("The schedule lists what is included in ONE (1) Kit. The Customer is purchasing Three (3) "
                        "identical units as per this breakdown. This")
                .substr(0, 120));
  EXPECT_NE(three.closing_note->find("Quantities are stated per unit."), std::string::npos);
}

TEST(SupplyAgreement, Currency) {
  struct Case {
    // A null pointer leaves the key out of the JSON, while "" stores an empty text. The two
    // differ: with both keys empty there is no currency, with both absent it is MVR. An empty
    // document currency still gives way to the business's EUR.
    const char* document_currency;
    const char* business_currency;
    const char* want;
  };
  for (const auto& c :
       std::vector<Case>{{"USD", "MVR", "USD"}, {"", "EUR", "EUR"}, {"", "", ""}, {nullptr, nullptr, "MVR"}}) {
    Json document = supply_document();
    Json business = supply_business();
    // The shared business already says MVR. Left in, it would hide whether the fallback works when
    // no key is present.
    business.erase("currency");
    if (c.document_currency) document["currency"] = c.document_currency;
    if (c.business_currency) business["currency"] = c.business_currency;
    const auto doc = supply_agreement_paper(business, document, Json::object(), {}, {}, "");
    EXPECT_EQ(doc.currency, c.want);
    // Without a currency the space before the amount goes as well.
    EXPECT_EQ(value_of(doc.purchase, "Unit price"),
              std::string(c.want).empty() ? "12,500.00" : std::string(c.want) + " 12,500.00");
  }
}

TEST(SupplyAgreement, SignaturesCountersignatureAndSchedules) {
  SupplierMarks marks;
  marks.stamp = "stamp";
  marks.signature = "supplier-signature";
  marks.id_front = "supplier-front";
  SignedParty customer = signature_of(0, "Customer One", "2026-03-05T10:07:00Z");
  customer.signature = "sig";
  customer.id_front = "front";
  customer.id_back = "back";
  SignedParty witness = signature_of(101, "Witness Two", "2026-03-06T04:00:00Z");
  // An index of -1 belongs to no signature block, so this signature fills none. It has an identity
  // photo, though, and so still appears in Schedule B.
  SignedParty stray = signature_of(-1, "Nobody", "2026-03-04T00:00:00Z");
  stray.id_back = "stray-back";
  const auto doc = supply_agreement_paper(
      supply_business(), supply_document(R"({"supplierRepName":"Ibrahim","supplierRepTitle":"Director"})"),
      Json::object(), {customer, witness, stray}, marks, "2026-03-05");
  EXPECT_EQ(doc.pdf_title, "Customer One - INV-2026-0012-AGR-S - signed");
  EXPECT_NE(doc.closing_note->find("Executed agreement."), std::string::npos);
  EXPECT_EQ(doc.stamp, std::optional<std::string>("stamp"));
  ASSERT_EQ(doc.signers.size(), 4u);
  const auto& supplier = doc.signers[0];
  EXPECT_EQ(supplier.role, "For the supplier - Ibrahim, Director");
  ASSERT_TRUE(supplier.signature.has_value());
  EXPECT_EQ(supplier.signature->name, "Ibrahim");
  // The supplier has no signing time of its own and takes the latest of the signatures: 04:00 UTC
  // on 6 March is 9:00 AM in the Maldives. The stray signature is last in the list but dated 4
  // March, so the time decides and not the position.
  EXPECT_EQ(supplier.signature->signed_at, "6 March 2026, 9:00 AM");
  EXPECT_EQ(supplier.signature->audit, std::vector<std::string>{"Countersigned for the supplier"});
  EXPECT_EQ(supplier.picture, std::optional<std::string>("supplier-signature"));
  EXPECT_TRUE(supplier.with_stamp);
  ASSERT_TRUE(doc.signers[1].signature.has_value());
  EXPECT_EQ(doc.signers[1].signature->signed_at, "5 March 2026, 3:07 PM");
  EXPECT_EQ(doc.signers[1].signature->audit[0], "Online \u00b7 IP 10.0.0.7");
  EXPECT_EQ(doc.signers[1].picture, std::optional<std::string>("sig"));
  // Index 101 is the second witness, so the first witness's block stays empty even though a
  // witness has signed.
  EXPECT_FALSE(doc.signers[2].signature.has_value());
  ASSERT_TRUE(doc.signers[3].signature.has_value());
  EXPECT_EQ(doc.signers[3].signature->name, "Witness Two");
  // The supplier, the customer and the stray signer have photos. The witness has none and is left
  // out.
  ASSERT_EQ(doc.identities.size(), 3u);
  EXPECT_EQ(doc.identities[0].role, "Supplier, Director");
  EXPECT_EQ(doc.identities[0].front, std::optional<std::string>("supplier-front"));
  EXPECT_EQ(doc.identities[1].role, "Customer 1");
  EXPECT_EQ(doc.identities[1].name, "Customer One");
  // The number in the role is the index plus one, so the stray -1 becomes "Customer 0".
  EXPECT_EQ(doc.identities[2].role, "Customer 0");
}

TEST(SupplyAgreement, WithoutSupplierPictureOrIdentityPhotos) {
  SupplierMarks marks;
  marks.stamp = "stamp";
  marks.id_front = "supplier-front";
  SignedParty witness = signature_of(101, "Witness Two", "2026-03-06T04:00:00Z");
  witness.id_front = "w-front";
  auto doc = supply_agreement_paper(supply_business(), supply_document(R"({"stampIncluded":false})"), Json::object(),
                                    {signature_of(5, "Other", "2026-03-05T10:00:00Z"), witness}, marks, "");
  // Others have signed, but without a signature picture among the marks the supplier's block gets
  // no countersignature.
  EXPECT_FALSE(doc.signers[0].signature.has_value());
  EXPECT_FALSE(doc.signers[0].with_stamp);
  // The stamp stays on the paper itself although the supplier's block doesn't use it.
  EXPECT_EQ(doc.stamp, std::optional<std::string>("stamp"));
  // Index 5 is beyond the only customer, so that signature fills no block.
  EXPECT_FALSE(doc.signers[1].signature.has_value());
  ASSERT_EQ(doc.identities.size(), 2u);
  EXPECT_EQ(doc.identities[0].role, "Supplier, Owner");
  // Witness indexes start at 100, which makes 101 the second witness.
  EXPECT_EQ(doc.identities[1].role, "Witness 2");
  // Signatures without identity photos: no Schedule B even with the supplier's own.
  doc = supply_agreement_paper(supply_business(), supply_document(), Json::object(),
                               {signature_of(0, "Customer One", "2026-03-05T10:00:00Z")}, marks, "");
  EXPECT_TRUE(doc.identities.empty());
  // No items: the one placeholder row.
  Json document = supply_document();
  document["items"] = Json::array();
  doc = supply_agreement_paper(supply_business(), document, Json::object(), {}, {}, "");
  ASSERT_EQ(doc.schedules[0].rows.size(), 1u);
  // The text sits in the second cell, where a product's name would be.
  EXPECT_EQ(doc.schedules[0].rows[0][1], TableCell(std::string("Nothing has been scheduled yet.")));
}

TEST(SupplyAgreement, EntriesOfTheTerms) {
  // Entries that aren't objects are dropped. When none remain, one blank customer takes their
  // place, so the agreement keeps a second party.
  EXPECT_EQ(supply_customer_entries(Json::parse(R"({"customers":[1,"x"]})")),
            (std::vector<Json>{Json::parse(R"({"name":"","idNumber":"","address":"","phone":""})")}));
  // Two is a minimum and not a limit: three witnesses stay three, while a single one is followed
  // by an empty object.
  EXPECT_EQ(supply_witnesses(Json::parse(R"({"witnesses":[{"name":"A"},{"name":"B"},{"name":"C"}]})")).size(), 3u);
  EXPECT_EQ(supply_witnesses(Json::parse(R"({"witnesses":[{"name":"A"}]})")),
            (std::vector<Json>{Json::parse(R"({"name":"A"})"), Json::object()}));
}

}  // namespace
}  // namespace pos::print::supply_agreement_tests
