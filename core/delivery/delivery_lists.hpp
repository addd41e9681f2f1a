#pragma once
// The reads of the delivery pages: delivery orders by status group and search text, those of one
// sale, order or invoice, a delivery's status history, and what delivery costs where. Each is one
// query over a mirror table; none writes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// The statuses a `deliveries` group word stands for ("to_prepare", "ready", "on_the_way", "done",
// "problem"); none for any other word, which then names one status itself.
std::optional<std::vector<std::string_view>> delivery_status_group(std::string_view word);

struct DeliveryListQuery {
  std::string business_id;
  std::optional<std::string> status;  // a group, one status, or absent / "" / "all" for every one
  std::optional<std::string> search;  // in the number, the recipient's name and the tracking number
  std::uint64_t limit = 500;
};

// The business's deliveries, newest first (by `created_at`), at most `limit`.
StoreResult<std::vector<std::string>> list_deliveries(Connection& c, const DeliveryListQuery& q);

// Which link `deliveries_for` follows: a till sale's, else a web-shop order's, else an invoice's.
struct DeliverySource {
  std::optional<std::string> transaction_id;
  std::optional<std::string> order_id;
  std::optional<std::string> invoice_id;
};

// The business's deliveries of the first source given, newest first, at most 50; [] with none.
StoreResult<std::vector<std::string>> deliveries_of_source(Connection& c, std::string_view business_id,
                                                           const DeliverySource& source);

// The status history of the business's delivery, oldest first, at most 500.
StoreResult<std::vector<std::string>> delivery_history(Connection& c, std::string_view business_id,
                                                       std::string_view delivery_id);

// {areas, options, shippingMode, rateTiers}: the business's active areas and options (at most 500
// and 2000, by `sort_order` then name), its shipping mode or null, and no rate tiers.
StoreResult<OrderedJson> business_delivery_zones(Connection& c, std::string_view business_id);

}  // namespace pos
