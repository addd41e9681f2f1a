/*
 * Works out what a sale costs and turns its lines into the stored item text and the stock
 * movements. Amounts per line come first, then the order discount and coupon, then tax on what is
 * left, then fees. The item text is priced afterwards from the same lines and the finished totals,
 * and it repeats the line and tax formulas through shared helpers, so that stored lines agree with
 * the sale. Stock lines are drawn up separately, with bundles broken down into their components.
 */
#include "core/sales/line_pricing.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/json/object_text.hpp"
#include "core/json/row_read.hpp"
#include "core/stock/batches.hpp"

namespace pos {

Json write_sale_totals(const SaleTotals& t) {
  Json j = Json::object();
  j["subtotal"] = finite_or_null(t.subtotal);
  j["lineDiscountTotal"] = finite_or_null(t.line_discount_total);
  j["orderDiscountAmount"] = finite_or_null(t.order_discount_amount);
  j["couponAmount"] = finite_or_null(t.coupon_amount);
  j["taxAmount"] = finite_or_null(t.tax_amount);
  j["total"] = finite_or_null(t.total);
  j["itemCount"] = finite_or_null(t.item_count);
  j["deliveryFee"] = finite_or_null(t.delivery_fee);
  j["feesAmount"] = finite_or_null(t.fees_amount);
  return j;
}

namespace {

// Any other type, misspelt ones included, is treated as a fixed amount.
bool is_percent(const Discount& d) { return d.type == "percent"; }

// r: the part of each line's net amount left after the order discount and coupon.
double order_share(const SaleTotals& t) {
  // With a subtotal of 110, line discounts of 10, an order discount of 15 and a coupon of 5, the
  // share is 1 - 20/100 = 0.8. An empty base gives 1 and avoids a division by zero. The totals use
  // the same formula; change both together.
  const double base = t.subtotal - t.line_discount_total;
  return base > 0 ? 1 - (t.order_discount_amount + t.coupon_amount) / base : 1;
}

// Tax on the discounted net. At 10 percent, a net of 100 with share 0.8 gives 8 when tax comes on
// top; a net of 110 with share 1 and tax inside the price gives 110 - 110/1.1 = 10. The result is
// not rounded here, so the sale rounds the sum once.
double line_tax(const Line& line, double net, double share) {
  if (line.tax_rate == 0) return 0;
  const double b = share * net;
  return line.tax_exclusive ? b * line.tax_rate / 100 : b - b / (line.tax_rate / 100 + 1);
}

}  // namespace

LineAmounts line_amounts(const Line& line) {
  LineAmounts a;
  // An override of 0 is honoured and makes the line free; a negative one is ignored.
  a.price = line.price_override && *line.price_override >= 0 ? *line.price_override : line.unit_price;
  a.gross = round_money(line.quantity * a.price);
  if (line.line_discount) {
    const Discount& d = *line.line_discount;
    // A percentage stops at 100, and a fixed discount is for the whole line, not per unit. Three
    // at 20 with 10 percent off give a gross of 60, a discount of 6 and a net of 54.
    const double raw = is_percent(d) ? std::min(d.value, 100.0) / 100 * a.gross : std::max(d.value, 0.0);
    // The discount cannot exceed the gross, and one that is not a number takes the whole gross.
    a.discount = std::isnan(raw) ? round_money(a.gross) : round_money(std::min(a.gross, raw));
  }
  a.net = round_money(a.gross - a.discount);
  return a;
}

// Two lines of net 60, taxed at 10 percent on top, and net 40, untaxed, with 10 percent off the
// order and a coupon of 10: the base is 100, the reductions 20, the share 0.8 and the tax 4.8.
// With a delivery fee of 5 the total is 80 + 4.8 + 5 = 89.8.
SaleTotals sale_line_totals(std::span<const Line> lines, const std::optional<Discount>& order_discount,
                            double coupon_amount, double delivery_fee) {
  SaleTotals t;
  double gross = 0, discounts = 0, quantity = 0;
  std::vector<LineAmounts> amounts;
  amounts.reserve(lines.size());
  for (const Line& line : lines) {
    amounts.push_back(line_amounts(line));
    gross += amounts.back().gross;
    discounts += amounts.back().discount;
    quantity += line.quantity;
  }
  t.subtotal = round_money(gross);
  t.line_discount_total = round_money(discounts);
  const double base = std::max(t.subtotal - t.line_discount_total, 0.0);
  if (order_discount && order_discount->value > 0) {
    const double v = order_discount->value;
    double amount;
    if (is_percent(*order_discount)) {
      const double p = std::min(v, 100.0) / 100 * base;
      amount = std::isnan(p) ? base : std::min(base, p);
    } else {
      amount = std::min(v, base);
    }
    t.order_discount_amount = round_money(amount);
  }
  // The coupon comes after the order discount and is cut to what that leaves, so both together
  // cannot push the goods below 0. A negative coupon counts as 0.
  t.coupon_amount =
      round_money(std::min(std::max(base - t.order_discount_amount, 0.0), std::max(coupon_amount, 0.0)));
  const double share = base > 0 ? 1 - (t.order_discount_amount + t.coupon_amount) / base : 1;
  double tax = 0, added = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const double line_t = line_tax(lines[i], amounts[i].net, share);
    tax += line_t;
    // Tax inside the price is reported in the tax amount but is already part of the net, so only
    // tax on top raises the total.
    if (lines[i].tax_exclusive) added += line_t;
  }
  t.tax_amount = round_money(tax);
  // The delivery fee joins after discounts and tax, so neither touches it.
  t.total = round_money(round_money(std::max(base - t.order_discount_amount - t.coupon_amount, 0.0)) +
                        round_money(added) + delivery_fee);
  t.item_count = quantity;
  t.delivery_fee = delivery_fee;
  return t;
}

