#pragma once
// One customer's history as a statement: till sales and returns, loyalty and wallet entries,
// issued invoices, payments on them and payments on account, each with what it changed in the
// amount owed and the running amount owed after it, newest first.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

struct ActivityItem {
  std::string at;  // as the source row stores it; empty when it has none
  std::string kind;  // sale, return, loyalty, wallet, invoice, invoice_payment, payment, opening
  std::string reference;
  std::string description;
  double amount = 0;
  double owed_change = 0;  // rounded to cents
  double owed_after = 0;   // rounded to cents
  std::optional<double> points;  // loyalty entries only
  std::optional<std::string> id;
};

// The history of the customer `customer_id` of `business_id`, newest first, at most `limit`
// entries. An opening entry explains what the customer owes beyond the history kept here.
// Refuses a customer that is not kept or is another business's: "That customer is not here.".
StoreResult<std::vector<ActivityItem>> query_customer_activity(Connection& c, std::string_view business_id,
                                                               std::string_view customer_id, std::uint64_t limit);

// [{at, kind, reference, description, amount, owedChange, owedAfter, points, id}], keys in this
// order; points and id null when absent (points also when not finite).
OrderedJson write_activity_items(const std::vector<ActivityItem>& items);

}  // namespace pos
