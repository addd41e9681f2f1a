/*
 * Reads order lines through tolerant lookups and recomputes line and order money from them. A
 * missing or mistyped number reads as a neutral 0 or 1, so the sums need no error path.
 * reprice_line rewrites one line in place, while order_totals only reads and returns fresh
 * figures. Since order_totals takes tax from each line's stored `tax_amount`, changed lines must
 * be repriced before they are summed.
 */
#include "core/webshop/order_pricing.hpp"

#include <algorithm>
#include <initializer_list>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/util/money.hpp"

namespace pos {
namespace {

// The member of `line` under the first of `keys` that exists, or nullptr when none does.
const Json* first_line_key(const Json& line, std::initializer_list<std::string_view> keys) {
  if (!line.is_object()) return nullptr;
  for (const auto key : keys) {
    if (const auto it = line.find(key); it != line.end()) return &*it;
  }
  return nullptr;
}

double line_number_or_zero(const Json* value) { return value && value->is_number() ? value->get<double>() : 0.0; }

bool line_has_key(const Json& line, std::string_view key) { return line.is_object() && line.contains(key); }

double sum_over_lines(const std::vector<Json>& lines, double (*of)(const Json&)) {
  double sum = 0;
  for (const auto& line : lines) sum += of(line);
  return sum;
}

// Left unrounded, unlike the total reprice_line stores; order_totals rounds once, after summing.
double line_gross(const Json& line) { return line_unit_price(line) * line_quantity(line); }
double line_tax_amount(const Json& line) { return json_f64(line, "tax_amount").value_or(0); }
double line_exclusive_tax(const Json& line) { return line_tax_exclusive(line) ? line_tax_amount(line) : 0.0; }

}  // namespace

std::optional<std::string_view> line_product_id(const Json& line) {
  const Json* id = first_line_key(line, {"productId", "product_id"});
  if (!id || !id->is_string()) return std::nullopt;
  // The view points into the line's own string, so it must not be used after the line is changed
  // or destroyed.
  return std::string_view(id->get_ref<const std::string&>());
}

double line_unit_price(const Json& line) { return line_number_or_zero(first_line_key(line, {"unitPrice", "unit_price", "price"})); }

std::string line_name(const Json& line) {
  const Json* name = first_line_key(line, {"name", "productName"});
  return name && name->is_string() ? name->get<std::string>() : std::string("Item");
}

double line_quantity(const Json& line) { return json_f64(line, "quantity").value_or(0); }

// A line of quantity 2 with `base_quantity` 24 gives 12. Read it before repricing: a line set to
// quantity 0 gives 1 afterwards, and its real ratio is lost.
double line_unit_ratio(const Json& line) {
  const auto base = json_f64(line, "base_quantity");
  const double quantity = line_quantity(line);
  return base && quantity > 0 ? *base / quantity : 1.0;
}

double line_tax_rate(const Json& line) { return json_f64(line, "tax_rate").value_or(0); }

bool line_tax_exclusive(const Json& line) { return json_bool(line, "tax_exclusive"); }

void reprice_line(Json& line, double quantity, double ratio) {
  const double gross = round_money(line_unit_price(line) * quantity);
  const double rate = line_tax_rate(line);
  const bool exclusive = line_tax_exclusive(line);
  const double total = exclusive ? round_money(gross + gross * rate / 100) : gross;
  line["quantity"] = finite_or_null(quantity);
  if (line_has_key(line, "base_quantity")) line["base_quantity"] = finite_or_null(quantity * ratio);
  line["total"] = finite_or_null(total);
  for (const char* key : {"lineTotal", "line_total"}) {
    if (line_has_key(line, key)) line[key] = finite_or_null(total);
  }
  // At 10 percent on a gross of 110, exclusive tax is 11 on top (total 121), while inclusive tax
  // is the 10 already inside.
  if (rate > 0) {
    line["tax_amount"] = finite_or_null(exclusive ? gross * rate / 100 : gross - gross / (rate / 100 + 1));
  }
}

double order_exchange_rate(const Json& order) {
  const auto rate = json_f64(order, "exchange_rate");
  return rate && *rate > 0 ? *rate : 1.0;
}

OrderTotals order_totals(const std::vector<Json>& lines, const std::vector<Json>& old_lines, const Json& order) {
  OrderTotals t;
  t.subtotal = round_money(sum_over_lines(lines, &line_gross));
  // One line with either key is enough, even if its value is null; the order's own tax is then
  // ignored.
  const bool lines_carry_tax = std::any_of(lines.begin(), lines.end(), [](const Json& line) {
    return line_has_key(line, "tax_amount") || line_has_key(line, "tax_rate");
  });
  // The divisor for scaling an order-level tax: tax 5 on an old gross of 50 becomes 8 for a
  // subtotal of 80. With an old gross of 0 the tax stays 0.
  const double old_gross = sum_over_lines(old_lines, &line_gross);
  if (lines_carry_tax) {
    t.tax_amount = round_money(sum_over_lines(lines, &line_tax_amount));
  } else if (old_gross > 0) {
    // An order-level tax follows the subtotal.
    t.tax_amount = round_money(t.subtotal * json_f64(order, "tax_amount").value_or(0) / old_gross);
  }
  // Tax inside the prices is already in the subtotal; only exclusive tax is added.
  const double gross_total = t.subtotal + sum_over_lines(lines, &line_exclusive_tax) +
                             json_f64(order, "delivery_fee").value_or(0) - json_f64(order, "discount").value_or(0);
  t.total = round_money(std::max(0.0, gross_total));
  // Divides the rounded total, so 110 at a rate of 1.1 gives 100; order_exchange_rate never
  // returns 0.
  t.base_currency_total = round_money(t.total / order_exchange_rate(order));
  return t;
}

}  // namespace pos
