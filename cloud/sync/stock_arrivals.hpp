#pragma once
// Another till's stock movements that a pull brings, added to the stock figures here that they
// are not behind. A count measures from the figure a product (or batch) holds here, and the
// counts' settle takes every movement already held when the count was made as one the count
// saw; so a figure must be behind every movement held, also when the program is killed inside a
// pull: the movements of a page and what they add to the figures commit in one transaction. A
// pulled product keeps the figure it has here while one of this till's movements waits to reach
// the cloud (the cloud's figure lacks it), and a whole business's figures are read only after its
// movements, so a figure row the pull has not yet written again is behind none of the movements it
// stores: the movements are added to both. A figure the pull then brings from the cloud is behind
// them already and takes their place.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/store/store.hpp"
#include "core/util/clock.hpp"

namespace pos {

struct StockArrivals {
  // By figure table ("cloud_products", "cloud_product_inventory"): the rows whose figure is kept
  // here while a movement of this till waits, and each row's `updated_at` before the pull.
  std::map<std::string, std::set<std::string>> kept;
  std::map<std::string, std::map<std::string, std::string>> stamped;
};

// What the pull is measured against, read just before it; `business_id` the business pulled. With
// `stamps`, each figure row's `updated_at` too: the rows a whole business's pull has not written
// again (a changes pull writes each product's figure right after the movements behind it).
StoreResult<StockArrivals> stock_arrivals_before_pull(Connection& c, const std::string& business_id, bool stamps);

// In the transaction that stores a page of movements, after it: the page's movements this till
// did not make (those past `held_before`, the last movement held before the page) are added to
// the figures of `kept` rows and of those kept here now (a sale made while the pull ran draws on
// the batch and stamps it, yet the pull leaves its figure), of stamped rows the pull has not
// written again (their `updated_at` as it was), of the products in `figures_after` (whose figures
// the pull writes next, if it gets that far) and, in a pull without stamps (of what changed), of
// the batches, which such a pull never writes. Gives the figures changed.
StoreResult<std::int64_t> take_arrived_movements(Tx& c, const StockArrivals& arrivals, std::int64_t held_before,
                                                 const std::set<std::string>* figures_after = nullptr);

// The last movement held here, as `take_arrived_movements` measures a page from.
StoreResult<std::int64_t> last_held_movement(Connection& c);

// How many movements of `products` (of `business_id`; none: all the business's) held here are the
// cloud's too: all held but those whose insert still waits here or was refused, which the cloud may
// not have. The cloud never removes a movement, so where its count of those movements is the same,
// this till holds every one of them.
StoreResult<std::int64_t> movements_held_from_cloud(Connection& c, const std::string& business_id,
                                                    const std::vector<std::string>* products);
// Of `ids`, movements a read found on the cloud, those the count above leaves out: held with their
// insert still waiting (it landed, its answer lost), or not held at all (a row set aside).
StoreResult<std::int64_t> movements_found_not_counted(Connection& c, const std::set<std::string>& ids);

}  // namespace pos
