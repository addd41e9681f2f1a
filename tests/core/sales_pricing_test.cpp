/*
 * Checks the arithmetic of a sale on lines, tenders and JSON built in memory, with no database.
 * The cases climb in steps: rounding one amount, pricing one line, totalling a cart, then
 * automatic and order discounts, cash rounding, the entries a sale stores, credit and points. Most
 * tests walk a table of named cases, and the name is printed when a row fails. Doubles are mostly
 * compared with exact equality, so a function has to return the very double nearest to the cent
 * and not merely something close to it.
 */
#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/sales/auto_discounts.hpp"
#include "core/sales/cash_rounding.hpp"
#include "core/sales/customer_accounts.hpp"
#include "core/sales/line_pricing.hpp"
#include "core/sales/payment_entries.hpp"
#include "core/sales/record_sale.hpp"

namespace pos::test {
namespace {

// Leaves product_id, tax and discounts unset; a test that needs one of them sets it on the
// returned line.
Line line(double qty, double price) {
  Line l;
  l.line_id = "l";
  l.name = "Item";
  l.quantity = qty;
  l.unit_price = price;
  return l;
}

// The kind serves as id and label too, which is why the refund row further down expects the label
// "cash".
Tender tender(std::string kind, double amount) {
  Tender t;
  t.id = kind;
  t.kind = kind;
  t.label = kind;
  t.amount = amount;
  return t;
}

TEST(SalesPricing, RoundMoneyIsPlainHalfAwayFromZero) {
  // 0.125 is exact in binary, so it is a true tie and moves away from zero to 0.13. 1.005 is
  // stored slightly below its decimal value, so it is no tie and gives 1.0. No nudge is added to
  // make such values round up.
  const std::pair<double, double> cases[] = {
      {0.125, 0.13}, {1.005, 1.0}, {3 * 1.115, 3.35}, {-0.125, -0.13}, {-0.001, 0.0}, {2.5, 2.5}, {10.0049, 10.0}};
  for (auto [in, want] : cases) EXPECT_EQ(round_money(in), want) << in;
  // EXPECT_EQ holds 0.0 and -0.0 to be equal, so the sign bit needs a check of its own: a tiny
  // negative amount must become plain zero.
  EXPECT_FALSE(std::signbit(round_money(-0.001)));
}

TEST(SalesPricing, LineAmounts) {
  struct C {
    const char* what;
    Line l;
    double price, gross, discount, net;
  };
  // Takes the line by value, lets f change that copy and returns it, so each case can be built
  // inside the table.
  auto with = [](Line l, auto f) {
    f(l);
    return l;
  };
  // An override counts from 0 upwards, so 0 makes the line free while -1 falls back to the unit
  // price of 5. The discount type is matched with its exact letters: "Percent" with 3 takes 3.00
  // off, where "percent" would take 0.30. A negative fixed discount becomes 0, but a negative
  // percentage stays: -10 % of 10 is -1, and the net is 11.
  const C cases[] = {
      {"negative override ignored", with(line(2, 5), [](Line& l) { l.price_override = -1; }), 5, 10, 0, 10},
      {"zero override used", with(line(2, 5), [](Line& l) { l.price_override = 0; }), 0, 0, 0, 0},
      {"fixed discount capped at line", with(line(1, 10), [](Line& l) { l.line_discount = Discount{"fixed", 15}; }),
       10, 10, 10, 0},
      {"negative fixed discount is none", with(line(1, 10), [](Line& l) { l.line_discount = Discount{"fixed", -3}; }),
       10, 10, 0, 10},
      {"percent capped at 100", with(line(1, 10), [](Line& l) { l.line_discount = Discount{"percent", 150}; }), 10,
       10, 10, 0},
      {"negative percent raises", with(line(1, 10), [](Line& l) { l.line_discount = Discount{"percent", -10}; }), 10,
       10, -1, 11},
      {"Percent is a fixed amount", with(line(1, 10), [](Line& l) { l.line_discount = Discount{"Percent", 3}; }), 10,
       10, 3, 7},
      {"half cent of 3 x 1.115", line(3, 1.115), 1.115, 3.35, 0, 3.35},
  };
  for (const auto& c : cases) {
    const LineAmounts a = line_amounts(c.l);
    // Exact comparison: price is the unit price in force, and net has to be gross less discount to
    // the cent.
    EXPECT_EQ(a.price, c.price) << c.what;
    EXPECT_EQ(a.gross, c.gross) << c.what;
    EXPECT_EQ(a.discount, c.discount) << c.what;
    EXPECT_EQ(a.net, c.net) << c.what;
  }
}

TEST(SalesPricing, TotalsWithTaxDiscountsCouponFeesAndDelivery) {
  // Two half-cent lines: the subtotal adds the rounded line amounts.
  std::vector<Line> two = {line(3, 1.115), line(3, 1.115)};
  // 3.35 + 3.35 = 6.70; adding the raw 3.345 twice and rounding at the end would give 6.69, which
  // no longer matches the printed lines.
  EXPECT_EQ(sale_line_totals(two, std::nullopt, 0, 0).subtotal, 6.70);

  // Tax exclusive at 10 % with a 10 % order discount: tax on the discounted base, added to the total.
  Line ex = line(1, 100);
  ex.tax_rate = 10;
  ex.tax_exclusive = true;
  std::vector<Line> lines = {ex};
  // 100 less 10 % leaves 90, and 10 % of 90 is 9, so the total is 99. Taxing before the discount
  // would give a tax of 10.
  SaleTotals t = sale_line_totals(lines, Discount{"percent", 10}, 0, 0);
  EXPECT_EQ(t.order_discount_amount, 10);
  // Compared within a few units in the last place, unlike the amounts around it.
  EXPECT_DOUBLE_EQ(t.tax_amount, 9);
  EXPECT_EQ(t.total, 99);

  // Tax inclusive: the tax is inside the price; the total does not move.
  Line in = line(1, 110);
  in.tax_rate = 10;
  lines = {in};
  // The tax is 110 × 10 / 110 = 10. The delivery fee of 5 is added after it and carries no tax, so
  // the tax stays at 10 while the total reaches 115.
  t = sale_line_totals(lines, std::nullopt, 0, 5);
  EXPECT_EQ(t.tax_amount, 10);
  EXPECT_EQ(t.total, 115);
  EXPECT_EQ(t.delivery_fee, 5);

  // Percent order discount then a coupon larger than what is left: the coupon takes only the rest.
  lines = {line(1, 50)};
  // 20 % of 50 is 10, which leaves 40 for a coupon of 45. Capping it at 40 keeps the total at 0
  // instead of -5.
  t = sale_line_totals(lines, Discount{"percent", 20}, 45, 0);
  EXPECT_EQ(t.order_discount_amount, 10);
  EXPECT_EQ(t.coupon_amount, 40);
  EXPECT_EQ(t.total, 0);

  // Fees: their tax is inside the amount; negative fees add nothing.
  FeeLine service{std::nullopt, "Service", 10, 12, 25};
  FeeLine negative{std::nullopt, "Refund", -4, 0, std::nullopt};
  std::vector<FeeLine> fees = {service, negative};
  // sale_totals puts the fees on top of what sale_line_totals works out: 50 + 10 = 60. The fee of
  // -4 is skipped rather than lowering the total to 56, and fees do not count as items.
  t = sale_totals(lines, std::nullopt, 0, 0, fees);
  EXPECT_EQ(t.fees_amount, 10);
  EXPECT_EQ(t.tax_amount, 10);
  EXPECT_EQ(t.total, 60);
  EXPECT_EQ(t.item_count, 1);
}

TEST(SalesPricing, TaxRateOfTheSale) {
  SaleTotals t;
  t.subtotal = 110;
  t.tax_amount = 10;
  // With the flag false the tax is first taken out of the subtotal: 10 / (110 − 10) = 10 %. With
  // it true the subtotal is already the base: 10 / 110 = 9.09 %.
  EXPECT_EQ(sale_tax_rate(t, false), 10);
  EXPECT_EQ(sale_tax_rate(t, true), 9.09);
  // Tax equal to the subtotal leaves a base of 0; the rate is then 0 instead of a division by
  // zero.
  t.tax_amount = 110;
  EXPECT_EQ(sale_tax_rate(t, false), 0);
}

// Builds tiers through the same reader the settings use, so the discount tests work on parsed
// tiers and not on hand-filled ones. A schedule that is not active comes back as an empty list,
// which then means no tiers.
std::vector<DiscountTier> tiers(const Json& schedules) {
  const Json setting = {{"enabled_pos", true}, {"schedules", schedules}};
  auto t = discount_schedule_active(&setting);
  return t ? *t : std::vector<DiscountTier>{};
}

TEST(SalesPricing, ScheduleNeedsEnabledFlagAndAReadableTier) {
  const Json good = Json::array({Json{{"min_qty", 2}, {"discount_percentage", 5}}});
  const Json off = {{"enabled_pos", false}, {"schedules", good}};
  // The flag has to be a JSON boolean; the text "true" does not switch the schedule on.
  const Json text_flag = {{"enabled_pos", "true"}, {"schedules", good}};
  // Neither entry yields a tier, and a schedule without a single tier counts as not active even
  // though it is enabled.
  const Json bad_tiers = {{"enabled_pos", true}, {"schedules", Json::array({Json{{"min_qty", nullptr}}, "x"})}};
  // One unreadable tier does not spoil the others: the first is dropped and the second kept. That
  // one is an array read by position, the first place being min_qty and the third the percentage.
  const Json mixed = {{"enabled_pos", true}, {"schedules", Json::array({Json{{"min_qty", "2"}}, Json::array({3, nullptr, 7})})}};
  EXPECT_FALSE(discount_schedule_active(&off));
  EXPECT_FALSE(discount_schedule_active(&text_flag));
  EXPECT_FALSE(discount_schedule_active(&bad_tiers));
  EXPECT_FALSE(discount_schedule_active(nullptr));
  auto kept = discount_schedule_active(&mixed);
  ASSERT_TRUE(kept);
  // Stops the test before the indexing below if the list has another length.
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0].min_qty, 3);
  EXPECT_EQ((*kept)[0].discount_percentage, 7);
}

