/*
 * Reads quantity discount tiers out of raw JSON one at a time, so a caller can walk a list without
 * building it first.
 */
#include "core/sales/discount_tiers.hpp"

#include <nlohmann/json.hpp>

namespace pos {

const RecordReader<DiscountTier>& DiscountTier::json_reader() {
  static const auto reader = RecordReader<DiscountTier>("DiscountTier")
                                 .with_default("min_qty", &DiscountTier::min_qty, 0.0)
                                 .optional("discount_type", &DiscountTier::discount_type)
                                 .with_default("discount_percentage", &DiscountTier::discount_percentage, 0.0)
                                 .optional("discounted_price", &DiscountTier::discounted_price);
  return reader;
}

std::optional<DiscountTier> next_discount_tier(std::span<const Json>& unread) {
  while (!unread.empty()) {
    // The reference points into the caller's array, not the span, so it survives the step forward.
    // Stepping before the read is what makes the loop end: a bad element is already behind it.
    const Json& element = unread.front();
    unread = unread.subspan(1);
    // A tier the till cannot read is left out rather than blocking the sale.
    if (auto tier = DiscountTier::json_reader().read(element)) return std::move(*tier);
  }
  return std::nullopt;
}

}  // namespace pos
