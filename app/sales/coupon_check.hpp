#pragma once
// `check_coupon`: asks the business's online store whether a coupon code is good for the cart and
// what it takes off. Checked online only; nothing is written here (the use is counted after the
// sale by the coupon job).
#include <memory>
#include <optional>
#include <string>

#include "app/dispatch/dispatch.hpp"
#include "core/json/record.hpp"

namespace pos {

// One cart line as the store's coupon check wants it.
struct CouponItem {
  std::string product_id;
  double quantity = 0;
  double price = 0;
  std::optional<double> base_quantity;  // the quantity in the product's base unit; `quantity` when absent
  static const RecordReader<CouponItem>& json_reader();
};

CommandResult cmd_check_coupon(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
