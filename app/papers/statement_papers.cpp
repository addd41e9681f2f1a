/*
 * Lays out statements of account for customers and suppliers as print models and makes the names
 * of their files. Both statements start from one shared frame, then add their own period text and
 * lines, which are copied from the data without filtering or summing. The file names are made from
 * the finished paper, so the paper has to be built first.
 */
#include "app/papers/statement_papers.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "app/papers/paper_blocks.hpp"
#include "print/pdf/text_format.hpp"

namespace pos {
namespace {

// The values are matched to the paper's fields by position, not by name. Amount, paid and balance
// stand side by side, so a changed field order in either type could swap them without an error.
print::StatementPaperLine statement_paper_line(const StatementDataLine& line) {
  return {line.date, line.reference, line.kind, line.due_date, line.amount, line.paid, line.balance};
}

// Matched by position as well, from the current bucket to the one past 90 days.
print::StatementAgeing statement_paper_ageing(const StatementAgeing& a) {
  return {a.current, a.d1_30, a.d31_60, a.d61_90, a.d90_plus};
}

// A bound counts only when it holds text.
std::optional<std::string> paper_period_bound(const std::optional<std::string>& bound) {
  if (!bound || bound->empty()) return std::nullopt;
  return bound;
}

// What both statements share: the business as seller, the party, the date, the currency, the
// ageing, the amount due and the logo.
print::StatementPaper statement_paper_frame(const Json& business, const Json& party, const std::string& date,
                                            const std::string& currency, const StatementAgeing& ageing,
                                            double amount_due, std::optional<std::string> logo) {
  print::StatementPaper paper;
  paper.business = business_block(business);
  paper.customer = statement_party_block(party);
  paper.date = date;
  paper.currency = currency;
  paper.ageing = statement_paper_ageing(ageing);
  paper.amount_due = amount_due;
  paper.logo = std::move(logo);
  // The party reads the paper, so its language goes first and the business's is used when it has
  // none.
  paper.language = json_string(party, "language");
  if (!paper.language) paper.language = json_string(business, "language");
  return paper;
}

}  // namespace

print::PartyContact statement_party_block(const Json& row) {
  print::PartyContact party;
  party.name = json_str_owned(row, "name").value_or("");
  party.address = json_str_owned(row, "address");
  if (!party.address) party.address = json_str_owned(row, "billing_address");
  // The mobile number is preferred; the other phone is read only when this one left the field
  // empty.
  if (const auto phone = json_str_owned(row, "mobile")) party.phone = format_phone(*phone);
  if (!party.phone) {
    if (const auto phone = json_str_owned(row, "phone")) party.phone = format_phone(*phone);
  }
  party.email = json_str_owned(row, "email");
  party.tin = json_str_owned(row, "tin_number");
  return party;
}

print::StatementPaper statement_customer_block(const StatementData& data, const Json& business,
                                               std::optional<std::string> logo, std::optional<std::string> code) {
  print::StatementPaper paper = statement_paper_frame(business, data.customer, data.date, data.currency, data.ageing,
                                                      data.amount_due, std::move(logo));
  // Empty texts have become nullopt here, so the branches below need not tell an empty bound from
  // a missing one.
  const auto from = paper_period_bound(data.from), to = paper_period_bound(data.to);
  if (from && to) {
    paper.period = fmt::format("{} to {}", print::format_doc_date(*from), print::format_doc_date(*to));
  } else if (to) {
    paper.period = fmt::format("All activity to {}", print::format_doc_date(*to));
  } else if (from) {
    paper.period = fmt::format("From {}", print::format_doc_date(*from));
  } else {
    paper.period = "All activity";
  }
  // With a start date, earlier activity is folded into this one row, which carries a balance but
  // no amount or payment. Without one there is nothing to carry forward. It is pushed before the
  // loop so that it stands above the lines.
  if (from) paper.lines.push_back({*from, "", "Brought forward", std::nullopt, 0, 0, data.opening_balance});
  for (const auto& line : data.lines) paper.lines.push_back(statement_paper_line(line));
  paper.till_balance = data.till_balance;
  paper.verification_code = std::move(code);
  return paper;
}

// An empty object goes where an invoice passes its sale, since a statement belongs to no single
// sale.
print::PaymentMethodsBlock statement_shows_payment_methods(const DocumentBundle& bundle, const std::string& currency) {
  // contains() is asked first because at() throws when the path is missing. Only a real false
  // hides the block; a null or the text "false" leaves it shown.
  static const Json::json_pointer kSwitch("/byKind/statement/options/showPaymentMethods");
  if (bundle.settings_value.is_object() && bundle.settings_value.contains(kSwitch) &&
      bundle.settings_value.at(kSwitch) == Json(false)) {
    return {};
  }
  // Accounts kept in another currency take no payment of the statement's amounts.
  return payment_methods_block(bundle.bank_accounts, Json::object(), currency);
}

std::string statement_file_name(const print::StatementPaper& paper) {
  return fmt::format("Statement {} {}.pdf", paper_file_base(paper.customer.name), paper.date);
}

// The supplier takes the paper's customer field, which holds the party of either statement. No
// "Brought forward" row is added here, even with a start date.
print::StatementPaper supplier_statement_paper(const Json& business, const SupplierStatementData& data,
                                               std::optional<std::string> logo) {
  print::StatementPaper paper = statement_paper_frame(business, data.supplier, data.date, data.currency, data.ageing,
                                                      data.amount_due, std::move(logo));
  const auto from = paper_period_bound(data.from), to = paper_period_bound(data.to);
  if (from && to) {
    paper.period = fmt::format("{} to {}", print::format_doc_date(*from), print::format_doc_date(*to));
  } else if (from) {
    paper.period = fmt::format("From {}", print::format_doc_date(*from));
  } else if (to) {
    paper.period = fmt::format("To {}", print::format_doc_date(*to));
  } else {
    // This text describes what the data is expected to hold; no 30-day limit is applied here.
    paper.period = "What is owed to this supplier, and activity in the last 30 days";
  }
  for (const auto& line : data.lines) paper.lines.push_back(statement_paper_line(line));
  return paper;
}

std::string supplier_statement_file_name(const print::StatementPaper& paper, const SupplierStatementData& data) {
  const std::string name = paper_file_base(paper.customer.name);
  const auto from = paper_period_bound(data.from), to = paper_period_bound(data.to);
  if (!from && !to) return fmt::format("Supplier statement {} {}.pdf", name, paper.date);
  // One bound is enough for this form. With only an end of 2024-03-31 the name ends in "start to
  // 2024-03-31.pdf"; with only a start, the statement's own date closes the range.
  return fmt::format("Supplier statement {} {} to {}.pdf", name, from.value_or("start"), to.value_or(paper.date));
}

}  // namespace pos
