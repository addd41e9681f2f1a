#include "core/sales/line_pricing.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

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

bool is_percent(const Discount& d) { return d.type == "percent"; }

// r: the part of each line's net amount left after the order discount and coupon.
double order_share(const SaleTotals& t) {
  const double base = t.subtotal - t.line_discount_total;
  return base > 0 ? 1 - (t.order_discount_amount + t.coupon_amount) / base : 1;
}

double line_tax(const Line& line, double net, double share) {
  if (line.tax_rate == 0) return 0;
  const double b = share * net;
  return line.tax_exclusive ? b * line.tax_rate / 100 : b - b / (line.tax_rate / 100 + 1);
}

}  // namespace

LineAmounts line_amounts(const Line& line) {
  LineAmounts a;
  a.price = line.price_override && *line.price_override >= 0 ? *line.price_override : line.unit_price;
  a.gross = round_money(line.quantity * a.price);
  if (line.line_discount) {
    const Discount& d = *line.line_discount;
    const double raw = is_percent(d) ? std::min(d.value, 100.0) / 100 * a.gross : std::max(d.value, 0.0);
    a.discount = std::isnan(raw) ? round_money(a.gross) : round_money(std::min(a.gross, raw));
  }
  a.net = round_money(a.gross - a.discount);
  return a;
}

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
  t.coupon_amount =
      round_money(std::min(std::max(base - t.order_discount_amount, 0.0), std::max(coupon_amount, 0.0)));
  const double share = base > 0 ? 1 - (t.order_discount_amount + t.coupon_amount) / base : 1;
  double tax = 0, added = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const double line_t = line_tax(lines[i], amounts[i].net, share);
    tax += line_t;
    if (lines[i].tax_exclusive) added += line_t;
  }
  t.tax_amount = round_money(tax);
  t.total = round_money(round_money(std::max(base - t.order_discount_amount - t.coupon_amount, 0.0)) +
                        round_money(added) + delivery_fee);
  t.item_count = quantity;
  t.delivery_fee = delivery_fee;
  return t;
}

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

double component_quantity(const BundleItem& item) { return item.quantity > 0 ? item.quantity : 1; }

}  // namespace

StoreResult<Json> price_sale_lines(Connection& c, std::string_view business_id, std::span<const Line> lines,
                                   const SaleTotals& totals) {
  const double share = order_share(totals);
  Json items = Json::array();
  for (const Line& line : lines) {
    const LineAmounts a = line_amounts(line);
    const double tax = line_tax(line, a.net, share);
    const double line_total = line.tax_exclusive ? round_money(a.net + a.net * line.tax_rate / 100) : a.net;
    const double net_unit = line.quantity == 0 ? a.price : a.price - a.discount / line.quantity;
    const std::string discount_type = line.line_discount && is_percent(*line.line_discount) ? "percent" : "fixed";

    Json bundle = nullptr;
    if (has_components(line)) {
      bundle = Json::array();
      for (const BundleItem& item : *line.bundle_items) {
        auto product = business_product(c, business_id, item.product_id);
        if (!product) return std::unexpected(product.error());
        const Json row = product->value_or(Json::object());
        Json component = Json::object();
        component["productId"] = item.product_id;
        component["name"] = std::string(json_str(row, "name").value_or("Item"));
        component["sku"] = text_or_null(json_string(row, "sku"));
        component["quantity"] = finite_or_null(component_quantity(item) * line.quantity);
        bundle.push_back(std::move(component));
      }
    }

    Json item = Json::object();
    item["productId"] = text_or_null(line.product_id);
    item["name"] = line.name;
    item["price"] = finite_or_null(net_unit);
    item["unit_price"] = finite_or_null(net_unit);
    item["unitPrice"] = finite_or_null(net_unit);
    item["originalPrice"] = finite_or_null(a.price);
    item["original_price"] = finite_or_null(a.price);
    item["discount"] = finite_or_null(line.line_discount ? line.line_discount->value : 0.0);
    item["discountType"] = discount_type;
    item["discount_type"] = discount_type;
    item["discountAmount"] = finite_or_null(a.discount);
    item["discount_amount"] = finite_or_null(a.discount);
    item["isAutoDiscount"] = line.is_auto_discount;
    item["quantity"] = finite_or_null(line.quantity);
    item["total"] = finite_or_null(line_total);
    item["lineTotal"] = finite_or_null(line_total);
    item["tax_exclusive"] = line.tax_exclusive;
    item["sku"] = text_or_null(line.sku);
    item["unit"] = line.unit ? Json(line.unit->name) : Json(nullptr);
    item["base_quantity"] = finite_or_null(line.quantity * (line.unit ? line.unit->base_qty : 1.0));
    if (line.unit) {
      item["selling_unit"] = Json{{"name", line.unit->name},
                                  {"quantity", finite_or_null(line.unit->base_qty)},
                                  {"price", finite_or_null(line.unit->base_price)}};
    } else {
      item["selling_unit"] = nullptr;
    }
    item["tax_id"] = text_or_null(line.tax_id);
    item["tax_rate"] = finite_or_null(line.tax_rate);
    item["tax_amount"] = finite_or_null(tax);
    item["note"] = text_or_null(line.note);
    item["bundleItems"] = std::move(bundle);
    items.push_back(std::move(item));
  }
  return items;
}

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
      Line component = line;
      component.product_id = item.product_id;
      component.name = std::string(json_str(**product, "name").value_or("Item"));
      component.quantity = unit_size * component_quantity(item) * line.quantity;
      component.unit.reset();
      out.push_back({std::move(component), true});
    }
  }
  return out;
}

}  // namespace pos