TEST(SalesPricing, ProductTiersSetThePriceBestWorthFirst) {
  const Json schedules = Json::array({Json{{"min_qty", 5}, {"discount_percentage", 10}},
                                      Json{{"min_qty", 10}, {"discount_type", "fixed_price"}, {"discounted_price", 7}}});
  LineDiscountSources s;
  s.product_tiers = tiers(schedules);
  // A quantity of 4 is under both tiers. 6 reaches the first: 10 less 10 % is 9. 12 reaches both,
  // and the fixed price of 7 wins because it is lower than 9.
  const std::pair<double, std::optional<double>> cases[] = {{4, std::nullopt}, {6, 9.0}, {12, 7.0}};
  for (auto [qty, want] : cases) {
    Line l = line(qty, 10);
    l.product_id = "p";
    std::vector<Line> lines = {l};
    // The sources run parallel to the lines: entry i describes line i, so both lists need the same
    // length and order.
    std::vector<LineDiscountSources> sources = {s};
    apply_auto_discounts(lines, sources, 1);
    // A product tier replaces the price through price_override; category tiers, tested below, fill
    // line_discount instead.
    EXPECT_EQ(lines[0].price_override, want) << qty;
    EXPECT_EQ(lines[0].is_auto_discount, want.has_value()) << qty;
  }
  // A sale at rate 2: the business-currency fixed price of 20 is 10 in the sale's currency.
  LineDiscountSources fx;
  // A tier without min_qty already applies to a single unit.
  fx.product_tiers = tiers(Json::array({Json{{"discount_type", "fixed_price"}, {"discounted_price", 20}}}));
  Line l = line(1, 15);
  l.product_id = "p";
  std::vector<Line> lines = {l};
  std::vector<LineDiscountSources> sources = {fx};
  // The last argument is the sale's rate. 20 / 2 = 10 undercuts the price of 15, whereas an
  // unconverted 20 would lie above it.
  apply_auto_discounts(lines, sources, 2);
  EXPECT_EQ(lines[0].price_override, 10.0);
}

