// The supply agreement's text rules, terms, clauses, audit lines and file name.
#include "print/supply/supply_terms.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "print/supply/signing_audit.hpp"
#include "print/supply/supply_clauses.hpp"
#include "print/supply/supply_parties.hpp"
#include "print/supply/supply_text.hpp"

namespace pos::print::supply_terms_tests {
namespace {

// Tags go before entities are decoded, so "&lt;b&gt;" survives as the visible text "<b>" and isn't
// taken for a tag. The ampersand is decoded ahead of the angle brackets, which is why "x&amp;lt;y"
// goes through two steps to "x<y". A tag that is never closed takes the rest of the text with it,
// while a lone ">" stays. A line break tag leaves a space so that words don't run together,
// non-breaking spaces count as blanks, and runs of blanks shrink to one.
TEST(SupplyText, PlainText) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (const auto& c : std::vector<Case>{{"<p>Solar</p>&nbsp;panels", "Solar panels"},
                                         {"<p> </p>\n<br/>\t ", ""},
                                         {"A &lt;b&gt; B", "A <b> B"},
                                         {"kept <b unclosed", "kept"},
                                         {"a > b", "a > b"},
                                         {"**bold** text", "bold text"},
                                         {"Tom&amp;Jerry", "Tom&Jerry"},
                                         {"x&amp;lt;y", "x<y"},
                                         {"one<br>two", "one two"},
                                         {"  many   \n spaces\u00a0here ", "many spaces here"}})
    EXPECT_EQ(html_to_plain_text(c.in), c.want) << c.in;
}

// The count is rounded first, and words are used up to twenty: 20.4 becomes 20 and is written out,
// 20.5 becomes 21 and is digits alone. Negative counts and NaN read as zero. A value too large for
// a 64-bit unsigned integer stops at its maximum, 2^64 - 1, as 1e30 shows.
TEST(SupplyText, CountInWords) {
  struct Case {
    double count;
    const char* want;
  };
  for (const auto& c : std::vector<Case>{{0, "Zero (0)"},
                                         {1, "One (1)"},
                                         {2.5, "Three (3)"},
                                         {20.4, "Twenty (20)"},
                                         {20.5, "21"},
                                         {-3, "Zero (0)"},
                                         {1500, "1500"},
                                         {std::nan(""), "Zero (0)"},
                                         {1e30, "18446744073709551615"}})
    EXPECT_EQ(count_in_words(c.count), c.want) << c.count;
}

// Older terms hold a single customer in keys such as customerName. These move into the first entry
// of "customers" and lose their prefix, and a value that isn't a text, like 5, becomes "". If a
// "customers" list is already there, even an empty one, it wins and nothing is moved. Terms with
// neither form come back unchanged, with no list added.
TEST(SupplyParties, LegacyCustomerKeys) {
  struct Case {
    const char* edits;
    const char* want;
  };
  for (const auto& c :
       std::vector<Case>{{R"({"customerName":"Ali","customerPhone":"777","quantity":2})",
                          R"({"customers":[{"name":"Ali","phone":"777"}],"quantity":2})"},
                         {R"({"customerIdNumber":5})", R"({"customers":[{"idNumber":""}]})"},
                         {R"({"customers":[],"customerName":"Ali"})", R"({"customers":[],"customerName":"Ali"})"},
                         {R"({"quantity":2})", R"({"quantity":2})"}})
    EXPECT_EQ(supply_customers(Json::parse(c.edits)), Json::parse(c.want)) << c.edits;
}

// The edited list sets the length and each entry is laid over the default at the same position. A
// null leaves the default in place, so the first customer remains "Ali" while the phone changes to
// 999. An entry past the defaults starts from four blank fields. An empty list removes the default
// customer, and an entry that isn't an object counts as no edit.
TEST(SupplyParties, CustomersMergeByPosition) {
  const Json defaults = Json::parse(R"([{"name":"Ali","idNumber":"","address":"Male'","phone":"777"}])");
  struct Case {
    const char* edited;
    const char* want;
  };
  for (const auto& c : std::vector<Case>{
           {R"([{"idNumber":"A1"}])", R"([{"name":"Ali","idNumber":"A1","address":"Male'","phone":"777"}])"},
           {R"([{"name":null,"phone":"999"},{"name":"Second"}])",
            R"([{"name":"Ali","idNumber":"","address":"Male'","phone":"999"},
                {"name":"Second","idNumber":"","address":"","phone":""}])"},
           {R"([])", R"([])"},
           {R"([5])", R"([{"name":"Ali","idNumber":"","address":"Male'","phone":"777"}])"}})
    EXPECT_EQ(merge_supply_customers(defaults, Json::parse(c.edited)), Json::parse(c.want)) << c.edited;
  // A default that isn't an object adds nothing, not even the blank fields, so the edited entry
  // stands alone.
  EXPECT_EQ(merge_supply_customers(Json::parse(R"(["x"])"), Json::parse(R"([{"name":"N"}])")),
            Json::parse(R"([{"name":"N"}])"));
}

// The total arrives as text with blanks around it and is still read as the number 1250.5. The
// reference loses its tags before it is stored, so the agreement number built from it is plain
// text too.
TEST(SupplyTerms, DefaultsFollowTheInvoice) {
  const Json invoice = Json::parse(
      R"({"invoice_number":"<b>INV-1</b>","customer_name":"Ali","customer_phone":"777","total":" 1250.5 "})");
  const Json terms = default_supply_terms(invoice, "2026-03-05");
  EXPECT_EQ(terms["unitPrice"], 1250.5);
  EXPECT_EQ(terms["reference"], "INV-1");
  EXPECT_EQ(terms["customers"], Json::parse(R"([{"name":"Ali","idNumber":"","address":"","phone":"777"}])"));
  EXPECT_EQ(terms["date"], "2026-03-05");
  // The length pins the standard wording: a change to that text has to be made here as well.
  EXPECT_EQ(terms["exclusions"].get<std::string>().size(), 197u);
  EXPECT_EQ(terms["witnesses"].size(), 2u);
  // The number of terms is fixed, so a term added to or removed from the defaults shows up here.
  EXPECT_EQ(terms.size(), 32u);
  // A total that can't be read as a number gives a price of zero and no error.
  EXPECT_EQ(default_supply_terms(Json::parse(R"({"total":"abc"})"), "")["unitPrice"], 0.0);

  const Json view = read_supply_agreement_terms(invoice, Json::object(), "2026-03-05");
  // With nothing stored the values shown are exactly the defaults, and the edits are an empty
  // object, not null.
  EXPECT_EQ(view["values"], terms);
  EXPECT_EQ(view["edits"], Json::object());
  EXPECT_EQ(view["number"], "INV-1-AGR-S");
  EXPECT_EQ(view["goods"], "One (1) x Goods as scheduled");
  // No quantity is on the invoice, so one unit is counted and the gross and the total both equal
  // the price.
  EXPECT_EQ(view["totals"], Json::parse(R"({"count":1.0,"gross":1250.5,"discount":0.0,"total":1250.5})"));
}

// Stored edits are kept apart from the values they produce. The quantity stays the text "3" in the
// values, yet the totals read it as a number: 3 x 100 = 300. A null discount counts as no edit and
// leaves the default 0.
TEST(SupplyTerms, StoredEditsOverTheDefaults) {
  const Json invoice = Json::parse(R"({"total":100,"customer_name":"Ali",
      "supply_agreement":{"quantity":"3","discountAmount":null,"customerIdNumber":"A1","paymentTerms":"Deposit_Balance"}})");
  const Json view = read_supply_agreement_terms(invoice, Json::object(), "2026-03-05");
  EXPECT_EQ(view["values"]["quantity"], "3");
  EXPECT_EQ(view["values"]["discountAmount"], 0);
  EXPECT_EQ(view["values"]["customers"][0]["name"], "Ali");
  // The old-style ID number has become the first customer's and joins the name from the invoice,
  // which the edits never mentioned.
  EXPECT_EQ(view["values"]["customers"][0]["idNumber"], "A1");
  EXPECT_FALSE(view["values"].contains("customerIdNumber"));
  // The edits hold only what was changed: the invoice's name isn't copied into them, so a later
  // change of the invoice can still show through.
  EXPECT_EQ(view["edits"]["customers"], Json::parse(R"([{"idNumber":"A1"}])"));
  EXPECT_EQ(view["totals"]["count"], 3.0);
  EXPECT_EQ(view["totals"]["total"], 300.0);
}

// Once values are kept for signing, the agreement must read from them and not from the live
// invoice. The test changes the price, the customer, the items, the number and the product label
// after keeping them, and expects the earlier ones. Witnesses are the exception and follow the
// current terms, since one may be added later.
TEST(SupplyTerms, SigningValuesHoldTheInvoiceAsItWasShownForSigning) {
  const Json shown = Json::parse(R"({"id":"inv-3","invoice_number":"INV-0031","customer_name":"Aisha Ali","total":4100,
      "currency":"MVR","items":[{"productName":"Solar panel","quantity":4}],
      "supply_agreement":{"productLabel":"Solar PV kit","witnesses":[{"name":"Ali"}]}})");
  const Json goods = Json{{"p1", "400 W panel"}};
  // Without the kept values there is nothing to return, and the caller has to tell this case
  // apart.
  EXPECT_FALSE(signed_supply(shown).has_value()) << "nothing kept yet";

  // Kept with the terms; then the invoice changes and a witness is added.
  Json later = shown;
  // The kept values live inside the terms, so they are stored and passed along with the invoice.
  // They are taken from the invoice as shown, before the changes below.
  later["supply_agreement"][std::string(kSigningValuesKey)] = supply_signing_values(shown, goods);
  later["total"] = 6900;
  later["customer_name"] = "Somebody Else";
  later["items"].push_back(Json{{"productName", "Battery"}});
  later.erase("invoice_number");
  later["supply_agreement"]["productLabel"] = "Changed after";
  // The list replaces the old one and adds "Late", which the result must contain although it
  // wasn't there at the time of keeping.
  later["supply_agreement"]["witnesses"] = Json::array({Json{{"name", "Ali"}}, Json{{"name", "Late"}}});

  const auto kept = signed_supply(later);
  ASSERT_TRUE(kept.has_value());
  // The goods given when the values were kept come back with them, so the schedule needn't look
  // them up again.
  EXPECT_EQ(kept->goods, goods);
  const Json terms = merged_supply_terms(kept->invoice, "2026-03-05");
  EXPECT_EQ(terms["unitPrice"], 4100);
  EXPECT_EQ(terms["reference"], "INV-0031");
  EXPECT_EQ(terms["customers"][0]["name"], "Aisha Ali");
  EXPECT_EQ(terms["productLabel"], "Solar PV kit");
  // Neither the invoice nor its terms hold a date, so the one passed in is used.
  EXPECT_EQ(terms["date"], "2026-03-05");
  EXPECT_EQ(terms["witnesses"], later["supply_agreement"]["witnesses"]) << "witnesses as they are now";
  EXPECT_FALSE(terms.contains(kSigningValuesKey)) << "the kept values are no term";
  EXPECT_EQ(kept->invoice["items"], shown["items"]);
  // Read again, the signed invoice reads the same.
  const auto again = signed_supply(kept->invoice);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->invoice, kept->invoice);
  // The view's edits never show the kept values.
  EXPECT_FALSE(read_supply_agreement_terms(later, goods, "2026-03-05")["edits"].contains(kSigningValuesKey));
}

// The count is rounded and raised to at least one: 2.5 gives 3, 2.49 gives 2, and both 0 and -4
// give 1. The discount is held between zero and the gross, so -50 becomes 0 and 150 on a price of
// 100 becomes 100, leaving nothing to pay. With a negative gross there is no room for a discount:
// it is 0, and the total stays at -100.
TEST(SupplyTerms, Amounts) {
  struct Case {
    const char* terms;
    long long count;
    double gross, discount, total;
  };
  for (const auto& c :
       std::vector<Case>{{R"({"quantity":2.5,"unitPrice":10})", 3, 30, 0, 30},
                         {R"({"quantity":2.49,"unitPrice":10})", 2, 20, 0, 20},
                         {R"({"quantity":0,"unitPrice":10})", 1, 10, 0, 10},
                         {R"({"quantity":-4,"unitPrice":10})", 1, 10, 0, 10},
                         {R"({"quantity":1,"unitPrice":100,"discountAmount":-50})", 1, 100, 0, 100},
                         {R"({"quantity":1,"unitPrice":100,"discountAmount":150})", 1, 100, 100, 0},
                         {R"({"quantity":1,"unitPrice":-100,"discountAmount":30})", 1, -100, 0, -100}}) {
    const SupplyAmounts a = supply_amounts(Json::parse(c.terms));
    EXPECT_EQ(a.count, c.count) << c.terms;
    EXPECT_DOUBLE_EQ(a.gross, c.gross) << c.terms;
    EXPECT_DOUBLE_EQ(a.discount, c.discount) << c.terms;
    EXPECT_DOUBLE_EQ(a.total, c.total) << c.terms;
  }
  // The deposit percentage isn't held to 100: 150% of 100 is 150, and the balance of 100 - 150 is
  // -50. The missing quantity counts as one.
  const SupplyAmounts over = supply_amounts(Json::parse(R"({"unitPrice":100,"depositPercent":150})"));
  EXPECT_DOUBLE_EQ(over.deposit, 150);
  EXPECT_DOUBLE_EQ(over.balance, -50);
}

TEST(SupplyTerms, ReferenceLabelAndFlags) {
  // The suffix is added after tags are removed. A reference of blanks counts as none and gives the
  // fixed title without a suffix.
  EXPECT_EQ(supply_reference(Json::parse(R"({"reference":"<b>Q-7</b>"})")), "Q-7-AGR-S");
  EXPECT_EQ(supply_reference(Json::parse(R"({"reference":"  "})")), "SUPPLY AGREEMENT");
  EXPECT_EQ(supply_goods_label(1, "Solar PV kit"), "One (1) x Solar PV kit");
  // Above twenty the number stands alone, without words or brackets, as in count_in_words.
  EXPECT_EQ(supply_goods_label(24, "Solar PV kit"), "24 x Solar PV kit");
  EXPECT_EQ(supply_goods_label(2, "  "), "Two (2) x Goods as scheduled");
  // Only the JSON value true and the exact text "true" switch a flag on. The case matters, and 1
  // or "yes" are no substitute, so a term typed by hand in another form counts as off.
  for (const char* value : {R"(1)", R"("yes")", R"("TRUE")", R"(null)", R"(false)"})
    EXPECT_FALSE(supply_flag(Json{{"f", Json::parse(value)}}, "f")) << value;
  EXPECT_TRUE(supply_flag(Json{{"f", true}}, "f"));
  EXPECT_TRUE(supply_flag(Json{{"f", "true"}}, "f"));
}

// Sections are flattened in order, so a clause can be found by its number without knowing its
// section, and first and last can be checked directly.
std::vector<std::string> all_clauses(const std::vector<AgreementSection>& sections) {
  std::vector<std::string> out;
  for (const auto& s : sections) out.insert(out.end(), s.clauses.begin(), s.clauses.end());
  return out;
}

// The space after the number keeps "1.1" from matching a clause such as "1.10". The result refers
// into the given list, which must outlive it; a temporary list is good only within the same
// expression. A missing number marks the test as failed and returns an empty text, held in a
// static so the reference stays valid and the other checks go on.
const std::string& clause_starting(const std::vector<std::string>& clauses, const std::string& number) {
  for (const auto& c : clauses)
    if (c.rfind(number + " ", 0) == 0) return c;
  static const std::string none;
  ADD_FAILURE() << "no clause " << number;
  return none;
}

bool contains_text(const std::string& text, std::string_view piece) { return text.find(piece) != std::string::npos; }

// Options change the wording of a clause and don't add or drop one, so the numbers that clauses
// use to refer to each other stay right. The bare defaults and a set with many options switched
// must both give 13 sections and 31 clauses.
TEST(SupplyClauses, AlwaysThirteenSectionsOfThirtyOneClauses) {
  for (const char* edits : {R"({})", R"({"installationIncluded":true,"importedToOrder":false,"gstApplicable":true,
                                      "paymentTerms":"deposit_balance","discountAmount":5,
                                      "warranties":[{"item":"x","years":1}]})"}) {
    const Json terms =
        merge_supply_terms(default_supply_terms(Json{{"total", 12500}}, "2026-03-05"), Json::parse(edits));
    const auto sections = supply_agreement_clauses(terms, "MVR");
    ASSERT_EQ(sections.size(), 13u);
    EXPECT_EQ(sections[0].title, "1. Scope of supply");
    EXPECT_EQ(sections[6].title, "7. The Customer's responsibilities");
    EXPECT_EQ(sections[12].title, "13. Governing law");
    const auto clauses = all_clauses(sections);
    ASSERT_EQ(clauses.size(), 31u);
    // The first and last numbers, with the count, show that numbering starts at 1.1 and ends at
    // 13.1.
    EXPECT_EQ(clauses.front().rfind("1.1 ", 0), 0u);
    EXPECT_EQ(clauses.back().rfind("13.1 ", 0), 0u);
  }
}

TEST(SupplyClauses, DefaultInvoiceVariants) {
  const Json terms = default_supply_terms(Json{{"total", 12500}}, "2026-03-05");
  const auto c = all_clauses(supply_agreement_clauses(terms, "MVR"));
  EXPECT_EQ(clause_starting(c, "1.1"),
            "1.1 The Supplier shall supply, and the Customer shall purchase, One (1) x Goods as scheduled (the "
            "\"Products\"), specified in Schedule A (Goods Supplied).");
  // The exclusions come from the shared constant and the clause adds its own full stop after them.
  EXPECT_EQ(clause_starting(c, "1.2"),
            "1.2 Supply only - what is not included: This Agreement is for the supply of goods only. Unless stated in "
            "Schedule A (Goods Supplied), the Total Price does not include: " +
                std::string(kDefaultSupplyExclusions) + ".");
  // With one unit and no discount the price and the total are the same amount, and the sentence
  // about a discount is absent.
  EXPECT_EQ(clause_starting(c, "2.1"),
            "2.1 The price of one (1) unit is MVR 12,500.00. The Total Price payable under this Agreement is MVR "
            "12,500.00.");
  EXPECT_TRUE(contains_text(clause_starting(c, "2.2"), "inclusive"));
  EXPECT_TRUE(contains_text(clause_starting(c, "2.3"), "100% of the Total Price"));
  EXPECT_TRUE(contains_text(clause_starting(c, "3.1"), "to Male' City, Maldives within 45 to 70 days"));
  EXPECT_EQ(clause_starting(c, "3.2").rfind("3.2 Ordered to Requirement: ", 0), 0u);
  EXPECT_TRUE(contains_text(clause_starting(c, "4.3"), "international transit"));
  EXPECT_TRUE(contains_text(clause_starting(c, "5.1"), "within 7 days of delivery"));
  EXPECT_TRUE(contains_text(clause_starting(c, "5.1"), "within 30 days of delivery."));
  // The defaults list no warranties, so the clause gives no indicative periods.
  EXPECT_FALSE(contains_text(clause_starting(c, "6.2"), "indicatively"));
  EXPECT_TRUE(contains_text(clause_starting(c, "9.2"), "within 60 days after"));
  EXPECT_TRUE(contains_text(clause_starting(c, "11.2"), "more than 90 days"));
  EXPECT_TRUE(contains_text(clause_starting(c, "7.1"), "competent installer"));
  // No currency code: money without one.
  EXPECT_TRUE(contains_text(clause_starting(all_clauses(supply_agreement_clauses(terms, "")), "2.1"), "is 12,500.00."));
}

TEST(SupplyClauses, ConditionsChooseTheirWording) {
  // A case names its edits, the clause they affect and a piece of the wording expected there. The
  // rest of the clause isn't compared.
  struct Case {
    const char* edits;
    const char* clause;
    const char* piece;
  };
  // Payment by deposit needs the exact lower-case value; in capitals it falls back to full
  // payment. A tax rate given as "8%" isn't a number and reads as 0, as does "soon" for the days,
  // while 44.5 rounds to 45. Trailing dots of the exclusions go before the clause adds its own.
  // Only blanks bring the standard text back, whereas "..." leaves nothing. The discount's label
  // loses its tags and is put in lower case, accented letters included. Warranties are joined with
  // commas and a final "and", and an entry with no years or no item is skipped.
  const std::vector<Case> cases = {
      {R"({"unitPrice":10000,"paymentTerms":"deposit_balance","depositPercent":30})", "2.3",
       "a deposit of 30% of the Total Price (MVR 3,000.00) upon execution of this Agreement, and the balance of MVR "
       "7,000.00 before despatch."},
      {R"({"paymentTerms":"deposit_balance","depositPercent":12.5})", "2.3", "deposit of 12.5% of"},
      {R"({"paymentTerms":"DEPOSIT_BALANCE"})", "2.3", "100% of the Total Price"},
      {R"({"gstApplicable":true,"gstRate":8})", "2.2", "added at 8% or such other rate"},
      {R"({"gstApplicable":"true","gstRate":8})", "2.2", "added at 8% or such other rate"},
      {R"({"gstApplicable":true,"gstRate":"8%"})", "2.2", "added at 0% or"},
      {R"({"discountAmount":500,"discountLabel":"<b>Loyalty</b> Offer"})", "2.1",
       "making MVR 12,500.00 for this order. The Parties have agreed a loyalty offer of MVR 500.00, and the Total "
       "Price payable under this Agreement is MVR 12,000.00."},
      {R"({"discountAmount":500,"discountLabel":""})", "2.1", "agreed a discount of"},
      {R"({"discountAmount":500,"discountLabel":"Remise SPÉCIALE"})", "2.1", "agreed a remise spéciale of"},
      {R"({"exclusions":"site works..."})", "1.2", "does not include: site works."},
      {R"({"exclusions":"..."})", "1.2", "does not include: ."},
      {R"({"exclusions":"   "})", "1.2", "does not include: installation, commissioning"},
      {R"({"deliveryMinDays":44.5,"deliveryMaxDays":"soon"})", "3.1", "within 45 to 0 days"},
      {R"({"deliveryLocation":""})", "3.1", "deliver the Products to  within 45"},
      {R"({"installationIncluded":true})", "1.2", "1.2 Installation: "},
      {R"({"installationIncluded":true})", "7.1", "safe access"},
      {R"({"importedToOrder":false})", "3.2", "3.2 Availability: "},
      {R"({"importedToOrder":"no"})", "4.3", "in transit to the Delivery Location"},
      {R"({"warranties":[{"item":"inverter","years":2}]})", "6.2", "indicatively 2 years on the inverter, in each"},
      {R"({"warranties":[{"item":"inverter","years":2},{"item":"battery","years":2.5}]})", "6.2",
       "indicatively 2 years on the inverter and 2.5 years on the battery, in each"},
      {R"({"warranties":[{"item":"inverter","years":2},{"item":"battery","years":2.5},{"item":"panels","years":25}]})",
       "6.2", "indicatively 2 years on the inverter, 2.5 years on the battery and 25 years on the panels, in each"},
      {R"({"warranties":[{"item":"inverter","years":0},{"item":"","years":2}]})", "6.2",
       "6.2 Manufacturer Warranties: Manufacturer warranties for the Products pass to the Customer on delivery, for"},
  };
  for (const auto& c : cases) {
    // Each case starts from the same defaults, so it lists only what it changes. The total of
    // 12500 is the unit price unless a case sets another: less 500 it gives the 12,000.00 expected
    // above.
    const Json terms =
        merge_supply_terms(default_supply_terms(Json{{"total", 12500}}, "2026-03-05"), Json::parse(c.edits));
    const auto clauses = all_clauses(supply_agreement_clauses(terms, "MVR"));
    EXPECT_TRUE(contains_text(clause_starting(clauses, c.clause), c.piece)) << c.edits << "\n"
                                                                            << clause_starting(clauses, c.clause);
  }
}

// The audit lines must cope with whatever was stored when the person signed. There are three in
// every case, and a missing or unusable part gives a fixed phrase, not a shorter list.
TEST(SigningAudit, LinesFromTheStoredSignature) {
  struct Case {
    const char* device;
    const char* geo;
    std::optional<std::string> ip;
    std::vector<std::string> want;
  };
  // The device line joins platform and screen and uses either one alone; a platform made only of
  // tags is empty once cleaned. The location needs both coordinates as numbers, so a latitude
  // stored as text means "not shared". Coordinates print with five decimals: 4 becomes 4.00000.
  // The accuracy is optional, is rounded from 12.5 to 13, and is ignored when it is text. An IP
  // address of blanks counts as unknown.
  const std::vector<Case> cases = {
      {"null", "null", std::nullopt, {"Online \u00b7 IP unknown", "Device unknown", "Location not shared"}},
      {R"({"platform":"Win32","screen":"1920x1080"})",
       R"({"latitude":4.1755,"longitude":73.5093,"accuracy":12.5})",
       "10.0.0.7",
       {"Online \u00b7 IP 10.0.0.7", "Device Win32, 1920x1080", "Location 4.17550, 73.50930 (+/- 13 m)"}},
      {R"({"screen":"1920x1080"})",
       R"({"latitude":4.1755,"longitude":73.5093})",
       "  ",
       {"Online \u00b7 IP unknown", "Device 1920x1080", "Location 4.17550, 73.50930"}},
      {R"({"platform":"<i></i>"})",
       R"({"latitude":"4.1755","longitude":73.5093})",
       std::nullopt,
       {"Online \u00b7 IP unknown", "Device unknown", "Location not shared"}},
      {R"("Win32")",
       R"({"latitude":4,"longitude":73,"accuracy":"5"})",
       std::nullopt,
       {"Online \u00b7 IP unknown", "Device unknown", "Location 4.00000, 73.00000"}},
  };
  for (const auto& c : cases) {
    SignedParty party;
    party.device = Json::parse(c.device);
    party.geo = Json::parse(c.geo);
    party.ip = c.ip;
    party.signed_at = "2026-03-05T10:07:00Z";
    EXPECT_EQ(signing_audit_lines(std::nullopt, party).audit_lines, c.want) << c.device << " " << c.geo;
  }
  SignedParty party;
  party.signed_at = "2026-03-05T10:07:00Z";
  party.signature = "picture";
  // No name was stored, so the line says "Signed". The time is moved from UTC to the given zone:
  // 10:07 + 5 hours is 3:07 PM.
  const SignedBy nameless = signing_audit_lines("Indian/Maldives", party);
  EXPECT_EQ(nameless.name, "Signed");
  EXPECT_EQ(nameless.signed_at_text, "5 March 2026, 3:07 PM");
  EXPECT_EQ(nameless.signature, std::optional<std::string>("picture"));
  // With no zone, or one the system doesn't know, the time falls back to that of the Maldives, so
  // the result is the same as above.
  EXPECT_EQ(signing_audit_lines(std::nullopt, party).signed_at_text, "5 March 2026, 3:07 PM");
  EXPECT_EQ(signing_audit_lines("Not/AZone", party).signed_at_text, "5 March 2026, 3:07 PM");
  party.signed_at = " yesterday ";
  party.party_name = "<b>Aminath</b>";
  const SignedBy odd = signing_audit_lines(std::nullopt, party);
  // A time that can't be read is shown as it was stored, only trimmed, so the record isn't lost.
  EXPECT_EQ(odd.signed_at_text, "yesterday");
  EXPECT_EQ(odd.name, "Aminath");
}

TEST(SupplyFileName, PartsCleanedAndJoined) {
  struct Case {
    const char* terms;
    bool signed_copy;
    const char* want;
  };
  for (const auto& c :
       std::vector<Case>{{R"({"customers":[{"name":"Customer One"}],"reference":"INV/2026/0012"})", false,
                          "Customer One - INV-2026-0012-AGR-S.pdf"},
                         {R"({"customers":[{"name":"Customer One"}],"reference":"INV/2026/0012"})", true,
                          "Customer One - INV-2026-0012-AGR-S - signed.pdf"},
                         {R"({})", false, "SUPPLY AGREEMENT.pdf"},
                         {R"({"customers":[{"name":"  <b></b> "}]})", false, "SUPPLY AGREEMENT.pdf"},
                         {R"({"customers":[{"name":"a:b"}]})", false, "a-b - SUPPLY AGREEMENT.pdf"},
                         {R"({"customers":[{"name":"???"}]})", false, "--- - SUPPLY AGREEMENT.pdf"},
                         {R"({"customers":[{"name":"  Buyer /  "}]})", false, "Buyer - - SUPPLY AGREEMENT.pdf"},
                         {R"({"customers":["x",{"phone":"1"},{"name":"Later"}]})", false, "SUPPLY AGREEMENT.pdf"},
                         {R"({"customers":[{"name":"Ahmed"}]})", true, "Ahmed - SUPPLY AGREEMENT - signed.pdf"}})
    EXPECT_EQ(supply_file_name(Json::parse(c.terms), c.signed_copy), c.want) << c.terms;
  // The blank part disappears, so the result is shorter than the input. Letters outside ASCII are
  // kept, and only the angle brackets around "x" are replaced.
  EXPECT_EQ(replace_unsafe_file_chars({"a|b", " ", "\u0780\u07a6 <x>"}),
            (std::vector<std::string>{"a-b", "\u0780\u07a6 -x-"}));
}

}  // namespace
}  // namespace pos::print::supply_terms_tests
