#pragma once
// The statements of account of a customer and of a supplier as printable papers, with the names
// they are saved under.
#include <optional>
#include <string>

#include "app/docprint/document_bundle.hpp"
#include "core/books/statement_records.hpp"
#include "core/json/json.hpp"
#include "print/papers/statement_paper.hpp"

namespace pos {

// A customer or supplier row as the party block of a statement: name, address (else the billing
// address), mobile (else phone) as printed, e-mail and TIN.
print::PartyContact statement_party_block(const Json& row);

// The customer's statement: the business as seller, the customer as the party, the period text, a
// "Brought forward" row dated `from` when the statement has a start, then its lines, ageing and
// amounts. No title of its own.
print::StatementPaper statement_customer_block(const StatementData& data, const Json& business,
                                               std::optional<std::string> logo, std::optional<std::string> code);

// The "how to pay" block from the bundle's bank accounts that take `currency` (and those that name
// none), empty when the document setting
// "/byKind/statement/options/showPaymentMethods" is false.
print::PaymentMethodsBlock statement_shows_payment_methods(const DocumentBundle& bundle, const std::string& currency);

// "Statement {name} {date}.pdf", every "/" of the name made "-".
std::string statement_file_name(const print::StatementPaper& paper);

// The supplier's statement: its lines, ageing and amount due; no verification code and no way to
// pay (the business pays the supplier, not the other way round).
print::StatementPaper supplier_statement_paper(const Json& business, const SupplierStatementData& data,
                                               std::optional<std::string> logo);

// "Supplier statement {name} {date}.pdf" without a period, else "Supplier statement {name} {from
// or start} to {to or the date}.pdf".
std::string supplier_statement_file_name(const print::StatementPaper& paper, const SupplierStatementData& data);

}  // namespace pos
