/*
 * Writes the legal text of a supply agreement as numbered clauses and groups them into headed
 * sections. Flags and figures from the terms choose between wordings, but every choice yields
 * exactly one clause, so the numbering is the same in every agreement. That matters because
 * clauses cite each other by number in fixed text. The clauses are first collected in a flat list
 * in reading order, and the final loop opens a section whenever the number before the dot changes.
 */
#include "print/supply/supply_clauses.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/util/text.hpp"
#include "print/papers/agreement_lines.hpp"
#include "print/print_services.hpp"
#include "print/print_text.hpp"
#include "print/supply/supply_terms.hpp"
#include "print/supply/supply_text.hpp"

namespace pos::print {

namespace {

// The clauses cite the schedule by this name, while the paper sets the schedule's own title
// separately; keep both recognisable as Schedule A.
constexpr std::string_view kScheduleName = "Schedule A (Goods Supplied)";

// Indexed by section number minus one, so the order must match the clause numbers and a new
// section needs an entry here as well as a wider range check in the grouping loop.
constexpr std::string_view kSupplySectionHeadings[] = {"Scope of supply",
                                                       "Price and payment",
                                                       "Delivery",
                                                       "Title, risk and insurance",
                                                       "Inspection and acceptance",
                                                       "Warranties",
                                                       "The Customer's responsibilities",
                                                       "Substitution",
                                                       "Cancellation and refund",
                                                       "Liability",
                                                       "Force majeure",
                                                       "General",
                                                       "Governing law"};

// Gives a number of days as whole digits, ready to be placed in the middle of a sentence.
std::string supply_days(const Json& terms, std::string_view key) {
  return std::to_string(round_whole(json_str_field(terms, key)));
}

// Gives the list for clause 1.2, with the standard one standing in for blank text. Trailing full
// stops are removed because the clause adds its own: "cabling, civil works." would otherwise end
// in two.
std::string supply_exclusions(const Json& terms) {
  std::string text(trim_ws(json_str(terms, "exclusions").value_or("")));
  if (text.empty()) text = std::string(kDefaultSupplyExclusions);
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// Joins the warranties as running text: one row stands alone, two become "A and B", three become
// "A, B and C". An empty result makes clause 6.2 use its general wording.
std::string supply_warranty_list(const Json& terms) {
  const Json none;
  // The contains test is required because operator[] on a const object has no defined result for a
  // missing key; the null value stands in for it.
  const auto rows = warranty_rows(terms.is_object() && terms.contains("warranties") ? terms["warranties"] : none);
  if (rows.empty()) return {};
  if (rows.size() == 1) return rows[0];
  std::string out;
  // Stops one short of the end, since the last row is attached with "and" below.
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) out += (i > 0 ? ", " : "") + rows[i];
  return out + " and " + rows.back();
}

}  // namespace

std::vector<AgreementSection> supply_agreement_clauses(const Json& terms, std::string_view currency) {
  const SupplyAmounts a = supply_amounts(terms);
  const auto money = [&](double amount) { return format_money(amount, currency); };
  const bool installation = supply_flag(terms, "installationIncluded");
  const bool imported = supply_flag(terms, "importedToOrder");
  const bool gst = supply_flag(terms, "gstApplicable");
  // A missing value compares unequal, so full payment in advance is the default.
  const bool deposit = json_str(terms, "paymentTerms") == "deposit_balance";
  const bool discount = a.discount > 0;
  const std::string warranties = supply_warranty_list(terms);
  const std::string goods =
      supply_goods_label(static_cast<double>(a.count), json_str(terms, "productLabel").value_or(""));
  // Lowercased because it is placed inside a sentence: "Launch Discount" reads "a launch discount
  // of" in clause 2.1. A blank label falls back to the plain word.
  std::string discount_name = unicode_lower(html_to_plain_text(json_str(terms, "discountLabel").value_or("")));
  if (discount_name.empty()) discount_name = "discount";
  const std::string location = html_to_plain_text(json_str(terms, "deliveryLocation").value_or(""));
  const std::string sched(kScheduleName);

  std::vector<std::string> c;
  // One slot for each of the 31 clauses pushed below; the number only saves reallocation and sets
  // no limit.
  c.reserve(31);
  c.push_back("1.1 The Supplier shall supply, and the Customer shall purchase, " + goods +
              " (the \"Products\"), specified in " + sched + ".");
  // Both wordings carry the number 1.2, and the exclusions appear only in the supply-only one. The
  // same flag picks the installer wording in 7.1, so the two clauses agree on who installs.
  c.push_back(installation
                  ? std::string("1.2 Installation: Installation and commissioning of the Products at the Customer's "
                                "site are included in the Total Price. The Customer shall provide safe access to the "
                                "site and whatever is reasonably needed to commission the Products there.")
                  : "1.2 Supply only - what is not included: This Agreement is for the supply of goods only. Unless "
                    "stated in " +
                        sched + ", the Total Price does not include: " + supply_exclusions(terms) + ".");

  // With a discount the clause shows the path from unit price through gross and discount to the
  // total; without one only the unit price and total are stated.
  c.push_back(discount
                  ? "2.1 The price of one (1) unit is " + money(a.unit_price) + ", making " + money(a.gross) +
                        " for this order. The Parties have agreed a " + discount_name + " of " + money(a.discount) +
                        ", and the Total Price payable under this Agreement is " + money(a.total) + "."
                  : "2.1 The price of one (1) unit is " + money(a.unit_price) +
                        ". The Total Price payable under this Agreement is " + money(a.total) + ".");
  // The flag reverses the meaning of the prices: with it, tax is added on top at the stated rate;
  // without it, the prices already include tax. Clause 2.4 points here as an exception to the firm
  // price.
  c.push_back(gst ? "2.2 Taxes: The prices stated are exclusive of Goods and Services Tax, which shall be added at " +
                        plain_decimal(json_str_field(terms, "gstRate")) +
                        "% or such other rate as is in force on the date of invoice."
                  : std::string("2.2 Taxes: The prices stated are inclusive of all taxes and duties applicable on the "
                                "date of this Agreement. Any tax, duty or levy on the Products introduced or increased "
                                "after that date shall be borne by the Customer."));
  // Deposit and balance come from the same amounts as the total in 2.1. Clause 3.1 counts delivery
  // from the payment named here, so this number must stay 2.3.
  c.push_back(deposit ? "2.3 Payment Schedule: The Customer shall pay a deposit of " +
                            plain_decimal(json_str_field(terms, "depositPercent")) + "% of the Total Price (" +
                            money(a.deposit) + ") upon execution of this Agreement, and the balance of " +
                            money(a.balance) +
                            " before despatch. The Supplier is not obliged to order the Products until the deposit is "
                            "received in cleared funds, nor to despatch them until the balance is received."
                      : std::string("2.3 Payment Schedule: The Customer shall pay 100% of the Total Price upon "
                                    "execution of this Agreement and before despatch. The Supplier is not obliged to "
                                    "order or despatch the Products until the Total Price is received in cleared "
                                    "funds."));
  c.push_back(
      "2.4 Firm Price: The Total Price is firm and is not subject to variation after this Agreement is "
      "executed, save where the Customer requests a change to " +
      sched + ", or as provided in clause 2.2.");

  // The period runs from payment, not from signing. Its end is also the starting point for the
  // long-stop date in 9.2.
  c.push_back("3.1 Delivery Period: The Supplier shall deliver the Products to " + location + " within " +
              supply_days(terms, "deliveryMinDays") + " to " + supply_days(terms, "deliveryMaxDays") +
              " days of the date on which this Agreement makes despatch conditional (being receipt of the payment "
              "specified in clause 2.3).");
  // The same flag picks the wording here and in 4.3, so goods ordered from abroad get both the
  // shipping estimate and the international transit insurance.
  c.push_back(imported ? std::string("3.2 Ordered to Requirement: The Customer acknowledges that the Products are "
                                     "ordered in for this sale and shipped internationally, and that the period in "
                                     "clause 3.1 is a good-faith estimate based on the shipping schedules available at "
                                     "the date of this Agreement.")
                       : std::string("3.2 Availability: The period in clause 3.1 is a good-faith estimate based on the "
                                     "stock and transport available at the date of this Agreement."));
  // Refers to section 5 as a whole, so the inspection periods run separately for each instalment.
  c.push_back(
      "3.3 Instalments: The Supplier may deliver the Products in instalments, each of which is treated as a "
      "separate delivery for the purposes of clause 5.");
  c.push_back(
      "3.4 Notification of Delay: The Supplier shall inform the Customer promptly of any delay in despatch or "
      "transit, its nature and a revised estimated delivery date.");
  c.push_back(
      "3.5 Failure to Take Delivery: If the Customer cannot take delivery of the Products when tendered, the "
      "Supplier may, on seven (7) days' written notice, store the Products at the Customer's risk and "
      "reasonable cost.");

  // Risk passes at the delivery location given in 3.1, while title waits for full payment in 4.2,
  // so the two can pass at different times.
  c.push_back("4.1 Risk: Risk in the Products passes to the Customer on delivery at " + location +
              ". Onward transport from that point is the Customer's responsibility and cost.");
  c.push_back(
      "4.2 Title: Title to the Products passes to the Customer upon receipt by the Supplier of the Total Price "
      "in cleared funds.");
  c.push_back(imported ? std::string("4.3 Insurance: The Products are insured for their full value while in "
                                     "international transit, with the Customer designated as the ultimate beneficiary "
                                     "of that policy for loss of or damage to the Products in transit.")
                       : std::string("4.3 Insurance: The Products are insured for their full value while in transit to "
                                     "the Delivery Location, with the Customer designated as the ultimate beneficiary "
                                     "of that policy for loss or damage in transit."));

  // Two separate periods, both counted from delivery: one for what an inspection shows and one for
  // hidden defects. Clause 5.2 treats goods as accepted when they run out.
  c.push_back(
      "5.1 Inspection: The Customer shall inspect the Products on delivery and notify the Supplier in writing "
      "of any shortage, visible damage or non-conformity within " +
      supply_days(terms, "inspectionDays") +
      " days of delivery, and of any defect not reasonably discoverable on inspection within " +
      supply_days(terms, "latentDefectDays") + " days of delivery.");
  c.push_back(
      "5.2 Acceptance: Products not rejected within the periods in clause 5.1 are deemed accepted. This does "
      "not affect the manufacturer warranties in clause 6.");

  c.push_back("6.1 Condition: The Supplier warrants that the Products are brand new, genuine, and conform to " + sched +
              ".");
  // Added to both forms of 6.2, so the manufacturer remains the one giving the warranty whether or
  // not periods are listed.
  constexpr std::string_view kWarrantyClose =
      " The warranty is the manufacturer's, and the Supplier shall give the Customer reasonable assistance in making "
      "a claim under it.";
  // Listed warranties are described as indicative, leaving the manufacturer's own terms in
  // control.
  c.push_back((warranties.empty()
                   ? std::string("6.2 Manufacturer Warranties: Manufacturer warranties for the Products pass to the "
                                 "Customer on delivery, for the periods and on the terms stated by the manufacturer.")
                   : "6.2 Manufacturer Warranties: Manufacturer warranties for the Products pass to the Customer on "
                     "delivery - indicatively " +
                         warranties + ", in each case as stated by the manufacturer.") +
              std::string(kWarrantyClose));
  c.push_back(
      "6.3 Conditions of Warranty: A warranty claim requires that the Products were installed, used and "
      "maintained according to the manufacturer's instructions, and were not modified, misused or damaged "
      "after delivery.");

  // The explicit std::string at the front is needed because two string literals cannot be joined
  // with +.
  c.push_back(std::string("7.1 Customer's Responsibilities: The Customer is responsible for the readiness and "
                          "suitability of the site where the Products are to be installed or used; for every approval, "
                          "permit and consent required to install, connect or use them; ") +
              (installation ? "for safe access to the site for the Supplier's installers; "
                            : "for appointing a competent installer; ") +
              "and for the site being ready to receive delivery.");

  // The closing note on the paper and clause 9.1 both cite this as 8.1.
  c.push_back("8.1 Substitution: Where an item specified in " + sched +
              " becomes unavailable, the Supplier may substitute an item of equivalent or superior specification and "
              "of equal or greater value, on prior written notice to the Customer. If the Customer reasonably objects "
              "within three (3) business days of that notice, either Party may terminate this Agreement as to that "
              "item, and the Supplier shall refund any sum paid for it.");

  // Lists every other clause that lets the customer end the agreement; a new right to terminate
  // must be added here too.
  c.push_back(
      "9.1 Cancellation by the Customer: Once the Supplier has placed the corresponding order with its own "
      "supplier, the Customer may not cancel this Agreement except under clauses 8.1, 9.2 and 11.2.");
  // Counted from the end of the delivery period, not from payment: with a maximum of 45 days and a
  // long stop of 30, the right arises after day 75.
  c.push_back("9.2 Long-Stop Date: If the Products have not been delivered within " +
              supply_days(terms, "longStopDays") +
              " days after the end of the delivery period stated in clause 3.1, the Customer may terminate this "
              "Agreement by written notice, and the Supplier shall refund all sums paid, without interest, within "
              "thirty (30) days of that notice. This is the Customer's sole and exclusive remedy for late delivery.");
  c.push_back(
      "9.3 Refunds: Refunds are paid to the account from which payment was received, unless the Parties agree "
      "otherwise in writing.");

  c.push_back(
      "10.1 Limitation of Liability: The Supplier's liability for defective Products is limited to their repair "
      "or replacement under the manufacturer warranty. The Supplier is not liable for indirect, incidental or "
      "consequential loss, including loss of revenue, profit or savings, arising from the installation, "
      "operation or use of the Products. The Supplier's aggregate liability is capped at the Total Price. "
      "Nothing in this Agreement excludes liability for death or personal injury caused by negligence, or "
      "for fraud.");

  c.push_back(
      "11.1 Force Majeure: Neither Party is liable for failure or delay caused by events beyond its reasonable "
      "control, including logistics disruption, customs clearance holds, port congestion, extreme weather, "
      "transit facility failures and acts of government. The affected Party shall notify the other promptly "
      "and use reasonable endeavours to mitigate the effect.");
  // This right is open to either party and covers only goods not delivered; 9.1 names it among the
  // customer's ways out.
  c.push_back("11.2 Prolonged Force Majeure: If such an event continues for more than " +
              supply_days(terms, "forceMajeureDays") +
              " days, either Party may terminate this Agreement by written notice, and the Supplier shall refund all "
              "sums paid in respect of Products not delivered.");

  c.push_back(
      "12.1 Notices: Notices under this Agreement shall be in writing and delivered by hand, courier or email "
      "to the addresses at the head of this Agreement.");
  c.push_back("12.2 Entire Agreement and Variation: This Agreement, together with " + sched +
              ", is the entire agreement between the Parties on its subject matter and supersedes all prior "
              "discussions and quotations. It may be varied only in writing signed by both Parties.");
  // Allows electronic signature and separate counterparts, which suits a paper whose parties sign
  // one at a time.
  c.push_back(
      "12.3 Severability, Assignment and Counterparts: An invalid provision leaves the rest of this Agreement "
      "in force. Neither Party may assign this Agreement without the other's written consent, which shall not "
      "be unreasonably withheld. This Agreement may be executed in counterparts and by electronic signature, "
      "each counterpart having full effect.");

  c.push_back(
      "13.1 Governing Law: This Agreement is governed by the laws of the Republic of Maldives. The Parties "
      "shall first seek to resolve any dispute amicably, failing which it shall be referred to the competent "
      "courts of the Republic of Maldives.");

  std::vector<AgreementSection> sections;
  std::string open_key;
  // Compares each clause only with the section opened last, so clauses must be pushed in section
  // order; a 2.x clause placed after section 3 would open a second section 2.
  for (auto& clause : c) {
    // Takes the text before the first dot, so "10.1 Limitation" gives "10". It is a copy and stays
    // valid when the clause is moved below.
    const std::string key = clause.substr(0, clause.find('.'));
    if (sections.empty() || key != open_key) {
      std::string heading;
      // At most two digits are let through, so stoi gets a small number it can hold.
      if (key.size() <= 2 && std::all_of(key.begin(), key.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
        const int n = std::stoi(key);
        // The range matches the 13 headings and keeps the array access within bounds; a number
        // outside it would leave the heading text empty.
        if (n >= 1 && n <= 13) heading = std::string(kSupplySectionHeadings[n - 1]);
      }
      sections.push_back({key + ". " + heading, {}});
      open_key = key;
    }
    // The clause keeps its own "1.1" prefix, and the section heading adds only the leading number,
    // as in "1. Scope of supply".
    sections.back().clauses.push_back(std::move(clause));
  }
  return sections;
}

}  // namespace pos::print
