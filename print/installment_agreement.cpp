/*
 * Builds the agreement as a document model from a business row and a plan's JSON detail, working
 * down the paper from the parties to the schedules. Lookups point into the caller's JSON and treat
 * a missing or wrongly typed value as absent, so a sparse plan still yields a whole document with
 * defaults and hand blanks. Early results feed later steps: the currency formats the purchase
 * amounts, the monthly split serves both the purchase rows and Schedule 2, and the clause count
 * numbers the clauses added at the end. The signatures are used up while their blocks are built.
 */
#include "print/installment_agreement.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/util/text.hpp"
#include "print/agreement_rows.hpp"
#include "print/papers/agreement_lines.hpp"
#include "print/papers/business_block.hpp"
#include "print/pdf/text_format.hpp"
#include "print/plan_terms/agreement_clauses.hpp"
#include "print/plan_terms/plan_terms.hpp"
#include "print/plan_terms/terms_values.hpp"
#include "print/print_services.hpp"
#include "print/print_text.hpp"

namespace pos::print {
namespace {

// Returns a reference into `obj`, or to one shared empty object when the key is missing, null or
// holds something else. Lookups can therefore be chained, as from plan to agreement, without
// testing each step. `obj` must outlive the result.
const Json& plan_object_at(const Json& obj, std::string_view key) {
  static const Json empty = Json::object();
  if (!obj.is_object()) return empty;
  const auto it = obj.find(key);
  return it != obj.end() && it->is_object() ? *it : empty;
}

// The pointers lead into `obj`, which must outlive the list and stay unchanged. Elements that are
// not objects are dropped before positions are counted: in [null, {A}, {B}], A is the first
// guarantor and takes signature index 1.
std::vector<const Json*> plan_objects_in(const Json& obj, std::string_view key) {
  std::vector<const Json*> out;
  if (!obj.is_object()) return out;
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return out;
  for (const auto& element : *it)
    if (element.is_object()) out.push_back(&element);
  return out;
}

// Only an empty text becomes the line to write on; a text of spaces is kept as it is.
std::string or_hand_blank(std::string text) { return text.empty() ? std::string(kHandBlank) : text; }

// The amount after the advance in `months` instalments of whole cents: the cents shared out
// rounded down, and the cents left over one each on the last months, so every row is within a
// cent of the others, none is negative, and the rows add up to the amount printed beneath them.
struct MonthlySplit {
  double each_cents = 0;  // of the first months
  std::int64_t more = 0;  // the last months asking a cent more
  double each() const { return each_cents / 100.0; }
  double higher() const { return (each_cents + 1) / 100.0; }
};
MonthlySplit agreement_monthly_split(double financed, std::int64_t months) {
  // No months, or an amount that is not finite, gives a split of zeros; this also keeps the
  // division below from dividing by zero.
  if (months < 1 || !std::isfinite(financed)) return {};
  // Rounded to whole cents first, because a decimal amount times 100 need not land on a whole
  // number in binary. An advance above the total makes the amount negative, which counts as zero
  // here.
  const double cents = std::max(0.0, std::round(financed * 100.0));
  const double whole = static_cast<double>(months);
  const double each = std::floor(cents / whole);
  // Past 2^53 cents the remainder is not exact; the rows then share the figure evenly.
  const double left = cents < 9007199254740992.0 ? cents - each * whole : 0.0;
  // At most `months` - 1 cents can be left over, and the clamp holds that bound. Its upper limit
  // cannot fall below its lower one, since `months` is at least 1 here.
  return {each, static_cast<std::int64_t>(std::clamp(left, 0.0, whole - 1))};
}

// "{each} a month, due on the {day}", with the last months' cent more said when there is one.
std::string monthly_installment_text(const MonthlySplit& split, std::int64_t months, const std::string& due_day,
                                     const std::function<std::string(double)>& money) {
  const std::string each = money(split.each());
  // Three wordings: 90.00 over 3 months names one amount; 100.00 over 3 leaves 1 cent and reads
  // "33.33 a month, the last 33.34"; 100.00 over 7 leaves 4 and reads "14.28 a month, 14.29 for
  // the last 4 months".
  if (split.more == 0 || months < 2) return fmt::format("{} a month, due on the {}", each, due_day);
  const std::string higher = money(split.higher());
  if (split.more == 1) return fmt::format("{} a month, the last {}, due on the {}", each, higher, due_day);
  return fmt::format("{} a month, {} for the last {} months, due on the {}", each, higher, split.more, due_day);
}

// The views point into temporary strings that live until the end of the return statement, so the
// joining has to happen in this one expression.
std::string address_join(const Json& obj, const char* address, const char* island, const char* atoll) {
  return join_comma(opt_view(json_str_owned(obj, address)), opt_view(json_str_owned(obj, island)),
                    opt_view(json_str_owned(obj, atoll)));
}

}  // namespace

AgreementDocument installment_agreement_paper(const Json& business, const Json& detail, std::string_view today,
                                              PartySignatures signatures) {
  AgreementDocument doc;
  const Json& plan = plan_object_at(detail, "plan");
  const Json& customer = plan_object_at(detail, "customer");
  const Json& agreement = plan_object_at(plan, "agreement");

  // 1, 2: currency and reference.
  doc.currency = json_str_owned(plan, "currency").value_or(json_str_owned(business, "currency").value_or("MVR"));
  // Reads `doc.currency` through a reference at each call, so the currency has to be settled
  // before the first amount is formatted.
  const auto money = [&](double amount) { return format_money(amount, doc.currency); };
  doc.reference = json_str_owned(plan, "plan_code").value_or(json_str_owned(plan, "plan_number").value_or("Plan"));

  // 3: the seller.
  const auto parent = json_str_owned(business, "parent_company_name");
  const auto parent_reg = json_str_owned(business, "parent_company_registration_number");
  std::string company;
  // The company row is filled only for a business with a parent, whose registration number is
  // added in brackets when known. The business's own number keeps its own row below, and its name
  // is then labelled "Trading as".
  if (parent) company = parent_reg ? fmt::format("{} (Reg. {})", *parent, *parent_reg) : *parent;
  const auto business_address = json_str_owned(business, "address");
  std::optional<std::string> business_phone;
  if (const auto phone = json_str_owned(business, "phone")) business_phone = format_phone(*phone);
  // Name and title of whoever signs for the seller, each skipped when absent or blank, so that a
  // lone title does not start with a comma.
  std::vector<std::string> rep_parts;
  for (const char* key : {"sellerRepName", "sellerRepTitle"})
    if (const auto text = json_str(agreement, key); text && !trim_ws(*text).empty())
      rep_parts.emplace_back(trim_ws(*text));
  std::string signing_for;
  for (const auto& part : rep_parts) signing_for += (signing_for.empty() ? "" : ", ") + part;
  doc.parties.push_back(
      {"First party - Seller",
       {{parent ? "Trading as" : "Name", json_str_owned(business, "name").value_or("")},
        {"Company", company},
        {"Reg. No.", json_str_owned(business, "registration_number").value_or("")},
        {"TIN", json_str_owned(business, "tin_number").value_or("")},
        {"Address", business_address ? address_one_line(*business_address) : std::string("Republic of Maldives")},
        {"Contact", join_slash(opt_view(business_phone), opt_view(json_str_owned(business, "email")))},
        {"Signing for", signing_for}}});

  // 4: the buyer.
  std::string permanent =
      address_join(plan, "borrower_permanent_address", "borrower_permanent_island", "borrower_permanent_atoll");
  // The customer's address steps in only when all three parts of the plan's permanent address come
  // out empty; one filled part is enough to keep the plan's version.
  if (permanent.empty()) permanent = json_str_owned(customer, "address").value_or("");
  const std::string present =
      address_join(plan, "borrower_present_address", "borrower_present_island", "borrower_present_atoll");
  const std::string buyer_name =
      json_str_owned(plan, "borrower_full_name").value_or(json_str_owned(customer, "name").value_or("Customer"));
  std::optional<std::string> buyer_phone;
  if (const auto own = json_str_owned(plan, "borrower_contact_number"))
    buyer_phone = format_phone(*own);
  else if (const auto mobile = json_str_owned(customer, "mobile"))
    buyer_phone = format_phone(*mobile);
  auto buyer_email = json_str_owned(plan, "borrower_email");
  if (!buyer_email) buyer_email = json_str_owned(customer, "email");
  // The present address is left empty when it equals the permanent one. The comparison uses the
  // bare texts, before a hand blank replaces an empty one, and includes a permanent address taken
  // from the customer row.
  doc.parties.push_back({"Second party - Buyer",
                         {{"Name", buyer_name},
                          {"ID / Passport", or_hand_blank(json_str_owned(plan, "borrower_id_number").value_or(""))},
                          {"Contact", or_hand_blank(join_slash(opt_view(buyer_phone), opt_view(buyer_email)))},
                          {"Permanent", or_hand_blank(permanent)},
                          {"Present", present == permanent ? std::string() : present}}});

  // 5: the guarantors.
  const auto guarantors = plan_objects_in(detail, "guarantors");
  // This count decides several wordings that must agree: the numbered party headings, the singular
  // or plural guarantee sentence and the headings of the signature blocks.
  const std::size_t n = guarantors.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Json& g = *guarantors[i];
    const std::string g_permanent = address_join(g, "permanent_address", "permanent_island", "permanent_atoll");
    const std::string g_present = address_join(g, "present_address", "present_island", "present_atoll");
    doc.parties.push_back(
        {n == 1 ? std::string("Third party - Guarantor") : fmt::format("Third party - Guarantor {}", i + 1),
         {{"Name", or_hand_blank(json_str_owned(g, "full_name").value_or(""))},
          {"ID / Passport", or_hand_blank(json_str_owned(g, "id_number").value_or(""))},
          {"Contact", or_hand_blank(join_slash(opt_view(json_str_owned(g, "contact_number")),
                                               opt_view(json_str_owned(g, "email"))))},
          {"Permanent", or_hand_blank(g_permanent)},
          {"Present", g_present == g_permanent ? std::string() : g_present}}});
  }

