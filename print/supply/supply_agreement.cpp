/*
 * Builds the complete supply agreement model from the business, the document, its goods and the
 * signatures collected so far. The terms are merged once at the start, and the figures, parties,
 * clauses and file name are then read from that one copy. Signatures are tied to people by number:
 * customers count from 0 and witnesses from 100, and both the signature blocks and the identity
 * schedule rely on that split. Whether anybody has signed switches the paper from draft to
 * executed wording and allows the supplier's countersignature.
 */
#include "print/supply/supply_agreement.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/util/text.hpp"
#include "print/agreement_rows.hpp"
#include "print/papers/business_block.hpp"
#include "print/papers/paper_times.hpp"
#include "print/pdf/text_format.hpp"
#include "print/print_services.hpp"
#include "print/supply/signing_audit.hpp"
#include "print/supply/supply_clauses.hpp"
#include "print/supply/supply_parties.hpp"
#include "print/supply/supply_terms.hpp"
#include "print/supply/supply_text.hpp"

namespace pos::print {

// Entries that are not objects are dropped, so positions in this result, not in the stored list,
// are what a customer's party_index is matched against. The blank fallback means callers can count
// on at least one customer, and so on one party entry and one signature block.
std::vector<Json> supply_customer_entries(const Json& terms) {
  std::vector<Json> out;
  if (terms.is_object())
    if (const auto list = terms.find("customers"); list != terms.end() && list->is_array())
      for (const auto& entry : *list)
        if (entry.is_object()) out.push_back(entry);
  if (out.empty()) out.push_back(Json{{"name", ""}, {"idNumber", ""}, {"address", ""}, {"phone", ""}});
  return out;
}

// Padding happens after the non-objects are dropped, so one valid witness gets one empty
// companion, while three stay three. The position here plus 100 is the number a witness's
// signature carries.
std::vector<Json> supply_witnesses(const Json& terms) {
  std::vector<Json> out;
  if (terms.is_object())
    if (const auto list = terms.find("witnesses"); list != terms.end() && list->is_array())
      for (const auto& entry : *list)
        if (entry.is_object()) out.push_back(entry);
  while (out.size() < 2) out.push_back(Json::object());
  return out;
}

namespace {

std::string plain_of(const Json& obj, std::string_view key) {
  return html_to_plain_text(json_str(obj, key).value_or(""));
}

// Joins without stray separators: a name and a title give "name, title", and either one alone is
// printed without the comma.
std::string join_non_empty(std::initializer_list<std::string_view> parts, std::string_view sep) {
  std::string out;
  for (const auto part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += sep;
    out += part;
  }
  return out;
}

// Returns a pointer into the caller's vector, valid only while that vector is unchanged, or null
// when this party has not signed. With two signatures under one index, the earlier in the list
// wins.
const SignedParty* first_signature_of(const std::vector<SignedParty>& signatures, std::int64_t index) {
  for (const auto& s : signatures)
    if (s.party_index == index) return &s;
  return nullptr;
}

// A missing quantity is written as 0, and the unit follows after a space only when the item has
// one.
std::string quantity_text(const Json& item) {
  const double qty = json_f64(item, "qty").value_or(0.0);
  std::string text = plain_decimal(qty);
  if (const auto unit = owned_text(item, "unit")) text += " " + *unit;
  return text;
}

}  // namespace

AgreementDocument supply_agreement_paper(const Json& business, const Json& document, const Json& goods,
                                         const std::vector<SignedParty>& signatures, const SupplierMarks& marks,
                                         std::string_view today) {
  AgreementDocument doc;
  const auto zone = json_str(business, "timezone");
  // Everything below reads these merged terms and not the document's own, so the figures here and
  // the wording of the clauses come from the same values.
  const Json terms = merged_supply_terms(document, today);

  // The document's own currency wins over the business's, and MVR applies when neither has one.
  // This must be settled before money is first called, because the lambda reads doc.currency by
  // reference.
  if (const auto own = owned_text(document, "currency"))
    doc.currency = *own;
  else if (const auto biz = json_str(business, "currency"))
    doc.currency = std::string(*biz);
  else
    doc.currency = "MVR";
  const auto money = [&](double amount) { return format_money(amount, doc.currency); };

  const SupplyAmounts a = supply_amounts(terms);
  const auto customers = supply_customer_entries(terms);
  const auto witnesses = supply_witnesses(terms);
  const bool signed_any = !signatures.empty();

  doc.title = "Supply agreement";
  doc.reference = supply_reference(terms);
  doc.reference_label = "Agreement";
  const auto date = owned_text(terms, "date");
  doc.date = format_doc_date(date ? *date : std::string(today));
  doc.business = business_block(business);
  doc.intro = "This Supply Agreement is entered into by and between:";

  const std::string rep_name = plain_of(terms, "supplierRepName");
  const std::string rep_title = plain_of(terms, "supplierRepTitle");
  std::string supplier_name = plain_of(business, "name");
  doc.parties.push_back({"The supplier",
                         {{"Name", supplier_name.empty() ? std::string("The Supplier") : supplier_name},
                          {"Reg No", plain_of(business, "registration_number")},
                          {"Represented by", join_non_empty({rep_name, rep_title}, ", ")},
                          {"Address", address_one_line(json_str(business, "address"))},
                          {"Tel", plain_of(business, "phone")}}});
  // The number in brackets appears only with several customers: one is "The customer", two are
  // "The customer (1)" and "The customer (2)". The signature headings further down follow the same
  // rule.
  for (std::size_t i = 0; i < customers.size(); ++i) {
    const Json& entry = customers[i];
    const std::string name = plain_of(entry, "name");
    const std::string id = plain_of(entry, "idNumber");
    doc.parties.push_back(
        {customers.size() == 1 ? std::string("The customer") : fmt::format("The customer ({})", i + 1),
         {{"Name", name.empty() ? std::string("The Customer") : name},
          {"ID Number", id.empty() ? std::string(14, '_') : id},
          {"Address", plain_of(entry, "address")},
          {"Tel", plain_of(entry, "phone")}}});
  }
  doc.parties_note = "Hereinafter collectively referred to as the \"Parties\" and individually as a \"Party\".";
  // Joint liability is stated only when there is more than one customer to share it.
  if (customers.size() > 1) *doc.parties_note += " The Customers are bound jointly and severally.";

  doc.purchase_title = "The purchase";
  doc.purchase.push_back(
      {"Products", supply_goods_label(static_cast<double>(a.count), json_str(terms, "productLabel").value_or(""))});
  doc.purchase.push_back({"Unit price", money(a.unit_price)});
  // Without a discount these two rows are left out, and the unit price is followed directly by the
  // total.
  if (a.discount > 0) {
    doc.purchase.push_back({a.count > 1 ? "Subtotal" : "Price", money(a.gross)});
    std::string label = plain_of(terms, "discountLabel");
    doc.purchase.push_back({label.empty() ? std::string("Discount") : label, "- " + money(a.discount)});
  }
  doc.purchase.push_back({"Total contract value", money(a.total)});
  // Only the exact value "deposit_balance" selects the split payment; a missing or different value
  // means full payment. The clauses test the same value for 2.3, so both places must change
  // together.
  doc.purchase.push_back({"Payment", json_str(terms, "paymentTerms") == "deposit_balance"
                                         ? fmt::format("{}% deposit ({}), balance {} before despatch",
                                                       plain_decimal(json_str_field(terms, "depositPercent")),
                                                       money(a.deposit), money(a.total - a.deposit))
                                         : std::string("100% before despatch")});
  doc.purchase.push_back({"Delivery", fmt::format("{}, {}-{} days from payment", plain_of(terms, "deliveryLocation"),
                                                  round_whole(json_str_field(terms, "deliveryMinDays")),
                                                  round_whole(json_str_field(terms, "deliveryMaxDays")))});
  doc.purchase.push_back({"Installation", supply_flag(terms, "installationIncluded")
                                              ? "Included in the total contract value"
                                              : "Not included - supply only"});
  const std::string account_name = plain_of(terms, "bankAccountName");
  const std::string account_number = plain_of(terms, "bankAccountNumber");
  // The bank is printed only beside an account name or number, so a bank name alone adds no row.
  if (!account_name.empty() || !account_number.empty()) {
    const std::string bank = plain_of(terms, "bankName");
    if (!account_name.empty()) doc.purchase.push_back({"Account name", account_name});
    if (!account_number.empty()) doc.purchase.push_back({"Account number", account_number});
    if (!bank.empty()) doc.purchase.push_back({"Bank", bank});
  }

  doc.terms = supply_agreement_clauses(terms, doc.currency);
  // Added after the numbered sections, so it carries no number and leaves the clause references
  // inside the agreement unchanged.
  if (std::string special = plain_of(terms, "specialConditions"); !special.empty())
    doc.terms.push_back({"Special conditions", {std::move(special)}});

  // The supplier countersigns once anybody has signed and the business has a signature picture.
  SignatureBlock supplier;
  const std::string rep = join_non_empty({rep_name, rep_title}, ", ");
  supplier.role = rep.empty() ? std::string("For the supplier") : "For the supplier - " + rep;
  // The supplier's signature is applied automatically and takes its time from the most recent
  // signature by another party. Before the first signature, or without a signature picture, the
  // block stays open for signing.
  if (marks.signature && signed_any) {
    const SignedParty* latest = nullptr;
    for (const auto& s : signatures)
      if (!latest || s.signed_at >= latest->signed_at) latest = &s;
    supplier.signature = AgreementSignature{rep_name.empty() ? supplier_name : rep_name,
                                            format_date_time_long(latest->signed_at, zone),
                                            {"Countersigned for the supplier"}};
    supplier.picture = marks.signature;
  }
  // Needs both the flag in the terms and a stamp picture; either one alone prints no stamp in this
  // block.
  supplier.with_stamp = supply_flag(terms, "stampIncluded") && marks.stamp.has_value();
  doc.signers.push_back(std::move(supplier));

  // Builds the block for one customer or witness. An unsigned party still gets its heading, with
  // signature and picture left unset. The fields of the local audit result are moved out one by
  // one, and each is used once.
  const auto signed_block = [&](std::string heading, std::int64_t index) {
    SignatureBlock block;
    block.role = std::move(heading);
    if (const SignedParty* s = first_signature_of(signatures, index)) {
      SignedBy by = signing_audit_lines(zone, *s);
      block.signature = AgreementSignature{std::move(by.name), std::move(by.signed_at_text), std::move(by.audit_lines)};
      block.picture = std::move(by.signature);
    }
    return block;
  };
  for (std::size_t i = 0; i < customers.size(); ++i) {
    std::string heading =
        customers.size() == 1 ? std::string("For the customer") : fmt::format("For the customer ({})", i + 1);
    if (const std::string name = plain_of(customers[i], "name"); !name.empty()) heading += " - " + name;
    // The position in customers is the party number, so this list must keep its order between
    // signing and printing.
    doc.signers.push_back(signed_block(std::move(heading), static_cast<std::int64_t>(i)));
  }
  for (std::size_t j = 0; j < witnesses.size(); ++j) {
    std::string who = plain_of(witnesses[j], "name");
    if (const std::string id = plain_of(witnesses[j], "idNumber"); !id.empty()) who = fmt::format("{} ({})", who, id);
    std::string heading = fmt::format("Witness {}", j + 1);
    // Trimming matters for a witness with an ID but no name: the text is then " (A12)", and the
    // heading becomes "Witness 1 - (A12)". With neither, the heading stays "Witness 1".
    if (const std::string_view trimmed = trim_ws(who); !trimmed.empty()) heading += " - " + std::string(trimmed);
    doc.signers.push_back(signed_block(std::move(heading), 100 + static_cast<std::int64_t>(j)));
  }

  ReportTable schedule;
  schedule.title = "Schedule A - Goods supplied";
  schedule.columns = {{"#", "count"},
                      {"Item", std::nullopt},
                      {"Specification", std::nullopt},
                      {a.count > 1 ? "Qty per unit" : "Qty", std::nullopt}};
  const Json items = supply_agreement_items(document, goods);
  for (std::size_t k = 0; k < items.size(); ++k) {
    const Json& item = items[k];
    std::string detail;
    for (const char* key : {"description", "specification"})
      if (const auto text = owned_text(item, key)) detail += (detail.empty() ? "" : " - ") + *text;
    schedule.rows.push_back({TableCell(static_cast<double>(k + 1)), TableCell(json_string(item, "name").value_or("")),
                             TableCell(std::move(detail)), TableCell(quantity_text(item))});
  }
  // An empty schedule gets one row saying so, with as many cells as there are columns.
  if (items.empty())
    schedule.rows.push_back(
        {TableCell(), TableCell(std::string("Nothing has been scheduled yet.")), TableCell(), TableCell()});
  doc.schedules.push_back(std::move(schedule));

  std::string goods_name = plain_of(terms, "productLabel");
  if (goods_name.empty()) goods_name = "the goods";
  // Above one unit the schedule describes a single unit, so the note says how many identical ones
  // are bought; this matches the "Qty per unit" column heading.
  const std::string lists =
      a.count > 1
          ? fmt::format(
                "The schedule lists what is included in ONE (1) {}. The Customer is purchasing {} "
                "identical units as per this breakdown.",
                goods_name, count_in_words(static_cast<double>(a.count)))
          : fmt::format("The schedule lists what is included in the {} supplied under this Agreement.", goods_name);
  // The clause number is fixed text here and must follow the substitution clause in
  // supply_agreement_clauses if that is renumbered.
  doc.closing_note = fmt::format(
      "{} {} Quantities are stated per {}. Items may be substituted under clause 8.1 for equivalent or superior "
      "specification.",
      lists, signed_any ? "Executed agreement." : "This is a draft prepared for review.",
      a.count > 1 ? "unit" : "order");

  doc.identities_title = "Schedule B - Signatory identification";
  const bool any_identity =
      std::any_of(signatures.begin(), signatures.end(), [](const SignedParty& s) { return s.id_front || s.id_back; });
  // The supplier's identity pictures are included only once a signatory has supplied one; until
  // then the schedule has no entries.
  if (any_identity) {
    if (marks.id_front || marks.id_back)
      doc.identities.push_back({rep_name, rep_title.empty() ? std::string("Supplier") : "Supplier, " + rep_title,
                                marks.id_front, marks.id_back});
    for (const auto& s : signatures) {
      if (!s.id_front && !s.id_back) continue;
      doc.identities.push_back({html_to_plain_text(s.party_name),
                                s.party_index < 100 ? fmt::format("Customer {}", s.party_index + 1)
                                                    : fmt::format("Witness {}", s.party_index - 99),
                                s.id_front, s.id_back});
    }
  }

  doc.stamp = marks.stamp;
  std::string title = supply_file_name(terms, signed_any);
  while (title.size() >= 4 && title.compare(title.size() - 4, 4, ".pdf") == 0) title.resize(title.size() - 4);
  doc.pdf_title = std::move(title);
  return doc;
}

}  // namespace pos::print
