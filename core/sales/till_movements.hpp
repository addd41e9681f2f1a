#pragma once
// Money paid into or out of the till without a sale, as kept in the local table `till_movements`.
#include <optional>
#include <string>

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

}  // namespace pos