  // 6: the guarantee sentence, present even without a guarantor.
  doc.parties_note = fmt::format(
      "{} the due payment of all sums payable by the Buyer under this Agreement, and {} to settle any amount "
      "that falls overdue on demand by the Seller. This guarantee remains in force until all of the Buyer's "
      "obligations under this Agreement have been discharged in full.",
      n >= 2 ? "The Guarantors jointly and severally guarantee" : "The Guarantor jointly and severally guarantees",
      n >= 2 ? "undertake" : "undertakes");

  // 7: the purchase rows.
  const double advance = json_f64(plan, "advance_payment_amount").value_or(0.0);
  const std::int64_t months = json_whole_number(plan, "duration_months").value_or(0);
  const double total = json_f64(plan, "grand_total").value_or(0.0);
  // The instalments cover what remains after the advance. Schedule 2 reuses this split when it has
  // to plan its own rows, so the monthly figure here matches them to the cent.
  const MonthlySplit split = agreement_monthly_split(total - advance, months);
  const double fine = json_f64(plan, "late_payment_fine_percentage").value_or(0.0);
  const std::string due_day = ordinal_day(json_whole_number(plan, "payment_due_day").value_or(1));
  const std::string status = unicode_upper(json_str_owned(plan, "advance_payment_status").value_or("pending"));
  doc.purchase.push_back({"Advance / down payment", fmt::format("{} ({})", money(advance), status)});
  doc.purchase.push_back({"Duration", fmt::format("{} months", months)});
  doc.purchase.push_back({"Monthly installment", monthly_installment_text(split, months, due_day, money)});
  doc.purchase.push_back({"Late payment fine", fine > 0 ? fmt::format("{}% on anything overdue", plain_decimal(fine))
                                                        : std::string("None")});
  doc.purchase.push_back({"Goods", money(json_f64(plan, "total_amount").value_or(0.0))});
  doc.purchase.push_back({"Total payable", money(total)});
  // An absent or different option matches neither text and prints no installation row at all.
  const auto option = json_str(plan, "installation_option");
  if (option == "free")
    doc.purchase.push_back({"Installation", "Included, at no charge"});
  else if (option == "chargeable")
    doc.purchase.push_back(
        {"Installation", fmt::format("{}, paid separately", money(json_f64(plan, "installation_fee").value_or(0.0)))});
  // All fee rows go into one entry, separated by line breaks; without rows the entry is left out.
  if (const auto fees = plan.find("fees"); fees != plan.end() && fees->is_array()) {
    const auto rows = agreement_fee_rows(*fees, doc.currency);
    if (!rows.empty()) {
      std::string lines;
      for (const auto& row : rows) lines += (lines.empty() ? "" : "\n") + row;
      doc.purchase.push_back({"Additional fees, not financed", lines});
    }
  }