TEST(SalesPricing, CategoryTiersCountTheWholeCategory) {
  LineDiscountSources cat;
  cat.category_id = "c";
  // Each line below has a quantity of 1, so the tier's 3 is reached only by adding up the lines of
  // category "c".
  cat.category_tiers = tiers(Json::array({Json{{"min_qty", 3}, {"discount_percentage", 5}}}));
  LineDiscountSources own = cat;
  // With a minimum of 100 these tiers cannot apply to one unit. Having product tiers at all,
  // eligible or not, is what shuts the line out of the category discount.
  own.product_tiers = tiers(Json::array({Json{{"min_qty", 100}, {"discount_percentage", 50}}}));

  std::vector<Line> lines;
  for (const char* id : {"a", "b", "c", "d"}) {
    Line l = line(1, 10);
    l.product_id = id;
    lines.push_back(l);
  }
  lines[2].line_discount = Discount{"fixed", 1};   // manual: kept, still counts
  lines[3].is_auto_discount = true;                 // stale automatic discount is dropped
  lines[3].line_discount = Discount{"percent", 50};
  std::vector<LineDiscountSources> sources = {cat, cat, cat, own};
  apply_auto_discounts(lines, sources, 1);
  for (int i : {0, 1}) {
    ASSERT_TRUE(lines[i].line_discount) << i;
    EXPECT_EQ(lines[i].line_discount->type, "percent");
    EXPECT_EQ(lines[i].line_discount->value, 5);
    EXPECT_TRUE(lines[i].is_auto_discount);
  }
  EXPECT_EQ(lines[2].line_discount->value, 1);
  EXPECT_FALSE(lines[2].is_auto_discount);
  // Own tiers, none eligible: no discount, and the category's tiers are not used.
  EXPECT_FALSE(lines[3].line_discount);
  EXPECT_FALSE(lines[3].is_auto_discount);

  // Below the basis nobody gets the category discount.
  std::vector<Line> two = {lines[0], lines[1]};
  // The copies still carry the discount from the run above; it is cleared so that whatever is
  // found afterwards comes from the new call. Two units stay under the tier's 3.
  for (auto& l : two) {
    l.line_discount.reset();
    l.is_auto_discount = false;
  }
  std::vector<LineDiscountSources> two_sources = {cat, cat};
  apply_auto_discounts(two, two_sources, 1);
  EXPECT_FALSE(two[0].line_discount);
}

