#pragma once
// Figures read from the journal that the cloud makes and the pull mirrors: one account's ledger
// over a period, the journal by month, the trial balance and the statements. Nothing here writes;
// each runs on the locked connection without a transaction, one SQL query per figure.
//
// The readers differ on an entry without `is_posted`: the ledger and the journal months count it
// as posted, the trial balance and the statements as not posted (and count it as unposted).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/books/ledger_rows.hpp"
#include "core/books/statement_records.hpp"
#include "core/store/store.hpp"

namespace pos {

// The balance at the end of a date.
struct LedgerPoint {
  std::string date;
  double balance = 0;
  bool operator==(const LedgerPoint&) const = default;
};

struct AccountLedger {
  std::vector<LedgerLine> lines;  // the period's lines, in ledger order
  std::vector<LedgerPoint> points;
  double opening = 0;
  double closing = 0;
  double debits = 0;
  double credits = 0;
};

// The account's posted lines from `from` to `to` ("YYYY-MM-DD", compared as text) with a running
// balance. The opening is worked back from the account's `current_balance` less everything that
// moved since `from`, lines after `to` included. "That account is not in the chart." when the
// account is not the business's.
StoreResult<AccountLedger> account_ledger_rows(Connection& c, std::string_view business_id,
                                               std::string_view account_id, std::string_view from,
                                               std::string_view to);

// {opening, closing, debits, credits, lines, points}; a line's description, reference and source
// type null when absent; the text a JSON value of it would dump to.
std::string write_account_ledger(const AccountLedger& ledger);

// The same ledger's text as `write_account_ledger(account_ledger_rows(...))` gives, each line
// written as it is read (a year of a busy till's cash account is a few hundred thousand lines).
StoreResult<std::string> account_ledger_text(Connection& c, std::string_view business_id, std::string_view account_id,
                                             std::string_view from, std::string_view to);

// Debits less credits of every line on the account in the business's entries, posted or not yet
// marked otherwise (as the ledger counts them); unrounded, 0 without lines.
StoreResult<double> account_lines_net(Connection& c, std::string_view business_id, std::string_view account_id);

struct JournalMonth {
  std::string month;  // "YYYY-MM"
  double total = 0;   // the month's debits, to cents
  std::int64_t entries = 0;
  bool operator==(const JournalMonth&) const = default;
};

// `n` months "YYYY-MM" ending with `month`, oldest first; crosses year ends.
std::vector<std::string> month_labels(std::string_view month, int n);

// The last `count` months up to `current_month` (0 gives one, above 24 gives 24), each with its
// debits and number of entries; months without entries at 0.
StoreResult<std::vector<JournalMonth>> journal_months_rows(Connection& c, std::string_view business_id,
                                                           std::string_view current_month, std::uint64_t count);

// One row per account in use that has posted lines between the bounds (each "YYYY-MM-DD",
// inclusive, either open), with the unrounded sums; by code as text.
StoreResult<std::vector<TrialBalanceRow>> trial_balance_rows(Connection& c, std::string_view business_id,
                                                             std::optional<std::string_view> from,
                                                             std::optional<std::string_view> to);

struct StatementFigures {
  std::vector<AccountAmount> revenue;
  std::vector<AccountAmount> expenses;
  std::vector<AccountAmount> assets;
  std::vector<AccountAmount> liabilities;
  std::vector<AccountAmount> equity;
  std::vector<TrialBalanceLine> trial;  // a net balance in its own column, at most one side non-zero
  double total_revenue = 0;
  double total_expenses = 0;
  double net_income = 0;
  double total_assets = 0;
  double total_liabilities = 0;
  double total_equity = 0;
  double earnings_to_date = 0;
  double trial_debit = 0;
  double trial_credit = 0;
  std::int64_t unposted = 0;
};

// The income statement of the period; the balance sheet, earnings to date and trial balance of
// everything up to `to`; and the number of entries not posted, whatever their dates. Both trial
// balances come from one pass over the journal, then the count: two queries.
StoreResult<StatementFigures> statement_figures(Connection& c, std::string_view business_id,
                                                std::optional<std::string_view> from, std::optional<std::string_view> to);

}  // namespace pos
