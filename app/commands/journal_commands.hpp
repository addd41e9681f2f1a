#pragma once
// The journal and the statements: journal_months, journal, post_manual_entry and statements. All
// need the role's access to the ledger; only post_manual_entry writes (a job for the cloud).
#include <memory>
#include <vector>

#include "app/dispatch/dispatch.hpp"
#include "app/support/command_context.hpp"
#include "core/books/journal_list.hpp"
#include "core/books/ledger.hpp"

namespace pos {

// The body of `journal`: the ledger gate, then the entries with their lines under the store lock.
Gate<std::vector<JournalEntryWithLines>> journal_query(const App& app, const JournalFilter& filter);

// The statements answer: revenue, expenses, totalRevenue, totalExpenses, netIncome, assets,
// liabilities, equity, totalAssets, totalLiabilities, totalEquity, earningsToDate, trial,
// trialDebit, trialCredit, unposted.
std::string write_statement_figures(const StatementFigures& figures);

// A period end of `statements`: its first 10 characters when they are exactly 10 bytes, else no
// bound (so "2025-1-1" sets none and a time stamp counts by its date).
std::optional<std::string> statement_bound(const std::optional<std::string>& text);

CommandResult cmd_journal_months(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_journal(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_post_manual_entry(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_statements(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
