#include "core/pickers/entry_pickers.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

namespace pos {
namespace {

constexpr std::array<std::string_view, 7> kAffiliateFields = {
    "name", "email", "phone", "notes", "payout_method", "custom_commission_pct", "default_commission_pct"};

constexpr std::array<std::string_view, 20> kCouponFields = {
    "code",           "name",          "currency",       "channels",          "is_active",
    "stackable",      "valid_from",    "applies_to",     "description",       "usage_limit",
    "valid_until",    "min_purchase",  "max_discount",   "discount_type",     "free_shipping",
    "discount_value", "applies_to_ids", "first_order_only", "excluded_product_ids", "usage_limit_per_customer"};

template <std::size_t N>
EntryPicker::Keep one_of(const std::array<std::string_view, N>& names) {
  return [&names](std::string_view key) { return std::find(names.begin(), names.end(), key) != names.end(); };
}

}  // namespace

EntryPicker::EntryPicker(const Json& object, Keep keep) : keep_(std::move(keep)) {
  if (const auto* members = object.get_ptr<const Json::object_t*>()) {
    at_ = members->begin();
    end_ = members->end();
  }
}

std::optional<JsonEntry> EntryPicker::next() {
  while (at_ != end_) {
    const auto& [key, value] = *at_++;
    if (keep_(key)) return JsonEntry{key, value};
  }
  return std::nullopt;
}

EntryPicker keep_known_columns(const Json& row, const ColumnSet& columns) {
  return EntryPicker(row, [&columns](std::string_view key) { return columns.contains(key); });
}

EntryPicker affiliate_fields(const Json& input) { return EntryPicker(input, one_of(kAffiliateFields)); }

EntryPicker coupon_fields(const Json& coupon) { return EntryPicker(coupon, one_of(kCouponFields)); }

}  // namespace pos
