#pragma once
// How the order code reads a web-shop order line, prices it again for a new quantity, and sums an
// order's money after its lines changed. Lines come from the storefront, the cloud and staff edits,
// so one fact may sit under several keys; a key counts as present when it exists, whatever it
// holds (a present null is not looked past). Pure: nothing here touches the store.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace pos {

// `productId`, else `product_id` when `productId` is absent; none unless the value is text.
std::optional<std::string_view> line_product_id(const Json& line);
// The first present of `unitPrice`, `unit_price`, `price`; 0 unless that value is a number.
double line_unit_price(const Json& line);
// `name`, else `productName`, else "Item"; a present key holding no text gives "Item".
std::string line_name(const Json& line);
// `quantity`; 0 unless a number.
double line_quantity(const Json& line);
// Base units per unit of the line: `base_quantity` / quantity when both are usable, else 1.
double line_unit_ratio(const Json& line);
// `tax_rate` in percent; 0 unless a number.
double line_tax_rate(const Json& line);
// `tax_exclusive` is JSON true: the price excludes the tax.
bool line_tax_exclusive(const Json& line);

// Rewrites the line for `quantity` (in the line's own units): `quantity`, `total` and, where the
// line already has them, `base_quantity` (quantity × ratio), `lineTotal` and `line_total`. With a
// tax rate above 0 `tax_amount` is computed (not rounded); otherwise it keeps what it had.
void reprice_line(Json& line, double quantity, double ratio);

// The order's `exchange_rate`: units of the order's currency to one unit of the business
// currency; 1 unless it is a number above 0.
double order_exchange_rate(const Json& order);

struct OrderTotals {
  double subtotal = 0;
  double tax_amount = 0;
  double total = 0;
  double base_currency_total = 0;
};

// The order's money after an edit: the subtotal from unit price × quantity of `lines`; the tax
// from the lines when any carries a tax key, else the order's own tax scaled by the subtotal
// against `old_lines`; the total with exclusive tax, delivery fee and discount, never below 0; and
// the total in the base currency at the order's `exchange_rate` (1 unless above 0). All in cents.
OrderTotals order_totals(const std::vector<Json>& lines, const std::vector<Json>& old_lines, const Json& order);

}  // namespace pos