  // 8: letterhead and closing members.
  doc.title = "Installment agreement";
  doc.intro = "This Installment Agreement is entered into by and between:";
  doc.date = format_doc_date(today);
  doc.business = business_block(business);
  // Only the PDF title loses its slashes: "A/12" becomes "A-12 Agreement", while the printed
  // reference stays "A/12".
  std::string pdf_reference = doc.reference;
  for (char& c : pdf_reference)
    if (c == '/') c = '-';
  doc.pdf_title = pdf_reference + " Agreement";

  // 9: the terms.
  const TermsValues values = plan_terms_values(plan, json_str(business, "name").value_or(""), buyer_name, doc.currency);
  const std::vector<std::string> clauses =
      fill_plan_terms(plan_terms_snapshot_text(plan, "agreement_terms", plan_terms_en().agreement), values);
  // Counted before anything is appended, as later numbers follow from it. With 12 clauses, special
  // conditions become number 13 and the language clause 14; without special conditions the
  // language clause is 13.
  const std::size_t clause_count = clauses.size();
  doc.terms = group_clauses_by_part(clauses);
  std::optional<std::string> special;
  if (const auto text = json_str(agreement, "specialConditions"); text && !trim_ws(*text).empty()) {
    special = fmt::format("{}. Special Conditions: {}", clause_count + 1, trim_ws(*text));
    doc.terms.push_back({"Special conditions", {*special}});
  }
  const std::string language = terms_language(plan);
  if (language != "en") {
    // The Dhivehi list is made from the filled English clauses, before the language clause joins
    // either side. Special conditions enter it in the same text as on the English side.
    std::vector<DvClause> dv = dv_agreement_clauses(plan, clauses, values);
    if (special) dv.push_back({*special, true});
    std::vector<DvClauseGroup> groups = group_dv_clauses_by_part(dv);
    if (language == "both") {
      // A paper in both languages closes each side with its half of the same clause, under one
      // shared number. It joins the last group, so a side without groups gets none.
      auto [en_clause, dv_clause] = language_clause_pair(clause_count + (special ? 2 : 1));
      if (!doc.terms.empty()) doc.terms.back().clauses.push_back(std::move(en_clause));
      if (!groups.empty()) groups.back().clauses.push_back({std::move(dv_clause), false});
    }
    doc.terms_dv_intro = plan_terms_dv().title;
    doc.terms_dv = std::move(groups);
    doc.terms_dv_labelled = language == "both";
    if (language == "dv") doc.terms.clear();
  }

