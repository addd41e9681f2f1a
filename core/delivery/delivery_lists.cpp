/*
 * Answers the delivery pages' reads by building a condition, binding the caller's values and
 * running it for one business. Order lists and histories come back as stored JSON texts, while the
 * zones answer is assembled from areas, options and the business row. A table of status groups
 * serves both the list filter and the lookup of a group's statuses. Only constants from this code
 * are formatted into the SQL; words from the caller go in as parameters.
 */
#include "core/delivery/delivery_lists.hpp"

#include <array>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/time/list_bounds.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kDeliveryOrders = "cloud_delivery_orders";
constexpr std::string_view kNewestFirst = "json_extract(data, '$.created_at') DESC";

// Each group holds its statuses twice: `sql` filters the list and `statuses` answers
// `delivery_status_group`. Change both together, or the two will disagree.
struct StatusGroup {
  std::string_view word;
  std::string_view sql;  // the IN list, written out: group words never reach the SQL text
  // Three slots fit the largest group; empty ones are padding that the reader skips.
  std::array<std::string_view, 3> statuses;
};

constexpr std::array<StatusGroup, 5> kStatusGroups = {{
    {"to_prepare", "('pending', 'preparing', 'picking')", {"pending", "preparing", "picking"}},
    {"ready", "('packed', 'ready_to_dispatch')", {"packed", "ready_to_dispatch", {}}},
    {"on_the_way", "('out_for_delivery', 'shipped')", {"out_for_delivery", "shipped", {}}},
    {"done", "('delivered')", {"delivered", {}, {}}},
    {"problem", "('failed', 'cancelled')", {"failed", "cancelled", {}}},
}};

// The match is exact, case included. The pointer refers to the constant table, so it stays valid.
const StatusGroup* find_group(std::string_view word) {
  for (const auto& g : kStatusGroups) {
    if (g.word == word) return &g;
  }
  return nullptr;
}

}  // namespace

// The returned views point at string literals, so they outlive the call.
std::optional<std::vector<std::string_view>> delivery_status_group(std::string_view word) {
  const StatusGroup* g = find_group(word);
  if (!g) return std::nullopt;
  std::vector<std::string_view> out;
  for (auto s : g->statuses) {
    if (!s.empty()) out.push_back(s);
  }
  return out;
}

StoreResult<std::vector<std::string>> list_deliveries(Connection& c, const DeliveryListQuery& q) {
  WhereClause w = where_business(q.business_id);
  if (q.status && !q.status->empty() && *q.status != "all") {
    // "ready" filters on packed or ready_to_dispatch, while "packed" is no group word and is
    // compared as a single status. A group word takes precedence over a status of the same name.
    if (const StatusGroup* g = find_group(*q.status)) {
      where_and(w, fmt::format("json_extract(data, '$.status') IN {}", g->sql));
    } else {
      const std::string p = add_param(w, *q.status);
      where_and(w, fmt::format("json_extract(data, '$.status') = {}", p));
    }
  }
  if (q.search && !is_blank(*q.search)) {
    // One bound pattern serves all three comparisons through {0}. The brackets keep the ORs
    // together, so a match in one field cannot bypass the business or status condition.
    const std::string p = add_param(w, list_search_pattern(*q.search));
    where_and(w, fmt::format("(json_extract(data, '$.order_number') LIKE {0} ESCAPE '\\' OR "
                             "json_extract(data, '$.delivery_address.recipientName') LIKE {0} ESCAPE '\\' OR "
                             "json_extract(data, '$.tracking_number') LIKE {0} ESCAPE '\\')",
                             p));
  }
  return select_row_texts(c, kDeliveryOrders, w.sql, w.params, kNewestFirst, q.limit, 0);
}

StoreResult<std::vector<std::string>> deliveries_of_source(Connection& c, std::string_view business_id,
                                                           const DeliverySource& source) {
  std::string_view key;
  std::string value;
  // The first link that is set decides, even if its text is empty; later ones are then ignored.
  if (source.transaction_id) {
    key = "transaction_id";
    value = *source.transaction_id;
  } else if (source.order_id) {
    key = "webshop_order_id";
    value = *source.order_id;
  } else if (source.invoice_id) {
    key = "invoice_id";
    value = *source.invoice_id;
  } else {
    // Returning before the query means that no source gives no deliveries, not all of them.
    return std::vector<std::string>{};
  }
  // `key` is one of the three literals chosen above, which is why it can be formatted into the
  // path; the value itself is bound.
  return select_row_texts(c, kDeliveryOrders, fmt::format("business_id = ?1 AND json_extract(data, '$.{}') = ?2", key),
                          {std::string(business_id), std::move(value)}, kNewestFirst, kEveryRow, 0);
}

// A delivery id without updates in this business gives an empty list, not an error.
StoreResult<std::vector<std::string>> delivery_history(Connection& c, std::string_view business_id,
                                                       std::string_view delivery_id) {
  return select_row_texts(c, "cloud_delivery_updates",
                          "business_id = ?1 AND json_extract(data, '$.delivery_order_id') = ?2",
                          {std::string(business_id), std::string(delivery_id)}, "json_extract(data, '$.created_at')",
                          kEveryRow, 0);
}

StoreResult<OrderedJson> business_delivery_zones(Connection& c, std::string_view business_id) {
  // A row without `is_active`, or with null there, counts as active; a missing `sort_order` counts
  // as 0.
  constexpr std::string_view kActive = "business_id = ?1 AND coalesce(json_extract(data, '$.is_active'), 1) = 1";
  constexpr std::string_view kPlaced = "coalesce(json_extract(data, '$.sort_order'), 0), json_extract(data, '$.name')";
  const std::vector<std::string> params{std::string(business_id)};
  auto areas = select_rows(c, "cloud_service_areas", kActive, params, kPlaced, kEveryRow, 0);
  if (!areas) return std::unexpected(areas.error());
  auto options = select_rows(c, "cloud_delivery_options", kActive, params, kPlaced, kEveryRow, 0);
  if (!options) return std::unexpected(options.error());
  auto business = get_row(c, "businesses", business_id);
  if (!business) return std::unexpected(business.error());

  // Moves the rows out of the list it is given, so `areas` and `options` must not be read after
  // their call.
  auto as_array = [](std::vector<Json>& rows) {
    OrderedJson out = OrderedJson::array();
    for (auto& row : rows) out.push_back(OrderedJson(std::move(row)));
    return out;
  };
  OrderedJson answer = OrderedJson::object();
  answer["areas"] = as_array(*areas);
  answer["options"] = as_array(*options);
  // A business that is not kept, or has no mode, gives a null `shippingMode`; the areas and
  // options are still returned.
  const auto mode = *business ? json_str(**business, "shipping_mode") : std::nullopt;
  answer["shippingMode"] = mode ? OrderedJson(std::string(*mode)) : OrderedJson(nullptr);
  answer["rateTiers"] = OrderedJson::array();
  return answer;
}

}  // namespace pos
