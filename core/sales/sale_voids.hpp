#pragma once
// Voiding a committed till sale: the sale is marked "cancelled", never deleted, and what it took is
// given back as new rows: stock (the lines and the stock-kept parts of bundles) as new batches and
// movements, and the customer's account, wallet and loyalty points as balance changes.
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

struct VoidRequest {
  std::string sale_id;
  std::string reason;
  std::optional<std::string> user_name;  // who voided it; "Staff" when none
  std::optional<std::string> user_id;
};

// Voids a sale of `business_id` inside the caller's transaction and gives the sale row as stored
// afterwards. Refuses a sale of another business ("That sale is not here."), any row that is not
// a sale (a return above all), a voided sale and a sale of which anything was returned. Gives the
// customer back what of the sale is still on account (`sale_credit_due`) and notes on the sale
// the register session open on this till at the void ("void_register_session_id", null when
// none is). The caller rolls back on any error.
StoreResult<Json> record_void(Tx& c, std::string_view business_id, const VoidRequest& request);

}  // namespace pos