// Fees come on top of the finished line totals and are not discounted. A fee's tax is part of its
// amount: a fee of 20 with tax 2 raises the total by 20 and the tax by 2. Negative fees count as
// 0, and the tax is held to the fee's amount.
SaleTotals sale_totals(std::span<const Line> lines, const std::optional<Discount>& order_discount,
                       double coupon_amount, double delivery_fee, std::span<const FeeLine> fees) {
  SaleTotals t = sale_line_totals(lines, order_discount, coupon_amount, delivery_fee);
  double amount = 0, tax = 0;
  for (const FeeLine& fee : fees) {
    amount += std::max(fee.amount, 0.0);
    tax += std::min(std::max(fee.tax, 0.0), std::max(fee.amount, 0.0));
  }
  t.fees_amount = round_money(amount);
  t.tax_amount = round_money(t.tax_amount + tax);
  t.total = round_money(t.total + t.fees_amount);
  return t;
}

namespace {

bool has_components(const Line& line) {
  return line.bundle_items && line.inventory_class &&
         (*line.inventory_class == "bundled" || *line.inventory_class == "manufacturing");
}

// A component without a quantity above 0 counts as one piece.
double component_quantity(const BundleItem& item) { return item.quantity > 0 ? item.quantity : 1; }

}  // namespace

