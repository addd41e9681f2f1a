/*
 * Turns the discount settings of products and categories into price changes on cart lines, then
 * folds order-level discounts into a single one. The sources from sale_line_products match the
 * cart by index, and apply_auto_discounts relies on that order when it writes to the lines.
 * order_discount_amount prices the lines as they stand, so it has to run after the line discounts
 * are settled. Its entries then go to sale_discount_entries, which adds the coupon.
 */
#include "core/sales/auto_discounts.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/sales/line_pricing.hpp"
#include "core/store/rows.hpp"
#include "core/stock/batches.hpp"
#include "core/util/text.hpp"

namespace pos {

// An engaged result holds at least one tier. apply_auto_discounts depends on this, because engaged
// product tiers alone shut out the category's tiers.
std::optional<std::vector<DiscountTier>> discount_schedule_active(const Json* setting) {
  if (!setting || !setting->is_object() || !json_bool(*setting, "enabled_pos")) return std::nullopt;
  const auto it = setting->find("schedules");
  if (it == setting->end() || !it->is_array()) return std::nullopt;
  const auto& elements = *it->get_ptr<const Json::array_t*>();
  // A view into the array inside `setting`, so no element is copied and `setting` must outlive the
  // loop.
  std::span<const Json> unread(elements.data(), elements.size());
  std::vector<DiscountTier> tiers;
  while (auto tier = next_discount_tier(unread)) tiers.push_back(std::move(*tier));
  if (tiers.empty()) return std::nullopt;
  return tiers;
}

namespace {
// Points into `row`, so it is valid only while the row lives. Null stands for a missing row, a row
// that is no object or an absent key, and discount_schedule_active reads it as no schedule.
const Json* setting_of(const std::optional<Json>& row) {
  if (!row || !row->is_object()) return nullptr;
  const auto it = row->find("line_item_discounts");
  return it == row->end() ? nullptr : &*it;
}
}  // namespace

LineDiscountSources auto_line_discounts(const std::optional<Json>& product, const std::optional<Json>& category) {
  LineDiscountSources s;
  s.product_tiers = discount_schedule_active(setting_of(product));
  if (product) s.category_id = json_string(*product, "category_id");
  s.category_tiers = discount_schedule_active(setting_of(category));
  return s;
}

StoreResult<std::vector<LineDiscountSources>> sale_line_products(Connection& c, std::string_view business_id,
                                                                 std::span<const Line> lines, SaleProductRows* read) {
  std::vector<LineDiscountSources> out;
  out.reserve(lines.size());
  for (const Line& line : lines) {
    if (!line.product_id) {
      // A line without a product still gets an empty entry, which keeps the indexes in step with
      // `lines`.
      out.emplace_back();
      continue;
    }
    auto product = business_product(c, business_id, *line.product_id);
    if (!product) return std::unexpected(product.error());
    // Stored before the check for a missing product, so a lookup that found nothing is remembered
    // too.
    if (read) (*read)[*line.product_id] = *product;
    std::optional<Json> category;
    if (*product) {
      if (auto category_id = json_str(**product, "category_id")) {
        auto row = get_row(c, "cloud_categories", *category_id);
        if (!row) return std::unexpected(row.error());
        // A category of another business leaves `category` empty. The product's category id is
        // still passed on, but without tiers it gives no discount.
        if (*row && json_str(**row, "business_id") == std::optional<std::string_view>(business_id)) {
          category = std::move(*row);
        }
      }
    }
    out.push_back(auto_line_discounts(*product, category));
  }
  return out;
}

void apply_auto_discounts(std::vector<Line>& lines, std::span<const LineDiscountSources> given, double rate) {
  // Copied because the conversion below changes tier prices. The resize gives lines beyond `given`
  // empty sources, so they get no discount.
  std::vector<LineDiscountSources> sources(given.begin(), given.end());
  sources.resize(lines.size());
  // With a rate of 4, a tier price of 20 becomes 5 in the sale currency. A zero, negative or NaN
  // rate skips the conversion. Category tiers need none, since only their percentages are used.
  if (rate > 0 && std::fabs(rate - 1) > 1e-9) {
    for (auto& s : sources) {
      if (!s.product_tiers) continue;
      for (auto& tier : *s.product_tiers) {
        if (tier.discounted_price) *tier.discounted_price /= rate;
      }
    }
  }
  // Old automatic results must go first: a leftover override or line discount would look like a
  // manual one below and block the new decision.
  for (Line& line : lines) {
    if (!line.is_auto_discount) continue;
    line.price_override.reset();
    line.line_discount.reset();
    line.is_auto_discount = false;
  }

  struct Decision {
    std::optional<double> price_override;
    std::optional<Discount> line_discount;
  };
  std::vector<std::optional<Decision>> decisions(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    const LineDiscountSources& s = sources[i];
    if (!line.product_id || line.line_discount) continue;
    // A line whose product has tiers never falls back to its category, even when no product tier
    // is reached. A price override set by hand also ends the matter here.
    if (s.product_tiers) {
      if (line.price_override) continue;
      const double u = line.unit_price;
      const DiscountTier* chosen = nullptr;
      double best = 0;
      for (const DiscountTier& tier : *s.product_tiers) {
        if (!(line.quantity >= tier.min_qty)) continue;
        const bool fixed = tier.discount_type == "fixed_price" && tier.discounted_price;
        // Tiers compete on money saved per unit. At a unit price of 10, a fixed price of 8 saves 2
        // and 25 percent saves 2.5, so the percentage wins and the override becomes 7.5. On a tie
        // the earlier tier stays.
        const double worth = fixed ? std::max(u - *tier.discounted_price, 0.0)
                                   : std::min(tier.discount_percentage, 100.0) / 100 * u;
        if (!chosen || worth > best) {
          chosen = &tier;
          best = worth;
        }
      }
      if (!chosen) continue;
      const bool fixed = chosen->discount_type == "fixed_price" && chosen->discounted_price;
      decisions[i] = Decision{fixed ? round_money(*chosen->discounted_price)
                                    : round_money(u * (1 - chosen->discount_percentage / 100)),
                              std::nullopt};
      continue;
    }
    if (!s.category_id || !s.category_tiers) continue;
    // Lines of one category reach a tier together: quantities 2 and 3 give both a basis of 5.
    // Lines with product tiers are left out, while lines discounted by hand still count.
    double basis = 0;
    for (std::size_t j = 0; j < lines.size(); ++j) {
      if (lines[j].product_id && !sources[j].product_tiers && sources[j].category_id == s.category_id) {
        basis += lines[j].quantity;
      }
    }
    const DiscountTier* chosen = nullptr;
    for (const DiscountTier& tier : *s.category_tiers) {
      if (!(basis >= tier.min_qty)) continue;
      // Equal percentages: the later tier wins.
      if (!chosen || tier.discount_percentage >= chosen->discount_percentage) chosen = &tier;
    }
    // A tier of zero percent leaves the line unmarked.
    if (chosen && chosen->discount_percentage > 0) {
      decisions[i] = Decision{std::nullopt, Discount{"percent", chosen->discount_percentage}};
    }
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!decisions[i]) continue;
    if (decisions[i]->price_override) lines[i].price_override = decisions[i]->price_override;
    if (decisions[i]->line_discount) lines[i].line_discount = decisions[i]->line_discount;
    // The mark lets the next run recognise and drop this result.
    lines[i].is_auto_discount = true;
  }
}

