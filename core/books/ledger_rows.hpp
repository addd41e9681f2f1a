#pragma once
// Readers of the result rows of the books queries: the trial balance, the drawer events and an
// account's ledger. Each advances the statement by one row; a column of the wrong type ends the
// read with its store error.
#include <optional>
#include <string>

#include "core/store/store.hpp"

namespace pos {

// Columns: account id, code, name, type, normal balance (texts), debit, credit (numbers).
struct TrialBalanceRow {
  std::string id;
  std::string code;
  std::string name;
  std::string account_type;
  std::string normal_balance;
  double debit = 0;
  double credit = 0;
};
StoreResult<std::optional<TrialBalanceRow>> read_trial_balance_row(Stmt& st);

// Columns: id, business_id, session_id, created_at, reason, transaction_id, by_name.
struct DrawerEvent {
  std::string id;
  std::string business_id;
  std::optional<std::string> session_id;
  std::string created_at;
  std::string reason;
  std::optional<std::string> transaction_id;
  std::optional<std::string> by_name;
};
StoreResult<std::optional<DrawerEvent>> read_drawer_event(Stmt& st);

// Columns: line id, entry id, entry number (texts), entry date (text or NULL, cut to its first
// 10 characters), description, reference, source type (texts or NULL), debit, credit.
struct LedgerLine {
  std::string id;
  std::string entry_id;
  std::string entry_number;
  std::string entry_date;
  std::optional<std::string> description;
  std::optional<std::string> reference;
  std::optional<std::string> source_type;
  double debit = 0;
  double credit = 0;
  double running = 0;  // the account's balance after the line; filled by the ledger
};
StoreResult<std::optional<LedgerLine>> read_ledger_line(Stmt& st);

}  // namespace pos
