#pragma once
// Quantity tiers of a product's or category's line-item discount.
#include <optional>
#include <span>
#include <string>

#include "core/json/json.hpp"
#include "core/json/record.hpp"

namespace pos {

// One tier, read from an object by key or from an array by position (this field order).
struct DiscountTier {
  double min_qty = 0;
  std::optional<std::string> discount_type;
  double discount_percentage = 0;
  std::optional<double> discounted_price;
  bool operator==(const DiscountTier&) const = default;

  static const RecordReader<DiscountTier>& json_reader();
};

// The next element of a `schedules` array that reads as a tier, advancing past what it read;
// elements that do not read are skipped. None at the end.
std::optional<DiscountTier> next_discount_tier(std::span<const Json>& unread);

}  // namespace pos
