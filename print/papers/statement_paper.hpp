#pragma once
// The printable statement of account of a customer, a supplier or an instalment plan: the lines
// with their running balance and the ageing, already worked out by the statement builders.
#include <optional>
#include <string>
#include <vector>

#include "print/papers/document_paper.hpp"

namespace pos::print {

struct StatementPaperLine {
  std::string date;
  std::string reference;
  std::string kind;  // shown under "Type"
  std::optional<std::string> due_date;
  double amount = 0;   // the charge
  double paid = 0;
  double balance = 0;  // running balance after the line
};

// What is owed by how long it is overdue.
struct StatementAgeing {
  double current = 0, d1_30 = 0, d31_60 = 0, d61_90 = 0, d90_plus = 0;
};

struct StatementPaper {
  PartyContact business;
  PartyContact customer;
  std::string date;
  std::string currency;
  std::vector<StatementPaperLine> lines;
  PaymentMethodsBlock payment_methods;
  std::optional<std::string> period;
  std::optional<std::string> notes;
  std::optional<std::string> accent_color;
  std::optional<std::string> logo;  // picture bytes
  std::optional<std::string> verification_code;
  std::optional<std::string> title;  // "Statement of account" when absent
  double amount_due = 0;
  StatementAgeing ageing;
  double till_balance = 0;
  // The language its fixed labels print in (a document language code); none: English.
  std::optional<std::string> language;
};

}  // namespace pos::print
