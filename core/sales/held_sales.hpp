#pragma once
// Parked carts of the till: rows of the local table `held_sales`. They stay on this computer:
// nothing here queues an outbox entry or a job.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/store.hpp"

namespace pos {

struct HeldSaleRow {
  std::string id;
  std::string business_id;
  std::string created_at;
  std::string name;
  double total = 0;
  std::string data;  // the cart as compact JSON text, kept as given
};

// Stores one parked cart as given. Runs as one statement, outside any transaction.
StoreResult<void> insert_held_sale(Connection& c, const HeldSaleRow& row);

// The business's parked carts, newest first. A `total` column that is not a number fails the read.
StoreResult<std::vector<HeldSaleRow>> held_sales_of(Connection& c, std::string_view business_id);

// Removes the parked cart `id` of the business; another business's cart is left alone.
// True when a row was removed.
StoreResult<bool> drop_held_sale_row(Connection& c, std::string_view id, std::string_view business_id);

}  // namespace pos