TEST(SalesPricing, OrderDiscountEntriesAndCoupon) {
  std::vector<Line> lines = {line(1, 200)};
  std::vector<NamedDiscount> named = {{std::nullopt, "Staff", "fixed", 50}};
  // The order's own discount comes first, 10 % of 200 = 20, then the named one of 50. The entries
  // keep both apart for display, while the single discount handed on to the totals is a fixed 70.
  OrderDiscount d = order_discount_amount(lines, Discount{"percent", 10}, named);
  ASSERT_EQ(d.entries.size(), 2u);
  EXPECT_EQ(d.entries[0]["amount"], 20.0);
  EXPECT_EQ(d.entries[0]["description"], "Discount");
  EXPECT_EQ(d.entries[1]["amount"], 50.0);
  EXPECT_EQ(d.entries[1]["description"], "Staff");
  ASSERT_TRUE(d.discount);
  EXPECT_EQ(d.discount->type, "fixed");
  EXPECT_EQ(d.discount->value, 70);

  // Own discount of 0 does not take part; a blank label becomes "Discount"; the own one alone is kept as is.
  lines = {line(1, 80)};
  named = {{std::nullopt, "   ", "percent", 10}};
  d = order_discount_amount(lines, Discount{"fixed", 0}, named);
  ASSERT_EQ(d.entries.size(), 1u);
  EXPECT_EQ(d.entries[0]["amount"], 8.0);
  EXPECT_EQ(d.entries[0]["description"], "Discount");
  // 10 % of 80, already turned into an amount: the value is 8 and not the percentage.
  EXPECT_EQ(d.discount->value, 8);
  // With no named discount there is nothing to merge, so 25 percent is not turned into a fixed 20.
  d = order_discount_amount(lines, Discount{"percent", 25}, {});
  EXPECT_EQ(d.discount->type, "percent");
  EXPECT_EQ(d.discount->value, 25);
  // Named discounts larger than what is left take only the remainder.
  named = {{std::nullopt, "A", "fixed", 60}, {std::nullopt, "B", "fixed", 60}};
  // A takes 60 of the 80, so B's 60 is cut to the remaining 20.
  d = order_discount_amount(lines, std::nullopt, named);
  EXPECT_EQ(d.entries[1]["amount"], 20.0);
  EXPECT_EQ(order_discount_amount(lines, std::nullopt, {}).discount, std::nullopt);

  // The code is trimmed and upper-cased for the description. The last argument is what the coupon
  // really took off; at 0, as below, there is no entry and the result is null rather than an empty
  // array.
  const Json with_coupon = sale_discount_entries({}, CouponUse{" save10 ", 5}, 5);
  ASSERT_TRUE(with_coupon.is_array());
  EXPECT_EQ(with_coupon[0]["description"], "Coupon SAVE10");
  EXPECT_EQ(with_coupon[0]["amount"], 5.0);
  EXPECT_TRUE(sale_discount_entries({}, CouponUse{"x", 5}, 0).is_null());
}

