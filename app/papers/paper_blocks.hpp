#pragma once
// The small pieces every document paper is made of: the business's letterhead block, its phone as
// printed, the chosen signatory, the ways to pay, the tax lines, the Dhivehi names and the file
// names papers are saved under.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/row_read.hpp"
#include "print/papers/business_block.hpp"
#include "print/papers/document_paper.hpp"
#include "print/pdf/dhivehi_page.hpp"
#include "print/pdf/report_pdf.hpp"

namespace pos {

// The DELIVER TO party of a row's "delivery_address" (a text, or an address object with its
// "formatted" line, recipient and number): named after the recipient, else `fallback_name`; none
// when the row gives no address.
std::optional<print::PartyContact> delivery_party(const Json& row, std::string_view fallback_name);

// True when the cloud_invoices row is a quotation (its type, or a quote status).
bool document_kind_status(const Json& row);

// "/shared/signatories" when it is an array; null otherwise.
const Json* settings_signatories(const Json& settings);

// The signatory with the asked id, else the one of "/shared/defaultSignatoryId", else the first;
// none when the list is missing or empty.
std::optional<print::Signatory> document_signatories(const Json& settings, const std::optional<std::string>& asked);

// "HOW TO PAY": one method per bank account, in the order given, with its "payment_instructions"
// unless its "show_payment_instructions" is false. The source's "payment_methods_config" picks
// and overrides: "bankAccountIds" keeps those accounts in that order, "instructions" (account id
// to text) replaces an account's note, "hideBankAccounts" true shows none. With a currency `text`,
// accounts kept in another currency are left out.
print::PaymentMethodsBlock payment_methods_block(const std::vector<Json>& accounts, const Json& source,
                                                 std::optional<std::string_view> text);

// The tax lines of a paper: the items' tax gathered per rate, each labelled with the name of the
// business's tax of that rate ("_taxes") and the rate ("GST (8%)"); the default tax's name, or
// "Tax", for a rate no tax row has. Lines of no tax are left out. The lines come largest first and
// share out the document's tax total (rounded to the cent) in proportion to what they gathered,
// the last taking the remainder; a total not above 0 gives no lines.
struct PaperTaxLines {
  std::optional<std::string> tax_name;  // the one line's label when all tax is at one rate
  std::vector<print::LabelledAmount> breakdown;
};
PaperTaxLines paper_tax_lines(const Json& business, const std::vector<print::DocumentLine>& items, double tax_total);
// Largest amount first; equal amounts keep their order.
void sort_tax_lines(std::vector<print::LabelledAmount>& lines);

// How a paper names a payment's method: the label kept with it, else its stored key as the till's
// receipts word it ("bank_transfer" is "Bank transfer"), else "Other".
std::string paper_method_label(const Json& payment);

// A payment row or entry as a paper lists it: its method's label, its reference, and its amount in
// the document's currency by the rule the invoice's paid figures use (`amount_in_invoice_currency`),
// with what was handed over beside it when that was another currency. The caller dates it.
print::DocumentPayment paper_payment(const Json& payment, std::string_view document_currency,
                                     std::string_view base_currency, double document_rate);

// The business's Dhivehi name and address ("name_dv", "address_dv").
print::DhivehiNames business_names_dv(const Json& business, const Json& row);

// The business block of a letterhead with its logo, currency, accent and the business's "language"
// (also set as the process-wide paper language).
print::BusinessPaperHeader business_paper_header(const Json& business, std::optional<std::string> logo);

// The document number with every "/" made "-".
std::string paper_file_base(std::string_view number);
// "{}.pdf", or "{}-by-category.pdf" when grouped.
std::string document_file_name(const print::DocumentPaper& paper, bool grouped);
// "{} (Dhivehi).pdf".
std::string dhivehi_file_name(const print::DocumentPaper& paper);

}  // namespace pos
