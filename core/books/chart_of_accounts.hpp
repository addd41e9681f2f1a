#pragma once
// The chart of accounts of a business: accounts the user adds, changes, puts away, brings back and
// deletes, each an `AccountRow` document in cloud_chart_of_accounts that is pushed like any other
// mirror row. System accounts come from the cloud's default chart: their kind stays, and they are
// never put away or deleted, because automatic postings rely on them. Journal lines are made only
// in the cloud; a balance is written here only when an account is made (0) and when a change of
// kind turns its normal side.
//
// Every operation works on the locked connection and refuses with one user sentence before it
// writes anything; the writers run inside the caller's transaction.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

// A new account as the front end sends it.
struct AccountInput {
  std::string code;
  std::string name;
  std::string account_type;
  std::optional<std::string> subtype;
  static const RecordReader<AccountInput>& json_reader();
};

// A change of an account's name, kind and subtype; the code never changes.
struct AccountEdit {
  std::string id;
  std::string name;
  std::string account_type;
  std::optional<std::string> subtype;
  static const RecordReader<AccountEdit>& json_reader();
};

// "debit" for "asset" and "expense", "credit" for "liability", "equity" and "revenue"; none for
// any other text (compared exactly, lower case).
std::optional<std::string_view> normal_balance_of(std::string_view account_type);

// The account `account_id` of the business; "That account is not in the chart." when no row has
// that id or it belongs to another business.
StoreResult<Json> account_row(Connection& c, std::string_view business_id, std::string_view account_id);

// The stored row with its id. Refuses "An account needs a code and a name.", "{type} is not a kind
// of account." and "Account {code} is already in the chart." (put-away accounts included).
StoreResult<Json> add_account_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                  const AccountInput& input);

// The row after the change. A new kind that turns the normal side also turns the balance's sign.
// Refuses "An account needs a name.", "A system account keeps its kind: automatic postings rely on
// it." and "{type} is not a kind of account.".
StoreResult<Json> update_account_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                     const AccountEdit& edit);

// Puts the account away (false) or back in use (true); a system account is never put away, nor
// one whose lines do not net to nothing ("Account {code} still carries a balance of {amount}: ...").
StoreResult<Json> set_account_active_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                         std::string_view account_id, bool active);

// Deletes an account that is no system account and that no journal line names.
StoreResult<void> delete_account_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                     std::string_view account_id);

// Of `codes`, those of the business's accounts here that a command may delete (no system account),
// each once, in the order given: a posting to them names them (the job moves their version before
// it posts), so a delete on another till and the posting end one way.
StoreResult<std::vector<std::string>> deletable_account_codes(Connection& c, std::string_view business_id,
                                                              const std::vector<std::string>& codes);

// The business's account with `code` as this till holds it, if it does.
StoreResult<std::optional<Json>> account_by_code(Connection& c, std::string_view business_id, std::string_view code);

// The business's accounts by code as text, at most 1000: only those in use unless `all`.
StoreResult<std::vector<Json>> list_account_rows(Connection& c, std::string_view business_id, bool all);

}  // namespace pos
