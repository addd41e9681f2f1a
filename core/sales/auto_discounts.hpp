#pragma once
// Discounts worked out by the till: quantity tiers of a product or its category applied to the
// cart lines, and the sale's own and named order discounts folded into one order discount with
// the entries the stored sale lists.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/sales/discount_tiers.hpp"
#include "core/sales/sale_records.hpp"
#include "core/store/store.hpp"

namespace pos {

// Where one cart line's automatic discount may come from.
struct LineDiscountSources {
  std::optional<std::vector<DiscountTier>> product_tiers;
  std::optional<std::string> category_id;
  std::optional<std::vector<DiscountTier>> category_tiers;
};

// The tiers of a "line_item_discounts" setting when it is enabled for the till and has at least
// one readable tier; none otherwise.
std::optional<std::vector<DiscountTier>> discount_schedule_active(const Json* setting);

LineDiscountSources auto_line_discounts(const std::optional<Json>& product, const std::optional<Json>& category);

// The product rows a sale has read, by id (none: missing or another business's), so that later
// steps of the same transaction do not read them again.
using SaleProductRows = std::map<std::string, std::optional<Json>, std::less<>>;

// One entry per line, in cart order. Products and categories of another business read as missing.
// Each product row read is kept in `read` when given.
StoreResult<std::vector<LineDiscountSources>> sale_line_products(Connection& c, std::string_view business_id,
                                                                 std::span<const Line> lines,
                                                                 SaleProductRows* read = nullptr);

// Drops the automatic discounts the front end marked and works them out afresh. `rate` is
// business-currency units per sale-currency unit; fixed tier prices are converted with it.
void apply_auto_discounts(std::vector<Line>& lines, std::span<const LineDiscountSources> sources, double rate);

struct OrderDiscount {
  std::optional<Discount> discount;  // what the totals take off
  std::vector<Json> entries;         // {"type", "value", "amount", "description"} per discount
};

OrderDiscount order_discount_amount(std::span<const Line> lines, const std::optional<Discount>& own,
                                    std::span<const NamedDiscount> named);

// The stored `discount_lines`: the entries, then the coupon when it took something; null when empty.
Json sale_discount_entries(const std::vector<Json>& entries, const std::optional<CouponUse>& coupon,
                           double coupon_amount);

}  // namespace pos