// The totals must come from these same lines, since the share of the order discount is taken from
// them. A failed product lookup ends the whole call without any item text.
StoreResult<std::string> price_sale_lines(Connection& c, std::string_view business_id, std::span<const Line> lines,
                                          const SaleTotals& totals) {
  const double share = order_share(totals);
  std::vector<std::string> items;
  items.reserve(lines.size());
  for (const Line& line : lines) {
    const LineAmounts a = line_amounts(line);
    const double tax = line_tax(line, a.net, share);
    // The line total leaves out the order discount and coupon, while the line's tax includes their
    // effect: a net of 60 at 10 percent on top with share 0.8 stores a total of 66 and a tax of
    // 4.8.
    const double line_total = line.tax_exclusive ? round_money(a.net + a.net * line.tax_rate / 100) : a.net;
    // The line's price after its own discount, in the places a price is written with.
    const double net_unit = line.quantity == 0 ? a.price : without_float_noise(a.price - a.discount / line.quantity);
    const std::string_view discount_type = line.line_discount && is_percent(*line.line_discount) ? "percent" : "fixed";

    // Figures stored under two or three keys are written once.
    const std::string unit_text = json_number_text(net_unit);
    const std::string price_text = json_number_text(a.price);
    const std::string discount_text = json_number_text(a.discount);
    const std::string total_text = json_number_text(line_total);
    // The members in key order, the order they are stored in.
    ObjectText item;
    // Two packs of 12 are stored as 24 here. A new member must be slotted in by its key, where
    // capitals sort before the underscore: "discountAmount" stands before "discount_amount".
    item.number("base_quantity", line.quantity * (line.unit ? line.unit->base_qty : 1.0));
    if (has_components(line)) {
      std::vector<std::string> bundle;
      for (const BundleItem& component : *line.bundle_items) {
        auto product = business_product(c, business_id, component.product_id);
        if (!product) return std::unexpected(product.error());
        // A component whose product is not found stays in the list, named "Item" and with a null
        // sku.
        const Json row = product->value_or(Json::object());
        bundle.push_back(ObjectText()
                             .text("name", json_str(row, "name").value_or("Item"))
                             .text("productId", component.product_id)
                             .number("quantity", component_quantity(component) * line.quantity)
                             .text_or_null("sku", json_string(row, "sku"))
                             .finish());
      }
      item.raw("bundleItems", json_array_text(bundle));
    } else {
      item.null("bundleItems");
    }
    // This is the discount as entered, such as 10 for 10 percent; the amounts after it hold the
    // money it came to.
    item.number("discount", line.line_discount ? line.line_discount->value : 0.0)
        .raw("discountAmount", discount_text)
        .text("discountType", discount_type)
        .raw("discount_amount", discount_text)
        .text("discount_type", discount_type)
        .boolean("isAutoDiscount", line.is_auto_discount)
        .raw("lineTotal", total_text)
        .text("name", line.name)
        .text_or_null("note", line.note)
        .raw("originalPrice", price_text)
        .raw("original_price", price_text)
        .raw("price", unit_text)
        .text_or_null("productId", line.product_id)
        .number("quantity", line.quantity);
    if (line.unit) {
      item.raw("selling_unit", ObjectText()
                                   .text("name", line.unit->name)
                                   .number("price", line.unit->base_price)
                                   .number("quantity", line.unit->base_qty)
                                   .finish());
    } else {
      item.null("selling_unit");
    }
    item.text_or_null("sku", line.sku)
        .number("tax_amount", tax)
        .boolean("tax_exclusive", line.tax_exclusive)
        .text_or_null("tax_id", line.tax_id)
        .number("tax_rate", line.tax_rate)
        .raw("total", total_text);
    if (line.unit) item.text("unit", line.unit->name);
    else item.null("unit");
    item.raw("unitPrice", unit_text).raw("unit_price", unit_text);
    items.push_back(item.finish());
  }
  return json_array_text(items);
}

// Lists the sold product itself when it has an id and tracks stock, and then the tracked
// components of a bundle, so one line can give both. Components that are not found or not tracked
// are left out.
StoreResult<std::vector<SaleStockLine>> sale_stock_lines(Connection& c, std::string_view business_id,
                                                         std::span<const Line> lines) {
  std::vector<SaleStockLine> out;
  for (const Line& line : lines) {
    if (line.product_id && line.track_stock) out.push_back({line, line.oversell});
    if (!has_components(line)) continue;
    const double unit_size = line.unit ? line.unit->base_qty : 1.0;
    for (const BundleItem& item : *line.bundle_items) {
      auto product = business_product(c, business_id, item.product_id);
      if (!product) return std::unexpected(product.error());
      if (!*product || !json_bool(**product, "track_stock")) continue;
      // The component starts as a copy of the sold line, so whatever is not replaced below, such
      // as the price, is still the bundle's.
      Line component = line;
      component.product_id = item.product_id;
      component.name = std::string(json_str(**product, "name").value_or("Item"));
      // Three packs of 12 bundles with 2 pieces each take 72 pieces. The selling unit is already
      // counted in, so it is cleared below; otherwise the line would still carry a pack size next
      // to a quantity in pieces.
      component.quantity = unit_size * component_quantity(item) * line.quantity;
      component.unit.reset();
      // Components get true whatever the sold line's own oversell flag says.
      out.push_back({std::move(component), true});
    }
  }
  return out;
}

}  // namespace pos