  // 10: the signature blocks. Each party index is asked once, so its signature can move into its
  // block; only a plan of 99 or more guarantors shares indexes with the witnesses and copies.
  const bool indexes_shared = n >= 99;
  const auto signed_block = [&](std::string_view heading, std::int64_t index) {
    return indexes_shared ? party_signature(signatures, heading, index)
                          : take_party_signature(signatures, heading, index);
  };
  // Index 0 is the buyer. The seller's block that follows has no index and starts without a
  // signature.
  doc.signers.push_back(signed_block("Second party - Buyer", 0));
  doc.signers.push_back(SignatureBlock{"First party - Seller", std::nullopt, std::nullopt, false});
  for (std::size_t i = 0; i < n; ++i)
    doc.signers.push_back(signed_block(n == 1 ? std::string("Guarantor") : fmt::format("Guarantor {}", i + 1),
                                       static_cast<std::int64_t>(i + 1)));
  const auto witness_list = agreement.find("witnesses");
  const auto witnesses = witness_lines(witness_list != agreement.end() ? *witness_list : Json());
  // Witness indexes count from 100 by position in the lines returned above, so the second line
  // looks up 101.
  for (std::size_t k = 0; k < witnesses.size(); ++k)
    doc.signers.push_back(signed_block(witnesses[k], 100 + static_cast<std::int64_t>(k)));
  if (witnesses.empty()) doc.signers.push_back(SignatureBlock{"Witness", std::nullopt, std::nullopt, false});

