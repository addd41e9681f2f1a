#pragma once
// The money of a till sale: per-line amounts, discounts and tax, the sale's totals, the stored
// sale items, and the stock movements the cart causes.
#include <optional>
#include <span>
#include <vector>

#include "core/json/json.hpp"
#include "core/sales/sale_records.hpp"
#include "core/store/store.hpp"
#include "core/util/money.hpp"

namespace pos {

struct SaleTotals {
  double subtotal = 0;
  double line_discount_total = 0;
  double order_discount_amount = 0;
  double coupon_amount = 0;
  double tax_amount = 0;
  double total = 0;
  double item_count = 0;
  double delivery_fee = 0;
  double fees_amount = 0;
};

// The totals as the commit command returns them (camelCase keys).
Json write_sale_totals(const SaleTotals& totals);

// One line's figures before the order share: P, G, H, L.
struct LineAmounts {
  double price = 0;        // P: the override when present and not negative, else unitPrice
  double gross = 0;        // G
  double discount = 0;     // H
  double net = 0;          // L
};
LineAmounts line_amounts(const Line& line);

// The totals without fees (feesAmount 0).
SaleTotals sale_line_totals(std::span<const Line> lines, const std::optional<Discount>& order_discount,
                            double coupon_amount, double delivery_fee);
// The totals with the fees; a fee's tax is inside its amount, so it raises taxAmount, not total.
SaleTotals sale_totals(std::span<const Line> lines, const std::optional<Discount>& order_discount,
                       double coupon_amount, double delivery_fee, std::span<const FeeLine> fees);

// The stored sale items, one per line in cart order, as the JSON text of their array (what
// `dump_json` writes for them). Bundle components are named from the business's product rows
// ("Item" when the row is missing or another business's).
StoreResult<std::string> price_sale_lines(Connection& c, std::string_view business_id, std::span<const Line> lines,
                                   const SaleTotals& totals);

// One stock movement of the sale.
struct SaleStockLine {
  Line line;
  bool allow_oversell = false;
};

// The lines that move stock: stock-tracked product lines, then each stock-tracked component of a
// bundle or manufactured line (always allowed to oversell).
StoreResult<std::vector<SaleStockLine>> sale_stock_lines(Connection& c, std::string_view business_id,
                                                         std::span<const Line> lines);

}  // namespace pos
