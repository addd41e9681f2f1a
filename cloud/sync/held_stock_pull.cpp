/*
 * Works in two passes that share one set of product ids. The first goes through the orders in
 * chunks, reading each chunk's products from the local store before and after its reservations are
 * pulled. The second turns the collected set into batch requests. Every target appended gets
 * exactly one outcome at the same index, also when a step fails, so callers can pair the two lists
 * by position.
 */
#include "cloud/sync/held_stock_pull.hpp"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/store/registry.hpp"
#include "core/webshop/order_reservations.hpp"

namespace pos {
namespace {

constexpr std::string_view kHeldReservations = "cloud_inventory_reservations";
constexpr std::string_view kHeldBatches = "cloud_product_inventory";

// The query of "business_id=eq.{B}&{column}=in.(...)", every value encoded by the one builder.
std::optional<std::string> filter_of(std::string_view table, const std::string& business_id, std::string_view column,
                                     const std::vector<std::string>& ids) {
  auto path = RestQuery::table(table).eq("business_id", business_id).in(column, ids).build();
  if (!path) return std::nullopt;
  const auto q = path->find('?');
  if (q == std::string::npos) return std::nullopt;
  return path->substr(q + 1);
}

// Adds to `products` and leaves what earlier chunks put there; the set drops repeats. The database
// lock ends with this function, so it isn't held while a request is on the network.
bool products_into(Store& store, const std::string& business_id, const std::vector<std::string>& orders,
                   std::set<std::string>& products) {
  auto g = lock_db(store);
  auto found = products_of_orders(*g, business_id, orders);
  if (!found) return false;
  products.insert(found->begin(), found->end());
  return true;
}

TablePullOutcome store_failed(std::string text) {
  TablePullOutcome out{TablePullOutcome::Kind::Failed};
  out.error = std::move(text);
  return out;
}

}  // namespace

HeldStockPull pull_held_stock(const std::vector<std::string>& order_ids, const std::string& business_id,
                              std::atomic<bool>& network_lost, Store& store, const CloudClient& client,
                              std::string_view access_token, const PullOptions& options, std::size_t chunk,
                              bool batches_too) {
  HeldStockPull out;
  const MirrorTable* reservations = find_mirror_table(kHeldReservations);
  const MirrorTable* batches = find_mirror_table(kHeldBatches);
  // With no order ids the result is empty: no targets, no outcomes and no request.
  if (!reservations || !batches || order_ids.empty()) return out;
  const PullScope scope = PullScope::business(business_id);
  // A chunk of 0 becomes 1, so each request names at least one id. With 250 orders and a chunk of
  // 100, the requests carry 100, 100 and 50.
  chunk = std::max<std::size_t>(chunk, 1);

  std::set<std::string> products;
  for (const auto& orders : in_chunks(order_ids, chunk)) {
    // A product whose reservation the cloud deleted is named only by the copy held here now.
    const bool named_before = products_into(store, business_id, orders, products);
    auto filter = filter_of(kHeldReservations, business_id, "order_id", orders);
    // The ids travel as one JSON array bound to ?2, so the prune's SQL stays the same for any
    // number of orders. The prune is limited to this chunk's orders; other orders' reservations
    // are outside it.
    Json ids = Json::array();
    for (const auto& id : orders) ids.push_back(id);
    PullTarget target{reservations, filter, business_id,
                      PullPrune{"business_id = ?1 AND json_extract(data, '$.order_id') IN (SELECT value FROM "
                                "json_each(?2))",
                                {business_id, dump_json(ids)}}};
    out.targets.push_back(std::move(target));
    // Without the names read beforehand the pull must not run: its prune could remove the only
    // rows that still name those products.
    if (!named_before || !filter) {
      out.outcomes.push_back(store_failed("the orders' held stock could not be read"));
      continue;
    }
    // The target is passed from its place in the deque, not from the local variable, because the
    // outcome points at it after this function returns.
    out.outcomes.push_back(
        pull_table(out.targets.back(), scope, network_lost, store, client, access_token, options));
    // The second read finds products named by reservations that just arrived. If it fails, the
    // product set may be incomplete, so even a successful pull is reported as failed.
    if (!products_into(store, business_id, orders, products)) {
      out.outcomes.back() = store_failed("the orders' held stock could not be read");
    }
  }
  // A lost connection ends the work here, and the batches then have neither targets nor outcomes.
  if (network_lost.load() || !batches_too) return out;
  const std::vector<std::string> product_ids(products.begin(), products.end());
  for (const auto& some : in_chunks(product_ids, chunk)) {
    auto filter = filter_of(kHeldBatches, business_id, "product_id", some);
    out.targets.push_back(PullTarget{batches, filter, business_id});
    if (!filter) {
      out.outcomes.push_back(store_failed("the products' batches could not be asked for"));
      continue;
    }
    out.outcomes.push_back(
        pull_table(out.targets.back(), scope, network_lost, store, client, access_token, options));
  }
  return out;
}

}  // namespace pos
