#pragma once
// Another till's stock movements that a pull brings, added to the stock figures here that they
// are not behind. A count measures from the figure a product (or batch) holds here, and the
// counts' settle takes every movement already held when the count was made as one the count
// saw; so a figure must be behind every movement held. A pulled product keeps the figure it has
// here while one of this till's movements waits to reach the cloud (the cloud's figure lacks
// it), and a figure whose row the pull could not bring stays as it was: neither is behind the
// movements the same pull stored, which are added to it. A figure the pull brought from the
// cloud is behind them already (the figure tables are read only after the movements came).
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/store/store.hpp"

namespace pos {

struct StockArrivals {
  std::int64_t mark = 0;  // the last movement held before the pull
  // By figure table ("cloud_products", "cloud_product_inventory"): the rows whose figure is kept
  // here while a movement of this till waits, and each row's `updated_at` before the pull.
  std::map<std::string, std::set<std::string>> kept;
  std::map<std::string, std::map<std::string, std::string>> stamped;
};

// What the pull is measured against, read just before it; `business_id` the business pulled. With
// `stamps`, each figure row's `updated_at` too, to tell the rows a pull cut short did not bring.
StoreResult<StockArrivals> stock_arrivals_before_pull(Connection& c, const std::string& business_id, bool stamps);

// After the pull: the movements it stored that this till did not make are added to the figures
// of `kept` rows, and to those of stamped rows the pull did not write again (their `updated_at` as
// it was) unless `figures_pulled` holds the table (its read came whole). Gives the figures changed.
StoreResult<std::int64_t> take_arrived_movements(Tx& c, const StockArrivals& arrivals,
                                                 const std::set<std::string>& figures_pulled);

}  // namespace pos
