#pragma once
// Money paid into or out of the till without a sale, as kept in the local table `till_movements`.
// Local only: the movements have no cloud mirror and leave no outbox entries; money taken out is
// also booked as an expense of the business so the books see it leave.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

struct CashMovement {
  std::string id;
  std::string business_id;
  std::optional<std::string> session_id;
  std::string created_at;
  std::string kind;  // "in" or "out"
  double amount = 0;
  std::string reason;
  std::optional<std::string> expense_id;
  std::optional<std::string> by_name;
  bool operator==(const CashMovement&) const = default;
};

// The next movement of a query selecting the columns in `CashMovement` order, advancing the
// statement; none at the end. A NULL required text or a column of the wrong type is a store error.
StoreResult<std::optional<CashMovement>> read_till_movement(Stmt& st);

// What the move-cash command hands over.
struct MovementInput {
  std::string business_id;
  std::string kind;
  double amount = 0;
  std::string reason;
  std::optional<std::string> expense_number;
  std::optional<std::string> category_id;
  std::optional<std::string> by_name;
  std::optional<std::string> user_id;
};

// Records one movement on the session this till has open for the business (none: no session).
// Refuses "Enter the amount." (rounds to 0 or less), "Say what it was for." (blank reason) and
// "Money moves in or out." (kind other than exactly "in"/"out"), in that order, before writing.
// Money out is first booked as an expense paid in cash today, so the books' refusals (a closed
// period) end it too. Run it inside the caller's transaction: the expense of an "out" must not
// outlive a failure.
StoreResult<CashMovement> record_till_movement(Tx& c, const MovementInput& input);

// Whether the expense `expense_id` (its stored document `expense`) is money paid out of a till: a
// movement of this till names it, or it carries the notes a till's paid-out is written with, as
// an expense of another till of the business does (movements stay on their own till).
StoreResult<bool> is_till_paid_out(Connection& c, std::string_view expense_id, const Json& expense);

// The movements of one session, oldest first.
StoreResult<std::vector<CashMovement>> session_till_movements(Connection& c, std::string_view session_id);

}  // namespace pos
