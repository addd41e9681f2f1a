#pragma once
// The till's transaction list: sales and returns of a business in a period, newest first,
// narrowed by a search text and a customer. Reads the local mirror only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"
#include "core/time/list_bounds.hpp"

namespace pos {

struct TransactionQuery {
  std::string business_id;
  ListBound from;  // "0000" when open
  ListBound to;    // "9999" when open
  std::optional<std::string> search_pattern;  // a LIKE pattern with "\" as escape; none: no search
  std::optional<std::string> customer_id;     // compared exactly; none: every customer
  std::uint64_t limit = 500;
};

// A bound that is a calendar day means that day of the business's own time zone (its
// `timezone`, UTC when it has none), so a sale rung up just after local midnight belongs to the
// new day. A full time bound compares the stored times; any other text compares the stored
// date part as text. A transaction without `created_at` is never listed.
StoreResult<std::vector<Json>> list_transactions(Connection& c, const TransactionQuery& q);

}  // namespace pos
