#pragma once
// A customer's statement of account: invoices, their payments, payments on account and till sales
// on credit in date order with a running balance, the opening and closing balances, the ageing of
// what is owed and the amount due. A pure computation over rows the caller has read.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json.hpp"

namespace pos {

// What the store holds about one customer's account.
struct CustomerLedgerRows {
  std::string currency;                 // the business currency as stored
  std::vector<Json> invoices;           // not deleted, ordered by id
  std::vector<Json> invoice_payments;   // the payments of those invoices, ordered by id
  std::vector<Json> customer_payments;  // payments on account, ordered by id
  std::vector<Json> transactions;       // till sales, ordered by id
  std::optional<std::string> timezone;  // the business's IANA zone name
  Json customer;                        // the customer's row
};

struct StatementDataLine {
  std::string date;
  std::string reference;
  std::string kind;
  std::optional<std::string> due_date;
  double amount = 0;   // raises the balance
  double paid = 0;     // lowers it
  double balance = 0;  // after this line
  std::optional<std::string> id;
  bool sale = false;  // from the till, or the opening balance line
  bool operator==(const StatementDataLine&) const = default;
};

struct StatementAgeing {
  double current = 0;
  double d1_30 = 0;
  double d31_60 = 0;
  double d61_90 = 0;
  double d90_plus = 0;
  bool operator==(const StatementAgeing&) const = default;
};

struct StatementData {
  Json customer = Json::object();  // the stored row
  std::string date;
  std::string currency;       // of every amount below
  std::string base_currency;  // the business currency
  std::optional<double> rate;  // of a statement kept in a foreign currency
  std::optional<std::string> from;
  std::optional<std::string> to;  // always given by the builder; none on a printed copy without one
  double opening_balance = 0;
  double closing_balance = 0;
  std::vector<StatementDataLine> lines;
  StatementAgeing ageing;
  double invoices_due = 0;
  double till_balance = 0;
  double amount_due = 0;
};

// The statement for the period `from` (none or empty: from the start) to `to` (none or empty:
// `today`). `today` is "YYYY-MM-DD" in the business's zone. Never fails.
StatementData build_customer_statement(const CustomerLedgerRows& rows, std::optional<std::string_view> from,
                                       std::optional<std::string_view> to, std::string_view today);

// `word` alone, or `word` · the payment's method ("Payment · Bank transfer") from its `label`,
// `payment_method` or `method`; a method "other" (any case) adds nothing.
std::string payment_kind_text(std::string_view word, const Json& payment);

// A till sale carrying an amount on the customer's account (negative for a return onto it).
struct TillCredit {
  const Json* transaction = nullptr;
  double amount = 0;
};

// The next till sale, not cancelled or deleted, whose "credit" payments add up to more than half
// a cent either way. Advances past what it read; none at the end.
std::optional<TillCredit> next_till_credit(std::span<const Json>& unread);

enum class EntryClass { Charge, Credit };

// One entry of a statement before the period is applied.
struct StatementEntry {
  std::string date;
  EntryClass entry_class = EntryClass::Charge;  // on one date a charge comes before a credit
  std::string reference;
  std::string kind;
  std::optional<std::string> due_date;
  std::optional<std::string> id;
  double debit = 0;
  double credit = 0;
  bool sale = false;
};

// Adds the entries of the till credits (sales on account, returns, later settlements), ages what
// is unpaid and, in a statement in the base currency, puts first an opening balance entry for the
// part of the stored outstanding balance that the till does not explain. What a sale still owes
// is its `sale_credit_due`; the part of it that payments on account settled ("paid_on_account")
// makes no line of its own, as `payments_on_account` (the sum of the statement's payments on
// account, in the base currency) already has its lines; nor does the part that returns refunded
// onto the account settled ("returned_on_account"), as each return has its line. The opening line is the unexplained balance plus what
// those payments paid besides the till's sales; only the unexplained balance is aged.
void till_credit_entries(std::span<const TillCredit> credits, bool foreign_currency, double outstanding,
                         double payments_on_account, std::string_view today, std::optional<std::string_view> zone,
                         std::vector<StatementEntry>& entries, StatementAgeing& ageing);

}  // namespace pos
