#pragma once
// The web-shop orders of a business as the order pages list them: by status group or one status,
// searched in the number, the customer's name and phone, newest first.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

struct WebshopOrdersQuery {
  std::string business_id;
  std::optional<std::string> status;  // a group ("new", "confirmed", ...), one status, or all
  std::optional<std::string> search;
  std::uint64_t limit = 500;
};

// The orders' documents, newest `created_at` first, at most `limit`. A status group selects its
// statuses; absent, empty or "all" every status; any other text exactly that status (case
// included). A search of nothing but blanks and "%" signs searches nothing.
// Requires: a connection of the store (a reader will do); it writes nothing.
StoreResult<std::vector<Json>> list_webshop_orders(Connection& c, const WebshopOrdersQuery& q);

}  // namespace pos