OrderDiscount order_discount_amount(std::span<const Line> lines, const std::optional<Discount>& own,
                                    std::span<const NamedDiscount> named) {
  double gross = 0, discounts = 0;
  for (const Line& line : lines) {
    const LineAmounts a = line_amounts(line);
    gross += a.gross;
    discounts += a.discount;
  }
  const double base = std::max(gross - discounts, 0.0);

  struct Pending {
    std::string type;
    double value;
    double worth;
    std::string label;
  };
  std::vector<Pending> pending;
  auto add = [&](const std::string& type, double value, std::string label) {
    const bool percent = type == "percent";
    // Each percentage is taken on the full base, not on what earlier discounts left.
    pending.push_back({percent ? "percent" : "fixed", value, percent ? std::min(value, 100.0) / 100 * base : value,
                       std::move(label)});
  };
  const bool own_counts = own && own->value > 0;
  if (own_counts) add(own->type, own->value, "Discount");
  for (const NamedDiscount& d : named) {
    if (!(d.value > 0)) continue;
    const std::string label(trim_ws(d.description));
    add(d.type, d.value, label.empty() ? "Discount" : label);
  }

  OrderDiscount out;
  double remainder = base, sum = 0;
  for (const Pending& p : pending) {
    // The cap keeps the discounts together within the base. On a base of 100, 10 percent takes 10,
    // and a fixed 95 after it takes only the remaining 90.
    const double take = std::isnan(remainder) ? p.worth : std::min(p.worth, remainder);
    const double amount = round_money(std::max(take, 0.0));
    out.entries.push_back(
        Json{{"type", p.type}, {"value", finite_or_null(p.value)}, {"amount", amount}, {"description", p.label}});
    remainder -= amount;
    sum += amount;
  }
  if (pending.empty()) return out;
  // A lone discount of the sale's own passes through unchanged, so a percentage stays one.
  // Anything else becomes a fixed sum, 100 in the example above.
  if (own_counts && pending.size() == 1) {
    out.discount = own;
  } else {
    out.discount = Discount{"fixed", round_money(sum)};
  }
  return out;
}

Json sale_discount_entries(const std::vector<Json>& entries, const std::optional<CouponUse>& coupon,
                           double coupon_amount) {
  Json out = Json::array();
  for (const Json& e : entries) out.push_back(e);
  if (coupon && coupon_amount > 0) {
    std::string code(trim_ws(coupon->code));
    // toupper is undefined for negative values, hence the cast to unsigned char.
    for (char& ch : code) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    out.push_back(Json{{"type", "fixed"},
                       {"value", coupon_amount},
                       {"amount", coupon_amount},
                       {"description", "Coupon " + code}});
  }
  return out.empty() ? Json(nullptr) : out;
}

}  // namespace pos