TEST(SalesPricing, CashRoundingAdjustment) {
  struct C {
    const char* what;
    double total;
    std::vector<Tender> tenders;
    std::optional<CashRounding> rounding;
    double want;
  };
  // With a step of 0.5, 10.26 goes to 10.50, an adjustment of +0.24; rounding down gives 10.00, or
  // -0.26.
  const CashRounding half{"nearest", 0.5};
  // Only the part left for cash is rounded: after a card payment of 6, 4.26 becomes 4.50. The
  // order of tenders counts, since the same pair with the card last is not rounded. In the
  // tolerance case 0.30 / 0.1 comes out just under 3 in doubles, and a bare floor would take off a
  // whole step.
  const C cases[] = {
      {"nearest", 10.26, {tender("cash", 20)}, half, 0.24},
      {"down", 10.26, {tender("cash", 20)}, CashRounding{"down", 0.5}, -0.26},
      {"up", 10.26, {tender("cash", 20)}, CashRounding{"up", 0.5}, 0.24},
      {"tolerance keeps a whole step", 0.30, {tender("cash", 1)}, CashRounding{"down", 0.1}, 0},
      {"card first then cash", 10.26, {tender("card", 6), tender("cash", 5)}, half, 0.24},
      {"card last", 10.26, {tender("cash", 5), tender("card", 6)}, half, 0},
      {"any credit", 10.26, {tender("credit", 1), tender("cash", 10)}, half, 0},
      {"nothing left for cash", 10.26, {tender("card", 11), tender("cash", 0)}, half, 0},
      {"no rounding set", 10.26, {tender("cash", 20)}, std::nullopt, 0},
      // Rounding is taken on what is tendered: cash short of the rounded due settles nothing.
      {"nothing tendered", 20.26, {tender("cash", 0)}, half, 0},
      {"part paid in cash", 20.26, {tender("cash", 10)}, half, 0},
      {"a cent short of the rounded due", 20.26, {tender("cash", 20.49)}, half, 0},
      {"exactly the rounded due", 20.26, {tender("cash", 20.5)}, half, 0.24},
      {"rounded down, the lower step handed over", 10.26, {tender("cash", 10)}, CashRounding{"down", 0.5}, -0.26},
      {"card then too little cash", 10.26, {tender("card", 6), tender("cash", 4)}, half, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(cash_rounding_adjustment(c.total, c.tenders, c.rounding), c.want) << c.what;
}

TEST(SalesPricing, PaymentRefundAndFeeEntries) {
  std::vector<Tender> refunds = {tender("cash", 15.5)};
  refunds[0].reference = "r";
  const Json r = refund_payment_rows(refunds, "T");
  // The whole object is compared, so a missing or an extra key fails too. A refund is stored as a
  // negative payment, and an absent account is written as null.
  EXPECT_EQ(r[0], (Json{{"method", "cash"}, {"label", "cash"}, {"amount", -15.5}, {"reference", "r"},
                        {"account_id", nullptr}, {"paid_at", "T"}}));

  // Each fee covers one rule: trimmed text, tax capped at the amount (12 becomes 10), no tax keys
  // at all when the tax is 0 even with a rate given, and tax rounded to cents (1.005 becomes 1.0).
  std::vector<FeeLine> fees = {{std::nullopt, "  Delivery  ", 10, 2, 25},
                               {"f2", "Capped", 10, 12, std::nullopt},
                               {"f3", "No tax", 10, 0, 5},
                               {"f4", "Half", 10, 1.005, 1}};
  const Json e = sale_fee_entries(fees);
  EXPECT_EQ(e[0]["description"], "Delivery");
  // A fee without an id is given a new one of 36 characters, the length of a UUID in text form.
  EXPECT_EQ(e[0]["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(e[0]["tax"], 2.0);
  EXPECT_EQ(e[0]["taxRate"], 25.0);
  EXPECT_EQ(e[1]["tax"], 10.0);
  EXPECT_TRUE(e[1]["taxRate"].is_null());
  EXPECT_FALSE(e[2].contains("tax") || e[2].contains("taxRate"));
  EXPECT_EQ(e[3]["tax"], 1.0);
  // The id is drawn on each call, so turning the same fees into entries twice gives different ids;
  // keep the first result if they must match.
  EXPECT_NE(sale_fee_entries(fees)[0]["id"], e[0]["id"]);
}

TEST(SalesPricing, CreditCheck) {
  // A limit of 100 less 80 owed leaves 20 of credit, the figure the messages below are built on.
  const Json allowed = {{"name", "Aishath"}, {"credit_allowed", true}, {"credit_limit", 100}, {"outstanding_balance", 80}};
  struct C {
    const char* what;
    std::optional<Json> customer;
    double credit;
    const char* policy;
    bool approved;
    const char* error;  // empty: passes
  };
  // The policy governs only the limit: under "allow" a customer without credit is still refused.
  // 20.004 passes because it exceeds 20 by less than half a cent, while 20.01 does not. The
  // approval flag turns the "approve" refusal into a pass.
  const C cases[] = {
      {"no credit, no customer", std::nullopt, 0, "block", false, ""},
      {"credit needs a customer", std::nullopt, 1, "block", false, "Putting a sale on account needs a customer."},
      {"not allowed", Json::object(), 1, "block", false, "This customer is not allowed credit."},
      {"text true is not allowed", Json{{"credit_allowed", "true"}}, 1, "allow", false,
       "This customer is not allowed credit."},
      {"within the half cent", allowed, 20.004, "block", false, ""},
      {"over the limit", allowed, 20.01, "block", false,
       "Aishath has 20.00 of credit left; 20.01 is over the limit by 0.01."},
      {"approve without PIN", allowed, 30, "approve", false,
       "Aishath has 20.00 of credit left; 30.00 is over the limit by 10.00. A manager's PIN lets it through."},
      {"approve with PIN", allowed, 30, "approve", true, ""},
      {"allow", allowed, 30, "allow", false, ""},
  };
  for (const auto& c : cases) {
    auto r = customer_credit_check(c.customer, c.credit, c.policy, c.approved);
    // Success is turned into an empty string, so one comparison covers passes and refusals alike.
    EXPECT_EQ(r ? std::string() : r.error().text, c.error) << c.what;
  }
  auto unlimited = apply_unlimited_credit(Json{{"credit_allowed", false}, {"outstanding_balance", 10}}, true);
  // The headroom is the limit less the balance, so the limit put in place is 9999999 and the 10
  // already owed still counts against it.
  EXPECT_EQ(customer_credit_headroom(*unlimited), 9999989);
  EXPECT_FALSE(apply_unlimited_credit(std::nullopt, true));
}

TEST(SalesPricing, PointsEarnedAndTenderSums) {
  LoyaltyRule rule{true, 0.5, 0.1, 0};
  const Json customer = Json::object();
  // 100 at a rate of 2 is 200 in the business's currency, and 0.5 points for each gives 100.
  // Below, an amount paid wholly with points earns nothing, and neither does a sale without a
  // customer.
  EXPECT_EQ(loyalty_points_earned(customer, rule, 100, 0, 2), 100);
  EXPECT_EQ(loyalty_points_earned(customer, rule, 100, 100, 1), 0);
  EXPECT_EQ(loyalty_points_earned(std::nullopt, rule, 100, 0, 1), 0);
  // Wallet and store_credit together are the account money, 2 + 3 = 5; credit is a debt and is
  // summed apart from them.
  std::vector<Tender> ts = {tender("credit", 5), tender("wallet", 2), tender("store_credit", 3), tender("loyalty", 4),
                            tender("cash", 9)};
  EXPECT_TRUE(has_credit_tender(ts));
  EXPECT_EQ(sum_credit_tenders(ts), 5);
  EXPECT_EQ(sum_account_tenders(ts), 5);
  EXPECT_EQ(sum_loyalty_tenders(ts), 4);
  // Converting a double beyond the integer's range is undefined in C++, so the value is clamped
  // first; NaN becomes 0.
  EXPECT_EQ(saturating_int(1e300), INT64_MAX);
  EXPECT_EQ(saturating_int(NAN), 0);
}

}  // namespace
}  // namespace pos::test