  // 11: Schedule 1, the goods.
  ReportTable goods;
  goods.title = "Schedule 1 - Goods & services purchase scope";
  goods.columns = {{"Item", std::nullopt}, {"Qty", "quantity"}, {"Unit price", "money"}, {"Total", "money"}};
  if (detail.is_object())
    if (const auto items = detail.find("items"); items != detail.end()) goods.rows = plan_item_lines(*items);
  // The foot prints the plan's stored goods total, not a sum of the rows. Its four cells must
  // match the four columns.
  goods.foot = std::vector<TableCell>{TableCell(std::string("Goods")), TableCell(), TableCell(),
                                      TableCell(json_f64(plan, "total_amount").value_or(0.0))};
  doc.schedules.push_back(std::move(goods));

  // 12: Schedule 2, the repayments.
  ReportTable repayments;
  repayments.title = "Schedule 2 - Repayment schedule";
  repayments.columns = {{"No.", "count"}, {"Due", std::nullopt}, {"Amount", "money"}};
  const auto rows = plan_objects_in(detail, "schedules");
  // Stored instalments take precedence, with their own numbers, dates and amounts. Only a plan
  // without them gets rows worked out from the duration, which name the month instead of a date.
  if (!rows.empty()) {
    for (const Json* row : rows)
      repayments.rows.push_back({TableCell(json_f64(*row, "installment_number").value_or(0.0)),
                                 TableCell(format_doc_date(json_str(*row, "due_date").value_or(""))),
                                 TableCell(json_f64(*row, "total_amount").value_or(0.0))});
  } else {
    // With 3 months and 1 cent left over, `k` > 2 holds for month 3 alone, which asks the higher
    // amount. A duration of 0 adds no rows.
    for (std::int64_t k = 1; k <= months; ++k)
      repayments.rows.push_back({TableCell(static_cast<double>(k)),
                                 TableCell(fmt::format("Month {}, on the {}", k, due_day)),
                                 TableCell(k > months - split.more ? split.higher() : split.each())});
  }
  repayments.foot = std::vector<TableCell>{TableCell(), TableCell(std::string("Total after the advance")),
                                           TableCell(total - advance)};
  // Goods were pushed first; the order has to follow the numbers written in the two titles.
  doc.schedules.push_back(std::move(repayments));
  return doc;
}

}  // namespace pos::print
